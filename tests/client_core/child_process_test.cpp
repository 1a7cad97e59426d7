#include "client_core/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace cp = client_core::child_process;

TEST(ChildProcess, ExitStatusAndArgumentsWithoutAShell) {
  // The argument is one word for the program, never parsed by a shell.
  auto child = cp::spawn({"/bin/sh", "-c", "test \"$0\" = 'a b;$(x)' && exit 7", "a b;$(x)"}, {});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 7);
}

TEST(ChildProcess, AProgramThatCannotStartGivesNone) {
  EXPECT_FALSE(cp::spawn({"/no/such/program"}, {}));
  EXPECT_FALSE(cp::spawn({""}, {}));
  EXPECT_FALSE(cp::spawn({}, {}));
}

TEST(ChildProcess, OnlyTheThreeStandardDescriptorsReachTheChild) {
  const int inherited = ::open("/dev/null", O_RDONLY); // deliberately not close-on-exec
  ASSERT_GE(inherited, 3);
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(inherited) +
                            " && exit 3;"
                            " test -e /proc/self/fd/2 || exit 4; exit 0";
  auto child = cp::spawn({"/bin/sh", "-c", probe}, {});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
  ::close(inherited);
}

TEST(ChildProcess, PipesBothWays) {
  auto child = cp::spawn({"/bin/sh", "-c", "read -r line; printf '%s!' \"$line\""},
                         {cp::Stream::pipe, cp::Stream::pipe});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->write_all("hello\n"));
  child->close_input();
  std::string out;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(child->output_fd(), buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(out, "hello!");
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, WritingToAChildThatWentAwayIsAnErrorNotASignal) {
  // Default SIGPIPE handling would end this process on the write.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  auto child =
      cp::spawn({"/bin/sh", "-c", "exec 0<&-; exit 0"}, {cp::Stream::pipe, cp::Stream::null});
  ASSERT_TRUE(child);
  const int input = child->input_fd();
  const int flags = ::fcntl(input, F_GETFL);
  ::fcntl(input, F_SETFL, flags | O_NONBLOCK);
  ::usleep(200'000);
  // The child has closed its end; the first write that finds no reader fails.
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i)
    failed = !child->write_all(std::string(1024, 'x'));
  EXPECT_TRUE(failed);
  (void)child->wait();
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE is left pending";
  std::signal(SIGPIPE, previous);
}

TEST(ChildProcess, DroppingAChildStopsAndReapsIt) {
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  {
    auto child = cp::spawn({"/bin/sh", "-c", "echo $$; exec sleep 30"},
                           {cp::Stream::null, cp::Stream::pipe});
    ASSERT_TRUE(child);
    char buffer[32] = {};
    ASSERT_GT(::read(child->output_fd(), buffer, sizeof buffer - 1), 0);
    pid = static_cast<pid_t>(std::stol(buffer));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(::kill(pid, 0), 0) << "the process is gone, zombie included";
}

} // namespace
