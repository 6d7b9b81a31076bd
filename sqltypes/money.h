// money: the per-thread money settings that DBMONEY or the client locale give, and the
// number and money text normalisers and decorators that use them.
//
// MoneySettings is loaded on first use in each thread (thread_local) and never reloaded
// (dbmoney_reset and dbmoney_from_lconv change it on request). Every writer takes the size of
// its output and answers -1273 when the text does not fit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sqltypes/client_locale.h"

enum { MONEY_SYMBOL_MAX = 28, MONEY_CURRENCY_MAX = 64, MONEY_SEPARATOR_MAX = 8 };
enum { MONEY_NOT_LOADED = 0, MONEY_FROM_DBMONEY = 1, MONEY_FROM_LOCALE = 2 };

struct MoneySettings {
  int state;
  char front[MONEY_SYMBOL_MAX + 1];
  char back[MONEY_SYMBOL_MAX + 1];
  char decimal_sep[MONEY_SEPARATOR_MAX];
  int decimal_len, decimal_width;
  char thousands_sep[MONEY_SEPARATOR_MAX];
  int thousands_len;
  char int_curr_symbol[MONEY_CURRENCY_MAX + 1];
  char currency_symbol[MONEY_CURRENCY_MAX + 1];
  char mon_decimal_sep[MONEY_SEPARATOR_MAX];
  int mon_decimal_len, mon_decimal_width;
  char mon_thousands_sep[MONEY_SEPARATOR_MAX];
  int mon_thousands_len;
  char positive_sign[MONEY_SEPARATOR_MAX];
  int positive_len;
  char negative_sign[MONEY_SEPARATOR_MAX];
  int negative_len;
  char point_copy[MONEY_SEPARATOR_MAX];
  int point_copy_len;
  int32_t small[8];  // int_frac_digits, frac_digits, p_cs_precedes, p_sep_by_space,
                     // n_cs_precedes, n_sep_by_space, p_sign_posn, n_sign_posn
};

// The calling thread's settings, loaded on first use.
const MoneySettings *dbmoney_load(void);
// Fills the settings from the client locale's lconv values.
void dbmoney_load_client(MoneySettings *m);
void dbmoney_from_lconv(MoneySettings *m, const ClientLconv *lc);
// The plain defaults: ".", ".", "." for the separators, "+" and "-", zeros; state not loaded.
void dbmoney_reset(void);
int dbmoney_front_length(void);
int dbmoney_back_length(void);
// Fraction digits of money (the locale's, 2 when it gives none, at most 32).
int dbmoney_frac_digits(void);

// front symbol + text (each numeric decimal separator made the monetary one) + back symbol.
int money_text_decorate(const char *number, char *out, size_t size);
// Money text of length bytes (-1: NUL-ended) to a plain number: blanks and the front symbol
// skipped, text up to the back symbol, monetary separator to '.', monetary thousands dropped.
int money_text_normalize(const char *text, int length, char *out, size_t size);
// Makes the '.' of a printed number the numeric decimal separator, in place (buffer of size
// bytes). 0 or -1273.
int number_text_localize(char *text, size_t size);
// The numeric decimal separator to '.', the numeric thousands separator dropped; 0 or -1273
// when room ends before the text.
int number_text_normalize(const char *text, char *out, size_t room);

// An address rounded up for a value of the type (SQL or host code): 4 for 16- and 32-bit
// integers and floats, 8 for doubles.
uintptr_t ctype_align(uintptr_t address, int type);

struct StringPoolChunk;
// The next free byte of a 1,020-byte string-pool chunk rounded up to 8: the free count is
// lowered by the padding, or set to 0 when the padding does not fit. The aligned address.
char *strpool_align(StringPoolChunk *chunk);
