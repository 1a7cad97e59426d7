// A stand-in call engine for the driver's tests, built from the same protocol code and named
// `Tembrix` beside the test suite, so the driver's own lookup finds it.
//
// Like the real one it takes no arguments, reads `MediaStart` and commands on its standard input
// and writes events on its standard output (then pointed at standard error). The scenario is the
// session endpoint "fake:<scenario>" of the start message. What it saw goes into files in $HOME
// (the test's own folder): "tembrix-fds" (its descriptors at start, with their kinds),
// "tembrix-pid", and "tembrix-input" (every input line as received).
//
// Scenarios: echo (Connected; acknowledges each command line with StreamState{line, true}; on
// Stop writes Closed and exits 0), exit=N, kill-self, error-then-exit (Error "boom", exit 1),
// ignore-stop (echo, but Stop and the end of input change nothing), replay (copies
// $HOME/tembrix-replay to the stream, then exits 0 at Stop or the end of input), pixels (share
// frames and camera frames from several users, then exit 0), stall-stdin (Connected, never reads
// again), frames (Connected, a few small camera and share frames, then echo), share-ends (echo;
// each StreamStart is followed by StreamState{its id, false}, as when the user ends the share),
// flood (Connected, then microphone levels without pause; never reads again).
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client_core/media_protocol.hpp"

namespace {

namespace mp = media_protocol;
namespace me = media_protocol::media_event;

std::string home_file(const char *name) {
  const char *home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/" + name;
}

void append_file(const char *name, std::string_view bytes) {
  const int fd = ::open(home_file(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per record, so a killed engine leaves whole lines.
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

std::string descriptor_kinds() {
  std::string out;
  DIR *dir = ::opendir("/proc/self/fd");
  if (!dir) return out;
  const int own = ::dirfd(dir);
  std::vector<int> fds;
  while (const dirent *entry = ::readdir(dir)) {
    int fd = -1;
    const std::string_view name = entry->d_name;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (const int fd : fds) {
    struct stat st {};
    std::string kind = "other";
    if (::fstat(fd, &st) == 0) {
      if (S_ISFIFO(st.st_mode)) kind = "fifo";
      if (S_ISSOCK(st.st_mode)) kind = "socket";
      if (S_ISCHR(st.st_mode)) kind = "char";
    }
    out += std::to_string(fd) + " " + kind + "\n";
  }
  return out;
}

[[noreturn]] void sleep_for_ever() {
  while (true)
    ::pause();
}

bool write_events(mp::BufferedWriter &out, std::initializer_list<mp::MediaEvent> events) {
  for (const mp::MediaEvent &event : events)
    if (!mp::write_media_event(out, event)) return false;
  return static_cast<bool>(out.flush());
}

// Reads commands until Stop or the end of input; true when it was Stop.
bool echo_commands(mp::BufferedReader &in, mp::BufferedWriter &out, bool ignore_stop,
                   bool share_ends = false) {
  while (auto line = mp::read_command_line(in)) {
    append_file("tembrix-input", *line + "\n");
    const auto command = mp::MediaCommand::from_json(*line);
    if (!command) continue; // a line the engine cannot read is skipped
    if (command->is_stop() && !ignore_stop) return true;
    if (!command->is_stop()) write_events(out, {{me::StreamState{*line, true}}});
    if (const auto *start = std::get_if<mp::media_command::StreamStart>(&command->value);
        start && share_ends)
      write_events(out, {{me::StreamState{start->stream_id, false}}});
  }
  return false;
}

void small_frames(mp::BufferedWriter &out) {
  write_events(out, {{me::Connected{}},
                     {me::VideoFrame{1, "cam-1-a"}},
                     {me::VideoFrame{1, "cam-1-b"}},
                     {me::VideoFrame{2, "cam-2-a"}},
                     {me::StreamPixels{3, "screen", 2, 2, {1, 2, 3, 4}}}});
}

[[noreturn]] void flood(mp::BufferedWriter &out) {
  write_events(out, {{me::Connected{}}});
  while (true) {
    for (int i = 0; i < 1000; ++i)
      mp::write_media_event(out, {me::MicrophoneLevel{0.5F}});
    if (!out.flush()) sleep_for_ever();
  }
}

void replay(mp::BufferedWriter &out) {
  const int fd = ::open(home_file("tembrix-replay").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    if (!out.write(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
  ::close(fd);
  (void)out.flush();
}

void pixels(mp::BufferedWriter &out) {
  constexpr uint32_t width = 3840;
  constexpr uint32_t height = 2160;
  for (uint32_t k = 0; k < 4; ++k) {
    for (int64_t user = 1; user <= 3; ++user)
      mp::write_media_event(
          out, {me::VideoFrame{user, "cam-" + std::to_string(user) + "-" + std::to_string(k)}});
    me::StreamPixels frame{static_cast<int64_t>(k % 2 + 1), "screen", width, height, {}};
    frame.pixels.resize(std::size_t{width} * height);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i)
      frame.pixels[i] = static_cast<uint32_t>(k * 1'000'003U + i);
    mp::write_media_event(out, {std::move(frame)});
  }
  (void)out.flush();
}

} // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  append_file("tembrix-fds", descriptor_kinds());
  append_file("tembrix-pid", std::to_string(::getpid()));
  // The event stream is ours alone; anything else printing to standard output lands on stderr.
  const int events_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  mp::BufferedReader in(STDIN_FILENO);
  mp::BufferedWriter out(events_fd);
  const auto first = mp::read_command_line(in);
  if (!first) return 0;
  append_file("tembrix-input", *first + "\n");
  const auto start = mp::MediaStart::from_json(*first);
  if (!start) return 0;
  if (start->video_ipc_version != mp::video_ipc_version) {
    write_events(out, {{me::Error{std::string(mp::version_mismatch_text)}}, {me::Closed{}}});
    return 0;
  }

  const std::string scenario = start->session.endpoint.starts_with("fake:")
                                   ? start->session.endpoint.substr(5)
                                   : start->session.endpoint;
  if (scenario.starts_with("exit=")) return std::atoi(scenario.c_str() + 5);
  if (scenario == "kill-self") ::raise(SIGKILL);
  if (scenario == "error-then-exit") {
    write_events(out, {{me::Error{"boom"}}});
    return 1;
  }
  if (scenario == "stall-stdin") {
    write_events(out, {{me::Connected{}}});
    sleep_for_ever();
  }
  if (scenario == "flood") flood(out);
  if (scenario == "replay") {
    replay(out);
    while (const auto line = mp::read_command_line(in)) {
      append_file("tembrix-input", *line + "\n");
      if (const auto command = mp::MediaCommand::from_json(*line); command && command->is_stop())
        break;
    }
    return 0;
  }
  if (scenario == "pixels") {
    pixels(out);
    return 0;
  }
  const bool ignore_stop = scenario == "ignore-stop";
  if (scenario == "frames")
    small_frames(out);
  else
    write_events(out, {{me::Connected{}}});
  echo_commands(in, out, ignore_stop, scenario == "share-ends");
  if (ignore_stop) sleep_for_ever();
  write_events(out, {{me::Closed{}}});
  return 0;
}
