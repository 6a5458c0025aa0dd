// A fixture for tests that run the built quorvel: it skips when there is no
// binary to run and gives every test a state directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "program.h"
#include "test_env.h"

namespace testsupport {

class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = BuiltProgram("QUORVEL_BIN");
    if (bin_.empty()) GTEST_SKIP() << "QUORVEL_BIN is not set (run through ctest)";
  }

  // quorvel with the test's state directory; without AmneziaWG tools unless
  // `env` puts some on PATH.
  ProgramResult Run(std::vector<std::string> args, Environment env = {}, Outputs outputs = Outputs::kPipes) {
    return RunQuorvel(bin_, state_.path(), std::move(args), std::move(env), outputs);
  }

  std::string bin_;
  TempDir state_;
};

}  // namespace testsupport
