// The host path of a file the run has open, held in place: what the sysop
// reads when an operation on the file fails. It takes no heap, so that a
// file with static storage needs no work at start nor at the end of the run.
#pragma once

#include <limits.h>

#include <cstdint>
#include <cstring>
#include <string_view>

class HostPath {
 public:
  constexpr HostPath() = default;
  // The host refuses to open a path of PATH_MAX bytes or more, so the path
  // of every file that is open fits whole.
  HostPath& operator=(std::string_view path) {
    length_ = path.size() < sizeof text_ ? uint32_t(path.size()) : uint32_t(sizeof text_);
    if (length_ > 0) std::memcpy(text_, path.data(), length_);
    return *this;
  }
  operator std::string_view() const { return std::string_view(text_, length_); }

 private:
  uint32_t length_ = 0;
  char text_[PATH_MAX] = {};
};
