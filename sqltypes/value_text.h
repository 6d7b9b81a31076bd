// value_text: SQL values, and column values in their stored form, as text in a field; number
// text to double.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sqltypes/sql_value.h"

enum { VALUE_TEXT_DOES_NOT_FIT = -1207, VALUE_BAD_EXPONENT = -1216 };

// Writes v into out (size bytes). Width 0: a NUL-ended text of its natural length. Width > 0:
// exactly width bytes (right-justified, left-justified with left), no terminator; a text
// longer than the width fills it with '*' and gives -1207. A conversion error returns its code
// with out unchanged; -1273 when size is too small.
int value_to_text(const SqlValue *v, char *out, size_t size, int width, int left);
// value_from_storage, then value_to_text.
int storage_to_text(const unsigned char *stored, int type, int length_word, char *out,
                    size_t size, int width, int left);
// The SqlValue of a stored column value (texts point into stored); 0, or -1260 for BYTE and
// TEXT while no blob-descriptor reader is installed (the reader's status when it fails).
int value_from_storage(const unsigned char *stored, int type, int length_word, SqlValue *out);

// Reads a BYTE or TEXT descriptor of the row form into a locator the reader owns (*out; its
// indicator -1 for a NULL value); 0 or a status. Installed by the program that talks to the
// server, which fetches descriptors (NULL removes it).
typedef int (*BlobDescriptorReader)(const unsigned char *descriptor, SqlLocator **out);
void value_set_blob_reader(BlobDescriptorReader reader);

// Number text to double: 0, -1213 not a number, -1216 bad exponent, -1223 beyond 10^+-308,
// or the locale start-up status; an empty text gives the NULL double.
int text_to_double(const char *text, double *out);
// A decimal exponent: 0, -1214 above 32767, -1213 bad text; an empty text gives -32768.
int text_to_exponent(const char *text, int16_t *out);
