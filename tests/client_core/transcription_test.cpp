// Speech-to-text through the worker child end to end: this test executable is the child (its
// main runs the worker mode first, as the program's does), with the stand-in whisper.cpp library
// on its library path and a "model" that scripts what the library answers and records what it
// got. Every test runs with a temporary folder of its own, which no exchange file outlives.
#include "client_core/voice.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client_core/child_process.hpp"
#include "common/json.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

extern char **environ;

extern "C" bool velmora_test_child_main(int argc, char **argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return client_core::voice::VoicePipeline::run_transcription_worker_from_args(args);
}

namespace transcription_test {
namespace {

namespace fs = std::filesystem;
namespace voice = client_core::voice;
using voice::VoicePipeline;
using namespace std::chrono_literals;

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class F> bool eventually(F condition) {
  for (const auto give_up = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  return false;
}

fs::path self() { return fs::read_symlink("/proc/self/exe"); }

class Transcription : public ::testing::Test {
protected:
  // The model file: the script for the stand-in library, with the record path filled in.
  fs::path model(nlohmann::json script) {
    script["record"] = record.string();
    const fs::path path = folder / "ggml-base.bin";
    std::ofstream(path) << script.dump();
    return path;
  }
  nlohmann::json recorded() const {
    const auto text = read_file(record);
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
  }
  void TearDown() override {
    for (const auto &entry : fs::directory_iterator(temporary))
      ADD_FAILURE() << "left behind: " << entry.path();
  }

  fs::path folder = velmora::testing::test_folder();
  fs::path record = folder / "record.json";
  fs::path temporary = [this] {
    fs::create_directories(folder / "tmp");
    return folder / "tmp";
  }();
  velmora::testing::ScopedEnv tmpdir{"TMPDIR", temporary.string()};
  velmora::testing::ScopedEnv library_path{"LD_LIBRARY_PATH", FAKE_WHISPER_DIR};
};

// 8000 samples (half a second) of a quiet tone on an offset reach the library centred, scaled
// to a peak of 0.9 and padded to one second; the transcript is the segments joined and trimmed,
// its duration that of the samples given, and the library was driven as the recogniser should.
TEST_F(Transcription, HalfASecondReachesTheLibraryPreparedAndComesBackAsText) {
  std::vector<float> pcm(8000);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = 0.1f + 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
  const auto path = model({{"segments", {"  See you", " at eight.  "}}, {"language", "en"}});
  auto transcript = VoicePipeline::transcribe_pcm_isolated(pcm, path, std::nullopt);
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_EQ(*transcript, (voice::VoiceTranscript{"See you at eight.", "en", 500}));

  const auto got = recorded();
  ASSERT_TRUE(got.is_object()) << "the library recorded nothing";
  EXPECT_EQ(got["samples"]["count"], 16000);
  EXPECT_NEAR(got["samples"]["peak"].get<double>(), 0.9, 1e-6);
  EXPECT_NEAR(got["samples"]["mean"].get<double>(), 0.0, 1e-6);
  EXPECT_EQ(got["context"], nlohmann::json({{"use_gpu", false},
                                            {"flash_attn", false},
                                            {"gpu_device", 0},
                                            {"dtw_token_timestamps", false}}));
  const auto &params = got["params"];
  EXPECT_EQ(params["strategy"], 1) << "beam search";
  EXPECT_EQ(params["beam_size"], 5);
  EXPECT_EQ(params["patience"], -1.0);
  EXPECT_GE(params["n_threads"].get<int>(), 1);
  EXPECT_LE(params["n_threads"].get<int>(), 4);
  EXPECT_EQ(params["audio_ctx"], 0);
  EXPECT_TRUE(params["language"].is_null()) << "no language: detected";
  for (const char *off :
       {"translate", "print_special", "print_progress", "print_realtime", "print_timestamps"})
    EXPECT_EQ(params[off], false) << off;
  EXPECT_EQ(params["suppress_blank"], true);
  EXPECT_EQ(params["suppress_nst"], true);
  EXPECT_EQ(params["temperature"], 0.0);
  EXPECT_NEAR(params["temperature_inc"].get<double>(), 0.2, 1e-6);
  EXPECT_EQ(params["logprob_thold"], -1.0);
  EXPECT_NEAR(params["no_speech_thold"].get<double>(), 0.6, 1e-6);
  EXPECT_EQ(got["logs_silenced"], true);
}

// A language that is given goes to the library as given; one of blanks is none. A quiet input
// is raised at most four times.
TEST_F(Transcription, AGivenLanguageIsPassedAndQuietInputIsRaisedAtMostFourTimes) {
  const std::vector<float> quiet(20000, 0.0f);
  std::vector<float> pcm = quiet;
  pcm[100] = 0.01f;
  pcm[200] = -0.01f;
  const auto path = model({{"segments", {"hi"}}});
  for (const auto &[language, expected] :
       std::vector<std::pair<std::optional<std::string>, nlohmann::json>>{
           {"ru", "ru"}, {" \t ", nullptr}, {"", nullptr}}) {
    ASSERT_TRUE(VoicePipeline::transcribe_pcm_isolated(pcm, path, language));
    EXPECT_EQ(recorded()["params"]["language"], expected) << language.value_or("(none)");
  }
  EXPECT_EQ(recorded()["samples"]["count"], 20000) << "a second or more is not padded";
  EXPECT_NEAR(recorded()["samples"]["peak"].get<double>(), 0.04, 1e-6);
}

// Input that cannot be speech is refused before the library is loaded.
TEST_F(Transcription, SilenceAndNonFiniteSamplesNeverLoadTheLibrary) {
  const auto path = model({{"segments", {"never"}}});
  std::vector<float> with_nan(16000, 0.2f);
  with_nan[5] = std::nanf("");
  std::vector<float> with_infinity(16000, 0.2f);
  with_infinity[9] = -INFINITY;
  const std::vector<std::pair<std::vector<float>, std::string>> cases{
      {with_nan, "PCM contains non-finite samples"},
      {with_infinity, "PCM contains non-finite samples"},
      {std::vector<float>(16000, 0.0f), "No audible signal in voice message"},
      {std::vector<float>(16000, 0.3f), "No audible signal in voice message"},
  };
  for (const auto &[pcm, error] : cases) {
    auto got = VoicePipeline::transcribe_pcm_isolated(pcm, path, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
  }
  EXPECT_FALSE(fs::exists(record)) << "the library was loaded";
}

// Each way the library or the worker can fail, as the caller reads it.
TEST_F(Transcription, FailuresOfTheLibraryAndTheWorkerReachTheCallerAsTexts) {
  const std::vector<float> pcm(16000, 0.0f);
  std::vector<float> tone = pcm;
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * ((i / 20) % 2 ? 1.0f : -1.0f);
  const std::string stopped = "voice transcription worker stopped unexpectedly (";
  const std::vector<std::pair<nlohmann::json, std::string>> cases{
      {{{"fail", "load"}}, "could not load Whisper model: whisper.cpp could not read "},
      {{{"fail", "state"}}, "could not create Whisper state: "},
      {{{"fail", "run"}}, "Whisper transcription failed: "},
      {{{"throw", "the model is unwell"}}, "voice transcription panicked: the model is unwell"},
      {{{"error_lines", 7}, {"exit", 1}},
       stopped + "exit code 1, 0x00000001): fake line 4 | fake line 5 | fake line 6 | fake line 7"},
      {{{"error_lines", 2}, {"abort", true}}, stopped + "no exit code): fake line 1 | fake line 2"},
      {{{"exit", 300 - 256}}, stopped + "exit code 44, 0x0000002C)"},
      // Far more than a pipe holds: drained while the worker runs, the last lines kept.
      {{{"error_lines", 100000}, {"exit", 2}},
       stopped + "exit code 2, 0x00000002): fake line 99997 | fake line 99998 | fake line "
                 "99999 | fake line 100000"},
  };
  for (const auto &[script, error] : cases) {
    auto got = VoicePipeline::transcribe_pcm_isolated(tone, model(script), std::nullopt);
    ASSERT_FALSE(got) << script;
    EXPECT_TRUE(got.error().starts_with(error)) << script << ": " << got.error();
    if (error.ends_with(')') || error.ends_with("100000")) EXPECT_EQ(got.error(), error);
  }
}

// Without the library, or with one of another release, nothing is recognised.
TEST_F(Transcription, OnlyThePinnedReleaseOfTheLibraryIsUsed) {
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = (i % 40) < 20 ? 0.5f : -0.5f;
  const auto path = model({{"segments", {"hi"}}});
  {
    velmora::testing::ScopedEnv other("VELMORA_FAKE_WHISPER_VERSION", "1.8.0");
    EXPECT_EQ(VoicePipeline::transcribe_pcm_isolated(tone, path, std::nullopt).error(),
              "could not load Whisper model: whisper.cpp 1.8.0 is not supported by this build "
              "(expects 1.7.4)");
  }
  velmora::testing::ScopedEnv none("LD_LIBRARY_PATH", std::nullopt);
  const auto got = VoicePipeline::transcribe_pcm_isolated(tone, path, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("could not load Whisper model: the whisper.cpp library "
                                      "(libwhisper.so.1) is not installed"))
      << got.error();
  EXPECT_FALSE(fs::exists(record));
}

// An audio file is decoded by the worker itself, to 16 kHz mono, and left where it was.
TEST_F(Transcription, AnAudioFileIsDecodedByTheWorkerAndLeftInPlace) {
  const fs::path audio = folder / "note.ogg";
  // Two seconds of a tone at 48 kHz: 96000 samples, 32000 at 16 kHz.
  auto made = client_core::child_process::run_captured(
      {"gst-launch-1.0", "-q", "audiotestsrc", "wave=sine", "freq=300", "num-buffers=96",
       "samplesperbuffer=1000", "!", "audio/x-raw,rate=48000", "!", "audioconvert", "!", "opusenc",
       "!", "oggmux", "!", "filesink", "location=" + audio.string()},
      {}, 0, 4096);
  ASSERT_TRUE(made && made->exit.success()) << (made ? made->error : made.error());
  const auto size = fs::file_size(audio);
  auto got = VoicePipeline::transcribe_file_isolated(
      audio, model({{"segments", {" A tone."}}, {"language", "en"}}), std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->text, "A tone.");
  EXPECT_NEAR(static_cast<double>(got->duration_ms), 2000.0, 60.0);
  EXPECT_NEAR(recorded()["samples"]["count"].get<double>(), 32000.0, 1000.0);
  EXPECT_NEAR(recorded()["samples"]["peak"].get<double>(), 0.9, 1e-6);
  EXPECT_EQ(fs::file_size(audio), size) << "the file is neither changed nor removed";

  const auto missing =
      VoicePipeline::transcribe_file_isolated(folder / "gone.ogg", model({}), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("audio file does not exist: ")) << missing.error();
}

// A worker whose result is no single JSON value, or that leaves a link in place of its result,
// gives no transcript.
TEST_F(Transcription, AResultThatIsNotOneJsonValueIsRefused) {
  const fs::path script = folder / "worker.sh";
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = (i % 40) < 20 ? 0.5f : -0.5f;
  for (const std::string &body :
       {R"(printf '{"result":{"Err":"a"}} {}' > "$5")", R"(printf 'not json' > "$5")",
        R"(rm "$5"; ln -s /etc/hostname "$5")", R"(rm "$5")"}) {
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    voice::set_transcription_worker_program(script);
    const auto got = VoicePipeline::transcribe_pcm_isolated(tone, model({}), std::nullopt);
    voice::set_transcription_worker_program({});
    ASSERT_FALSE(got) << body;
    EXPECT_TRUE(got.error().starts_with("voice transcription returned an invalid result: ") ||
                got.error().starts_with("voice transcription returned no result: "))
        << body << ": " << got.error();
  }
  EXPECT_TRUE(fs::exists("/etc/hostname"));
}

// Without its input, model or result path the worker answers nothing, and ends well.
TEST_F(Transcription, AWorkerWithTooFewArgumentsWritesNothingAndEndsWell) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--voice-transcription-worker", "in.ogg", "model"},
        std::vector<std::string>{"--voice-transcription-pcm-worker"}}) {
    std::vector<std::string> argv{self().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = client_core::child_process::run_captured(argv, {folder, std::nullopt}, 4096, 4096);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(ran->exit.success()) << ran->error;
    EXPECT_EQ(ran->output, "") << "no test ran: the process was the worker";
  }
  for (const auto &entry : fs::recursive_directory_iterator(folder))
    EXPECT_FALSE(entry.path().extension() == ".json") << entry.path();
}

// The program's model is "models/ggml-base.bin" beside its executable when the variable names a
// folder. (Run by the next test in a copy of this executable with a model beside it.)
TEST(TranscriptionChild, DISABLED_WritesTheModelItFinds) {
  const char *out = std::getenv("VELMORA_TEST_MODEL_OUT");
  ASSERT_NE(out, nullptr);
  const auto found = VoicePipeline::whisper_model_path();
  std::ofstream(out) << (found ? found->string() : "(none)");
}

TEST_F(Transcription, AFolderInTheVariableIsPassedOverForTheModelBesideTheExecutable) {
  const fs::path bin = folder / "bin";
  fs::create_directories(bin / "models");
  std::ofstream(bin / "models" / "ggml-base.bin") << "{}";
  const fs::path copy = bin / "velmora";
  std::error_code linked;
  fs::create_hard_link(self(), copy, linked);
  if (linked) fs::copy_file(self(), copy);
  const fs::path out = folder / "model.txt";
  auto ran = client_core::child_process::run_captured(
      {copy.string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=TranscriptionChild.DISABLED_WritesTheModelItFinds"},
      {std::nullopt,
       [&] {
         std::vector<std::string> env{"VELMORA_TEST_MODEL_OUT=" + out.string(),
                                      "ORVANE_WHISPER_MODEL=" + folder.string()};
         for (char **e = environ; *e != nullptr; ++e)
           if (!std::string_view(*e).starts_with("ORVANE_WHISPER_MODEL=")) env.emplace_back(*e);
         return env;
       }()},
      1 << 16, 1 << 16);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->exit.success()) << ran->output;
  EXPECT_EQ(read_file(out), (bin / "models" / "ggml-base.bin").string());
}

// Runs one transcription whose library waits for a gate that never opens. (Started by the next
// test, which kills it.)
TEST(TranscriptionChild, DISABLED_WaitsForAWorkerThatNeverAnswers) {
  const char *model = std::getenv("VELMORA_TEST_WAITING_MODEL");
  ASSERT_NE(model, nullptr);
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = (i % 40) < 20 ? 0.5f : -0.5f;
  const auto got = VoicePipeline::transcribe_pcm_isolated(tone, model, std::nullopt);
  ADD_FAILURE() << "the worker answered: " << (got ? got->text : got.error());
}

// The worker ends with the program that started it, even in the middle of its work.
TEST_F(Transcription, TheWorkerEndsWithTheProgramThatStartedIt) {
  const fs::path path = model({{"gate", (folder / "never").string()}, {"segments", {"x"}}});
  // The waiting program is the child; its own child, the worker, records its process id.
  auto waiting = client_core::child_process::spawn_at(
      self().string(),
      {"--gtest_also_run_disabled_tests",
       "--gtest_filter=TranscriptionChild.DISABLED_WaitsForAWorkerThatNeverAnswers"},
      {client_core::child_process::Stream::null, client_core::child_process::Stream::null, -1,
       client_core::child_process::Stream::null},
      {std::nullopt, [&] {
         std::vector<std::string> env{"VELMORA_TEST_WAITING_MODEL=" + path.string()};
         for (char **e = environ; *e != nullptr; ++e)
           env.emplace_back(*e);
         return env;
       }()});
  ASSERT_TRUE(waiting) << waiting.error();
  ASSERT_TRUE(eventually([&] { return recorded().contains("samples"); }))
      << "the worker never reached the library";
  const pid_t worker = recorded()["pid"].get<pid_t>();
  ASSERT_NE(worker, waiting->pid());
  ::kill(waiting->pid(), SIGKILL);
  (void)waiting->wait_exit();
  EXPECT_TRUE(eventually([&] {
    // Gone, or ended and waiting for its new parent to reap it.
    std::ifstream stat("/proc/" + std::to_string(worker) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.substr(line.rfind(')') + 2, 1);
    return state == "Z" || state == "X";
  })) << "the worker outlived its program";
  // The killed program could not remove its exchange files, nor its own test folder.
  for (const auto &entry : fs::directory_iterator(temporary))
    fs::remove_all(entry.path());
}

// The in-process call used by the worker loads the library this process already holds.
TEST_F(Transcription, TheRecogniserRunsInProcessWithTheLibraryLoaded) {
  ASSERT_NE(::dlopen(FAKE_WHISPER_DIR "/libwhisper.so.1", RTLD_NOW), nullptr) << ::dlerror();
  std::vector<float> pcm(24000);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = (i % 80) < 40 ? 0.1f : -0.1f;
  auto got = VoicePipeline::transcribe_pcm(pcm, model({{"segments", {" Hello "}}}), std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (voice::VoiceTranscript{"Hello", std::nullopt, 1500}));
  EXPECT_NEAR(recorded()["samples"]["peak"].get<double>(), 0.4, 1e-6) << "four times at most";
}

} // namespace
} // namespace transcription_test
