// The sync jobs: the long-lived incoming sync worker (one chat per request, one request at a
// time, the rest queued one per chat) and the remote chat and full syncs, which share one result
// slot, with what waits for it in a queue and two flags. Every job thread opens its own client
// core on the account database; the interface thread alone touches the queues and the slots.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace app {
namespace {

using client_core::realtime::PinnedMessageChange;
using client_core::service::ClientCore;
using client_core::service::CoreResult;

SyncResult as_sync_result(CoreResult<uint64_t> result) {
  if (result) return *result;
  return std::unexpected(result.error().to_string());
}

// The chat sync's pin argument: none leaves the pin, an empty text clears it, an id sets it.
std::optional<std::string> pin_update(const PinnedMessageChange &pinned) {
  switch (pinned.kind) {
  case PinnedMessageChange::Kind::unchanged:
    return std::nullopt;
  case PinnedMessageChange::Kind::clear:
    return std::string();
  case PinnedMessageChange::Kind::set:
    return pinned.id;
  }
  return std::nullopt;
}

// The incoming sync worker: serves requests until the request channel closes.
void incoming_sync_worker(LiveThreads::Token,
                          common::channel::Receiver<IncomingSyncRequest> requests,
                          std::filesystem::path database, JobCalls calls, Waker waker) {
  std::optional<ClientCore> core;
  while (auto request = requests.recv()) {
    SyncResult result = std::unexpected(std::string());
    if (!core) {
      auto opened = ClientCore::open_database(database);
      if (opened)
        core.emplace(std::move(*opened));
      else
        result = std::unexpected(opened.error().to_string());
    }
    if (core)
      result = calls.incoming_sync(*core, request->chat_id, request->server_message_id,
                                   request->refresh);
    (void)request->result.send(std::move(result));
    waker.request();
  }
}

// A remote sync on a thread of its own; `call` runs on the job's core. No repaint is asked for:
// the frame collects the result on its own schedule.
template <class Call>
void start_remote_job(common::channel::Sender<SyncResult> sender, std::filesystem::path database,
                      Call call, LiveThreads::Token live) {
  try {
    std::thread([sender = std::move(sender), database = std::move(database),
                 call = std::move(call), live = std::move(live)]() mutable {
      SyncResult result = std::unexpected(std::string());
      {
        // The job's connection is closed before its result can be seen.
        auto opened = ClientCore::open_database(std::move(database));
        result = opened ? call(*opened) : std::unexpected(opened.error().to_string());
      }
      (void)sender.send(std::move(result));
    }).detach();
  } catch (const std::system_error &) {
    // The sender went with the thread object: the slot reads the job as lost.
  }
}

} // namespace

JobCalls JobCalls::real() {
  JobCalls calls;
  calls.chat_sync = [](ClientCore &core, const std::string &chat_id,
                       const PinnedMessageChange &pinned) {
    return as_sync_result(core.sync_remote_chat_messages(chat_id, pin_update(pinned)));
  };
  calls.full_sync = [](ClientCore &core, bool deep) {
    return as_sync_result(core.sync_remote_state_from(deep));
  };
  calls.incoming_sync = [](ClientCore &core, const std::string &chat_id,
                           const std::optional<std::string> &server_message_id, bool refresh) {
    return as_sync_result(core.sync_message_event(chat_id, server_message_id, refresh));
  };
  calls.logout = [](ClientCore &core) -> LogoutResult {
    if (auto done = core.logout(); !done) return std::unexpected(done.error().to_string());
    return {};
  };
  return calls;
}

// ---- incoming sync ------------------------------------------------------------------------------

void MessengerApp::start_incoming_sync(std::string chat_id,
                                       std::optional<std::string> server_message_id, bool refresh) {
  if (!core) return;
  if (incoming_sync_in_flight) {
    const auto queued = std::ranges::find_if(
        pending_incoming_syncs, [&](const PendingIncomingSync &p) { return p.chat_id == chat_id; });
    if (queued == pending_incoming_syncs.end()) {
      pending_incoming_syncs.push_back({std::move(chat_id), std::move(server_message_id), refresh});
      return;
    }
    if (server_message_id) queued->server_message_id = std::move(server_message_id);
    queued->refresh = queued->refresh || refresh;
    return;
  }

  if (!incoming_sync_requests) {
    auto [sender, receiver] = common::channel::Channel<IncomingSyncRequest>::unbounded();
    try {
      std::thread(incoming_sync_worker, live_threads.enter(), std::move(receiver),
                  core->store().path(), job_calls, waker)
          .detach();
    } catch (const std::system_error &) {
      // The receiver went with the thread object: the send below fails and falls back.
    }
    incoming_sync_requests.emplace(std::move(sender));
  }
  auto [result_sender, result_receiver] = common::channel::Channel<SyncResult>::unbounded();
  auto sent = incoming_sync_requests->send(
      {chat_id, std::move(server_message_id), refresh, std::move(result_sender)});
  if (sent) {
    incoming_sync_in_flight.emplace(
        IncomingSyncInFlight{std::move(chat_id), std::move(result_receiver)});
    return;
  }
  incoming_sync_requests.reset();
  start_remote_chat_sync(std::move(chat_id), PinnedMessageChange::unchanged());
}

void MessengerApp::poll_incoming_sync() {
  if (!incoming_sync_in_flight) return;
  auto received = incoming_sync_in_flight->result.try_recv();
  if (!received && received.error() == common::channel::TryRecvError::empty) return;
  const SyncResult result =
      received ? std::move(*received) : std::unexpected(std::string(lost_incoming_sync_text));
  std::string chat_id = std::move(incoming_sync_in_flight->chat_id);
  incoming_sync_in_flight.reset();

  if (!result) {
    start_remote_chat_sync(chat_id, PinnedMessageChange::unchanged());
  } else {
    reload_chats();
    if (current_chat_id) {
      const auto open =
          std::ranges::find_if(chats, [&](const auto &c) { return c.id == *current_chat_id; });
      if (open != chats.end() && open->remote_id == chat_id) start_current_chat_video_preload();
    }
  }

  if (pending_incoming_syncs.empty()) return;
  auto next = pending_incoming_syncs.begin();
  if (current_chat_id) {
    const auto open =
        std::ranges::find_if(chats, [&](const auto &c) { return c.id == *current_chat_id; });
    if (open != chats.end() && open->remote_id) {
      const auto found = std::ranges::find_if(
          pending_incoming_syncs, [&](const auto &p) { return p.chat_id == *open->remote_id; });
      if (found != pending_incoming_syncs.end()) next = found;
    }
  }
  PendingIncomingSync request = std::move(*next);
  pending_incoming_syncs.erase(next);
  start_incoming_sync(std::move(request.chat_id), std::move(request.server_message_id),
                      request.refresh);
}

// ---- remote chat sync and full sync -------------------------------------------------------------

void MessengerApp::start_remote_chat_sync(std::string chat_id, PinnedMessageChange pinned) {
  if (!core || !signed_in()) return;
  if (remote_sync_result.running()) {
    pending_chat_syncs.push(std::move(chat_id), std::move(pinned));
    return;
  }
  start_remote_job(
      remote_sync_result.start(), core->store().path(),
      [call = job_calls.chat_sync, chat_id = std::move(chat_id),
       pinned = std::move(pinned)](ClientCore &job) { return call(job, chat_id, pinned); },
      live_threads.enter());
}

void MessengerApp::start_remote_sync_with_mode(bool deep) {
  if (!core || !signed_in()) return;
  if (remote_sync_result.running()) {
    (deep ? pending_deep_sync : pending_quick_sync) = true;
    return;
  }
  start_remote_job(remote_sync_result.start(), core->store().path(),
                   [call = job_calls.full_sync, deep](ClientCore &job) { return call(job, deep); },
                   live_threads.enter());
}

void MessengerApp::poll_remote_sync() {
  auto polled = remote_sync_result.poll();
  if (std::holds_alternative<JobPending>(polled)) return;
  const SyncResult result = std::holds_alternative<JobLost>(polled)
                                ? std::unexpected(std::string(lost_remote_sync_text))
                                : std::move(std::get<SyncResult>(polled));

  if (result) {
    if (*result > 0) status = "Synced " + std::to_string(*result) + " server message(s).";
    reload_chats();
    if (current_chat_id) start_current_chat_video_preload();
  } else {
    const std::string &error = result.error();
    const bool sign_in = error.find("sign in") != std::string::npos;
    if ((sign_in || error.find("refresh token") != std::string::npos) && core) {
      auto profile = core->active_profile();
      if (profile && !*profile) {
        expire_session();
        return;
      }
    }
    if (!sign_in) status = "Sync: " + error;
  }

  if (auto next = pending_chat_syncs.pop_front()) {
    start_remote_chat_sync(std::move(next->first), std::move(next->second));
  } else if (pending_deep_sync) {
    pending_deep_sync = false;
    start_remote_sync_with_mode(true);
  } else if (pending_quick_sync) {
    pending_quick_sync = false;
    start_remote_sync_with_mode(false);
  }
}

// ---- the system chats ---------------------------------------------------------------------------

void MessengerApp::poll_security_chat_sync(double now) {
  // After a sign-out in this frame the next sign-in polls at once.
  if (!signed_in() || now - security_chat_poll_at < security_chat_poll_seconds) return;
  security_chat_poll_at = now;
  for (const auto &chat : chats)
    if (chat.is_system && chat.remote_id)
      start_remote_chat_sync(*chat.remote_id, PinnedMessageChange::unchanged());
}

} // namespace app
