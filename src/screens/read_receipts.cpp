#include "screens/read_receipts.hpp"

#include <algorithm>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/service/client_core.hpp"
#include "screens/account_guard.hpp"
#include "ui/root_window.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::read_receipts {

using client_core::models::Message;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;

void ReadReceipts::note_shown(const Message &m) {
  if (!bound || m.outgoing || !m.server_message_id || m.deleted_at ||
      m.kind == MessageKind::system || m.status == MessageStatus::read)
    return;
  if (m.server_message_id->size() > max_server_id_bytes || sent.contains(*m.server_message_id))
    return;
  pending.insert(*m.server_message_id);
}

std::expected<void, std::string> send_receipts(const account_guard::AccountTarget &target,
                                               const std::vector<std::string> &ids) {
  auto core = account_guard::open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  if (auto marked = core->mark_messages_read(ids); !marked)
    return std::unexpected(marked.error().to_string());
  return {};
}

bool visible_for_read(ui::toolkit::Context &ctx) {
  return ctx.input().focused && !root_window_minimized(ctx);
}

ReadReceipts &state(ui::toolkit::Context &ctx) {
  auto &held = ctx.get_temp_or_default<std::shared_ptr<ReadReceipts>>(
      ui::toolkit::Id::from_text("read-receipts-state"));
  if (!held) held = std::make_shared<ReadReceipts>();
  return *held;
}

std::vector<std::string> next_batch(const std::set<std::string> &pending) {
  std::vector<std::string> ids;
  for (const std::string &id : pending) {
    if (ids.size() == ids_per_attempt) break;
    ids.push_back(id);
  }
  return ids;
}

} // namespace screens::read_receipts

namespace app {

namespace rr = screens::read_receipts;

void MessengerApp::poll_read_receipts(ui::toolkit::Ui &ui, double now) {
  rr::ReadReceipts &state = rr::state(ui.ctx());
  const bool signed_in = active_profile.has_value();
  const int64_t account = signed_in ? active_profile->id : 0;
  bool poll = true;
  if (!(signed_in && state.bound && state.account_id == account)) {
    if (!signed_in && !state.bound) return;
    state = rr::ReadReceipts{};
    state.bound = signed_in;
    state.account_id = account;
    if (!signed_in) return;
    poll = false;
  }

  if (poll && state.worker) {
    auto received = state.worker->try_recv();
    if (received) {
      state.worker.reset();
      reload_messages();
      reload_chats();
      if (received->outcome) {
        state.flushed = true;
        for (std::string &id : received->ids) {
          state.pending.erase(id);
          state.sent.insert(std::move(id));
        }
      } else {
        state.next_attempt_at = now + rr::retry_seconds;
      }
    } else if (received.error() == common::channel::TryRecvError::disconnected) {
      state.worker.reset();
      state.next_attempt_at = now + rr::retry_seconds;
    }
  }

  if (!state.worker && now >= state.next_attempt_at && (!state.pending.empty() || !state.flushed)) {
    std::vector<std::string> ids = rr::next_batch(state.pending);
    auto [sender, receiver] = common::channel::Channel<rr::SendResult>::unbounded();
    state.worker.emplace(std::move(receiver));
    // A refused thread drops the sender with the body: the next frame reads a lost job.
    (void)start_worker(*this, [sender = std::move(sender),
                               target = screens::account_guard::target_of(*this),
                               ids = std::move(ids), done = worker_done()]() mutable {
      auto outcome = rr::send_receipts(target, ids);
      (void)sender.send(rr::SendResult{std::move(ids), std::move(outcome)});
      done();
    });
  }

  // A running job wakes the window when it answers; a retry waits for its time.
  if (state.worker)
    ui.ctx().request_repaint_after(rr::job_poll_seconds);
  else if (!state.flushed || !state.pending.empty())
    ui.ctx().request_repaint_after(std::max(state.next_attempt_at - now, rr::job_poll_seconds));
}

} // namespace app
