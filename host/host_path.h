// The host path of a file the run has open, held in place: what the sysop
// reads when an operation on the file fails. A usual path is held in the
// object itself, beside the file's other small members, so that a file
// opened for a few bytes touches one fresh page of memory; a path too long
// for that room goes to one block of the heap, taken at the first such path
// and kept for the next (never freed: the files live as long as the run).
// Nothing runs at start nor at the end of the run for a file with static
// storage.
#pragma once

#include <limits.h>

#include <cstdint>
#include <cstring>
#include <string_view>

class HostPath {
 public:
  constexpr HostPath() = default;
  HostPath(const HostPath&) = delete;
  HostPath& operator=(const HostPath&) = delete;
  // The host refuses to open a path of PATH_MAX bytes or more, so the path
  // of every file that is open fits whole.
  HostPath& operator=(std::string_view path) {
    length_ = path.size() < size_t(PATH_MAX) ? uint32_t(path.size()) : uint32_t(PATH_MAX);
    char* room = text_;
    if (length_ > sizeof text_) {
      if (long_text_ == nullptr) long_text_ = new char[PATH_MAX];
      room = long_text_;
    }
    if (length_ > 0) std::memcpy(room, path.data(), length_);
    return *this;
  }
  operator std::string_view() const {
    return std::string_view(length_ > sizeof text_ ? long_text_ : text_, length_);
  }

 private:
  uint32_t length_ = 0;
  char* long_text_ = nullptr;
  char text_[240] = {};
};
