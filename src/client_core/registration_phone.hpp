// The phone number rule of the sign-in screens, shared with the client core's profile save.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace registration_phone {

// The digits of a typed phone, with its leading "+" kept: the text trimmed, at most 40 bytes,
// only digits, spaces, "(", ")", "-" and one leading "+", with 7 to 15 digits. None otherwise.
std::optional<std::string> normalized_phone(std::string_view phone);

} // namespace registration_phone
