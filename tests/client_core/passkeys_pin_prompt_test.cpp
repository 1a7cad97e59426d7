// The security-key PIN prompt against fake pinentry, zenity and kdialog programs: shell scripts
// written into the test's folder, which is the whole PATH, so the machine's own prompt programs
// are never found.
#include "client_core/passkeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "common/json.hpp"

#include "support/passkeys/soft_authenticator.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace pk = client_core::passkeys;
using velmora::testing::test_folder;

// A file that cannot be opened reads as an empty string, so tests that must show a program did not
// run check that its log does not exist instead.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is closed on return, so a script is fully written before script() makes it executable
// and a test runs it.
void write_file(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

using velmora::testing::ScopedEnv;

// Gives each test its own folder of fake programs and a matching PATH. Since PATH leads nowhere
// else, the scripts must get by with what the shell itself provides, such as printf, read and
// case; calling cat or grep would fail.
class PinPrompt : public ::testing::Test {
protected:
  void SetUp() override {
    bin_ = test_folder() / "bin";
    fs::create_directories(bin_);
    path_.emplace("PATH", bin_.string());
    // Starts from an unset variable, so a value in the developer's own environment cannot decide
    // which pinentry is used.
    pinentry_env_.emplace("ORVANE_PINENTRY", std::nullopt);
  }

  void set_pinentry_env(std::optional<std::string> value) {
    // The earlier override is destroyed before the next one is built, so the two never overlap.
    pinentry_env_.reset();
    pinentry_env_.emplace("ORVANE_PINENTRY", std::move(value));
  }

  fs::path log(const std::string &name) const { return test_folder() / (name + ".log"); }

  void script(const std::string &name, const std::string &body, const fs::path &dir = {}) {
    // Without dir the script lands in the PATH folder and is found by name. With another dir it
    // can be reached only by its full path.
    const fs::path file = (dir.empty() ? bin_ : dir) / name;
    write_file(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
  }

  // A pinentry that logs each command it reads and answers GETPIN with the lines of `answer`.
  void pinentry(const std::string &name, const std::string &getpin_answer,
                const fs::path &dir = {}) {
    // The answer goes through a file, so its percent signs, quotes and # lines need no escaping
    // inside the shell script.
    const fs::path answer = test_folder() / (name + ".answer");
    write_file(answer, getpin_answer);
    // "started" is logged before any command is read, so the log exists as soon as the program
    // runs, even if it is never sent anything. Reading with an empty IFS and -r keeps spaces and
    // backslashes of each line as they came.
    script(name,
           "printf 'started\\n' >> '" + log(name).string() +
               "'\n"
               "printf 'OK Pleased to meet you\\n'\n"
               "while IFS= read -r line; do\n"
               "  printf '%s\\n' \"$line\" >> '" +
               log(name).string() +
               "'\n"
               "  case \"$line\" in\n"
               "    GETPIN) while IFS= read -r a; do printf '%s\\n' \"$a\"; done < '" +
               answer.string() +
               "' ;;\n"
               "    BYE) printf 'OK closing connection\\n'; exit 0 ;;\n"
               "    *) printf 'OK\\n' ;;\n"
               "  esac\n"
               "done\n",
           dir);
  }

  // A dialog program that logs its arguments, prints `output` (printf escapes) and exits.
  void dialog(const std::string &name, const std::string &output, int status) {
    // The output is used as the printf format itself, so "\\377" in a test becomes one byte, and a
    // % or a single quote in it would be misread. The log is written once per argument: a run
    // without arguments leaves none.
    script(name, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log(name).string() +
                     "'; done\n"
                     "printf '" +
                     output + "'\nexit " + std::to_string(status) + "\n");
  }

  std::optional<std::string> ask() const {
    // Copies the PIN into a plain string that assertions can compare and print. An empty PIN stays
    // an empty string, distinct from nullopt for no PIN.
    auto pin = pk::LinuxFidoUi{}.request_pin();
    if (!pin) return std::nullopt;
    return pin->str();
  }

  fs::path bin_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> pinentry_env_;
};

TEST_F(PinPrompt, PinentryDialogueAndItsAnswers) {
  struct Case {
    const char *name;
    std::string answer; // the lines the pinentry sends after GETPIN
    std::optional<std::string> pin;
  };
  // Percent escapes are decoded byte by byte, so "a%25b" gives "a%b". An escape that is cut short
  // or not hex spoils the whole answer instead of passing through as typed. "D " followed by OK is
  // an empty PIN, while OK with no data line is no PIN at all.
  const Case cases[] = {
      {"escaped percent", "D a%25b\nOK\n", "a%b"},
      {"status and empty lines first", "S PASSPHRASE_HINT x\n\n# comment\nD 4711\n\nOK\n", "4711"},
      {"a later data line replaces an earlier one", "D first\nD second\nOK\n", "second"},
      {"escaped UTF-8 and line break", "D %C3%A9%0A%0d\nOK\n", "\xC3\xA9\n\r"},
      {"upper and lower case hex", "D %2a%2A\nOK Done\n", "**"},
      {"empty data", "D \nOK\n", ""},
      {"percent with one digit left", "D a%2\nOK\n", std::nullopt},
      {"percent at the end", "D abc%\nOK\n", std::nullopt},
      {"percent with a non-hex digit", "D a%zz\nOK\n", std::nullopt},
      {"decodes to non-UTF-8", "D %FF\nOK\n", std::nullopt},
      {"ERR with code and text", "ERR 83886179 Operation cancelled <Pinentry>\n", std::nullopt},
      {"bare ERR", "ERR\n", std::nullopt},
      {"bare OK without data", "OK\n", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log("pinentry"));
    pinentry("pinentry", c.answer);
    EXPECT_EQ(ask(), c.pin);
  }
}

TEST_F(PinPrompt, PinentryIsToldTitleDescriptionAndPromptThenBye) {
  pinentry("pinentry", "D 1234\nOK\n");
  EXPECT_EQ(ask(), "1234");
  // Comparing the whole log fixes the order as well as the wording: the three texts have to arrive
  // before GETPIN opens the prompt that shows them. It also counts on BYE having been logged by
  // the time ask() returns.
  EXPECT_EQ(read_file(log("pinentry")), "started\n"
                                        "SETTITLE Velmora\n"
                                        "SETDESC Enter the PIN for your FIDO2 security key\n"
                                        "SETPROMPT FIDO2 PIN:\n"
                                        "GETPIN\n"
                                        "BYE\n");
}

TEST_F(PinPrompt, ChoiceOfProgram) {
  // This folder is not in PATH, so my-pinentry runs only when the variable gives its full path.
  const fs::path elsewhere = test_folder() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char *name;
    std::optional<std::string> env; // ORVANE_PINENTRY
    std::vector<std::string> pinentries_in_path;
    bool zenity;
    std::optional<std::string> pin;
    std::vector<std::string> started; // the programs that ran, by log
  };
  const std::string custom = (elsewhere / "my-pinentry").string();
  // Each fake pinentry answers with its own name, so the PIN tells which one was used. A
  // configured program replaces the default list: when it is missing, the plain pinentry in PATH
  // is passed over and zenity is asked.
  const Case cases[] = {
      {"unset: first default that starts",
       std::nullopt,
       {"pinentry-qt", "pinentry"},
       true,
       "pinentry-qt",
       {"pinentry-qt"}},
      {"gnome3 comes first",
       std::nullopt,
       {"pinentry-gnome3", "pinentry-qt"},
       true,
       "pinentry-gnome3",
       {"pinentry-gnome3"}},
      {"blank variable: the default list",
       std::string("   "),
       {"pinentry-gtk-2"},
       true,
       "pinentry-gtk-2",
       {"pinentry-gtk-2"}},
      {"configured path", custom, {"pinentry"}, true, "my-pinentry", {"my-pinentry"}},
      {"configured but missing: zenity, not the defaults",
       std::string("no-such-pinentry"),
       {"pinentry"},
       true,
       "from-zenity",
       {"zenity"}},
      {"no pinentry at all: zenity", std::nullopt, {}, true, "from-zenity", {"zenity"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Programs and logs of the row before must both go, or an old pinentry could still be found
    // and an old log would count as a start.
    for (const auto &entry : fs::directory_iterator(bin_))
      fs::remove(entry.path());
    for (const char *name : {"pinentry-gnome3", "pinentry-qt", "pinentry-gtk-2", "pinentry",
                             "my-pinentry", "zenity", "kdialog"})
      fs::remove(log(name));
    set_pinentry_env(c.env);
    for (const std::string &name : c.pinentries_in_path)
      pinentry(name, "D " + name + "\nOK\n");
    pinentry("my-pinentry", "D my-pinentry\nOK\n", elsewhere);
    if (c.zenity) dialog("zenity", "from-zenity\\n", 0);
    // kdialog is present in every row and expected in none, which shows that zenity is tried
    // before it.
    dialog("kdialog", "from-kdialog\\n", 0);

    EXPECT_EQ(ask(), c.pin);
    // Goes through all the programs, not just the expected ones, so an extra start fails the row
    // even when the PIN is right.
    for (const char *name : {"pinentry-gnome3", "pinentry-qt", "pinentry-gtk-2", "pinentry",
                             "my-pinentry", "zenity", "kdialog"}) {
      const bool expected = std::find(c.started.begin(), c.started.end(), name) != c.started.end();
      EXPECT_EQ(fs::exists(log(name)), expected) << name;
    }
  }
}

TEST_F(PinPrompt, ZenityOutputAndExit) {
  struct Case {
    const char *name;
    std::string output;
    int status;
    std::optional<std::string> pin;
  };
  // Only line ends are cut from the end, as many as there are: "99\n\r\n\n" leaves "99". Spaces
  // are kept because they may belong to the PIN. A non-zero exit discards whatever was printed.
  const Case cases[] = {
      {"line feed removed", "1234\\n", 0, "1234"},
      {"inner and trailing spaces kept", " 12 34 \\r\\n", 0, " 12 34 "},
      {"every trailing line end removed", "99\\n\\r\\n\\n", 0, "99"},
      {"empty output is an empty PIN", "", 0, ""},
      {"cancelled", "ignored\\n", 1, std::nullopt},
      {"not UTF-8", "\\377\\n", 0, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The fake programs append to their logs, so without this the arguments of earlier rows would
    // pile up and the exact comparison below would fail.
    fs::remove(log("zenity"));
    fs::remove(log("kdialog"));
    dialog("zenity", c.output, c.status);
    // kdialog would answer with a text of its own, so moving on to it after a cancelled zenity
    // would show up as a PIN.
    dialog("kdialog", "from-kdialog", 0);
    EXPECT_EQ(ask(), c.pin);
    EXPECT_EQ(read_file(log("zenity")), "--password\n--title=Velmora \xE2\x80\x94 FIDO2 PIN\n");
    EXPECT_FALSE(fs::exists(log("kdialog"))) << "kdialog runs only when zenity cannot start";
  }
}

TEST_F(PinPrompt, KdialogWhenZenityIsMissing) {
  dialog("kdialog", "5678\\n", 0);
  EXPECT_EQ(ask(), "5678");
  // Unlike zenity, kdialog is given the prompt text too, as the argument that follows --password.
  EXPECT_EQ(read_file(log("kdialog")), "--title\nVelmora \xE2\x80\x94 FIDO2 PIN\n--password\n"
                                       "Enter the PIN for your FIDO2 security key\n");
}

TEST_F(PinPrompt, NoProgramAtAllGivesNoPin) { EXPECT_EQ(ask(), std::nullopt); }

TEST_F(PinPrompt, PinentryFailingBeforeGetpinEndsAtOnce) {
  // Refuses SETDESC, then waits for ever: the dialogue must not wait for it.
  script("pinentry", "printf 'OK hello\\n'\n"
                     "while IFS= read -r line; do\n"
                     "  printf '%s\\n' \"$line\" >> '" +
                         log("pinentry").string() +
                         "'\n"
                         "  case \"$line\" in SETDESC*) printf 'ERR 1 no\\n'; "
                         "while :; do :; done ;; *) printf 'OK\\n' ;; esac\n"
                         "done\n");
  dialog("zenity", "not-used\\n", 0);
  // The script spins without reading on or exiting, so waiting for it would hang the test. The
  // steady clock is not affected by changes of the system time.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const std::string transcript = read_file(log("pinentry"));
  // After the refused SETDESC nothing more may be sent: neither the request for the PIN nor the
  // farewell.
  EXPECT_EQ(transcript.find("GETPIN"), std::string::npos);
  EXPECT_EQ(transcript.find("BYE"), std::string::npos);
  EXPECT_FALSE(fs::exists(log("zenity"))) << "the first pinentry that starts decides";
}

TEST_F(PinPrompt, PinentryExitingAfterTheGreetingReturnsPromptly) {
  // The program is gone before it reads a command, so the dialogue has to cope with a peer that no
  // longer listens and report no PIN.
  script("pinentry", "printf 'OK hello\\n'\nexit 0\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(PinPrompt, ResponseReaderOverAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Holds three responses in a row: one ended by OK, one by ERR and one cut off by the end of the
  // stream. Some lines end in CR LF and others in LF alone.
  const std::string lines = "S one\r\n\r\nD first\nD sec%25ond\r\nOK done\nERR 5 x\nD tail";
  // Everything is written before reading starts, which works because so short a text fits in the
  // pipe's buffer. Closing the write end afterwards is what lets the reader see the end of the
  // stream.
  ASSERT_EQ(::write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(fds[1]);
  pk::BufferedReader reader(fds[0], 4); // smaller than a line: lines span refills
  // The status line and the empty line are skipped and the second data line replaces the first.
  // The outer check is for success, the inner one for data being present.
  auto first = pk::read_pinentry_response(reader);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  // The reader strips the CR but leaves the escape alone; "%25" is still undecoded at this level.
  EXPECT_EQ((*first)->str(), "sec%25ond");
  // The same reader must be used for each response, since its buffer may already hold the start of
  // the next one.
  auto second = pk::read_pinentry_response(reader);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), pk::PinentryFailure::error);
  auto third = pk::read_pinentry_response(reader); // "D tail", then the end of the stream
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), pk::PinentryFailure::broken);
  ::close(fds[0]);
}

// Follows a PIN the whole way: with no pinentry in the folder, zenity is asked, its line end is
// removed and the result has to match the PIN set on the key.
TEST_F(PinPrompt, APinFromZenityReachesASoftwareKey) {
  dialog("zenity", "2468\\n", 0);
  auto key = std::make_shared<velmora::testing::passkeys::SoftKey>();
  key->pin = "2468";
  velmora::testing::passkeys::SoftDevices soft{{key}, {}};
  auto devices = soft.devices();
  // Replaces only the PIN callback of the soft devices with the real prompt.
  devices.request_pin = [] { return pk::LinuxFidoUi{}.request_pin(); };
  const nlohmann::json options = nlohmann::json::parse(R"({"publicKey":{
      "rp":{"id":"api.example.com","name":"Velmora"},
      "user":{"id":"dS00Mg","name":"ann","displayName":"Ann"},
      "challenge":"AAECAwQFBgcICQoLDA0ODw","pubKeyCredParams":[{"type":"public-key","alg":-8}]}})");
  auto credential =
      pk::register_passkey(devices, "https://api.example.com", "https://api.example.com", options);
  ASSERT_TRUE(credential) << credential.error();
  // One entry means the key was given a PIN exactly once, with no second try.
  ASSERT_EQ(key->pins_seen.size(), 1u);
  EXPECT_EQ(key->pins_seen[0], "2468");
}

} // namespace
