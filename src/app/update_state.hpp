// The self-update as the interface sees it: `UpdateStatus`, the one record every step reports
// through, the jobs that move it (check, download, hand-off) and how a manifest is judged against
// the program's own version and build label.
//
// States and who moves them:
//   Idle      the start
//   Checking  `MessengerApp::start_update_check`
//   UpToDate, Available, Failed   the frame, for the check's answer (or a failed download)
//   Downloading  `MessengerApp::start_update_download`
//   Ready     the frame after a download; again after a failed or opener hand-off
//   Installing   `MessengerApp::launch_update_installer`, until the hand-off answers
// Setting a state drops the previous payload. Every job sends one result and wakes the window.
#pragma once

#include <compare>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/job_slot.hpp"
#include "app/update_installer.hpp"
#include "app/update_manifest.hpp"
#include "app/update_package.hpp"

namespace app::update_state {

using update_manifest::UpdateManifest;
using update_package::DownloadedUpdate;

namespace status {
struct Idle {};
struct Checking {};
struct UpToDate {};
struct Available {
  UpdateManifest manifest;
};
struct Downloading {
  UpdateManifest manifest;
};
struct Ready {
  DownloadedUpdate downloaded;
};
struct Installing {};
struct Failed {
  std::string error;
};
} // namespace status

using UpdateStatus =
    std::variant<status::Idle, status::Checking, status::UpToDate, status::Available,
                 status::Downloading, status::Ready, status::Installing, status::Failed>;

inline constexpr double check_interval_seconds = 10'800;
inline constexpr double check_retry_seconds = 900;
inline constexpr double foreground_recheck_seconds = 300;
inline constexpr double check_placeholder_seconds = 60;

// What `MessengerApp` holds of the self-update besides its two check times.
struct UpdateState {
  UpdateStatus status;
  JobSlot<update_manifest::CheckResult> check;
  JobSlot<update_package::DownloadResult> download;
  JobSlot<update_installer::HandOffResult> hand_off;
  // The update being handed off: what a failed or opener hand-off goes back to.
  std::optional<DownloadedUpdate> handing_off;
  // A finished download waits for the automatic hand-off until nothing would be cut off.
  bool automatic_hand_off_due = false;
  bool was_in_background = false;
  // Where the updater is looked for (tests point it elsewhere).
  std::function<std::expected<std::filesystem::path, std::string>()> running_executable;
  update_package::JobTimeouts download_timeouts;
};

// The program's own version and build label, fixed when it is built.
std::string_view program_version();
std::string_view program_build_label();

// Trimmed, leading "v"s gone, split at ".", "-" and "+" into numbers (a piece that is not one
// counts 0), compared number by number; on a common prefix the longer list is newer.
std::strong_ordering compare_update_versions(std::string_view a, std::string_view b);

// Whether the manifest offers a release this program should take: for this system, and newer, or
// of the same version with a non-empty build label other than ours.
bool manifest_offers_update(const UpdateManifest &manifest, std::string_view own_version,
                            std::string_view own_build_label);

} // namespace app::update_state
