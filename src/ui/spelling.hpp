// Spell checking of the program's multi-line editors, in front of one worker thread.
//
// The worker: one detached thread named "spelling", started by the first `worker()` call of the
// process, owns the spell checker and answers requests from a bounded queue of four, one at a
// time, in order. Each request carries its own reply channel and the repaint signal of the window
// whose editor asked; the worker replies, then asks for that window's next frame. The queue's
// sending end stays in a process-wide slot that is never destroyed, so the detached thread never
// outlives what it reads.
//
// The settings: the on/off switch and the personal dictionary, one record per toolkit context,
// loaded from "spelling.json" in the application data folder on first use and written back by
// `Settings::save` after each change in the menu.
//
// Per editor, on the interface thread, every frame: `check` before the editor's text edit (a
// session that sends the text after 300 ms without change, with at most one request in flight,
// and returns the answer minus the dictionary's words), `decorate` after it (underlines the
// misspelt glyphs and keeps an `Editor` record), and from the edit menu `menu` (suggestions,
// "Add to dictionary" and the Spelling sub-menu). Nothing here blocks the interface thread.
#pragma once

#include "client_core/spelling.hpp"
#include "common/channel.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace ui::spelling {

using client_core::spelling::SpellError;

// ---- Worker -------------------------------------------------------------------------------------

// The checked text, moved back unchanged, and the misspelt words or the checker's build error.
struct Reply {
  std::string text;
  std::expected<std::vector<SpellError>, std::string> outcome;
};

struct Request {
  std::string text;
  common::channel::Sender<Reply> reply;
  toolkit::RepaintSignal repaint;
};

inline constexpr std::size_t kQueueCapacity = 4;

// What the worker checks with; `SpellChecker` unless a test installs its own.
class Checker {
public:
  virtual ~Checker() = default;
  virtual std::vector<SpellError> check(std::string_view text) = 0;
};
using CheckerFactory = std::function<std::expected<std::unique_ptr<Checker>, std::string>()>;

// The built-in dictionaries (`SpellChecker::create`).
CheckerFactory default_checker_factory();
// The factory the process-wide worker builds its checker with; only a call before the first
// `worker()` has an effect.
void set_checker_factory(CheckerFactory factory);

// Starts a worker thread of its own and returns its queue; it ends once every sender is gone.
common::channel::Sender<Request> start_worker(CheckerFactory factory);
// The process-wide worker's queue, started on the first call.
const common::channel::Sender<Request> &worker();

// ---- Settings -----------------------------------------------------------------------------------

struct Settings {
  bool enabled = true;
  std::set<std::string> words; // byte-wise order
  std::optional<std::string> error;

  // Writes "spelling.json" through "spelling.json.tmp"; `error` tells how it went.
  void save();
};

// The file's exact bytes for these settings.
std::string settings_file_text(const Settings &settings);
// The settings a file's bytes give: the defaults with the reader's message when they do not parse.
Settings settings_from_file_text(std::string_view text);

struct SharedSettings {
  std::mutex lock;
  Settings value;
};

// The context's record, loaded from the file on the first call.
std::shared_ptr<SharedSettings> settings(toolkit::Context &ctx);

// ---- Editors ------------------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kSettleTime{300};
inline constexpr std::chrono::milliseconds kPollInterval{50};
inline constexpr std::string_view kWorkerDisconnected = "Spelling worker disconnected";

struct Session {
  std::optional<common::channel::Receiver<Reply>> pending;
  std::string text;
  std::vector<SpellError> errors;
  std::optional<std::string> error;
  std::chrono::steady_clock::time_point changed_at;
  bool requested = false;
};

struct SharedSession {
  std::mutex lock;
  Session value;
};

// What `decorate` underlined in the editor's last frame.
struct Editor {
  std::string text;
  std::vector<SpellError> errors; // by start offset
  std::shared_ptr<const toolkit::Galley> layout;
  toolkit::Vec2 origin;
};

std::shared_ptr<SharedSession> find_session(toolkit::Context &ctx, toolkit::Id editor);
const Editor *find_editor(toolkit::Context &ctx, toolkit::Id editor);

// Seams of a context, for tests: the monotonic clock and the queue requests go to.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
void set_clock(toolkit::Context &ctx, MonotonicClock clock);
void set_queue(toolkit::Context &ctx, common::channel::Sender<Request> queue);

// The current errors of the editor's text, minus the personal dictionary's words.
std::vector<SpellError> check(toolkit::Context &ctx, toolkit::Id editor, std::string_view text);

// Underlines the misspelt glyphs of the edit's output and records them for the menu.
void decorate(toolkit::Ui &ui, const toolkit::TextEditOutput &output,
              std::vector<SpellError> errors);

// ---- Menu ---------------------------------------------------------------------------------------

enum class Language : std::uint8_t { russian, english };

// A chosen suggestion: the byte range it replaces and its text.
struct Replacement {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string text;
  bool operator==(const Replacement &) const = default;
};

// The spelling section at the top of an editor's context menu. `replacement` is rewritten by
// every call: the suggestion clicked in this frame, or none.
void menu(toolkit::Ui &ui, toolkit::Id editor, std::string_view text, toolkit::Vec2 opened_at,
          std::uint64_t cursor, bool opened_by_pointer, Language language,
          std::optional<Replacement> &replacement);

// The licence texts of the two built-in dictionaries, under "Russian dictionary" and
// "English dictionary".
const std::string &licence_text();

} // namespace ui::spelling
