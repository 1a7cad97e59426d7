/*
 * Turns numeric entries of the proc root into processes, derives their ages, and asks the X server
 * for the active window's process. A listing holds one open folder and reads each process relative
 * to it, filtering by owner, then executable link, then command line for Wine. An age joins the
 * uptime and tick rate captured once by `Ages::read` with the start tick of a stat line. The text
 * parsers return nothing for malformed input, so a bad entry is skipped or loses its age while the
 * listing goes on.
 */
#include "game_activity/platform.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "game_activity/launchers.hpp"

namespace game_activity::platform {
namespace {

namespace fs = std::filesystem;

// The whole name must be digits after at most one "+": "42" and "+42" give 42, while "self", "4a"
// and 4294967296, which overflows 32 bits, give none.
std::optional<uint32_t> pid_of(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty() || name.front() < '0' || name.front() > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

// Takes the first blank-separated number, so "350.25 900.10" gives 350.25. The finite check is
// needed because `from_chars` also accepts "inf" and "nan".
std::optional<double> uptime_of(const fs::path &root) {
  const auto text = launchers::small_bytes(root / "uptime");
  if (!text) return std::nullopt;
  const std::string_view view = *text;
  const std::size_t start = view.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return std::nullopt;
  // Without a trailing blank the search gives `npos`, which `min` turns into the end of the text.
  const std::size_t end = std::min(view.find_first_of(" \t\n", start), view.size());
  double value = 0;
  const auto [stop, error] = std::from_chars(view.data() + start, view.data() + end, value);
  if (error != std::errc() || stop != view.data() + end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Field 22 of a stat line, counted after the command name's last ")" (the name may hold one).
std::optional<uint64_t> start_ticks(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  constexpr std::string_view blanks = " \t\n\r\f\v";
  // The first token after the name is field 3, so token 19 is field 22. A line that ends earlier
  // gives none.
  for (int token = 0;; ++token) {
    const std::size_t start = rest.find_first_not_of(blanks);
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(blanks), rest.size());
    if (token == 19) {
      uint64_t value = 0;
      const auto [stop, error] = std::from_chars(rest.data(), rest.data() + end, value);
      if (error != std::errc() || stop != rest.data() + end) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
}

// Uptime 1000 s with start tick 25000 at 100 ticks per second gives 1000 - 250 = 750 s. A process
// started after the uptime was read would come out negative and counts as zero.
std::optional<std::chrono::nanoseconds> age(double uptime, long ticks_per_second, uint64_t start) {
  double seconds = uptime - static_cast<double>(start) / static_cast<double>(ticks_per_second);
  if (seconds < 0) seconds = 0;
  // Beyond what the duration holds there is no age.
  if (!(seconds < 9.2e9)) return std::nullopt;
  // Signed 64-bit nanoseconds end near 9.22e9 seconds, so the bound above keeps this cast in
  // range; its negated form also turns NaN away.
  return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

// The Windows executable a Wine process runs, from its program argument.
std::optional<fs::path> windows_program(std::string_view command_line) {
  std::string program;
  // Only the first argument matters; with no NUL the whole text is taken.
  common::utf8::append_valid(program, command_line.substr(0, command_line.find('\0')));
  const std::string lowered = common::text_case::to_lower_ascii(program);
  if (lowered.ends_with(".exe") && program.size() > 2 && program.starts_with("Z:\\")) {
    // Dropping two characters removes the drive but keeps the backslash that becomes the root
    // slash: "Z:\games\a.exe" gives "/games/a.exe".
    std::string unix_path = program.substr(2);
    std::replace(unix_path.begin(), unix_path.end(), '\\', '/');
    return fs::path(std::move(unix_path));
  }
  // Other drives fail the absolute test below: "C:\a.exe" becomes "C:/a.exe", which is relative on
  // POSIX. A Unix path such as "/opt/a.EXE" passes.
  std::replace(program.begin(), program.end(), '\\', '/');
  const fs::path path(program);
  if (path.is_absolute() && common::text_case::to_lower_ascii(path.extension().native()) == ".exe")
    return path;
  return std::nullopt;
}

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

struct XcbCloser {
  void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

// xcb allocates replies with `malloc` and leaves them to the caller, so they are released with
// `free`, not `delete`.
template <class Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply> XcbReply<Reply> owned(Reply *reply) {
  return XcbReply<Reply>(reply, &std::free);
}

// The 1 asks the server only for an atom that already exists, so a lookup never creates one; an
// unknown name comes back as `XCB_ATOM_NONE`.
std::optional<xcb_atom_t> existing_atom(xcb_connection_t *connection, std::string_view name) {
  const auto cookie =
      xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.data());
  const auto reply = owned(xcb_intern_atom_reply(connection, cookie, nullptr));
  if (!reply || reply->atom == XCB_ATOM_NONE) return std::nullopt;
  return reply->atom;
}

// Requests a single 32-bit unit without deleting the property. Format, type and length are all
// checked before the cast, since a missing or differently typed property still yields a reply.
std::optional<uint32_t> first_value(xcb_connection_t *connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type) {
  const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
  const auto reply = owned(xcb_get_property_reply(connection, cookie, nullptr));
  if (!reply || reply->format != 32 || reply->type != type ||
      xcb_get_property_value_length(reply.get()) < 4)
    return std::nullopt;
  return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
}

} // namespace

Ages Ages::read(const std::filesystem::path &root) {
  Ages ages;
  ages.root_ = root;
  ages.uptime_ = uptime_of(root);
  // `sysconf` gives -1 on failure, which is why both age methods demand a positive rate before
  // dividing by it.
  ages.ticks_per_second_ = ::sysconf(_SC_CLK_TCK);
  return ages;
}

std::optional<std::chrono::nanoseconds> Ages::of(uint32_t pid) const {
  // Tested here as well as in `of_stat`, so that no stat file is read when no age could come of
  // it.
  if (!uptime_ || ticks_per_second_ <= 0) return std::nullopt;
  return of_stat(launchers::small_bytes(root_ / std::to_string(pid) / "stat"));
}

std::optional<std::chrono::nanoseconds> Ages::of_stat(std::optional<std::string> stat) const {
  if (!uptime_ || ticks_per_second_ <= 0 || !stat) return std::nullopt;
  const auto start = start_ticks(*stat);
  if (!start) return std::nullopt;
  return age(*uptime_, ticks_per_second_, *start);
}

std::expected<std::vector<Process>, std::string> processes(const std::filesystem::path &root,
                                                           Listing listing) {
  // The owner of "self" is the reference each entry's owner is compared with below.
  struct stat self {};
  if (::stat((root / "self").c_str(), &self) != 0) return std::unexpected("no /proc/self");
  std::optional<Ages> ages;
  // Captured once before the walk, so all ages in a listing are measured against the same uptime.
  if (listing == Listing::with_ages) ages = Ages::read(root);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(root.c_str()));
  if (!dir) return std::unexpected("cannot list " + root.native());
  // The descriptor belongs to the stream and closes with it; it must not be closed separately.
  const int dir_fd = ::dirfd(dir.get());
  std::vector<Process> out;
  std::array<char, 4096> link{};
  while (const dirent *entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!common::utf8::valid(name)) continue;
    const auto pid = pid_of(name);
    if (!pid) continue;
    struct stat info {};
    // A process may exit between any two steps of this loop; a failing call then just skips it.
    if (::fstatat(dir_fd, entry->d_name, &info, 0) != 0 || info.st_uid != self.st_uid) continue;
    const std::string exe_link = std::string(name) + "/exe";
    // `readlinkat` adds no terminator and cuts long targets silently. A result that fills the
    // buffer may be cut, so it is skipped.
    const ssize_t length = ::readlinkat(dir_fd, exe_link.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) continue;
    Process process;
    process.pid = *pid;
    process.exe = fs::path(std::string(link.data(), static_cast<std::size_t>(length)));
    const std::string file_name = process.exe.filename().native();
    if (file_name.empty() || !common::utf8::valid(file_name)) continue;
    const std::string lowered = common::text_case::to_lower_ascii(file_name);
    if (lowered.size() >= 4 && (lowered.starts_with("wine") || lowered.ends_with(".exe"))) {
      const auto command_line =
          launchers::small_bytes_at(dir_fd, (std::string(name) + "/cmdline").c_str());
      if (!command_line) continue; // never reported under the loader's path
      if (auto program = windows_program(*command_line)) process.exe = std::move(*program);
    }
    // An unreadable stat line leaves the age empty, and the process is still listed.
    if (ages)
      process.running_for =
          ages->of_stat(launchers::small_bytes_at(dir_fd, (std::string(name) + "/stat").c_str()));
    out.push_back(std::move(process));
  }
  return out;
}

std::optional<uint32_t> foreground() {
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) return std::nullopt;
  int screen_number = 0;
  const std::unique_ptr<xcb_connection_t, XcbCloser> connection(
      xcb_connect(nullptr, &screen_number));
  // `xcb_connect` reports failure through an error state on the object it returns, and that object
  // still needs disconnecting, which the owner does on each return.
  if (!connection || xcb_connection_has_error(connection.get()) != 0) return std::nullopt;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // `DISPLAY` may name a screen: ":0.1" gives 1, so one step reaches the second screen's root
  // window.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  if (screens.rem <= 0 || screens.data == nullptr) return std::nullopt;
  const xcb_window_t root = screens.data->root;
  const auto active_atom = existing_atom(connection.get(), "_NET_ACTIVE_WINDOW");
  const auto pid_atom = existing_atom(connection.get(), "_NET_WM_PID");
  if (!active_atom || !pid_atom) return std::nullopt;
  // Two steps: the root window names the active window, then that window's own property names the
  // process. Either one missing gives none.
  const auto window = first_value(connection.get(), root, *active_atom, XCB_ATOM_WINDOW);
  if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
  return first_value(connection.get(), *window, *pid_atom, XCB_ATOM_CARDINAL);
}

std::string java_command(uint32_t pid, const std::filesystem::path &root) {
  const auto bytes = launchers::small_bytes(root / std::to_string(pid) / "cmdline");
  if (!bytes) return {};
  std::string text;
  common::utf8::append_valid(text, *bytes);
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

} // namespace game_activity::platform
