// vmcwrite: catalogue builder (see vmcwrite.h).
#include "vmcwrite.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vmc {

namespace {

// Turns a text description into a binary message catalogue and saves it. Parsing collects the
// messages in the order of their lines, building sorts a copy and lays out header, index and texts
// in one string, and writing creates the folders and stores that string. The two big-endian
// helpers produce every number in the output.
void put16(std::string &out, unsigned long v) {
  out.push_back((char)((v >> 8) & 0xFF));
  out.push_back((char)(v & 0xFF));
}

void put32(std::string &out, unsigned long v) {
  put16(out, (v >> 16) & 0xFFFF);
  put16(out, v & 0xFFFF);
}

void make_parent_dirs(const std::string &path) {
  // Starting at 3 skips a drive root such as "C:\". Failures are ignored because a folder may
  // already exist; the later fopen reports a path that is unusable.
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

}  // namespace

std::string build(const Catalogue &catalogue) {
  std::vector<Message> messages = catalogue.messages;
  // The sort is stable, so messages with the same number keep their description order. In kind 'h'
  // -1 is stored as FFFF yet still comes before 0.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const Message &a, const Message &b) { return a.number < b.number; });
  for (Message &m : messages)
    if (m.text.empty() || m.text.back() != '\n') m.text.push_back('\n');
  const size_t entry = catalogue.kind == 'i' ? 10 : 8;
  std::string out;
  out.push_back((char)0xFE);
  out.push_back(catalogue.kind);
  put16(out, messages.size());
  // Texts start right after the 4-byte header and the index. With two messages of kind 'h' the
  // first text is at 4 + 8 x 2 = 20; if it is "a\n", the second is at 22.
  unsigned long offset = 4 + entry * messages.size();
  for (const Message &m : messages) {
    if (catalogue.kind == 'i') put32(out, (unsigned long)m.number);
    else put16(out, (unsigned long)m.number & 0xFFFF);
    put16(out, m.text.size());
    put32(out, offset);
    offset += m.text.size();
  }
  for (const Message &m : messages) out += m.text;
  return out;
}

bool write_bytes(const std::string &path, const std::string &bytes) {
  make_parent_dirs(path);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write, and a failed flush
  // counts as failure.
  return fclose(f) == 0 && ok;
}

bool write(const std::string &path, const Catalogue &catalogue) {
  return write_bytes(path, build(catalogue));
}

bool parse_description(const std::string &text, Catalogue *out, std::string *error) {
  *out = Catalogue();
  bool have_kind = false;
  size_t pos = 0;
  int line_no = 0;
  // With <= the text after the last newline is still read as a line; there pos becomes size + 1
  // and the loop ends.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!have_kind) {
      if (line != "kind h" && line != "kind i") {
        *error = "line " + std::to_string(line_no) + ": expected \"kind h\" or \"kind i\"";
        return false;
      }
      out->kind = line[5];
      have_kind = true;
      continue;
    }
    char *rest = nullptr;
    long number = strtol(line.c_str(), &rest, 10);
    if (rest == line.c_str() || (*rest != ' ' && *rest != '\0')) {
      *error = "line " + std::to_string(line_no) + ": expected a number";
      return false;
    }
    // Just one blank is dropped, so further leading blanks belong to the text. A number alone
    // gives an empty text, which build turns into a single newline.
    std::string body = *rest ? rest + 1 : "";
    std::string unescaped;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\\' && i + 1 < body.size()) {
        char c = body[++i];
        // An unknown escape yields the character itself, and a backslash at the very end of the
        // line is kept.
        unescaped.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
      } else {
        unescaped.push_back(body[i]);
      }
    }
    out->messages.push_back({number, unescaped});
  }
  if (!have_kind) {
    *error = "empty description";
    return false;
  }
  return true;
}

}  // namespace vmc
