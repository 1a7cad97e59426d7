#include "app/platform_adapter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace platform_adapter_test {
namespace {

namespace fs = std::filesystem;
namespace pa = platform_adapter;
namespace cp = client_core::child_process;
using velmora::testing::ScopedEnv;
using namespace std::chrono_literals;

// Error text of a program that PATH does not hold. It follows the program name directly, as in
// "gio: No such file or directory".
const std::string missing = ": No such file or directory";

// A PATH holding only the fake tools a test adds; each logs its name and arguments as one line
// "name [arg] [arg]…" and ends with the status it was given.
class FakeTools {
public:
  // The members must stay declared in this order: path_ is built from bin_. PATH is replaced, not
  // extended, so a gio or xdg-open installed on the machine cannot be found.
  FakeTools()
      : bin_(velmora::testing::test_folder() / "bin"),
        log_(velmora::testing::test_folder() / "tools.log"), path_("PATH", bin_.string()) {
    fs::create_directories(bin_);
  }

  // A call of gio with open and /x logs "gio [open] [/x]"; the brackets show where each argument
  // begins and ends, even when it holds spaces.
  void add(const std::string &name, int status = 0) {
    const fs::path script = bin_ / name;
    // The script can rely only on an absolute /bin/sh and what the shell has built in, because
    // PATH offers no other commands. The temporary stream closes at the end of this statement, so
    // the script is complete before anything runs it.
    std::ofstream(script) << "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf ' "
                             "[%s]' \"$a\"; done; printf '\\n'; } >> '"
                          << log_.string() << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // Makes a real program reachable under the replaced PATH. Its calls do not show up in the log.
  void link(const std::string &name, const fs::path &target) {
    fs::create_symlink(target, bin_ / name);
  }

  // The logged calls once `count` have come (the tools run on their own), or what came in 10 s.
  std::vector<std::string> calls(std::size_t count) const {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      // Each pass reads the whole log again, so lines kept from the last pass would be counted
      // twice.
      lines.clear();
      // A tool writes its line in pieces: only finished lines count.
      std::ifstream log(log_);
      // While no tool has run there is no log file; the read then gives an empty text and no
      // lines.
      const std::string text{std::istreambuf_iterator<char>(log), {}};
      for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1)
        lines.push_back(text.substr(start, end - start));
      // A count of 0 returns at once with whatever is there. Tests that expect no call therefore
      // sleep first, and a result may hold more lines than were asked for.
      if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
      std::this_thread::sleep_for(10ms);
    }
  }

private:
  fs::path bin_;
  fs::path log_;
  ScopedEnv path_;
};

fs::path make_file(const std::string &name) {
  const fs::path folder = velmora::testing::test_folder() / "files";
  fs::create_directories(folder);
  std::ofstream(folder / name) << "content";
  return folder / name;
}

TEST(DesktopOpen, ADeletedFileStartsNothing) {
  FakeTools tools;
  tools.add("gio");
  const fs::path file = make_file("gone.txt");
  fs::remove(file);
  for (const auto &operation : {pa::open_path_with_system, pa::reveal_path_in_folder}) {
    const auto opened = operation(file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Attachment file was not found on this device.");
  }
  // Gives a tool started by mistake time to write its line before the log is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(tools.calls(0).empty());
}

TEST(DesktopOpen, TheFirstToolThatStartsGetsTheCanonicalPath) {
  FakeTools tools;
  const fs::path file = make_file("a b.txt");
  const fs::path link = velmora::testing::test_folder() / "link.txt";
  fs::create_symlink(file, link);

  // No tool exists yet, so each candidate fails and the error lists them in the order tried,
  // joined by "; ".
  auto none = pa::open_path_with_system(link);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not open attachment: gio" + missing + "; xdg-open" + missing);

  // gio is still missing, so the adapter falls through to the second candidate.
  tools.add("xdg-open");
  ASSERT_TRUE(pa::open_path_with_system(link));
  // Waiting for this line before the next start fixes the order of the two log lines compared
  // below.
  ASSERT_EQ(tools.calls(1).size(), 1U);
  // gio comes first in the list, so once present it wins over xdg-open.
  tools.add("gio", 3); // its status is never looked at
  ASSERT_TRUE(pa::open_path_with_system(link));
  EXPECT_EQ(tools.calls(2), (std::vector<std::string>{"xdg-open [" + file.string() + "]",
                                                      "gio [open] [" + file.string() + "]"}));
}

TEST(WebLinks, OnlyAbsoluteHttpAndHttpsLinksPassTheGate) {
  // The refused cases include a leading dash, which a tool could read as an option, whitespace and
  // control characters at several places, a scheme with no host, and the byte FF, which cannot
  // occur in UTF-8.
  const std::pair<std::string, bool> cases[] = {
      {"https://ok.example", true},
      {"http://x.org/a?b#c", true},
      {"HTTPS://Ex.com/a", true},
      {"https://example.org:8080/p", true},
      {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", true},
      {"file:///etc/passwd", false},
      {"javascript:x", false},
      {"ftp://x.org", false},
      {"mailto:a@b.c", false},
      {"example.org", false},
      {"-https://x.org", false},
      {" https://x.org", false},
      {"https://x.org\n", false},
      {"https://x.org/a b", false},
      {"https://x.org/\x7F", false},
      {"https://", false},
      {"https://x.org/\xFF", false},
      {"", false},
  };
  for (const auto &[url, openable] : cases)
    EXPECT_EQ(pa::is_openable_web_link(url), openable) << url;
}

TEST(WebLinks, ALinkReachesTheBrowserAsOneArgument) {
  FakeTools tools;
  tools.add("xdg-open");
  const auto refused = pa::open_web_link("javascript:alert(1)", "open the link");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not open the link: not a web address");
  // A shell would act on the semicolon, the ampersand and $(id). Finding them unchanged inside one
  // pair of brackets shows that none came between.
  ASSERT_TRUE(pa::open_web_link("https://x.org/a;b&c=$(id)", "open the link"));
  EXPECT_EQ(tools.calls(1), (std::vector<std::string>{"xdg-open [https://x.org/a;b&c=$(id)]"}));
}

TEST(DesktopOpen, AnEmptyCandidateListFailsWithTheActionAlone) {
  EXPECT_EQ(pa::spawn_first_available({}, "do it").error(), "Could not do it: ");
}

TEST(DesktopReveal, FileUriEncodesEveryOtherByte) {
  // Letters, digits, slash, dash, dot, underscore and tilde stay as they are. Other bytes become a
  // percent sign and two upper-case hex digits, byte by byte, so the two-byte character C3 A9
  // turns into %C3%A9.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/a b,\xC3\xA9.txt", "file:///tmp/a%20b%2C%C3%A9.txt"},
      {"/A-Z/a_z/0~9.x", "file:///A-Z/a_z/0~9.x"},
      {"/%#?&'\"+", "file:///%25%23%3F%26%27%22%2B"},
  };
  for (const auto &[path, uri] : cases)
    EXPECT_EQ(pa::file_uri(path), uri);
}

// Gives each test its own session bus. Whether a file manager answers on it is up to the test,
// which calls start_file_manager or leaves it out.
class DesktopRevealOnABus : public ::testing::Test {
protected:
  void SetUp() override {
    // The PATH holds only the fake tools by now.
    auto daemon = cp::spawn_at("/usr/bin/dbus-daemon",
                               {"--session", "--nofork", "--nopidfile", "--print-address=1"},
                               {.output = cp::Stream::pipe, .error = cp::Stream::inherit});
    ASSERT_TRUE(daemon) << daemon.error();
    std::string address;
    char c;
    // Blocks until the daemon has printed its address line. If the daemon ends early, read stops
    // returning 1 and the check below catches the empty address.
    while (::read(daemon->output_fd(), &c, 1) == 1 && c != '\n')
      address += c;
    ASSERT_FALSE(address.empty());
    bus_.emplace(std::move(*daemon));
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
  }

  // Call this before revealing a file. A failed assertion here leaves only this helper, not the
  // test that called it.
  void start_file_manager() {
    auto manager = cp::spawn_at(FAKE_FILE_MANAGER_PATH, {log_.string()},
                                {.output = cp::Stream::pipe, .error = cp::Stream::inherit});
    ASSERT_TRUE(manager) << manager.error();
    char ready[6] = {};
    // The helper writes six bytes once it is up. Without this wait the reveal could run before
    // anyone answers on the bus and fall back to opening the folder.
    ASSERT_EQ(::read(manager->output_fd(), ready, 6), 6);
    manager_.emplace(std::move(*manager));
  }

  std::string shown() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      std::ifstream log(log_);
      // The stream is new on each pass because inserting an empty file sets its fail bit.
      std::stringstream text;
      text << log.rdbuf();
      if (!text.str().empty() || std::chrono::steady_clock::now() > deadline) return text.str();
      std::this_thread::sleep_for(10ms);
    }
  }

  // Built before SetUp runs, so PATH is already replaced when the daemon starts. Members are
  // destroyed in reverse order: the bus address goes first, then the file manager, the bus and the
  // tools.
  FakeTools tools_;
  fs::path log_ = velmora::testing::test_folder() / "shown.log";
  std::optional<cp::Child> bus_;
  std::optional<cp::Child> manager_;
  std::optional<ScopedEnv> address_;
};

TEST_F(DesktopRevealOnABus, TheFileManagerGetsThePercentEncodedUri) {
  tools_.link("dbus-send", "/usr/bin/dbus-send");
  tools_.add("gio");
  start_file_manager();
  const fs::path file = make_file("a b,\xC3\xA9.txt");
  ASSERT_TRUE(pa::reveal_path_in_folder(file));
  EXPECT_EQ(shown(), pa::file_uri(file) + "|\n");
  // Checks the URI against a spelled-out value, since the line above uses file_uri on the expected
  // side too.
  EXPECT_EQ(pa::file_uri(file), "file://" + file.parent_path().string() + "/a%20b%2C%C3%A9.txt");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(tools_.calls(0).empty()) << "no fallback";
}

// The bus runs but nobody on it can show the file, so dbus-send gets no success and the parent
// folder is opened instead.
TEST_F(DesktopRevealOnABus, WithoutAFileManagerTheFolderOpens) {
  tools_.link("dbus-send", "/usr/bin/dbus-send");
  tools_.add("gio");
  const fs::path file = make_file("x.txt");
  ASSERT_TRUE(pa::reveal_path_in_folder(file));
  EXPECT_EQ(tools_.calls(1),
            (std::vector<std::string>{"gio [open] [" + file.parent_path().string() + "]"}));
}

// Here the bus call cannot even start, and with gio absent too the folder goes to xdg-open.
TEST_F(DesktopRevealOnABus, WithoutDbusSendTheFolderOpens) {
  tools_.add("xdg-open");
  const fs::path file = make_file("x.txt");
  ASSERT_TRUE(pa::reveal_path_in_folder(file));
  EXPECT_EQ(tools_.calls(1),
            (std::vector<std::string>{"xdg-open [" + file.parent_path().string() + "]"}));
}

std::vector<std::string> programs(const std::vector<pa::LauncherCandidate> &list) {
  std::vector<std::string> out;
  for (const auto &candidate : list) {
    std::string line = candidate.program;
    for (const auto &arg : candidate.args)
      line += " " + arg;
    out.push_back(line);
  }
  return out;
}

// Ends the list for every desktop; a desktop that is not recognized, such as LXQt below, gets just
// these.
const std::vector<std::string> fixed_tail = {"pavucontrol",
                                             "gnome-control-center sound",
                                             "systemsettings kcm_pulseaudio",
                                             "systemsettings5 kcm_pulseaudio",
                                             "kcmshell6 kcm_pulseaudio",
                                             "kcmshell5 kcm_pulseaudio",
                                             "unity-control-center sound",
                                             "cinnamon-settings sound",
                                             "mate-volume-control",
                                             "xfce4-mixer"};

// Takes its argument by value, so the kde list can be used for two cases. Entries of the head come
// up again in the tail: with MATE, mate-volume-control is both first and second to last.
std::vector<std::string> with_tail(std::vector<std::string> head) {
  head.insert(head.end(), fixed_tail.begin(), fixed_tail.end());
  return head;
}

TEST(SoundSettings, CandidatesPerDesktop) {
  const std::vector<std::string> kde = {"systemsettings kcm_pulseaudio",
                                        "systemsettings5 kcm_pulseaudio",
                                        "kcmshell6 kcm_pulseaudio", "kcmshell5 kcm_pulseaudio"};
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"KDE", with_tail(kde)},
      {"plasma", with_tail(kde)},
      {"", with_tail({"gnome-control-center sound"})},
      {"GNOME", with_tail({"gnome-control-center sound"})},
      {"ubuntu:GNOME", with_tail({"gnome-control-center sound"})},
      {"Unity", with_tail({"gnome-control-center sound"})},
      {"X-Cinnamon", with_tail({"cinnamon-settings sound"})},
      {"MATE", with_tail({"mate-volume-control"})},
      {"XFCE", with_tail({"xfce4-mixer"})},
      {"LXQt", fixed_tail},
  };
  for (const auto &[desktop, expected] : cases)
    EXPECT_EQ(programs(pa::sound_settings_candidates(desktop)), expected) << desktop;

  // The host list is short: only the first of the four KDE programs, then pavucontrol, each run
  // through flatpak-spawn.
  EXPECT_EQ(programs(pa::host_sound_settings_candidates("KDE")),
            (std::vector<std::string>{"flatpak-spawn --host systemsettings kcm_pulseaudio",
                                      "flatpak-spawn --host pavucontrol"}));
  EXPECT_EQ(programs(pa::host_sound_settings_candidates("")),
            (std::vector<std::string>{"flatpak-spawn --host gnome-control-center sound",
                                      "flatpak-spawn --host pavucontrol"}));
}

TEST(SoundSettings, NoImmediateRepeats) {
  // A desktop value naming several desktops can only repeat across parts, never side by side.
  for (const char *desktop : {"KDE:GNOME:XFCE:MATE:X-Cinnamon", "unity", "xfce"}) {
    const auto list = pa::sound_settings_candidates(desktop);
    for (std::size_t i = 1; i < list.size(); ++i)
      EXPECT_NE(list[i], list[i - 1]) << desktop;
  }
}

TEST(SoundSettings, StartsTheFirstToolOfTheList) {
  FakeTools tools;
  ScopedEnv no_flatpak("FLATPAK_ID", std::nullopt);
  {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    // None of the four KDE programs exists, so the first entry of the tail, pavucontrol, starts
    // although gnome-control-center is there as well.
    tools.add("pavucontrol");
    tools.add("gnome-control-center");
    ASSERT_TRUE(pa::open_system_sound_settings());
    ASSERT_EQ(tools.calls(1).size(), 1U);
  }
  {
    // With no desktop named, gnome-control-center heads the list and now wins over pavucontrol.
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
    ASSERT_TRUE(pa::open_system_sound_settings());
    ASSERT_EQ(tools.calls(2).size(), 2U);
  }
  {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "\xFF"
                                             "KDE"); // not Unicode: read as empty
    // Had the bad byte merely been dropped, the value would read as KDE and pavucontrol would
    // start.
    ASSERT_TRUE(pa::open_system_sound_settings());
  }
  EXPECT_EQ(tools.calls(3), (std::vector<std::string>{"pavucontrol", "gnome-control-center [sound]",
                                                      "gnome-control-center [sound]"}));
}

TEST(SoundSettings, NoToolNamesEveryCandidate) {
  FakeTools tools;
  ScopedEnv no_flatpak("FLATPAK_ID", std::nullopt);
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "MATE");
  const auto opened = pa::open_system_sound_settings();
  ASSERT_FALSE(opened);
  std::string expected = "Could not open system sound settings: ";
  // Lower case here against MATE in the environment: both must give the same list. Programs listed
  // twice are also named twice in the error.
  const auto list = pa::sound_settings_candidates("mate");
  for (std::size_t i = 0; i < list.size(); ++i)
    expected += (i == 0 ? "" : "; ") + list[i].program + missing;
  EXPECT_EQ(opened.error(), expected);
}

TEST(SoundSettings, InsideFlatpakTheHostToolWinsWhateverItsStatus) {
  FakeTools tools;
  ScopedEnv flatpak("FLATPAK_ID", "org.example.Velmora");
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
  tools.add("pavucontrol");
  ASSERT_TRUE(pa::open_system_sound_settings()) << "no flatpak-spawn: the local list";
  ASSERT_EQ(tools.calls(1).size(), 1U);
  // The status 1 must not matter: a tool that starts counts as success, so the local list is not
  // tried after it.
  tools.add("flatpak-spawn", 1);
  ASSERT_TRUE(pa::open_system_sound_settings());
  EXPECT_EQ(tools.calls(2),
            (std::vector<std::string>{"pavucontrol",
                                      "flatpak-spawn [--host] [systemsettings] [kcm_pulseaudio]"}));
  std::this_thread::sleep_for(200ms);
  // Asks for one line more than expected, so a passing run waits out the full 10 s of calls.
  EXPECT_EQ(tools.calls(3).size(), 2U) << "stage 2 never tried";
}

} // namespace
} // namespace platform_adapter_test
