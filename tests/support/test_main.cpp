// The main of every test executable: one fresh TempHome around each test.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "support/temp_home.hpp"

namespace {

class TempHomePerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    home_ = std::make_unique<velmora::testing::TempHome>();
  }
  void OnTestEnd(const ::testing::TestInfo&) override { home_.reset(); }

  std::unique_ptr<velmora::testing::TempHome> home_;
};

} // namespace

int main(int argc, char** argv) {
  // The program ignores SIGPIPE; tests that talk to child processes must see the same.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TempHomePerTest);
  return RUN_ALL_TESTS();
}
