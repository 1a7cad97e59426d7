/*
 * Turns the JSON text of a call snapshot into typed records and writes client actions and several
 * of the records back as JSON. Reading is table driven: each record has an array of field
 * descriptions, and its `from_cursor` hands that array to `read_object`, so nested records are
 * read by the `from_cursor` named in the parent's table. Writing is by hand through
 * `ObjectWriter`, so a key that goes both ways is spelled once in a table and once in an
 * `append_json`, and the two must change together. Errors travel up as the text of a
 * `std::expected`.
 */
#include "client_core/call_types.hpp"

#include <array>

#include "common/json.hpp"

#include "common/json_writer.hpp"
#include "common/record_reader.hpp"

namespace client_core::call_types {
namespace {

namespace rr = common::record_reader;
namespace jw = common::json_writer;

// The position in the table is the enumerator's value: `enum_from` casts the index to the enum and
// `to_text` casts back, so "window" at index 1 stands for the `StreamSourceKind` with value 1.
// Reordering the texts or the enumerators alone still compiles and silently changes the meaning in
// both directions. The tables stay at namespace scope because `enum_field` takes them as reference
// template arguments.
constexpr std::array<std::string_view, 3> source_texts = {"screen", "window", "system_picker"};
constexpr std::array<std::string_view, 2> profile_texts = {"clarity", "motion"};

// Reads a string and looks it up by exact, case-sensitive comparison; the index of the match
// becomes the enum value. An unknown text is an error and never falls back to a default. For "tab"
// against `source_texts` the message is: unknown variant `tab`, expected one of `screen`,
// `window`, `system_picker`.
template <class Enum, std::size_t N>
std::expected<Enum, std::string> enum_from(rr::Cursor &cursor,
                                           const std::array<std::string_view, N> &texts) {
  auto text = rr::read_scalar<std::string>(cursor);
  if (!text) return std::unexpected(std::move(text.error()));
  for (std::size_t i = 0; i < N; ++i)
    if (*text == texts[i]) return static_cast<Enum>(i);
  std::string error = "unknown variant `" + *text + "`, expected one of";
  // The first text is preceded by a space only, since the sentence so far ends in "one of"; later
  // ones get the comma.
  for (std::size_t i = 0; i < N; ++i)
    error += (i == 0 ? " `" : ", `") + std::string(texts[i]) + "`";
  return cursor.fail(std::move(error));
}

// Member and table are template arguments, so each instance is a plain function whose address fits
// into an `rr::Field` with no state to carry. The member is assigned only after the text was
// recognised; on an error the record keeps its earlier value.
template <class Record, auto Member, class Enum, std::size_t N,
          const std::array<std::string_view, N> &Texts>
std::expected<void, std::string> read_enum(Record &record, rr::Cursor &cursor, std::string_view) {
  auto read = enum_from<Enum>(cursor, Texts);
  if (!read) return std::unexpected(std::move(read.error()));
  record.*Member = *read;
  return {};
}

// Describes an enum member by its own reader. The field is always marked required, so an optional
// enum member would need a further parameter here. The count and the table type must agree: a
// fourth source text means changing the 3 in `stream_settings_fields` too, or the code does not
// compile.
template <class Record, auto Member, class Enum, std::size_t N,
          const std::array<std::string_view, N> &Texts>
constexpr rr::Field<Record> enum_field(std::string_view key) {
  return {key, rr::required, nullptr, false, &read_enum<Record, Member, Enum, N, Texts>};
}

using SS = StreamSettings;
// Only `source_id` may be absent. `append_json` below still writes that key, as null, when there
// is no id.
const std::array<rr::Field<SS>, 6> stream_settings_fields = {
    enum_field<SS, &SS::source, StreamSourceKind, 3, source_texts>("source"),
    rr::field<SS, &SS::source_id>("source_id", rr::not_required),
    rr::field<SS, &SS::height>("height", rr::required),
    rr::field<SS, &SS::fps>("fps", rr::required),
    rr::field<SS, &SS::include_audio>("include_audio", rr::required),
    enum_field<SS, &SS::profile, StreamProfile, 2, profile_texts>("profile"),
};

using CS = CallStream;
const std::array<rr::Field<CS>, 2> stream_fields = {
    rr::field<CS, &CS::id>("id", rr::required),
    rr::nested<CS, &CS::settings, &SS::from_cursor>("settings", rr::required),
};

using CM = CallMember;
const std::array<rr::Field<CM>, 12> member_fields = {
    rr::field<CM, &CM::user_id>("user_id", rr::required),
    rr::field<CM, &CM::username>("username", rr::required),
    rr::field<CM, &CM::avatar_path>("avatar_path", rr::not_required),
    rr::field<CM, &CM::username_color>("username_color", rr::not_required),
    rr::field<CM, &CM::invited_by>("invited_by", rr::required),
    rr::field<CM, &CM::session_id>("session_id", rr::required),
    rr::field<CM, &CM::joined>("joined", rr::required),
    rr::field<CM, &CM::expires_at>("expires_at", rr::required),
    rr::field<CM, &CM::muted>("muted", rr::required),
    rr::field<CM, &CM::forced_muted>("forced_muted", rr::not_required),
    rr::field<CM, &CM::deafened>("deafened", rr::required),
    rr::nested<CM, &CM::stream, &CS::from_cursor>("stream", rr::not_required),
};

// From here the readers nest: a call reads its members, a member its stream, a stream its
// settings. An error at the innermost level, such as an unknown profile, is therefore reported
// through all of them.
const std::array<rr::Field<Call>, 6> call_fields = {
    rr::field<Call, &Call::id>("id", rr::required),
    rr::field<Call, &Call::permanent>("permanent", rr::not_required),
    rr::field<Call, &Call::chat_id>("chat_id", rr::not_required),
    rr::field<Call, &Call::created_at>("created_at", rr::required),
    rr::field<Call, &Call::connected_once>("connected_once", rr::required),
    rr::nested<Call, &Call::members, &CM::from_cursor>("members", rr::required),
};

using VR = VoiceRoom;
// The key "private" is a C++ keyword, hence the member `is_private`. `allowed` is a list of plain
// integers, so its reader is `read_scalar` instead of a record's `from_cursor`.
const std::array<rr::Field<VR>, 7> room_fields = {
    rr::field<VR, &VR::id>("id", rr::required),
    rr::field<VR, &VR::chat_id>("chat_id", rr::required),
    rr::field<VR, &VR::name>("name", rr::required),
    rr::field<VR, &VR::is_private>("private", rr::required),
    rr::nested<VR, &VR::allowed, &rr::read_scalar<int64_t>>("allowed", rr::required),
    rr::field<VR, &VR::blocked_until>("blocked_until", rr::required),
    rr::field<VR, &VR::can_join>("can_join", rr::not_required),
};

using RR = VoiceRoomRules;
// The key "delete" maps to `remove`, again because of the C++ keyword. No rule is required, so an
// object that names only some of them is accepted.
const std::array<rr::Field<RR>, 5> rules_fields = {
    rr::field<RR, &RR::create>("create", rr::not_required),
    rr::field<RR, &RR::remove>("delete", rr::not_required),
    rr::field<RR, &RR::block>("block", rr::not_required),
    rr::field<RR, &RR::privacy>("privacy", rr::not_required),
    rr::field<RR, &RR::rename>("rename", rr::not_required),
};

// A map by chat id; a chat id read twice keeps the rules read last.
std::expected<void, std::string> read_room_rules(CallSnapshot &snapshot, rr::Cursor &cursor,
                                                 std::string_view) {
  // Checked before entering so that a value of another kind is reported as a wrong type.
  if (cursor.peek() != '{') return cursor.invalid_type("a map");
  if (auto r = cursor.enter(); !r) return r;
  // Collected apart and moved into the snapshot only after the closing brace was read, so a
  // failure halfway leaves `snapshot.room_rules` as it was.
  std::map<std::string, VoiceRoomRules> rules;
  bool first = true;
  while (true) {
    auto key = cursor.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    // Two layers: the outer result carries a read error, handled above, while an empty inner value
    // means that there are no more keys. An empty object ends here on the first pass and yields an
    // empty map.
    if (!*key) break;
    if (auto r = cursor.colon(); !r) return r;
    auto read = VoiceRoomRules::from_cursor(cursor);
    if (!read) return std::unexpected(std::move(read.error()));
    // Assignment through `operator[]` replaces an earlier entry; `emplace` would keep the first
    // one instead.
    rules[std::move(**key)] = *read;
  }
  cursor.leave();
  if (auto r = cursor.end_object(); !r) return r;
  snapshot.room_rules = std::move(rules);
  return {};
}

using Snap = CallSnapshot;
// The keys of "room_rules" are chat ids and not a fixed set, so no field table can describe them
// and the field names its own reader.
const std::array<rr::Field<Snap>, 5> snapshot_fields = {
    rr::field<Snap, &Snap::available>("available", rr::required),
    rr::nested<Snap, &Snap::calls, &Call::from_cursor>("calls", rr::required),
    rr::nested<Snap, &Snap::group_calls, &Call::from_cursor>("group_calls", rr::not_required),
    rr::nested<Snap, &Snap::voice_rooms, &VR::from_cursor>("voice_rooms", rr::not_required),
    rr::Field<Snap>{"room_rules", rr::not_required, nullptr, false, &read_room_rules},
};

using VS = VoiceSession;
const std::array<rr::Field<VS>, 2> session_fields = {
    rr::field<VS, &VS::endpoint>("endpoint", rr::required),
    rr::field<VS, &VS::token>("token", rr::required),
};

// ---- the action writer ----------------------------------------------------------------------

namespace ca = call_action;

// One overload per action type, chosen by `std::visit` in `CallAction::to_json`. An action without
// a fitting overload fails to compile there. The overloads add only their own keys: the object is
// already open, its "action" key is written, and the caller closes it.
void append_fields(jw::ObjectWriter &o, const ca::RoomRules &a) {
  o.string("chat_id", a.chat_id).value("rules", [&](std::string &out) {
    a.rules.append_json(out);
  });
}
void append_fields(jw::ObjectWriter &o, const ca::RoomSave &a) {
  o.value("room", [&](std::string &out) { a.room.append_json(out); });
}
void append_fields(jw::ObjectWriter &o, const ca::RoomDelete &a) { o.string("room_id", a.room_id); }
void append_fields(jw::ObjectWriter &o, const ca::Moderate &a) {
  o.string("call_id", a.call_id)
      .integer("user_id", a.user_id)
      .boolean("kick", a.kick)
      .boolean("muted", a.muted);
}
void append_fields(jw::ObjectWriter &o, const ca::CreateGroup &a) {
  o.string("chat_id", a.chat_id);
}
void append_fields(jw::ObjectWriter &o, const ca::Create &a) { o.integer("user_id", a.user_id); }
void append_fields(jw::ObjectWriter &o, const ca::Invite &a) {
  o.string("call_id", a.call_id).integer("user_id", a.user_id);
}
void append_fields(jw::ObjectWriter &o, const ca::Join &a) { o.string("call_id", a.call_id); }
void append_fields(jw::ObjectWriter &o, const ca::Leave &a) { o.string("call_id", a.call_id); }
// Names one session of the call, where `Leave` sends the call id alone.
void append_fields(jw::ObjectWriter &o, const ca::Disconnect &a) {
  o.string("call_id", a.call_id).string("session_id", a.session_id);
}
void append_fields(jw::ObjectWriter &o, const ca::State &a) {
  o.string("call_id", a.call_id)
      .string("session_id", a.session_id)
      .boolean("muted", a.muted)
      .boolean("deafened", a.deafened);
}
void append_fields(jw::ObjectWriter &o, const ca::Heartbeat &a) {
  o.string("call_id", a.call_id).string("session_id", a.session_id);
}
void append_fields(jw::ObjectWriter &o, const ca::StreamStart &a) {
  o.string("call_id", a.call_id)
      .string("session_id", a.session_id)
      .value("settings", [&](std::string &out) { a.settings.append_json(out); });
}
void append_fields(jw::ObjectWriter &o, const ca::StreamStop &a) {
  o.string("call_id", a.call_id)
      .string("session_id", a.session_id)
      .string("stream_id", a.stream_id);
}

} // namespace

// The inverse of `enum_from`: value 2 gives "system_picker". The index is not checked, so the
// argument must be one of the named enumerators.
std::string_view to_text(StreamSourceKind kind) {
  return source_texts[static_cast<std::size_t>(kind)];
}
std::string_view to_text(StreamProfile profile) {
  return profile_texts[static_cast<std::size_t>(profile)];
}

std::expected<StreamSourceKind, std::string> read_stream_source_kind(rr::Cursor &cursor) {
  return enum_from<StreamSourceKind>(cursor, source_texts);
}

void StreamSettings::append_json(std::string &out) const {
  jw::ObjectWriter o(out);
  o.string("source", to_text(source));
  if (source_id)
    o.value("source_id", [&](std::string &v) { jw::append_uint(v, *source_id); });
  else
    o.null("source_id");
  o.integer("height", height)
      .integer("fps", fps)
      .boolean("include_audio", include_audio)
      .string("profile", to_text(profile))
      .close();
}

std::expected<StreamSettings, std::string> StreamSettings::from_cursor(rr::Cursor &cursor) {
  return rr::read_object(cursor, "StreamSettings", stream_settings_fields);
}

std::expected<CallStream, std::string> CallStream::from_cursor(rr::Cursor &cursor) {
  return rr::read_object(cursor, "CallStream", stream_fields);
}

std::expected<CallMember, std::string> CallMember::from_cursor(rr::Cursor &cursor) {
  return rr::read_object(cursor, "CallMember", member_fields);
}

std::expected<Call, std::string> Call::from_cursor(rr::Cursor &cursor) {
  return rr::read_object(cursor, "Call", call_fields);
}

// Writes the same seven keys that `room_fields` reads, including `can_join`, which a reader may
// find absent but which is always sent.
void VoiceRoom::append_json(std::string &out) const {
  jw::ObjectWriter o(out);
  o.string("id", id)
      .string("chat_id", chat_id)
      .string("name", name)
      .boolean("private", is_private)
      .value("allowed",
             [&](std::string &v) {
               jw::append_array(v, allowed,
                                [](std::string &e, int64_t u) { jw::append_int(e, u); });
             })
      .integer("blocked_until", blocked_until)
      .boolean("can_join", can_join)
      .close();
}

std::expected<VoiceRoom, std::string> VoiceRoom::from_cursor(rr::Cursor &cursor) {
  return rr::read_object(cursor, "VoiceRoom", room_fields);
}

void VoiceRoomRules::append_json(std::string &out) const {
  jw::ObjectWriter o(out);
  o.boolean("create", create)
      .boolean("delete", remove)
      .boolean("block", block)
      .boolean("privacy", privacy)
      .boolean("rename", rename)
      .close();
}

std::expected<VoiceRoomRules, std::string> VoiceRoomRules::from_cursor(rr::Cursor &cursor) {
  return rr::read_object(cursor, "VoiceRoomRules", rules_fields);
}

std::expected<CallSnapshot, std::string> CallSnapshot::from_cursor(rr::Cursor &cursor) {
  return rr::read_object(cursor, "CallSnapshot", snapshot_fields);
}

std::expected<CallSnapshot, std::string> CallSnapshot::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, &CallSnapshot::from_cursor);
}

void VoiceSession::append_json(std::string &out) const {
  jw::ObjectWriter o(out);
  o.string("endpoint", endpoint).string("token", token).close();
}

std::expected<VoiceSession, std::string> VoiceSession::from_cursor(rr::Cursor &cursor) {
  return rr::read_object(cursor, "VoiceSession", session_fields);
}

// Produces one flat object, the tag first and the action's own keys after it. A join of call "c1"
// becomes {"action":"join","call_id":"c1"}.
std::string CallAction::to_json() const {
  static constexpr std::array<std::string_view, 14> tags = {
      "room_rules", "room_save", "room_delete",  "moderate",   "create_group",
      "create",     "invite",    "join",         "leave",      "disconnect",
      "state",      "heartbeat", "stream_start", "stream_stop"};
  // Compares the counts only. The order of `tags` must also follow the order of the variant's
  // alternatives, because the tag is picked by `value.index()`: index 7 sends "join" whatever type
  // stands there. Insert a new action at the same position in both.
  static_assert(tags.size() == std::variant_size_v<decltype(value)>);
  std::string out;
  jw::ObjectWriter o(out);
  o.string("action", tags[value.index()]);
  std::visit([&](const auto &action) { append_fields(o, action); }, value);
  o.close();
  return out;
}

} // namespace client_core::call_types
