// The chat export: "index.html", "style.css", "app.js" and the chosen attachments in "files",
// built in a hidden folder and renamed into place when whole.
#include "screens/chat_export.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/service/client_core.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/chat_export_assets.hpp"
#include "screens/message_metadata.hpp"
#include "screens/message_payloads.hpp"

namespace chat_export {

namespace fs = std::filesystem;
using client_core::models::Attachment;
using client_core::models::Message;
using client_core::models::MessageKind;

namespace {

// The decoding and escaping below rely on valid UTF-8, so text from messages, names and reasons
// passes through here first.
std::string valid_text(std::string_view text) {
  std::string out;
  common::utf8::append_valid(out, text);
  return out;
}

// The code point at `i` of valid UTF-8 and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t &length) {
  // The lead byte gives the length and the mask strips its marker bits. For the bytes C3 A9 the
  // length is 2, the mask 7F >> 2 is 1F, C3 leaves 3, and 3 << 6 joined with 29 gives E9, the
  // letter é.
  const auto c = static_cast<unsigned char>(s[i]);
  length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A sequence cut off at the end of the text is shortened to what is left, so the loop below does
  // not read past it.
  length = std::min(length, s.size() - i);
  if (length == 1) return c;
  char32_t cp = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  // The number types are wider than the ten digits: a decimal digit of another script passes, and
  // so does a superscript two.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The text is trimmed as well as lowered. Bytes outside A to Z stay as they are, which is enough
// for the MIME types and file endings compared with it.
std::string ascii_lower(std::string_view text) {
  std::string out(common::utf8::trim(text));
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_dots_and_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == '.' || s.front() == ' '))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' '))
    s.remove_suffix(1);
  return s;
}

} // namespace

std::uint32_t clamp_size_limit_mb(std::int64_t megabytes) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(megabytes, min_size_limit_mb, max_size_limit_mb));
}

// Both kinds of quotes are escaped, so the result fits into text and into a quoted attribute. Each
// character is mapped once; running the result through again would turn its &amp; into &amp;amp;.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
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

namespace {

// Within NAME_MAX with room for the id or the seconds and a "-N" before it.
constexpr std::size_t max_name_chars = 140;
// File systems count bytes, not characters. A name of 140 Cyrillic letters would take 280 bytes,
// so this limit cuts it at 100 letters.
constexpr std::size_t max_name_bytes = 200;

// Cleans first and cuts last: the text is made valid, trimmed, mapped character by character,
// freed of outer dots and spaces, and then shortened to whichever limit is met first.
std::string sanitized_within(std::string_view text, std::size_t max_chars, std::size_t max_bytes) {
  const std::string valid = valid_text(text);
  const std::string_view trimmed = common::utf8::trim(valid);
  std::string mapped;
  mapped.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t length = 1;
    const char32_t c = decode_at(trimmed, i, length);
    // A slash or any other character not listed becomes one underscore, so the result holds no
    // path separator. The title "a/b:c" gives "a_b_c".
    if (c == ' ' || c == '-' || c == '.' || c == '_' || letter_or_digit(c))
      mapped.append(trimmed.substr(i, length));
    else
      mapped += '_';
    i += length;
  }
  // Leading dots go so that the name is neither hidden nor a step to the parent folder: "../x"
  // maps to ".._x" and ends as "_x". A text of nothing but dots and spaces falls back to the fixed
  // name.
  const std::string_view kept = common::utf8::trim(trim_dots_and_spaces(mapped));
  if (kept.empty()) return "chat-history";
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < kept.size() && chars < max_chars;) {
    std::size_t length = 1;
    (void)decode_at(kept, i, length);
    // The length of the whole code point is tested before it is added, so the cut does not split a
    // character.
    if (out.size() + length > max_bytes) break;
    out.append(kept.substr(i, length));
    i += length;
    ++chars;
  }
  return out;
}

// An attachment's name made safe; a name cut to fit keeps its short extension, which the browser
// opens it by.
std::string sanitized_attachment_name(std::string_view name) {
  std::string out = sanitize_file_name(name);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return out;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > 10 || !std::ranges::all_of(extension, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      }))
    return out;
  // The extension survived unless the name was cut or changed at its end. With 150 letters and
  // ".pdf", the plain result is 140 letters without an ending; the stem is then cut to 140 - 3 - 1
  // = 136 and ".pdf" brings it back to 140.
  if (out.ends_with("." + std::string(extension))) return out;
  std::string stem = sanitized_within(name.substr(0, dot), max_name_chars - extension.size() - 1,
                                      max_name_bytes - extension.size() - 1);
  return stem + "." + std::string(extension);
}

} // namespace

std::string sanitize_file_name(std::string_view text) {
  return sanitized_within(text, max_name_chars, max_name_bytes);
}

// Negative sizes count as zero. Units step by 1024 with one decimal, so 1023 gives "1023 B" and
// 1536 gives "1.5 KB".
std::string file_size_text(std::int64_t bytes) {
  const double b = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  constexpr double kib = 1024.0, mib = kib * 1024.0, gib = mib * 1024.0;
  std::array<char, 48> text{};
  if (b < kib)
    std::snprintf(text.data(), text.size(), "%lld B", static_cast<long long>(b));
  else if (b < mib)
    std::snprintf(text.data(), text.size(), "%.1f KB", b / kib);
  else if (b < gib)
    std::snprintf(text.data(), text.size(), "%.1f MB", b / mib);
  else
    std::snprintf(text.data(), text.size(), "%.1f GB", b / gib);
  return text.data();
}

// The title and body go into the page as they are. The caller must have escaped both;
// export_chat_history does so for the title and Renderer for each message.
std::string export_html(std::string_view title, std::uint64_t message_count,
                        std::string_view body) {
  const std::string t(title);
  std::string page;
  page.reserve(body.size() + 1024);
  page += "<!doctype html>\n"
          "<html lang=\"en\">\n"
          "<head>\n"
          "    <meta charset=\"utf-8\">\n"
          "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "    <title>" + t + " \u2014 Velmora</title>\n";
  page += "    <link rel=\"stylesheet\" href=\"style.css\">\n"
          "</head>\n"
          "<body>\n"
          "    <header>\n"
          "        <div>\n"
          "            <span class=\"eyebrow\">Velmora chat history</span>\n";
  page += "            <h1>" + t + "</h1>\n";
  page += "            <p>" + std::to_string(message_count) + " messages</p>\n";
  page += "        </div>\n"
          "        <input id=\"search\" type=\"search\" placeholder=\"Search messages\" "
          "aria-label=\"Search messages\">\n"
          "    </header>\n"
          "    <main id=\"history\">\n";
  page += body;
  page += "    </main>\n"
          "    <button id=\"to-bottom\" aria-label=\"Go to latest message\">\u2193</button>\n"
          "    <script src=\"app.js\"></script>\n"
          "</body>\n"
          "</html>\n";
  return page;
}

// Unlike file_card, this takes raw texts and escapes them itself, so callers must not escape them
// first.
std::string skipped_attachment_html(std::string_view file_name, std::string_view reason) {
  return "                <div class=\"file-card unavailable\">\n"
         "                    <strong>" +
         html_escape(valid_text(file_name)) +
         "</strong>\n"
         "                    <span>" +
         html_escape(valid_text(reason)) +
         "</span>\n"
         "                </div>\n";
}

namespace {

// Owns one descriptor and closes it on every way out. Copying is deleted because two owners would
// close the same number twice, perhaps after it was given to another file.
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

// A write may take just part of the data, so the loop drops what was written and goes on. On
// failure errno holds the reason for the caller's message.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero does not set errno, so a value is put there; otherwise the
      // message would report some older error.
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Syncing a file does not make its entry in the folder durable; that takes a sync of the folder
// itself.
bool sync_folder(const fs::path &folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.fd >= 0 && ::fsync(fd.fd) == 0;
}

} // namespace

std::expected<void, std::string> write_export_asset(const fs::path &path, std::string_view bytes) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the bytes
  // are not written through it to another place.
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.fd < 0)
    return std::unexpected("Could not create " + path.string() + ": " + errno_text(errno));
  if (!write_all(out.fd, bytes) || ::fsync(out.fd) != 0)
    return std::unexpected("Could not write " + path.string() + ": " + errno_text(errno));
  return {};
}

// The first match wins, so the order is the rule: a GIF whose name contains "sticker" is a
// sticker, and a video note is tested before the plain video type it would also match. The result
// picks both the user's filter and the HTML element.
ExportAttachmentKind attachment_export_kind(const Message &message, std::string_view mime_type,
                                            std::string_view file_name) {
  using K = ExportAttachmentKind;
  const std::string mime = ascii_lower(mime_type);
  const std::string name = ascii_lower(file_name);
  // A picture a browser runs as a document is only ever a file.
  if (mime.starts_with("image/svg") || name.ends_with(".svg") || name.ends_with(".svgz"))
    return K::file;
  if (mime.find("sticker") != std::string::npos || name.ends_with(".tgs") ||
      name.find("sticker") != std::string::npos)
    return K::sticker;
  if (message.kind == MessageKind::animation || mime == "image/gif" || name.ends_with(".gif"))
    return K::gif;
  if (message.kind == MessageKind::video_note || mime.find("video-message") != std::string::npos ||
      mime.find("video_note") != std::string::npos ||
      name.find("video-message") != std::string::npos ||
      name.find("video_note") != std::string::npos)
    return K::video_message;
  if (message.kind == MessageKind::voice) return K::voice;
  // The prefixes below are six characters long, so a shorter or empty type cannot match one and
  // the attachment is a plain file.
  if (mime.size() < 6) return K::file;
  if (mime.starts_with("audio/")) return K::voice;
  if (mime.starts_with("image/")) return K::photo;
  if (mime.starts_with("video/")) return K::video;
  return K::file;
}

// Pages run from oldest to newest inside, while the pages themselves are fetched from newest to
// oldest. An error on any page fails the whole history; a partial list is not returned.
std::expected<std::vector<Message>, std::string>
collect_history(const HistoryPages &pages, std::int64_t chat_id, std::size_t cap) {
  auto newest = pages.newest(chat_id, history_page_size);
  if (!newest) return std::unexpected(std::move(newest.error()));
  // Pages are kept as they come, newest first, and joined once: putting each in front of the
  // list would move the whole history again for every page.
  std::vector<std::vector<Message>> newest_first;
  std::size_t total = newest->size();
  newest_first.push_back(std::move(*newest));
  while (total > 0 && total < cap) {
    // The oldest message fetched so far is the first of the last page, and the next page is asked
    // for before it. No page kept here is empty, so front is valid.
    const std::int64_t anchor = newest_first.back().front().id;
    auto older = pages.older(chat_id, anchor, history_page_size);
    if (!older) return std::unexpected(std::move(older.error()));
    if (older->empty()) break;
    // A page that starts at the anchor again brought nothing older, and asking on from it would
    // repeat the same request without end.
    if (older->front().id == anchor) return std::unexpected("History pagination did not advance.");
    total += older->size();
    newest_first.push_back(std::move(*older));
  }
  // Past the cap the oldest go: the newest are what the user exports a chat for.
  std::size_t skip = total > cap ? total - cap : 0;
  std::vector<Message> list;
  list.reserve(total - skip);
  for (auto page = newest_first.rbegin(); page != newest_first.rend(); ++page) {
    // The surplus is taken from the front of the oldest pages. Three pages of 100 against a cap of
    // 250 give a skip of 50: the oldest page loses its first 50 messages and the others stay
    // whole.
    const std::size_t dropped = std::min(skip, page->size());
    skip -= dropped;
    list.insert(list.end(),
                std::make_move_iterator(page->begin() + static_cast<std::ptrdiff_t>(dropped)),
                std::make_move_iterator(page->end()));
  }
  // A page that ends with its anchor puts the same message on both sides of a page border. The
  // copies are neighbours after the join, so removing adjacent repeats is enough for them.
  const auto repeats = std::ranges::unique(list, {}, &Message::id);
  list.erase(repeats.begin(), repeats.end());
  return list;
}

namespace {

constexpr std::string_view partial_prefix = ".velmora-export-";
constexpr std::string_view partial_suffix = ".partial";
constexpr std::string_view files_name = "files";

// Endings a browser renders as a document (and may run script in) when the file is opened.
bool opens_as_document(std::string_view name, std::string_view mime_type) {
  const std::string lower = ascii_lower(name);
  const std::string mime = ascii_lower(mime_type);
  if (mime.find("html") != std::string::npos || mime.find("xml") != std::string::npos ||
      mime.find("svg") != std::string::npos)
    return true;
  const std::size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return true; // sniffed by content
  static constexpr std::string_view documents[] = {
      ".htm",  ".html", ".xhtml", ".xht", ".shtml", ".svg", ".svgz", ".xml", ".xsl",
      ".xslt", ".mht",  ".mhtml", ".php", ".js",    ".mjs", ".hta",  ".swf"};
  // Just the last ending counts: "page.html.txt" is judged by ".txt". That is why appending ".txt"
  // to a copied document changes how it is opened.
  const std::string_view ending = std::string_view(lower).substr(dot);
  return std::ranges::find(documents, ending) != std::end(documents);
}

std::string percent_encoded(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size() * 3);
  for (const char ch : name) {
    // The byte must be unsigned before it is shifted: a signed char above 7F would give a negative
    // index into the digits. The letter é becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Runs after html_escape at each call, because the other order would escape the ampersand of the
// entity written here.
std::string replace_backticks(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '`')
      out += "&#96;";
    else
      out += c;
  }
  return out;
}

// The day is taken in the computer's local time zone, so the date separators follow the user's
// midnight and not that of UTC.
std::string local_date(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "1970-01-01";
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d", &tm);
  return std::string(text.data(), n);
}

std::string message_text(const Message &m) {
  if (auto event = screens::message_payloads::SecurityEventPayload::decode(m.body))
    return event->display_text(true); // never the code itself
  return m.display_text();
}

// Line breaks of any form become line feeds.
std::string line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A carriage return with its line feed counts as one break, so "a\r\nb\rc" becomes "a\nb\nc" and
  // no empty line appears.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether the export that named a hidden folder so may still be writing it: its process lives.
bool partial_writer_alive(std::string_view name) {
  // The name must already start with the prefix; remove_left_partials checks that before calling.
  // What follows is the process number up to the first dash.
  name.remove_prefix(partial_prefix.size());
  const std::size_t dash = name.find('-');
  // Ten digits are enough for INT_MAX, and the bound keeps the sum below from growing without
  // limit on a long run of digits.
  if (dash == std::string_view::npos || dash == 0 || dash > 10) return false;
  long pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  // Zero is refused because kill would then address the caller's own process group. A folder
  // carrying this process's own number counts as left behind.
  if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) return false;
  // Signal 0 sends nothing and just tests whether the process exists. EPERM means that it does
  // exist but belongs to another user, so its folder is left alone.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void remove_left_partials(const fs::path &folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(partial_prefix) || !name.ends_with(partial_suffix)) continue;
    std::error_code ignored;
    // is_directory follows symbolic links, so a link to a folder needs its own test to be passed
    // over.
    if (!it->is_directory(ignored) || it->is_symlink(ignored) || partial_writer_alive(name))
      continue;
    fs::remove_all(it->path(), ignored);
  }
}

// Removes the hidden folder of an export that failed.
struct PartialGuard {
  fs::path path;
  bool keep = false;
  // Every early return of the export after the folder was made ends here, so no failure path has
  // to clean up by itself. Errors are ignored; a folder that stays is picked up by
  // remove_left_partials in a later export.
  ~PartialGuard() {
    if (keep || path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Copies a regular file of at most `limit` bytes; a FIFO or device is never read. An empty
// answer is a copy, else the card's reason.
std::optional<std::string> copy_attachment(const fs::path &from, const fs::path &to,
                                           std::uint64_t limit) {
  constexpr std::string_view too_large = "File exceeds the selected size limit";
  const auto failed = [](int error) { return "Could not copy attachment: " + errno_text(error); };
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before its type could be looked at.
  Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.fd < 0) return failed(errno);
  struct stat st {};
  // Type and size are read from the open descriptor and not from the path, so they describe the
  // very file that is copied even if the path is replaced.
  if (::fstat(in.fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::string(too_large);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.fd < 0) return failed(errno);
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t total = 0;
  // Removes the unfinished copy. The reason is built before the call, so unlink cannot change the
  // errno it was made from.
  const auto drop = [&](std::string reason) {
    ::unlink(to.c_str());
    return std::optional<std::string>(std::move(reason));
  };
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop(failed(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The limit is tested before the block is written, so the copy does not exceed it even when
    // the file grows after fstat.
    if (total > limit) return drop(std::string(too_large)); // it grew meanwhile
    if (!write_all(out.fd, {buffer.data(), static_cast<std::size_t>(n)}))
      return drop(failed(errno));
  }
  if (::fsync(out.fd) != 0) return drop(failed(errno));
  return std::nullopt;
}

// Holds references to the core, options, report and step callback, so it must not outlive the
// export that made it. Rendering a message also copies its files and raises the report's counts.
struct Renderer {
  client_core::service::ClientCore &core;
  const ChatExportOptions &options;
  fs::path files_folder;
  std::uint64_t limit = 0;
  ChatExportReport &report;
  const std::function<void(std::string_view)> &step;

  // The fragment of one attachment, empty when its kind is not exported.
  std::string attachment(const Message &m, const Attachment &a) {
    using K = ExportAttachmentKind;
    const K kind = attachment_export_kind(m, a.mime_type, a.file_name);
    if (!options.include[static_cast<std::size_t>(kind)]) return {};
    const auto skipped = [&](std::string_view reason) {
      ++report.skipped_attachments;
      return skipped_attachment_html(a.file_name, reason);
    };
    // A known size over the limit is refused before the file is prepared. A size of zero or less
    // tells nothing, so it passes and copy_attachment measures the real file.
    if (a.size_bytes > 0 && static_cast<std::uint64_t>(a.size_bytes) > limit)
      return skipped("File exceeds the selected size limit");
    auto local = core.prepare_attachment_file(a);
    if (!local) return skipped(local.error().to_string());
    // The id keeps two attachments of the same name apart. With up to 20 characters of id, a dash,
    // 200 bytes of name and ".txt", the name takes at most 225 bytes.
    std::string copied = std::to_string(a.id) + "-" + sanitized_attachment_name(a.file_name);
    const bool document = opens_as_document(copied, a.mime_type);
    if (document) copied += ".txt";
    if (auto reason = copy_attachment(*local, files_folder / copied, limit))
      return skipped(*reason);
    ++report.copied_attachments;
    step("file");
    const std::string link = replace_backticks(html_escape("files/" + percent_encoded(copied)));
    const std::string shown = html_escape(valid_text(a.file_name));
    std::string html;
    // The document case comes before the kinds, so a file renamed to ".txt" gets a download card
    // even when its type would make it a picture or a video.
    if (document) {
      html = file_card(link, shown, a.size_bytes);
    } else if (kind == K::photo || kind == K::sticker ||
               (kind == K::gif && !a.mime_type.starts_with("video/"))) { // untrimmed
      html = "                <a class=\"media\" href=\"" + link +
             "\">\n                    <img loading=\"lazy\" src=\"" + link + "\" alt=\"" + shown +
             "\">\n                </a>\n";
    } else if (kind == K::gif) {
      html = "                <video class=\"media\" autoplay loop muted playsinline "
             "preload=\"metadata\" src=\"" +
             link + "\"></video>\n";
    } else if (kind == K::video || kind == K::video_message) {
      html = "                <video class=\"media\" controls preload=\"metadata\" src=\"" + link +
             "\"></video>\n";
    } else if (kind == K::voice) {
      html = "                <div class=\"file-card\">\n"
             "                    <audio controls preload=\"metadata\" src=\"" +
             link + "\"></audio>\n                    <span>" + shown +
             "</span>\n                </div>\n";
    } else {
      html = file_card(link, shown, a.size_bytes);
    }
    if (a.spoiler)
      html = "                <details><summary>Media spoiler</summary>\n" + html +
             "                </details>\n";
    return html;
  }

  // Both strings must arrive escaped; they go straight into an attribute and an element.
  static std::string file_card(const std::string &link, const std::string &shown,
                               std::int64_t size) {
    return "                <a class=\"file-card\" href=\"" + link +
           "\" download>\n                    <strong>" + shown +
           "</strong>\n                    <span>" + file_size_text(size) +
           "</span>\n                </a>\n";
  }

  void message(std::string &body, const Message &m, const Message *previous) {
    // A separator opens the history and every change of local date between neighbours. The
    // messages must therefore come in order of time.
    if (previous == nullptr || local_date(previous->sent_at) != local_date(m.sent_at))
      body += "        <div class=\"date-separator\">\n            <span>" + local_date(m.sent_at) +
              "</span>\n        </div>\n";
    std::string author = common::utf8::trimmed(valid_text(m.author_name));
    if (author.empty()) author = "Velmora";
    const std::string text = line_feeds(valid_text(message_text(m)));
    std::string attachments;
    for (const Attachment &a : m.attachments)
      attachments += attachment(m, a);
    std::string paragraph;
    if (m.deleted_at) {
      paragraph = "                <p class=\"deleted\">Message deleted</p>\n";
    } else {
      std::string prepared;
      // Escaping goes first and the breaks are put in afterwards; the other way round the tags
      // themselves would be escaped and shown as text.
      for (const char c : html_escape(common::utf8::trim(text))) {
        if (c == '\n')
          prepared += "<br>";
        else
          prepared += c;
      }
      if (!prepared.empty())
        paragraph = "                <p class=\"message-text\">" + prepared + "</p>\n";
    }
    // A deleted message's words are gone from the page, its hidden search text included.
    std::string search = html_escape(m.deleted_at ? author : author + " " + text);
    std::string one_line;
    one_line.reserve(search.size());
    // The search text sits in an attribute, so its line feeds are written as references: the
    // browser reads them back as breaks while the page source keeps one line. Doing it after the
    // escaping leaves their ampersands intact.
    for (const char c : search) {
      if (c == '\n')
        one_line += "&#10;";
      else
        one_line += c;
    }
    body += "        <article class=\"message ";
    body += m.outgoing ? "outgoing" : "incoming";
    body += "\" data-search=\"" + replace_backticks(std::move(one_line)) + "\">\n";
    body += "            <div class=\"bubble\">\n";
    body += "                <div class=\"author\">" + html_escape(author) + "</div>\n";
    body += paragraph;
    body += attachments;
    body += "                <div class=\"meta\">\n";
    if (m.edited_at) body += "                    <span class=\"edited\">edited</span>\n";
    body += "                    <time>" +
            screens::message_metadata::message_clock_time(m.sent_at) + "</time>\n";
    body += "                </div>\n            </div>\n        </article>\n";
  }
};

// The functions hold the core by reference, so they may be used only while it lives. They turn its
// errors into text, which is all collect_history passes on.
HistoryPages core_pages(client_core::service::ClientCore &core) {
  HistoryPages pages;
  pages.newest = [&core](std::int64_t chat,
                         std::size_t limit) -> std::expected<std::vector<Message>, std::string> {
    auto page = core.messages_page(chat, limit);
    if (!page) return std::unexpected(page.error().to_string());
    return std::move(*page);
  };
  pages.older = [&core](std::int64_t chat, std::int64_t before,
                        std::size_t limit) -> std::expected<std::vector<Message>, std::string> {
    auto page = core.older_messages_page(chat, before, limit);
    if (!page) return std::unexpected(page.error().to_string());
    return std::move(*page);
  };
  return pages;
}

} // namespace

ExportResult export_chat_history(client_core::service::ClientCore &core,
                                 const ChatExportOptions &options, const ExportSeams &seams) {
  const std::function<void(std::string_view)> step =
      seams.step ? seams.step : [](std::string_view) {};
  // The history is read before anything on disk is touched, so a failed read leaves no folder
  // behind.
  auto messages = collect_history(seams.pages ? *seams.pages : core_pages(core), options.chat_id);
  if (!messages) return std::unexpected(std::move(messages.error()));

  const fs::path destination = std::string(common::utf8::trim(options.destination));
  std::error_code ec;
  // The comma runs create_directories and then tests its error. If the path exists but is no
  // folder and no error was set, the message falls back to ENOTDIR.
  if (destination.empty() || (fs::create_directories(destination, ec), ec) ||
      !fs::is_directory(destination, ec))
    return std::unexpected("Could not create the export destination: " +
                           (ec ? ec.message() : errno_text(ENOTDIR)));
  remove_left_partials(destination);

  const std::int64_t now =
      std::max<std::int64_t>(seams.now ? seams.now() : common::clock::now_unix(), 0);
  // A title of 200 bytes with a dash and ten digits of seconds makes 211. The hidden name adds 16
  // for the prefix, up to 10 for the process, a dash and 8 for the suffix, which gives 246 of the
  // usual 255.
  const std::string base = sanitize_file_name(options.title) + "-" + std::to_string(now);
  fs::path final_path = destination / base;
  // symlink_status looks at the link itself, so a link whose target is gone also counts as a taken
  // name. The first repeat gets "-2".
  for (int n = 2; fs::exists(fs::symlink_status(final_path, ec)); ++n)
    final_path = destination / (base + "-" + std::to_string(n));
  // Named with this process, so that another export's unfinished folder is left to it.
  PartialGuard partial{destination /
                       (std::string(partial_prefix) + std::to_string(::getpid()) + "-" +
                        final_path.filename().string() + std::string(partial_suffix))};
  // mkdir fails when the name exists, so success proves that this export made the folder and may
  // remove it. The mode keeps other users out while it is being filled.
  if (::mkdir(partial.path.c_str(), 0700) != 0) {
    const int error = errno;
    partial.keep = error == EEXIST; // not ours
    return std::unexpected("Could not create the history folder: " + errno_text(error));
  }
  const fs::path files_folder = partial.path / files_name;
  if (::mkdir(files_folder.c_str(), 0700) != 0)
    return std::unexpected("Could not create the history folder: " + errno_text(errno));
  step("folder");

  ChatExportReport report;
  report.message_count = messages->size();
  // The limit is widened to 64 bits before the shift, where each megabyte counts 1048576 bytes, so
  // a large setting cannot overflow.
  Renderer render{core,         options,
                  files_folder, std::uint64_t{clamp_size_limit_mb(options.size_limit_mb)} << 20,
                  report,       step};
  std::string body;
  const Message *previous = nullptr;
  for (const Message &m : *messages) {
    render.message(body, m, previous);
    previous = &m;
  }
  // Made valid and escaped once here, for both places where the page shows it. The folder name
  // above is built from the raw title, or it would carry pieces of entities.
  const std::string title = html_escape(valid_text(options.title));
  for (const auto &[name, bytes] :
       {std::pair<std::string_view, std::string>{"style.css", std::string(assets::style_css)},
        {"app.js", std::string(assets::app_js)},
        {"index.html", export_html(title, report.message_count, body)}}) {
    if (auto written = write_export_asset(partial.path / name, bytes); !written)
      return std::unexpected(std::move(written.error()));
  }
  step("page");
  // The folders are flushed before the rename, after the files in them. Otherwise a crash could
  // leave the final name on a folder whose entries had not reached the disk.
  if (!sync_folder(files_folder) || !sync_folder(partial.path))
    return std::unexpected("Could not write " + partial.path.string() + ": " + errno_text(errno));
  step("flushed");
  // Never over a folder that appeared meanwhile.
  if (::renameat2(AT_FDCWD, partial.path.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) !=
      0)
    return std::unexpected("Could not create the history folder: " + errno_text(errno));
  // The hidden path was renamed away and the export is complete, so the guard has nothing left to
  // remove.
  partial.keep = true;
  (void)sync_folder(destination);
  step("renamed");
  report.folder = final_path;
  return report;
}

// Returns at once with the receiver. Options and account target are captured by value on the
// caller's thread, so the worker does not read them from the application while it runs.
common::channel::Receiver<ExportResult> spawn_chat_export(app::MessengerApp &app,
                                                          ChatExportOptions options) {
  auto [sender, receiver] = common::channel::Channel<ExportResult>::unbounded();
  auto shared_sender = std::make_shared<common::channel::Sender<ExportResult>>(std::move(sender));
  app::start_worker(app,
                    [shared_sender, options = std::move(options),
                     target = screens::account_guard::target_of(app), done = app.worker_done()] {
                      ::pthread_setname_np(::pthread_self(), "velmora-chat-ex"); // 15 bytes at most
                      ExportResult result;
                      {
                        // The inner block ends the worker's core before the result is sent, so
                        // whoever receives the result does not meet a core that is still open.
                        auto worker = screens::account_guard::open_for(target);
                        if (!worker)
                          result = std::unexpected(std::move(worker.error()));
                        else
                          result = export_chat_history(*worker, options);
                      }
                      (void)shared_sender->send(std::move(result));
                      // Called after the send, so the result is already in the channel when the
                      // application is told that the worker finished.
                      done();
                    });
  // A name from a structured binding is not moved implicitly on return, so the move is written
  // out.
  return std::move(receiver);
}

} // namespace chat_export
