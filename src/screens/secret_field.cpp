#include "screens/secret_field.hpp"

#include <algorithm>

#include "screens/auth_screen.hpp"
#include "ui/form_fields.hpp"

namespace screens::secret_field {

using client_core::crypto::SecretText;

namespace {
constexpr std::size_t room = 128;
} // namespace

void form_secret(ui::toolkit::Ui &ui, std::string_view caption, SecretText &secret,
                 std::string_view hint, std::optional<std::size_t> max_chars) {
  // Room made first, so typing a few characters never leaves an unwiped copy in freed memory.
  std::string text;
  text.reserve(std::max(room, secret.str().size() + room));
  text.assign(secret.str());
  const client_core::crypto::WipeOnExit wiped(text);
  form_fields::form_password(ui, caption, text, hint);
  if (max_chars) screens::auth::cut_secret(text, *max_chars);
  if (text != secret.view()) secret = SecretText(std::string_view(text));
}

} // namespace screens::secret_field
