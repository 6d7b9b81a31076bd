// rastro_view: the four views of the trace ring and the record formatter. Records are read
// in the server's memory (or a loaded dump) while the server may be writing them; format
// texts, file names and argument pointers come from there too, so each is checked against the
// known segments before it is followed, only the flags, width and precision a conversion may
// hold reach the C formatter, and every conversion is cut to 512 bytes.
//
// State: the output stream, the stop flag of a tail view (set by signal handlers), the
// per-thread time text.
#include <windows.h>
#include <string.h>
#include <time.h>

#include <string>

#include "oslib/nt_shm.h"
#include "oslib/nt_sig.h"
#include "rastro/rastro.h"

namespace {
enum { CONV_BUF = 512, FORMAT_MAX = 4096, NAME_MAX_TEXT = 256, FLAGS_MAX = 64 };
FILE *g_out = nullptr;
volatile int g_stop = 0;

inline uint32_t arg_at(const uint32_t *args, int w) { return w >= 0 && w < RSF_ARGS ? args[w] : 0; }

// The line being built: a record's columns and message go out in one write.
std::string g_line;
void put_text(const char *s) { g_line += s; }
void put_char(char c) { g_line += c; }
// A number as a conversion without flags, width or precision prints it ("%d", "%o", "%x").
void put_unsigned(uint32_t v, unsigned base) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  while (n) g_line += digits[--n];
}
void put_signed(int32_t v) {
  if (v < 0) g_line += '-';
  put_unsigned(v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), 10);
}
void flush_line() {
  if (!g_line.empty()) fwrite(g_line.data(), 1, g_line.size(), rastro_output());
  g_line.clear();
}
}  // namespace

void rastro_set_output(FILE *out) { g_out = out; }
FILE *rastro_output(void) { return g_out ? g_out : stdout; }
void rastro_request_stop(void) { g_stop = 1; }

void build_conversion(char *out, size_t size, const char *letters, const char *flags) {
  char conv[32];
  size_t n = 0;
  conv[n++] = '%';
  int phase = 0;  // 0 flags, 1 width, 2 precision
  int digits = 0;
  const char *seen_flags = "";
  char flag_set[6] = "";
  for (const char *p = flags; *p; ++p) {
    char c = *p;
    if (phase == 0 && strchr("-+ #0", c)) {
      if (!strchr(flag_set, c)) {
        size_t k = strlen(flag_set);
        flag_set[k] = c;
        flag_set[k + 1] = '\0';
        conv[n++] = c;
      }
      continue;
    }
    if (c >= '0' && c <= '9' && phase <= 1) {
      phase = 1;
      if (digits < 3) conv[n++] = c, ++digits;
      continue;
    }
    if (c == '.' && phase <= 1) {
      phase = 2;
      digits = 0;
      conv[n++] = '.';
      continue;
    }
    if (c >= '0' && c <= '9' && phase == 2) {
      if (digits < 3) conv[n++] = c, ++digits;
      continue;
    }
    // anything else ('*', 'n', 'h', a second '.', ...) is dropped
  }
  (void)seen_flags;
  for (const char *l = letters; *l && n + 1 < sizeof conv; ++l) conv[n++] = *l;
  conv[n] = '\0';
  if (size == 0) return;
  size_t k = n < size ? n : size - 1;
  memcpy(out, conv, k);
  out[k] = '\0';
}

const char *number_to_name(int number, const rsf_name *table, int count) {
  return rsf_name_of(number, table, count);
}

namespace {
// The clock in seconds since 1970. The C runtime's time() costs microseconds here (it looks
// at the time-zone settings on every call), as much as formatting a whole record, and the
// views ask for it once per record.
time_t clock_seconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULONGLONG t = ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  return static_cast<time_t>((t - 116444736000000000ull) / 10000000ull);
}

// Two digits of a value 0..99 at `at` (the "%02d" of a time field that fits).
char *two_digits(char *at, int v) {
  if (v < 0 || v > 99) return at + snprintf(at, 12, "%02d", v);
  at[0] = static_cast<char>('0' + v / 10);
  at[1] = static_cast<char>('0' + v % 10);
  return at + 2;
}
}  // namespace

const char *time_text(uint32_t t) {
  static thread_local char text[40];
  // Today's date, looked up again only when the clock has moved on.
  static thread_local time_t last_now = -1;
  static thread_local int today_year = -1, today_yday = -1;
  // The local time of the quarter hour (in UTC) that holds the last record's time. Every
  // zone's offset from UTC is a whole number of quarter hours and changes only at the start
  // of one, so the seconds within that quarter hour add to its local time as they stand; the
  // local time is looked up once per quarter hour of record time, not once per record.
  static thread_local uint32_t block_start = 0;
  static thread_local bool block_known = false, block_valid = false;
  static thread_local struct tm block_tm;
  // The text of the last record's second, made again only when the second or today changes.
  static thread_local uint32_t text_time = 0;
  static thread_local bool text_known = false;
  time_t now = clock_seconds();
  if (now != last_now) {
    const struct tm *n = localtime(&now);
    today_year = n ? n->tm_year : -1;
    today_yday = n ? n->tm_yday : -1;
    last_now = now;
    text_known = false;
  }
  if (text_known && t == text_time) return text;
  uint32_t start = t - t % 900;
  if (!block_known || start != block_start) {
    time_t when = static_cast<time_t>(start);
    const struct tm *b = localtime(&when);
    block_valid = b != nullptr;
    if (b) block_tm = *b;
    block_start = start;
    block_known = true;
  }
  text_time = t;
  text_known = true;
  if (!block_valid) {
    snprintf(text, sizeof text, "%8s", "?");
    return text;
  }
  struct tm a = block_tm;
  uint32_t within = t - start;
  a.tm_min += static_cast<int>(within / 60);
  a.tm_sec += static_cast<int>(within % 60);
  bool text_today = a.tm_year == today_year && a.tm_yday == today_yday;
  int f0 = text_today ? a.tm_hour : a.tm_mon + 1, f1 = text_today ? a.tm_min : a.tm_mday,
      f2 = text_today ? a.tm_sec : a.tm_year;
  char sep = text_today ? ':' : '/';
  char *p = two_digits(text, f0);
  *p++ = sep;
  p = two_digits(p, f1);
  *p++ = sep;
  p = two_digits(p, f2);
  *p = '\0';
  return text;
}

// A text argument out of the server's memory: its bounded copy, or a marker when the
// pointer leads nowhere known.
static const char *text_argument(uint32_t address, char *buf, uint32_t size) {
  if (address == 0) return "(null)";
  if (!rastro_mem_text(address, buf, size)) return "<BAD%s>";
  return buf;
}

static void format_message(int valid, const char *format, const uint32_t *args);

void format_record_message(int valid, const char *format, const uint32_t *args) {
  format_message(valid, format, args);
  flush_line();
}

static void format_message(int valid, const char *format, const uint32_t *args) {
  char buf[CONV_BUF];
  char conv[48];
  int w = 0;
  for (const char *p = format; *p; ++p) {
    char c = *p;
    if (c == '\\') {
      char e = p[1];
      if (!e) return;
      ++p;
      static const char from[] = "\\abfnrtv";
      static const char to[] = "\\\a\b\f\n\r\t\v";
      const char *hit = strchr(from, e);
      if (hit) put_char(to[hit - from]);
      continue;
    }
    if (c != '%') {
      put_char(c);
      continue;
    }
    char flags[FLAGS_MAX + 1];
    size_t nf = 0;
    const char *q = p + 1;
    while (*q && !strchr("%cdioxXlprsefgEG", *q)) {
      if (nf < FLAGS_MAX) flags[nf++] = *q;
      ++q;
    }
    flags[nf] = '\0';
    if (!*q) return;  // the text ends inside a conversion
    char letter = *q;
    if (nf && strchr("%cpr", letter)) {
      // Flags are not supported here: the '%' and the first flag character go, the rest is
      // printed as text.
      p = p + 1;
      continue;
    }
    p = q;
    switch (letter) {
      case 'd':
      case 'i':
      case 'o':
      case 'x':
      case 'X': {
        uint32_t v = arg_at(args, w);
        if (!nf) {  // the plain conversions, by far the most common, without the C formatter
          ++w;
          if (letter == 'o') put_unsigned(v, 8);
          else if (letter == 'x' || letter == 'X') put_unsigned(v, 16);
          else put_signed(static_cast<int32_t>(v));
          break;
        }
        const char *l = letter == 'o' ? "o" : (letter == 'x' || letter == 'X') ? "x" : "d";
        build_conversion(conv, sizeof conv, l, flags);
        snprintf(buf, sizeof buf, conv, static_cast<int>(arg_at(args, w++)));
        put_text(buf);
        break;
      }
      case 'l':
        if (!nf) {
          put_signed(static_cast<int32_t>(arg_at(args, w++)));
          if (p[1]) ++p;
          break;
        }
        build_conversion(conv, sizeof conv, "ld", flags);
        snprintf(buf, sizeof buf, conv, static_cast<long>(static_cast<int32_t>(arg_at(args, w++))));
        put_text(buf);
        if (p[1]) ++p;  // the letter after 'l' belongs to the conversion
        break;
      case 's':
        if (!valid) {
          put_text("<OLD%s>");
          ++w;
          break;
        } else {
          char text[CONV_BUF];
          const char *s = text_argument(arg_at(args, w++), text, sizeof text);
          if (!nf) {  // the copy is already cut to the conversion's room
            put_text(s);
            break;
          }
          build_conversion(conv, sizeof conv, "s", flags);
          snprintf(buf, sizeof buf, conv, s);
          put_text(buf);
        }
        break;
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G': {
        uint32_t words[2] = {arg_at(args, w), arg_at(args, w + 1)};
        w += 2;
        double d;
        memcpy(&d, words, sizeof d);
        char l[2] = {letter, '\0'};
        build_conversion(conv, sizeof conv, l, flags);
        snprintf(buf, sizeof buf, conv, d);
        put_text(buf);
        break;
      }
      case 'c':
        put_char(static_cast<char>(arg_at(args, w++)));
        break;
      case 'p':
        snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(arg_at(args, w++)));
        put_text(buf);
        break;
      case '%':
        put_char('%');
        break;
      case 'r': {
        uint32_t address = arg_at(args, w), length = arg_at(args, w + 1);
        w += 2;
        if (!valid) {
          put_text("<OLD%r>");
        } else if (!rastro_mem_ok(address, length)) {
          put_text("<BAD%r>");
        } else {
          const unsigned char *bytes = reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(address));
          for (uint32_t k = 0; k < length; ++k) {
            if (k % 16 == 0) {
              snprintf(buf, sizeof buf, "\n%8x:", static_cast<unsigned>(address + k));
              put_text(buf);
            }
            snprintf(buf, sizeof buf, " %2x", bytes[k]);
            put_text(buf);
          }
        }
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// The walk.

static void print_header(int long_header) {
  char line[256];
  if (long_header)
    snprintf(line, sizeof line, "%-10s %-10s %-10s %-4s %-5s %-8s %-5s %-3s %-4s %-8s %-8s %-3s MESSAGE\n",
             "Component", "Feature", "File", "Line", "Pid", "Time", "Stamp", "csvr", "thrd", "trans", "rstcb",
             "session");
  else
    snprintf(line, sizeof line, "%-10s %-4s %-8s\n", "File", "Line", "Gsession");
  put_text(line);
  flush_line();
}

static void print_record(const rsf_rec &r, int normal, int long_header, uint32_t valid_since) {
  char line[1024];
  char file[NAME_MAX_TEXT], t0[NAME_MAX_TEXT], t1[NAME_MAX_TEXT];
  const char *feature = number_to_name(r.feature, rsf_features, rsf_feature_count);
  if (normal || r.component != RSF_QUILL) {
    const char *f = text_argument(reinterpret_cast<uintptr_t>(r.file), file, sizeof file);
    if (long_header)
      snprintf(line, sizeof line, "%10s %10s %10s %4d %5d %8s %5d %4d %4d %8x %8x %3d ",
               number_to_name(r.component, rsf_components, rsf_component_count), feature, f, r.line,
               static_cast<int>(r.pid), time_text(r.time), static_cast<int>(r.stamp), r.csvr,
               static_cast<int>(r.thrd), r.trans, r.rstcb, r.session);
    else
      snprintf(line, sizeof line, "%10s %4d %4d ", f, r.line, r.session);
    put_text(line);
    char format[FORMAT_MAX];
    rastro_mem_text(reinterpret_cast<uintptr_t>(r.format), format, sizeof format);
    format_message(r.stamp >= valid_since, format, r.args);
  } else {
    const char *a0 = text_argument(r.args[0], t0, sizeof t0);
    const char *a1 = text_argument(r.args[1], t1, sizeof t1);
    if (long_header)
      snprintf(line, sizeof line, "%-10s %10s %10s %4d %5d %8s %5x %4d %4d %8x %8x %3d ", a0, feature, a1,
               static_cast<int>(r.args[2]), static_cast<int>(r.pid), time_text(r.time), r.args[3], r.csvr,
               static_cast<int>(r.thrd), r.trans, r.rstcb, r.session);
    else
      snprintf(line, sizeof line, "%10s %4d %4d %8s ", a1, static_cast<int>(r.args[2]), r.session, a0);
    put_text(line);
    snprintf(line, sizeof line, "%8lx %8lx %8lx %8lx %8lx", static_cast<unsigned long>(r.args[4]),
             static_cast<unsigned long>(r.args[5]), static_cast<unsigned long>(r.args[6]),
             static_cast<unsigned long>(r.args[7]), static_cast<unsigned long>(r.args[8]));
    put_text(line);
  }
  put_char('\n');
  flush_line();
}

static inline bool index_ok(int32_t i, int32_t size) { return i >= 0 && i < size; }

// The ring the block points at, when it and its records lie in known memory; else null.
static rsf_ring *checked_ring(rsf_cb *cb, int32_t *size) {
  rsf_ring *ring = cb->ring;
  int32_t n = cb->size;
  uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ring));
  if (!ring || n <= 0 || n > RSF_MAX_RING || !rastro_mem_ok(a, RSF_RING_SIZE)) return nullptr;
  uint32_t recs = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ring->records));
  if (!rastro_mem_ok(recs, static_cast<uint32_t>(n) * RSF_REC_SIZE)) return nullptr;
  *size = n;
  return ring;
}


int rastro_ring_sound(rsf_cb *cb) {
  int32_t size = 0;
  rsf_ring *ring = checked_ring(cb, &size);
  return ring && index_ok(ring->oldest, size) && index_ok(ring->next, size);
}

// One second of waiting in a tail view: signals posted to this thread are handled here.
static void poll_wait(void) {
  nt_sleep(1);
  nt_sigpoll();
}

void view_trace(rsf_cb *cb, int normal, int long_header, int tail, int dump) {
  g_stop = 0;
  print_header(long_header);
  fflush(rastro_output());
  int32_t size = 0;
  rsf_ring *ring = checked_ring(cb, &size);
  if (!ring) return;
  int32_t i = ring->oldest;
  if (!index_ok(i, size)) return;
  if (i == ring->next && !tail) return;
  for (;;) {
    // A new ring (the server resized it): a tail view starts over on it, a plain view ends.
    if (cb->ring != ring || cb->size != size) {
      if (!tail) return;
      ring = checked_ring(cb, &size);
      while (!ring) {
        poll_wait();
        if (g_stop) return;
        ring = checked_ring(cb, &size);
      }
      i = ring->oldest;
      if (!index_ok(i, size)) return;
      continue;
    }
    int32_t next = ring->next;
    if (!index_ok(next, size)) return;
    if (i == next) {
      if (!tail) return;
      fflush(rastro_output());
      poll_wait();
      if (g_stop) return;
      continue;
    }
    volatile rsf_rec *slot = &ring->records[i];
    if (__atomic_load_n(&slot->file, __ATOMIC_ACQUIRE) == nullptr) {
      if (dump) {  // nobody will complete it
        i = i + 1 == size ? 0 : i + 1;
        continue;
      }
      poll_wait();
      if (g_stop) return;
      continue;
    }
    rsf_rec copy;
    memcpy(&copy, const_cast<rsf_rec *>(slot), sizeof copy);
    print_record(copy, normal, long_header, ring->valid_since);
    if (g_stop) return;
    i = size - i == 1 ? 0 : i + 1;
  }
}
