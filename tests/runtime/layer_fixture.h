// The fixture of the layer's tests, shared by their files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/host.h"
#include "runtime/io.h"
#include "tests/support/harness.h"

namespace layer_test {

// Runs the layer in this process, in the work directory of a scratch drive.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(saved_, sizeof saved_), saved_);
    ASSERT_EQ(chdir(drive_.work().c_str()), 0);
    setenv("NEWS_DRIVE", drive_.root().c_str(), 1);
    host = real_host;
    TakeIoError();
  }
  void TearDown() override {
    host = real_host;
    TakeIoError();
    ASSERT_EQ(chdir(saved_), 0);
  }
  void Put(const std::string& name, const std::string& bytes) { drive_.Write("work/" + name, bytes); }
  std::string Get(const std::string& name) { return drive_.Read("work/" + name); }

  Drive drive_;
  char saved_[4096];
  inline static TextFile file_;
  inline static RecordFile records_;
};

}  // namespace layer_test
