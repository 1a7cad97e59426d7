// Public link slugs of new chats. The chats themselves are made by
// `ClientCore::create_local_chat` (chat_creation.cpp): on the server first when signed in, its
// new chat key stored as soon as the chat has a row and before the member rows, so no later
// failure can leave the server's sealed title without its key here.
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
