/*
 * Drives the autostart functions against real files under the test folder. One group checks the
 * text that autostart_entry builds for a program path, first against fixed strings and then with
 * the external desktop-file-validate tool. Another checks which program and which folder are
 * chosen. The rest switches autostart on and off through set_app_autostart and looks at the
 * resulting file or at the error text. Those tests share one location, entry_path(), and depend on
 * HOME leading to the test folder's "home".
 */
#include "app/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client_core/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace autostart_test {
namespace {

namespace fs = std::filesystem;
namespace autostart = app::autostart;
using velmora::testing::ScopedEnv;

// Puts exec into the text unchanged, so a case has to bring its own quotes and escapes. The "
// --background" argument follows outside the quotes.
std::string entry_for(std::string_view exec) {
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Velmora\nExec=" + std::string(exec) +
         " --background\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

// A file that can't be opened reads as an empty string, so a missing entry shows up as a mismatch
// in the caller's comparison and not as an error here.
std::string bytes_of(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Holds only while XDG_CONFIG_HOME is unset, empty or relative; an absolute value there would move
// the entry elsewhere.
fs::path entry_path() {
  return velmora::testing::test_folder() / "home/.config/autostart/velmora.desktop";
}

TEST(Autostart, ExecValueFollowsTheDesktopEntryRules) {
  // Escaping happens in two layers. Quoting puts a backslash before a quote, backslash, backtick
  // or dollar, and the file's string rule then doubles each backslash: a"b gets \" and ends as
  // \\", while a single backslash becomes two and then four. A percent sign is doubled because a
  // lone one starts a field code. The byte FF is not valid UTF-8 and turns into the replacement
  // character EF BF BD, while the valid pair D0 AF stays.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/Velmora/Velmora", R"("/opt/Velmora/Velmora")"},
      {"/opt/my apps/Velmora", R"("/opt/my apps/Velmora")"},
      {R"(/opt/a"b)", R"("/opt/a\\"b")"},
      {R"(/opt/a\b)", R"("/opt/a\\\\b")"},
      {"/opt/a`b", R"("/opt/a\\`b")"},
      {"/opt/a$b", R"("/opt/a\\$b")"},
      {"/opt/100%/a%fb", R"("/opt/100%%/a%%fb")"},
      {"/opt/\xD0\xAF/\xFF", "\"/opt/\xD0\xAF/\xEF\xBF\xBD\""},
  };
  for (const auto &[path, exec] : cases) {
    const auto entry = autostart::autostart_entry(path);
    ASSERT_TRUE(entry) << path;
    EXPECT_EQ(*entry, entry_for(exec)) << path;
  }
  // The format is line based: a raw line break in the path would end the Exec line early and let
  // the rest be read as another line, so the path is refused.
  for (const char *broken : {"/opt/a\nb", "/opt/a\rb"}) {
    const auto entry = autostart::autostart_entry(broken);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "the program path holds a line break");
  }
}

TEST(Autostart, EntriesPassTheDesktopFileValidator) {
  const fs::path folder = velmora::testing::test_folder() / "validate";
  fs::create_directories(folder);
  int index = 0;
  for (const char *path : {"/opt/Velmora/Velmora", R"(/opt/we"ird\ `dir`/$HOME/100%/Velmora)"}) {
    const fs::path file = folder / ("entry" + std::to_string(index++) + ".desktop");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the validator opens it.
    std::ofstream(file, std::ios::binary) << autostart::autostart_entry(path).value();
    auto validator = client_core::child_process::spawn_from_path(
        {"desktop-file-validate", file.string()},
        {.output = client_core::child_process::Stream::pipe,
         .error = client_core::child_process::Stream::inherit});
    ASSERT_TRUE(validator) << "desktop-file-validate: " << validator.error();
    std::string report;
    char buffer[512];
    ssize_t n;
    // The pipe is read to its end before wait(). A child that fills the pipe blocks until someone
    // reads, so waiting first could hang both sides.
    while ((n = ::read(validator->output_fd(), buffer, sizeof buffer)) > 0)
      report.append(buffer, n);
    EXPECT_EQ(validator->wait(), 0) << path << "\n" << report;
    // Only standard output is searched here; standard error is inherited and goes straight to the
    // test's own output.
    EXPECT_EQ(report.find("error"), std::string::npos) << report;
  }
}

TEST(Autostart, TheLauncherBesideTheExecutableWins) {
  const fs::path folder = velmora::testing::test_folder() / "install";
  fs::create_directories(folder);
  EXPECT_EQ(autostart::autostart_program(folder / "Velmora"), folder / "Velmora");
  // Existence of the name alone must not be enough, so a folder takes the launcher's place first.
  fs::create_directory(folder / "Velmora-launcher.sh");
  EXPECT_EQ(autostart::autostart_program(folder / "Velmora"), folder / "Velmora")
      << "a folder of that name is no launcher";
  fs::remove(folder / "Velmora-launcher.sh");
  std::ofstream(folder / "Velmora-launcher.sh") << "#!/bin/sh\n";
  EXPECT_EQ(autostart::autostart_program(folder / "Velmora"), folder / "Velmora-launcher.sh");
}

TEST(Autostart, EnableTwiceDisableTwice) {
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  // Built from the running test binary, through the same two functions that the tests above check,
  // so no path has to be hard-coded.
  const std::string expected =
      autostart::autostart_entry(autostart::autostart_program(executable)).value();
  // The second round finds the entry already there and must succeed and leave the same bytes, with
  // nothing appended.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(autostart::set_app_autostart(true)) << round;
    EXPECT_EQ(bytes_of(entry_path()), expected);
  }
  // The mask drops the set-id and sticky bits, leaving a comparison with mode 0644.
  EXPECT_EQ(fs::status(entry_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // In the second round there is no file left to remove, and that still counts as success.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(autostart::set_app_autostart(false)) << round;
    EXPECT_FALSE(fs::exists(entry_path()));
  }
}

TEST(Autostart, ConfigurationFolderRule) {
  const fs::path home = velmora::testing::test_folder() / "home";
  const fs::path config = velmora::testing::test_folder() / "config";
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
    EXPECT_EQ(autostart::autostart_folder(), config / "autostart");
  }
  // An empty or relative value is treated like an unset one, and the folder falls back to .config
  // under HOME.
  for (const char *ignored : {"", "relative/config"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(autostart::autostart_folder(), home / ".config" / "autostart")
        << '"' << ignored << '"';
  }
  // Stays in force to the end of the test, because an absolute XDG_CONFIG_HOME would decide the
  // folder before HOME matters.
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(autostart::autostart_folder(), home / ".config" / "autostart");
  for (const std::optional<std::string> &bad_home :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv no_home("HOME", bad_home);
    // Switching off needs the same folder as switching on, so both directions report the same
    // error.
    for (bool enabled : {true, false}) {
      const auto result = autostart::set_app_autostart(enabled);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Could not resolve the Linux configuration directory.");
    }
  }
}

TEST(Autostart, FailuresAreNamed) {
  const fs::path folder = velmora::testing::test_folder() / "home/.config/autostart";
  fs::create_directories(folder.parent_path());
  // A plain file takes the name of the folder, so the folder can't be created.
  std::ofstream(folder) << "not a folder";
  auto enabled = autostart::set_app_autostart(true);
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("Could not create the autostart directory: "))
      << enabled.error();
  fs::remove(folder);

  // The entry's own path becomes a folder with something in it. Removal fails because a folder
  // that is not empty can't be deleted as one entry; an empty one could be, and the case would be
  // lost. The same obstacle then makes enabling fail, since a file can't take a folder's place.
  fs::create_directories(entry_path() / "inside");
  auto disabled = autostart::set_app_autostart(false);
  ASSERT_FALSE(disabled);
  EXPECT_TRUE(disabled.error().starts_with("Could not disable Linux auto start: "))
      << disabled.error();
  enabled = autostart::set_app_autostart(true);
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("Could not enable Linux auto start: "))
      << enabled.error();
}

} // namespace
} // namespace autostart_test
