// The worker's process layer run as a process: `Tembrix` built from the worker's own start-up with
// a scripted engine (scripted_tembrix.cpp), fed through a pipe and read on a socket pair as the
// main program does, and once through the main program's own engine driver.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "client_core/call_media.hpp"
#include "client_core/media_protocol.hpp"
#include "engine/output.hpp"

// POSIX leaves this declaration to the program. The Worker constructor hands it to posix_spawn, so
// the child runs with the test's own environment.
extern char **environ;

namespace worker_test {
namespace {

namespace mp = media_protocol;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
using engine::output::UniqueFd;
using namespace std::chrono_literals;

// The limit for a single wait on a worker or on the driver. A wait returns as soon as its event or
// exit arrives, so only a failing test spends this long.
constexpr auto patience = 30s;

// The scenario name travels as the first field of the session. An empty `version` stands for a
// line without the version key at all, which differs from a line that says 0.
std::string start_line(const std::string &scenario, std::optional<uint16_t> version = 2) {
  mp::MediaStart start;
  start.session = {scenario, "token"};
  start.config.opus_bitrate = 64000;
  start.video_ipc_version = version.value_or(0);
  std::string line;
  start.append_json(line);
  // This cuts by length, not by key: it relies on append_json writing the version first and as 0.
  // `{"video_ipc_version":0,"session":...` then becomes `{"session":...`. If the key order
  // changed, other bytes would be cut without any error here.
  if (!version) line.replace(0, std::string_view(R"({"video_ipc_version":0,)").size(), "{");
  return line + "\n";
}

std::string json_of(const mp::MediaCommand &command) {
  std::string out;
  command.append_json(out);
  return out;
}

// In the "echo" scenario a command comes back as a StreamState whose stream_id is the command's
// JSON. Comparing with this value therefore checks that the worker decoded the command correctly,
// not just that it answered.
mp::MediaEvent ack(const mp::MediaCommand &command) {
  return {me::StreamState{json_of(command), true}};
}

// Muted and not deafened: the hand-written State line in
// BadCommandLinesAreDroppedAndTheNextIsProcessed must decode to these same values.
const mp::MediaCommand state_command{mc::State{true, false}};
const mp::MediaCommand volume_command{mc::ParticipantVolume{4, 0.5}};

// One scripted worker with the test holding its input, its event socket and its error output.
class Worker {
public:
  // Gives the child the pipe as descriptor 0, one socket end as 1 and a temporary file as 2. Each
  // descriptor is opened close-on-exec and only the copies made by dup2 pass the exec. The child
  // thus holds no write end of its own input, and close_input() really gives it end of file.
  explicit Worker(bool with_output = true) {
    // A worker that stopped reading makes our writes fail instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    int input[2];
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    input_ = UniqueFd(input[1]);
    UniqueFd child_input(input[0]);
    int events[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, events), 0);
    events_ = UniqueFd(events[0]);
    // The child's ends are locals, closed when the constructor returns. If the test kept this one,
    // reads from events_ would not reach the end of the stream after the worker has gone.
    UniqueFd child_events(events[1]);
    struct stat st {};
    EXPECT_EQ(::fstat(child_events.get(), &st), 0);
    // The worker may hold this socket under any descriptor number, but the inode stays the same,
    // so a test can recognise it in the worker's own report.
    events_inode_ = st.st_ino;
    // A worker that stays silent makes a read fail after this time instead of blocking the test
    // for good.
    const timeval timeout{.tv_sec = std::chrono::seconds(patience).count(), .tv_usec = 0};
    EXPECT_EQ(::setsockopt(events_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
    // The process id keeps test processes running side by side apart, the counter keeps workers
    // within one process apart.
    error_path_ =
        std::filesystem::temp_directory_path() /
        ("tembrix-stderr-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    UniqueFd error(::open(error_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_input.get(), 0);
    // Without output, descriptor 1 is closed in the child rather than left as the test's own, so
    // an attempt to use it fails with EBADF.
    if (with_output)
      posix_spawn_file_actions_adddup2(&actions, child_events.get(), 1);
    else
      posix_spawn_file_actions_addclose(&actions, 1);
    posix_spawn_file_actions_adddup2(&actions, error.get(), 2);
    const char *argv[] = {SCRIPTED_TEMBRIX, nullptr};
    // No spawn attributes are given, so the child also inherits the ignored SIGPIPE: an ignored
    // signal stays ignored across exec.
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    // The reader gets only the number while events_ keeps ownership. It is declared after events_,
    // so it is destroyed first.
    reader_.emplace(events_.get());
  }
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;
  ~Worker() {
    // Once status_ is set the child has been reaped and its pid may belong to another process, so
    // it must not be signalled. After a timeout in wait_exit() status_ is still empty, and the
    // child is killed and reaped here.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      (void)wait_exit();
    }
    std::filesystem::remove(error_path_);
  }

  // Blocks while the pipe is full and goes on as the worker drains it, so a line longer than the
  // pipe's capacity arrives in several pieces.
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A worker that has ended reads no more; what it wrote tells the test the rest.
      if (n < 0 && errno == EPIPE) return;
      // In a helper, ASSERT leaves only this method. The test itself runs on, already marked as
      // failed.
      ASSERT_GT(n, 0) << std::strerror(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // This is the only write end, so the worker reads end of file once it has taken what is still in
  // the pipe.
  void close_input() { input_.reset(); }
  ino_t events_inode() const { return events_inode_; }
  // The reader goes first because it works on the descriptor that events_ closes.
  void close_events() {
    reader_.reset();
    events_.reset();
  }

  // The next event; none at the end of the stream.
  std::optional<mp::MediaEvent> next() {
    auto read = mp::read_media_event(*reader_);
    // gtest evaluates the streamed part only on failure, so error() is not called on a good
    // result. A failed read is recorded here and then looks like the end of the stream, which lets
    // rest() finish.
    EXPECT_TRUE(read) << read.error();
    if (!read) return std::nullopt;
    return *read;
  }
  std::vector<mp::MediaEvent> rest() {
    std::vector<mp::MediaEvent> events;
    while (auto event = next())
      events.push_back(std::move(*event));
    return events;
  }
  // Reads the socket directly, past reader_. Bytes the reader has already buffered would be
  // missed, so use this only on a worker whose next() and rest() have not been called.
  std::string raw_rest() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(events_.get(), buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<std::size_t>(n));
    // 0 is the end of the stream. A receive timeout leaves -1 and fails here.
    EXPECT_EQ(n, 0) << std::strerror(errno);
    return bytes;
  }

  // The exit status, or -1 when it did not end in time or ended by a signal.
  int wait_exit() {
    // A child can be reaped only once. Without the stored status a second call would get ECHILD
    // and return -1.
    if (status_) return *status_;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (true) {
      // Polling with WNOHANG lets the deadline apply, which a blocking waitpid could not offer.
      // Running out of time leaves status_ empty, so the destructor still knows there is a child
      // to kill.
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return -1;
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(2ms);
    }
    // An end by signal is stored as -1 too, so the destructor does not signal a reaped pid.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *status_;
  }

  // Call it after wait_exit(): a worker that is still running may not have written everything yet.
  std::string error_output() const {
    std::ifstream in(error_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  static inline std::atomic<int> counter_ = 0;
  UniqueFd input_;
  UniqueFd events_;
  std::optional<mp::BufferedReader> reader_;
  std::filesystem::path error_path_;
  pid_t pid_ = -1;
  ino_t events_inode_ = 0;
  std::optional<int> status_;
};

// The exact bytes of two lines, an Error object and then the bare string "Closed". The test
// compares raw text, so key order and spacing count.
const std::string version_error =
    R"({"Error":"Update Velmora and Tembrix together: video IPC v2 is required"})"
    "\n\"Closed\"\n";

TEST(WorkerStart, BadStartLinesEndSilently) {
  // Each input has one thing wrong. " x" goes in before the final line feed, so it trails the JSON
  // on the same line, and the 1 MiB of leading blanks is valid JSON whitespace, so only the length
  // can be refused.
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"empty input", ""},
      {"an empty object", "{}\n"},
      {"not JSON", "hello\n"},
      {"trailing text", start_line("echo").insert(start_line("echo").size() - 1, " x")},
      {"not UTF-8", "\xff\xfe\n"},
      {"a start line over its limit",
       start_line("echo").insert(0, std::string(std::size_t{1} << 20, ' '))},
      {"a session without its token", R"({"video_ipc_version":2,"session":{"endpoint":"e"},)"
                                      R"("config":{"echo_cancellation":false,)"
                                      R"("noise_suppression":false,"automatic_gain_control":false,)"
                                      R"("opus_bitrate":1},"muted":false,"deafened":false})"
                                      "\n"},
  };
  for (const auto &[name, input] : cases) {
    SCOPED_TRACE(name);
    Worker worker;
    worker.write(input);
    // Inputs without a full line, such as the empty one, give the worker nothing to decide on
    // until the input ends.
    worker.close_input();
    EXPECT_EQ(worker.raw_rest(), "");
    EXPECT_EQ(worker.wait_exit(), 0);
    EXPECT_EQ(worker.error_output(), "");
  }
}

TEST(WorkerStart, AnotherIpcVersionGetsExactlyErrorThenClosed) {
  // One version below, none at all and one above: the worker must ask for exactly 2, not for at
  // least 2.
  for (const std::optional<uint16_t> version :
       {std::optional<uint16_t>(1), std::optional<uint16_t>(), std::optional<uint16_t>(3)}) {
    SCOPED_TRACE(version ? std::to_string(*version) : "absent");
    Worker worker;
    // The input stays open: the worker ends on its own.
    worker.write(start_line("echo", version) + json_of(state_command) + "\n");
    EXPECT_EQ(worker.raw_rest(), version_error);
    EXPECT_EQ(worker.wait_exit(), 0);
  }
}

// With descriptor 1 closed there is no stream for an event, so the failure shows only on standard
// error and in the status, which is 1 here but 0 for a bad start line.
TEST(WorkerStart, AnOutputThatCannotBeReservedEndsWithStatusOne) {
  Worker worker(false);
  worker.write(start_line("echo"));
  EXPECT_EQ(worker.wait_exit(), 1);
  EXPECT_EQ(worker.error_output(), "Could not reserve Tembrix IPC output: Bad file descriptor\n");
}

// rest() compares the whole stream, so this also checks that no Connected comes before the error.
TEST(WorkerStart, EngineErrorIsSentBeforeClosed) {
  Worker worker;
  worker.write(start_line("error"));
  const std::vector<mp::MediaEvent> expected = {{me::Error{"scripted failure"}}, {me::Closed{}}};
  EXPECT_EQ(worker.rest(), expected);
  EXPECT_EQ(worker.wait_exit(), 0);
}

// The "fds" scenario sends a table of the worker's descriptors inside a stream_id. Text written to
// standard output must not mix with the events on the socket, which is why the test ends by
// finding "stray" in the error file and nothing but Closed on the stream.
TEST(WorkerStart, TheReservedOutputIsPrivateAndStandardOutputGoesToStandardError) {
  Worker worker;
  worker.write(start_line("fds"));
  ASSERT_EQ(worker.next(), mp::MediaEvent{me::Connected{}});
  const auto report = worker.next();
  ASSERT_TRUE(report && report->is<me::StreamState>());
  const std::string text = std::get<me::StreamState>(report->value).stream_id;
  // "<fd>:<kind>:<close-on-exec>:<inode>:<a child has it>;" per descriptor.
  struct Descriptor {
    std::string kind;
    bool cloexec = false;
    std::string inode;
    bool inherited = false;
    bool operator==(const Descriptor &) const = default;
  };
  std::map<int, Descriptor> fds;
  std::istringstream entries(text);
  // The ';' closing the last entry yields no empty one. For example "0:fifo:0:123:1;" gives a
  // single entry of five fields, stored under 0 as kind fifo, not close-on-exec, inode 123,
  // inherited.
  for (std::string entry; std::getline(entries, entry, ';');) {
    std::istringstream parts(entry);
    std::vector<std::string> fields;
    for (std::string part; std::getline(parts, part, ':');)
      fields.push_back(part);
    ASSERT_EQ(fields.size(), 5U) << entry;
    fds[std::stoi(fields[0])] = {fields[1], fields[2] == "1", fields[3], fields[4] == "1"};
  }
  ASSERT_TRUE(fds.contains(0) && fds.contains(1) && fds.contains(2)) << text;
  EXPECT_EQ(fds[0].kind, "fifo") << text;
  EXPECT_TRUE(fds[0].inherited) << text;
  // Descriptor 1 is now standard error.
  EXPECT_EQ(fds[1], fds[2]) << text;
  // The test gave the child a temporary file as standard error, so descriptor 1 must now be that
  // file and no longer the socket.
  EXPECT_EQ(fds[1].kind, "file") << text;
  // The socket end we gave as standard output lives on only in the reserved descriptor.
  int reserved = 0;
  for (const auto &[fd, descriptor] : fds)
    if (descriptor.inode == std::to_string(worker.events_inode())) {
      ++reserved;
      EXPECT_GE(fd, 3) << text;
      EXPECT_EQ(descriptor.kind, "socket") << text;
      EXPECT_TRUE(descriptor.cloexec) << text;
      EXPECT_FALSE(descriptor.inherited) << text;
    }
  // A second copy of the socket end would keep the stream open even after the reserved descriptor
  // was closed.
  EXPECT_EQ(reserved, 1) << text;

  worker.write("\"Stop\"\n");
  EXPECT_EQ(worker.rest(), std::vector<mp::MediaEvent>{{me::Closed{}}});
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.error_output(), "stray\n");
}

// The commands may reach the worker in the same read as the start line, so bytes after the first
// line feed must be kept for the command reader.
TEST(WorkerIntake, AStartLineAndCommandsInOneWriteAreAllProcessed) {
  Worker worker;
  worker.write(start_line("echo") + json_of(state_command) + "\n" + json_of(volume_command) + "\n");
  EXPECT_EQ(worker.next(), mp::MediaEvent{me::Connected{}});
  EXPECT_EQ(worker.next(), ack(state_command));
  EXPECT_EQ(worker.next(), ack(volume_command));
  worker.write("\"Stop\"\n");
  EXPECT_EQ(worker.rest(), std::vector<mp::MediaEvent>{{me::Closed{}}});
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST(WorkerIntake, BadCommandLinesAreDroppedAndTheNextIsProcessed) {
  Worker worker;
  worker.write(start_line("echo"));
  EXPECT_EQ(worker.next(), mp::MediaEvent{me::Connected{}});
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"a blank line", "\n"},
      {"trailing text", json_of(state_command) + " x\n"},
      {"an unknown variant", R"({"Jump":{"height":1}})"
                             "\n"},
      {"a unit variant with data", R"({"Stop":1})"
                                   "\n"},
      {"a wrong type", R"({"State":{"muted":1,"deafened":false}})"
                       "\n"},
      {"a repeated key", R"({"State":{"muted":true,"muted":true,"deafened":false}})"
                         "\n"},
  };
  // The bad line and a good command go out in one write. As the next event is the good command's
  // answer, the bad line produced no event and did not stop the reading.
  for (const auto &[name, line] : cases) {
    SCOPED_TRACE(name);
    worker.write(line + json_of(volume_command) + "\n");
    EXPECT_EQ(worker.next(), ack(volume_command));
  }
  // Extra keys are ignored, a carriage return before the line feed is taken off.
  worker.write(R"({"State":{"muted":true,"deafened":false,"later":[1,{"x":null}]}})"
               "\r\n");
  EXPECT_EQ(worker.next(), ack(state_command));
  worker.write(json_of(volume_command) + "\r\n");
  EXPECT_EQ(worker.next(), ack(volume_command));
  worker.write("\"Stop\"\n");
  EXPECT_EQ(worker.rest(), std::vector<mp::MediaEvent>{{me::Closed{}}});
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST(WorkerIntake, StopEndsTheCallInEitherForm) {
  // The bare string and the object with null mean the same, with or without a carriage return or
  // blanks around the tokens. The State command behind each of them must get no answer.
  for (const std::string stop :
       {"\"Stop\"\n", "{\"Stop\":null}\n", "\"Stop\"\r\n", " { \"Stop\" : null } \n"}) {
    SCOPED_TRACE(stop);
    Worker worker;
    // The input stays open: Stop alone ends the call.
    worker.write(start_line("echo") + stop + json_of(state_command) + "\n");
    const std::vector<mp::MediaEvent> expected = {{me::Connected{}}, {me::Closed{}}};
    EXPECT_EQ(worker.rest(), expected);
    EXPECT_EQ(worker.wait_exit(), 0);
  }
}

// A camera frame command whose line is exactly `size` bytes.
std::string camera_line(std::size_t size) {
  // The fixed parts take 24 and 3 bytes, so a size of 262,144 leaves 262,117 letters. A size below
  // 27 would wrap the unsigned subtraction.
  const std::string head = R"({"CameraFrame":{"jpeg":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'A') + tail;
}

TEST(WorkerIntake, TheLongestCommandLineIsReadAndOneByteMoreEndsTheCall) {
  Worker worker;
  const std::string longest = camera_line(mp::max_command_line);
  // Pins the value itself, so a change of the shared constant is noticed here and does not
  // silently move the limit under test.
  ASSERT_EQ(longest.size(), 262'144U);
  // The carriage return and line feed come on top of the longest line, so this also checks that
  // they do not count towards the limit.
  worker.write(start_line("echo") + longest + "\r\n");
  EXPECT_EQ(worker.next(), mp::MediaEvent{me::Connected{}});
  const auto read = worker.next();
  ASSERT_TRUE(read && read->is<me::StreamState>());
  EXPECT_EQ(std::get<me::StreamState>(read->value).stream_id, longest);

  // The input stays open, and the command after the long line is never read.
  worker.write(camera_line(mp::max_command_line + 1) + "\n" + json_of(state_command) + "\n");
  // Unlike a malformed command, which is dropped, a line over the limit ends the call: only Closed
  // follows, with no answer to either line.
  EXPECT_EQ(worker.rest(), std::vector<mp::MediaEvent>{{me::Closed{}}});
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST(WorkerIntake, InvalidUtf8EndsTheCall) {
  Worker worker;
  // 0xC3 opens a two-byte sequence and 0x28 is no continuation byte, so the text is broken
  // although the JSON around it is well formed. This ends the call, where bad JSON would only lose
  // its own line.
  worker.write(start_line("echo") + R"({"RecordingDevice":"mic)" + "\xc3\x28" + "\"}\n" +
               json_of(state_command) + "\n");
  const std::vector<mp::MediaEvent> expected = {{me::Connected{}}, {me::Closed{}}};
  EXPECT_EQ(worker.rest(), expected);
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST(WorkerEnd, ClosingTheInputEndsTheCall) {
  // A last line without its line feed still counts.
  for (const bool unterminated : {false, true}) {
    SCOPED_TRACE(unterminated ? "last line without a line feed" : "whole lines");
    Worker worker;
    worker.write(start_line("echo") + json_of(state_command) + (unterminated ? "" : "\n"));
    // Connected is taken before the input is closed, so the end of input meets a call that is
    // already running.
    EXPECT_EQ(worker.next(), mp::MediaEvent{me::Connected{}});
    worker.close_input();
    // The stop flag may end the call before the queued command is answered.
    std::vector<mp::MediaEvent> events = worker.rest();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), mp::MediaEvent{me::Closed{}});
    events.pop_back();
    // After Connected the stream is either the answer and Closed or Closed alone. Anything more
    // would be an event nobody asked for.
    EXPECT_LE(events.size(), 1U);
    if (!events.empty()) EXPECT_EQ(events.front(), ack(state_command));
    EXPECT_EQ(worker.wait_exit(), 0);
  }
}

// Status 0 means the worker noticed the broken output and ended by itself. An end by signal or a
// hang would give -1.
TEST(WorkerEnd, AReaderThatClosesMidFrameEndsTheCall) {
  Worker worker;
  worker.write(start_line("flood"));
  EXPECT_EQ(worker.next(), mp::MediaEvent{me::Connected{}});
  // One frame, then the main program lets go of its end while more are on their way.
  const auto frame = worker.next();
  ASSERT_TRUE(frame && frame->is<me::StreamPixels>());
  worker.close_events();
  // The input stays open: the failed output alone ends the call.
  EXPECT_EQ(worker.wait_exit(), 0);
}

// ---- the main program's engine driver ----------------------------------------------------

namespace cm = client_core::call_media;

// Runs the driver on a thread of its own while the test holds the far ends of both queues: it
// sends commands as the main program would and receives the events the driver passes on from a
// real worker process.
struct DriverRun {
  explicit DriverRun(std::string scenario) {
    auto [command_sender, command_receiver] =
        common::channel::Channel<mp::MediaCommand>::bounded(cm::command_queue_capacity);
    auto [event_sender, event_receiver] =
        common::channel::Channel<mp::MediaEvent>::bounded(cm::event_queue_capacity);
    commands.emplace(std::move(command_sender));
    events.emplace(std::move(event_receiver));
    mp::MediaStart start;
    start.video_ipc_version = mp::video_ipc_version;
    start.session = {std::move(scenario), "token"};
    // The task uses frames, worker_stop and stopped through `this`, so the object must stay in
    // place and outlive it. Copying is deleted, and result is declared last so that it is
    // destroyed before the members the task uses.
    result = std::async(std::launch::async, [this, start, receiver = std::move(command_receiver),
                                             sender = std::move(event_sender)]() mutable {
      return cm::run_process(start, receiver, frames, sender, {}, worker_stop, stopped);
    });
  }

  DriverRun(const DriverRun &) = delete;
  DriverRun &operator=(const DriverRun &) = delete;
  // The driver stops the worker and returns once its side of the commands is gone.
  ~DriverRun() {
    stopped = true;
    commands.reset();
    // After a test has called get() the future is no longer valid and must not be waited on.
    // Otherwise the thread may still be using the members, so wait for it.
    if (result.valid()) result.wait();
  }

  // With no event the failure is recorded and a placeholder Error is returned, so the caller's
  // comparison fails with readable text and no empty optional is read.
  mp::MediaEvent next() {
    auto event = events->recv_for(patience);
    EXPECT_TRUE(event);
    return event ? *event : mp::MediaEvent{me::Error{"no event"}};
  }

  std::optional<cm::CommandSender> commands;
  std::optional<cm::EventReceiver> events;
  mp::MediaFrames frames;
  std::atomic<bool> worker_stop = false;
  std::atomic<bool> stopped = false;
  std::future<std::expected<void, std::string>> result;
};

TEST(WorkerWithDriver, StopGivesClosedLastAndTheWorkerEndsWithinTheGrace) {
  DriverRun run("echo");
  EXPECT_EQ(run.next(), mp::MediaEvent{me::Connected{}});
  ASSERT_TRUE(run.commands->send(state_command));
  EXPECT_EQ(run.next(), ack(state_command));
  ASSERT_TRUE(run.commands->send({mc::Stop{}}));
  // A worker killed at the end of the grace would never have written `Closed`.
  EXPECT_EQ(run.next(), mp::MediaEvent{me::Closed{}});
  // Checked before get(), which has no time limit of its own.
  ASSERT_EQ(run.result.wait_for(patience), std::future_status::ready);
  const auto result = run.result.get();
  EXPECT_TRUE(result) << result.error();
  // The event sender lives in the task's lambda. get() has released the task's state, so no sender
  // is left and the empty queue reads as disconnected, which proves that nothing followed Closed.
  EXPECT_EQ(run.events->try_recv().error(), common::channel::TryRecvError::disconnected);
}

TEST(WorkerWithDriver, AnEngineErrorEndsTheWorkerNormally) {
  DriverRun run("echo");
  EXPECT_EQ(run.next(), mp::MediaEvent{me::Connected{}});
  // The device name carries the script: the text after "fail:" comes back as the engine's error.
  ASSERT_TRUE(run.commands->send({mc::RecordingDevice{"fail:no microphone"}}));
  EXPECT_EQ(run.next(), mp::MediaEvent{me::Error{"no microphone"}});
  EXPECT_EQ(run.next(), mp::MediaEvent{me::Closed{}});
  ASSERT_EQ(run.result.wait_for(patience), std::future_status::ready);
  // Not stopping, so an abnormal exit would have been reported.
  const auto result = run.result.get();
  EXPECT_TRUE(result) << result.error();
}

} // namespace
} // namespace worker_test
