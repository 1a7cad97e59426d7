// The main of every test executable: one fresh TempHome around each test.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "support/temp_home.hpp"

// PulseAudio's client threads keep their blocks to process exit on purpose, and the library is
// built without frame pointers, so its allocations never show a caller of ours anyway. (What the
// shared libraries allocate while they start, GLib's first quark table among it, is left out of
// the leak check by the sanitizer build itself.) OpenSSL keeps an error queue and random
// generators per thread and frees them only when the thread calls OPENSSL_thread_stop, which
// GStreamer's DTLS streaming threads (the call worker's peer connections) never do; libcrypto has
// no frame pointers either, so its blocks can only be told apart by the library.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libpulsecommon\nleak:libcrypto.so\n";
}

namespace {

class TempHomePerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    home_ = std::make_unique<velmora::testing::TempHome>();
  }
  void OnTestEnd(const ::testing::TestInfo&) override { home_.reset(); }

  std::unique_ptr<velmora::testing::TempHome> home_;
};

// A suite runs in shards chosen by GoogleTest's environment variables. They are read by now; the
// tests' own children (this executable again, for one test) must not inherit them, or the one test
// they are asked to run could fall in another shard.
class ShardChoiceStaysHere : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
  }
};

} // namespace

// A test binary started as one of the program's child modes (it is the running executable the
// program starts again) records its arguments, one per line, and then the contents of the file
// its second argument names (the popup's payload, which goes once the child ends), in the file
// named by VELMORA_TEST_CHILD_LOG, and ends.
bool run_as_child_mode(int argc, char** argv) {
  if (argc < 2) return false;
  constexpr const char* modes[] = {"--notification-popup"};
  bool child = false;
  for (const char* mode : modes) child = child || std::strcmp(argv[1], mode) == 0;
  if (!child) return false;
  if (const char* log = std::getenv("VELMORA_TEST_CHILD_LOG")) {
    std::ofstream out(std::string(log) + ".tmp");
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    if (argc > 2) out << std::ifstream(argv[2]).rdbuf();
    out.close();
    std::rename((std::string(log) + ".tmp").c_str(), log);
  }
  return true;
}

// A suite whose executable also serves as one of the program's child modes defines this: true
// when the process was started as that child and has done its work.
extern "C" bool velmora_test_child_main(int argc, char** argv) __attribute__((weak));

int main(int argc, char** argv) {
  if (velmora_test_child_main != nullptr && velmora_test_child_main(argc, argv)) return 0;
  if (run_as_child_mode(argc, argv)) return 0;
  // The program ignores SIGPIPE; tests that talk to child processes must see the same.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ShardChoiceStaysHere);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TempHomePerTest);
  return RUN_ALL_TESTS();
}
