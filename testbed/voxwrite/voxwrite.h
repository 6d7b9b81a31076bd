// voxwrite: builds locale objects (.lco), conversion objects (.cvo) and the code-set registry
// for test fixtures and the demo, from description files of our own.
//
// The files are written from the formats alone and share no code with the locale library's
// readers, so that reader tests check the readers against the formats and not against
// themselves. Descriptions are line based ('#' starts a comment):
//
// locale:  codeset NAME | single RANGES | double LEADS TRAILS | class NAME RANGES |
//          case UPPER LOWER | collate weights | calendar NAME | text FIELD [VALUE] |
//          ints FIELD N... | list FIELD A|B|... | include FILE
// collation (default: one level, every character its own weight in code order):
//          collate levels FLAG... (1 forward, 2 backward) | collate order (code values, no
//          levels) | collate thai | collate rest TOKEN... (characters no weight line names;
//          default 4096+1) | weight RANGES TOKEN... (one per level, the last repeated) |
//          element CODES TOKEN... | expand CODES (expansion entries in line order).
//          CODES are hexadecimal codes joined by '+'. A TOKEN is N, or N+S (N + S times the
//          code's distance from the first of its range), "-" (ignored), xK (expansion K),
//          each with an optional trailing "!" (equal weights are ordered by code value).
// cvo:     chars RANGES (source characters, without a mapping unless one follows) |
//          map SOURCE = TARGET | substitute SOURCE = TARGET   (ranges of equal length, or a
//          target of one byte for many sources); the terminator maps to itself.
// registry: NAME NUMBER lines.
// Ranges are hexadecimal codes "41" or "41-5a" (two-byte codes as four digits); RANGES lists
// them separated by commas or blanks. Text values take \s (blank), \\ and \xHH escapes.
#pragma once

#include <string>

namespace voxw {

// The file text of a description; false (with a reason in error) on a malformed line.
// include directives are read relative to dir.
bool locale_object(const std::string &desc, const std::string &dir, std::string *out,
                   std::string *error);
bool conversion_object(const std::string &desc, std::string *out, std::string *error);
bool registry(const std::string &desc, std::string *out, std::string *error);

// Installs the set described by set_dir/install.list ("KIND DESCRIPTION TARGET" lines, KIND
// locale, cvo or registry, TARGET relative to corvalisdir) under corvalisdir; false with a
// reason.
bool install(const std::string &set_dir, const std::string &corvalisdir, std::string *error);

bool read_file(const std::string &path, std::string *out);
bool write_file(const std::string &path, const std::string &bytes);

}  // namespace voxw
