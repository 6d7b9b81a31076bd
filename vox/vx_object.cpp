// vx_object: the object-file search and the text readers of the locale library.
#include "vox/vx_object.h"

#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vox/vx_hooks.h"
#include "vox/vx_log.h"

namespace {

// The text ends in a backslash and vx_search_object adds another before vox, so a candidate starts
// c:\corvalis\\vox\.
const char kDefaultInstallDir[] = "c:\\corvalis\\";

// One candidate: opened through the host or the standard library, logged either way. A path
// longer than the library's path buffer is not tried.
VxStream *try_open(const std::string &path, int crt) {
  VxStream *s = nullptr;
  if (path.size() <= VX_PATH_MAX)
    s = crt ? (VxStream *)fopen(path.c_str(), "r") : vx_ext_fopen(path.c_str(), "r");
  vx_logf(s ? "Opened: %s" : "Could not open: %s", path.c_str());
  return s;
}

// Each test runs only after the one before it holds, so a name of one or two characters is never
// read past its terminator. "c:file" does not count as absolute and goes through the search.
bool is_absolute(const char *name) {
  if (name[0] == '\\' || name[0] == '/') return true;
  return isalpha((unsigned char)name[0]) && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

// The ctype functions take only EOF and unsigned char values; testing for c >= 0 also makes end of
// file fail the class, which ends the loops built on it.
bool is_space(int c) { return c >= 0 && isspace(c); }
bool is_digit(int c) { return c >= 0 && isdigit(c); }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

VxStream *vx_open_marked_path(void *object, const char *name) {
  std::string path = name;
  // The cast is needed where char is signed: there the byte 0xFF reads as -1 and would never equal
  // VX_DIR_MARK.
  for (char &c : path)
    if ((unsigned char)c == VX_DIR_MARK) c = '\\';
  VxStream *s = try_open(path, 0);
  if (!s) vx_set_error(object, VX_ENOFILE);
  return s;
}

VxStream *vx_search_object(const char *name, void *object, const char *kind,
                           const char *version, int crt) {
  if (!name) {
    vx_set_error(object, VX_ENOFILE);
    return nullptr;
  }
  // A marked name leaves here without crt, so it is opened through the host's fopen whichever way
  // the caller asked for.
  if (strchr(name, (char)VX_DIR_MARK)) return vx_open_marked_path(object, name);
  VxStream *s = nullptr;
  if (is_absolute(name)) {
    s = try_open(name, crt);
  } else if (const char *vxpath = vx_getenv_set("VX_PATH")) {
    // At most the first 1,024 bytes of VX_PATH are looked at; an entry reaching past that is cut
    // there.
    std::string entries(vxpath, strnlen(vxpath, 1024));
    size_t start = 0;
    // For "a;;b" start goes 0, 2, 3 and then 5, which is past the size of 4 and ends the loop; the
    // empty entry at 2 is stepped over.
    while (!s && start <= entries.size()) {
      size_t end = entries.find(';', start);
      if (end == std::string::npos) end = entries.size();
      if (end > start) s = try_open(entries.substr(start, end - start) + "\\" + name, crt);
      start = end + 1;
    }
  } else {
    const char *dir = vx_getenv_set("CORVALISDIR");
    std::string base = std::string(dir ? dir : kDefaultInstallDir) + "\\vox\\" + kind;
    s = try_open(base + version + "\\" + name, crt);
    if (!s) s = try_open(base + "\\" + name, crt);
  }
  if (!s) {
    vx_logf("Could not open: %s", name);
    vx_set_error(object, VX_ENOFILE);
  }
  return s;
}

VxStream *vx_open_object(void *object, const char *name, const char *kind, const char *version) {
  return vx_search_object(name, object, kind, version, 0);
}

VxStream *vx_open_object_crt(void *object, const char *name, const char *kind,
                             const char *version) {
  return vx_search_object(name, object, kind, version, 1);
}

void vx_skip_space(VxStream *stream) {
  int c;
  do c = vx_ext_fgetc(stream);
  while (is_space(c));
  if (c >= 0) vx_ext_ungetc(c, stream);
}

// The number text of vx_read_int and vx_read_double: the first non-blank character, then up
// to `more` characters accepted by `take`; further accepted characters are read and dropped,
// and the first refused one is pushed back.
static void read_number_text(VxStream *stream, char *text, int more, bool (*take)(int)) {
  // text needs more + 2 bytes: the first character, more others and the terminator. The first
  // character is stored without asking take, which is how a sign gets into vx_read_int; it is
  // consumed even if no number starts with it.
  vx_skip_space(stream);
  int n = 0;
  int c = vx_ext_fgetc(stream);
  if (c >= 0) {
    text[n++] = (char)c;
    for (c = vx_ext_fgetc(stream); take(c); c = vx_ext_fgetc(stream))
      if (n <= more) text[n++] = (char)c;
    if (c >= 0) vx_ext_ungetc(c, stream);
  }
  text[n] = '\0';
}

static bool take_digit(int c) { return is_digit(c); }
// The order of the characters is not checked: "1-2" is consumed whole and strtod then converts
// only the 1.
static bool take_float(int c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

int vx_read_int(VxStream *stream) {
  char text[48];
  read_number_text(stream, text, 39, take_digit);
  long v = strtol(text, nullptr, 10);  // clamps at LONG_MIN / LONG_MAX
  // These two limits matter where long is wider than int.
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return (int)v;
}

double vx_read_double(VxStream *stream) {
  char text[88];
  read_number_text(stream, text, 79, take_float);
  return strtod(text, nullptr);
}

// Leading white space is not skipped, so a call that starts on a blank gives an empty word and 0.
// A word longer than the buffer leaves its remainder in the stream for the next read.
int vx_read_word(char *buffer, int size, VxStream *stream) {
  int n = 0;
  if (size <= 0) return 0;
  while (n < size - 1) {
    int c = vx_ext_fgetc(stream);
    if (c < 0) break;
    if (is_space(c)) {
      vx_ext_ungetc(c, stream);
      break;
    }
    buffer[n++] = (char)c;
  }
  buffer[n] = '\0';
  return n;
}

uint32_t vx_read_hex(VxStream *stream, int n) {
  if (n > 8) n = 8;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    int c = vx_ext_fgetc(stream);
    int d = hex_value(c);
    // With n = 2, "1g" gives 1 * 16 + 103 = 119, since g is no digit and adds its character code.
    v = v * 16 + (uint32_t)(d >= 0 ? d : c);
  }
  return v;
}

// A character that is no hexadecimal digit is consumed as well and counts as 0.
int vx_read_hex_digit(VxStream *stream) {
  int d = hex_value(vx_ext_fgetc(stream));
  return d >= 0 ? d : 0;
}

int vx_read_hex_byte(VxStream *stream) {
  // The high digit is read in a statement of its own because C++ does not fix which operand of a
  // sum is evaluated first.
  int high = vx_read_hex_digit(stream);
  return high * 16 + vx_read_hex_digit(stream);
}

int vx_read_hex_strict(VxStream *stream, int n, uint32_t *value) {
  if (n > 8) n = 8;
  vx_skip_space(stream);
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    int d = hex_value(vx_ext_fgetc(stream));
    // The bad character stays consumed and *value keeps what it held, as it is stored only after
    // all n digits.
    if (d < 0) return -1;
    v = v * 16 + (uint32_t)d;
  }
  *value = v;
  return 0;
}

int vx_read_line(char *buffer, int size, VxStream *stream) {
  if (!vx_ext_fgets(buffer, size, stream)) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  size_t n = strlen(buffer);
  // Without a line end in the buffer, either the line was too long or the file ended. The loop
  // below then reads on to the next line end or end of file, so the next call starts on a fresh
  // line.
  bool whole = n > 0 && buffer[n - 1] == '\n';
  if (whole) buffer[--n] = '\0';
  if (!whole) {  // drop the rest of a long line
    int c;
    do c = vx_ext_fgetc(stream);
    while (c >= 0 && c != '\n');
  }
  return (int)n;
}

int vx_ndigits(long value, int base) {
  // Subtracting in unsigned arithmetic gives LONG_MIN a magnitude without overflow. The sign is
  // not counted as a digit.
  unsigned long v = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
  return vx_undigits(v, base);
}

int vx_undigits(unsigned long value, int base) {
  // Base 1 would never shrink the value and base 0 would divide by zero, so anything below 2
  // counts as 10. Zero has one digit; 255 in base 16 has two.
  if (base < 2) base = 10;
  int n = 1;
  while (value >= (unsigned long)base) {
    value /= (unsigned long)base;
    ++n;
  }
  return n;
}

double vx_dpow(double x, int n) {
  double r = 1.0;
  if (n >= 0)
    for (int i = 0; i < n; ++i) r *= x;
  else
    for (int i = 0; i > n; --i) r /= x;
  return r;
}

long vx_ipow(long x, int n) {
  long r = 1;
  for (int i = 0; i < n; ++i) r *= x;
  return r;
}

// Works from the last byte towards the first: {2, 0x01, 0xFF} plus 1 becomes {2, 0x02, 0x00}, and
// adding -1 turns it back. The length byte never changes, so a carry out of the first byte is
// lost.
void vx_bytes_add(uint8_t *bytes, int delta) {
  int carry = delta;
  for (int i = bytes[0]; i >= 1 && carry != 0; --i) {
    int v = bytes[i] + carry;
    bytes[i] = (uint8_t)(v & 0xFF);
    carry = v >> 8;  // arithmetic shift: a borrow is -1
  }
}

int vx_bytes_equal(const uint8_t *a, const uint8_t *b) {
  return a[0] == b[0] && memcmp(a + 1, b + 1, a[0]) == 0;
}

uint32_t vx_bytes_value(const uint8_t *bytes) {
  uint32_t v = 0;
  // Strings longer than four bytes keep only their last four, as earlier ones are shifted out;
  // length 0 gives 0.
  for (int i = 1; i <= bytes[0]; ++i) v = (v << 8) | bytes[i];
  return v;
}

int vx_take_until(const char **cursor, char delim, char **out) {
  // The cursor ends on the delimiter, not after it, so the caller steps over it. On failure
  // neither *cursor nor *out changes.
  const char *end = strchr(*cursor, delim);
  if (!end) return -1;
  size_t n = (size_t)(end - *cursor);
  char *copy = (char *)vx_ext_malloc(n + 1);
  if (!copy) return -1;
  memcpy(copy, *cursor, n);
  copy[n] = '\0';
  *out = copy;
  *cursor = end;
  return 0;
}

int vx_printf(VxStream *stream, const char *format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return -1;
  // vsnprintf returns the length the full text would have had, so it is brought down to what the
  // buffer really holds before writing.
  if (n >= (int)sizeof text) n = (int)sizeof text - 1;
  return vx_ext_fwrite(text, 1, (size_t)n, stream) == n ? n : -1;
}

int vx_read_int_strict(VxStream *stream, int *value) {
  vx_skip_space(stream);
  char text[48];
  int n = 0;
  int c = vx_ext_fgetc(stream);
  if (c == '-' || c == '+') {
    // A sign without a digit behind it stays consumed; only the character after it is pushed back.
    text[n++] = (char)c;
    c = vx_ext_fgetc(stream);
  }
  if (!is_digit(c)) {
    if (c >= 0) vx_ext_ungetc(c, stream);
    return -1;
  }
  for (; is_digit(c); c = vx_ext_fgetc(stream))
    if (n < 40) text[n++] = (char)c;
  if (c >= 0) vx_ext_ungetc(c, stream);
  text[n] = '\0';
  long v = strtol(text, nullptr, 10);
  *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
  return 0;
}
