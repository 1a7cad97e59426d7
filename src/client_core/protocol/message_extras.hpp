// The routes around a message: the caller's own reaction and the reaction state of many
// messages, poll votes and poll states, GIF search and a shared GIF, and the state of a voice
// note's transcription.
//
// Their small bodies are free JSON objects, so their keys are written in alphabetical order.
// The reaction routes read their answers by rules of their own: a route that is still missing
// after both candidates reads "Reaction API unavailable (HTTP n)." with advice, and every other
// failure after an answer reads "Reaction API HTTP n: …".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/protocol/server_endpoint.hpp"

namespace client_core::protocol::message_extras {

inline constexpr std::string_view reaction_update_advice =
    "Update and restart the Velmora API server, and check that its proxy forwards "
    "/messenger-api/.";
inline constexpr std::string_view reaction_route_missing =
    "The reaction endpoint is unavailable; update the Velmora API server.";

// {"emoji":…}, for adding (PUT) and removing (DELETE) alike.
struct ReactionPayload {
  std::string emoji;
  std::string to_json() const;
};

// {"close":…,"selected":[…] or null}
struct PollUpdatePayload {
  bool close = false;
  std::optional<std::vector<uint64_t>> selected;
  std::string to_json() const;
};

inline constexpr int gif_page_size = 24;

// The GIF search query: q, locale and limit always, then provider when not empty and cursor
// when given, each form-encoded.
std::string gif_search_query(std::string_view text, std::string_view locale,
                             const std::optional<std::string> &cursor, std::string_view provider);
// Letters, digits and "*-._" stay, a space becomes "+", every other byte %XX.
std::string form_encode(std::string_view text);

// {"id":…,"provider":…}
struct GifSharePayload {
  std::string id;
  std::string provider;
  std::string to_json() const;
};

// A record in field order; no payload is sent as the empty text, never as null.
struct VoiceTranscriptionPayload {
  std::optional<std::string> encrypted_payload;
  std::optional<std::string> language;
  std::optional<int64_t> duration_ms;
  std::string status; // "pending" or "completed"
  std::string to_json() const;
};

std::string reactions_path(std::string_view message_id_segment);

} // namespace client_core::protocol::message_extras
