// The voice module's records and pure functions: stored texts, device lists, the recorder's
// launch line, waveform bars and the caller's side of the speech-to-text worker. No pipeline
// runs here.
#include "client_core/voice.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace voice_test {
namespace {

using namespace client_core::voice;

TEST(NoiseSuppression, StoredTextsReadBackAndEverythingElseIsModerate) {
  // Each setting must survive being written as text and read back.
  for (auto level : {NoiseSuppressionLevel::Off, NoiseSuppressionLevel::Low,
                     NoiseSuppressionLevel::Moderate, NoiseSuppressionLevel::High})
    EXPECT_EQ(noise_suppression_from_text(noise_suppression_text(level)), level);
  // Matching is exact: other letter case, a leading space, the number of a level, an empty text
  // and a missing value all fall back to Moderate. Nothing is reported as an error, so a damaged
  // setting still gives a usable one.
  for (std::optional<std::string_view> other :
       {std::optional<std::string_view>("HIGH"), std::optional<std::string_view>("Moderate"),
        std::optional<std::string_view>("3"), std::optional<std::string_view>(""),
        std::optional<std::string_view>(" off"), std::optional<std::string_view>()})
    EXPECT_EQ(noise_suppression_from_text(other), NoiseSuppressionLevel::Moderate)
        << other.value_or("(missing)");
  EXPECT_EQ(static_cast<int>(NoiseSuppressionLevel::High), 3) << "the call engine's number";
}

TEST(NoiseSuppression, WebrtcLevelsOfTheFourSettings) {
  // Off has no number of its own and shares 0 with Low. Suppression is switched off by a separate
  // property, so this number alone cannot tell whether it is on.
  EXPECT_EQ(webrtc_noise_suppression_level(NoiseSuppressionLevel::Off), 0);
  EXPECT_EQ(webrtc_noise_suppression_level(NoiseSuppressionLevel::Low), 0);
  EXPECT_EQ(webrtc_noise_suppression_level(NoiseSuppressionLevel::Moderate), 1);
  EXPECT_EQ(webrtc_noise_suppression_level(NoiseSuppressionLevel::High), 2);
}

TEST(AudioDevices, ClassDecidesTheKindAndTheId) {
  const auto input = audio_device_info("Audio/Source", "Mic");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->id, "Audio/Source:Mic");
  EXPECT_FALSE(input->is_output);
  // A longer class still counts as an input, and the id keeps it whole, so devices with the same
  // name but different classes have different ids.
  const auto longer = audio_device_info("Audio/Source/Virtual", "Mic");
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->id, "Audio/Source/Virtual:Mic");
  EXPECT_FALSE(longer->is_output);
  const auto output = audio_device_info("Audio/Sink", "Speakers");
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->is_output);
  // Classes that are not audio give no value rather than an error.
  EXPECT_FALSE(audio_device_info("Video/Source", "Camera"));
}

TEST(AudioDevices, InputsFirstCaseFoldedOrderAndEqualIdsOnce) {
  const auto dev = [](std::string_view cls, std::string_view name) {
    // The optional is read without a check, so this helper may only be given audio classes.
    return *audio_device_info(cls, name);
  };
  std::vector<AudioDeviceInfo> found = {
      dev("Audio/Sink", "alpha out"),  dev("Audio/Source", "gamma"),
      dev("Audio/Source", "Beta"),     dev("Audio/Source/Virtual", "alpha"),
      dev("Audio/Source", "alpha"),    dev("Audio/Source", "Beta"),
      dev("Audio/Source", "alphabet"),
  };
  // Seven devices go in and six come out, because the second "Beta" has the same id as the first.
  // The two called "alpha" differ in class, so both stay. Folding the case puts "Beta" after
  // "alphabet"; a plain byte comparison would put the capital letter first. The output comes last
  // although its name alone would sort it before "alphabet".
  const auto sorted = sorted_audio_devices(found);
  std::vector<std::string> ids;
  for (const auto &d : sorted)
    ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"Audio/Source/Virtual:alpha", "Audio/Source:alpha",
                                           "Audio/Source:alphabet", "Audio/Source:Beta",
                                           "Audio/Source:gamma", "Audio/Sink:alpha out"}));
  EXPECT_TRUE(sorted_audio_devices({}).empty());
}

TEST(LaunchText, FixedDecimalsNeverUseAnExponent) {
  EXPECT_EQ(fixed_decimal(1.0), "1");
  EXPECT_EQ(fixed_decimal(0.5), "0.5");
  EXPECT_EQ(fixed_decimal(2.0), "2");
  // Default stream or printf formatting would turn this into 1e-05. The other values show that no
  // trailing zeros or needless digits are added: 2.0 becomes "2" and 0.1 stays "0.1".
  EXPECT_EQ(fixed_decimal(0.00001), "0.00001");
  EXPECT_EQ(fixed_decimal(0.1), "0.1");
  EXPECT_EQ(fixed_decimal(0.0), "0");
}

TEST(LaunchText, TheWholeLineWithoutTheDsp) {
  VoiceAudioConfig config;
  // The last argument says whether the webrtcdsp element is available; with false the line goes
  // straight from the capture format to the volume.
  const auto text = voice_recording_description("/tmp/velmora-voice-x.ogg", config, false);
  ASSERT_TRUE(text) << text.error();
  // The tee feeds two branches: 48 kHz Opus into the file, and 16 kHz mono floats into an appsink
  // for the program. Each branch has a queue, so that it runs in its own thread and one cannot
  // hold up the other. The level interval is in nanoseconds, so 100000000 means ten messages a
  // second. With sync=false the appsink hands samples over without waiting for the clock.
  EXPECT_EQ(*text,
            "autoaudiosrc name=voice_recording_source ! audioconvert name=voice_input_convert ! "
            "audioresample ! audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1 ! "
            "volume volume=1 ! level interval=100000000 post-messages=true ! tee name=voice "
            "voice. ! queue ! opusenc audio-type=voice bitrate=64000 ! oggmux ! filesink "
            "location=\"/tmp/velmora-voice-x.ogg\" voice. ! queue ! audioconvert ! audioresample "
            "! audio/x-raw,format=F32LE,layout=interleaved,rate=16000,channels=1 ! appsink "
            "name=voice_pcm_sink sync=false");
}

TEST(LaunchText, DspSegmentFollowsTheSettings) {
  // The expected piece of the launch line. Each one runs on to "! volume", which proves that
  // nothing stands between the processing and the volume element and that no probe is named.
  struct Case {
    NoiseSuppressionLevel level;
    bool agc;
    const char *segment;
  };
  for (const Case &c : {
           Case{NoiseSuppressionLevel::Off, false,
                "webrtcdsp gain-control=false noise-suppression=false noise-suppression-level=0 "
                "echo-cancel=false ! volume"},
           Case{NoiseSuppressionLevel::Low, true,
                "webrtcdsp gain-control=true noise-suppression=true noise-suppression-level=0 "
                "echo-cancel=false ! volume"},
           Case{NoiseSuppressionLevel::Moderate, false,
                "noise-suppression=true noise-suppression-level=1 echo-cancel=false ! volume"},
           Case{NoiseSuppressionLevel::High, false,
                "noise-suppression=true noise-suppression-level=2 echo-cancel=false ! volume"},
       }) {
    VoiceAudioConfig config;
    config.noise_suppression = c.level;
    config.automatic_gain_control = c.agc;
    config.echo_cancellation = true; // no probe: stays off
    const auto text = voice_recording_description("/tmp/a.ogg", config, true);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(c.segment), std::string::npos) << *text;
  }
}

TEST(LaunchText, ProbeTurnsEchoCancellationOnAndIsEscaped) {
  VoiceAudioConfig config;
  // Echo cancellation needs both the switch and a probe name; the test above has the switch alone
  // and stays off. The quote in the name must come out as a backslash and a quote, or it would end
  // the quoted value early.
  config.echo_probe = "probe\"1";
  config.echo_cancellation = true;
  const auto text = voice_recording_description("/tmp/a.ogg", config, true);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("echo-cancel=true probe=\"probe\\\"1\" ! volume"), std::string::npos)
      << *text;
}

TEST(LaunchText, VolumeAndBitrateAreClamped) {
  struct Case {
    double volume;
    uint32_t bitrate;
    const char *volume_text;
    const char *bitrate_text;
  };
  // The volume is kept within 0 to 2 and the bitrate within 6000 to 128000; the third case lies
  // inside both ranges and passes unchanged. The expected texts end in " !" so that "volume=2"
  // cannot match a longer number such as 2.5.
  for (const Case &c : {Case{3.5, 1000, "volume volume=2 !", "bitrate=6000 !"},
                        Case{-1, 500000, "volume volume=0 !", "bitrate=128000 !"},
                        Case{0.75, 64000, "volume volume=0.75 !", "bitrate=64000 !"}}) {
    VoiceAudioConfig config;
    config.input_volume = c.volume;
    config.opus_bitrate = c.bitrate;
    const auto text = voice_recording_description("/tmp/a.ogg", config, false);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(c.volume_text), std::string::npos) << *text;
    EXPECT_NE(text->find(c.bitrate_text), std::string::npos) << *text;
  }
}

TEST(LaunchText, QuotesAndBackslashesInThePathAreEscaped) {
  const auto text =
      voice_recording_description("/tmp/we\"ird\\path.ogg", VoiceAudioConfig{}, false);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("filesink location=\"/tmp/we\\\"ird\\\\path.ogg\" voice."),
            std::string::npos)
      << *text;
}

TEST(LaunchText, APathThatIsNotUtf8IsRefused) {
  // Linux allows any bytes except zero and the slash in a file name, but a launch line is text.
  // The bytes FF and FE never occur in UTF-8, so the description is refused instead of naming a
  // different file.
  const auto text = voice_recording_description("/tmp/\xff\xfe.ogg", VoiceAudioConfig{}, false);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("could not build voice recording pipeline: "))
      << text.error();
}

TEST(WaveformBars, BarCountIsClamped) {
  const std::vector<float> samples(1000, 0.5F);
  // Fewer than 8 bars become 8 and more than 256 become 256, so a caller must go by the size of
  // the result and not by the count it asked for.
  EXPECT_EQ(waveform_bars(samples, 0).size(), 8U);
  EXPECT_EQ(waveform_bars(samples, 3).size(), 8U);
  EXPECT_EQ(waveform_bars(samples, 64).size(), 64U);
  EXPECT_EQ(waveform_bars(samples, 1000).size(), 256U);
}

TEST(WaveformBars, NoSamplesGivePlaceholderBars) {
  // Without samples every bar is 0.08, twice the floor that silence gives, so an empty recording
  // does not look like a silent one.
  EXPECT_EQ(waveform_bars({}, 64), std::vector<float>(64, 0.08F));
}

TEST(WaveformBars, BarsPastTheEndAreTheFloor) {
  const std::vector<float> samples(100, 0.25F);
  const auto bars = waveform_bars(samples, 64); // chunk 2: bars 0-49 hold samples
  ASSERT_EQ(bars.size(), 64U);
  // 100 samples over 64 bars round up to 2 samples a bar, so the samples are used up after 50 bars
  // and the other 14 rest on the floor. For the filled bars, 2.4 times the square root of 0.25 is
  // 1.2, which is cut to 1.
  const float loud = std::min(1.0F, 2.4F * std::sqrt(0.25F));
  for (size_t i = 0; i < 50; ++i)
    EXPECT_FLOAT_EQ(bars[i], loud) << i;
  for (size_t i = 50; i < 64; ++i)
    EXPECT_FLOAT_EQ(bars[i], 0.04F) << i;
}

TEST(WaveformBars, SilenceIsTheFloorAndFullScaleTheTop) {
  for (float bar : waveform_bars(std::vector<float>(1600, 0.0F), 16))
    EXPECT_FLOAT_EQ(bar, 0.04F);
  std::vector<float> square(1600);
  // The sign flips every 20 samples while the size stays 1, and each of the 16 bars covers 100
  // samples. Negative samples must count as loud too; 2.4 is then cut to 1.
  for (size_t i = 0; i < square.size(); ++i)
    square[i] = (i / 20) % 2 ? 1.0F : -1.0F;
  for (float bar : waveform_bars(square, 16))
    EXPECT_FLOAT_EQ(bar, 1.0F);
}

TEST(PrivateTempFile, NewEmptyFilesOnlyTheOwnerMayRead) {
  const auto folder = velmora::testing::test_folder() / "tmp";
  std::filesystem::create_directories(folder);
  // The folder is created before this, because the function puts its file into TMPDIR but does not
  // create the folder.
  velmora::testing::ScopedEnv tmpdir("TMPDIR", folder.string());
  const auto first = create_private_temp_file("velmora-voice", "ogg");
  const auto second = create_private_temp_file("velmora-voice", "ogg");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Equal arguments must still give different files. The difference lies in the 32 hexadecimal
  // digits between the prefix and the ending.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), folder);
  EXPECT_TRUE(
      std::regex_match(first->filename().string(), std::regex("velmora-voice-[0-9a-f]{32}\\.ogg")))
      << *first;
  // The word struct is needed because stat is also the name of the function called below.
  struct stat info {};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_EQ(info.st_size, 0);
}

TEST(PrivateTempFile, AMissingFolderIsAnError) {
  // Names a folder that was never made. The call reports an error and does not fall back to
  // another place.
  velmora::testing::ScopedEnv tmpdir("TMPDIR",
                                     (velmora::testing::test_folder() / "absent").string());
  const auto made = create_private_temp_file("velmora-voice", "ogg");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("could not create private temporary file: "))
      << made.error();
}

// A worker that broke down: its exit status and the last four non-empty lines of its error
// output, oldest first.
TEST(TranscriptionWorker, AnAbnormalEndQuotesTheLastFourErrorLines) {
  EXPECT_EQ(transcription_worker_exit_error(std::nullopt, ""),
            "voice transcription worker stopped unexpectedly (no exit code)");
  // The line ending, carriage return included, is trimmed. When there is any error text it follows
  // after a colon; without it, as above, the colon is left out too.
  EXPECT_EQ(transcription_worker_exit_error(std::nullopt, "Segmentation fault\r\n"),
            "voice transcription worker stopped unexpectedly (no exit code): Segmentation fault");
  // The empty line is skipped and the rest trimmed, which leaves 1 to 7; only the last four are
  // quoted. The exit code appears in decimal and as eight hexadecimal digits.
  EXPECT_EQ(transcription_worker_exit_error(1, "1\n2\n\n  3  \n4\r\n5\n6\n7\n"),
            "voice transcription worker stopped unexpectedly (exit code 1, 0x00000001): 4 | 5 | "
            "6 | 7");
  // The hexadecimal form shows the code as an unsigned 32-bit number, so -1 becomes 0xFFFFFFFF.
  // The byte FF is not valid UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(transcription_worker_exit_error(-1, "bad \xff byte"),
            "voice transcription worker stopped unexpectedly (exit code -1, 0xFFFFFFFF): bad "
            "\xef\xbf\xbd byte");
}

// The worker's result file: one JSON value, "Ok" with a transcript or "Err" with a text.
TEST(TranscriptionWorker, TheResultFileIsReadStrictly) {
  // Spaces around the value are allowed. A language of null and, in the next case, no language key
  // at all both read as no language.
  auto ok = read_transcription_response(
      R"( {"result":{"Ok":{"text":"hi","language":null,"duration_ms":500}}} )");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (VoiceTranscript{"hi", std::nullopt, 500}));
  auto no_language =
      read_transcription_response(R"({"result":{"Ok":{"text":"hi","duration_ms":5}}})");
  ASSERT_TRUE(no_language) << no_language.error();
  EXPECT_FALSE(no_language->language);
  // An error sent by the worker is passed on word for word. Only an answer that cannot be read
  // gets the "invalid result" opening, so the two kinds can be told apart.
  EXPECT_EQ(read_transcription_response(R"({"result":{"Err":"PCM input is empty"}})").error(),
            "PCM input is empty");
  constexpr std::string_view invalid = "voice transcription returned an invalid result: ";
  // In turn: no text, no result key, a list instead of an object, a missing duration, text after
  // the value, a list in place of the transcript, and a negative duration. Unlike the language,
  // the duration is required.
  for (const std::string_view bad :
       {"", "{}", "[]", R"({"result":{"Ok":{"text":"hi"}}})",
        R"({"result":{"Ok":{"text":"hi","duration_ms":5}}} x)", R"({"result":{"Ok":[]}})",
        R"({"result":{"Ok":{"text":"hi","duration_ms":-5}}})"}) {
    auto read = read_transcription_response(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_TRUE(read.error().starts_with(invalid)) << bad << ": " << read.error();
  }
}

// The model named by ORVANE_WHISPER_MODEL counts only when it is a regular file; no samples
// start no worker.
TEST(TranscriptionWorker, TheModelMustBeAFileAndEmptySamplesStartNothing) {
  const auto folder = velmora::testing::test_folder() / "model";
  std::filesystem::create_directories(folder);
  {
    // Lives only inside this block, so the folder's name is withdrawn again before the second
    // ScopedEnv sets the file.
    velmora::testing::ScopedEnv named("ORVANE_WHISPER_MODEL", folder.string());
    EXPECT_FALSE(VoicePipeline::whisper_model_path()) << "a folder is no model";
  }
  const auto file = folder / "ggml-base.bin";
  // The contents are no real model. Finding the model checks only that the file exists as a
  // regular file and does not look inside.
  std::ofstream(file) << "weights";
  velmora::testing::ScopedEnv named("ORVANE_WHISPER_MODEL", file.string());
  EXPECT_EQ(VoicePipeline::whisper_model_path(), file);
  // This program does not exist, so any attempt to start it must fail. The empty samples still
  // give their own error, which shows that they are refused before a start is tried.
  set_transcription_worker_program("/nonexistent/worker");
  EXPECT_EQ(VoicePipeline::transcribe_pcm_isolated({}, file, std::nullopt).error(),
            "PCM input is empty");
  // One second of samples at 16 kHz gets past the empty check and reaches the start, which fails.
  const std::vector<float> second(16'000, 0.1f);
  EXPECT_TRUE(VoicePipeline::transcribe_pcm_isolated(second, file, std::nullopt)
                  .error()
                  .starts_with("could not start voice transcription: "));
  // Takes the program back out, so the setting does not outlast this test.
  set_transcription_worker_program({});
}

// Only the worker flags make the process a worker; its answer goes only to a result file that
// exists, and a command line without the input or the model is answered as such.
TEST(TranscriptionWorker, OnlyItsFlagsMakeAWorkerAndItAnswersInTheResultFile) {
  // False tells the caller that this is an ordinary start and it should carry on. True means that
  // the process was a worker and its work is done, whether or not it succeeded.
  EXPECT_FALSE(
      VoicePipeline::run_transcription_worker_from_args(std::vector<std::string>{"Velmora"}));
  EXPECT_FALSE(VoicePipeline::run_transcription_worker_from_args(
      std::vector<std::string>{"Velmora", "--background"}));
  const auto result = velmora::testing::test_folder() / "result.json";
  // The result file must exist beforehand. The old text shows that the answer replaces the
  // contents instead of being added to them.
  std::ofstream(result) << "old";
  const auto pcm = velmora::testing::test_folder() / "six.f32le";
  // Six bytes are one whole float and half of another, so the length is not a multiple of four.
  // The worker refuses this before it needs the model, which does not exist here.
  std::ofstream(pcm, std::ios::binary) << "abcdef";
  ASSERT_TRUE(VoicePipeline::run_transcription_worker_from_args(std::vector<std::string>{
      "Velmora", "--voice-transcription-pcm-worker", pcm.string(), "ggml-base.bin", "",
      result.string()}));
  std::ifstream in(result);
  const std::string written((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(written, R"({"result":{"Err":"voice transcription PCM is empty or truncated"}})");
  // The flag alone makes this a worker call, so it returns true. The empty input path is answered
  // in the result file like any other error.
  ASSERT_TRUE(VoicePipeline::run_transcription_worker_from_args(std::vector<std::string>{
      "Velmora", "--voice-transcription-worker", "", "model", "", result.string()}));
  std::ifstream again(result);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
            R"({"result":{"Err":"voice transcription worker received invalid arguments"}})");
  // Still a worker call and still true, but there is nowhere to put the answer, so the caller
  // learns nothing from the return value.
  const auto absent = velmora::testing::test_folder() / "absent.json";
  EXPECT_TRUE(VoicePipeline::run_transcription_worker_from_args(std::vector<std::string>{
      "Velmora", "--voice-transcription-worker", "in.ogg", "model", "", absent.string()}));
  EXPECT_FALSE(std::filesystem::exists(absent)) << "the worker creates no file";
}

// The answer's records written compact, the transcript's keys in their order, and read back; a
// PCM file's bytes become little-endian floats.
TEST(TranscriptionWorker, AnswersAndPcmFilesRoundTrip) {
  const VoiceTranscript said{"see you", "en", 500};
  // The comparison is exact, so the order of the keys and the lack of spaces are part of the
  // check. A missing language is written as null and not left out.
  EXPECT_EQ(write_transcription_response(said),
            R"({"result":{"Ok":{"text":"see you","language":"en","duration_ms":500}}})");
  EXPECT_EQ(write_transcription_response(VoiceTranscript{"x", std::nullopt, 1}),
            R"({"result":{"Ok":{"text":"x","language":null,"duration_ms":1}}})");
  EXPECT_EQ(read_transcription_response(write_transcription_response(said)), said);
  // The error travels the whole way, written as "Err" and read back. JSON text must be valid
  // UTF-8, so the bad byte is replaced during writing.
  EXPECT_EQ(read_transcription_response(
                write_transcription_response(std::unexpected(std::string("bad \xff byte"))))
                .error(),
            "bad \xef\xbf\xbd byte")
      << "invalid UTF-8 is replaced";
  // The length is given because the bytes contain zeros, and without it the text would end at the
  // first one. The bytes 00 00 80 3F are 0x3F800000, which is 1.0, and 00 00 00 BF are 0xBF000000,
  // which is -0.5. The ninth byte makes no whole float and is dropped; the refusal of odd lengths
  // seen above is the worker's, not this function's.
  const std::string bytes("\x00\x00\x80\x3f\x00\x00\x00\xbf\x01", 9);
  EXPECT_EQ(read_transcription_pcm(bytes), (std::vector<float>{1.0f, -0.5f}));
  // The text comes from what() for a standard exception and from the value itself for a thrown
  // string. Anything else, such as the number below, gives a fixed text.
  EXPECT_EQ(panic_payload_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(panic_payload_message(std::make_exception_ptr(std::string("text"))), "text");
  EXPECT_EQ(panic_payload_message(std::make_exception_ptr(42)), "unknown plugin error");
}

} // namespace
} // namespace voice_test
