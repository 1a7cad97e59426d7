// The "Report chat" window: a category from the fixed tree, the reason, the submission, and the
// account's earlier reports ("My reports").
//
// The whole window is one `Report` value in the toolkit's temporary data, so at most one report
// window is open; opening it for another chat replaces it. Network work runs on a short worker
// thread with its own store and client core, which shares only the result slot with the window;
// the interface locks the slot once per frame. Pages: choosing (the category list), describing
// (the reason field), waiting (spinner; the buttons are hidden, so at most one worker runs),
// sent (the server's id), history. An error keeps the page and adds a red line; a retry sends
// the same `report_id`. Interface thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client_core/models.hpp"
#include "client_core/protocol/reports.hpp"

namespace app {
class MessengerApp;
}
namespace ui::toolkit {
class Context;
class Ui;
} // namespace ui::toolkit

namespace report_ui {

using client_core::protocol::reports::ReportReceipt;

// The longest reason the form takes, in characters.
inline constexpr std::size_t comment_limit = 4000;

struct Category {
  std::string_view ru;
  std::string_view en;                // also the key of the interface text cache
  std::span<const Category> children; // empty for a leaf
};

// The top level of the built-in category tree, in order.
std::span<const Category> categories();

// What a worker leaves in the slot: the server's id of a submitted report, or the history.
using Submitted = std::expected<std::string, std::string>;
using History = std::expected<std::vector<ReportReceipt>, std::string>;
using WorkerResult = std::variant<Submitted, History>;

struct Slot {
  std::mutex lock;
  std::optional<WorkerResult> result;
};

struct Report {
  std::string chat_remote_id;
  std::string report_id; // fixed for the life of the window
  std::vector<const Category *> category_path;
  std::string comment;
  std::vector<ReportReceipt> history;
  std::optional<std::string> error;
  std::optional<std::string> notice; // the server's id after a submission
  int64_t chat_id = 0;
  int64_t reporter_id = 0;
  std::shared_ptr<Slot> worker; // present while a worker runs; shared by copies
  bool history_open = false;
};

// A random version-4 UUID as 32 lower-case hex digits, no dashes.
std::string new_report_id();
// The built-in labels of the path joined by " › ", English or Russian.
std::string category_text(std::span<const Category *const> path, bool english);
// The categories offered under the path: the top level, or the last category's children.
std::span<const Category> offered(std::span<const Category *const> path);
// Whether the comment may be sent: not blank and at most `comment_limit` characters.
bool comment_allowed(std::string_view comment);
// "resolved" and "dismissed" (exactly) have labels of their own; anything else is pending.
enum class StatusLabel { reviewed, dismissed, pending };
StatusLabel status_label(std::string_view status);

// Starts a report for the chat, replacing any open one. Nothing happens when the chat has no
// server id, or no profile with a server user id is signed in.
void open(app::MessengerApp &app, ui::toolkit::Context &ctx, const client_core::models::Chat &chat);
// Draws the window while a report is open; the window layer calls it every frame.
void show(ui::toolkit::Ui &ui, app::MessengerApp &app, double now);
// The open report, none when the window is closed.
const Report *current(ui::toolkit::Context &ctx);

} // namespace report_ui
