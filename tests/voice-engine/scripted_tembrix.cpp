// `Tembrix` with a scripted engine in place of the media engine, built from the worker's own
// process layer, for the tests of start-up, intake and event output.
//
// The scenario is the session endpoint of the start line:
// - "echo": Connected (sent from a runtime task), then every command is answered with
//   StreamState{its JSON, true}; Stop, the end of the queue or the stop flag ends the call.
//   RecordingDevice "fail:<text>" ends it with that error text.
// - "error": the engine fails at once with "scripted failure".
// - "flood": echo, while a runtime task sends 640×360 screen frames until the stop flag rises.
// - "fds": echo, after one StreamState whose id describes the worker's descriptors,
//   "<fd>:<kind>:<close-on-exec>:<inode>:<a started child has it>;" each; the text "stray" is
//   written to standard output first.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <charconv>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/startup.hpp"

extern char **environ;

namespace {

namespace mp = media_protocol;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
using engine::startup::EngineArgs;
using engine::startup::Runtime;
using namespace std::chrono_literals;

std::string json_of(const mp::MediaCommand &command) {
  std::string out;
  command.append_json(out);
  return out;
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR *dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = ::dirfd(dir);
  while (const dirent *entry = ::readdir(dir)) {
    int fd = -1;
    const std::string_view name = entry->d_name;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

// Exit status of a child that checks that a path exists.
bool child_sees(const std::string &path) {
  const char *argv[] = {"/usr/bin/test", "-e", path.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
    return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string describe_descriptors() {
  std::string out;
  for (const int fd : open_descriptors()) {
    struct stat st {};
    std::string kind = "other";
    if (::fstat(fd, &st) == 0) {
      if (S_ISFIFO(st.st_mode)) kind = "fifo";
      if (S_ISSOCK(st.st_mode)) kind = "socket";
      if (S_ISREG(st.st_mode)) kind = "file";
      if (S_ISCHR(st.st_mode)) kind = "char";
    }
    const int flags = ::fcntl(fd, F_GETFD);
    const bool cloexec = flags >= 0 && (flags & FD_CLOEXEC) != 0;
    const bool inherited = child_sees("/proc/self/fd/" + std::to_string(fd));
    out += std::to_string(fd) + ":" + kind + ":" + (cloexec ? "1" : "0") + ":" +
           std::to_string(st.st_ino) + ":" + (inherited ? "1" : "0") + ";";
  }
  return out;
}

// Answers commands until the call ends; the error text of a "fail:" device.
std::expected<void, std::string> echo(EngineArgs &args) {
  while (true) {
    auto next = args.commands.recv_for(10ms);
    if (!next) {
      if (next.error() == common::channel::TryRecvError::disconnected) return {};
      if (args.stop->load()) return {};
      continue;
    }
    if (next->is_stop()) return {};
    if (const auto *device = std::get_if<mc::RecordingDevice>(&next->value);
        device && device->device.starts_with("fail:"))
      return std::unexpected(device->device.substr(5));
    args.events({me::StreamState{json_of(*next), true}});
  }
}

me::StreamPixels flood_frame(uint32_t k) {
  me::StreamPixels frame{7, "flood", 640, 360, {}};
  frame.pixels.assign(std::size_t{640} * 360, k);
  return frame;
}

std::expected<void, std::string> run(Runtime &runtime, EngineArgs args) {
  const std::string scenario = args.session.endpoint;
  if (scenario == "error") return std::unexpected(std::string("scripted failure"));

  // Events come from the runtime's threads as well as this one.
  std::promise<void> connected;
  boost::asio::post(runtime.context(), [&] {
    args.events({me::Connected{}});
    connected.set_value();
  });
  connected.get_future().wait();

  std::future<void> flood;
  if (scenario == "flood") {
    std::promise<void> done;
    flood = done.get_future();
    boost::asio::post(runtime.context(), [&args, done = std::move(done)]() mutable {
      for (uint32_t k = 0; !args.stop->load(); ++k) {
        args.events({flood_frame(k)});
        // A frame a millisecond is plenty to keep the writer busy.
        std::this_thread::sleep_for(1ms);
      }
      done.set_value();
    });
  }
  if (scenario == "fds") {
    const std::string stray = "stray\n";
    (void)!::write(STDOUT_FILENO, stray.data(), stray.size());
    args.events({me::StreamState{describe_descriptors(), true}});
  }
  auto result = echo(args);
  if (flood.valid()) {
    args.stop->store(true);
    flood.wait();
  }
  return result;
}

} // namespace

int main() { return engine::startup::worker_main(&run); }
