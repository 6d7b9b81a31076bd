// ospath: path, temporary-name and file helpers of the platform layer.
//
// They report through the calling thread's status word (os_status.h): 0 after success, -2 no
// memory, -3 nothing found, -4 empty result or no pattern, -6 empty argument, -7 null argument;
// os_remove and os_rename store errno there. Heap results belong to the caller, who frees them
// with the standard library's free. The temporary-name counter is the one piece of shared
// state (process-wide, no lock).
#pragma once

// The standard library's remove / rename with errno cleared first: 0 or -1. A NULL argument
// sets status -7, an empty one -6 (both -1); otherwise the status word holds errno.
int os_remove(const char *path);
int os_rename(const char *old_path, const char *new_path);

// directory + "\" + name + suffix, each part optional (no directory: no backslash); NULL
// with status -4 when all three are missing or empty.
char *os_join_path(const char *directory, const char *name, const char *suffix);
// directory + "\" + name, the backslash always; NULL with -7 for a NULL argument.
char *os_join_path2(const char *directory, const char *name);
// a + ":" + b; NULL with -7 for a NULL, -6 for an empty argument.
char *os_join_colon(const char *a, const char *b);
// Heap copy of the text at *cursor up to the next ';' or the end; the cursor moves past the
// ';'. NULL with -7 for a NULL cursor or text, -6 at the end of the text.
char *os_next_token(const char **cursor);
// Heap copy of the part after the last '\', without the suffix when it ends with it; NULL
// with -3 when nothing is left, -7 for a NULL path.
char *os_path_base(const char *path, const char *suffix);
// Heap copy of the part before the last '\' ("\" itself when that is the first character);
// NULL with -3 when there is no backslash, -7 for a NULL path.
char *os_path_dir(const char *path);
// Pointer into path after a drive prefix ("c:") and after the last '/' or '\'. Characters of
// the client locale are walked whole, so a trail byte is never taken for a separator.
const char *os_basename(const char *path);

// 1 when the file can be opened for reading (its name converted to the system's code set),
// else 0.
int os_file_readable(const char *path);

// The home folder of the login user's passwd record, else of the real user's (always empty on
// this system); NULL with status -3 when neither user is known.
const char *os_home_dir(void);
// DOMAIN\user of the effective user (empty when none).
const char *os_login_name(void);
// The host name (with its DNS domain) cut to size - 1 characters and NUL-ended: 0, or -1 with
// errno = the WinSock error when it cannot be had or size is below 1.
int os_hostname(char *buffer, int size);

// Makes a unique name in place: the first run of 'N' in the base name becomes "a...", the
// run of 'X' after it takes the thread id's decimal digits from its end; while a file of that
// name exists, the (up to three) letters at the start of the 'N' run are advanced like a
// base-26 counter. Returns the template, or NULL after "zzz" (status -3) and for a template
// without 'N' in its base name (status -4).
char *os_mktemp(char *name_template);
// Makes a unique name in place from a template holding "NNNXXXXX": the five X's take the
// thread id's decimal digits from the right, NNN the process-wide three-letter counter, which
// is advanced after each try. NULL with -4 without the pattern, -7 for NULL, -3 when all
// 17,576 letter combinations name existing files.
char *os_temp_name(char *name_template);

// Lower / upper case in place through the client locale; nothing happens when the locale
// state cannot be started or text is NULL.
void os_downshift(char *text);
void os_upshift(char *text);
