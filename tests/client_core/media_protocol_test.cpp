/*
 * Checks the JSON form of the media start line, commands and events, then the byte stream that
 * carries them and the store that holds frames until they are taken. The record tests turn a value
 * into text, compare it exactly and read it back. The stream tests put bytes into an in-memory
 * descriptor and run the buffered reader or writer over it; a StreamPixels event travels as a JSON
 * header line followed by raw pixel bytes, so the reader must stand exactly behind the header
 * before it takes them. The store tests push events into MediaFrames and look at what push hands
 * back and what take returns.
 */
#include "client_core/media_protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace mp = media_protocol;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
using client_core::call_types::StreamProfile;
using client_core::call_types::StreamSourceKind;

// A descriptor that reads back `bytes` from the start.
class Bytes {
public:
  // memfd_create gives an anonymous in-memory file, so there is no path to clean up, yet it can be
  // read, written and sought like an ordinary file.
  explicit Bytes(std::string_view bytes) : fd_(::memfd_create("media-stream", MFD_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // write may accept fewer bytes than it was offered, so the loop resumes at `done`; the 33 MB
    // frame below goes through here. An empty input skips the loop and leaves an empty file, which
    // is how the writer tests get their output. The rewind afterwards lets a reader start at the
    // first byte.
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  // The descriptor is owned here while fd() lends out the bare number, so an instance has to
  // outlive the reader or writer built on it. The tests declare the Bytes first for that reason.
  ~Bytes() { ::close(fd_); }
  int fd() const { return fd_; }
  off_t offset() const { return ::lseek(fd_, 0, SEEK_CUR); }
  // Everything written to the descriptor since it was made.
  std::string all() const {
    // Seeking to the end yields the size but also moves the descriptor's offset there; pread then
    // reads from position 0 regardless of it. Bytes still waiting in a BufferedWriter are not in
    // the file yet, so flush the writer before calling this.
    std::string out(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
    if (::pread(fd_, out.data(), out.size(), 0) < 0) out.clear();
    return out;
  }

private:
  int fd_;
};

// A success becomes an empty string, so comparing with an expected message fails cleanly when the
// call unexpectedly succeeds, instead of reading an error that is not there.
template <class T> std::string error_of(const std::expected<T, std::string> &result) {
  return result ? std::string() : result.error();
}

// append_json adds to whatever the string already holds, so the text compared in the tests has to
// start from an empty one.
std::string json_of(const mp::MediaCommand &command) {
  std::string out;
  command.append_json(out);
  return out;
}
std::string json_of(const mp::MediaEvent &event) {
  std::string out;
  event.append_json(out);
  return out;
}

mp::MediaConfig sample_config() {
  // Level 3 and volume 0.75 differ from the defaults 2 and 1.0 that an absent member reads as, so
  // a member lost on the way out or in shows up. 0.75 is also exact in binary, which keeps its
  // text short.
  return {.echo_cancellation = true,
          .noise_suppression = true,
          .noise_suppression_level = 3,
          .input_volume = 0.75,
          .automatic_gain_control = false,
          .opus_bitrate = 64000};
}

// ---- records ------------------------------------------------------------------------------

TEST(MediaRecords, StartLineIsCompactInMemberOrderAndReadsBack) {
  // The quote inside the token forces the writer to escape it and the reader to undo the escape.
  const mp::MediaStart start{.video_ipc_version = 2,
                             .session = {.endpoint = "wss://media.example/room", .token = "t\"k"},
                             .config = sample_config(),
                             .muted = true,
                             .deafened = false};
  std::string out;
  start.append_json(out);
  // The whole text is compared, so a changed member order or an added space fails here even though
  // the JSON would mean the same.
  EXPECT_EQ(out, R"({"video_ipc_version":2,"session":{"endpoint":"wss://media.example/room",)"
                 R"("token":"t\"k"},"config":{"echo_cancellation":true,"noise_suppression":true,)"
                 R"("noise_suppression_level":3,"input_volume":0.75,)"
                 R"("automatic_gain_control":false,"opus_bitrate":64000},"muted":true,)"
                 R"("deafened":false})");
  EXPECT_EQ(mp::MediaStart::from_json(out), start);
}

// Three members are left out: `video_ipc_version` then reads as 0, `noise_suppression_level` as 2
// and `input_volume` as 1.0. A sender that does not state its version is thus seen as version 0
// rather than refused. `config` itself has no default, so leaving it out is an error that names
// it.
TEST(MediaRecords, StartReadsTheDefaultsOfAbsentMembers) {
  const auto start = mp::MediaStart::from_json(
      R"({"session":{"endpoint":"e","token":"t"},"config":{"echo_cancellation":false,)"
      R"("noise_suppression":true,"automatic_gain_control":true,"opus_bitrate":1},)"
      R"("muted":false,"deafened":true})");
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->video_ipc_version, 0);
  EXPECT_EQ(start->config.noise_suppression_level, 2);
  EXPECT_EQ(start->config.input_volume, 1.0);
  EXPECT_TRUE(start->deafened);

  const auto missing = mp::MediaStart::from_json(R"({"session":{"endpoint":"e","token":"t"}})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `config`"), std::string::npos) << missing.error();
}

TEST(MediaRecords, EveryCommandHasItsWrittenFormAndReadsBack) {
  const mp::StreamSettings settings{.source = StreamSourceKind::window,
                                    .source_id = 7,
                                    .height = 720,
                                    .fps = 30,
                                    .include_audio = true,
                                    .profile = StreamProfile::motion};
  // Three shapes occur. A command without data is a bare string such as "Stop", one with members
  // is an object under its name, and the two device commands hold a plain string under theirs. The
  // generation is the largest 64-bit unsigned value, which would lose digits if it passed through
  // a double; the volume 2.0 keeps its ".0" so that it stays a float in the text.
  const std::vector<std::pair<mp::MediaCommand, std::string>> cases = {
      {{mc::State{true, false}}, R"({"State":{"muted":true,"deafened":false}})"},
      {{mc::ParticipantVolume{-5, 1.5}}, R"({"ParticipantVolume":{"user_id":-5,"volume":1.5}})"},
      {{mc::Configure{sample_config()}},
       R"({"Configure":{"echo_cancellation":true,"noise_suppression":true,)"
       R"("noise_suppression_level":3,"input_volume":0.75,"automatic_gain_control":false,)"
       R"("opus_bitrate":64000}})"},
      {{mc::Camera{true, 18446744073709551615ULL}},
       R"({"Camera":{"enabled":true,"generation":18446744073709551615}})"},
      {{mc::CameraFrame{"/9j/4A=="}}, R"({"CameraFrame":{"jpeg":"/9j/4A=="}})"},
      {{mc::StreamSources{}}, R"("StreamSources")"},
      {{mc::StreamStart{"s1", settings}},
       R"({"StreamStart":{"stream_id":"s1","settings":{"source":"window","source_id":7,)"
       R"("height":720,"fps":30,"include_audio":true,"profile":"motion"}}})"},
      {{mc::StreamStop{"s1"}}, R"({"StreamStop":{"stream_id":"s1"}})"},
      {{mc::WatchStream{std::nullopt}}, R"({"WatchStream":{"user_id":null}})"},
      {{mc::WatchStream{42}}, R"({"WatchStream":{"user_id":42}})"},
      {{mc::StreamVolume{3, 2.0}}, R"({"StreamVolume":{"user_id":3,"volume":2.0}})"},
      {{mc::StreamAudio{"s1", 1700000000123, "AAE=", true}},
       R"({"StreamAudio":{"stream_id":"s1","captured_at_ms":1700000000123,"pcm":"AAE=",)"
       R"("includes_call_audio":true}})"},
      {{mc::RecordingDevice{"alsa:mic"}}, R"({"RecordingDevice":"alsa:mic"})"},
      {{mc::PlaybackDevice{"index:2"}}, R"({"PlaybackDevice":"index:2"})"},
      {{mc::RefreshDevices{}}, R"("RefreshDevices")"},
      {{mc::Stop{}}, R"("Stop")"},
  };
  for (const auto &[command, text] : cases) {
    EXPECT_EQ(json_of(command), text);
    // Reading starts from the expected text rather than from the writer's output, so a mistake
    // shared by writer and reader cannot hide itself.
    const auto read = mp::MediaCommand::from_json(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, command) << text;
  }
}

TEST(MediaRecords, EveryEventHasItsWrittenFormAndReadsBack) {
  mp::StreamMetrics metrics{.user_id = 9,
                            .sending = true,
                            .bitrate = 2500000,
                            .rtt_ms = 12.5,
                            .loss_percent = 0.1,
                            .jitter_ms = 3,
                            .width = 1280,
                            .height = 720,
                            .fps = 29.97,
                            .dropped_frames = 4,
                            .encoder = "vp8",
                            .quality_limitation = "bandwidth",
                            .encode_ms = 1.25};
  // The microphone levels are single-precision and must be written with the shortest digits that
  // identify the float: 0.1F gives 0.1, not the longer digits it has once widened to double. The
  // StreamPixels case has no pixels because the JSON holds just the header; from_json leaves them
  // empty, so the event still compares equal. An absent source id is written as null, and a device
  // is a two-element array of id and name.
  const std::vector<std::pair<mp::MediaEvent, std::string>> cases = {
      {{me::Connected{}}, R"("Connected")"},
      {{me::Reconnecting{}}, R"("Reconnecting")"},
      {{me::Speaking{}}, R"({"Speaking":[]})"},
      {{me::Speaking{{1, -2}}}, R"({"Speaking":[1,-2]})"},
      {{me::MicrophoneLevel{0.1F}}, R"({"MicrophoneLevel":0.1})"},
      {{me::MicrophoneLevel{1.0F}}, R"({"MicrophoneLevel":1.0})"},
      {{me::MicrophoneLevel{0.0001F}}, R"({"MicrophoneLevel":0.0001})"},
      {{me::MicrophoneLevel{1e-7F}}, R"({"MicrophoneLevel":1e-7})"},
      {{me::Camera{false, 3}}, R"({"Camera":{"enabled":false,"generation":3}})"},
      {{me::VideoFrame{5, "AAAA"}}, R"({"VideoFrame":{"user_id":5,"jpeg":"AAAA"}})"},
      {{me::VideoStopped{42}}, R"({"VideoStopped":42})"},
      {{me::StreamSources{{{StreamSourceKind::screen, 1, "Screen 1"},
                           {StreamSourceKind::system_picker, std::nullopt, "Pick"}}}},
       R"({"StreamSources":[{"kind":"screen","id":1,"name":"Screen 1"},)"
       R"({"kind":"system_picker","id":null,"name":"Pick"}]})"},
      {{me::StreamState{"s1", true}}, R"({"StreamState":{"stream_id":"s1","enabled":true}})"},
      {{me::StreamFrame{5, "tr", "AAAA"}},
       R"({"StreamFrame":{"user_id":5,"track_id":"tr","jpeg":"AAAA"}})"},
      {{me::StreamPixels{5, "tr", 2, 3, {}}},
       R"({"StreamPixels":{"user_id":5,"track_id":"tr","width":2,"height":3}})"},
      {{me::StreamStopped{5, "tr"}}, R"({"StreamStopped":{"user_id":5,"track_id":"tr"}})"},
      {{me::StreamMetrics{metrics}},
       R"({"StreamMetrics":{"user_id":9,"sending":true,"bitrate":2500000,"rtt_ms":12.5,)"
       R"("loss_percent":0.1,"jitter_ms":3.0,"width":1280,"height":720,"fps":29.97,)"
       R"("dropped_frames":4,"encoder":"vp8","quality_limitation":"bandwidth",)"
       R"("encode_ms":1.25}})"},
      {{me::Devices{{{"alsa:0", "Built-in"}}, {{"index:1", "HDMI"}, {"b", "B"}}}},
       R"({"Devices":{"recording":[["alsa:0","Built-in"]],)"
       R"("playback":[["index:1","HDMI"],["b","B"]]}})"},
      {{me::Error{"boom\n"}}, R"({"Error":"boom\n"})"},
      {{me::Closed{}}, R"("Closed")"},
  };
  for (const auto &[event, text] : cases) {
    EXPECT_EQ(json_of(event), text);
    const auto read = mp::MediaEvent::from_json(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, event) << text;
  }
}

// Pins down what the event reader tolerates and what it refuses, along with the wording of the
// errors. Unknown members inside a payload are skipped, but repeated or missing ones are errors,
// and the outer object may hold a single event name.
TEST(MediaRecords, ReadersFollowTheStrictRules) {
  struct Case {
    std::string_view text;
    std::string_view error; // empty: reads
  };
  // Some neighbouring cases differ by one detail. `generation` as 2.0 is refused although its
  // value is whole, because the type is decided by how the number is written. "Closed" carries no
  // data, so both the bare string and a null payload read while 1 does not; "VideoStopped" needs
  // data, so its bare string fails. A source without `id` reads, as that member is optional.
  const Case cases[] = {
      {R"({"VideoStopped":1,"x":1})", "expected value"},
      {R"({"Camera":{"enabled":true,"generation":1,"later":[1,{"a":2}]}})", ""},
      {R"({"Camera":{"enabled":true,"enabled":false,"generation":1}})",
       "duplicate field `enabled`"},
      {R"({"Camera":{"enabled":true}})", "missing field `generation`"},
      {R"({"Camera":{"enabled":true,"generation":2.0}})", "invalid type: floating point `2.0`"},
      {R"({"Camera":{"enabled":true,"generation":-1}})", "invalid value: integer `-1`"},
      {R"({"VideoFrame":{"user_id":null,"jpeg":""}})", "invalid type: null"},
      {R"({"StreamSources":[{"kind":"screen","name":"n"}]})", ""},
      {R"({"StreamSources":[{"kind":"tv","name":"n"}]})",
       "unknown variant `tv`, expected one of `screen`, `window`, `system_picker`"},
      {R"({"Devices":{"recording":[["a"]],"playback":[]}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"Devices":{"recording":[["a","b","c"]],"playback":[]}})",
       "invalid length 3, expected a tuple of size 2"},
      {R"("Hello")", "unknown variant `Hello`, expected one of `Connected`, `Reconnecting`, "
                     "`Speaking`, `MicrophoneLevel`, `Camera`, `VideoFrame`, `VideoStopped`, "
                     "`StreamSources`, `StreamState`, `StreamFrame`, `StreamPixels`, "
                     "`StreamStopped`, `StreamMetrics`, `Devices`, `Error`, `Closed`"},
      {R"("VideoStopped")", "invalid type: unit variant"},
      {R"({"Closed":null})", ""},
      {R"({"Closed":1})", "invalid type"},
      {R"("Closed" x)", "trailing characters"},
      {R"("Closed"   )", ""},
      {R"(["Closed"])", "invalid type"},
      {"", "EOF while parsing a value"},
  };
  for (const Case &c : cases) {
    const auto read = mp::MediaEvent::from_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.text;
      // The expected text is searched for inside the message, because the full error may add more,
      // such as a position.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << ": " << read.error();
    }
  }
}

TEST(MediaRecords, NumbersKeepTheirWidthsAndTypes) {
  // An integer where a float is due reads; a fraction where an integer is due does not.
  const auto volume = mp::MediaCommand::from_json(R"({"StreamVolume":{"user_id":1,"volume":2}})");
  ASSERT_TRUE(volume) << volume.error();
  EXPECT_EQ(std::get<mc::StreamVolume>(volume->value).volume, 2.0);
  EXPECT_FALSE(mp::MediaCommand::from_json(R"({"StreamVolume":{"user_id":1.0,"volume":2}})"));
  // 300 does not fit an unsigned 8-bit level, whose largest value is 255. It has to be refused,
  // not cut down to 300 - 256 = 44.
  const auto level = mp::MediaCommand::from_json(
      R"({"Configure":{"echo_cancellation":true,"noise_suppression":true,)"
      R"("noise_suppression_level":300,"automatic_gain_control":true,"opus_bitrate":1}})");
  ASSERT_FALSE(level);
  EXPECT_NE(level.error().find("expected u8"), std::string::npos) << level.error();

  // A volume that is not a number goes out as null and the command is refused.
  const mp::MediaCommand nan{mc::ParticipantVolume{1, std::nan("")}};
  EXPECT_EQ(json_of(nan), R"({"ParticipantVolume":{"user_id":1,"volume":null}})");
  EXPECT_FALSE(mp::MediaCommand::from_json(json_of(nan)));
}

TEST(MediaRecords, BadStatisticsReadAsZeroSoTheStreamGoesOn) {
  // Infinity and NaN are both written as null, so the two cannot be told apart afterwards; each
  // comes back as 0.
  mp::StreamMetrics metrics;
  metrics.rtt_ms = std::numeric_limits<double>::infinity();
  metrics.fps = std::nan("");
  const std::string text = json_of({me::StreamMetrics{metrics}});
  EXPECT_NE(text.find(R"("rtt_ms":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fps":null)"), std::string::npos) << text;
  const auto back = mp::MediaEvent::from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(std::get<me::StreamMetrics>(back->value).metrics.rtt_ms, 0);

  // Null and absent are different cases here: `rtt_ms`, `loss_percent` and `fps` are null, while
  // `quality_limitation` and `encode_ms` are missing altogether. The event must read in spite of
  // both, with zeros and an empty string in their place.
  const auto read = mp::MediaEvent::from_json(
      R"({"StreamMetrics":{"user_id":1,"sending":false,"bitrate":0,"rtt_ms":null,)"
      R"("loss_percent":null,"jitter_ms":1,"width":2,"height":2,"fps":null,"dropped_frames":0,)"
      R"("encoder":"x"}})");
  ASSERT_TRUE(read) << read.error();
  const auto &m = std::get<me::StreamMetrics>(read->value).metrics;
  EXPECT_EQ(m.rtt_ms, 0);
  EXPECT_EQ(m.fps, 0);
  EXPECT_EQ(m.quality_limitation, "");
  EXPECT_EQ(m.encode_ms, 0);

  // The microphone level follows the same rule as the statistics: a value that is not finite goes
  // out as null, and null comes back as 0.
  EXPECT_EQ(json_of({me::MicrophoneLevel{std::nanf("")}}), R"({"MicrophoneLevel":null})");
  EXPECT_EQ(json_of({me::MicrophoneLevel{-std::numeric_limits<float>::infinity()}}),
            R"({"MicrophoneLevel":null})");
  const auto level = mp::MediaEvent::from_json(R"({"MicrophoneLevel":null})");
  ASSERT_TRUE(level) << level.error();
  EXPECT_EQ(std::get<me::MicrophoneLevel>(level->value).level, 0.0F);
}

TEST(MediaRecords, SkippedValuesNestWithoutLimit) {
  // The unknown member `later` holds 200 nested arrays that the reader has to step over. The text
  // is built in pieces so that the second half of the test can end it inside the innermost array,
  // where the error must speak of the unfinished list.
  const std::string start = R"({"session":{"endpoint":"e","token":"t","later":)";
  const std::string rest = R"(},"config":{"echo_cancellation":false,"noise_suppression":true,)"
                           R"("automatic_gain_control":true,"opus_bitrate":1},)"
                           R"("muted":false,"deafened":false})";
  const std::string deep = start + std::string(200, '[') + std::string(200, ']') + rest;
  const auto read = mp::MediaStart::from_json(deep);
  EXPECT_TRUE(read) << read.error();
  const auto open = mp::MediaStart::from_json(start + std::string(200, '['));
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("EOF while parsing a list"), std::string::npos) << open.error();
}

// ---- the event stream ---------------------------------------------------------------------

std::string error_line(std::size_t total) {
  // {"Error":"…"}\n of `total` bytes.
  return R"({"Error":")" + std::string(total - 13, 'x') + "\"}\n";
}

// read_media_event has two layers of result: the outer one tells failure from success, and an
// empty inner one means that the stream ended between events. Callers have to look at both.
TEST(MediaStream, HeaderLinesWithinTheLimitRead) {
  struct Case {
    std::string bytes;
    std::string_view error; // empty: one event, then the end of the stream
  };
  const Case cases[] = {
      {error_line(mp::max_header_line), ""},
      {error_line(mp::max_header_line + 1), "Invalid media event header"},
      {"\"Closed\"\r\n", ""},
      {"\"Closed\"", "Invalid media event header"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"{\"Nope\":1}\n", "unknown variant `Nope`"},
  };
  for (const Case &c : cases) {
    Bytes input(c.bytes);
    mp::BufferedReader reader(input.fd());
    const auto first = mp::read_media_event(reader);
    if (c.error.empty()) {
      ASSERT_TRUE(first) << first.error();
      ASSERT_TRUE(first->has_value());
      // A second read finds nothing left, which shows that the first one consumed the whole line
      // including its newline.
      const auto end = mp::read_media_event(reader);
      ASSERT_TRUE(end) << end.error();
      EXPECT_FALSE(end->has_value());
    } else {
      ASSERT_FALSE(first) << c.bytes.substr(0, 40);
      EXPECT_NE(first.error().find(c.error), std::string::npos) << first.error();
    }
  }
  // A stream without a single byte is an ordinary end, not a broken header.
  Bytes empty("");
  mp::BufferedReader reader(empty.fd());
  const auto end = mp::read_media_event(reader);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

// Sends a frame of the largest permitted size between two small events, so that a byte too many or
// too few taken for the pixels would spoil the header that follows.
TEST(MediaStream, TheLargestFrameTravelsWholeBetweenOtherRecords) {
  me::StreamPixels frame{7, "screen", 3840, 2160, {}};
  // The factor is odd, so multiplying modulo 2^32 gives a different value for each index in the
  // frame. Pixels that are swapped, shifted or repeated therefore cannot compare equal.
  frame.pixels.resize(3840 * 2160);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i)
    frame.pixels[i] = static_cast<uint32_t>(i * 2654435761U);
  Bytes output("");
  mp::BufferedWriter writer(output.fd());
  ASSERT_TRUE(mp::write_media_event(writer, {me::Connected{}}));
  ASSERT_TRUE(mp::write_media_event(writer, {frame}));
  ASSERT_TRUE(mp::write_media_event(writer, {me::Closed{}}));
  ASSERT_TRUE(writer.flush());
  const std::string bytes = output.all();
  const std::string header =
      R"({"StreamPixels":{"user_id":7,"track_id":"screen","width":3840,"height":2160}})"
      "\n";
  // "Connected" with its quotes and newline takes 12 bytes and "Closed" takes 9. Between them
  // stand the header and 3840 * 2160 pixels of 4 bytes, which is 33,177,600. No separator follows
  // the pixels.
  ASSERT_EQ(bytes.size(), 12 + header.size() + 33'177'600 + 9);
  EXPECT_EQ(bytes.substr(12, header.size()), header);
  // Each pixel's bytes stand in the stream as they stand in memory.
  EXPECT_EQ(std::memcmp(bytes.data() + 12 + header.size(), frame.pixels.data(), 33'177'600), 0);

  // Reading happens through a second descriptor filled with a copy of the bytes, as the first one
  // now stands at its end.
  Bytes input(bytes);
  mp::BufferedReader reader(input.fd());
  EXPECT_EQ(mp::read_media_event(reader).value(), mp::MediaEvent{me::Connected{}});
  const auto read = mp::read_media_event(reader);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, mp::MediaEvent{frame});
  EXPECT_EQ(mp::read_media_event(reader).value(), mp::MediaEvent{me::Closed{}});
  EXPECT_FALSE(mp::read_media_event(reader).value().has_value());
}

TEST(MediaStream, FrameSidesAreCheckedBeforeAnyPixelIsRead) {
  // The result counts pixels, not bytes: 2 by 2 gives 4, and the payload is four times that. The
  // largest frame may lie on either side, 3840 by 2160 or 2160 by 3840.
  EXPECT_EQ(mp::stream_pixel_len(2, 2), 4U);
  EXPECT_EQ(mp::stream_pixel_len(3840, 2160), 8'294'400U);
  EXPECT_EQ(mp::stream_pixel_len(2160, 3840), 8'294'400U);
  // The limit applies to the sides and not just to the product: 3841 by 2 has a mere 7682 pixels
  // and is refused, as is 3840 by 3840, where each side alone would be allowed. For the last pair
  // the product taken in 32 bits would wrap round to 1, so a check on a narrow product would let
  // it pass.
  for (const auto &[w, h] : {std::pair<uint32_t, uint32_t>{1, 2},
                             {2, 1},
                             {3841, 2},
                             {3840, 2161},
                             {3840, 3840},
                             {0, 0},
                             {4294967295U, 4294967295U}}) {
    EXPECT_EQ(error_of(mp::stream_pixel_len(w, h)), "Invalid screen frame dimensions")
        << w << "x" << h;
  }

  for (const std::string_view size : {R"("width":3840,"height":2161)", R"("width":1,"height":2)"}) {
    const std::string header =
        R"({"StreamPixels":{"user_id":1,"track_id":"t",)" + std::string(size) + "}}\n";
    // Pixels of a frame that would fit follow; none of them may be taken.
    Bytes input(header + std::string(64, 'p'));
    mp::BufferedReader reader(input.fd());
    const auto read = mp::read_media_event(reader);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Invalid screen frame dimensions");
    // The same reader goes on from where it stopped. Getting back all 64 bytes shows that the
    // refusal came right after the header line; read_line also accepts this rest although no
    // newline ends it.
    std::string rest;
    ASSERT_TRUE(reader.read_line(rest, 1000));
    EXPECT_EQ(rest, std::string(64, 'p'));
  }

  // A 2 by 2 frame needs 16 bytes and 15 follow, so the header is accepted and the failure comes
  // from reading the pixels.
  Bytes truncated(std::string(R"({"StreamPixels":{"user_id":1,"track_id":"t","width":2,)"
                              R"("height":2}})") +
                  "\n" + std::string(15, 'p'));
  mp::BufferedReader reader(truncated.fd());
  EXPECT_EQ(error_of(mp::read_media_event(reader)), "failed to fill whole buffer");
}

TEST(MediaStream, TheWriterRefusesBadFramesAndWritesNothing) {
  // The first two frames carry as many pixels as their sides call for, 2 and 7682, so the sides
  // alone are at fault. The last two have valid sides but one pixel too few and one too many for 2
  // by 2.
  const me::StreamPixels cases[] = {
      {1, "t", 1, 2, {0, 0}},
      {1, "t", 3841, 2, std::vector<uint32_t>(7682)},
      {1, "t", 2, 2, {1, 2, 3}},
      {1, "t", 2, 2, {1, 2, 3, 4, 5}},
  };
  const std::string_view errors[] = {
      "Invalid screen frame dimensions", "Invalid screen frame dimensions",
      "Invalid screen frame payload", "Invalid screen frame payload"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Bytes output("");
    mp::BufferedWriter writer(output.fd());
    EXPECT_EQ(error_of(mp::write_media_event(writer, {cases[i]})), errors[i]);
    // Flushing before the look at the output matters: a header already placed in the writer's
    // buffer would otherwise stay unseen. The file must be empty, because a header without its
    // pixels would make the other end misread what comes next.
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(output.all(), "");
  }
}

TEST(MediaStream, CommandLinesStopAtTheLimit) {
  // The command limit leaves the newline out, unlike the event header limit, so a line of exactly
  // `max_command_line` characters reads. The line ending is stripped, with or without a carriage
  // return, and a last line without one is still returned.
  const std::string longest(mp::max_command_line, 'a');
  Bytes input(longest + "\n\"Stop\"\r\nlast");
  mp::BufferedReader reader(input.fd());
  EXPECT_EQ(mp::read_command_line(reader), longest);
  EXPECT_EQ(mp::read_command_line(reader), "\"Stop\"");
  EXPECT_EQ(mp::read_command_line(reader), "last");
  EXPECT_EQ(mp::read_command_line(reader), std::nullopt);

  // A line one character too long and a line that is not UTF-8 (the bytes ff and fe never occur in
  // it) both give nullopt, the same answer as the end of the stream. The valid "Stop" behind them
  // shows that the reader does not skip ahead to the next line.
  for (const std::string &bad : {longest + "a\n\"Stop\"\n", std::string("\xff\xfe\n\"Stop\"\n")}) {
    Bytes stream(bad);
    mp::BufferedReader r(stream.fd());
    EXPECT_EQ(mp::read_command_line(r), std::nullopt);
  }
}

// ---- the newest-frame store ---------------------------------------------------------------

mp::MediaEvent pixels(int64_t user, std::string track) {
  // Four pixels match the 2 by 2 sides, so the event is a consistent frame.
  return {me::StreamPixels{user, std::move(track), 2, 2, {1, 2, 3, 4}}};
}
mp::MediaEvent camera(int64_t user, std::string jpeg = "AAAA") {
  return {me::VideoFrame{user, std::move(jpeg)}};
}

// push keeps a frame and returns nothing, or hands an event that is not a frame straight back for
// the caller to pass on. Camera frames are kept per user, whereas screen frames share one place:
// the frame of user 3 displaces those of users 1 and 2, though the users, tracks and even the
// event types differ. Two events therefore remain.
TEST(MediaFrames, KeepsTheNewestFrameOfEachSource) {
  mp::MediaFrames frames;
  mp::MediaFrames same = frames; // copies share one store
  EXPECT_FALSE(frames.push(camera(1, "old")));
  EXPECT_FALSE(frames.push(camera(1, "new")));
  EXPECT_FALSE(same.push(pixels(1, "a")));
  EXPECT_FALSE(frames.push(pixels(2, "b")));
  EXPECT_FALSE(frames.push({me::StreamFrame{3, "c", "AAAA"}}));
  EXPECT_EQ(frames.push({me::Connected{}}), mp::MediaEvent{me::Connected{}});

  const auto taken = same.take();
  ASSERT_EQ(taken.size(), 2U);
  // The events are searched for because the test does not rely on the order in which take returns
  // them.
  EXPECT_TRUE(std::find(taken.begin(), taken.end(), camera(1, "new")) != taken.end());
  EXPECT_TRUE(std::find(taken.begin(), taken.end(),
                        mp::MediaEvent{me::StreamFrame{3, "c", "AAAA"}}) != taken.end());
  EXPECT_TRUE(frames.take().empty());
}

// A stop event is handed back in any case so that the caller still learns of it; the store merely
// drops the frame that it matches. For a screen frame both user and track have to match.
TEST(MediaFrames, StopEventsDropOnlyTheFramesTheyEnd) {
  mp::MediaFrames frames;
  frames.push(camera(1));
  frames.push(pixels(2, "track"));

  const mp::MediaEvent other_track{me::StreamStopped{2, "other"}};
  EXPECT_EQ(frames.push(other_track), other_track);
  const mp::MediaEvent nobody{me::VideoStopped{9}};
  EXPECT_EQ(frames.push(nobody), nobody);
  EXPECT_EQ(frames.take().size(), 2U);

  // take has just emptied the store, so both frames are pushed again before the matching stop
  // events arrive.
  frames.push(camera(1));
  frames.push(pixels(2, "track"));
  const mp::MediaEvent stopped{me::StreamStopped{2, "track"}};
  EXPECT_EQ(frames.push(stopped), stopped);
  const mp::MediaEvent camera_off{me::VideoStopped{1}};
  EXPECT_EQ(frames.push(camera_off), camera_off);
  EXPECT_TRUE(frames.take().empty());

  // These two events end every source at once, so the frames of all three users have to go.
  for (const mp::MediaEvent &clearing :
       {mp::MediaEvent{me::Reconnecting{}}, mp::MediaEvent{me::Closed{}}}) {
    frames.push(camera(1));
    frames.push(camera(2));
    frames.push(pixels(3, "t"));
    EXPECT_EQ(frames.push(clearing), clearing);
    EXPECT_TRUE(frames.take().empty());
  }
}

// Camera frames of ever new users, a megabyte each, as a broken engine might send them: what waits
// stays within the bound, a user's own newer frame still replaces its old one, and room comes
// back as frames are taken or stopped.
TEST(MediaFrames, PendingCameraFramesStayWithinTheirBound) {
  const std::string picture(1 << 20, 'A');
  // An entry is charged for its picture plus a fixed overhead, and whole entries alone count,
  // hence the rounding down. The expected sizes below follow from this number, which has to stay
  // under 100 for the bound to be reached.
  const std::size_t fit = mp::max_pending_camera_bytes / (picture.size() + mp::pending_entry_bytes);
  mp::MediaFrames frames;
  // The second round repeats the first on the same store, which shows that take gives the room
  // back. A frame that does not fit is dropped silently: push returns nothing for it, just as for
  // one that was kept.
  for (int round = 0; round < 2; ++round) {
    for (int64_t user = 1; user <= 100; ++user)
      EXPECT_FALSE(frames.push(camera(user, picture)));
    EXPECT_FALSE(frames.push(camera(1, "newer")));
    const auto taken = frames.take();
    ASSERT_EQ(taken.size(), fit);
    // The users that came first keep their places and later ones are turned away, so no id above
    // `fit` appears. User 1 has the 5 characters of "newer", accepted although the store was full,
    // because it replaced an entry of its own.
    for (const mp::MediaEvent &event : taken) {
      const auto &frame = std::get<me::VideoFrame>(event.value);
      EXPECT_LE(frame.user_id, static_cast<int64_t>(fit));
      EXPECT_EQ(frame.jpeg.size(), frame.user_id == 1 ? 5 : picture.size()) << frame.user_id;
    }
  }
  for (int64_t user = 1; user <= 100; ++user)
    frames.push(camera(user, picture));
  // Stopping user 1 frees one place, which user 5000 takes, so the count is `fit` again.
  frames.push({me::VideoStopped{1}});
  EXPECT_FALSE(frames.push(camera(5000, picture)));
  EXPECT_EQ(frames.take().size(), fit);
  for (int64_t user = 1; user <= 100; ++user)
    frames.push(camera(user, picture));
  // Reconnecting clears the pending frames and their byte count together; if the count stayed
  // behind, the next picture would find no room and take would return nothing.
  frames.push({me::Reconnecting{}});
  frames.push(camera(5000, picture));
  EXPECT_EQ(frames.take().size(), 1U);
}

TEST(MediaFrames, TakeReturnsOneCameraFramePerUser) {
  mp::MediaFrames frames;
  for (int64_t user : {1, 2, 3})
    frames.push(camera(user));
  EXPECT_EQ(frames.take().size(), 3U);
}

} // namespace
