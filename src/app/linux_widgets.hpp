// The desktop widgets: the voice overlay, the recording controls and the game proposal shown by
// child processes of this executable ("--desktop-widget-worker") when the main window runs on
// Wayland and an X display is there. This header is the line protocol between the two and the
// parent's three slots; the child is linux_widgets_worker.cpp.
//
// Protocol: one compact JSON text per line. `Content` goes to the child's standard input
// ("null" hides its window), `Action` comes back on its standard output. Enums are externally
// tagged; a reader skips unknown keys inside a payload and refuses an unknown variant, a missing
// key, a wrong type or a second outer key.
//
// A slot per frame: Idle -> Running when a content is wanted and the child starts; Running ->
// Running with a new pending value whenever the wanted content changes ("null" when nothing is
// wanted: the child hides but stays); Running -> Backing off (no start for 3 s) when the child is
// found exited; a failed start backs off as well. Only the interface thread touches the slots,
// and it never reads or writes a pipe: each child has a writer thread, woken through a channel of
// one, that takes the newest pending value from a cell (so a slow child gets only the latest
// state), and a reader thread that queues the child's actions (at most `max_queued_actions`, so a
// flooding child cannot grow this process) and wakes the window. Dropping a worker kills and
// reaps its child; its threads then end on their own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calls_ui/voice_widget.hpp"
#include "game_activity/proposal_widget.hpp"
#include "recording_ui/recording_widget.hpp"
#include "ui/frame_host.hpp"

namespace ui::toolkit {
class Context;
}

namespace linux_widgets {

using calls_ui::VoiceWidget;
using game_activity::ProposalWidget;
using recording_ui::RecordingWidget;

// Variants in order: Voice, Recording, GameProposal.
using Content = std::variant<VoiceWidget, RecordingWidget, ProposalWidget>;

namespace action {
struct Button {
  std::uint64_t index = 0; // 0 start or resume, 1 pause, 2 stop
  bool operator==(const Button &) const = default;
};
struct Close {
  bool operator==(const Close &) const = default;
};
struct GameProposal {
  std::string path;
  bool accept = false;
  bool operator==(const GameProposal &) const = default;
};
} // namespace action

// Variants in order: Button, Shortcut, Close, GameProposal.
using Action =
    std::variant<action::Button, recording_ui::Shortcut, action::Close, action::GameProposal>;

// Lines longer than these are skipped whole (memory stays bounded whatever the peer sends).
inline constexpr std::size_t max_content_line_bytes = 32 * 1024 * 1024;
inline constexpr std::size_t max_action_line_bytes = 64 * 1024;
// Actions read but not yet taken by a frame; a child that sends more meanwhile loses the rest.
inline constexpr std::size_t max_queued_actions = 64;

// ---- the line protocol --------------------------------------------------------------------------

// The compact JSON of a content, without the line break; none when it cannot be written (a
// proposal path that is not UTF-8).
std::optional<std::string> content_json(const Content &content);
std::string action_json(const Action &action);
// A content line, or "null" (none); an error for anything else.
std::expected<std::optional<Content>, std::string> parse_optional_content(std::string_view line);
std::expected<Action, std::string> parse_action(std::string_view line);

// Whether sending `wanted` to a child showing `current` would change anything.
bool same_content(const Content &a, const Content &b);

// Reads a descriptor line by line through an 8 KiB buffer. A line longer than `max_line` bytes is
// dropped whole, so memory stays bounded whatever the peer sends.
class LineReader {
public:
  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}
  // The next line without its "\n" (the last one may lack it); none at the end of the stream, at a
  // read error or at a line that is not UTF-8, and from then on.
  std::optional<std::string> next();

private:
  bool fill();
  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;   // the descriptor gave its end or an error
  bool stopped_ = false; // nothing more is read
};

// ---- the parent's slots -------------------------------------------------------------------------

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Launch {
  std::filesystem::path executable; // the running executable when empty
  Clock clock;                      // the steady clock when empty
  // Where "Could not start the desktop widget: …" goes; standard error when empty.
  std::function<void(std::string_view)> report;
};

inline constexpr std::chrono::seconds restart_delay{3};

class Worker;

class Slot {
public:
  Slot();
  ~Slot();
  Slot(Slot &&) noexcept;
  Slot &operator=(Slot &&) noexcept;

  void update(const std::optional<Content> &wanted, const Launch &launch, const app::Waker &wake);
  // Every action the child sent since the last call, in order.
  std::vector<Action> take_actions();

  bool has_worker() const { return worker_ != nullptr; }
  const std::optional<Content> &current() const { return current_; }
  std::optional<int> child_pid() const;

private:
  std::unique_ptr<Worker> worker_;
  std::optional<Content> current_;
  std::optional<std::chrono::steady_clock::time_point> restart_at_;
};

// Where the actions go: the recording slot's (any kind) and the proposal slot's decisions.
struct ActionHandlers {
  std::function<void(const Action &)> recording;
  std::function<void(const std::string &path, bool accept)> game_proposal;
};

enum class SlotIndex { voice, recording, game_proposal };

using app::Waker;

class Widgets {
public:
  Widgets() = default;
  explicit Widgets(Launch launch) : launch_(std::move(launch)) {}

  // Before the frame's logic: the enabled flag of this frame (DISPLAY set and not empty, and the
  // main window on Wayland), and the window's waker for the readers.
  void begin(app::FrameHost &host);
  // After the logic: the three slots follow what was wanted this frame, then the actions are
  // handed on.
  void finish(app::FrameHost &host, const ActionHandlers &handlers);

  Slot &slot(SlotIndex index) { return slots_[static_cast<std::size_t>(index)]; }

private:
  Launch launch_;
  Waker waker_;
  std::array<Slot, 3> slots_;
};

// The flag `Widgets::begin` stored this frame; false when none was.
bool enabled(ui::toolkit::Context &ctx);
// The contents wanted this frame (each frame starts with none).
void show_voice(ui::toolkit::Context &ctx, VoiceWidget voice);
void show_recording(ui::toolkit::Context &ctx, RecordingWidget recording);
void show_game_proposal(ui::toolkit::Context &ctx, ProposalWidget proposal);

// ---- the child ----------------------------------------------------------------------------------

// The worker mode: none unless the first argument after the program is exactly
// "--desktop-widget-worker"; else the process's exit status. Reads standard input.
std::optional<int> run_from_args(std::span<const std::string> args);

} // namespace linux_widgets
