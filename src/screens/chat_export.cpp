// The chat export: one HTML page of the messages and the chosen attachments beside it, built in a
// hidden folder and renamed into place when whole.
#include "screens/chat_export.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/attachment_files.hpp"
#include "screens/message_payloads.hpp"

namespace chat_export {

namespace fs = std::filesystem;
using client_core::models::Attachment;
using client_core::models::Message;
using client_core::models::MessageKind;

namespace {

std::string valid_text(std::string_view text) {
  std::string out;
  common::utf8::append_valid(out, text);
  return out;
}

} // namespace

std::uint32_t clamp_size_limit_mb(std::int64_t megabytes) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(megabytes, min_size_limit_mb, max_size_limit_mb));
}

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string safe_file_name(std::string_view text, std::string_view fallback) {
  constexpr std::size_t max_bytes = 80;
  const std::string valid = valid_text(text);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    length = std::min(length, valid.size() - i);
    std::string_view piece(valid.data() + i, length);
    if (length == 1 && (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr))
      piece = "_";
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
    i += length;
  }
  const std::size_t first = out.find_first_not_of(". ");
  out = first == std::string::npos ? std::string() : out.substr(first);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? std::string(fallback) : out;
}

namespace {

constexpr std::string_view partial_prefix = ".velmora-export-";
constexpr std::string_view partial_suffix = ".partial";
constexpr std::string_view page_name = "messages.html";
constexpr std::string_view files_name = "files";

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool sync_folder(const fs::path &folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.fd >= 0 && ::fsync(fd.fd) == 0;
}

// Which of the chosen kinds the attachment of `m` is; none when its kind was not chosen.
bool chosen(const ExportKinds &kinds, const Message &m, const Attachment &a) {
  namespace files = screens::attachment_files;
  using Kind = screens::message_payloads::AttachmentKind;
  if (m.kind == MessageKind::voice) return kinds.voice_messages;
  if (m.kind == MessageKind::video_note) return kinds.video_messages;
  const std::string mime = valid_text(a.mime_type);
  const std::string extension = files::attachment_extension_from_name(a.file_name).value_or("");
  if (m.kind == MessageKind::animation || mime == "image/gif" || extension == "gif")
    return kinds.gifs;
  // Stickers travel as WebP pictures (or animated TGS).
  if (mime == "image/webp" || extension == "webp" || extension == "tgs") return kinds.stickers;
  switch (files::attachment_kind(a)) {
  case Kind::image:
    return kinds.photos;
  case Kind::video:
    return kinds.videos;
  case Kind::audio:
  case Kind::file:
    return kinds.files;
  }
  return false;
}

enum class Copy : std::uint8_t { copied, skipped, failed };

// Copies a regular file of at most `limit` bytes; a FIFO or device is never opened for reading.
Copy copy_file(const fs::path &from, const fs::path &to, std::uint64_t limit, std::string &error) {
  Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.fd < 0) return Copy::skipped;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > limit)
    return Copy::skipped;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) {
    error = "Could not write " + to.string() + ": " + errno_text(errno);
    return Copy::failed;
  }
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Copy::skipped; // the partial copy goes with the folder
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > limit) return Copy::skipped; // it grew meanwhile
    if (!write_all(out.fd, {buffer.data(), static_cast<std::size_t>(n)})) {
      error = "Could not write " + to.string() + ": " + errno_text(errno);
      return Copy::failed;
    }
  }
  if (::fsync(out.fd) != 0) {
    error = "Could not write " + to.string() + ": " + errno_text(errno);
    return Copy::failed;
  }
  return Copy::copied;
}

std::string percent_encoded(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("-._~", c) != nullptr) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string local_time(std::int64_t unix_seconds, const char *format) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::to_string(unix_seconds);
  std::array<char, 64> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), format, &tm);
  return std::string(text.data(), n);
}

std::string message_text(const Message &m) {
  if (auto event = screens::message_payloads::SecurityEventPayload::decode(m.body))
    return event->display_text(true); // never the code itself
  return m.display_text();
}

// The text as HTML with its line breaks kept.
std::string html_lines(std::string_view text) {
  std::string out = html_escaped(valid_text(text));
  std::string with_breaks;
  for (const char c : out) {
    if (c == '\n')
      with_breaks += "<br>\n";
    else
      with_breaks += c;
  }
  return with_breaks;
}

// Whether the export that named a hidden folder so may still be writing it: its process lives.
bool partial_writer_alive(std::string_view name) {
  name.remove_prefix(partial_prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10) return false;
  long pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void remove_left_partials(const fs::path &folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(partial_prefix) || !name.ends_with(partial_suffix)) continue;
    std::error_code ignored;
    if (!it->is_directory(ignored) || it->is_symlink(ignored) || partial_writer_alive(name))
      continue;
    fs::remove_all(it->path(), ignored);
  }
}

// Removes the hidden folder of an export that failed.
struct PartialGuard {
  fs::path path;
  bool keep = false;
  ~PartialGuard() {
    if (keep || path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

} // namespace

ExportResult run_chat_export(client_core::storage::SqliteStore &store, const ExportRequest &request,
                             const StepHook &hook) {
  const auto step = [&](std::string_view name) {
    if (hook) hook(name);
  };
  const fs::path folder = request.folder;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    return std::unexpected("Export folder not found: " + folder.string());
  remove_left_partials(folder);

  auto messages = store.latest_messages_from(request.chat_id, 1,
                                             std::pair<int64_t, int64_t>{INT64_MIN, INT64_MIN});
  if (!messages) return std::unexpected(messages.error().message());

  const std::string base = safe_file_name(request.chat_title, "chat") + " " +
                           local_time(request.exported_at, "%Y-%m-%d %H-%M-%S");
  fs::path final_path = folder / base;
  for (int n = 2; fs::exists(fs::symlink_status(final_path, ec)); ++n) {
    if (n > 1000) return std::unexpected("Export folder is full: " + folder.string());
    final_path = folder / (base + " (" + std::to_string(n) + ")");
  }
  // Named with this process, so that another export's unfinished folder is left to it.
  PartialGuard partial{folder / (std::string(partial_prefix) + std::to_string(::getpid()) + "-" +
                                 final_path.filename().string() + std::string(partial_suffix))};
  if (::mkdir(partial.path.c_str(), 0700) != 0) {
    const int error = errno;
    partial.keep = true; // not ours
    return std::unexpected("Could not create the export in " + folder.string() + ": " +
                           errno_text(error));
  }
  const fs::path files_folder = partial.path / files_name;
  if (::mkdir(files_folder.c_str(), 0700) != 0)
    return std::unexpected("Could not create " + files_folder.string() + ": " + errno_text(errno));
  step("folder");

  ChatExportReport report;
  const std::uint64_t limit = std::uint64_t{clamp_size_limit_mb(request.size_limit_mb)} << 20;
  std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                     html_escaped(valid_text(request.chat_title)) +
                     "</title>\n<style>body{font-family:sans-serif;max-width:760px;margin:24px "
                     "auto;color:#10161f}.message{margin:12px 0;padding:8px 12px;border-radius:"
                     "10px;background:#eef4fb}.meta{color:#6c7784;font-size:12px}.files{margin-"
                     "top:6px}img{max-width:320px;display:block;margin-top:4px}</style>\n</head>\n"
                     "<body>\n<h1>" +
                     html_escaped(valid_text(request.chat_title)) + "</h1>\n";
  for (const Message &m : *messages) {
    if (m.deleted_at) continue;
    ++report.messages;
    const std::string author =
        m.author_name.empty() ? (m.outgoing ? std::string("You") : std::string()) : m.author_name;
    page += "<div class=\"message\">\n<div class=\"meta\">" + html_escaped(valid_text(author)) +
            " · " + html_escaped(local_time(m.sent_at, "%Y-%m-%d %H:%M")) +
            "</div>\n<div class=\"text\">" + html_lines(message_text(m)) + "</div>\n";
    std::string attachments;
    for (const Attachment &a : m.attachments) {
      const std::string shown = html_escaped(valid_text(a.file_name));
      if (!chosen(request.kinds, m, a)) {
        attachments += "<div>" + shown + "</div>\n";
        continue;
      }
      const std::string name = std::to_string(a.id) + "_" +
                               safe_file_name(fs::path(a.file_name).filename().string(), "file");
      std::string error;
      const Copy copied = a.local_path.empty()
                              ? Copy::skipped
                              : copy_file(a.local_path, files_folder / name, limit, error);
      if (copied == Copy::failed) return std::unexpected(error);
      if (copied == Copy::skipped) {
        ++report.skipped;
        attachments += "<div>" + shown + " (not exported)</div>\n";
        continue;
      }
      ++report.files;
      const std::string href = std::string(files_name) + "/" + percent_encoded(name);
      const bool picture = screens::attachment_files::attachment_kind(a) ==
                           screens::message_payloads::AttachmentKind::image;
      attachments += "<div><a href=\"" + href + "\">" + shown + "</a>" +
                     (picture ? "<img src=\"" + href + "\" alt=\"" + shown + "\">" : "") +
                     "</div>\n";
      step("file");
    }
    if (!attachments.empty()) page += "<div class=\"files\">\n" + attachments + "</div>\n";
    page += "</div>\n";
  }
  page += "</body>\n</html>\n";

  const fs::path page_path = partial.path / page_name;
  {
    Fd out(::open(page_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.fd < 0 || !write_all(out.fd, page) || ::fsync(out.fd) != 0)
      return std::unexpected("Could not write " + page_path.string() + ": " + errno_text(errno));
  }
  step("page");
  if (!sync_folder(files_folder) || !sync_folder(partial.path))
    return std::unexpected("Could not write " + partial.path.string() + ": " + errno_text(errno));
  step("flushed");
  // Never over a folder that appeared meanwhile.
  if (::renameat2(AT_FDCWD, partial.path.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) !=
      0)
    return std::unexpected("Could not finish the export in " + folder.string() + ": " +
                           errno_text(errno));
  partial.keep = true;
  (void)sync_folder(folder);
  step("renamed");
  report.path = final_path.string();
  return report;
}

common::channel::Receiver<ExportResult> spawn_chat_export(app::MessengerApp &app,
                                                          ExportRequest request) {
  auto [sender, receiver] = common::channel::Channel<ExportResult>::unbounded();
  auto shared_sender = std::make_shared<common::channel::Sender<ExportResult>>(std::move(sender));
  app::start_worker(app,
                    [shared_sender, request = std::move(request),
                     target = screens::account_guard::target_of(app), done = app.worker_done()] {
                      ExportResult result;
                      {
                        auto worker = screens::account_guard::open_for(target);
                        if (!worker)
                          result = std::unexpected(std::move(worker.error()));
                        else
                          result = run_chat_export(worker->store(), request);
                      }
                      (void)shared_sender->send(std::move(result));
                      done();
                    });
  return std::move(receiver);
}

} // namespace chat_export
