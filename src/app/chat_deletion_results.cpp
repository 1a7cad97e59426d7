// The frame's chat deletion step: the verification's challenge, then the confirmation's answer.
// A result counts only while the "Delete chat" window is still open for the chat its job was
// started for; otherwise it is dropped unread.
#include "app/messenger_app.hpp"
#include "screens/chat_deletion.hpp"

namespace screens::chat_deletion {

namespace {

constexpr std::chrono::milliseconds deletion_job_wait{50};

template <class T> bool for_open_deletion_window(const State &d, const ChatJob<T> &job) {
  return d.open && d.target == job.chat_id;
}

} // namespace

void apply_results(app::MessengerApp &app, app::FrameHost &host, double now) {
  State &d = state(host.ctx());

  if (d.verification.receiver) {
    auto polled = app::poll_once(d.verification.receiver);
    if (std::holds_alternative<app::JobPending>(polled)) {
      host.request_repaint_after(deletion_job_wait);
    } else {
      if (for_open_deletion_window(d, d.verification)) {
        if (auto *result = std::get_if<VerificationResult>(&polled)) {
          if (*result)
            d.challenge = std::move(**result);
          else
            d.error = std::move(result->error());
        } else {
          d.error = std::string(verification_lost);
        }
      }
      host.request_repaint();
    }
  }

  if (d.confirmation.receiver) {
    auto polled = app::poll_once(d.confirmation.receiver);
    if (std::holds_alternative<app::JobPending>(polled)) {
      host.request_repaint_after(deletion_job_wait);
      return;
    }
    host.request_repaint();
    if (!for_open_deletion_window(d, d.confirmation)) return;
    const int64_t chat_id = d.confirmation.chat_id;
    auto *result = std::get_if<ConfirmationResult>(&polled);
    if (result == nullptr || !*result) {
      d.error = result == nullptr ? std::string(confirmation_lost) : std::move(result->error());
      return;
    }
    d.close_window();
    if (app.current_chat_id == chat_id) {
      app.current_chat_id.reset();
      app.reload_messages();
    }
    app.close_chat_menus();
    app.reload_chats();
    app.show_toast(app.tr("Чат и все его данные удалены.", "Chat and all its data were deleted."),
                   now);
  }
}

} // namespace screens::chat_deletion
