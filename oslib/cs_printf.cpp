// cs_printf: formatted output that converts its text arguments between code sets (see
// cs_file.h).
//
// The format is walked piece by piece: a piece is plain text, or one conversion from its '%'
// up to and including its conversion letter. Each piece is printed on its own with its own
// arguments, so an argument can be swapped for its converted copy before it is printed.
#include "oslib/cs_file.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

enum ArgKind { ARG_NONE, ARG_WORD, ARG_DOUBLE, ARG_TEXT };

struct Piece {
  const char *start;
  size_t length;
  char letter;  // 0 for plain text or an unfinished conversion
  int stars;    // '*' widths and precisions, one int argument each
  ArgKind kind;
};

bool is_spec_char(char c) { return c && strchr("-+ #0123456789.*", c) != nullptr; }

// Reads the piece that starts at p.
Piece next_piece(const char *p) {
  Piece piece = {p, 0, 0, 0, ARG_NONE};
  if (*p != '%') {
    const char *end = strchr(p, '%');
    piece.length = end ? static_cast<size_t>(end - p) : strlen(p);
    return piece;
  }
  const char *q = p + 1;
  if (*q == '%') {
    piece.length = 2;
    piece.letter = '%';
    return piece;
  }
  while (is_spec_char(*q)) {
    if (*q == '*') ++piece.stars;
    ++q;
  }
  // A length letter before an integer conversion belongs to it; alone it is the conversion.
  if ((*q == 'l' || *q == 'h') && q[1] && strchr("Xdioux", q[1])) ++q;
  piece.letter = *q;
  if (!*q) {
    piece.letter = 0;
    piece.stars = 0;
    piece.length = static_cast<size_t>(q - p);
    return piece;
  }
  piece.length = static_cast<size_t>(q + 1 - p);
  if (strchr("eEfgG", *q))
    piece.kind = ARG_DOUBLE;
  else if (*q == 's' || *q == 'S')
    piece.kind = ARG_TEXT;
  else if (strchr("cdiloupxX", *q))
    piece.kind = ARG_WORD;
  return piece;
}

// A heap copy of text converted with the converter; NULL when it cannot be converted.
char *convert_copy(cs_converter converter, const char *text) {
  size_t room = strlen(text) * 4 + 8;
  char *out = static_cast<char *>(malloc(room));
  if (!out) return nullptr;
  int truncated = 0;
  int n = converter(text, -1, out, static_cast<int>(room), &truncated);
  if (n < 0 || truncated) {
    free(out);
    return nullptr;
  }
  out[room - 1] = '\0';
  return out;
}

int print_piece(FILE *stream, const char *format, const int *stars, int star_count,
                ArgKind kind, unsigned word, double value, const char *text) {
  int a = star_count > 0 ? stars[0] : 0, b = star_count > 1 ? stars[1] : 0;
  switch (kind) {
    case ARG_NONE:
      return fprintf(stream, format, a, b);
    case ARG_DOUBLE:
      if (star_count == 0) return fprintf(stream, format, value);
      if (star_count == 1) return fprintf(stream, format, a, value);
      return fprintf(stream, format, a, b, value);
    case ARG_TEXT:
      if (star_count == 0) return fprintf(stream, format, text);
      if (star_count == 1) return fprintf(stream, format, a, text);
      return fprintf(stream, format, a, b, text);
    case ARG_WORD:
    default:
      if (star_count == 0) return fprintf(stream, format, word);
      if (star_count == 1) return fprintf(stream, format, a, word);
      return fprintf(stream, format, a, b, word);
  }
}

// Prints format piece by piece; text arguments of the letters in convert_letters go through
// the database-to-client converter when one is active.
int walk_and_print(FILE *stream, const char *format, const char *convert_letters, va_list ap) {
  if (!stream || !format) {
    errno = EINVAL;
    return -1;
  }
  cs_converter converter = cs_converters()->db_to_client;
  int total = 0;
  for (const char *p = format; *p;) {
    Piece piece = next_piece(p);
    p += piece.length;
    std::string text(piece.start, piece.length);
    if (piece.letter == 0) {
      if (fputs(text.c_str(), stream) < 0) return -1;
      total += static_cast<int>(text.size());
      continue;
    }
    if (piece.letter == 'n' || piece.stars > 2) {
      errno = EINVAL;
      return -1;
    }
    int stars[2] = {0, 0};
    for (int i = 0; i < piece.stars; ++i) stars[i] = va_arg(ap, int);
    int n;
    if (piece.kind == ARG_TEXT) {
      bool convert = strchr(convert_letters, piece.letter) != nullptr;
      text.back() = 's';
      const char *arg = va_arg(ap, const char *);
      char *copy = nullptr;
      if (convert && converter && arg) {
        copy = convert_copy(converter, arg);
        if (!copy) {
          errno = EINVAL;
          return -1;
        }
      }
      n = print_piece(stream, text.c_str(), stars, piece.stars, ARG_TEXT, 0, 0.0,
                      copy ? copy : arg);
      free(copy);
    } else if (piece.kind == ARG_DOUBLE) {
      double value = va_arg(ap, double);
      n = print_piece(stream, text.c_str(), stars, piece.stars, ARG_DOUBLE, 0, value, nullptr);
    } else if (piece.kind == ARG_WORD) {
      unsigned word = va_arg(ap, unsigned);
      n = print_piece(stream, text.c_str(), stars, piece.stars, ARG_WORD, word, 0.0, nullptr);
    } else if (piece.letter == '%') {
      n = fputc('%', stream) == EOF ? -1 : 1;
    } else {
      // A letter that takes no argument here is printed as it stands.
      n = fputs(text.c_str(), stream) < 0 ? -1 : static_cast<int>(text.size());
    }
    if (n < 0) return -1;
    total += n;
  }
  return total;
}

const int kMaxWords = 15;

int print_to_os(FILE *stream, cs_converter converter, const char *format, va_list ap) {
  // Collect the argument words the format needs, each %s argument replaced by its copy.
  unsigned words[kMaxWords] = {0};
  std::vector<char *> copies;
  int count = 0, result = -1;
  bool ok = true;
  for (const char *p = format; *p && ok;) {
    Piece piece = next_piece(p);
    p += piece.length;
    if (piece.letter == 0 || piece.letter == '%') continue;
    if (piece.letter == 'n') {
      ok = false;
      break;
    }
    int need = piece.stars + (piece.kind == ARG_DOUBLE ? 2 : piece.kind == ARG_NONE ? 0 : 1);
    if (count + need > kMaxWords) {
      ok = false;
      break;
    }
    for (int i = 0; i < piece.stars; ++i) words[count++] = va_arg(ap, unsigned);
    if (piece.kind == ARG_DOUBLE) {
      double value = va_arg(ap, double);
      memcpy(&words[count], &value, sizeof value);
      count += 2;
    } else if (piece.kind == ARG_TEXT && piece.letter == 's') {
      const char *arg = va_arg(ap, const char *);
      char *copy = arg ? convert_copy(converter, arg) : nullptr;
      if (arg && !copy) {
        ok = false;
        break;
      }
      copies.push_back(copy);
      words[count++] = static_cast<unsigned>(reinterpret_cast<uintptr_t>(copy));
    } else if (piece.kind != ARG_NONE) {
      words[count++] = va_arg(ap, unsigned);
    }
  }
  char *converted_format = ok ? convert_copy(converter, format) : nullptr;
  if (converted_format) {
    // The words are handed on as the caller pushed them (32-bit cdecl: a double is two words).
    result = fprintf(stream, converted_format, words[0], words[1], words[2], words[3], words[4],
                     words[5], words[6], words[7], words[8], words[9], words[10], words[11],
                     words[12], words[13], words[14]);
    free(converted_format);
  } else {
    errno = EINVAL;
  }
  for (char *c : copies) free(c);
  return result;
}

}  // namespace

int cs_fprintf(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = walk_and_print(stream, format, "S", ap);
  va_end(ap);
  return n;
}

int cs_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = walk_and_print(stdout, format, "S", ap);
  va_end(ap);
  return n;
}

int cs_fprintf_all(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = walk_and_print(stream, format, "sS", ap);
  va_end(ap);
  return n;
}

int cs_printf_all(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = walk_and_print(stdout, format, "sS", ap);
  va_end(ap);
  return n;
}

int cs_fprintf_to_os(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  cs_converter converter = cs_converters()->to_system;
  int n = converter ? print_to_os(stream, converter, format, ap) : vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}
