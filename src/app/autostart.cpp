/*
 * Turns automatic start on or off by writing or removing one desktop entry in the user's autostart
 * folder. Enabling finds the running executable, prefers a launcher script beside it, builds the
 * entry text and writes it; the first failing step ends the call with its message. The file is the
 * only state.
 */
#include "app/autostart.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/utf8.hpp"
#include "common/xdg.hpp"

namespace app::autostart {
namespace {

namespace fs = std::filesystem;

// Enabling and disabling must use the same name, or an entry already written would no longer be
// found and removed.
constexpr std::string_view entry_name = "velmora.desktop";
constexpr std::string_view launcher_name = "Velmora-launcher.sh";
// Desktops read the entry; nobody needs to write it but us.
constexpr mode_t entry_mode = 0644;

// One argument in double quotes: `"`, `` ` ``, `$` and `\` get a backslash, then the string
// escape of the value doubles every backslash, and `%` is doubled so it is no field code.
std::string exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The second pass must also see the backslashes added by the first: a$b becomes a\$b and then
  // a\\$b, and a single backslash ends up as four.
  std::string value;
  for (const char c : quoted) {
    if (c == '\\' || c == '%') value += c;
    value += c;
  }
  return value;
}

} // namespace

fs::path autostart_program(const fs::path &executable) {
  const fs::path launcher = executable.parent_path() / launcher_name;
  std::error_code error;
  // With the error code a failed lookup counts as no launcher, and the executable itself is used.
  return fs::is_regular_file(launcher, error) ? launcher : executable;
}

std::expected<fs::path, std::string> autostart_folder() {
  if (auto config = common::xdg::absolute_path_variable("XDG_CONFIG_HOME"))
    return *config / "autostart";
  if (auto home = common::xdg::absolute_path_variable("HOME"))
    return *home / ".config" / "autostart";
  return std::unexpected(std::string("Could not resolve the Linux configuration directory."));
}

std::expected<std::string, std::string> autostart_entry(const fs::path &program) {
  std::string path;
  common::utf8::append_valid(path, program.native());
  // A line break would end the Exec line, and the rest of the path would be read as further lines
  // of the entry.
  if (path.find_first_of("\n\r") != std::string::npos)
    return std::unexpected(std::string("the program path holds a line break"));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Velmora\n"
         "Exec=" +
         exec_argument(path) +
         " --background\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> set_app_autostart(bool enabled) {
  auto folder = autostart_folder();
  if (!folder) return std::unexpected(folder.error());
  const fs::path entry = *folder / entry_name;
  std::error_code error;
  if (!enabled) {
    // Removing a file that does not exist is no error, so disabling twice succeeds.
    fs::remove(entry, error);
    if (error) return std::unexpected("Could not disable Linux auto start: " + error.message());
    return {};
  }
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("Could not resolve Velmora executable: " + error.message());
  auto contents = autostart_entry(autostart_program(executable));
  if (!contents) return std::unexpected("Could not enable Linux auto start: " + contents.error());
  // Runs after the text is built, so a refused path creates no folder; a folder that already
  // exists is no error.
  fs::create_directories(*folder, error);
  if (error) return std::unexpected("Could not create the autostart directory: " + error.message());
  auto written = common::atomic_file::write(entry, *contents, entry_mode);
  if (!written) return std::unexpected("Could not enable Linux auto start: " + written.error());
  return {};
}

} // namespace app::autostart
