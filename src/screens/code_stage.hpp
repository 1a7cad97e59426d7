// The code stage that the sign-in e-mail change and the password change share: a challenge asked
// for with the signed-in token, and the row of the masked code field with its buttons. Interface
// thread only; the requests wait for the server there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client_core/crypto.hpp"
#include "client_core/models.hpp"
#include "client_core/service/client_core.hpp"
#include "screens/secret_field.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
class MessengerApp;
}

namespace screens::code_stage {

inline constexpr std::size_t code_chars = 10;

// A window's pending challenge, its typed code and its error line.
struct Stage {
  std::optional<client_core::models::LoginChallenge> &challenge;
  client_core::crypto::SecretText &code;
  std::optional<std::string> &error;
};

// `ask(token)` with the signed-in token, which is wiped after: its challenge replaces the stage's,
// the code is emptied and the error cleared; a failure of either call becomes the error line and
// changes nothing else. True when the challenge came.
template <class Ask> bool request(client_core::service::ClientCore &core, Stage stage, Ask &&ask) {
  auto token = core.auth_token();
  if (!token) {
    stage.error = token.error().to_string();
    return false;
  }
  auto challenge = ask(std::string_view(*token));
  client_core::crypto::wipe(*token);
  if (!challenge) {
    stage.error = std::move(challenge.error());
    return false;
  }
  stage.challenge = std::move(*challenge);
  secret_field::clear(stage.code);
  stage.error.reset();
  return true;
}

enum class Action { none, verify, resend, back };

struct RowOptions {
  std::string_view verify_id; // the buttons' identifiers
  std::string_view resend_id;
  std::string_view back_id;     // with `with_back`
  std::string verify_label;     // the confirming button's text
  bool verify_allowed = true;   // besides a code of exactly ten characters
  bool with_back = false;       // a Back button after "Request code"
  float gap_before_buttons = 0; // points between the field and the buttons
};

// The "Verification code" field (cut to ten characters) and the row of its buttons; what was
// clicked this frame.
Action code_row(ui::toolkit::Ui &ui, const app::MessengerApp &app,
                client_core::crypto::SecretText &code, const RowOptions &options);

} // namespace screens::code_stage
