// vmcwrite: builds message catalogue files for test fixtures.
//
// A catalogue is byte 0xFE, the index kind ('h': 16-bit numbers and 8-byte entries, 'i': 32-bit
// numbers and 10-byte entries), a 16-bit entry count, the index sorted by signed number
// (number, 16-bit text length, 32-bit offset from the start of the file) and the texts, each
// ending in a newline, not NUL-ended. Every number is big-endian. This writer is kept apart
// from the reader on purpose, so that reader tests check the reader against the format and not
// against itself.
#pragma once

#include <string>
#include <vector>

namespace vmc {

struct Message {
  long number;
  std::string text;  // a newline is added when it does not end with one
};

struct Catalogue {
  char kind = 'h';
  std::vector<Message> messages;
};

// The bytes of the catalogue (messages sorted by signed number).
std::string build(const Catalogue &catalogue);

// Writes bytes to path (folders are made as needed); false on failure.
bool write_bytes(const std::string &path, const std::string &bytes);
bool write(const std::string &path, const Catalogue &catalogue);

// Reads a description: a first line "kind h" or "kind i", then one message a line as
// "NUMBER TEXT" where TEXT may hold \n, \t and \\ escapes. Empty lines and lines starting with
// '#' are skipped. false (with a reason in error) on a malformed line.
bool parse_description(const std::string &text, Catalogue *out, std::string *error);

}  // namespace vmc
