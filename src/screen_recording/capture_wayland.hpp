// Wayland screen capture through the desktop portal's ScreenCast interface: the session, the
// desktop's screen dialog, and the PipeWire stream that the recorder's `pipewiresrc` reads.
//
// `Capture::start` runs on the recording thread. It drives two portal phases on a runtime of
// its own, each in steps of at most 100 ms with a look at the recorder's commands before every
// step and 60 s per phase:
//   checking -> session phase (proxy, host registration, CreateSession)
//            -> selection phase (`select_screen`: SelectSources, Start, OpenPipeWireRemote)
//            -> ready (a `Capture`) -> closed (the `Capture` dropped).
// A stop command (or a recorder that is gone) cancels; a failure or a time-out in the selection
// phase closes the session first. Dropping a `Capture` closes the session (at most 2 s), shuts
// its runtime down, releases the session and only then closes the PipeWire descriptor.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/channel.hpp"
#include "screen_recording/command.hpp"
#include "screen_recording/portal.hpp"

namespace screen_recording::capture_wayland {

inline constexpr const char *screen_cast_interface = "org.freedesktop.portal.ScreenCast";
inline constexpr std::uint32_t required_version = 2;
inline constexpr const char *no_plugin_text =
    "Wayland recording requires the GStreamer PipeWire plugin.";
inline constexpr const char *timed_out_text = "Screen selection timed out.";
inline constexpr const char *no_screen_text = "No screen selected";

// The limits of the portal dialogue; tests shorten them or bring their own clock.
struct Timing {
  std::chrono::milliseconds step{100};
  std::chrono::milliseconds phase_limit{60'000};
  std::chrono::milliseconds close_limit{2'000};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The ScreenCast interface of the portal on the process's portal connection, with the version
// read when it was made (1 when the reply held none).
struct ScreenCastProxy {
  GDBusConnection *connection = nullptr;
  std::uint32_t version = 1;
};

// A portal session; used only to close it.
struct Session {
  GDBusConnection *connection = nullptr;
  std::string path;
};

struct Selection {
  portal::OwnedFd fd; // the PipeWire remote
  std::uint32_t node_id = 0;
};

struct OpenedSession {
  ScreenCastProxy proxy;
  std::shared_ptr<const Session> session;
};

// ---- portal tasks -----------------------------------------------------------------------------

// A portal operation, started on its first step and driven only by steps; destroying it drops
// its pending call and subscription.
class PortalTask {
public:
  virtual ~PortalTask() = default;
  bool finished() const { return finished_; }
  // Runs the runtime for at most `limit`, starting the operation on the first call; true when
  // the operation has finished (a result there when the limit passes counts).
  bool step(std::chrono::milliseconds limit);

protected:
  explicit PortalTask(portal::Runtime &runtime) : runtime_(runtime) {}
  virtual void begin() = 0;
  portal::Runtime &runtime_;
  bool finished_ = false;

private:
  bool begun_ = false;
};

template <class T> class Task : public PortalTask {
public:
  // The result, once; only after `finished()`.
  std::expected<T, std::string> take() { return std::move(*outcome_); }

protected:
  explicit Task(portal::Runtime &runtime) : PortalTask(runtime) {}
  void complete(std::expected<T, std::string> outcome) {
    outcome_ = std::move(outcome);
    finished_ = true;
  }

private:
  std::optional<std::expected<T, std::string>> outcome_;
};

struct Elapsed {};
template <class T> using WaitOutcome = std::variant<std::expected<T, std::string>, Elapsed>;

// One waiting step: the task's result when it finished within `step`, else `Elapsed`; the task
// is left as it stands for the next step.
template <class T>
WaitOutcome<T> wait_for_portal(Task<T> &task, std::chrono::milliseconds step = Timing{}.step) {
  if (task.step(step)) return task.take();
  return Elapsed{};
}

// One phase: a look at the commands before every step, and `timing.phase_limit` from the
// phase's start; none when it was cancelled (a stop command, or a recorder that is gone).
template <class T>
std::optional<std::expected<T, std::string>>
run_phase(Task<T> &task, common::channel::Receiver<Command> &commands, const Timing &timing) {
  const auto begun = timing.now();
  for (;;) {
    const auto command = commands.try_recv();
    if (command ? *command == Command::Stop
                : command.error() == common::channel::TryRecvError::disconnected)
      return std::nullopt;
    // A pause or resume before the recording exists has nothing to act on: it is dropped.
    auto outcome = wait_for_portal(task, timing.step);
    if (auto *ready = std::get_if<std::expected<T, std::string>>(&outcome))
      return std::move(*ready);
    if (timing.now() - begun > timing.phase_limit)
      return std::expected<T, std::string>(std::unexpected(std::string(timed_out_text)));
  }
}

// The session phase's operation: the ScreenCast proxy with its version, the host registration
// (its outcome ignored) and CreateSession.
std::unique_ptr<Task<OpenedSession>> open_session(portal::Runtime &runtime);

// The selection phase's operation: the version check, the cursor mode, SelectSources, Start and
// OpenPipeWireRemote. `proxy` and `session` must outlive the task.
std::unique_ptr<Task<Selection>>
select_screen(portal::Runtime &runtime, const ScreenCastProxy &proxy, const Session &session);

// Asks the portal to close `session`, running `runtime` for at most `limit`; the outcome is
// dropped.
void close_session(portal::Runtime &runtime, const Session &session,
                   std::chrono::milliseconds limit = Timing{}.close_limit);

// ---- the capture ------------------------------------------------------------------------------

class Capture {
public:
  // The capture; none when the start was cancelled; or the error text.
  using Started = std::expected<std::optional<Capture>, std::string>;
  static Started start(common::channel::Receiver<Command> &commands, const Timing &timing = {});

  Capture(Capture &&other) noexcept = default;
  Capture &operator=(Capture &&) = delete;
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  ~Capture();

  int fd() const { return fd_.get(); }
  std::uint32_t node_id() const { return node_id_; }

private:
  Capture(std::unique_ptr<portal::Runtime> runtime, std::shared_ptr<const Session> session,
          portal::OwnedFd fd, std::uint32_t node_id, std::chrono::milliseconds close_limit)
      : runtime_(std::move(runtime)), session_(std::move(session)), fd_(std::move(fd)),
        node_id_(node_id), close_limit_(close_limit) {}

  std::unique_ptr<portal::Runtime> runtime_;
  std::shared_ptr<const Session> session_;
  portal::OwnedFd fd_;
  std::uint32_t node_id_ = 0;
  std::chrono::milliseconds close_limit_;
};

} // namespace screen_recording::capture_wayland
