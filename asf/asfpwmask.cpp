// asfpwmask: the password bytes of a connection request or reply (see asfpwmask.h).
#include "asf/asfpwmask.h"

#include <string.h>

#include <initializer_list>

namespace {

class password_mask {
 public:
  password_mask(const unsigned char *bytes, size_t n, unsigned char *mask)
      : b_(bytes), n_(n), mask_(mask) {
    // Behind the six-byte packet header of the first packet, or the "ke" and eight characters
    // that carry the header of a text request.
    for (size_t start : {static_cast<size_t>(0), static_cast<size_t>(6), static_cast<size_t>(10)}) {
      text_request(start);
      binary_form(start);
    }
  }
  size_t marked() const { return marked_; }

 private:
  void mask(size_t from, size_t to) {
    for (size_t i = from; i < to && i < n_; ++i) {
      if (!mask_[i]) ++marked_;
      mask_[i] = 1;
    }
  }
  bool at(size_t i, const char *text) const {
    size_t len = strlen(text);
    return i + len <= n_ && memcmp(b_ + i, text, len) == 0;
  }
  size_t word_end(size_t i) const {
    while (i < n_ && b_[i] != ' ' && b_[i] != '\0') ++i;
    return i;
  }
  // "kelvane USER -pPASSWORD ...": the characters after "-p".
  void text_request(size_t start) {
    if (!at(start, "kelvane ")) return;
    size_t i = word_end(start + 8);  // the user
    if (i < n_ && b_[i] == ' ' && at(i + 1, "-p")) mask(i + 3, word_end(i + 3));
  }
  bool field(size_t *i, size_t *len) const {
    if (*i + 2 > n_) return false;
    *len = (static_cast<size_t>(b_[*i]) << 8) | b_[*i + 1];
    if (*len & 0x8000) *len = 0;
    *i += 2;
    if (*i + *len > n_) return false;
    return true;
  }
  // 00 64, 00 'e' part, then 00 'l' and the login block with user and password fields. When
  // the login block is cut short, everything after its tag is masked.
  void binary_form(size_t start) {
    static const unsigned char k_mark[] = {0x00, 0x64, 0x00, 'e'};
    if (start + 4 > n_ || memcmp(b_ + start, k_mark, 4) != 0) return;
    size_t i = start + 4 + 4, len;  // level
    if (!field(&i, &len)) return;   // number format
    i += len;
    if (i + 2 > n_ || b_[i] != 0x00 || b_[i + 1] != 'l') return;
    size_t tag_end = i + 2;
    i = tag_end + 12;  // program name
    for (int k = 0; k < 3; ++k) {
      if (!field(&i, &len)) return mask(tag_end, n_);
      i += len;
    }
    i += 12;  // three words
    if (i + 2 > n_) return mask(tag_end, n_);
    unsigned kind = (static_cast<unsigned>(b_[i]) << 8) | b_[i + 1];
    i += 2;
    if (kind == 0) return;
    if (!field(&i, &len)) return mask(tag_end, n_);  // user
    i += len;
    if (!field(&i, &len)) return mask(tag_end, n_);  // password
    mask(i, i + len);
  }

  const unsigned char *b_;
  size_t n_;
  unsigned char *mask_;
  size_t marked_ = 0;
};

}  // namespace

size_t asf_password_mask(const unsigned char *bytes, size_t n, unsigned char *mask) {
  if (!bytes || !mask) return 0;
  return password_mask(bytes, n, mask).marked();
}
