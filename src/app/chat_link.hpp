// Chat links: the texts that may name a chat on the command line or in a message to the running
// instance, and how one becomes a normalised slug. Pure functions of their text (the public web
// host is the landed setting of the public link builder), plus the random public-link suffix.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app::chat_link {

// The longest chat link taken from the command line and the longest message to the running
// instance: a link that fits always fits into the message that hands it over.
inline constexpr std::size_t max_link_bytes = 4096;

// "velmora://chat/{slug}" or "https://" / "http://" + the public web host + any "/" + slug,
// trimmed first; none when it is neither, no slug is left, it is longer than `max_link_bytes` or
// it holds a NUL or a line break.
std::optional<std::string> chat_link_slug_from_argument(std::string_view text);

// Cut at the first "?" or "#", trimmed of white space and then of "/"; none when empty.
std::optional<std::string> normalized_chat_link_slug(std::string_view text);

// A single-instance message: the empty text for "activate", the slug of "open:{slug}", or the
// slug of a bare chat link; none for anything else, and for a message longer than
// `max_link_bytes` or holding a NUL or a second line.
std::optional<std::string> ipc_activation_or_chat_slug(std::string_view message);

// Eight ASCII digits from the operating system's random source.
std::string random_chat_link_suffix();

} // namespace app::chat_link
