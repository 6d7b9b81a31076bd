// mt_msgtext: numbered message texts, cached per number (see mt_msgtext.h).
#include "belib/mt_msgtext.h"

#include <errno.h>
#include <stdio.h>

#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex g_lock;
std::map<int, std::string> *g_texts;  // never freed: texts are handed out for good
}  // namespace

const char *mt_catalogue_text(int number) {
  // The catalogue files are not installed with this system, so no number has a
  // catalogue text of its own.
  (void)number;
  return nullptr;
}

const char *mt_message_text(int number) {
  int saved = errno;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_texts) g_texts = new std::map<int, std::string>;
  auto it = g_texts->find(number);
  if (it == g_texts->end()) {
    const char *cat = mt_catalogue_text(number);
    std::string text;
    if (cat) {
      text = cat;
    } else {
      char buf[64];
      snprintf(buf, sizeof buf, "Message %d not found.\n", number);
      text = buf;
    }
    it = g_texts->emplace(number, text).first;
  }
  errno = saved;
  return it->second.c_str();
}
