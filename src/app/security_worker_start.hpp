// How a sign-in or security job starts (the app library's own; the screens call the
// `MessengerApp` members that use it): one short thread with a client core of its own on the
// database and endpoint of the interface's core, taken at the start, one call, exactly one
// message into the security slot. A thread the
// system refuses still gives the slot its one message, an error. The thread is counted in the
// state's live threads (see app::start_worker).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "screens/account_guard.hpp"

namespace app::security_jobs {

inline constexpr std::string_view thread_refused_en =
    "Could not start the background security operation";
inline constexpr std::string_view thread_refused_ru =
    "Не удалось запустить фоновую операцию безопасности";

template <class T> std::expected<T, std::string> texts_of(client_core::service::CoreResult<T> r) {
  if (!r) return std::unexpected(r.error().to_string());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// Starts one worker. `call` runs on the thread with a client core of its own (dropped before the
// send) and gives the result; `Message` wraps it. The sign-in form's workers show a waiting text
// under the card.
template <class Message, class Call>
void start_worker(MessengerApp &app, std::optional<std::string> waiting_text, Call call) {
  auto sender =
      std::make_shared<common::channel::Sender<SecurityWorkerMessage>>(app.security_job.start());
  if (waiting_text) {
    app.sign_in_error.reset();
    app.sign_in_notice = std::move(*waiting_text);
  }
  auto body = [sender, target = screens::account_guard::target_of(app),
               call = std::move(call)]() mutable {
    std::optional<Message> message;
    {
      auto core = screens::account_guard::open_store(target);
      if (!core)
        message = Message{std::unexpected(std::move(core.error()))};
      else
        message = Message{call(*core)};
    }
    (void)sender->send(SecurityWorkerMessage{std::move(*message)});
  };
  try {
    start_counted_worker(app, std::move(body));
  } catch (const std::system_error &error) {
    (void)sender->send(SecurityWorkerMessage{Message{std::unexpected(
        app.tr(thread_refused_ru, thread_refused_en) + ": " + error.code().message())}});
  }
}

} // namespace app::security_jobs
