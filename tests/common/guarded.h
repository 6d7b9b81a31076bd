// A caller buffer followed by guard bytes, for checks that a routine stays within the size it
// was given.
#pragma once

#include <string.h>

#include <string>
#include <vector>

class Guarded {
 public:
  static constexpr unsigned char kGuard = 0xA5;
  static constexpr int kGuardBytes = 16;

  explicit Guarded(int size) : size_(size), bytes_(size + kGuardBytes, kGuard) {}

  char *data() { return reinterpret_cast<char *>(bytes_.data()); }
  int size() const { return size_; }
  std::string text() const {
    return std::string(reinterpret_cast<const char *>(bytes_.data()),
                       strnlen(reinterpret_cast<const char *>(bytes_.data()), size_));
  }
  // True while no byte past the buffer was written.
  bool intact() const {
    for (int i = size_; i < size_ + kGuardBytes; ++i)
      if (bytes_[i] != kGuard) return false;
    return true;
  }

 private:
  int size_;
  std::vector<unsigned char> bytes_;
};
