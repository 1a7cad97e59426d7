// A password field over a `SecretText`: the field edits a copy for the frame, which is wiped
// once the frame is done with it; a changed text replaces the secret, whose old buffer is wiped.
// Interface thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "client_core/crypto.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::secret_field {

// `form_password` over the secret; a text longer than `max_chars` characters is cut to them.
void form_secret(ui::toolkit::Ui &ui, std::string_view caption,
                 client_core::crypto::SecretText &secret, std::string_view hint,
                 std::optional<std::size_t> max_chars = std::nullopt);

// Wipes the secret and leaves it empty.
inline void clear(client_core::crypto::SecretText &secret) {
  secret = client_core::crypto::SecretText{};
}

} // namespace screens::secret_field
