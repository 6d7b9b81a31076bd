// money: money settings and number text (see money.h).
#include "sqltypes/money.h"

#include <string.h>

#include "oslib/env.h"
#include "oslib/strpool.h"
#include "sqltypes/sql_value.h"

namespace {

// Zero-initialised, so state starts as MONEY_NOT_LOADED in each new thread. Being thread_local it
// needs no lock, and the pointer that dbmoney_load returns belongs to the calling thread.
thread_local MoneySettings t_money;

// A null text counts as empty. size must be at least 1, because size - 1 would wrap at 0. The cut
// is by bytes: an 8-byte separator field keeps at most 7 bytes and its NUL.
void copy_cut(char *out, size_t size, const char *text) {
  size_t n = text ? strlen(text) : 0;
  if (n >= size) n = size - 1;
  if (n) memcpy(out, text, n);
  out[n] = '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lengths and widths, and the stand-ins for separators and signs that are no characters.
void measure(MoneySettings *m) {
  // The defaults come before the lengths so that each length describes the text finally stored.
  // That is why load and dbmoney_reset call this last.
  if (!m->decimal_sep[0]) copy_cut(m->decimal_sep, sizeof m->decimal_sep, ".");
  if (!m->mon_decimal_sep[0]) copy_cut(m->mon_decimal_sep, sizeof m->mon_decimal_sep, ".");
  if (!m->positive_sign[0]) copy_cut(m->positive_sign, sizeof m->positive_sign, "+");
  if (!m->negative_sign[0]) copy_cut(m->negative_sign, sizeof m->negative_sign, "-");
  m->decimal_len = m->decimal_width = (int)strlen(m->decimal_sep);
  m->mon_decimal_len = m->mon_decimal_width = (int)strlen(m->mon_decimal_sep);
  m->thousands_len = (int)strlen(m->thousands_sep);
  m->mon_thousands_len = (int)strlen(m->mon_thousands_sep);
  m->positive_len = (int)strlen(m->positive_sign);
  m->negative_len = (int)strlen(m->negative_sign);
  m->point_copy_len = (int)strlen(m->point_copy);
}

void load(MoneySettings *m) {
  memset(m, 0, sizeof *m);
  // The locale values go in first. DBMONEY then overwrites only the symbols and separators, while
  // the signs and digit counts stay those of the locale.
  dbmoney_load_client(m);
  const char *dbmoney = env_get("DBMONEY");
  if (dbmoney && *dbmoney) {
    const char *p = dbmoney;
    size_t f = 0;
    // The text up to the first '.' or ',' is the front symbol, that character is the separator and
    // the rest is the back symbol. "DM," gives front "DM", separator "," and no back; ",DM" gives
    // an empty front and back "DM".
    while (*p && *p != '.' && *p != ',' && f < MONEY_SYMBOL_MAX) {
      m->front[f++] = is_digit(*p) ? '*' : *p;
      ++p;
    }
    m->front[f] = '\0';
    // A value that ends before any '.' or ',' gets '.' as its separator.
    char sep[2] = {*p ? *p : '.', '\0'};
    if (*p) ++p;
    copy_cut(m->mon_decimal_sep, sizeof m->mon_decimal_sep, sep);
    copy_cut(m->decimal_sep, sizeof m->decimal_sep, sep);
    size_t b = 0;
    // Digits are left out of the back symbol, whereas in the front symbol each one becomes '*'.
    for (; *p && b < MONEY_SYMBOL_MAX; ++p)
      if (!is_digit(*p)) m->back[b++] = *p;
    m->back[b] = '\0';
    copy_cut(m->currency_symbol, sizeof m->currency_symbol, m->back[0] ? m->back : m->front);
    m->small[2] = m->front[0] ? 1 : 0;
    // The thousands separator is the opposite of the decimal one, so the two can't be equal: ","
    // for decimals gives "." for thousands.
    const char *thousands = strcmp(m->mon_decimal_sep, ",") == 0 ? "." : ",";
    copy_cut(m->thousands_sep, sizeof m->thousands_sep, thousands);
    copy_cut(m->mon_thousands_sep, sizeof m->mon_thousands_sep, thousands);
    m->state = MONEY_FROM_DBMONEY;
  } else {
    m->front[0] = m->back[0] = '\0';
    // small[2] is p_cs_precedes. Only the value 1 puts the symbol in front; 0 and "not given" both
    // put it at the back.
    if (m->small[2] == 1)
      copy_cut(m->front, sizeof m->front, m->currency_symbol);
    else
      copy_cut(m->back, sizeof m->back, m->currency_symbol);
    m->state = MONEY_FROM_LOCALE;
  }
  measure(m);
}

}  // namespace

// Leaves front, back, state and the measured lengths as they were; load sets those afterwards.
void dbmoney_from_lconv(MoneySettings *m, const ClientLconv *lc) {
  copy_cut(m->decimal_sep, sizeof m->decimal_sep, lc->decimal_point);
  copy_cut(m->point_copy, sizeof m->point_copy, lc->decimal_point);
  copy_cut(m->thousands_sep, sizeof m->thousands_sep, lc->thousands_sep);
  copy_cut(m->int_curr_symbol, sizeof m->int_curr_symbol, lc->int_curr_symbol);
  copy_cut(m->currency_symbol, sizeof m->currency_symbol, lc->currency_symbol);
  // A locale without monetary separators lends its numeric ones, here and for the thousands below.
  copy_cut(m->mon_decimal_sep, sizeof m->mon_decimal_sep,
           lc->mon_decimal_point[0] ? lc->mon_decimal_point : lc->decimal_point);
  copy_cut(m->mon_thousands_sep, sizeof m->mon_thousands_sep,
           lc->mon_thousands_sep[0] ? lc->mon_thousands_sep : lc->thousands_sep);
  copy_cut(m->positive_sign, sizeof m->positive_sign, lc->positive_sign);
  copy_cut(m->negative_sign, sizeof m->negative_sign, lc->negative_sign);
  memcpy(m->small, lc->small, sizeof m->small);
}

void dbmoney_load_client(MoneySettings *m) {
  client_locale_start();
  ClientLconv lc;
  client_locale_lconv(&lc);
  dbmoney_from_lconv(m, &lc);
}

const MoneySettings *dbmoney_load(void) {
  if (t_money.state == MONEY_NOT_LOADED) load(&t_money);
  return &t_money;
}

// state ends as MONEY_NOT_LOADED, so the next dbmoney_load in this thread runs load again over
// these defaults. Pointers handed out earlier see both changes, since the object is the same.
void dbmoney_reset(void) {
  MoneySettings *m = &t_money;
  memset(m, 0, sizeof *m);
  copy_cut(m->decimal_sep, sizeof m->decimal_sep, ".");
  copy_cut(m->mon_decimal_sep, sizeof m->mon_decimal_sep, ".");
  copy_cut(m->point_copy, sizeof m->point_copy, ".");
  copy_cut(m->positive_sign, sizeof m->positive_sign, "+");
  copy_cut(m->negative_sign, sizeof m->negative_sign, "-");
  measure(m);
}

int dbmoney_front_length(void) { return (int)strlen(dbmoney_load()->front); }
int dbmoney_back_length(void) { return (int)strlen(dbmoney_load()->back); }

int dbmoney_frac_digits(void) {
  int d = dbmoney_load()->small[1];
  // "Not given" comes as -1, 127 or the largest int: two digits.
  if (d < 0 || d == 127 || d > 127) return 2;
  // d is 0..126 here, so 0 stays 0 and 50 becomes 32.
  return d > 32 ? 32 : d;
}

namespace {

// Appends text to out at *t; false when it does not fit with a terminator.
bool append(char *out, size_t size, size_t *t, const char *text, size_t n) {
  // The extra 1 keeps room for the terminator that the caller writes at the end. With size 8 and
  // *t 5, two more bytes fit and three do not.
  if (*t + n + 1 > size) return false;
  memcpy(out + *t, text, n);
  *t += n;
  return true;
}

}  // namespace

// With front "DM", numeric separator "." and monetary ",", "12.50" becomes "DM12,50". out must not
// overlap number, because the front symbol is written before number is read. out is terminated
// only on success.
int money_text_decorate(const char *number, char *out, size_t size) {
  const MoneySettings *m = dbmoney_load();
  size_t t = 0;
  if (size == 0) return VAL_TOO_SMALL;
  if (!append(out, size, &t, m->front, strlen(m->front))) return VAL_TOO_SMALL;
  size_t dl = strlen(m->decimal_sep);
  for (const char *p = number; *p;) {
    if (dl && strncmp(p, m->decimal_sep, dl) == 0) {
      if (!append(out, size, &t, m->mon_decimal_sep, strlen(m->mon_decimal_sep))) return VAL_TOO_SMALL;
      p += dl;
    } else {
      if (!append(out, size, &t, p, 1)) return VAL_TOO_SMALL;
      ++p;
    }
  }
  if (!append(out, size, &t, m->back, strlen(m->back))) return VAL_TOO_SMALL;
  out[t] = '\0';
  return 0;
}

int money_text_normalize(const char *text, int length, char *out, size_t size) {
  const MoneySettings *m = dbmoney_load();
  size_t n = length < 0 ? strlen(text) : (size_t)length;
  size_t i = 0, t = 0;
  // Needed because text that yields no output reaches the terminator without passing through
  // append.
  if (size == 0) return VAL_TOO_SMALL;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t fl = strlen(m->front);
  if (fl && i + fl <= n && strncmp(text + i, m->front, fl) == 0) i += fl;
  size_t dl = strlen(m->mon_decimal_sep), tl = strlen(m->mon_thousands_sep);
  // Stops at the first byte that equals the first byte of the back symbol; whatever follows is
  // ignored. A NUL ends the text even when length says there is more.
  while (i < n && text[i] && !(m->back[0] && text[i] == m->back[0])) {
    // The decimal separator is tested first, so it wins if both separators are the same. With
    // front "$" and the usual separators, "$1,234.50" gives "1234.50".
    if (dl && i + dl <= n && strncmp(text + i, m->mon_decimal_sep, dl) == 0) {
      if (!append(out, size, &t, ".", 1)) return VAL_TOO_SMALL;
      i += dl;
    } else if (tl && i + tl <= n && strncmp(text + i, m->mon_thousands_sep, tl) == 0) {
      i += tl;
    } else {
      if (!append(out, size, &t, text + i, 1)) return VAL_TOO_SMALL;
      ++i;
    }
  }
  out[t] = '\0';
  return 0;
}

int number_text_localize(char *text, size_t size) {
  const MoneySettings *m = dbmoney_load();
  char *dot = strchr(text, '.');
  if (!dot) return 0;
  size_t sl = strlen(m->decimal_sep), len = strlen(text);
  // The new length is len - 1 + sl, plus the terminator. "12.50" with a two-byte separator needs 5
  // - 1 + 2 + 1 = 7 bytes.
  if (len - 1 + sl + 1 > size) return VAL_TOO_SMALL;
  // The ranges overlap, hence memmove. For "12.50" the count is 5 - 2 = 3: "50" and the NUL.
  // Moving first keeps a longer separator from overwriting the tail.
  memmove(dot + sl, dot + 1, len - (dot - text));  // the rest with its terminator
  memcpy(dot, m->decimal_sep, sl);
  return 0;
}

int number_text_normalize(const char *text, char *out, size_t room) {
  const MoneySettings *m = dbmoney_load();
  size_t dl = strlen(m->decimal_sep), tl = strlen(m->thousands_sep), t = 0;
  for (const char *p = text; *p;) {
    if (dl && strncmp(p, m->decimal_sep, dl) == 0) {
      if (!append(out, room, &t, ".", 1)) return VAL_TOO_SMALL;
      p += dl;
    } else if (tl && strncmp(p, m->thousands_sep, tl) == 0) {
      p += tl;
    } else {
      if (!append(out, room, &t, p, 1)) return VAL_TOO_SMALL;
      ++p;
    }
  }
  // With no room, append has already refused any character, so this catches text that gave no
  // output, such as an empty one.
  if (room == 0) return VAL_TOO_SMALL;
  out[t] = '\0';
  return 0;
}

uintptr_t ctype_align(uintptr_t address, int type) {
  switch (type) {
    case SQL_SMALLINT: case SQL_INTEGER: case SQL_SMALLFLOAT:
    case C_SHORT: case C_INT: case C_LONG: case C_FLOAT: case C_DATE:
      // Adding 3 and clearing the low two bits rounds up and leaves multiples alone: 13 becomes
      // 16, 16 stays 16.
      return (address + 3) & ~(uintptr_t)3;
    case SQL_FLOAT: case C_DOUBLE:
      return (address + 7) & ~(uintptr_t)7;
    default:
      return address;
  }
}

char *strpool_align(StringPoolChunk *chunk) {
  // The used part is counted from the chunk's own start, so the result is a multiple of 8 from
  // there. With 1,000 of 1,020 bytes free, used is 20, aligned 24 and pad 4, leaving 996.
  int used = STRPOOL_CHUNK_SIZE - chunk->free_bytes;
  int aligned = (used + 7) & ~7;
  int pad = aligned - used;
  // With 2 bytes free, used is 1,018 and aligned 1,024, beyond the chunk. The address returned is
  // then not usable, and free_bytes of 0 is what tells the caller so.
  if (pad > chunk->free_bytes) chunk->free_bytes = 0;
  else chunk->free_bytes = (int16_t)(chunk->free_bytes - pad);
  return (char *)chunk + aligned;
}
