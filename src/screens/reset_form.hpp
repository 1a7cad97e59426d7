// The password reset form's rules, apart from its drawing (`MessengerApp::password_reset_form`,
// reset_form.cpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace screens::reset_form {

inline constexpr std::size_t min_password_chars = 8;
inline constexpr std::size_t max_password_bytes = 72;
inline constexpr std::size_t max_code_chars = 32;
inline constexpr std::size_t min_code_chars = 10;

// "Send code" is clickable: an account that is not blank, a new password of 8 characters to 72
// bytes, and a repetition equal to it byte for byte.
bool start_ready(std::string_view account, std::string_view new_password,
                 std::string_view repetition);

} // namespace screens::reset_form
