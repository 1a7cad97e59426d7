// The desktop widgets' line protocol and the parent's slots.
#include "app/linux_widgets.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/json.hpp"

#include "client_core/child_process.hpp"
#include "common/channel.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "ui/toolkit/context.hpp"

namespace linux_widgets {
namespace {

namespace jw = common::json_writer;
namespace sj = common::strict_json;
namespace cp = client_core::child_process;
using common::channel::Channel;
using common::channel::Receiver;
using common::channel::Sender;
using json = nlohmann::json;
using Instant = std::chrono::steady_clock::time_point;

constexpr std::size_t read_chunk = 8 * 1024;
// Indexed by `Content::index()` in `content_json`, so the order must stay that of the variant's
// alternatives. `content_from` spells the same names out again, so a renamed variant has to change
// in both places.
constexpr std::array<std::string_view, 3> content_names = {"Voice", "Recording", "GameProposal"};

// The one key of an externally tagged object, and its value.
struct Tagged {
  std::string name;
  // Borrowed from the parsed value given to `tagged`, so it must not be used after that value is
  // gone.
  const json *payload = nullptr;
};

std::expected<Tagged, std::string> tagged(const json &value) {
  if (!value.is_object() || value.size() != 1)
    return std::unexpected(std::string("not an object with exactly one key"));
  const auto entry = value.begin();
  return Tagged{entry.key(), &entry.value()};
}

std::expected<Content, std::string> content_from(const Tagged &t) {
  if (t.name == "Voice") {
    auto v = VoiceWidget::from_json(*t.payload);
    if (!v) return std::unexpected(v.error());
    return Content(std::move(*v));
  }
  if (t.name == "Recording") {
    auto v = RecordingWidget::from_json(*t.payload);
    if (!v) return std::unexpected(v.error());
    return Content(std::move(*v));
  }
  if (t.name == "GameProposal") {
    auto v = ProposalWidget::from_json(*t.payload);
    if (!v) return std::unexpected(v.error());
    return Content(std::move(*v));
  }
  return std::unexpected("unknown variant `" + t.name + "`");
}

// ---- writing to a child -------------------------------------------------------------------------

struct Hide {};
using PendingValue = std::variant<std::monostate, Hide, Content>;
// Holds the newest state not yet written: monostate for nothing new, `Hide` for a "null" line, or
// a content. The worker and its detached writer share ownership, so the cell lives until the later
// of the two lets go.
struct PendingCell {
  std::mutex lock;
  PendingValue value;
};
struct Wake {};

// A write to a child whose input is gone fails with EPIPE instead of ending the program: the
// writer keeps SIGPIPE blocked and takes back the one it raised.
void block_sigpipe() {
  // The mask belongs to the calling thread, so this has to run on the writer thread itself, before
  // its first write.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Works only while SIGPIPE is blocked, when a raised signal stays pending instead of being
// delivered. The zero timeout makes each wait a poll, so the loop ends as soon as none is pending.
void drop_raised_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
  }
}

// A pipe may take part of the bytes: if 4 of 10 are accepted, the prefix is removed and the next
// turn writes the other 6. The call may block on a child that reads slowly, which is why it
// belongs on the writer thread.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (errno == EPIPE) drop_raised_sigpipe();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A null `content` stands for hiding and is sent as "null". False tells the writer to stop, after
// which it closes the pipe.
bool write_content_line(int fd, const Content *content) {
  std::string line = "null";
  if (content != nullptr) {
    auto text = content_json(*content);
    if (!text) return false; // not expressible as JSON: the child loses its input
    line = std::move(*text);
  }
  line += '\n';
  return write_all(fd, line);
}

// Owns `fd` and closes it on every way out of the loop. The first content needs no wake; later
// ones come through the cell. The loop ends when a write fails or when the worker, and with it the
// wake sender, is gone.
void run_writer(int fd, Receiver<Wake> wake, std::shared_ptr<PendingCell> pending, Content first) {
  block_sigpipe();
  if (write_content_line(fd, &first)) {
    while (wake.recv()) {
      PendingValue value;
      {
        const std::lock_guard guard(pending->lock);
        // The value is moved out under the lock but written after it is released, so a blocked
        // write cannot hold up `post` on the interface thread.
        value = std::exchange(pending->value, std::monostate{});
      }
      // A wake can find the cell empty. If the writer has received the wake for A but not yet
      // locked the cell, `post` may store B and wake again; the writer then takes B, and the
      // second wake has nothing left.
      if (std::holds_alternative<std::monostate>(value)) continue;
      // Gives null for `Hide`, which `write_content_line` turns into "null".
      const Content *content = std::get_if<Content>(&value);
      if (!write_content_line(fd, content)) break;
    }
  }
  ::close(fd);
}

// Owns `fd`. A line that does not parse is skipped and reading goes on, so one bad line does not
// cost the later actions.
void run_reader(int fd, Sender<Action> actions, Waker waker) {
  LineReader lines(fd, max_action_line_bytes);
  while (auto line = lines.next()) {
    auto parsed = parse_action(*line);
    if (!parsed) continue;
    if (auto sent = actions.try_send(std::move(*parsed)); !sent) {
      if (sent.error() == common::channel::TrySendError::disconnected) break;
      continue; // the frame has not taken the earlier ones yet: a person clicks slower than this
    }
    // Requested after the action is queued, so the frame it causes can already find the action.
    waker.request();
  }
  ::close(fd);
}

// Makes a second descriptor for the same pipe end, so the thread's copy stays open when the child
// handle closes its own. Close-on-exec keeps it out of programs started later, which could
// otherwise hold the pipe open. Gives -1 for a negative input or a failed copy.
int take_descriptor(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

std::string own_executable_error(const std::error_code &error) {
  return "could not find the program's own executable: " + error.message();
}

const ui::toolkit::Id enabled_id = ui::toolkit::Id::from_text("linux-widgets-enabled");
// In the order of `SlotIndex`: `want` indexes by the enum, and `finish` uses the same position for
// the id and the slot.
const std::array<ui::toolkit::Id, 3> wanted_ids = {
    ui::toolkit::Id::from_text("linux-widgets-wanted-voice"),
    ui::toolkit::Id::from_text("linux-widgets-wanted-recording"),
    ui::toolkit::Id::from_text("linux-widgets-wanted-game-proposal")};

void want(ui::toolkit::Context &ctx, SlotIndex slot, Content content) {
  ctx.insert_temp(wanted_ids[static_cast<std::size_t>(slot)], std::move(content));
}

} // namespace

// ---- the line protocol --------------------------------------------------------------------------

std::optional<std::string> content_json(const Content &content) {
  // Wraps the payload under its variant name, as in {"Recording":payload}. When the proposal
  // reports that it could not be written, the partly built text is discarded.
  std::string out = "{";
  jw::append_string(out, content_names[content.index()]);
  out += ':';
  bool written = true;
  std::visit(
      [&](const auto &payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, ProposalWidget>)
          written = payload.append_json(out);
        else
          payload.append_json(out);
      },
      content);
  if (!written) return std::nullopt;
  out += '}';
  return out;
}

// The inverse of `parse_action`. A button with index 2 becomes {"Button":2}, while `Close`, having
// no payload, becomes the bare string "Close".
std::string action_json(const Action &action) {
  std::string out;
  std::visit(
      [&](const auto &a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, action::Close>) {
          out = "\"Close\"";
        } else if constexpr (std::is_same_v<T, action::Button>) {
          out = "{\"Button\":";
          jw::append_uint(out, a.index);
          out += '}';
        } else if constexpr (std::is_same_v<T, recording_ui::Shortcut>) {
          out = "{\"Shortcut\":";
          a.append_json(out);
          out += '}';
        } else {
          out = "{\"GameProposal\":";
          jw::ObjectWriter w(out);
          w.string("path", a.path);
          w.boolean("accept", a.accept);
          w.close();
          out += '}';
        }
      },
      action);
  return out;
}

// The two layers of the result differ: an error means the line was refused, and a success holding
// an empty optional means "null", the request to hide.
std::expected<std::optional<Content>, std::string> parse_optional_content(std::string_view line) {
  auto value = sj::parse(line);
  if (!value) return std::unexpected(value.error());
  // Has to come before `tagged`, which would refuse null as not being an object.
  if (value->is_null()) return std::optional<Content>();
  auto t = tagged(*value);
  if (!t) return std::unexpected(t.error());
  auto content = content_from(*t);
  if (!content) return std::unexpected(content.error());
  return std::optional<Content>(std::move(*content));
}

// Accepts `Close` in two forms, the string "Close" and the object {"Close":null}. The other
// variants need the object form with their payload.
std::expected<Action, std::string> parse_action(std::string_view line) {
  auto value = sj::parse(line);
  if (!value) return std::unexpected(value.error());
  if (value->is_string()) {
    if (value->get_ref<const std::string &>() == "Close") return Action(action::Close{});
    return std::unexpected("unknown variant `" + value->get<std::string>() + "`");
  }
  auto t = tagged(*value);
  if (!t) return std::unexpected(t.error());
  const json &payload = *t->payload;
  if (t->name == "Close") {
    if (!payload.is_null()) return std::unexpected(std::string("`Close` carries no value"));
    return Action(action::Close{});
  }
  if (t->name == "Button") {
    auto index = sj::as<std::uint64_t>(payload, "Button");
    if (!index) return std::unexpected(index.error());
    return Action(action::Button{*index});
  }
  if (t->name == "Shortcut") {
    auto shortcut = recording_ui::Shortcut::from_json(payload);
    if (!shortcut) return std::unexpected(shortcut.error());
    return Action(std::move(*shortcut));
  }
  if (t->name == "GameProposal") {
    auto reader = sj::ObjectReader::of(payload);
    if (!reader) return std::unexpected(reader.error());
    auto path = reader->required<std::string>("path");
    if (!path) return std::unexpected(path.error());
    auto accept = reader->required<bool>("accept");
    if (!accept) return std::unexpected(accept.error());
    return Action(action::GameProposal{std::move(*path), *accept});
  }
  return std::unexpected("unknown variant `" + t->name + "`");
}

// Contents of different kinds are unequal; those of the same kind are compared by the payload's
// own equality.
bool same_content(const Content &a, const Content &b) { return a == b; }

// Joins a line from as many chunks as it spans; `start_` marks the unread rest of `buffer_`
// between calls. For "a\nb" it gives "a", "b", then none. An empty line in the middle comes back
// as an empty string, not as the end.
std::optional<std::string> LineReader::next() {
  if (stopped_) return std::nullopt;
  std::string line;
  bool dropping = false;
  while (true) {
    const std::size_t newline = buffer_.find('\n', start_);
    const std::size_t end = newline == std::string::npos ? buffer_.size() : newline;
    if (!dropping) {
      // Checked before appending, so `line` never grows past the limit; a length of exactly
      // `max_line_` is kept. With a limit of 5, "abc" followed by "defg\n" makes 3 + 4 = 7, so the
      // text is dropped up to its line break and reading resumes behind it.
      if (line.size() + (end - start_) > max_line_) {
        dropping = true;
        line.clear();
        line.shrink_to_fit();
      } else {
        line.append(buffer_, start_, end - start_);
      }
    }
    if (newline != std::string::npos) {
      start_ = newline + 1;
      if (dropping) {
        dropping = false;
        continue;
      }
      if (!common::utf8::valid(line)) {
        stopped_ = true;
        return std::nullopt;
      }
      return line;
    }
    // Everything in the buffer has been appended or dropped by now, so `fill` may overwrite it.
    buffer_.clear();
    start_ = 0;
    if (!fill()) {
      stopped_ = true;
      // The last line may end without a line break.
      if (dropping || line.empty() || !common::utf8::valid(line)) return std::nullopt;
      return line;
    }
  }
}

// Replaces the buffer rather than adding to it, so the caller must have used up the old bytes.
// After an end or error it does not read again.
bool LineReader::fill() {
  if (ended_) return false;
  char chunk[read_chunk];
  while (true) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.assign(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// ---- the worker of one child --------------------------------------------------------------------

class Worker {
public:
  // Spawns the child, gives each thread its own pipe end, then starts the writer and the reader.
  // An error leaves no worker behind, and the slot decides when to try again.
  static std::expected<std::unique_ptr<Worker>, std::string>
  start(const Content &content, const Launch &launch, const Waker &waker) {
    std::filesystem::path exe = launch.executable;
    if (exe.empty()) {
      std::error_code error;
      exe = std::filesystem::read_symlink("/proc/self/exe", error);
      if (error) return std::unexpected(own_executable_error(error));
    }
    auto child = cp::spawn_at(
        exe.string(), {"--desktop-widget-worker"},
        {.input = cp::Stream::pipe, .output = cp::Stream::pipe, .error = cp::Stream::inherit});
    if (!child) return std::unexpected(child.error());
    // The threads own their ends; the handle keeps only the process.
    const int input = take_descriptor(child->input_fd());
    const int output = take_descriptor(child->output_fd());
    child->close_input();
    child->close_output();
    // One copy may have succeeded while the other failed, so each is closed only if it exists.
    if (input < 0 || output < 0) {
      if (input >= 0) ::close(input);
      if (output >= 0) ::close(output);
      return std::unexpected(std::string("could not keep the widget's pipes: ") +
                             std::strerror(errno));
    }
    auto [wake_sender, wake_receiver] = Channel<Wake>::bounded(1);
    auto [action_sender, action_receiver] = Channel<Action>::bounded(max_queued_actions);
    auto pending = std::make_shared<PendingCell>();
    // Built before the threads, so if either fails to start, the worker's destructor ends the
    // child.
    std::unique_ptr<Worker> worker(
        new Worker(std::move(*child), std::move(wake_sender), pending, std::move(action_receiver)));
    try {
      // The thread gets its own copy of `content`, since the caller's may change or vanish while
      // the writer still runs. Detaching means nobody waits for a write that blocks.
      std::thread(run_writer, input, std::move(wake_receiver), pending, content).detach();
    } catch (const std::system_error &e) {
      ::close(input);
      ::close(output);
      return std::unexpected(std::string(e.what()));
    }
    // From here the writer owns `input`. A failure therefore closes just `output`: closing `input`
    // here too could hit an unrelated descriptor that has since received the same number.
    try {
      std::thread(run_reader, output, std::move(action_sender), waker).detach();
    } catch (const std::system_error &e) {
      ::close(output);
      return std::unexpected(std::string(e.what()));
    }
    return worker;
  }

  ~Worker() { child_.abandon(); } // kill and reap; the members then wake the writer

  // A failed status query counts as exited too, so the slot replaces a child it can no longer
  // watch.
  bool exited() {
    const auto state = child_.try_wait();
    return !state || state->has_value();
  }

  // Overwrites a value the writer has not taken yet, so intermediate states are skipped. The value
  // is stored before the wake is sent; the other way round, the writer could wake, find nothing
  // and go back to sleep.
  void post(const std::optional<Content> &wanted) {
    {
      const std::lock_guard guard(pending_->lock);
      if (wanted)
        pending_->value = *wanted;
      else
        pending_->value = Hide{};
    }
    (void)wake_.try_send(Wake{}); // a full channel already wakes the writer
  }

  // Empties the queue without waiting for more.
  std::vector<Action> take_actions() {
    std::vector<Action> out;
    while (auto a = actions_.try_recv())
      out.push_back(std::move(*a));
    return out;
  }

  int pid() const { return child_.pid(); }

private:
  Worker(cp::Child child, Sender<Wake> wake, std::shared_ptr<PendingCell> pending,
         Receiver<Action> actions)
      : child_(std::move(child)), wake_(std::move(wake)), pending_(std::move(pending)),
        actions_(std::move(actions)) {}

  cp::Child child_;
  Sender<Wake> wake_;
  std::shared_ptr<PendingCell> pending_;
  // Once this receiver is gone, the reader's next `try_send` reports a disconnect and the thread
  // ends.
  Receiver<Action> actions_;
};

// ---- slots --------------------------------------------------------------------------------------

Slot::Slot() = default;
// Defaulted here and not in the header, because destroying or replacing the `unique_ptr` needs the
// complete `Worker` type.
Slot::~Slot() = default;
Slot::Slot(Slot &&) noexcept = default;
Slot &Slot::operator=(Slot &&) noexcept = default;

std::optional<int> Slot::child_pid() const {
  if (!worker_) return std::nullopt;
  return worker_->pid();
}

std::vector<Action> Slot::take_actions() {
  return worker_ ? worker_->take_actions() : std::vector<Action>{};
}

// Called once per frame for each slot. It first clears away an exited child, then either posts a
// change to the running one or considers a start.
void Slot::update(const std::optional<Content> &wanted, const Launch &launch, const Waker &waker) {
  const Instant now = launch.clock ? launch.clock() : std::chrono::steady_clock::now();
  if (worker_ && worker_->exited()) {
    worker_.reset();
    current_.reset();
    // With content still wanted, this same call falls through to the delay check below and
    // returns. An exit noticed at 10 s allows no start at 12.9 s but does at 13 s.
    restart_at_ = now + restart_delay;
  }
  if (worker_) {
    // The child is already hidden, so no further "null" is sent each frame.
    if (!wanted && !current_) return;
    if (wanted && current_ && same_content(*wanted, *current_)) return;
    worker_->post(wanted);
    current_ = wanted;
    return;
  }
  if (!wanted) return;
  if (restart_at_ && now < *restart_at_) return;
  auto started = Worker::start(*wanted, launch, waker);
  if (!started) {
    const std::string message = "Could not start the desktop widget: " + started.error() + "\n";
    if (launch.report)
      launch.report(message);
    else
      std::cerr << message << std::flush;
    restart_at_ = now + restart_delay;
    return;
  }
  worker_ = std::move(*started);
  // The writer sends this content as its first line, so no `post` is needed. Recording it keeps
  // the next frame from sending the same content again.
  current_ = wanted;
}

// ---- the three slots in the frame ---------------------------------------------------------------

void Widgets::begin(app::FrameHost &host) {
  const char *display = std::getenv("DISPLAY");
  const bool on =
      display != nullptr && *display != '\0' && host.display_kind() == app::DisplayKind::wayland;
  // Kept in the context so that drawing code can ask `enabled` without access to this object.
  host.ctx().insert_temp(enabled_id, on);
  waker_ = host.waker();
}

void Widgets::finish(app::FrameHost &host, const ActionHandlers &handlers) {
  ui::toolkit::Context &ctx = host.ctx();
  // Read before the flag is removed below; after that `enabled` gives false until the next
  // `begin`.
  const bool on = enabled(ctx);
  std::array<std::optional<Content>, 3> wanted;
  for (std::size_t i = 0; i < wanted_ids.size(); ++i) {
    // Copied because the stored content is removed on the next line. When the widgets are off,
    // nothing is wanted, so running children are told to hide.
    if (const Content *c = ctx.get_temp<Content>(wanted_ids[i]); c != nullptr && on) wanted[i] = *c;
    // Removed even when the widgets are off, so a content must be requested again each frame to
    // stay visible.
    ctx.remove_temp<Content>(wanted_ids[i]);
  }
  ctx.remove_temp<bool>(enabled_id);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    slots_[i].update(wanted[i], launch_, waker_);

  // The actions are taken even if no handler is set, which keeps the queue from filling up.
  // Handlers run after all slots have been updated, so what they change shows in a later frame.
  for (const Action &a : slot(SlotIndex::recording).take_actions())
    if (handlers.recording) handlers.recording(a);
  // Other kinds of action from this child are taken and ignored.
  for (const Action &a : slot(SlotIndex::game_proposal).take_actions()) {
    const auto *decision = std::get_if<action::GameProposal>(&a);
    if (decision != nullptr && handlers.game_proposal)
      handlers.game_proposal(decision->path, decision->accept);
  }
}

bool enabled(ui::toolkit::Context &ctx) {
  const bool *flag = ctx.get_temp<bool>(enabled_id);
  return flag != nullptr && *flag;
}

// The slot must match the kind of content: `want` stores any `Content` under any index without
// checking.
void show_voice(ui::toolkit::Context &ctx, VoiceWidget voice) {
  want(ctx, SlotIndex::voice, std::move(voice));
}
void show_recording(ui::toolkit::Context &ctx, RecordingWidget recording) {
  want(ctx, SlotIndex::recording, std::move(recording));
}
void show_game_proposal(ui::toolkit::Context &ctx, ProposalWidget proposal) {
  want(ctx, SlotIndex::game_proposal, std::move(proposal));
}

} // namespace linux_widgets
