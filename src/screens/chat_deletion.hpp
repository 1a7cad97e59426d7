// Deleting a whole chat: the confirmation the chat menus raise before clearing a chat's history,
// removing a direct chat or leaving a group or channel, and the "Delete chat" window that deletes
// a chat for good once the user typed the code the server sent.
//
// The permanent deletion runs in two jobs, each on a thread of its own with its own client core:
// the verification (the server sends a code and answers with its challenge) and the confirmation
// (the code is checked and the chat deleted). Each job's receiver is kept with the chat it was
// started for; the frame takes its one result and uses it only while the window is still open for
// that chat. Closing the window drops both receivers, so a late answer changes nothing.
// Interface thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/crypto.hpp"
#include "client_core/models.hpp"
#include "common/channel.hpp"

namespace app {
class FrameHost;
class MessengerApp;
} // namespace app
namespace ui::toolkit {
class Context;
}

namespace screens::chat_deletion {

enum class ChatAction : std::uint8_t { none, delete_or_leave, clear_history };

// The confirmation's texts as Russian and English pairs.
struct ActionTexts {
  std::string_view title_ru, title_en;
  std::string_view body_ru, body_en;
  std::string_view button_ru, button_en;
  bool leave = false; // leaving a group or channel
};
// None for `ChatAction::none`.
std::optional<ActionTexts> action_texts(ChatAction action, client_core::models::ChatKind kind);

using VerificationResult = std::expected<client_core::models::LoginChallenge, std::string>;
using ConfirmationResult = std::expected<void, std::string>;

template <class T> struct ChatJob {
  int64_t chat_id = 0;
  std::optional<common::channel::Receiver<T>> receiver;
};

inline constexpr float window_width = 440.0f;
inline constexpr float warning_content_width = 400.0f;
inline constexpr std::string_view verification_lost = "Chat deletion verification worker stopped.";
inline constexpr std::string_view confirmation_lost = "Chat deletion confirmation worker stopped.";

struct State {
  // The confirmation modal: the chat and what awaits confirmation.
  ChatAction pending_action = ChatAction::none;
  int64_t action_chat_id = 0;

  // The "Delete chat" window.
  bool open = false;
  std::optional<int64_t> target;
  std::optional<client_core::models::LoginChallenge> challenge;
  ChatJob<VerificationResult> verification;
  ChatJob<ConfirmationResult> confirmation;
  client_core::crypto::SecretText code;
  std::optional<std::string> error;

  void ask(int64_t chat_id, ChatAction action) {
    action_chat_id = chat_id;
    pending_action = action;
  }
  void clear_action() {
    pending_action = ChatAction::none;
    action_chat_id = 0;
  }
  bool verifying() const { return verification.receiver.has_value(); }
  bool deleting() const { return confirmation.receiver.has_value(); }
  // The window is closed and forgets everything, both jobs' receivers included.
  void close_window();
};

// The state, kept once per toolkit context (the program has one for its whole run) beside the
// application state.
State &state(ui::toolkit::Context &ctx);

// Opens "Delete chat" for the chat and asks the server for its code on a worker (also "Resend
// code"); earlier jobs of the window are dropped.
void start_destructive_chat_delete(app::MessengerApp &app, ui::toolkit::Context &ctx,
                                   int64_t chat_id);
// The window's confirm: the trimmed code goes to a worker, unless a delete runs already, no code
// was sent yet or none was typed.
void confirm_destructive_chat_delete(app::MessengerApp &app, ui::toolkit::Context &ctx);
// What the confirmation runs; a refusal goes to the status text.
void execute_clear_chat_history(app::MessengerApp &app, int64_t chat_id);
void execute_delete_or_leave_chat(app::MessengerApp &app, int64_t chat_id);
// The frame's chat deletion step: the jobs' results, used only for the window still open for
// their chat (src/app/chat_deletion_results.cpp).
void apply_results(app::MessengerApp &app, app::FrameHost &host, double now);

} // namespace screens::chat_deletion
