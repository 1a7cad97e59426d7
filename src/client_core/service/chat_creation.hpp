// Public link slugs of new chats.
#pragma once

#include <string>
#include <string_view>

namespace client_core::service::chat_creation {

// Lower-case ASCII letters and digits with single "-" between words; "chat" when nothing is left.
std::string slug_base(std::string_view text);

// The slug of a link or slug the user typed: scheme, host, query and fragment dropped.
std::string slug_from_public_link(std::string_view link);

// The title's slug, "-", and 8 random decimal digits.
std::string generated_slug(std::string_view title);

} // namespace client_core::service::chat_creation
