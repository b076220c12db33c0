// The host path a file keeps for the sysop's line: whole at any length the
// host can open, whether it fits in place or goes to the heap, and the same
// file given a short path again after a long one.
#include "host/host_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostPathTest, HoldsEveryPathWholeAtAnyLength) {
  static HostPath path;  // as a file's is: static, never destroyed
  for (size_t length : {size_t(0), size_t(1), size_t(239), size_t(240), size_t(241),
                        size_t(1000), size_t(PATH_MAX - 1), size_t(7), size_t(PATH_MAX - 1),
                        size_t(240)}) {
    std::string text(length, 'p');
    for (size_t i = 0; i < length; ++i) text[i] = char('a' + (i * 7 + length) % 26);
    path = text;
    EXPECT_EQ(std::string_view(path), text) << "a path of " << length << " bytes";
  }
}

TEST(HostPathTest, ClipsWhatNoHostCouldOpen) {
  static HostPath path;
  const std::string text(PATH_MAX + 10, 'x');
  path = text;
  EXPECT_EQ(std::string_view(path), std::string_view(text).substr(0, PATH_MAX));
}

}  // namespace
