// date_text: DATE values written and read as text, by the client's date format (DBDATE, the
// locale's date settings) or by a DBDATE-style picture the caller gives.
//
// Writing goes through the locale's formatter; reading through the locale's parser, or
// through two readers of this module for the common forms: digits with separators, and day,
// month (digits or name) and year fields in a known order. Every output has a size and is
// never overrun. Process-wide: the name lists of date_names_load (loaded once, under no lock:
// load them before other threads read them).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Status codes (ClientErrorCode) of DATE text.
enum {
  DTX_BAD_YEAR = -1204,
  DTX_BAD_MONTH = -1205,
  DTX_BAD_DAY = -1206,
  DTX_NO_MEMORY = -1211,
  DTX_BAD_DATE = -1212,
  DTX_STRAY_DIGITS = -1218,
  DTX_ERA_NOT_FOUND = -1236,
  DTX_BAD_ERA = -1237,
  DTX_TIME_FIELDS = -1263,
  DTX_TOO_SMALL = -1273,
  DTX_BAD_FORMAT = -1276,
  DTX_NO_LOCALE = -23108
};

// The client error of a locale formatter or parser error code.
int date_text_error(int locale_error);

// Writes day (a day number) into out (size bytes, NUL-ended).
int date_to_text(int32_t day, char *out, size_t size);
int date_to_text_fmt(int32_t day, const char *picture, char *out, size_t size);
int date_format_with_format(int32_t day, const char *format, char *out, size_t size);

// Reads a date; *day starts as NULL (an empty text leaves it NULL and gives 0).
int date_from_text(const char *text, int32_t *day);
int date_from_text_fmt(int32_t *day, const char *picture, const char *text);
int date_parse_with_format(int32_t *day, const char *format, const char *text);
// order: the three slots in text order, 1 day, 2 month, 3 year.
int date_parse_digits(int32_t *day, const int order[3], const char *text);
int date_parse_fields(int32_t *day, const int order[3], int era_form, const char *text);

// A DBDATE-style picture to a format (heap text the caller frees), its era form and field
// order. 0, DTX_NO_MEMORY, or DTX_BAD_DATE when a day, month or year slot is missing.
int dbdate_style_to_format(const char *picture, char **format, int *era_form, int order[3]);

// At text: the month (digits or a name of the client locale), an era name, or a run of at
// most max digits, after any characters that cannot start one. Each gives the value (0 when
// none), with the offset of its start and its length.
int date_match_month(const char *text, int *start, int *length, int *by_name);
int date_match_era(const char *text, int *start, int *length);
int date_find_digits(const char *text, int max, int *start, int *length);

// The month 1..12 whose loaded name's first three letters the text holds (0), or -1.
int month_from_text(const char *text, int *month);
// Loads the day, month and two further name lists from messages 1200, 1201, 1206 and 1207.
// 0, or -1 when a message cannot be read (the client status says why).
int date_names_load(void);
// Splits the text of message number at '|' into at most count heap copies in list; the
// number of entries, or -1 when the message cannot be read.
int msg_split_list(int number, char **list, int count);
