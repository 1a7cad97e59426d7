// The auto-delete runs, the device storage job and the chat export's answer in the frame. Each
// job opens its own store and wakes the window with its one result; nothing here polls.
#include "app/storage_jobs.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "screens/account_guard.hpp"

namespace app {
namespace storage_jobs {

using client_core::models::AutoDeletePolicy;
using client_core::service::CoreError;

// Runs on the job's thread. A failed set ends the run before anything expires, so no message is
// removed under a policy the user has just tried to replace. A failure to read or fetch the policy
// is only held back until the expiry is done.
auto_delete_ui::SweepResult run_auto_delete(const screens::account_guard::AccountTarget &target,
                                            const std::optional<AutoDeletePolicy> &policy,
                                            bool refresh) {
  auto core = screens::account_guard::open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  if (policy) {
    if (auto set = core->set_auto_delete_policy(*policy); !set)
      return std::unexpected(set.error().to_string());
  }
  AutoDeletePolicy current;
  // Empty means `current` holds the policy to report; otherwise it is the error text that replaces
  // the whole result, the count of removed messages included.
  std::optional<std::string> held_back;
  if (refresh) {
    if (auto fetched = core->refresh_auto_delete_policy())
      current = std::move(*fetched);
    else
      held_back = fetched.error().to_string();
  } else if (auto stored = core->store().auto_delete_policy()) {
    current = std::move(*stored);
  } else {
    held_back = CoreError::database(std::move(stored.error())).to_string();
  }
  // The local expiry runs whatever the server said.
  auto removed = core->expire_messages();
  if (!removed) return std::unexpected(removed.error().to_string());
  if (held_back) return std::unexpected(std::move(*held_back));
  return auto_delete_ui::Swept{std::move(current), *removed};
}

// The type of the request picks one branch, each of which fills `usage`. The first store failure
// ends the job with its text.
device_storage_ui::StorageResult
run_device_storage(const std::filesystem::path &database,
                   const device_storage_ui::DeviceStorageRequest &request) {
  namespace dsu = device_storage_ui;
  const auto failed = [](client_core::storage::StoreError error) {
    return std::unexpected(CoreError::database(std::move(error)).to_string());
  };
  auto store = client_core::storage::SqliteStore::open(database);
  if (!store) return failed(std::move(store.error()));
  client_core::storage::StoreResult<dsu::ds::DeviceStorageUsage> usage;
  if (const auto *clean = std::get_if<dsu::CleanSelected>(&request)) {
    usage = store->clean_device_cache(clean->selection);
  } else if (std::holds_alternative<dsu::CleanByPolicy>(request)) {
    // No selection here: this request carries none, so the store cleans without a user's choice.
    usage = store->clean_device_cache(std::nullopt);
  } else {
    // Every other request ends in a plain measurement. SetPolicy stores its limits first and
    // removes no files itself.
    if (const auto *set = std::get_if<dsu::SetPolicy>(&request)) {
      if (auto stored = store->set_cache_policy(set->policy); !stored)
        return failed(std::move(stored.error()));
    }
    usage = store->device_storage_usage();
  }
  if (!usage) return failed(std::move(usage.error()));
  // Read after the request was carried out, so a policy just set comes back as the store now holds
  // it.
  auto policy = store->cache_policy();
  if (!policy) return failed(std::move(policy.error()));
  return dsu::Measured{*usage, *policy};
}

} // namespace storage_jobs

namespace {

// Starts `work` on a thread of its own; a refused thread drops what it captured, so the
// receiver reads the job as ended.
template <class Work> void start_detached(Work work) {
  // Starting a thread can throw std::system_error. It is caught here, so the frame goes on and
  // later polls the job as lost.
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error &) {
  }
}

// A timer that is due but cannot act yet must not turn into a frame loop.
constexpr double min_timer_seconds = 1.0;

} // namespace

// ---- starting the jobs --------------------------------------------------------------------------

void MessengerApp::start_auto_delete_worker(
    std::optional<client_core::models::AutoDeletePolicy> policy, double now) {
  auto [sender, receiver] = common::channel::Channel<auto_delete_ui::SweepResult>::unbounded();
  // Filling the slot drops a receiver that was still in it: a run already under way finishes on
  // its thread, but its result no longer reaches the frame.
  auto_delete.job.emplace(std::move(receiver));
  // Set at the start, from the policy known now. Success sets it again from the returned policy;
  // after a failure this time stands, so the next try waits out the interval.
  auto_delete.next_sweep = now + auto_delete_ui::sweep_interval(auto_delete.policy);
  // A run that sets a policy needs no fetch and puts the next one off. The refresh time moves when
  // the run starts, so a failed fetch is not repeated on the next sweep unless the period has
  // passed.
  bool refresh = false;
  if (policy) {
    auto_delete.next_policy_refresh = now + auto_delete_ui::policy_refresh_seconds;
  } else if (now >= auto_delete.next_policy_refresh) {
    refresh = true;
    auto_delete.next_policy_refresh = now + auto_delete_ui::policy_refresh_seconds;
  }
  // The thread may outlive this call, so it owns all it uses; the target is taken here, on the
  // calling thread. `done` comes after the send, so that the frame it wakes finds the result
  // waiting.
  start_detached([sender = std::move(sender),
                  target = screens::account_guard::target_of(*this, auto_delete.owner),
                  policy = std::move(policy), refresh, done = worker_done()]() mutable {
    (void)sender.send(storage_jobs::run_auto_delete(target, policy, refresh));
    done();
  });
}

// One use is enough to put a cleanup off. Code that starts working with cached files in a new way
// has to be counted here too, as start_device_storage_job asks nothing else.
bool MessengerApp::cache_files_in_use() const {
  const MediaJobs &m = media_jobs;
  const bool article_playing = std::ranges::any_of(articles.drafts, [](const auto &entry) {
    return std::ranges::any_of(entry.second.previews,
                               [](const auto &preview) { return preview.second.playing; });
  });
  return m.viewer_attachment.has_value() || m.download.has_value() || !send_workers.empty() ||
         !voice_transcription_workers.empty() || m.video_preload.has_value() ||
         m.text_preview.has_value() || export_job.has_value() || article_playing;
}

void MessengerApp::start_device_storage_job(device_storage_ui::DeviceStorageRequest request) {
  device_storage_ui::DeviceStorageUi &d = device_storage;
  // Only requests that clean are held up by files in use; measuring and setting limits go on. The
  // time is counted from `frame_time`, since no `now` is passed in.
  if (device_storage_ui::cleans(request) && cache_files_in_use()) {
    d.next_cleanup = d.frame_time + device_storage_ui::cleanup_retry_seconds;
    return;
  }
  // One job at a time: a request made while another runs is dropped, not queued. The open core is
  // needed for the path of the database.
  if (d.job || !core) return;
  auto [sender, receiver] = common::channel::Channel<device_storage_ui::StorageResult>::unbounded();
  d.job.emplace(std::move(receiver));
  // Moved on before the outcome is known, so a cleanup that fails is not started again in the next
  // frame.
  d.next_cleanup = d.frame_time + device_storage_ui::cleanup_interval_seconds;
  d.error.reset();
  start_detached([sender = std::move(sender), database = core->store().path(),
                  request = std::move(request), done = worker_done()]() mutable {
    (void)sender.send(storage_jobs::run_device_storage(database, request));
    done();
  });
}

// ---- step 28: the export's and the device storage job's answers, the automatic cleanup ---------

void MessengerApp::apply_export_and_storage_results(FrameHost &host, double now) {
  JobPoll<chat_export::ExportResult> exported = poll_once(export_job);
  // Alternative 1 is the finished job, which may itself hold an error: `*result` tests for success
  // and `**result` is the report.
  if (auto *result = std::get_if<1>(&exported)) {
    if (*result) {
      const chat_export::ChatExportReport &report = **result;
      status = tr("История экспортирована", "History exported") + ": " + report.folder.string() +
               " (" + std::to_string(report.message_count) + " " + tr("сообщений", "messages") +
               ", " + std::to_string(report.copied_attachments) + " " + tr("файлов", "files") + ")";
      last_export_report = report;
      export_error.reset();
      show_toast(status, now);
    } else {
      export_error = result->error();
      status = result->error();
      show_toast(status, now);
    }
    host.request_repaint();
  } else if (std::holds_alternative<JobLost>(exported)) {
    export_error =
        tr("Процесс экспорта неожиданно остановлен.", "The export worker stopped unexpectedly.");
    host.request_repaint();
  }

  device_storage_ui::DeviceStorageUi &d = device_storage;
  // Must be set before the cleanup check below, because start_device_storage_job counts its times
  // from it.
  d.frame_time = now;
  JobPoll<device_storage_ui::StorageResult> measured = poll_once(d.job);
  if (auto *result = std::get_if<1>(&measured)) {
    if (*result) {
      const auto &usage = (*result)->usage;
      // A plain measurement with both counts at zero leaves the last notice standing. With 0 bytes
      // freed and 2 files skipped the notice is still shown, so the user learns why nothing went.
      if (usage.freed_bytes != 0 || usage.skipped_files != 0) {
        d.notice =
            tr("Освобождено", "Freed") + ": " + device_storage_ui::storage_size(usage.freed_bytes) +
            ". " +
            tr("Пропущено файлов (заняты или недоступны)", "Files skipped (busy or unavailable)") +
            ": " + std::to_string(usage.skipped_files);
        image_textures.clear();
      }
      d.usage = usage;
      device_storage_ui::take_stored_limits(d, (*result)->policy);
      d.error.reset();
    } else {
      d.error = result->error();
    }
  } else if (std::holds_alternative<JobLost>(measured)) {
    // Also reached when the thread could not be started. The last measured usage stays on show.
    d.error = tr("Не удалось завершить операцию", "Could not finish operation");
  }
  // Comes after the poll, so the slot is judged as this frame left it. Starting the job or putting
  // it off both move `next_cleanup`, which keeps this from firing every frame.
  if (!d.job && now >= d.next_cleanup) start_device_storage_job(device_storage_ui::CleanByPolicy{});
}

// ---- the auto-delete step (signed in only) ------------------------------------------------------

void MessengerApp::apply_auto_delete_results(double now) {
  // Without the interface's client core the window only shows why; no account work runs.
  if (!active_profile || !core) return;
  auto_delete_ui::AutoDeleteUi &a = auto_delete;
  // A change of account resets the whole state. The old receiver goes with it, so a run for the
  // previous account cannot put its policy or error on this one.
  if (a.owner != active_profile->id) {
    a = auto_delete_ui::AutoDeleteUi{};
    a.owner = active_profile->id;
    if (core) {
      if (auto stored = core->store().auto_delete_policy()) a.policy = std::move(*stored);
    }
  }
  JobPoll<auto_delete_ui::SweepResult> swept = poll_once(a.job);
  if (auto *result = std::get_if<1>(&swept)) {
    if (*result) {
      a.policy = std::move((*result)->policy);
      a.next_sweep = now + auto_delete_ui::sweep_interval(a.policy);
      a.error.reset();
      // The lists are read again only if messages went.
      if ((*result)->deleted != 0) {
        reload_chats();
        reload_messages();
      }
    } else {
      // The expiry may have deleted messages before a held-back policy error was returned, and the
      // count is lost with it, so the lists are reloaded on every error.
      a.error = result->error();
      reload_chats();
      reload_messages();
    }
  } else if (std::holds_alternative<JobLost>(swept)) {
    a.error = tr("Не удалось обновить автоудаление", "Could not update auto-delete");
  }
  if (!a.job && now >= a.next_sweep) start_auto_delete_worker(std::nullopt, now);
}

// Returns seconds from `now`, not a point in time; empty means no timer is needed.
std::optional<double> MessengerApp::storage_deadline(double now) const {
  // Only a sweep that can delete something is timed (hidden too: it keeps the user's retention).
  // With every rule off, and for the cleanup, the run waits for the next frame whatever brings it:
  // nothing expires and nothing new is cached while the window sleeps.
  std::optional<double> due;
  // The interval equal to `active_sweep_seconds` is the sign that a rule is on. A running job
  // needs no timer, as it wakes the window itself. A sweep 40 s ahead gives 40; one 5 s overdue
  // gives max(-5, 1) = 1.
  if (signed_in() && core && !first_run_setup && !auto_delete.job &&
      auto_delete_ui::sweep_interval(auto_delete.policy) == auto_delete_ui::active_sweep_seconds)
    due = std::max(auto_delete.next_sweep - now, min_timer_seconds);
  return due;
}

} // namespace app
