#include "app/update_installer.hpp"

#include <unistd.h>

#include <algorithm>

#include "app/install_options.hpp"
#include "common/atomic_file.hpp"
#include "common/clock.hpp"
#include "common/log_file.hpp"
#include "common/private_runtime.hpp"
#include "common/services.hpp"
#include "common/text_case.hpp"
#include "common/update_signature.hpp"

#include "common/json.hpp"

extern char **environ;

namespace app::update_installer {
namespace {

namespace fs = std::filesystem;
namespace child_process = client_core::child_process;

// The folder of `path`, none for a bare name.
std::optional<fs::path> folder_of(const fs::path &path) {
  if (!path.has_parent_path()) return std::nullopt;
  return path.parent_path();
}

std::string pid_text() { return std::to_string(::getpid()); }

} // namespace

Route route_for(const fs::path &package) {
  const std::string extension = common::text_case::to_lower_ascii(package.extension().string());
  return extension == ".run" || extension == ".appimage" ? Route::updater : Route::opener;
}

std::expected<fs::path, std::string> running_executable() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return exe;
}

void clear_private_runtime_environment(child_process::Options &command) {
  if (!command.environment) {
    command.environment.emplace();
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
      command.environment->emplace_back(*entry);
  }
  std::erase_if(*command.environment, [](const std::string &entry) {
    return common::private_runtime::is_private(entry);
  });
}

fs::path update_launch_log_path(const fs::path &package) {
  std::error_code error;
  const fs::path data = services::app_data_directory();
  fs::create_directories(data, error);
  if (!error && fs::is_directory(data, error)) return data / launch_log_name;
  return folder_of(package).value_or(fs::path()) / launch_log_name;
}

void write_update_launch_log(const fs::path &log_path, std::string_view message) {
  const std::string line =
      "[" + std::to_string(common::clock::now_unix()) + "] " + std::string(message) + "\n";
  // The first file that opens takes the line, even when writing it then fails.
  using common::log_file::Appended;
  if (common::log_file::append(log_path, line) != Appended::not_opened) return;
  if (common::log_file::append(services::app_data_directory() / launch_log_name, line) !=
      Appended::not_opened)
    return;
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (!error) (void)common::log_file::append(temp / temp_log_name, line);
}

std::expected<fs::path, std::string> prepare_update_helper_copy(const fs::path &updater,
                                                                const fs::path &package) {
  const auto folder = folder_of(package);
  if (!folder) return std::unexpected(std::string("Could not resolve update cache directory."));
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return std::unexpected("Could not prepare update cache: " + error.message());
  const fs::path copy = *folder / ("Updater-" + pid_text());
  // An earlier copy may still be running: the new one is written beside it and renamed over.
  const fs::path partial = *folder / ("Updater-" + pid_text() + ".tmp");
  fs::remove(partial, error);
  fs::copy_file(updater, partial, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(partial, copy, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected("Could not prepare temporary updater: " + error.message());
  }
  const fs::file_status status = fs::status(copy, error);
  if (error) return std::unexpected("Could not read updater permissions: " + error.message());
  fs::permissions(copy, status.permissions() | fs::perms::owner_all, error);
  if (error) return std::unexpected("Could not make the updater executable: " + error.message());
  return copy;
}

std::expected<void, std::string>
launch_updater_process(const fs::path &package,
                       const std::expected<fs::path, std::string> &executable) {
  if (!executable)
    return std::unexpected("Could not resolve Velmora executable: " + executable.error());
  const auto folder = folder_of(*executable);
  if (!folder)
    return std::unexpected(std::string("Could not resolve the Linux updater directory."));
  const fs::path updater = *folder / updater_file_name;
  std::error_code error;
  if (!fs::is_regular_file(updater, error))
    return std::unexpected(
        std::string("Updater was not found next to the Linux Velmora executable."));

  const fs::path log = update_launch_log_path(package);
  write_update_launch_log(log, "Preparing Linux updater. app='" + executable->string() +
                                   "', installed_updater='" + updater.string() + "', installer='" +
                                   package.string() + "'");
  auto copy = prepare_update_helper_copy(updater, package);
  if (!copy) return std::unexpected(std::move(copy.error()));

  child_process::Options command;
  command.working_folder = copy->parent_path();
  clear_private_runtime_environment(command);
  const std::vector<std::string> args{
      "--pid",       pid_text(),       "--app", executable->string(),
      "--installer", package.string(), "--log", log.string()};
  const child_process::Stdio inherited{child_process::Stream::inherit,
                                       child_process::Stream::inherit, -1,
                                       child_process::Stream::inherit};
  auto child = child_process::spawn_at(copy->string(), args, inherited, command);
  if (!child) {
    write_update_launch_log(log, "Could not start Linux updater '" + copy->string() +
                                     "': " + child.error());
    return std::unexpected("Could not start the Linux updater: " + child.error());
  }
  write_update_launch_log(log, "Started Linux updater PID " + std::to_string(child->pid()) + ".");
  child_process::reap_child(std::move(*child));
  return {};
}

std::expected<void, std::string> check_package_unchanged(const DownloadedUpdate &downloaded) {
  const auto digest = update_package::sha256_of_file(downloaded.path);
  if (!digest) return std::unexpected("Could not read the update package: " + digest.error());
  if (*digest != downloaded.sha256)
    return std::unexpected(std::string("The update package changed after it was verified."));
  return {};
}

std::expected<void, std::string> write_update_signature(const DownloadedUpdate &downloaded) {
  const fs::path path = common::update_signature::signature_path(downloaded.path);
  fs::path partial = path;
  partial += ".tmp";
  std::error_code ignored;
  fs::remove(partial, ignored);
  // The updater trusts nothing of ours but these bytes and its own key.
  auto written =
      common::atomic_file::write_via(partial, path, downloaded.manifest.signature.value_or(""));
  if (!written) return std::unexpected("Could not write the update signature: " + written.error());
  return {};
}

HandOffResult hand_off_update(const DownloadedUpdate &downloaded,
                              const std::expected<fs::path, std::string> &executable) {
  const fs::path &package = downloaded.path;
  const Route route = route_for(package);
  const auto fail = [](std::string text, bool refused = false) {
    return HandOffResult(std::unexpect, HandOffError{std::move(text), refused});
  };
  if (auto same = check_package_unchanged(downloaded); !same) return fail(same.error(), true);
  if (route == Route::updater) {
    std::error_code error;
    const fs::file_status status = fs::status(package, error);
    if (error) return fail("Could not read Linux update permissions: " + error.message());
    // Only we run it: nobody else needs to execute a file of our cache.
    fs::permissions(package, status.permissions() | fs::perms::owner_exec, error);
    if (error) return fail("Could not make the Linux update executable: " + error.message());
    if (auto written = write_update_signature(downloaded); !written)
      return fail(std::move(written.error()));
    if (auto started = launch_updater_process(package, executable); !started)
      return fail(std::move(started.error()));
    return route;
  }
  const child_process::Stdio stdio{child_process::Stream::null, child_process::Stream::inherit, -1,
                                   child_process::Stream::inherit};
  auto opener = child_process::spawn_from_path({"xdg-open", package.string()}, stdio);
  if (!opener) return fail("Could not open the Linux update package: " + opener.error());
  if (opener->wait() != 0) return fail("Linux could not open the update package.");
  return route;
}

void refresh_install_options_backup() {
  // A damaged main file leaves the backup as the one good copy, whole.
  if (install_options::read_json_options_from_path(install_options::install_options_path()).empty())
    return;
  (void)install_options::write_json_options_to_path(install_options::install_options_backup_path(),
                                                    install_options::read_install_options());
}

} // namespace app::update_installer
