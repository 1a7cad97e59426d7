// The popup's payload, its two sides' checks, and what the card shows. The window itself is in
// notification_popup_window.cpp.
#include "app/notification_popup.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "app/chat_link.hpp"
#include "app/single_instance.hpp"
#include "client_core/child_process.hpp"
#include "common/atomic_file.hpp"
#include "common/encoding.hpp"
#include "common/json_writer.hpp"
#include "common/step_hook.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace notifications {
namespace {

namespace fs = std::filesystem;

// A notification crosses from one process to another as a JSON file: the starting side writes it
// and launches the same executable with the file's path, and the started side checks that path,
// reads the file, deletes it and hands the record to the window. Both sides share one folder
// function and one naming rule, so a change to the name format has to hold for writing, acceptance
// and stale clean-up alike. A path must pass accepted_payload_path before take_payload sees it,
// because take_payload deletes whatever it is given. The remaining functions work out texts,
// opacity, position and click arguments from their parameters alone and keep no state.
std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The file descriptor closes with its owner.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  // A copy would close the same descriptor number a second time, possibly after it had been given
  // out again.
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    // A negative value means nothing is owned, so the result of open can be wrapped before it is
    // checked for failure.
    if (fd >= 0) ::close(fd);
  }
};

// Repeats until every byte is out, since one write may take only part of the data. On false, errno
// still holds the reason and some bytes may already be in the file, so the caller removes it.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal that interrupts the call before anything was written is no failure; the same
      // bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The source of file names when the caller's PopupLaunch brings no generator of its own.
std::array<std::uint8_t, 16> system_random() {
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

// The one rule for payload names, used when accepting a path and when clearing old files. A valid
// name has 13 + 32 + 5 = 50 characters, and its hex digits are lower case.
bool valid_payload_name(std::string_view name) {
  constexpr std::size_t hex_digits = 32;
  // With the exact length settled first, prefix and suffix cannot overlap and the substr below
  // stays in range.
  if (name.size() != payload_prefix.size() + hex_digits + payload_suffix.size()) return false;
  if (!name.starts_with(payload_prefix) || !name.ends_with(payload_suffix)) return false;
  const std::string_view hex = name.substr(payload_prefix.size(), hex_digits);
  return std::ranges::all_of(
      hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Code points of UTF-8 text (ill-formed bytes as U+FFFD).
std::u32string code_points(std::string_view text) {
  std::u32string out;
  // ICU's macro works with signed 32-bit positions, hence the conversion of the length.
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    // Moves i past at least one byte even when the sequence is ill-formed, which is what ends the
    // loop. Ill-formed input sets c below zero.
    U8_NEXT(reinterpret_cast<const std::uint8_t *>(text.data()), i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view points) {
  std::string out;
  for (const char32_t c : points)
    common::utf8::append_code_point(out, c);
  return out;
}

// Turns each run of white space, line breaks included, into one space and drops it at both ends,
// so " a \n b " becomes "a b". A space is only noted when met and written once a visible character
// follows, which is why none is left at the end.
std::u32string collapse_white_space(std::string_view text) {
  std::u32string out;
  bool pending_space = false;
  for (const char32_t c : code_points(text)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      // White space before the first visible character is not noted, so the result never starts
      // with a space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// The result points into the caller's text, which has to outlive it.
std::u32string_view trim_leading_space(std::u32string_view text) {
  while (!text.empty() && u_isUWhiteSpace(static_cast<UChar32>(text.front())))
    text.remove_prefix(1);
  return text;
}

} // namespace

// ---- the payload --------------------------------------------------------------------------------

std::string payload_json(const MessageNotification &n) {
  namespace w = common::json_writer;
  // These key names must match the ones parse_payload asks for, or the child falls back to the
  // default card.
  std::string out = "{\"title\":";
  w::append_string(out, n.title);
  out += ",\"body\":";
  w::append_string(out, n.body);
  out += ",\"sound\":";
  w::append_bool(out, n.sound);
  // An absent value is written as null instead of leaving the key out, so the payload has the same
  // five keys each time. The key itself goes in unescaped and must be a plain literal.
  const auto optional = [&](std::string_view key, const std::optional<std::string> &value) {
    out += ",\"";
    out += key;
    out += "\":";
    if (value)
      w::append_string(out, *value);
    else
      out += "null";
  };
  optional("avatar_path", n.avatar_path);
  optional("chat_link_slug", n.chat_link_slug);
  out += '}';
  return out;
}

std::optional<MessageNotification> parse_payload(std::string_view text) {
  auto json = common::strict_json::parse(text);
  if (!json) return std::nullopt;
  auto reader = common::strict_json::ObjectReader::of(*json);
  if (!reader) return std::nullopt;
  auto title = reader->required<std::string>("title");
  auto body = reader->required<std::string>("body");
  auto sound = reader->required<bool>("sound");
  // An optional field has two levels: the outer one fails when the field cannot be read, the inner
  // one is empty when there is no value. Only an outer failure rejects the payload, so a card
  // without a picture or link still parses.
  auto avatar = reader->optional<std::string>("avatar_path");
  auto slug = reader->optional<std::string>("chat_link_slug");
  if (!title || !body || !sound || !avatar || !slug) return std::nullopt;
  return MessageNotification{std::move(*title), std::move(*body), *sound, std::move(*avatar),
                             std::move(*slug)};
}

MessageNotification default_popup_notification() {
  return MessageNotification{std::string(application_name), "", false, std::nullopt, std::nullopt};
}

std::expected<fs::path, std::string> payload_directory() {
  auto runtime = app::single_instance::runtime_directory();
  if (!runtime) return std::unexpected(runtime.error());
  const fs::path folder = *runtime / payload_folder_name;
  // An existing entry is no error here; whether it is acceptable is decided below on the opened
  // folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("Could not create notification payload directory: " +
                           system_error_text(errno));
  // O_NOFOLLOW refuses a symbolic link in the folder's place. Owner and mode are then read and set
  // through this descriptor, so they concern the folder that was opened even if the name is given
  // to another one meanwhile.
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0)
    return std::unexpected("Could not create notification payload directory: " +
                           system_error_text(errno));
  struct stat info {};
  if (::fstat(dir.fd, &info) != 0 || info.st_uid != ::getuid())
    return std::unexpected(std::string("Could not protect notification payload directory: ") +
                           "the folder belongs to another user");
  // A folder of ours with another mode, such as 0755, is tightened to 0700; only a failed change
  // is an error.
  if ((info.st_mode & 07777) != 0700 && ::fchmod(dir.fd, 0700) != 0)
    return std::unexpected("Could not protect notification payload directory: " +
                           system_error_text(errno));
  return folder;
}

std::expected<void, std::string> spawn_notification_popup(const MessageNotification &notification) {
  return spawn_notification_popup(notification, {});
}

// Each failure after the file exists removes it before returning. Success means that the process
// was started, not that a card was shown.
std::expected<void, std::string> spawn_notification_popup(const MessageNotification &notification,
                                                          const PopupLaunch &launch) {
  auto folder = payload_directory();
  if (!folder) return std::unexpected(folder.error());
  const std::string json = payload_json(notification);
  const RandomBytes random = launch.random ? launch.random : RandomBytes(system_random);

  std::optional<fs::path> written;
  // Only a name that is already taken leads to another attempt with new random bytes; any other
  // error ends the call at once.
  for (int attempt = 0; attempt < payload_name_attempts && !written; ++attempt) {
    // Sixteen bytes give the 32 hex digits that valid_payload_name counts.
    const auto bytes = random();
    const fs::path path = *folder / (std::string(payload_prefix) + common::encoding::hex(bytes) +
                                     std::string(payload_suffix));
    // O_EXCL makes the call fail if the name exists in any form, a link included, so no existing
    // file is ever overwritten. The mode 0600 is what accepted_payload_path later insists on.
    const Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected("Could not create notification payload: " + system_error_text(errno));
    }
    if (!write_all(file.fd, json)) {
      // The text is taken before unlink, which may change errno.
      const std::string error = system_error_text(errno);
      ::unlink(path.c_str()); // no message text stays behind
      return std::unexpected("Could not write notification payload: " + error);
    }
    written = path;
  }
  if (!written) return std::unexpected("Could not allocate a unique notification payload");
  common::step_hook::reached("notification payload written");

  fs::path executable = launch.executable;
  if (executable.empty()) {
    std::error_code error;
    executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
      ::unlink(written->c_str());
      return std::unexpected("Could not resolve executable: " + error.message());
    }
  }
  client_core::child_process::Options options;
  if (executable.has_parent_path()) options.working_folder = executable.parent_path();
  using client_core::child_process::Stream;
  // The child finds the payload as the argument right after the flag. The clean-up handed to
  // reap_child below keeps its own copy of the path, since `written` is gone once this function
  // returns.
  auto child = client_core::child_process::spawn_at(
      executable.string(), {"--notification-popup", written->string()},
      {.input = Stream::null, .output = Stream::inherit, .error = Stream::inherit}, options);
  if (!child) {
    ::unlink(written->c_str());
    return std::unexpected("Could not start notification popup: " + child.error());
  }
  // The child deletes the payload once read; one that ended before that (killed, or refused it)
  // must not leave the message text behind.
  client_core::child_process::reap_child(std::move(*child),
                                         [path = *written] { ::unlink(path.c_str()); });
  return {};
}

// Does not create the folder: when it is missing or cannot be listed, there is nothing to remove
// and the result is 0.
std::size_t remove_stale_payloads(std::chrono::seconds age) {
  auto runtime = app::single_instance::runtime_directory();
  if (!runtime) return 0;
  const fs::path folder = *runtime / payload_folder_name;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return 0;
  std::size_t removed = 0;
  for (const auto &entry : entries) {
    // Entries with a foreign name are left alone, whatever their age.
    if (!valid_payload_name(entry.path().filename().string())) continue;
    // A younger one may be what a popup is starting on right now.
    const auto file_age = common::atomic_file::own_file_age(entry.path());
    // A file whose age cannot be told is kept. One exactly `age` old is removed, since only
    // smaller ages are skipped.
    if (!file_age || *file_age < age) continue;
    // A file that its popup deleted in the meantime makes unlink fail and is not counted.
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

// ---- the child ----------------------------------------------------------------------------------

std::optional<fs::path> accepted_payload_path(const fs::path &path) {
  std::error_code error;
  // Resolves links and ".." so that the parent compared below is the real one. The resolved path
  // is also the one returned, and the caller goes on with that instead of its argument.
  const fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  auto runtime = app::single_instance::runtime_directory();
  if (!runtime) return std::nullopt;
  // The folder is resolved the same way; otherwise a runtime folder reached through a link would
  // never compare equal.
  const fs::path folder = fs::canonical(*runtime / payload_folder_name, error);
  if (error) return std::nullopt;
  // Equality admits direct children only; a file in a subfolder is refused.
  if (canonical.parent_path() != folder) return std::nullopt;
  const std::string name = canonical.filename().string();
  if (!common::utf8::valid(name) || !valid_payload_name(name)) return std::nullopt;
  // The file itself: no link of either kind (a hard link placed here could name any other
  // private file of the user), ours, 0600.
  struct stat info {};
  // The mode must match exactly, so 0644 is refused and so is 0400.
  if (::lstat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
      info.st_uid != ::getuid() || (info.st_mode & 07777) != 0600)
    return std::nullopt;
  return canonical;
}

// The file is deleted on every path through here, readable or not, so a payload is shown at most
// once.
MessageNotification take_payload(const fs::path &accepted) {
  std::optional<MessageNotification> read;
  {
    const Fd file(::open(accepted.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The checks are repeated on the open descriptor because the name may have come to mean
    // another file since it was accepted. The size limit comes before the buffer is allocated.
    if (file.fd >= 0 && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_nlink == 1 && info.st_uid == ::getuid() &&
        static_cast<std::size_t>(info.st_size) <= max_payload_bytes) {
      std::string text(static_cast<std::size_t>(info.st_size), '\0');
      std::size_t got = 0;
      // Reads no more than the size seen above: bytes added later are ignored, and a file that
      // shrank ends the loop early and leaves a shorter text.
      while (got < text.size()) {
        const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      text.resize(got);
      // Text that is not valid UTF-8 is never parsed and ends in the default card.
      if (common::utf8::valid(text)) read = parse_payload(text);
    }
  }
  ::unlink(accepted.c_str());
  return read ? std::move(*read) : default_popup_notification();
}

bool run_notification_popup_mode(std::span<const std::string> args, const PopupRunner &run) {
  // The search below starts at the second element, which needs at least one to exist.
  if (args.empty()) return false;
  // The first element is the program's name and is not searched. The flag may stand anywhere after
  // it, and the first occurrence counts.
  const auto found =
      std::find(args.begin() + 1, args.end(), std::string_view("--notification-popup"));
  if (found == args.end()) return false;
  // A flag without a file still counts as popup mode, so the caller does not go on to open the
  // main program.
  if (std::next(found) == args.end()) return true;
  const auto accepted = accepted_payload_path(*std::next(found));
  if (!accepted) return true;
  // The payload is read and gone from disk before any window opens.
  MessageNotification notification = take_payload(*accepted);
  if (run)
    run(std::move(notification));
  else
    (void)run_notification_popup(std::move(notification));
  return true;
}

bool run_notification_popup_from_env() {
  std::vector<std::string> args;
  // The kernel ends each argument with a zero byte, so the last one is complete when the file
  // ends. If the file cannot be opened, the list stays empty and the answer is false.
  if (FILE *cmdline = std::fopen("/proc/self/cmdline", "rbe")) {
    std::string current;
    for (int c = std::fgetc(cmdline); c != EOF; c = std::fgetc(cmdline)) {
      if (c == '\0') {
        args.push_back(std::move(current));
        // A moved-from string has no specified content, so it is emptied before the next argument
        // is collected.
        current.clear();
      } else {
        current.push_back(static_cast<char>(c));
      }
    }
    std::fclose(cmdline);
  }
  return run_notification_popup_mode(args);
}

// ---- what the card shows ------------------------------------------------------------------------

PopupText popup_text_layout(const MessageNotification &notification, float text_width) {
  PopupText out;
  // Widths are estimated at 7.1 points per code point, not measured. A width of 240 gives 33, so a
  // longer title is cut to 30 code points plus "...". The minimum of 4 keeps t - 3 above zero.
  const std::size_t t =
      std::max<std::size_t>(static_cast<std::size_t>(std::floor(text_width / 7.1f)), 4);
  const std::u32string title = code_points(notification.title);
  out.title = title.size() > t ? to_utf8(std::u32string_view(title).substr(0, t - 3)) + "..."
                               : to_utf8(title);

  const std::u32string body = collapse_white_space(notification.body);
  // The body counts 7 points per code point and stays within 18 to 42; a width of 240 gives 34.
  // The inner max keeps a negative width from being converted to an unsigned number.
  const std::size_t n = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::max(0.0f, std::floor(text_width / 7.0f))), 18, 42);
  if (body.size() <= n) {
    out.line1 = to_utf8(body);
    return out;
  }
  const std::u32string_view view(body);
  out.line1 = to_utf8(view.substr(0, n));
  // With n = 34, a body of 35 to 68 code points fits on two lines. From 69 on, the second line
  // takes 31 code points and "...". The cut goes by count, not by word, so the second line may
  // begin with a space, which is trimmed.
  if (body.size() > 2 * n)
    out.line2 = to_utf8(trim_leading_space(view.substr(n, n - 3))) + "...";
  else
    out.line2 = to_utf8(trim_leading_space(view.substr(n)));
  return out;
}

std::string popup_initial(std::string_view title) {
  for (const char32_t c : code_points(common::utf8::trim(title))) {
    const auto cp = static_cast<UChar32>(c);
    const auto type = u_charType(cp);
    const bool numeric =
        type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    // Punctuation, symbols and emoji are passed over: "#9 lives" gives "9".
    if (!u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) && !numeric) continue;
    UChar source[2];
    int32_t length = 0;
    UBool bad = false;
    U16_APPEND(source, length, 2, cp, bad);
    if (bad) continue; // not a code point
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    // Upper case may be longer than its source, as "ß" becomes "SS", so the result can hold more
    // than one character. If the conversion fails, the character is returned as it stands.
    const int32_t size = u_strToUpper(upper, 8, source, length, "", &status);
    if (U_FAILURE(status) || size <= 0) return to_utf8(std::u32string(1, c));
    std::string out;
    for (int32_t i = 0; i < size;) {
      UChar32 u = 0;
      U16_NEXT(upper, i, size, u);
      common::utf8::append_code_point(out, static_cast<char32_t>(u));
    }
    return out;
  }
  return "V";
}

// The smaller of the two ramps wins: 0.09 s gives 0.5, the middle gives 1, 6.79 s gives 0.5 again.
// The fade ends at 6.58 + 0.42 = 7 s, equal to popup_lifetime_seconds; changing one without the
// other would cut the fade or leave an invisible window.
float popup_visibility(double elapsed) {
  const double appear = std::clamp(elapsed / 0.18, 0.0, 1.0);
  const double disappear = std::clamp((elapsed - 6.58) / 0.42, 0.0, 1.0);
  return static_cast<float>(std::clamp(std::min(appear, 1.0 - disappear), 0.0, 1.0));
}

// The result is relative to the monitor's own corner. A 356 x 112 window on 1920 x 1080 goes to
// 1540, 896; on a monitor too small for the margins, 16 is the least.
std::array<int, 2> popup_position(int monitor_width, int monitor_height, int window_width,
                                  int window_height) {
  return {std::max(monitor_width - window_width - 24, 16),
          std::max(monitor_height - window_height - 72, 16)};
}

// An empty list, for an absent or blank slug, starts the main program without a link. Surrounding
// white space is not carried into the link.
std::vector<std::string> popup_click_arguments(const std::optional<std::string> &slug) {
  if (!slug || common::utf8::is_blank(*slug)) return {};
  return {std::string("velmora://chat/") + common::utf8::trimmed(*slug)};
}

} // namespace notifications
