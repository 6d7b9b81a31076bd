// cs_file: file calls that first turn a file name from the client code set into the system's,
// the character reader and string lists of the code-set layer, and formatted output that
// converts its text arguments between code sets.
//
// State: the process-wide set of converters of the locale state (to the system's code set,
// from it, and database to client), and per thread the few bytes of a converted character not
// yet handed out by cs_fgetc. The locale library that would set the converters up is not part
// of this build, so none is active unless one is installed (tests install their own): names
// are then copied as they are, within the same buffer sizes, and %S prints like %s.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

// A converter: converts src (src_length bytes, or up to its NUL when src_length is -1; the
// NUL is converted too) into out, at most room bytes. Returns the bytes written, or -1 when
// the text cannot be converted; *truncated becomes 1 when the room was too small.
typedef int (*cs_converter)(const char *src, int src_length, char *out, int room,
                            int *truncated);

struct CsConverterSet {
  cs_converter to_system;     // client code set -> operating system's
  cs_converter from_system;   // operating system's -> database code set
  cs_converter db_to_client;  // database code set -> client code set
};

// The converters in force (the members are NULL where none is active).
const CsConverterSet *cs_converters(void);
// Installs a set (NULL: none active) and returns the previous one. Not for concurrent use with
// the calls below.
CsConverterSet cs_install_converters(const CsConverterSet *set);

// The name in the system's code set in out (room bytes, NUL included): false with errno 38
// when it does not fit, 22 when it cannot be converted or is NULL.
bool cs_name_to_system(const char *path, char *out, int room);

// File calls under a converted name. A name that cannot be converted or does not fit the name
// buffer (129 bytes for cs_fopen, 1,025 for cs_chdir, 128 for the others, NUL included) fails
// the call with NULL or -1 and errno 38 (ENAMETOOLONG) or 22.
FILE *cs_fopen(const char *path, const char *mode);
int cs_copy_file(const char *existing_path, const char *new_path);
int cs_remove(const char *path);
int cs_creat(const char *path, int mode);
int cs_open(const char *path, int flags);
int cs_access(const char *path, int mode);
int cs_stat(const char *path, struct stat *out);
int cs_chdir(const char *path);

// Next byte of the stream, or -1. Without a from-system converter the standard library's getc;
// with one, each byte read is converted and the converted bytes are handed out one by one (a
// byte that cannot be converted: locale status -23103 and -1; no ClientState: -406).
int cs_fgetc(FILE *stream);

// Replaces each of the first count strings (stopping at a NULL) by a heap copy converted with
// the converter (the caller frees the copies; the originals are left alone): 0, or -1 when one
// cannot be converted (locale status -23102; the strings before it are already replaced).
// NULL converter: nothing.
int cs_convert_list(cs_converter converter, int count, char **strings);

// Formatted output: every %S argument is converted from the database code set to the client's
// and printed as %s; the _all forms convert %s arguments too. The result is the number of
// characters written, or -1 (also for a conversion that fails, and for %n).
int cs_fprintf(FILE *stream, const char *format, ...);
int cs_printf(const char *format, ...);
int cs_fprintf_all(FILE *stream, const char *format, ...);
int cs_printf_all(const char *format, ...);
// With a to-system converter: the format and every %s argument converted to the system's code
// set and printed (at most 15 argument words; a format that needs more gives -1). Else plain
// formatted output.
int cs_fprintf_to_os(FILE *stream, const char *format, ...);
