// Exporting one chat's history to a folder: the messages as one HTML page and, beside it, the
// attachment kinds the user chose up to a size limit. The export window starts the job; the frame
// takes its answer.
//
// The export is built in a hidden folder beside its final place (".velmora-export-", the
// process id, "-", the name and ".partial") and renamed to its final name only when every file is
// written and flushed, so a process killed at any step leaves either no export or a whole one; a
// hidden folder whose process is gone is removed by the next export into the same folder. The
// export's folder is 0700 and its files 0600: it is the chat's history in the clear.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.hpp"

namespace app {
class MessengerApp;
}
namespace client_core::storage {
class SqliteStore;
}

namespace chat_export {

struct ChatExportReport {
  std::string path; // the export's folder
  std::uint64_t messages = 0;
  std::uint64_t files = 0;   // attachments copied
  std::uint64_t skipped = 0; // chosen attachments left out: too large, missing or unreadable
};
using ExportResult = std::expected<ChatExportReport, std::string>;

// Which attachment kinds are copied with the history, in the window's order.
struct ExportKinds {
  bool photos = true;
  bool videos = false;
  bool voice_messages = false;
  bool video_messages = false;
  bool stickers = false;
  bool gifs = false;
  bool files = false;
};

inline constexpr std::uint32_t min_size_limit_mb = 1;
inline constexpr std::uint32_t max_size_limit_mb = 2000;
inline constexpr std::uint32_t default_size_limit_mb = 8;

// The limit handed to the job: 0 counts as 1, and nothing above 2000.
std::uint32_t clamp_size_limit_mb(std::int64_t megabytes);

// The window's state: kept between exports for as long as the program runs.
struct ExportWindow {
  bool open = false;
  std::optional<std::int64_t> chat_id;
  std::string chat_title;
  std::string folder;
  ExportKinds kinds;
  std::uint32_t size_limit_mb = default_size_limit_mb;
  // The folder picker while it is shown: the chosen folder, none when cancelled, or an error.
  std::optional<common::channel::Receiver<std::expected<std::optional<std::string>, std::string>>>
      folder_pick;
};

struct ExportRequest {
  std::int64_t chat_id = 0;
  std::string chat_title;
  std::filesystem::path folder;
  std::uint32_t size_limit_mb = default_size_limit_mb;
  ExportKinds kinds;
  std::int64_t exported_at = 0; // Unix seconds: names the export's folder
};

// The text with &, <, >, " and ' as HTML entities.
std::string html_escaped(std::string_view text);
// A file or folder name made of the text: path separators, control characters and the
// characters file managers stumble on become "_", leading dots go, at most 80 bytes (whole
// UTF-8 characters); `fallback` when nothing is left.
std::string safe_file_name(std::string_view text, std::string_view fallback);

// Called between the export's steps with the step's name (tests stop the process there).
using StepHook = std::function<void(std::string_view step)>;

// The export itself, on the calling thread, over a store of the account.
ExportResult run_chat_export(client_core::storage::SqliteStore &store, const ExportRequest &request,
                             const StepHook &hook = {});

// Starts the export on a worker over its own store of the app's account; the receiver gets its
// one result (none when the worker died), and the window is woken then.
common::channel::Receiver<ExportResult> spawn_chat_export(app::MessengerApp &app,
                                                          ExportRequest request);

} // namespace chat_export
