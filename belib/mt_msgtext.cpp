// mt_msgtext: numbered message texts, cached per number (see mt_msgtext.h).
#include "belib/mt_msgtext.h"

#include <errno.h>

#include <map>
#include <mutex>
#include <string>

#include "sqltypes/msgcat.h"

namespace {
std::mutex g_lock;
// Never freed: texts are handed out for good.
std::map<int, std::string> *g_texts;      // every number looked up
std::map<int, std::string> *g_catalogue;  // numbers with a catalogue text of their own
// Formats looked up, by number and conversions.
std::map<std::pair<int, std::string>, std::string> *g_formats;
}  // namespace

const char *mt_catalogue_text(int number) {
  int saved = errno;
  const char *text = msg_load_text(number);
  const char *kept = nullptr;
  if (text) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_catalogue) g_catalogue = new std::map<int, std::string>;
    kept = g_catalogue->emplace(number, text).first->second.c_str();
  }
  errno = saved;
  return kept;
}

const char *mt_message_text(int number) {
  int saved = errno;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_texts) g_texts = new std::map<int, std::string>;
  auto it = g_texts->find(number);
  if (it == g_texts->end()) it = g_texts->emplace(number, msg_get_text(number)).first;
  errno = saved;
  return it->second.c_str();
}

const char *mt_message_format(int number, const char *conversions) {
  int saved = errno;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_formats) g_formats = new std::map<std::pair<int, std::string>, std::string>;
  std::pair<int, std::string> key(number, conversions);
  auto it = g_formats->find(key);
  if (it == g_formats->end()) it = g_formats->emplace(key, msg_get_checked(number, conversions)).first;
  errno = saved;
  return it->second.c_str();
}
