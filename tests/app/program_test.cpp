// The `Velmora` executable's modes that need no display, run as processes of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "support/temp_home.hpp"

namespace {

namespace options = app::install_options;

struct Finished {
  int status = -1;
  std::string error_output;
};

// Runs Velmora with `arguments` (already shell-safe words) and no display.
Finished velmora(const std::string &arguments) {
  const auto log = velmora::testing::test_folder() / "stderr.txt";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(VELMORA_PATH) +
                              " " + arguments + " </dev/null >/dev/null 2>" + log.string();
  const int raw = std::system(command.c_str());
  Finished run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  run.error_output = text.str();
  return run;
}

TEST(ProgramModes, InstallOptionsRecordTheInstallersChoices) {
  struct Case {
    std::string arguments;
    std::string language;
    bool auto_updates, auto_start, launch;
  };
  for (const Case &c : {Case{"--apply-install-options en 1 off YES", "en", true, false, true},
                        Case{"--apply-install-options", "ru", false, false, false}}) {
    const Finished run = velmora(c.arguments);
    ASSERT_EQ(run.status, 0) << c.arguments;
    EXPECT_EQ(run.error_output, "");
    for (const auto &path :
         {options::install_options_path(), options::install_options_backup_path()}) {
      const auto stored = options::read_json_options_from_path(path);
      EXPECT_EQ(options::text(stored, options::key::language), c.language) << c.arguments;
      EXPECT_EQ(options::flag(stored, options::key::auto_updates_selected, !c.auto_updates),
                c.auto_updates);
      EXPECT_EQ(options::flag(stored, options::key::auto_start_selected, !c.auto_start),
                c.auto_start);
      EXPECT_EQ(options::flag(stored, options::key::launch_after_install, !c.launch), c.launch);
      EXPECT_TRUE(options::flag(stored, options::key::setup_completed, false));
      EXPECT_GT(options::integer(stored, options::key::installed_at_unix).value_or(0), 0);
    }
  }
}

TEST(ProgramModes, AnUnclaimableInstanceSocketIsAnErrorNotASilentSuccess) {
  // A runtime folder others can enter is refused for the instance socket.
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(::mkdir((runtime + "/velmora").c_str(), 0755), 0);
  ::chmod((runtime + "/velmora").c_str(), 0755);
  const Finished run = velmora("");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.error_output.begin(), run.error_output.end(), '\n'), 1)
      << run.error_output;
  EXPECT_NE(run.error_output.find("Velmora: "), std::string::npos);
}

// The restarted child's record, waited for (the child is not waited for by its parent).
std::string restart_record(const std::filesystem::path &file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
    ::usleep(10'000);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AccountSwitchRestart, TheNewProcessGetsTheTokenOnItsInputAndOnlyItsStandardStreams) {
  namespace fs = std::filesystem;
  // A selected account, so a hand-off token can be issued.
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "orvane/velmora/data";
  fs::create_directories(data);
  std::ofstream(data / "active-account.json") << R"({"legacy": 1, "active": 1})";
  struct Case {
    std::string arguments;
    std::string expected_args;
  };
  for (const Case &c : {Case{"restart --x11 --safe-graphics --background velmora://chat/team",
                             "args --safe-graphics --resume-account-switch"},
                        Case{"restart", "args --resume-account-switch"}}) {
    const fs::path record = velmora::testing::test_folder() / "record.txt";
    fs::remove(record);
    const std::string command =
        "VELMORA_RESTART_RECORD=" + record.string() + " " + RESTART_PROBE_PATH + " " + c.arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << c.arguments;

    const std::string got = restart_record(record);
    EXPECT_NE(got.find(c.expected_args + "\n"), std::string::npos) << got;
    // The issued token, "<seconds>:<base64 of 32 bytes>", with no newline of its own.
    const auto from = got.find("\nstdin ");
    const auto to = got.find("\nfds");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << got;
    const std::string token = got.substr(from + 7, to - from - 7);
    const auto colon = token.find(':');
    ASSERT_NE(colon, std::string::npos) << got;
    EXPECT_TRUE(std::all_of(token.begin(), token.begin() + colon, ::isdigit)) << token;
    EXPECT_EQ(token.size() - colon - 1, 44U) << token;
    EXPECT_EQ(token.back(), '=') << token;
    const auto fds = got.substr(got.find("fds"));
    EXPECT_EQ(fds.find(" 7"), std::string::npos) << got; // the leaked descriptor stayed behind
    EXPECT_NE(fds.find(" 0 1 2"), std::string::npos) << got;
  }
}

} // namespace

namespace {

// The program's speech-to-text worker mode comes before every other: a worker's paths are outside
// input, and one that reads like another mode's flag still only makes the worker answer. Its
// answer goes to the result file, and it ends with status 0 whatever that answer is.
TEST(ProgramModes, TheTranscriptionWorkerComesFirstAndAnswersInItsResultFile) {
  const auto folder = velmora::testing::test_folder();
  const auto result = folder / "result.json";
  const auto pcm = folder / "six.f32le";
  std::ofstream(pcm, std::ios::binary) << "abcdef";
  const auto answer = [&](const std::string &arguments) {
    std::ofstream(result, std::ios::trunc).close();
    const Finished run = velmora(arguments + " '' " + result.string());
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.error_output;
    std::ifstream in(result);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(answer("--voice-transcription-pcm-worker " + pcm.string() + " model"),
            R"({"result":{"Err":"voice transcription PCM is empty or truncated"}})");
  EXPECT_EQ(answer("--voice-transcription-worker --apply-install-options model"),
            R"({"result":{"Err":"audio file does not exist: --apply-install-options"}})");
  EXPECT_FALSE(std::filesystem::exists(options::install_options_path()))
      << "no installer choices were recorded";
}

} // namespace
