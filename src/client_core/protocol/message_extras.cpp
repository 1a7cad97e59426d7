/*
 * Sends the calls around a message (reactions, polls, GIFs, voice transcription) and builds the
 * bodies, paths and queries they need. An endpoint method gets an authenticated client, encodes
 * the identifier if its path has one, then passes path and payload to a sender. Reaction calls
 * share `reaction_call`, which words its own errors; the others use the general fallback helpers
 * of `ServerEndpoint`. The payload types write themselves through `to_json`, and no state outlives
 * a call.
 */
#include "client_core/protocol/message_extras.hpp"

#include "client_core/protocol/message_records.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "common/json_writer.hpp"
#include "records/gif_types.hpp"
#include "records/reaction_types.hpp"
#include "shared/polls.hpp"

namespace client_core::protocol::message_extras {
namespace {

namespace jw = common::json_writer;
namespace rh = request_helpers;
using server_endpoint::ServerEndpoint;

// One reaction call over the candidates, read by the reaction rules.
template <class T>
std::expected<T, std::string>
reaction_call(const ServerEndpoint &endpoint, const http_client::Client &client,
              http_client::Method method, std::string_view path, std::string body) {
  // Checked before sending, so that a path with no candidate address gives the fixed reaction text
  // instead of whatever the sender would report.
  if (endpoint.endpoint_urls(path).empty())
    return std::unexpected(std::string(reaction_route_missing));
  auto response = rh::detail::send_over_candidates(endpoint, client, method, path, std::move(body),
                                                   rh::Fallback::on_404_or_405,
                                                   rh::json_answer_limit);
  // Without an answer there is no status to name, so the sender's own text is passed on without
  // the "Reaction API" prefix.
  if (!response) return std::unexpected(std::move(response.error()));
  // Kept as text now because the response is moved away below, while the status is still needed
  // for the last error.
  const std::string status = std::to_string(response->status);
  // The sender has already fallen back on these two statuses, so one seen here is final. It is
  // read as a missing route, and any text in the answer's body is left out of the message.
  if (response->status == 404 || response->status == 405)
    return std::unexpected("Reaction API unavailable (HTTP " + status + "). " +
                           std::string(reaction_update_advice));
  auto answer = ServerEndpoint::json_or_error<T>(std::move(*response));
  // Covers an error status and an answer that can't be read as `T`, so the number in this text can
  // be a 2xx.
  if (!answer) return std::unexpected("Reaction API HTTP " + status + ": " + answer.error());
  return answer;
}

} // namespace

std::string ReactionPayload::to_json() const {
  std::string out;
  jw::ObjectWriter o(out);
  o.string("emoji", emoji).close();
  return out;
}

std::string PollUpdatePayload::to_json() const {
  std::string out;
  jw::ObjectWriter o(out);
  o.boolean("close", close);
  // No selection and an empty selection stay different on the wire: an absent `selected` is
  // written as null, an empty vector as []. With `close` false and choices 0 and 2 the body is
  // {"close":false,"selected":[0,2]}.
  if (selected)
    o.value("selected", [&](std::string &v) {
      jw::append_array(v, *selected,
                       [](std::string &e, uint64_t index) { jw::append_uint(e, index); });
    });
  else
    o.null("selected");
  // The object is incomplete until it is closed, so this must come before `out` is returned.
  o.close();
  return out;
}

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative, and the shift below would index
    // outside `hex`. As unsigned, the UTF-8 bytes of "é" become %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (kept) {
      out += ch;
    } else if (c == ' ') {
      // A literal "+" falls to the branch below and becomes %2B, so it can't be mistaken for a
      // space: "a b+c" gives "a+b%2Bc".
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string gif_search_query(std::string_view text, std::string_view locale,
                             const std::optional<std::string> &cursor, std::string_view provider) {
  // Values are encoded one by one and the separators added raw, so an "&" in the search text can't
  // start a new parameter. "cat & dog" with locale "en", no provider and no cursor gives
  // q=cat+%26+dog&locale=en&limit=24.
  std::string query = "q=" + form_encode(text) + "&locale=" + form_encode(locale) +
                      "&limit=" + std::to_string(gif_page_size);
  if (!provider.empty()) query += "&provider=" + form_encode(provider);
  // Tests for presence, not for content: a cursor that is given but empty still adds "&cursor=",
  // while an empty provider adds nothing.
  if (cursor) query += "&cursor=" + form_encode(*cursor);
  return query;
}

std::string GifSharePayload::to_json() const {
  std::string out;
  jw::ObjectWriter o(out);
  o.string("id", id).string("provider", provider).close();
  return out;
}

std::string VoiceTranscriptionPayload::to_json() const {
  std::string out;
  jw::ObjectWriter o(out);
  // All four keys are written whatever is set. A bare "pending" status gives
  // {"encrypted_payload":"","language":null,"duration_ms":null,"status":"pending"}.
  o.string("encrypted_payload", encrypted_payload.value_or(""))
      .nullable_string("language", language)
      .nullable_integer("duration_ms", duration_ms)
      .string("status", status)
      .close();
  return out;
}

// Expects a segment that has been through `path_segment`; a raw identifier containing "/" would
// change the route.
std::string reactions_path(std::string_view message_id_segment) {
  return "/messenger/messages/" + std::string(message_id_segment) + "/reactions";
}

} // namespace client_core::protocol::message_extras

namespace client_core::protocol::server_endpoint {

namespace mx = message_extras;
namespace rt = reactions_ui::reaction_types;

std::expected<rt::ReactionSnapshot, std::string>
ServerEndpoint::set_message_reaction(std::string_view token, std::string_view message_id,
                                     std::string_view emoji, bool add) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto segment = path_segment(message_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  // Adding and removing differ in the method alone: both name the emoji in the body and return the
  // message's reaction state.
  return mx::reaction_call<rt::ReactionSnapshot>(
      *this, *client, add ? http_client::Method::put : http_client::Method::delete_,
      mx::reactions_path(*segment), mx::ReactionPayload{std::string(emoji)}.to_json());
}

std::expected<std::vector<rt::ReactionSnapshot>, std::string>
ServerEndpoint::reaction_snapshots(std::string_view token, std::string_view chat_id,
                                   const std::vector<std::string> &message_ids) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto segment = path_segment(chat_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  // A read sent as POST, since the list of identifiers travels in the body. An empty list is not
  // caught here and still makes a request.
  auto answer = mx::reaction_call<rt::ReactionSnapshots>(
      *this, *client, http_client::Method::post,
      "/messenger/chats/" + *segment + "/reactions/query",
      message_records::MessageIdsPayload{message_ids}.to_json());
  if (!answer) return std::unexpected(std::move(answer.error()));
  // A member of a local isn't moved by a plain return, so the explicit move avoids copying the
  // whole list.
  return std::move(answer->snapshots);
}

std::expected<shared::polls::PollSnapshot, std::string>
ServerEndpoint::update_poll(std::string_view token, std::string_view message_id,
                            const std::optional<std::vector<uint64_t>> &selected,
                            bool close) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto segment = path_segment(message_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  // `selected` is passed on as given, so the caller decides between null and []; `close` is sent
  // along with it in either case.
  return post_json_with_fallback<mx::PollUpdatePayload, shared::polls::PollSnapshot>(
      *client, "/messenger/messages/" + *segment + "/poll", mx::PollUpdatePayload{close, selected});
}

std::expected<shared::polls::PollSnapshot, std::string>
ServerEndpoint::poll_snapshot(std::string_view token, std::string_view message_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto segment = path_segment(message_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return get_json_with_fallback<shared::polls::PollSnapshot>(*client, "/messenger/messages/" +
                                                                          *segment + "/poll");
}

std::expected<gif_types::GifPage, std::string>
ServerEndpoint::search_gifs(std::string_view token, std::string_view text, std::string_view locale,
                            const std::optional<std::string> &cursor,
                            std::string_view provider) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // No path segment is involved, so form encoding alone keeps the user's text inside its
  // parameter. Empty text is still sent, as "q=".
  return get_json_with_fallback<gif_types::GifPage>(
      *client, "/gifs/search?" + mx::gif_search_query(text, locale, cursor, provider));
}

std::expected<void, std::string> ServerEndpoint::share_gif(std::string_view token,
                                                           const gif_types::Gif &gif) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // Of the whole GIF record, `id` and `provider` are all that is sent, and success carries no
  // value back.
  return post_empty_with_fallback(*client, "/gifs/share",
                                  mx::GifSharePayload{gif.id, gif.provider});
}

std::expected<message_records::RemoteMessage, std::string>
ServerEndpoint::save_voice_transcription_status(std::string_view token, std::string_view message_id,
                                                const std::optional<std::string> &encrypted_payload,
                                                const std::optional<std::string> &language,
                                                std::optional<int64_t> duration_ms,
                                                std::string_view status) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto segment = path_segment(message_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  // `status` is copied into the payload without a check, so the caller must pass one of the texts
  // the payload type names. The answer is read as a full message record.
  return post_json_with_fallback<mx::VoiceTranscriptionPayload, message_records::RemoteMessage>(
      *client, "/messenger/messages/" + *segment + "/voice-transcription",
      mx::VoiceTranscriptionPayload{encrypted_payload, language, duration_ms, std::string(status)});
}

} // namespace client_core::protocol::server_endpoint
