// strbyte: string and byte helpers used instead of the standard library's.
//
// Every copy, move and append takes the SOURCE FIRST and the destination second; callers
// throughout the system rely on that order. These helpers keep no state, check no arguments
// and never print. Case and class come from the process eight-bit tables (nls8).
#pragma once

#include <stdint.h>

// Strings.
void string_append(const char *source, char *destination);   // no length check
void string_copy(const char *source, char *destination);     // copies the NUL too
// Bounded forms for text from outside (files, registry, server memory): the destination is a
// buffer of size bytes; the result is cut to fit and always NUL-ended when size > 0. They
// return 1 when everything fitted, 0 when the text was cut.
int string_copy_max(const char *source, char *destination, int size);
int string_append_max(const char *source, char *destination, int size);
int string_length(const char *text);
int string_length_max(const char *text, int max);
int string_compare(const char *a, const char *b);             // -1 / 0 / 1, unsigned bytes
int string_compare_nocase(const char *a, const char *b);      // through the lower-case table
char *string_find_char(const char *text, int character);      // NUL is never found
// Cuts trailing blanks in place (a NUL is written only when something was cut). length < 0
// measures the text. Returns the new length.
int string_trim(char *text, int length);
// Skips white space at *cursor, copies one word into out (a buffer of size bytes: at most
// size - 1 characters are kept, always NUL-ended when size > 0) and moves the cursor past the
// word. Returns the word's full length, or -1 when only white space was left.
int string_next_word(const char **cursor, char *out, int size);

// Bytes.
void byte_move(const void *source, void *destination, int count);   // overlap-safe
int byte_copy(const void *source, void *destination, int count);    // forward; returns count
void byte_fill(void *buffer, int count, int byte);
int byte_compare(const void *a, const void *b, int count);          // -1 / 0 / 1; 0 if count <= 0
int byte_compare_padded(const char *a, const char *b, int length);  // 0 equal, else -1
int byte_compare_blank(const char *a, int length_a, const char *b, int length_b);
int nt_compare8(const char *a, const char *b);
int byte_length_trimmed(const char *bytes, int length);
int byte_length_trimmed_mb(const char *bytes, int length);
// Copies length bytes without trailing blanks and appends a NUL (destination needs
// length + 1 bytes). Returns the length copied.
int byte_copy_trimmed(const char *source, int length, char *destination);
// Writes exactly width bytes: the string (cut at width) then blanks; NULL gives blanks.
void byte_copy_padded(const char *source, char *destination, int width);
int byte_all_equal(const void *bytes, int count, int character);

// Numbers at any alignment; the SQL null pattern of stored floats is all bytes 0xFF.
void store_short(int value, void *destination);
float load_float(const void *source);
void store_float(float value, void *destination);
double load_double(const void *source);
void store_double(double value, void *destination);
float load_float_null(const void *source, int16_t *null_flag);
double load_double_null(const void *source, int16_t *null_flag);
void store_float_null(float value, void *destination, int null_flag);
void store_double_null(double value, void *destination, int null_flag);

// printf formats. One conversion as format_next_conversion sees it: the characters between
// '%' and the conversion letter are any of "-+ #0123456789.*$hlLqjzt".
struct FormatConversion {
  char letter;     // the character after flags, width and precision (NUL at the end of the format)
  bool star;       // a '*' width or precision (takes a word of its own)
  bool position;   // a '$' argument position
  bool modifier;   // a length modifier (h l L q j z t)
  bool wide;       // a modifier that takes more than one 32-bit word (ll L q j)
  bool plain;      // what precedes the letter is flags "-+ #0", digits, optionally '.' and digits, in order
};
// Finds the next conversion at or after *cursor ("%%" is none), describes it in *out and
// moves *cursor past its letter. 0 when no conversion is left, else 1.
int format_next_conversion(const char **cursor, FormatConversion *out);
