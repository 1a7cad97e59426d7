// Records of the realtime drain and the sync jobs in the application state, and the seams through
// which tests run them without a server: the realtime worker's start, the calls each sync and
// sign-out job makes on its own client core, and the notification dispatch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/desktop_notifications.hpp"
#include "client_core/realtime/session.hpp"
#include "client_core/service/client_core.hpp"
#include "common/channel.hpp"
#include "screens/composer.hpp"

namespace app {

// One contact typing in one chat; the key of the map is "{trimmed chat id}:{user id}".
using TypingNotice = screens::composer::TypingNotice;
inline constexpr double typing_notice_seconds = 4.0;

// A received message waiting until the store can tell what it says.
struct PendingMessageNotification {
  std::string chat_id; // remote id
  std::string server_message_id;
  std::string from_username;
  std::optional<std::string> avatar_path;
  int64_t from_public_user_id = 0;
  double received_at = 0; // frame clock
  uint32_t attachment_count = 0;
};
// A pending notice whose message is not readable this long after its event is dropped.
inline constexpr double pending_notification_seconds = 30.0;
inline constexpr std::size_t max_in_app_notifications = 4;
inline constexpr double in_app_notification_seconds = 7.0;

// A sync job's answer: the rows it brought, or the error's text.
using SyncResult = std::expected<uint64_t, std::string>;

struct IncomingSyncRequest {
  std::string chat_id; // remote id
  std::optional<std::string> server_message_id;
  bool refresh = false;
  common::channel::Sender<SyncResult> result;
};

struct PendingIncomingSync {
  std::string chat_id;
  std::optional<std::string> server_message_id;
  bool refresh = false;
};

struct IncomingSyncInFlight {
  std::string chat_id;
  common::channel::Receiver<SyncResult> result;
};

inline constexpr std::string_view lost_incoming_sync_text = "incoming message worker stopped";
inline constexpr std::string_view lost_remote_sync_text = "sync worker stopped";
inline constexpr double security_chat_poll_seconds = 10.0;

// The sign-out job's answer: nothing, or the error's text.
using LogoutResult = std::expected<void, std::string>;
inline constexpr std::string_view lost_logout_job_text = "Sign-out stopped unexpectedly";

// Counts the state's worker threads still running. The program waits for them (a while) once its
// window is gone, before the process's own state (OpenSSL, static data) goes or the program
// restarts into another account; a test waits for them before its folder and keyring go.
class LiveThreads {
public:
  // Held by one thread from before its start to its very end.
  class Token {
  public:
    explicit Token(std::shared_ptr<std::atomic<int>> count);
    Token(Token &&) noexcept = default;
    Token &operator=(Token &&) = delete;
    ~Token();

  private:
    std::shared_ptr<std::atomic<int>> count_;
    std::thread::id starter_ = std::this_thread::get_id();
  };
  Token enter() const { return Token(count_); }
  int running() const { return count_->load(); }
  // Whether every counted thread ended within `limit`; never called on a frame.
  bool wait_until_ended(std::chrono::milliseconds limit) const;

private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

// Starts a realtime worker; returns its command sender.
using RealtimeSpawner = std::function<client_core::realtime::CommandSender(
    client_core::protocol::server_endpoint::ServerEndpoint endpoint, std::string token,
    uint64_t generation, client_core::realtime::SignalSender signals)>;

// What the job threads call on their own client core; the real calls unless a test says else.
struct JobCalls {
  std::function<SyncResult(client_core::service::ClientCore &, const std::string &chat_id,
                           const client_core::realtime::PinnedMessageChange &)>
      chat_sync;
  std::function<SyncResult(client_core::service::ClientCore &, bool deep)> full_sync;
  std::function<SyncResult(client_core::service::ClientCore &, const std::string &chat_id,
                           const std::optional<std::string> &server_message_id, bool refresh)>
      incoming_sync;
  std::function<LogoutResult(client_core::service::ClientCore &)> logout;

  static JobCalls real();
};

// Where finished notifications go: the sound with an in-app notice, or the desktop.
struct NotificationDispatch {
  std::function<void(notifications::MessageNotification)> in_app =
      notifications::dispatch_message_notification;
  std::function<void(notifications::MessageNotification)> standalone =
      notifications::dispatch_standalone_message_notification;
};

} // namespace app
