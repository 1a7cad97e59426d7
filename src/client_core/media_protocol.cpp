/*
 * Turns media commands, events and start records into JSON text and back, moves events over file
 * descriptors, and holds back the newest pictures until they are taken. Writing visits the variant
 * and picks an append overload by type; reading looks the tag up in a table of arms, each of which
 * leads to a field table or a value reader. On the stream an event is one JSON line, and screen
 * pixels follow their line as raw bytes, so both ends must agree on the length derived from width
 * and height. The frame store works under a mutex and hands events it does not hold back to the
 * caller.
 */
#include "client_core/media_protocol.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>
#include <unistd.h>

#include "common/json_cursor.hpp"
#include "common/json_writer.hpp"
#include "common/record_reader.hpp"
#include "common/utf8.hpp"

namespace media_protocol {
namespace {

namespace rr = common::record_reader;
namespace jw = common::json_writer;
using common::json_cursor::Cursor;
namespace mc = media_command;
namespace me = media_event;

// ---- writing ------------------------------------------------------------------------------

// {"Name": followed by the value; the caller closes with '}'.
std::string &open_tag(std::string &out, std::string_view name) {
  // Returns the string it was given, so a call can stand as the argument of the writer that adds
  // the value. After the name "State" the string ends in {"State": and is not valid JSON until the
  // value and the closing brace are appended.
  out += '{';
  jw::append_string(out, name);
  out += ':';
  return out;
}

void append_config(std::string &out, const MediaConfig &c) {
  jw::ObjectWriter o(out);
  o.boolean("echo_cancellation", c.echo_cancellation)
      .boolean("noise_suppression", c.noise_suppression)
      .integer("noise_suppression_level", c.noise_suppression_level)
      .number("input_volume", c.input_volume)
      .boolean("automatic_gain_control", c.automatic_gain_control)
      .integer("opus_bitrate", c.opus_bitrate)
      .close();
}

// Goes through `append_uint` because these members are unsigned 64-bit: a value above
// 9223372036854775807 would not fit a signed 64-bit integer.
void append_uint_member(jw::ObjectWriter &o, std::string_view key, uint64_t value) {
  o.value(key, [&](std::string &v) { jw::append_uint(v, value); });
}

// One overload per alternative of the command variant; `MediaCommand::append_json` picks it by
// type. A new alternative without an overload here fails to compile, but a forgotten entry in
// `command_arms` does not: the command could then be written and not read back.
void append_command(std::string &out, const mc::State &c) {
  jw::ObjectWriter o(open_tag(out, "State"));
  // The inner object is closed before the outer brace is added, since both go to the same string.
  // Muted and not deafened gives {"State":{"muted":true,"deafened":false}}.
  o.boolean("muted", c.muted).boolean("deafened", c.deafened).close();
  out += '}';
}
void append_command(std::string &out, const mc::ParticipantVolume &c) {
  jw::ObjectWriter o(open_tag(out, "ParticipantVolume"));
  o.integer("user_id", c.user_id).number("volume", c.volume).close();
  out += '}';
}
void append_command(std::string &out, const mc::Configure &c) {
  // The configuration's members sit directly under the tag, with no "config" key between them.
  // That is why its arm in `command_arms` is a newtype arm and not a struct arm.
  append_config(open_tag(out, "Configure"), c.config);
  out += '}';
}
void append_command(std::string &out, const mc::Camera &c) {
  jw::ObjectWriter o(open_tag(out, "Camera"));
  o.boolean("enabled", c.enabled);
  append_uint_member(o, "generation", c.generation);
  o.close();
  out += '}';
}
void append_command(std::string &out, const mc::CameraFrame &c) {
  jw::ObjectWriter o(open_tag(out, "CameraFrame"));
  o.string("jpeg", c.jpeg).close();
  out += '}';
}
void append_command(std::string &out, const mc::StreamSources &) {
  // A command without data is written as the bare quoted name, with no braces. `read_tagged` takes
  // this form and also {"StreamSources":null}.
  jw::append_string(out, "StreamSources");
}
void append_command(std::string &out, const mc::StreamStart &c) {
  jw::ObjectWriter o(open_tag(out, "StreamStart"));
  o.string("stream_id", c.stream_id).value("settings", [&](std::string &v) {
    c.settings.append_json(v);
  });
  o.close();
  out += '}';
}
void append_command(std::string &out, const mc::StreamStop &c) {
  jw::ObjectWriter o(open_tag(out, "StreamStop"));
  o.string("stream_id", c.stream_id).close();
  out += '}';
}
void append_command(std::string &out, const mc::WatchStream &c) {
  jw::ObjectWriter o(open_tag(out, "WatchStream"));
  // An unset user is written as an explicit null; the field table on the reading side also lets
  // the member be absent.
  o.nullable_integer("user_id", c.user_id).close();
  out += '}';
}
void append_command(std::string &out, const mc::StreamVolume &c) {
  jw::ObjectWriter o(open_tag(out, "StreamVolume"));
  o.integer("user_id", c.user_id).number("volume", c.volume).close();
  out += '}';
}
void append_command(std::string &out, const mc::StreamAudio &c) {
  jw::ObjectWriter o(open_tag(out, "StreamAudio"));
  o.string("stream_id", c.stream_id);
  append_uint_member(o, "captured_at_ms", c.captured_at_ms);
  o.string("pcm", c.pcm).boolean("includes_call_audio", c.includes_call_audio).close();
  out += '}';
}
void append_command(std::string &out, const mc::RecordingDevice &c) {
  jw::append_string(open_tag(out, "RecordingDevice"), c.device);
  out += '}';
}
void append_command(std::string &out, const mc::PlaybackDevice &c) {
  jw::append_string(open_tag(out, "PlaybackDevice"), c.device);
  out += '}';
}
void append_command(std::string &out, const mc::RefreshDevices &) {
  jw::append_string(out, "RefreshDevices");
}
void append_command(std::string &out, const mc::Stop &) { jw::append_string(out, "Stop"); }

void append_source(std::string &out, const StreamSource &s) {
  jw::ObjectWriter o(out);
  o.string("kind", client_core::call_types::to_text(s.kind));
  // The id is written in both cases, as a number or as null, so the object has the same three
  // members whatever the source is.
  if (s.id)
    append_uint_member(o, "id", *s.id);
  else
    o.null("id");
  o.string("name", s.name).close();
}

void append_metrics(std::string &out, const StreamMetrics &m) {
  jw::ObjectWriter o(out);
  o.integer("user_id", m.user_id).boolean("sending", m.sending);
  append_uint_member(o, "bitrate", m.bitrate);
  o.number("rtt_ms", m.rtt_ms)
      .number("loss_percent", m.loss_percent)
      .number("jitter_ms", m.jitter_ms)
      .integer("width", m.width)
      .integer("height", m.height)
      .number("fps", m.fps)
      .integer("dropped_frames", m.dropped_frames)
      .string("encoder", m.encoder)
      .string("quality_limitation", m.quality_limitation)
      .number("encode_ms", m.encode_ms)
      .close();
}

// Each device becomes a two-element array and not an object, so one entry reads
// ["first","second"]. `read_device` expects exactly this shape; the two must change together.
void append_devices(std::string &out, const std::vector<DeviceEntry> &devices) {
  jw::append_array(out, devices, [](std::string &o, const DeviceEntry &d) {
    o += '[';
    jw::append_string(o, d.first);
    o += ',';
    jw::append_string(o, d.second);
    o += ']';
  });
}

// The event counterparts of the command overloads, chosen by `std::visit` in
// `MediaEvent::append_json`. The names written here must match those in `event_arms` letter for
// letter, since the lookup compares them exactly.
void append_event(std::string &out, const me::Connected &) { jw::append_string(out, "Connected"); }
void append_event(std::string &out, const me::Reconnecting &) {
  jw::append_string(out, "Reconnecting");
}
void append_event(std::string &out, const me::Speaking &e) {
  jw::append_array(open_tag(out, "Speaking"), e.user_ids,
                   [](std::string &o, int64_t id) { jw::append_int(o, id); });
  out += '}';
}
void append_event(std::string &out, const me::MicrophoneLevel &e) {
  jw::append_f32(open_tag(out, "MicrophoneLevel"), e.level);
  out += '}';
}
void append_event(std::string &out, const me::Camera &e) {
  jw::ObjectWriter o(open_tag(out, "Camera"));
  o.boolean("enabled", e.enabled);
  append_uint_member(o, "generation", e.generation);
  o.close();
  out += '}';
}
void append_event(std::string &out, const me::VideoFrame &e) {
  jw::ObjectWriter o(open_tag(out, "VideoFrame"));
  o.integer("user_id", e.user_id).string("jpeg", e.jpeg).close();
  out += '}';
}
void append_event(std::string &out, const me::VideoStopped &e) {
  jw::append_int(open_tag(out, "VideoStopped"), e.user_id);
  out += '}';
}
void append_event(std::string &out, const me::StreamSources &e) {
  jw::append_array(open_tag(out, "StreamSources"), e.sources, append_source);
  out += '}';
}
void append_event(std::string &out, const me::StreamState &e) {
  jw::ObjectWriter o(open_tag(out, "StreamState"));
  o.string("stream_id", e.stream_id).boolean("enabled", e.enabled).close();
  out += '}';
}
void append_event(std::string &out, const me::StreamFrame &e) {
  jw::ObjectWriter o(open_tag(out, "StreamFrame"));
  o.integer("user_id", e.user_id).string("track_id", e.track_id).string("jpeg", e.jpeg).close();
  out += '}';
}
// Only the size and the ids go into the JSON. The pixels are left out here and sent as raw bytes
// after the line by `write_media_event`, so this text alone does not carry the picture.
void append_event(std::string &out, const me::StreamPixels &e) {
  jw::ObjectWriter o(open_tag(out, "StreamPixels"));
  o.integer("user_id", e.user_id)
      .string("track_id", e.track_id)
      .integer("width", e.width)
      .integer("height", e.height)
      .close();
  out += '}';
}
void append_event(std::string &out, const me::StreamStopped &e) {
  jw::ObjectWriter o(open_tag(out, "StreamStopped"));
  o.integer("user_id", e.user_id).string("track_id", e.track_id).close();
  out += '}';
}
void append_event(std::string &out, const me::StreamMetrics &e) {
  append_metrics(open_tag(out, "StreamMetrics"), e.metrics);
  out += '}';
}
void append_event(std::string &out, const me::Devices &e) {
  // The one event whose braces are all written by hand: the closing pair ends first the inner
  // object and then the tag's.
  out += "{\"Devices\":{\"recording\":";
  append_devices(out, e.recording);
  out += ",\"playback\":";
  append_devices(out, e.playback);
  out += "}}";
}
void append_event(std::string &out, const me::Error &e) {
  jw::append_string(open_tag(out, "Error"), e.text);
  out += '}';
}
void append_event(std::string &out, const me::Closed &) { jw::append_string(out, "Closed"); }

// ---- reading ------------------------------------------------------------------------------

template <class T> using Result = std::expected<T, std::string>;

// Carries an error over from a result of one value type to a result of another. The text is moved
// out, so the caller must return at once and not read the error again.
template <class T> std::unexpected<std::string> failure(Result<T> &result) {
  return std::unexpected(std::move(result.error()));
}

// A float member that takes null as 0 (the stream statistics).
template <class Record, auto Member>
Result<void> lenient_float(Record &record, Cursor &cursor, std::string_view) {
  using T = std::remove_cvref_t<decltype(record.*Member)>;
  // An 'n' can only begin null here, since no JSON number starts with that letter; any other
  // malformed text starting with it fails in `read_literal`. With null the member becomes 0,
  // otherwise the ordinary scalar reader decides.
  if (cursor.peek() == 'n') {
    if (auto r = cursor.read_literal("null"); !r) return r;
    record.*Member = 0;
    return {};
  }
  auto read = rr::read_scalar<T>(cursor);
  if (!read) return failure(read);
  record.*Member = *read;
  return {};
}

// Builds the table entry by hand so that `lenient_float` takes the place of the usual reader.
// Record and member are template arguments, which lets a plain function pointer without captures
// do the work.
template <class Record, auto Member>
constexpr rr::Field<Record> lenient_field(std::string_view key, bool is_required) {
  return {key, is_required, nullptr, false, &lenient_float<Record, Member>};
}

// The kind is stored as an enum but travels as text, so it needs a reader of its own. The source
// keeps its former kind when the text is not accepted.
Result<void> read_kind_member(StreamSource &source, Cursor &cursor, std::string_view) {
  auto kind = client_core::call_types::read_stream_source_kind(cursor);
  if (!kind) return failure(kind);
  source.kind = *kind;
  return {};
}

using MCfg = MediaConfig;
// The keys must stay equal to those `append_config` writes. The suppression level and the input
// volume may be absent; the other four are required.
const std::array<rr::Field<MCfg>, 6> config_fields = {
    rr::field<MCfg, &MCfg::echo_cancellation>("echo_cancellation", rr::required),
    rr::field<MCfg, &MCfg::noise_suppression>("noise_suppression", rr::required),
    rr::field<MCfg, &MCfg::noise_suppression_level>("noise_suppression_level", rr::not_required),
    rr::field<MCfg, &MCfg::input_volume>("input_volume", rr::not_required),
    rr::field<MCfg, &MCfg::automatic_gain_control>("automatic_gain_control", rr::required),
    rr::field<MCfg, &MCfg::opus_bitrate>("opus_bitrate", rr::required),
};
Result<MediaConfig> read_config(Cursor &cursor) {
  return rr::read_object(cursor, "MediaConfig", config_fields);
}

using MS = MediaStart;
// The session and the configuration are read by their own readers through `nested`. The version
// may be absent from the text although `MediaStart::append_json` writes it in each record.
const std::array<rr::Field<MS>, 5> start_fields = {
    rr::field<MS, &MS::video_ipc_version>("video_ipc_version", rr::not_required),
    rr::nested<MS, &MS::session, &VoiceSession::from_cursor>("session", rr::required),
    rr::nested<MS, &MS::config, &read_config>("config", rr::required),
    rr::field<MS, &MS::muted>("muted", rr::required),
    rr::field<MS, &MS::deafened>("deafened", rr::required),
};

const std::array<rr::Field<mc::State>, 2> state_fields = {
    rr::field<mc::State, &mc::State::muted>("muted", rr::required),
    rr::field<mc::State, &mc::State::deafened>("deafened", rr::required),
};
using PV = mc::ParticipantVolume;
const std::array<rr::Field<PV>, 2> participant_volume_fields = {
    rr::field<PV, &PV::user_id>("user_id", rr::required),
    rr::field<PV, &PV::volume>("volume", rr::required),
};
using CCam = mc::Camera;
const std::array<rr::Field<CCam>, 2> camera_command_fields = {
    rr::field<CCam, &CCam::enabled>("enabled", rr::required),
    rr::field<CCam, &CCam::generation>("generation", rr::required),
};
const std::array<rr::Field<mc::CameraFrame>, 1> camera_frame_fields = {
    rr::field<mc::CameraFrame, &mc::CameraFrame::jpeg>("jpeg", rr::required),
};
using SStart = mc::StreamStart;
const std::array<rr::Field<SStart>, 2> stream_start_fields = {
    rr::field<SStart, &SStart::stream_id>("stream_id", rr::required),
    rr::nested<SStart, &SStart::settings, &StreamSettings::from_cursor>("settings", rr::required),
};
const std::array<rr::Field<mc::StreamStop>, 1> stream_stop_fields = {
    rr::field<mc::StreamStop, &mc::StreamStop::stream_id>("stream_id", rr::required),
};
const std::array<rr::Field<mc::WatchStream>, 1> watch_stream_fields = {
    rr::field<mc::WatchStream, &mc::WatchStream::user_id>("user_id", rr::not_required),
};
using SV = mc::StreamVolume;
const std::array<rr::Field<SV>, 2> stream_volume_fields = {
    rr::field<SV, &SV::user_id>("user_id", rr::required),
    rr::field<SV, &SV::volume>("volume", rr::required),
};
using SA = mc::StreamAudio;
const std::array<rr::Field<SA>, 4> stream_audio_fields = {
    rr::field<SA, &SA::stream_id>("stream_id", rr::required),
    rr::field<SA, &SA::captured_at_ms>("captured_at_ms", rr::required),
    rr::field<SA, &SA::pcm>("pcm", rr::required),
    rr::field<SA, &SA::includes_call_audio>("includes_call_audio", rr::not_required),
};

const std::array<rr::Field<StreamSource>, 3> source_fields = {
    rr::Field<StreamSource>{"kind", rr::required, nullptr, false, &read_kind_member},
    rr::field<StreamSource, &StreamSource::id>("id", rr::not_required),
    rr::field<StreamSource, &StreamSource::name>("name", rr::required),
};
Result<StreamSource> read_source(Cursor &cursor) {
  return rr::read_object(cursor, "StreamSource", source_fields);
}

using SM = StreamMetrics;
// The five measured floats use the lenient entry, so null is taken as 0 for them; the integers,
// the flag and the texts go through the ordinary readers. The quality limitation and the encode
// time may be absent.
const std::array<rr::Field<SM>, 13> metrics_fields = {
    rr::field<SM, &SM::user_id>("user_id", rr::required),
    rr::field<SM, &SM::sending>("sending", rr::required),
    rr::field<SM, &SM::bitrate>("bitrate", rr::required),
    lenient_field<SM, &SM::rtt_ms>("rtt_ms", rr::required),
    lenient_field<SM, &SM::loss_percent>("loss_percent", rr::required),
    lenient_field<SM, &SM::jitter_ms>("jitter_ms", rr::required),
    rr::field<SM, &SM::width>("width", rr::required),
    rr::field<SM, &SM::height>("height", rr::required),
    lenient_field<SM, &SM::fps>("fps", rr::required),
    rr::field<SM, &SM::dropped_frames>("dropped_frames", rr::required),
    rr::field<SM, &SM::encoder>("encoder", rr::required),
    rr::field<SM, &SM::quality_limitation>("quality_limitation", rr::not_required),
    lenient_field<SM, &SM::encode_ms>("encode_ms", rr::not_required),
};

using ECam = me::Camera;
const std::array<rr::Field<ECam>, 2> camera_event_fields = {
    rr::field<ECam, &ECam::enabled>("enabled", rr::required),
    rr::field<ECam, &ECam::generation>("generation", rr::required),
};
using VF = me::VideoFrame;
const std::array<rr::Field<VF>, 2> video_frame_fields = {
    rr::field<VF, &VF::user_id>("user_id", rr::required),
    rr::field<VF, &VF::jpeg>("jpeg", rr::required),
};
using SSt = me::StreamState;
const std::array<rr::Field<SSt>, 2> stream_state_fields = {
    rr::field<SSt, &SSt::stream_id>("stream_id", rr::required),
    rr::field<SSt, &SSt::enabled>("enabled", rr::required),
};
using SF = me::StreamFrame;
const std::array<rr::Field<SF>, 3> stream_frame_fields = {
    rr::field<SF, &SF::user_id>("user_id", rr::required),
    rr::field<SF, &SF::track_id>("track_id", rr::required),
    rr::field<SF, &SF::jpeg>("jpeg", rr::required),
};
using SP = me::StreamPixels;
const std::array<rr::Field<SP>, 4> stream_pixels_fields = {
    rr::field<SP, &SP::user_id>("user_id", rr::required),
    rr::field<SP, &SP::track_id>("track_id", rr::required),
    rr::field<SP, &SP::width>("width", rr::required),
    rr::field<SP, &SP::height>("height", rr::required),
};
using SSp = me::StreamStopped;
const std::array<rr::Field<SSp>, 2> stream_stopped_fields = {
    rr::field<SSp, &SSp::user_id>("user_id", rr::required),
    rr::field<SSp, &SSp::track_id>("track_id", rr::required),
};

Result<DeviceEntry> read_device(Cursor &cursor) {
  // The opening bracket is checked first so that a wrong type is reported as a missing tuple and
  // not as a problem of the list reader.
  if (cursor.peek() != '[') return cursor.invalid_type("a tuple of size 2");
  auto texts = rr::stream_list<std::string>(cursor, &rr::read_scalar<std::string>);
  if (!texts) return failure(texts);
  // The whole list is read before its length is judged, so three texts give "invalid length 3,
  // expected a tuple of size 2". Past this check both elements exist and can be moved out.
  if (texts->size() != 2) {
    return cursor.fail("invalid length " + std::to_string(texts->size()) +
                       ", expected a tuple of size 2");
  }
  return DeviceEntry{std::move((*texts)[0]), std::move((*texts)[1])};
}
// The target is replaced only after the entire list was read; an error in a later entry leaves it
// as it was.
Result<void> read_device_list(std::vector<DeviceEntry> &out, Cursor &cursor) {
  auto list = rr::stream_list<DeviceEntry>(cursor, &read_device);
  if (!list) return failure(list);
  out = std::move(*list);
  return {};
}
const std::array<rr::Field<me::Devices>, 2> devices_fields = {
    rr::Field<me::Devices>{"recording", rr::required, nullptr, false,
                           [](me::Devices &d, Cursor &c, std::string_view) {
                             return read_device_list(d.recording, c);
                           }},
    rr::Field<me::Devices>{"playback", rr::required, nullptr, false,
                           [](me::Devices &d, Cursor &c, std::string_view) {
                             return read_device_list(d.playback, c);
                           }},
};

// One arm of an externally tagged enum: a unit variant has no reader.
template <class Value> struct Arm {
  // Compared exactly, case included, with the tag in the text.
  std::string_view name;
  Result<Value> (*read)(Cursor &); // null for a variant without data
  // Null for a variant with data. The three arm builders below set exactly one of the two
  // pointers, and `read_tagged` relies on that: it tests this one and calls `read` whenever it is
  // null.
  Value (*unit)();
};

// The lambda captures nothing, so it converts to the plain function pointer the arm stores; it
// makes a fresh value on each call.
template <class Value, class Alt> constexpr Arm<Value> unit_arm(std::string_view name) {
  return {name, nullptr, [] { return Value{Alt{}}; }};
}

// The field table is a template argument by reference, so each variant gets its own function with
// the table bound in and the arm needs no pointer to it. The record type comes from the table, and
// the variant picks the alternative from that type.
template <class Value, class Alt, auto &Fields> Result<Value> read_struct_variant(Cursor &cursor) {
  auto read = rr::read_object(cursor, "variant", Fields);
  if (!read) return failure(read);
  return Value{std::move(*read)};
}
template <class Value, class Alt, auto &Fields>
constexpr Arm<Value> struct_arm(std::string_view name) {
  return {name, &read_struct_variant<Value, Alt, Fields>, nullptr};
}

// A variant with one value: `Read(cursor)` gives the value, `Alt{value}` the variant.
template <class Value, class Alt, auto Read> Result<Value> read_newtype_variant(Cursor &cursor) {
  auto read = Read(cursor);
  if (!read) return failure(read);
  return Value{Alt{std::move(*read)}};
}
template <class Value, class Alt, auto Read>
constexpr Arm<Value> newtype_arm(std::string_view name) {
  return {name, &read_newtype_variant<Value, Alt, Read>, nullptr};
}

template <class Value, std::size_t N>
std::unexpected<std::string> unknown_variant(Cursor &cursor, std::string_view name,
                                             const std::array<Arm<Value>, N> &arms) {
  // Lists the arms in table order, so the message changes when the table does. For a tag "Foo"
  // among the commands it begins: unknown variant `Foo`, expected one of `State`,
  // `ParticipantVolume`.
  std::string error = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i)
    error += (i == 0 ? "`" : ", `") + std::string(arms[i].name) + "`";
  return cursor.fail(std::move(error));
}

template <class Value, std::size_t N>
Result<Value> read_tagged(Cursor &cursor, std::string_view enum_name,
                          const std::array<Arm<Value>, N> &arms) {
  // A linear scan that returns the first match, or null when no arm has the name.
  const auto find = [&](std::string_view name) -> const Arm<Value> * {
    for (const Arm<Value> &arm : arms)
      if (arm.name == name) return &arm;
    return nullptr;
  };
  const int c = cursor.peek();
  // The short form, a bare string, is for variants without data. "Stop" gives the value at once,
  // while "State" is refused with the message that the variant needs data.
  if (c == '"') {
    auto name = cursor.read_string();
    if (!name) return failure(name);
    const Arm<Value> *arm = find(*name);
    if (!arm) return unknown_variant(cursor, *name, arms);
    if (!arm->unit)
      return cursor.fail("invalid type: unit variant, expected variant `" + *name + "` with data");
    return arm->unit();
  }
  if (c != '{') return cursor.invalid_type("enum " + std::string(enum_name));
  // The long form, an object with a single key. For {"Camera":{...}} the key selects the arm, the
  // arm reads what follows the colon, and the closing brace must come next.
  if (auto r = cursor.enter(); !r) return failure(r);
  bool first = true;
  auto key = cursor.next_key(first);
  if (!key) return failure(key);
  // An empty object yields no key and therefore names no variant. From here on the key can be
  // dereferenced twice, once for the result and once for the optional.
  if (!*key) return cursor.fail_peek("expected a variant of " + std::string(enum_name));
  if (auto r = cursor.colon(); !r) return failure(r);
  const Arm<Value> *arm = find(**key);
  if (!arm) return unknown_variant(cursor, **key, arms);
  // A placeholder only: both branches below assign it before it can be returned.
  Result<Value> value = std::unexpected(std::string());
  if (arm->unit) {
    // In the long form a variant without data takes nothing but null, as in {"Stop":null}; an
    // object or a number there is an error.
    if (cursor.peek() != 'n') return cursor.invalid_type("unit variant `" + **key + "`");
    if (auto r = cursor.read_literal("null"); !r) return failure(r);
    value = arm->unit();
  } else {
    value = arm->read(cursor);
    if (!value) return value;
  }
  // Pairs with the `enter` above and runs only once the value was read in full; each earlier
  // return carries an error, which ends the parse.
  cursor.leave();
  const int end = cursor.peek();
  if (end == '}') {
    cursor.bump();
    return value;
  }
  // A negative peek is the end of the text. Anything else that is not the closing brace is refused
  // too, so a second key, as in {"Stop":null,"Stop":null}, fails at the comma.
  if (end < 0) return cursor.fail_peek("EOF while parsing an object");
  return cursor.fail_peek("expected value");
}

using CV = MediaCommand::Value;
Result<MediaConfig> config_value(Cursor &c) { return read_config(c); }
// The count in the type must follow the list. Too small a number fails to compile; too large a
// number leaves a trailing arm with an empty name and two null pointers, which a tag of "" would
// match.
const std::array<Arm<CV>, 15> command_arms = {
    struct_arm<CV, mc::State, state_fields>("State"),
    struct_arm<CV, PV, participant_volume_fields>("ParticipantVolume"),
    newtype_arm<CV, mc::Configure, &config_value>("Configure"),
    struct_arm<CV, CCam, camera_command_fields>("Camera"),
    struct_arm<CV, mc::CameraFrame, camera_frame_fields>("CameraFrame"),
    unit_arm<CV, mc::StreamSources>("StreamSources"),
    struct_arm<CV, SStart, stream_start_fields>("StreamStart"),
    struct_arm<CV, mc::StreamStop, stream_stop_fields>("StreamStop"),
    struct_arm<CV, mc::WatchStream, watch_stream_fields>("WatchStream"),
    struct_arm<CV, SV, stream_volume_fields>("StreamVolume"),
    struct_arm<CV, SA, stream_audio_fields>("StreamAudio"),
    newtype_arm<CV, mc::RecordingDevice, &rr::read_scalar<std::string>>("RecordingDevice"),
    newtype_arm<CV, mc::PlaybackDevice, &rr::read_scalar<std::string>>("PlaybackDevice"),
    unit_arm<CV, mc::RefreshDevices>("RefreshDevices"),
    unit_arm<CV, mc::Stop>("Stop"),
};

Result<std::vector<int64_t>> read_speaking(Cursor &cursor) {
  return rr::stream_list<int64_t>(cursor, &rr::read_scalar<int64_t>);
}
// Accepts null as 0, like the lenient statistics fields, but as a value reader, because the level
// is the variant's whole content and not a member of a record.
Result<float> read_level(Cursor &cursor) {
  if (cursor.peek() == 'n') {
    if (auto r = cursor.read_literal("null"); !r) return failure(r);
    return 0.0F;
  }
  return rr::read_scalar<float>(cursor);
}
Result<std::vector<StreamSource>> read_sources(Cursor &cursor) {
  return rr::stream_list<StreamSource>(cursor, &read_source);
}
Result<StreamMetrics> read_metrics(Cursor &cursor) {
  return rr::read_object(cursor, "StreamMetrics", metrics_fields);
}

using EV = MediaEvent::Value;
// Some names also occur in `command_arms` with another shape: "StreamSources" is a bare name as a
// command and carries a list as an event. The two tables must therefore not be merged.
const std::array<Arm<EV>, 16> event_arms = {
    unit_arm<EV, me::Connected>("Connected"),
    unit_arm<EV, me::Reconnecting>("Reconnecting"),
    newtype_arm<EV, me::Speaking, &read_speaking>("Speaking"),
    newtype_arm<EV, me::MicrophoneLevel, &read_level>("MicrophoneLevel"),
    struct_arm<EV, ECam, camera_event_fields>("Camera"),
    struct_arm<EV, VF, video_frame_fields>("VideoFrame"),
    newtype_arm<EV, me::VideoStopped, &rr::read_scalar<int64_t>>("VideoStopped"),
    newtype_arm<EV, me::StreamSources, &read_sources>("StreamSources"),
    struct_arm<EV, SSt, stream_state_fields>("StreamState"),
    struct_arm<EV, SF, stream_frame_fields>("StreamFrame"),
    struct_arm<EV, SP, stream_pixels_fields>("StreamPixels"),
    struct_arm<EV, SSp, stream_stopped_fields>("StreamStopped"),
    newtype_arm<EV, me::StreamMetrics, &read_metrics>("StreamMetrics"),
    struct_arm<EV, me::Devices, devices_fields>("Devices"),
    newtype_arm<EV, me::Error, &rr::read_scalar<std::string>>("Error"),
    unit_arm<EV, me::Closed>("Closed"),
};

std::string system_error(int error) { return std::strerror(error); }

} // namespace

// ---- records ------------------------------------------------------------------------------

void MediaConfig::append_json(std::string &out) const { append_config(out, *this); }

void MediaStart::append_json(std::string &out) const {
  jw::ObjectWriter o(out);
  o.integer("video_ipc_version", video_ipc_version)
      .value("session", [&](std::string &v) { session.append_json(v); })
      .value("config", [&](std::string &v) { append_config(v, config); })
      .boolean("muted", muted)
      .boolean("deafened", deafened)
      .close();
}

std::expected<MediaStart, std::string> MediaStart::from_json(std::string_view text) {
  return common::json_cursor::read_document(
      text, [](Cursor &c) { return rr::read_object(c, "MediaStart", start_fields); });
}

// The text is appended to whatever the string already holds; nothing is cleared and no newline is
// added.
void MediaCommand::append_json(std::string &out) const {
  std::visit([&](const auto &command) { append_command(out, command); }, value);
}

std::expected<MediaCommand, std::string> MediaCommand::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, [](Cursor &c) -> Result<MediaCommand> {
    auto value = read_tagged(c, "MediaCommand", command_arms);
    if (!value) return failure(value);
    return MediaCommand{std::move(*value)};
  });
}

void MediaEvent::append_json(std::string &out) const {
  std::visit([&](const auto &event) { append_event(out, event); }, value);
}

std::expected<MediaEvent, std::string> MediaEvent::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, [](Cursor &c) -> Result<MediaEvent> {
    auto value = read_tagged(c, "MediaEvent", event_arms);
    if (!value) return failure(value);
    return MediaEvent{std::move(*value)};
  });
}

// ---- the event stream ---------------------------------------------------------------------

std::expected<uint64_t, std::string> stream_pixel_len(uint32_t width, uint32_t height) {
  // Both bounds are inclusive. The area is checked besides, since two sides that are each within
  // bounds can still multiply to more than the area allowed.
  const auto side_ok = [](uint32_t side) {
    return side >= min_frame_side && side <= max_frame_side;
  };
  // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits and slip under the area
  // bound. The result counts pixels, not bytes, so 1280 by 720 gives 921600, and callers scale it
  // themselves.
  const uint64_t area = static_cast<uint64_t>(width) * height;
  if (!side_ok(width) || !side_ok(height) || area > max_frame_area)
    return std::unexpected(std::string("Invalid screen frame dimensions"));
  return area;
}

// A capacity of 0 becomes 1, because a read into an empty buffer returns 0, which `fill` would
// take for the end of the stream.
BufferedReader::BufferedReader(int fd, std::size_t capacity)
    : fd_(fd), buffer_(capacity == 0 ? 1 : capacity) {}

// To be called only when the buffer is used up, since it resets both marks and overwrites what was
// there. The result is true when bytes arrived and false at the end of the stream.
std::expected<bool, std::string> BufferedReader::fill() {
  start_ = 0;
  end_ = 0;
  while (true) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      // A signal can interrupt the read before any byte came; that is no failure, so the read is
      // tried again.
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    end_ = static_cast<std::size_t>(n);
    return n > 0;
  }
}

// Appends to the line without clearing it and returns the number of bytes taken, newline included.
// It stops at a newline, at the limit or at the end of the stream, so the caller must look at the
// last byte to tell which. With a limit above 0, a result of 0 means the stream had already ended.
std::expected<std::size_t, std::string> BufferedReader::read_line(std::string &line,
                                                                  std::size_t limit) {
  std::size_t taken = 0;
  while (taken < limit) {
    if (start_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
    }
    // The search stays within what may still be taken. With a limit of 6, 4 bytes taken and 10
    // buffered, only 2 bytes are looked at, and a newline further on stays in the buffer for the
    // next call.
    const std::size_t room = std::min(end_ - start_, limit - taken);
    const char *begin = buffer_.data() + start_;
    const void *newline = std::memchr(begin, '\n', room);
    // The extra 1 takes the newline along, so the next read starts right after it.
    const std::size_t count =
        newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - begin) + 1 : room;
    line.append(begin, count);
    start_ += count;
    taken += count;
    if (newline) break;
  }
  return taken;
}

// Takes exactly as many bytes as the span holds or fails. Bytes already buffered come earlier in
// the stream than unread ones and must go first: for 10 bytes with 4 buffered, 4 are copied and 6
// are read directly. On failure the span may be partly filled.
std::expected<void, std::string> BufferedReader::read_exact(std::span<uint8_t> out) {
  std::size_t done = 0;
  // What the buffer holds first, then straight into `out` so large blocks are copied once.
  const std::size_t buffered = std::min(end_ - start_, out.size());
  std::memcpy(out.data(), buffer_.data() + start_, buffered);
  start_ += buffered;
  done += buffered;
  while (done < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    // The stream ended in the middle of a block; here, unlike in `read_line`, that is an error.
    if (n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

BufferedWriter::BufferedWriter(int fd, std::size_t capacity)
    : fd_(fd), buffer_(capacity == 0 ? 1 : capacity) {}

// A write may accept fewer bytes than offered, so the pointer and the remaining size advance until
// nothing is left. After an error some of the bytes may already be out.
std::expected<void, std::string> BufferedWriter::write_through(const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> BufferedWriter::write(std::span<const uint8_t> bytes) {
  const char *data = reinterpret_cast<const char *>(bytes.data());
  // Flushing before anything else keeps the bytes in order. With a capacity of 8 and 5 used, 3
  // more bytes fit exactly and are copied, while 4 more would make 9 and force a flush first.
  if (used_ + bytes.size() > buffer_.size()) {
    if (auto r = flush(); !r) return r;
  }
  // A block at least as large as the buffer skips it. Nothing can be waiting at this point: if
  // anything was, the sum above exceeded the capacity and was flushed, so the block cannot
  // overtake earlier bytes.
  if (bytes.size() >= buffer_.size()) return write_through(data, bytes.size());
  std::memcpy(buffer_.data() + used_, data, bytes.size());
  used_ += bytes.size();
  return {};
}

std::expected<void, std::string> BufferedWriter::write(std::string_view text) {
  return write(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

std::expected<void, std::string> BufferedWriter::flush() {
  // The count is reset before writing, so a failed flush does not send the same bytes again on the
  // next call; whatever had not gone out by then is dropped.
  const std::size_t used = std::exchange(used_, 0);
  return write_through(buffer_.data(), used);
}

// Yields no event at the end of the stream between two events, and an error for anything cut short
// or malformed. After an error the reader stands wherever the failure occurred, possibly before
// raw pixels, so the next read need not begin at a header.
std::expected<std::optional<MediaEvent>, std::string> read_media_event(BufferedReader &reader) {
  std::string line;
  // One byte beyond the maximum is asked for so that an overlong header can be told from one that
  // just fits. The newline counts: if the maximum were 10, a line of 9 characters and its newline
  // would pass, and 10 characters with a newline would not.
  auto read = reader.read_line(line, max_header_line + 1);
  if (!read) return std::unexpected(std::move(read.error()));
  if (*read == 0) return std::optional<MediaEvent>{};
  // A line without its newline was cut by the limit or by the end of the stream. `back` may be
  // called because at least one byte was read.
  if (line.size() > max_header_line || line.back() != '\n')
    return std::unexpected(std::string("Invalid media event header"));
  auto event = MediaEvent::from_json(line);
  if (!event) return std::unexpected(std::move(event.error()));
  if (auto *frame = std::get_if<me::StreamPixels>(&event->value)) {
    // The size comes from the header, so it is checked before memory is allocated for it.
    auto count = stream_pixel_len(frame->width, frame->height);
    if (!count) return std::unexpected(std::move(count.error()));
    // A failed allocation becomes an error text like the other failures here and does not leave as
    // an exception.
    try {
      frame->pixels.resize(static_cast<std::size_t>(*count));
    } catch (const std::bad_alloc &) {
      return std::unexpected("memory allocation of " + std::to_string(*count * bytes_per_pixel) +
                             " bytes failed");
    }
    // The raw bytes are read straight into the pixel vector's own memory, with no conversion of
    // their order.
    auto bytes = std::as_writable_bytes(std::span(frame->pixels));
    auto filled =
        reader.read_exact(std::span(reinterpret_cast<uint8_t *>(bytes.data()), bytes.size()));
    if (!filled) return std::unexpected(std::move(filled.error()));
  }
  return std::optional<MediaEvent>(std::move(*event));
}

std::expected<void, std::string> write_media_event(BufferedWriter &writer,
                                                   const MediaEvent &event) {
  // Both checks run before the first byte is written, so a refused frame leaves the stream as it
  // was and the other end still finds a header next.
  const auto *frame = std::get_if<me::StreamPixels>(&event.value);
  if (frame) {
    auto count = stream_pixel_len(frame->width, frame->height);
    if (!count) return std::unexpected(std::move(count.error()));
    // Compares pixels with pixels. A mismatch would make the reader take too few bytes, or take
    // the next header as part of the picture.
    if (frame->pixels.size() != *count)
      return std::unexpected(std::string("Invalid screen frame payload"));
  }
  std::string line;
  event.append_json(line);
  line += '\n';
  // The header must go first, since it tells the reader how many bytes follow. Nothing here
  // flushes: a small event can stay in the buffer until the caller calls `flush`.
  if (auto r = writer.write(line); !r) return r;
  if (frame) {
    const auto bytes = std::as_bytes(std::span(frame->pixels));
    return writer.write(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  }
  return {};
}

// End of stream, a read error, an overlong line and invalid UTF-8 all give none, and the caller
// cannot tell them apart. An empty line is an empty string, not none.
std::optional<std::string> read_command_line(BufferedReader &reader, std::size_t limit) {
  // Room for the longest line and a "\r\n" after it; one byte more tells a longer line.
  std::string line;
  auto read = reader.read_line(line, limit + 3);
  if (!read || *read == 0) return std::nullopt;
  // A last line that ends with the stream and has no newline is accepted as it stands. With a
  // limit of 5, "hello\r\n" takes 7 bytes and becomes "hello"; a carriage return is removed only
  // before a newline.
  if (line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  if (line.size() > limit || !common::utf8::valid(line)) return std::nullopt;
  return line;
}

// ---- the newest-frame store -----------------------------------------------------------------

MediaFrames::MediaFrames() : store_(std::make_shared<Store>()) {}

namespace {
// What a waiting camera picture counts towards the bound: its JPEG bytes plus a fixed charge per
// entry, so that many tiny pictures count as well. The event must be a `me::VideoFrame`;
// `std::get` throws for any other.
std::size_t camera_cost(const MediaEvent &event) {
  return pending_entry_bytes + std::get<me::VideoFrame>(event.value).jpeg.size();
}
} // namespace

// Returns the event when the caller has to pass it on itself, and none when it was kept for `take`
// or dropped. The key is the user and whether the picture is a share, so a user can have one
// camera picture and one share waiting. `camera_bytes` equals the summed cost of the waiting
// camera pictures; shares are not counted.
std::optional<MediaEvent> MediaFrames::push(MediaEvent event) {
  const std::lock_guard lock(store_->mutex);
  auto &pending = store_->pending;
  std::size_t &camera_bytes = store_->camera_bytes;
  const auto drop_shares = [&] {
    for (auto it = pending.begin(); it != pending.end();)
      it = it->first.second ? pending.erase(it) : std::next(it);
  };
  if (const auto *frame = std::get_if<me::VideoFrame>(&event.value)) {
    const auto held = pending.find({frame->user_id, false});
    // The picture about to be replaced is taken off before the new one is added. With a bound of
    // 100, 90 in use and 30 of that held by this user, a new cost of 35 gives 95 and is kept,
    // while 45 gives 105 and is dropped.
    const std::size_t freed = held == pending.end() ? 0 : camera_cost(held->second);
    // Computed before the event is moved into the map, as the move would empty its JPEG.
    const std::size_t cost = camera_cost(event);
    // Over the bound the new frame goes and the one held, if any, stays.
    if (camera_bytes - freed + cost > max_pending_camera_bytes) return std::nullopt;
    camera_bytes = camera_bytes - freed + cost;
    if (held == pending.end())
      pending.emplace(std::pair{frame->user_id, false}, std::move(event));
    else
      held->second = std::move(event);
    return std::nullopt;
  }
  // The user is taken by value because the event it came from is moved away here. Dropping the
  // other shares first means at most one share waits at a time, whoever sent it.
  const auto keep_share = [&](int64_t user_id) {
    drop_shares();
    pending.insert_or_assign({user_id, true}, std::move(event));
  };
  if (const auto *frame = std::get_if<me::StreamFrame>(&event.value)) {
    keep_share(frame->user_id);
    return std::nullopt;
  }
  if (const auto *frame = std::get_if<me::StreamPixels>(&event.value)) {
    keep_share(frame->user_id);
    return std::nullopt;
  }
  // The waiting picture goes before the stop is passed on; otherwise a later `take` would bring
  // back a camera that has already stopped.
  if (const auto *stopped = std::get_if<me::VideoStopped>(&event.value)) {
    if (const auto held = pending.find({stopped->user_id, false}); held != pending.end()) {
      camera_bytes -= camera_cost(held->second);
      pending.erase(held);
    }
  } else if (const auto *stopped = std::get_if<me::StreamStopped>(&event.value)) {
    const auto it = pending.find({stopped->user_id, true});
    if (it != pending.end()) {
      const auto &held = it->second.value;
      const std::string *track = nullptr;
      if (const auto *f = std::get_if<me::StreamFrame>(&held)) track = &f->track_id;
      if (const auto *p = std::get_if<me::StreamPixels>(&held)) track = &p->track_id;
      // The share goes only when its track is the one that stopped. A late stop for an earlier
      // track thus leaves the picture of the track that replaced it.
      if (track && *track == stopped->track_id) pending.erase(it);
    }
  } else if (event.is<me::Reconnecting>() || event.is<me::Closed>()) {
    // After a reconnect or a close no waiting picture is kept, and the byte count must return to 0
    // with the map.
    pending.clear();
    camera_bytes = 0;
  }
  // Everything that is not a picture reaches this point and goes back to the caller unchanged.
  return event;
}

std::vector<MediaEvent> MediaFrames::take() {
  std::map<std::pair<int64_t, bool>, MediaEvent> taken;
  {
    const std::lock_guard lock(store_->mutex);
    // Swapping with an empty map keeps the lock short; the events are moved into the vector after
    // it is released, so `push` does not wait for that.
    taken.swap(store_->pending);
    store_->camera_bytes = 0;
  }
  std::vector<MediaEvent> out;
  out.reserve(taken.size());
  // The order is that of the map's key and not of arrival: by user id, and for one user the camera
  // picture before the share.
  for (auto &[key, event] : taken)
    out.push_back(std::move(event));
  return out;
}

} // namespace media_protocol
