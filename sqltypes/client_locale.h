// client_locale: what the client data types ask of the client locale (punctuation, money
// layout, the date and time formatter and parser, the century rule, the date settings, wide
// characters and collation), behind one table of entry points.
//
// The program that links the locale library installs its entry points with
// client_locale_install (client_locale_vx.h holds the locale library's). An entry left NULL (and the whole table until one is installed)
// takes the behaviour of a process without locale objects: the "C" punctuation ('.' and no
// thousands separator), English month and weekday names, the Gregorian calendar without eras,
// one byte per character, collation by code value, and the locale library's own rules for the
// century of two-digit years. Locale start-up goes through nls_host_ensure (oslib/nls_host.h).
//
// The table is process-wide and read without a lock; install it before other threads run.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The broken-down time that the formatter and parser take: twelve ints.
struct DtTimeRecord {
  int32_t fraction;  // microseconds
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t day;       // 1..31
  int32_t month;     // 0..11
  int32_t year;      // less 1900
  int32_t weekday;   // 0 = Sunday
  int32_t yday;      // 0..365
  int32_t isdst;
  int32_t spare[2];
};
static_assert(sizeof(DtTimeRecord) == 48, "twelve ints");

// The client locale's lconv values that the money settings copy.
struct ClientLconv {
  char decimal_point[8];
  char thousands_sep[8];
  char int_curr_symbol[65];
  char currency_symbol[65];
  char mon_decimal_point[8];
  char mon_thousands_sep[8];
  char positive_sign[8];
  char negative_sign[8];
  int32_t small[8];  // int_frac_digits, frac_digits, p_cs_precedes, p_sep_by_space,
                     // n_cs_precedes, n_sep_by_space, p_sign_posn, n_sign_posn
};

// The date settings of the locale start-up: the date format and its field order.
struct ClientDateSettings {
  const char *format;  // never NULL
  int order[3];        // 1 day, 2 month, 3 year, in text order
  int era_form;        // 0 none, 1 or 3 first era names, 2 second era names
  int order_known;
  int gregorian;
  int has_eras;        // the locale has era data
};

// Name lists searched by the field reader of dates.
enum { CLIENT_NAMES_MONTH = 1, CLIENT_NAMES_MONTH_ABBR = 2, CLIENT_NAMES_ERA = 3,
       CLIENT_NAMES_SECOND_ERA = 4 };

struct ClientLocaleHooks {
  // Numeric decimal point and thousands separator (NUL-ended, at most 7 bytes each).
  void (*numeric)(char *decimal_point, char *thousands_sep);
  void (*lconv)(ClientLconv *out);
  // Writes tm by format into out (size bytes); bytes before the NUL, or 0 with *error set to
  // the locale library's error code.
  int (*strftime)(char *out, size_t size, const char *format, const DtTimeRecord *tm,
                  int *error);
  // Reads text by format into tm with the century letter; 0, or the locale error code.
  int (*strptime)(const char *text, const char *format, DtTimeRecord *tm, char century);
  // Money text of value by format into out (size bytes); bytes, or -1 with *error.
  int (*strfmon)(char *out, size_t size, const char *format, double value, int *error);
  // The century of a two-digit year by the rule letter (month and day 0: today's); -1 with
  // *error (27 day, 30 month, 31 year).
  int (*year_century)(int month, int day, int year, char letter, int *error);
  void (*date_settings)(ClientDateSettings *out);
  // The name of list kind that text begins with (compared lower-cased): its value 1..n and
  // its length in *length; 0 when none.
  int (*match_name)(int kind, const char *text, int *length);
  // The client locale's characters of text as wide characters: a heap block (caller frees)
  // of *count values, or NULL when the conversion fails or memory runs out.
  uint32_t *(*to_wide)(const char *text, int *count);
  // 1 when the locale has a collation order; then in_range tells low <= c <= high by it.
  int (*has_collation)(void);
  int (*in_range)(uint32_t c, uint32_t low, uint32_t high);
  // 1 when c (a wide character) is of the blank class.
  int (*is_blank)(uint32_t c);
  // 1 when the entries can answer now; 0 sends the call to the fall-back, as for a process
  // whose locale could not be started. NULL: the entries always answer.
  int (*available)(void);
};

// Installs a table (NULL restores the fall-back); returns the one that was in force.
const ClientLocaleHooks *client_locale_install(const ClientLocaleHooks *hooks);

// Starts the locale state when needed; 0 or its status. The fall-back (no locale objects) is
// not an error for the data types: it answers 0 and the fall-back behaviour applies.
int client_locale_start(void);

void client_locale_numeric(char *decimal_point, char *thousands_sep);  // 8 bytes each
void client_locale_lconv(ClientLconv *out);
int client_locale_strftime(char *out, size_t size, const char *format, const DtTimeRecord *tm,
                           int *error);
int client_locale_strptime(const char *text, const char *format, DtTimeRecord *tm,
                           char century);
int client_locale_strfmon(char *out, size_t size, const char *format, double value,
                          int *error);
int client_locale_year_century(int month, int day, int year, char letter, int *error);
void client_locale_date_settings(ClientDateSettings *out);
int client_locale_match_name(int kind, const char *text, int *length);
uint32_t *client_locale_to_wide(const char *text, int *count);
int client_locale_has_collation(void);
int client_locale_in_range(uint32_t c, uint32_t low, uint32_t high);
int client_locale_is_blank(uint32_t c);

// Today's date for the century rule (local clock), as month 1..12, day, year.
void client_locale_today(int *month, int *day, int *year);
