// The self-update's jobs and the frame's update steps: the foreground recheck, the check and
// download answers, the automatic download and hand-off, the timed check and the typing notices.
#include "app/update_state.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "app/messenger_app.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "ui/toolkit/context.hpp"

#ifndef VELMORA_VERSION
// Used when the build defines no version. It compares as 0, 0, 0, so a manifest with "0.0.1"
// already counts as newer.
#define VELMORA_VERSION "0.0.0"
#endif
#ifndef VELMORA_BUILD_LABEL
#define VELMORA_BUILD_LABEL ""
#endif

namespace app {
namespace update_state {
namespace {

// Drops outer blanks and every leading lower-case 'v'. "v1.2.0" would otherwise split into "v1",
// "2" and "0", and a piece that is no decimal number counts as 0, giving 0, 2, 0.
std::string_view normalized(std::string_view text) {
  text = common::utf8::trim(text);
  while (!text.empty() && text.front() == 'v')
    text.remove_prefix(1);
  return text;
}

// Labels are compared without outer blanks or ASCII case, so " B7 " and "b7" are one build.
std::string label_key(std::string_view text) {
  return common::text_case::to_lower_ascii(common::utf8::trim(text));
}

} // namespace

std::string_view program_version() { return VELMORA_VERSION; }
std::string_view program_build_label() { return VELMORA_BUILD_LABEL; }

std::strong_ordering compare_update_versions(std::string_view a, std::string_view b) {
  // The maker's manifests number releases this way: "0.9.0-1" and "0.9.0+5" follow 0.9.0.
  const auto pa = update_manifest::semantic_version_parts(normalized(a));
  const auto pb = update_manifest::semantic_version_parts(normalized(b));
  // Compares number by number, so "1.10.0" comes after "1.9.0", which text order would reverse.
  // When one list is the start of the other, the longer is later: 0, 9, 0, 1 follows 0, 9, 0.
  return std::lexicographical_compare_three_way(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// The version decides first, and an older one is not offered whatever its label. At equal versions
// the build label decides, and only by being different, since labels have no order.
bool manifest_offers_update(const UpdateManifest &manifest, std::string_view own_version,
                            std::string_view own_build_label) {
  if (!update_manifest::update_manifest_matches_current_os(manifest)) return false;
  const auto order = compare_update_versions(manifest.version, own_version);
  if (order != 0) return order > 0;
  // `build` wins over `build_date` whenever it is present, even when blank; the date is then not
  // consulted, and a blank label offers nothing.
  const std::string label =
      label_key(manifest.build ? *manifest.build : manifest.build_date.value_or(""));
  return !label.empty() && label != label_key(own_build_label);
}

} // namespace update_state

namespace {

using namespace update_state;
namespace st = update_state::status;

// These are the statuses whose package a timed check would interrupt or forget. Available,
// UpToDate and Failed are left out, so timed checks go on from them.
bool busy_for_timed_check(const UpdateStatus &s) {
  return std::holds_alternative<st::Downloading>(s) || std::holds_alternative<st::Ready>(s) ||
         std::holds_alternative<st::Installing>(s);
}

// Holds a live-thread token and wakes the window once the job has sent.
std::function<void()> after_send(const MessengerApp &app) {
  // std::function needs a copyable callable, so the token sits behind a shared_ptr and is held
  // until the last copy of the callback is gone. The waker is captured by value, so the thread
  // keeps no reference to the app.
  auto token = std::make_shared<LiveThreads::Token>(app.live_threads.enter());
  return [token, waker = app.waker] { waker.request(); };
}

template <class Start> void detach_or_drop(Start start) {
  try {
    // The thread is created inside the try block because its constructor is what throws when the
    // system cannot start another.
    start().detach();
  } catch (const std::system_error &) {
    // The sender went with the thread that never ran: the frame reports the job as stopped.
  }
}

} // namespace

// ---- starting the jobs --------------------------------------------------------------------------

// While a package is being handed off, and once the updater has it, the cache is the updater's:
// a check could start a download whose clean-up deletes that very package.
bool MessengerApp::update_hand_off_holds_cache() const {
  return update.hand_off.running() || update_installer_launched;
}

void MessengerApp::start_update_check(double now) {
  if (update.check.running() || std::holds_alternative<st::Checking>(update.status) ||
      update_hand_off_holds_cache())
    return;
  update.status = st::Checking{};
  // Keeps the timed check from falling due again at once; the answer replaces this with the
  // interval after a success or the retry delay after a failure.
  next_update_check = now + check_placeholder_seconds;
  auto sender = update.check.start();
  detach_or_drop([&] {
    return update_manifest::spawn_update_check_worker(
        std::move(sender), update_manifest::update_manifest_url(),
        update_manifest::manifest_timeout, after_send(*this));
  });
}

void MessengerApp::start_update_download(UpdateManifest manifest) {
  if (update.download.running() || update_hand_off_holds_cache()) return;
  // The status takes its copy before the manifest is moved into the worker below.
  update.status = st::Downloading{manifest};
  auto sender = update.download.start();
  detach_or_drop([&] {
    return update_package::spawn_update_download_worker(
        std::move(sender), std::move(manifest), update_manifest::update_manifest_url(),
        update.download_timeouts, after_send(*this));
  });
}

// `downloaded` is taken by value because run_update_steps passes the one held in update.status,
// which the assignment to Installing below destroys.
void MessengerApp::launch_update_installer(DownloadedUpdate downloaded, double /*now*/) {
  if (update.hand_off.running()) return;
  update.status = st::Installing{};
  // Also withdraws a pending automatic hand-off, so one started by a click is not followed by a
  // second.
  update.automatic_hand_off_due = false;
  update_installer::refresh_install_options_backup();
  auto executable = update.running_executable ? update.running_executable()
                                              : update_installer::running_executable();
  // Kept so that finish_update_hand_off can return to Ready with the same package; the copy has to
  // be made before the closure below moves the original away.
  update.handing_off = downloaded;
  auto sender = update.hand_off.start();
  detach_or_drop([&] {
    return std::thread([sender = std::move(sender), downloaded = std::move(downloaded),
                        executable = std::move(executable), wake = after_send(*this)] {
      (void)sender.send(update_installer::hand_off_update(downloaded, executable));
      wake();
    });
  });
}

// Only the automatic hand-off asks this; a click on the banner goes straight to
// launch_update_installer.
bool MessengerApp::update_hand_off_deferred() const {
  return !send_workers.empty() || !voice_transcription_workers.empty();
}

// Gives the time left, not a point in time: with a check due at 100, a `now` of 40 gives 60 and a
// `now` of 130 gives 0. nullopt means no timed check is to be waited for.
std::optional<double> MessengerApp::update_check_deadline(double now) const {
  if (!signed_in() || first_run_setup || update.check.running() || update.download.running() ||
      busy_for_timed_check(update.status))
    return std::nullopt;
  return std::max(next_update_check - now, 0.0);
}

// ---- the frame's update steps ------------------------------------------------------------------

void MessengerApp::run_update_steps(FrameHost &host, double now) {
  // Back in the foreground: a check when none succeeded yet or the last is old enough.
  const bool background =
      should_dispatch_system_notification(host.viewport(), host.ctx().input().focused);
  // Acts only on the change from background to foreground. A due time of zero lets the test near
  // the end of this method start the check in the same frame.
  if (!background && update.was_in_background &&
      (last_update_check <= 0 || now - last_update_check >= foreground_recheck_seconds))
    next_update_check = 0;
  // Stored after the test above, which needs the previous frame's value.
  update.was_in_background = background;

  std::visit(
      [&](auto &&answer) {
        using T = std::decay_t<decltype(answer)>;
        // A pending job matches neither branch and leaves the status and times as they are.
        if constexpr (std::is_same_v<T, JobLost>) {
          update.status = st::Failed{"Update check worker stopped."};
          next_update_check = now + check_retry_seconds;
        } else if constexpr (!std::is_same_v<T, JobPending>) {
          if (!answer) {
            update.status = st::Failed{std::move(answer.error())};
            // last_update_check stays unchanged, so a failure does not count as a recent check
            // when the window returns to the foreground.
            next_update_check = now + check_retry_seconds;
            return;
          }
          last_update_check = now;
          next_update_check = now + check_interval_seconds;
          if (!manifest_offers_update(*answer, program_version(), program_build_label()))
            update.status = st::UpToDate{};
          else if (auto_updates)
            start_update_download(std::move(*answer));
          else
            update.status = st::Available{std::move(*answer)};
        }
      },
      update.check.poll());

  std::visit(
      [&](auto &&answer) {
        using T = std::decay_t<decltype(answer)>;
        if constexpr (std::is_same_v<T, JobLost>) {
          // No due time is set here: Failed does not block timed checks, so the one scheduled when
          // the check succeeded still comes round and can start the download again.
          update.status = st::Failed{"Update download worker stopped."};
        } else if constexpr (!std::is_same_v<T, JobPending>) {
          if (!answer) {
            update.status = st::Failed{std::move(answer.error())};
            return;
          }
          update.status = st::Ready{std::move(*answer)};
          // Set only when a download has just arrived. finish_update_hand_off restores Ready
          // without it, so a failed automatic hand-off is not repeated every frame.
          update.automatic_hand_off_due = auto_updates;
        }
      },
      update.download.poll());

  // The automatic hand-off closes the program: never in the middle of work that would be lost.
  if (update.automatic_hand_off_due) {
    // The request lapses once the status has left Ready. While the hand-off is deferred it stays
    // set and is looked at again on the next run.
    if (const auto *ready = std::get_if<st::Ready>(&update.status); !ready)
      update.automatic_hand_off_due = false;
    else if (!update_hand_off_deferred())
      launch_update_installer(ready->downloaded, now);
  }

  if (now >= next_update_check && !update.check.running() && !update.download.running() &&
      !busy_for_timed_check(update.status))
    start_update_check(now);

  prune_typing_notices(now);
}

void MessengerApp::finish_update_hand_off(FrameHost &host, double now) {
  std::visit(
      [&](auto &&answer) {
        using T = std::decay_t<decltype(answer)>;
        // Returns before update.handing_off is touched; otherwise the later answer would find no
        // package to restore.
        if constexpr (std::is_same_v<T, JobPending>) {
          return;
        } else {
          std::optional<DownloadedUpdate> downloaded = std::move(update.handing_off);
          // Moving out of an optional leaves it engaged with a moved-from value, hence the
          // explicit reset.
          update.handing_off.reset();
          const auto back_to_ready = [&] {
            if (downloaded) update.status = st::Ready{std::move(*downloaded)};
          };
          if constexpr (std::is_same_v<T, JobLost>) {
            back_to_ready();
            show_toast("Update hand-off stopped.", now);
          } else if (!answer) {
            // A refused package is not offered again: from Failed, a click starts a new check.
            // Other errors go back to Ready, where a click tries the same package once more.
            if (answer.error().package_refused)
              update.status = st::Failed{answer.error().text};
            else
              back_to_ready();
            show_toast(answer.error().text, now);
          } else if (*answer == update_installer::Route::updater) {
            // Keeps update_hand_off_holds_cache true after the job itself has ended, so no check
            // or download starts in the frames before the program closes.
            update_installer_launched = true;
            show_toast(tr("Перезапуск для обновления", "Restarting to update"), now);
            host.send(command::Close{});
          } else {
            // No updater took over, so the program stays open and the same package can be launched
            // again.
            back_to_ready();
            show_toast(tr("Пакет обновления открыт", "Update package opened"), now);
          }
        }
      },
      update.hand_off.poll());
}

void MessengerApp::follow_update_banner_click(double now) {
  // A copy: what the click starts may change the live status.
  const UpdateStatus clicked = update.status;
  // The pointers reach into the copy, so they stay valid while the calls below replace
  // update.status. Statuses not named here ignore the click.
  if (const auto *available = std::get_if<st::Available>(&clicked))
    start_update_download(available->manifest);
  else if (const auto *ready = std::get_if<st::Ready>(&clicked))
    launch_update_installer(ready->downloaded, now);
  else if (std::holds_alternative<st::Failed>(clicked))
    start_update_check(now);
}

void MessengerApp::prune_typing_notices(double now) {
  // The bound is inclusive: a notice that expires at 12.0 is already removed when `now` is 12.0.
  std::erase_if(typing_notices,
                [now](const auto &entry) { return entry.second.expires_at <= now; });
}

} // namespace app
