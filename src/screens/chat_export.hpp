// Exporting one chat's history to a folder of static files any browser opens without a server:
// "index.html" with every message, a fixed "style.css", a fixed "app.js" (search and a button to
// the latest message) and "files" with copies of the chosen attachment kinds up to a size limit.
// The export window starts the job; the frame takes its answer.
//
// The export is built in a hidden folder beside its final place (".velmora-export-", the
// process id, "-", the name and ".partial") and renamed to its final name only when every file is
// written and flushed, so a process killed at any step leaves either no export or a whole one; a
// hidden folder whose process is gone is removed by the next export into the same folder. The
// export's folder is 0700: it is the chat's history in the clear.
//
// Nothing in the page runs but "app.js": every stored text is made valid UTF-8 and escaped, links
// are only "files/" and a percent-encoded name, message URLs stay text, and an attachment a
// browser would open as a page (HTML, SVG, XML...) is copied under a name ending in ".txt".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"

namespace app {
class MessengerApp;
}
namespace client_core::service {
class ClientCore;
}
namespace client_core::models {
struct Message;
}

namespace chat_export {

// The kind of an exported attachment; its value indexes `ChatExportOptions::include`.
enum class ExportAttachmentKind : std::uint8_t {
  photo = 0,
  video = 1,
  voice = 2,
  video_message = 3,
  sticker = 4,
  gif = 5,
  file = 6,
};
inline constexpr std::size_t export_kind_count = 7;
using ExportKinds = std::array<bool, export_kind_count>;
// Photos on, the six others off.
inline constexpr ExportKinds default_export_kinds{true, false, false, false, false, false, false};

inline constexpr std::uint32_t min_size_limit_mb = 1;
inline constexpr std::uint32_t max_size_limit_mb = 2000;
inline constexpr std::uint32_t default_size_limit_mb = 8;
// History is read in pages of this many messages, up to the cap (the newest are kept).
inline constexpr std::size_t history_page_size = 250;
inline constexpr std::size_t history_cap = 250'000;

// The limit handed to the job: 0 counts as 1, and nothing above 2000.
std::uint32_t clamp_size_limit_mb(std::int64_t megabytes);

struct ChatExportOptions {
  std::string title;
  std::string destination; // the export folder is made inside it
  std::int64_t chat_id = 0;
  std::uint32_t size_limit_mb = default_size_limit_mb;
  ExportKinds include = default_export_kinds;
};

struct ChatExportReport {
  std::filesystem::path folder; // the export folder written
  std::uint64_t message_count = 0;
  std::uint64_t copied_attachments = 0;
  std::uint64_t skipped_attachments = 0; // shown as unavailable cards
};
using ExportResult = std::expected<ChatExportReport, std::string>;

// The window's state: kept between exports for as long as the program runs.
struct ExportWindow {
  bool open = false;
  std::optional<std::int64_t> chat_id;
  std::string chat_title;
  std::string folder;
  ExportKinds include = default_export_kinds;
  std::uint32_t size_limit_mb = default_size_limit_mb;
  // The folder picker while it is shown: the chosen folder, none when cancelled, or an error.
  std::optional<common::channel::Receiver<std::expected<std::optional<std::string>, std::string>>>
      folder_pick;
};

// The text with "&", "<", ">", the double quote and the apostrophe as HTML entities.
std::string html_escape(std::string_view text);
// A safe file-name part: letters and digits of any script, space, "-", "." and "_" kept, any
// other character "_", dots and spaces trimmed at both ends, at most 140 characters and 200 bytes
// (whole characters); "chat-history" when nothing is left.
std::string sanitize_file_name(std::string_view text);
// The size text of a file card: "1023 B", "1.5 KB", "1.0 MB", "2.0 GB" (1 KB is 1024 bytes).
std::string file_size_text(std::int64_t bytes);
// The whole "index.html" around the page body.
std::string export_html(std::string_view title, std::uint64_t message_count, std::string_view body);
// The card of an attachment that is not in "files": its name and why.
std::string skipped_attachment_html(std::string_view file_name, std::string_view reason);
// Creates (or truncates) the file, 0666 before the process mask, writes every byte and flushes
// it to disk.
std::expected<void, std::string> write_export_asset(const std::filesystem::path &path,
                                                    std::string_view bytes);
// The kind of an attachment of `message`.
ExportAttachmentKind attachment_export_kind(const client_core::models::Message &message,
                                            std::string_view mime_type, std::string_view file_name);

// Pages of a chat's history, oldest first: the newest page, and the page older than a message.
struct HistoryPages {
  std::function<std::expected<std::vector<client_core::models::Message>, std::string>(
      std::int64_t chat_id, std::size_t limit)>
      newest;
  std::function<std::expected<std::vector<client_core::models::Message>, std::string>(
      std::int64_t chat_id, std::int64_t before_message_id, std::size_t limit)>
      older;
};
// The whole stored history, oldest first, paged in as needed up to the newest `cap` messages,
// with neighbouring repeats of a message dropped.
std::expected<std::vector<client_core::models::Message>, std::string>
collect_history(const HistoryPages &pages, std::int64_t chat_id, std::size_t cap = history_cap);

// What a test may put in the export's way: a hook between steps (the step's name; tests stop the
// process there), the clock that names the folder, and the history's pages.
struct ExportSeams {
  std::function<void(std::string_view step)> step;
  std::function<std::int64_t()> now;
  std::optional<HistoryPages> pages;
};

// The export itself, on the calling thread, over a client core of the account.
ExportResult export_chat_history(client_core::service::ClientCore &core,
                                 const ChatExportOptions &options, const ExportSeams &seams = {});

// Starts the export on a thread over its own client core of the app's account; the receiver gets
// its one result (none when the thread died or could not start), and the window is woken then.
common::channel::Receiver<ExportResult> spawn_chat_export(app::MessengerApp &app,
                                                          ChatExportOptions options);

} // namespace chat_export
