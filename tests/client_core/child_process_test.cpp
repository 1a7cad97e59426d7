/*
 * Starts real shell children through the child_process functions and checks what reaches them,
 * what comes back and how they end. The exit code of the script is often the verdict: the script
 * probes its own descriptors or arguments and picks a code that wait() hands back to the test.
 * Where a test reads a child's output, it reads to end of file first and waits afterwards. The
 * scripts look at /proc/self/fd, so these tests need Linux.
 */
#include "client_core/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace {

namespace cp = client_core::child_process;

// With sh -c, the word after the script becomes $0. Had the semicolon or $(x) been interpreted on
// the way, the comparison would fail and the exit code would be 1 instead of 7.
TEST(ChildProcess, ExitStatusAndArgumentsWithoutAShell) {
  // The argument is one word for the program, never parsed by a shell.
  auto child = cp::spawn({"/bin/sh", "-c", "test \"$0\" = 'a b;$(x)' && exit 7", "a b;$(x)"}, {});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 7);
}

// Three ways to have nothing to run: a path that does not exist, an empty program name and an
// empty argument list.
TEST(ChildProcess, AProgramThatCannotStartGivesNone) {
  EXPECT_FALSE(cp::spawn({"/no/such/program"}, {}));
  EXPECT_FALSE(cp::spawn({""}, {}));
  EXPECT_FALSE(cp::spawn({}, {}));
}

TEST(ChildProcess, OnlyTheThreeStandardDescriptorsReachTheChild) {
  const int inherited = ::open("/dev/null", O_RDONLY); // deliberately not close-on-exec
  // Below 3 the probe would look at a standard descriptor, which the child is meant to have.
  ASSERT_GE(inherited, 3);
  // Exit 3 means the extra descriptor leaked into the child, 4 means that standard error is
  // missing, 0 that both are as they should be.
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(inherited) +
                            " && exit 3;"
                            " test -e /proc/self/fd/2 || exit 4; exit 0";
  auto child = cp::spawn({"/bin/sh", "-c", probe}, {});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
  ::close(inherited);
}

TEST(ChildProcess, PipesBothWays) {
  // The shell's read ends at the newline and drops it, and printf adds none, so "hello\n" comes
  // back as "hello!".
  auto child = cp::spawn({"/bin/sh", "-c", "read -r line; printf '%s!' \"$line\""},
                         {cp::Stream::pipe, cp::Stream::pipe});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->write_all("hello\n"));
  child->close_input();
  std::string out;
  char buffer[64];
  ssize_t n;
  // read returns 0 once no process holds the write end any more, which here happens when the shell
  // exits.
  while ((n = ::read(child->output_fd(), buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(out, "hello!");
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, WritingToAChildThatWentAwayIsAnErrorNotASignal) {
  // Default SIGPIPE handling would end this process on the write.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  // The script closes its standard input before it exits, so the pipe loses its reader.
  auto child =
      cp::spawn({"/bin/sh", "-c", "exec 0<&-; exit 0"}, {cp::Stream::pipe, cp::Stream::null});
  ASSERT_TRUE(child);
  const int input = child->input_fd();
  // On a non-blocking descriptor a write to a full pipe returns at once, so the loop below cannot
  // hang should the reader still be there.
  const int flags = ::fcntl(input, F_GETFL);
  ::fcntl(input, F_SETFL, flags | O_NONBLOCK);
  ::usleep(200'000);
  // The child has closed its end; the first write that finds no reader fails.
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i)
    failed = !child->write_all(std::string(1024, 'x'));
  EXPECT_TRUE(failed);
  (void)child->wait();
  // A signal raised while it is blocked stays pending and strikes when it is unblocked. Surviving
  // the write is therefore not enough: nothing may be left in the pending set either.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE is left pending";
  // The signal disposition belongs to the whole process, so later tests would inherit the change.
  std::signal(SIGPIPE, previous);
}

TEST(ChildProcess, DroppingAChildStopsAndReapsIt) {
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  {
    // exec replaces the shell with sleep under the same process id, so the number printed by $$ is
    // that of the process which has to be stopped.
    auto child = cp::spawn({"/bin/sh", "-c", "echo $$; exec sleep 30"},
                           {cp::Stream::null, cp::Stream::pipe});
    ASSERT_TRUE(child);
    // The zeroed last byte, kept out of the read, ends the text for stol.
    char buffer[32] = {};
    ASSERT_GT(::read(child->output_fd(), buffer, sizeof buffer - 1), 0);
    pid = static_cast<pid_t>(std::stol(buffer));
  }
  // The child was destroyed at the end of the block above. Five seconds is well under the 30 of
  // the sleep, so it was stopped and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(::kill(pid, 0), 0) << "the process is gone, zombie included";
}

TEST(ChildProcess, AnAbsolutePathStartsAsItIsAndAFailureSaysWhy) {
  // The arguments follow the program name and do not repeat it, unlike the list given to spawn.
  auto child = cp::spawn_at("/bin/sh", {"-c", "exit 5"}, {});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait(), 5);

  const auto missing = cp::spawn_at("/no/such/program", {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  // A bare name is not searched on the PATH.
  EXPECT_FALSE(cp::spawn_at("sh", {"-c", "exit 0"}, {}));
}

TEST(ChildProcess, AGivenSocketBecomesTheChildsOutput) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // The script exits with 3 if descriptor 3, the first above the standard ones, is open in the
  // child.
  auto child =
      cp::spawn_at("/bin/sh", {"-c", "printf ok; test -e /proc/self/fd/3 && exit 3; exit 0"},
                   {cp::Stream::null, cp::Stream::descriptor, ends[1]});
  ::close(ends[1]);
  ASSERT_TRUE(child) << child.error();
  std::string out;
  char buffer[16];
  ssize_t n;
  // This loop ends when the last copy of ends[1] is closed, which is why the test gives up its own
  // copy before reading.
  while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  ::close(ends[0]);
  EXPECT_EQ(out, "ok") << "the stream ends once the child has gone: no copy of its end is left";
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, AskingWithoutWaitingTellsExitCodesAndSignals) {
  // The shell blocks in read while the pipe is open, so the first try_wait is certain to find it
  // running.
  auto code = cp::spawn_at("/bin/sh", {"-c", "read -r line; exit 4"}, {cp::Stream::pipe});
  ASSERT_TRUE(code);
  // The answer has two layers: the outer one says whether asking worked, the inner one is empty
  // while the child still runs.
  const auto running = code->try_wait();
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(running->has_value());
  // End of file makes the shell's read return, and the script goes on to exit 4.
  code->close_input();
  std::optional<cp::Exit> exit;
  while (!exit) {
    auto asked = code->try_wait();
    ASSERT_TRUE(asked) << asked.error();
    exit = *asked;
  }
  EXPECT_EQ(exit->code, 4);
  EXPECT_FALSE(exit->success());

  auto killed = cp::spawn_at("/bin/sh", {"-c", "kill -9 $$"}, {});
  ASSERT_TRUE(killed);
  std::optional<cp::Exit> end;
  while (!end)
    end = killed->try_wait().value();
  EXPECT_EQ(end->signal, SIGKILL);
  EXPECT_FALSE(end->success());
}

TEST(ChildProcess, AWriteToAChildThatStopsReadingEndsAtItsDeadline) {
  // sleep keeps its standard input open without reading it, so the pipe fills up and the write
  // stalls instead of failing for want of a reader.
  auto child = cp::spawn_at("/bin/sh", {"-c", "exec sleep 30"}, {cp::Stream::pipe});
  ASSERT_TRUE(child);
  const std::string block(1 << 20, 'x'); // far more than a pipe holds
  const auto written =
      child->write_all_by(block, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "write timed out");

  // With a reader that drains the pipe the same block goes through. The deadline is an hour away
  // so that a slow machine cannot decide the result.
  auto reader = cp::spawn_at("/bin/sh", {"-c", "cat >/dev/null"}, {cp::Stream::pipe});
  ASSERT_TRUE(reader);
  EXPECT_TRUE(
      reader->write_all_by(block, std::chrono::steady_clock::now() + std::chrono::hours(1)));
  // cat runs until end of file; with the pipe still open, wait() would not return.
  reader->close_input();
  EXPECT_EQ(reader->wait(), 0);
}

// Blocks until the write end is closed everywhere. A failed read ends the loop just like end of
// file, and the descriptor stays open for its owner.
std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(ChildProcess, WorkingFolderAndEnvironmentAreTheCallersChoice) {
  const std::string folder = velmora::testing::test_folder().string();
  // ${HOME-unset} prints "unset" if the variable does not exist, which shows that the given list
  // replaces the environment and is not added to it.
  auto child = cp::spawn_at("/bin/sh", {"-c", "pwd; printf '%s|%s' \"$ONLY\" \"${HOME-unset}\""},
                            {cp::Stream::null, cp::Stream::pipe},
                            {.working_folder = folder, .environment = {{"ONLY=x y"}}});
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(child->output_fd()), folder + "\nx y|unset");
  EXPECT_EQ(child->wait(), 0);

  // Without options the child has ours.
  auto inherited = cp::spawn_from_path({"sh", "-c", "pwd; printf '%s' \"$HOME\""},
                                       {cp::Stream::null, cp::Stream::pipe});
  ASSERT_TRUE(inherited);
  EXPECT_EQ(read_all(inherited->output_fd()),
            std::filesystem::current_path().string() + "\n" + std::getenv("HOME"));
  EXPECT_EQ(inherited->wait(), 0);

  // The program exists, so it is the missing working folder that makes the start fail.
  EXPECT_FALSE(cp::spawn_at("/bin/true", {}, {}, {.working_folder = folder + "/missing", .environment = std::nullopt}));
}

TEST(ChildProcess, StandardErrorIsTheNullDeviceOrOurs) {
  // readlink writes no terminator; the zeroed spare byte supplies it.
  char ours[256] = {};
  ASSERT_GT(::readlink("/proc/self/fd/2", ours, sizeof ours - 1), 0);
  for (const auto &[stream, expected] : {std::pair{cp::Stream::null, std::string("/dev/null")},
                                         std::pair{cp::Stream::inherit, std::string(ours)}}) {
    auto child =
        cp::spawn_at("/bin/sh", {"-c", "readlink /proc/self/fd/2"},
                     {.input = cp::Stream::null, .output = cp::Stream::pipe, .error = stream});
    ASSERT_TRUE(child);
    EXPECT_EQ(read_all(child->output_fd()), expected + "\n");
    EXPECT_EQ(child->wait(), 0);
  }
  // Standard error set to a descriptor is refused in these options, which name no descriptor.
  EXPECT_FALSE(cp::spawn_at("/bin/true", {}, {.error = cp::Stream::descriptor}));
}

TEST(ChildProcess, ARunReadsBothOutputsTogetherAndKeepsTheirLimits) {
  // 1 MiB on each pipe, interleaved: reading one pipe to its end first would block both sides.
  const std::string script = "i=0; while [ $i -lt 16 ]; do"
                             " head -c 65536 /dev/zero | tr '\\0' o;"
                             " head -c 65536 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done;"
                             " printf tail >&2; read x; echo \"in=$x\" >&2; exit 3";
  // 16 rounds of 65536 bytes make 1048576 on each stream, of which 10 bytes of output and 4096 of
  // error text are kept.
  auto ran = cp::run_captured({"/bin/sh", "-c", script}, {}, 10, 4096);
  ASSERT_TRUE(ran) << ran.error();
  // A non-zero exit still counts as a successful run: the result holds a value, and the code is in
  // its exit member.
  EXPECT_EQ(ran->exit.code, 3);
  EXPECT_FALSE(ran->exit.success());
  EXPECT_EQ(ran->output, std::string(10, 'o'));
  // The error text keeps its end: 4088 times 'e', then "tail" and "in=" with a newline, 8 bytes.
  ASSERT_EQ(ran->error.size(), 4096u);
  // Standard input is the null device: nothing to read.
  EXPECT_TRUE(ran->error.ends_with("eetailin=\n")) << ran->error.substr(4000);

  auto killed = cp::run_captured({"/bin/sh", "-c", "kill -9 $$"}, {}, 10, 10);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit.signal, SIGKILL);
  // Here nothing ran at all, so the result is an error and has no exit to look at.
  const auto missing = cp::run_captured({"velmora-no-such-program"}, {}, 10, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  const auto here = cp::run_captured({"/bin/pwd"}, {.working_folder = "/usr"}, 100, 100);
  ASSERT_TRUE(here && here->exit.success());
  EXPECT_EQ(here->output, "/usr\n");
}

TEST(ChildProcess, AProgramMissingFromThePathIsNamedInTheError) {
  const auto missing = cp::spawn_from_path({"velmora-no-such-program"}, {});
  ASSERT_FALSE(missing);
  // The whole error is the system's text for a missing file, the same as for an absolute path that
  // does not exist.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(ChildProcess, AReapedChildRunsOnAndLeavesNoZombie) {
  const auto marker = velmora::testing::test_folder() / "done";
  // Closing standard output right after the pid lets read_all return while the child still has its
  // sleep ahead. Otherwise it would have finished before reap_child gets it.
  auto child =
      cp::spawn_at("/bin/sh", {"-c", "echo $$; exec 1>&-; sleep 0.2; : > \"$0\"", marker.string()},
                   {cp::Stream::null, cp::Stream::pipe});
  ASSERT_TRUE(child);
  const pid_t pid = std::stoi(read_all(child->output_fd()));
  cp::reap_child(std::move(*child));
  // The reaper waits: the process is gone entirely (a zombie would still answer kill 0).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms for up to 10 s, so a child that is never reaped fails the test instead of
  // hanging it.
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    ::usleep(10'000);
  EXPECT_NE(::kill(pid, 0), 0);
  // The marker is the script's last step, so it exists only if the child ran to its end. Compare
  // the destructor, which stops a running child.
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the child was not killed";
}

} // namespace
