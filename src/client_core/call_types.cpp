#include "client_core/call_types.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "common/record_reader.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"

namespace client_core::call_types {
namespace {

namespace rr = common::record_reader;
namespace jw = common::json_writer;
namespace sj = common::strict_json;

constexpr std::array<std::string_view, 3> source_texts = {"screen", "window", "system_picker"};
constexpr std::array<std::string_view, 2> profile_texts = {"clarity", "motion"};

template <class Enum, std::size_t N>
std::expected<Enum, std::string> enum_from(const nlohmann::json &value, std::string_view key,
                                           const std::array<std::string_view, N> &texts) {
  auto text = sj::as<std::string>(value, key);
  if (!text) return std::unexpected(std::move(text.error()));
  for (std::size_t i = 0; i < N; ++i)
    if (*text == texts[i]) return static_cast<Enum>(i);
  std::string error = "unknown variant `" + *text + "`, expected one of";
  for (std::size_t i = 0; i < N; ++i)
    error += (i == 0 ? " `" : ", `") + std::string(texts[i]) + "`";
  return std::unexpected(std::move(error));
}

template <class Record, auto Member, class Enum, std::size_t N,
          const std::array<std::string_view, N> &Texts>
std::expected<void, std::string> read_enum(Record &record, const nlohmann::json &value,
                                           std::string_view key) {
  auto read = enum_from<Enum>(value, key, Texts);
  if (!read) return std::unexpected(std::move(read.error()));
  record.*Member = *read;
  return {};
}

// Record readers that take only the object form.
template <class T, std::size_t N>
std::expected<T, std::string> object_of(const nlohmann::json &value, std::string_view name,
                                        const std::array<rr::Field<T>, N> &fields) {
  return rr::read_object(value, name, fields);
}

using SS = StreamSettings;
const std::array<rr::Field<SS>, 6> stream_settings_fields = {
    rr::Field<SS>{"source", rr::required,
                  &read_enum<SS, &SS::source, StreamSourceKind, 3, source_texts>},
    rr::field<SS, &SS::source_id>("source_id", rr::not_required),
    rr::field<SS, &SS::height>("height", rr::required),
    rr::field<SS, &SS::fps>("fps", rr::required),
    rr::field<SS, &SS::include_audio>("include_audio", rr::required),
    rr::Field<SS>{"profile", rr::required,
                  &read_enum<SS, &SS::profile, StreamProfile, 2, profile_texts>},
};

using CS = CallStream;
const std::array<rr::Field<CS>, 2> stream_fields = {
    rr::field<CS, &CS::id>("id", rr::required),
    rr::nested<CS, &CS::settings, &SS::from_json>("settings", rr::required),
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
    rr::nested<CM, &CM::stream, &CS::from_json>("stream", rr::not_required),
};

const std::array<rr::Field<Call>, 6> call_fields = {
    rr::field<Call, &Call::id>("id", rr::required),
    rr::field<Call, &Call::permanent>("permanent", rr::not_required),
    rr::field<Call, &Call::chat_id>("chat_id", rr::not_required),
    rr::field<Call, &Call::created_at>("created_at", rr::required),
    rr::field<Call, &Call::connected_once>("connected_once", rr::required),
    rr::nested<Call, &Call::members, &CM::from_json>("members", rr::required),
};

std::expected<int64_t, std::string> read_user_id(const nlohmann::json &value) {
  return sj::as<int64_t>(value, "allowed");
}

using VR = VoiceRoom;
const std::array<rr::Field<VR>, 7> room_fields = {
    rr::field<VR, &VR::id>("id", rr::required),
    rr::field<VR, &VR::chat_id>("chat_id", rr::required),
    rr::field<VR, &VR::name>("name", rr::required),
    rr::field<VR, &VR::is_private>("private", rr::required),
    rr::nested<VR, &VR::allowed, &read_user_id>("allowed", rr::required),
    rr::field<VR, &VR::blocked_until>("blocked_until", rr::required),
    rr::field<VR, &VR::can_join>("can_join", rr::not_required),
};

using RR = VoiceRoomRules;
const std::array<rr::Field<RR>, 5> rules_fields = {
    rr::field<RR, &RR::create>("create", rr::not_required),
    rr::field<RR, &RR::remove>("delete", rr::not_required),
    rr::field<RR, &RR::block>("block", rr::not_required),
    rr::field<RR, &RR::privacy>("privacy", rr::not_required),
    rr::field<RR, &RR::rename>("rename", rr::not_required),
};

std::expected<void, std::string>
read_room_rules(CallSnapshot &snapshot, const nlohmann::json &value, std::string_view key) {
  if (!value.is_object()) return std::unexpected(sj::detail::type_error(value, "a map", key));
  std::map<std::string, VoiceRoomRules> rules;
  for (const auto &[chat_id, entry] : value.items()) {
    auto read = VoiceRoomRules::from_json(entry);
    if (!read) return std::unexpected(std::move(read.error()));
    rules[chat_id] = *read;
  }
  snapshot.room_rules = std::move(rules);
  return {};
}

using Snap = CallSnapshot;
const std::array<rr::Field<Snap>, 5> snapshot_fields = {
    rr::field<Snap, &Snap::available>("available", rr::required),
    rr::nested<Snap, &Snap::calls, &Call::from_json>("calls", rr::required),
    rr::nested<Snap, &Snap::group_calls, &Call::from_json>("group_calls", rr::not_required),
    rr::nested<Snap, &Snap::voice_rooms, &VR::from_json>("voice_rooms", rr::not_required),
    rr::Field<Snap>{"room_rules", rr::not_required, &read_room_rules},
};

using VS = VoiceSession;
const std::array<rr::Field<VS>, 2> session_fields = {
    rr::field<VS, &VS::endpoint>("endpoint", rr::required),
    rr::field<VS, &VS::token>("token", rr::required),
};

// ---- the action writer ----------------------------------------------------------------------

namespace ca = call_action;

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

std::string_view to_text(StreamSourceKind kind) {
  return source_texts[static_cast<std::size_t>(kind)];
}
std::string_view to_text(StreamProfile profile) {
  return profile_texts[static_cast<std::size_t>(profile)];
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

std::expected<StreamSettings, std::string> StreamSettings::from_json(const nlohmann::json &value) {
  return object_of(value, "StreamSettings", stream_settings_fields);
}

std::expected<CallStream, std::string> CallStream::from_json(const nlohmann::json &value) {
  return object_of(value, "CallStream", stream_fields);
}

std::expected<CallMember, std::string> CallMember::from_json(const nlohmann::json &value) {
  return object_of(value, "CallMember", member_fields);
}

std::expected<Call, std::string> Call::from_json(const nlohmann::json &value) {
  return object_of(value, "Call", call_fields);
}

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

std::expected<VoiceRoom, std::string> VoiceRoom::from_json(const nlohmann::json &value) {
  return object_of(value, "VoiceRoom", room_fields);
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

std::expected<VoiceRoomRules, std::string> VoiceRoomRules::from_json(const nlohmann::json &value) {
  return object_of(value, "VoiceRoomRules", rules_fields);
}

std::expected<CallSnapshot, std::string> CallSnapshot::from_json(std::string_view text) {
  auto value = sj::parse_keeping_last_in(text, "room_rules");
  if (!value) return std::unexpected(std::move(value.error()));
  return object_of(*value, "CallSnapshot", snapshot_fields);
}

void VoiceSession::append_json(std::string &out) const {
  jw::ObjectWriter o(out);
  o.string("endpoint", endpoint).string("token", token).close();
}

std::expected<VoiceSession, std::string> VoiceSession::from_json(const nlohmann::json &value) {
  return object_of(value, "VoiceSession", session_fields);
}

std::string CallAction::to_json() const {
  static constexpr std::array<std::string_view, 14> tags = {
      "room_rules", "room_save", "room_delete",  "moderate",   "create_group",
      "create",     "invite",    "join",         "leave",      "disconnect",
      "state",      "heartbeat", "stream_start", "stream_stop"};
  static_assert(tags.size() == std::variant_size_v<decltype(value)>);
  std::string out;
  jw::ObjectWriter o(out);
  o.string("action", tags[value.index()]);
  std::visit([&](const auto &action) { append_fields(o, action); }, value);
  o.close();
  return out;
}

} // namespace client_core::call_types
