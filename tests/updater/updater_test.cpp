// The updater's steps in this process, over a clock that only its sleeper moves: the options, the
// parent wait over a process folder of the test's own (and a real zombie), the copies wait, the
// signed package and the installer's run, its environment and exit, the settle wait, the
// relaunch, the clean-up of the cache and the log's candidates. The installers are real shell
// scripts and the relaunched program is a real fake; only time is not real.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "common/services.hpp"
#include "support/as_another_user.hpp"
#include "support/scoped_env.hpp"
#include "updater/process.hpp"
#include "updater/updater.hpp"
#include "updater/updater_fixture.hpp"

namespace updater_test {
namespace {

using namespace velmora::testing;
using namespace velmora::testing::updater_fixture;
using std::chrono::milliseconds;
using ::updater::Clock;
using ::updater::Updater;

// The time the updater sees, moved only by its sleeps; `on_sleep` may change the world meanwhile.
struct FakeTime {
  // Starts at the clock's epoch, so `elapsed()` is simply the sum of all pauses. Assigning `{}` to
  // the whole struct also drops the recorded sleeps and the callback.
  Clock::time_point now{};
  std::vector<milliseconds> sleeps;
  // Called after the pause has been added and recorded, so `sleeps.back()` is the pause being
  // made.
  std::function<void(Clock::duration since_start)> on_sleep;
  Clock::duration elapsed() const { return now - Clock::time_point{}; }
};

// Builds updaters whose clock, process folder, key and notifier are replaced through `seams()`,
// while files, installers and relaunched programs stay real. Waits of minutes therefore cost no
// real time, but a relaunched program still needs `eventually_started`.
class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    tmp_env_.emplace("TMPDIR", (f_.root / "tmp").string());
    fs::create_directories(f_.root / "tmp");
    fs::create_directories(proc_);
  }
  void TearDown() override {
    // Programs the tests left running (started detached or by an installer).
    for (const AppStart &start : read_starts(f_.record))
      ::kill(start.pid, SIGKILL);
  }

  ::updater::Seams seams() {
    ::updater::Seams s;
    // Starts out empty, so no real process counts as a parent or as a copy of the program unless a
    // test points this at /proc.
    s.proc_root = proc_;
    s.now = [this] { return time_.now; };
    // The clock moves first, then the pause is recorded, then the callback runs; tests that change
    // files at a given moment rely on this order.
    s.sleep = [this](milliseconds pause) {
      time_.now += pause;
      time_.sleeps.push_back(pause);
      if (time_.on_sleep) time_.on_sleep(time_.elapsed());
    };
    s.own_executable = f_.cache / "Updater-123";
    // The public half of the key that `sign()` uses, so packages made by `Folders::package`
    // verify.
    s.update_key = test_public_key();
    // A name no program should have, so successful runs do not put a notification on the desktop.
    s.notify_program = "velmora-test-no-notify-send";
    return s;
  }
  Updater updater(std::vector<std::string> args) {
    // The program's own path goes first, as in a real argv, because the option search starts at
    // that element.
    args.insert(args.begin(), (f_.cache / "Updater-123").string());
    return Updater(std::move(args), seams());
  }
  // The usual arguments of the hand-off, without a parent to wait for.
  std::vector<std::string> args(const fs::path &installer) {
    return {"--app", f_.app.string(), "--installer", installer.string(), "--log", f_.log.string()};
  }
  std::string log() { return without_times(read_file(f_.log)); }
  // A fake process: its stat file and the executable its exe link names.
  void fake_process(int pid, const std::optional<std::string> &stat,
                    const std::optional<fs::path> &exe = std::nullopt) {
    // Without `stat` or `exe` the folder still exists but lacks that entry, which is how tests
    // imitate a process that is going away or cannot be inspected.
    const fs::path folder = proc_ / std::to_string(pid);
    fs::create_directories(folder);
    if (stat) write_file(folder / "stat", *stat);
    if (exe) fs::create_symlink(*exe, folder / "exe");
  }
  bool eventually_started(std::size_t count) {
    // At least `count` starts; a test that must rule out an extra start compares the exact size
    // itself.
    return eventually([&] { return read_starts(f_.record).size() >= count; });
  }
  std::size_t sleeps_of(milliseconds pause) const {
    return static_cast<std::size_t>(std::ranges::count(time_.sleeps, pause));
  }
  // Declared first because the members below take their paths from it while they are constructed.
  Folders f_;
  // Where the fake program writes how it was started.
  ScopedEnv app_record_{"FAKE_APP_RECORD", f_.record.string()};
  fs::path proc_ = f_.root / "proc";
  FakeTime time_;
  std::optional<ScopedEnv> tmp_env_;
};

TEST(UpdaterOptions, AdjacentPairsFromTheProgramNameOn) {
  // Empty seams are enough here: `option` only looks at the arguments.
  const auto u = [](std::vector<std::string> args) { return Updater(std::move(args), {}); };
  EXPECT_EQ(u({"--pid", "5", "x"}).option("--pid"), "5"); // the program's own name counts
  // The first of two equal options wins.
  EXPECT_EQ(u({"u", "--pid", "5", "--pid", "6"}).option("--pid"), "5");
  // A name in last place has no value after it and counts as absent.
  EXPECT_EQ(u({"u", "--installer"}).option("--installer"), std::nullopt);
  EXPECT_EQ(u({"u", "--pid=5"}).option("--pid"), std::nullopt);
  // Each neighbouring pair is looked at by itself, so "--pid" is the value of "--app" here and, in
  // the next check, the name that owns "7".
  EXPECT_EQ(u({"u", "--app", "--pid", "7"}).option("--app"), "--pid");
  EXPECT_EQ(u({"u", "--app", "--pid", "7"}).option("--pid"), "7");
}

TEST(UpdaterOptions, ProcessIdsTable) {
  // One leading plus is accepted, but no minus, space, hex prefix or trailing text. 4294967295 is
  // the largest 32-bit value; one more gives nothing instead of wrapping to 0.
  const std::map<std::string, std::optional<uint32_t>> cases = {
      {"42", 42},         {"+42", 42}, {"0", 0},     {"4294967295", 4294967295U},
      {"4294967296", {}}, {"-1", {}},  {"abc", {}},  {"", {}},
      {"+", {}},          {"++1", {}}, {"+-1", {}},  {" 1", {}},
      {"1 ", {}},         {"12a", {}}, {"0x10", {}}, {"99999999999999999999", {}},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(Updater::parse_pid(text), expected) << text;
}

TEST(UpdaterOptions, DataRootFollowsTheMainProgramsRule) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/d");
    // An absolute XDG_DATA_HOME is used as it stands, with "orvane/velmora" added.
    EXPECT_EQ(Updater::app_data_root(), fs::path("/d/orvane/velmora"));
  }
  // An empty or relative XDG_DATA_HOME is ignored, as the main program ignores it: the package
  // it hands over lies under HOME then.
  for (const char *ignored : {"", "relative/data"}) {
    ScopedEnv data("XDG_DATA_HOME", ignored);
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(Updater::app_data_root(), fs::path("/h/.local/share/orvane/velmora")) << ignored;
    // Compared with the main program's own function as well, since a package is accepted only
    // inside the cache under this root and the two must name the same folder.
    EXPECT_EQ(Updater::app_data_root(), services::try_app_data_directory().value());
  }
  {
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    // With neither variable set no path is spelled out; only the agreement of the two functions is
    // checked.
    EXPECT_EQ(Updater::app_data_root(), services::try_app_data_directory().value());
  }
}

TEST(UpdaterOptions, WaitStatusTexts) {
  // A wait status keeps the exit code in its second byte, so 3 << 8 is exit code 3, while a bare 9
  // in the low bits means ended by signal 9.
  EXPECT_EQ(::updater::process::describe_wait_status(3 << 8), "exit status: 3");
  EXPECT_EQ(::updater::process::describe_wait_status(SIGKILL), "signal: 9 (SIGKILL)");
}

TEST_F(UpdaterTest, InvalidProcessIdsPauseOnceAndLogNone) {
  for (const std::string pid : {"-1", "abc", "4294967296"}) {
    // Clears the sleeps of the round before, so that `front()` below is the first pause of this
    // run.
    time_ = {};
    // Made anew each round, because a successful run deletes the package from the cache.
    const fs::path package = f_.package("exit 0\n");
    std::vector<std::string> a = args(package);
    a.insert(a.end(), {"--pid", pid});
    EXPECT_EQ(updater(a).main(), 0);
    ASSERT_FALSE(time_.sleeps.empty());
    // An id that cannot be parsed leaves nothing to poll, so one fixed pause of 900 ms replaces
    // the 350 ms polls.
    EXPECT_EQ(time_.sleeps.front(), milliseconds(900)) << pid;
    EXPECT_EQ(sleeps_of(milliseconds(350)), 0U) << pid;
  }
  const std::string lines = log();
  // Each round appends five lines: updater started, starting installer, installer exited, program
  // started, updater finished.
  EXPECT_EQ(std::ranges::count(lines, '\n'), 3 * 5) << lines;
  EXPECT_TRUE(lines.starts_with("[t] Updater started. installer='" +
                                (f_.cache / "VelmoraSetup-2.0.run").string() + "', app='" +
                                f_.app.string() + "', parent_pid=None\n"))
      << lines;
}

TEST_F(UpdaterTest, TheParentWaitReadsTheStateAfterTheLastParenthesis) {
  // A command name with ") " in it: the state is the one after the last occurrence.
  fake_process(100, "100 (odd) R name) Z 1 2 3");
  // The reverse case: the first match would read Z and end the wait early, but the real state is
  // S.
  fake_process(101, "101 (odd) Z name) S 1 2 3");
  // With no ") " in the text there is no state to read, and the process counts as gone.
  fake_process(102, "102 (no state)");
  fake_process(103, "103 no parenthesis S");
  fake_process(104, std::nullopt); // the folder without its stat: gone
  // 105 has no folder at all, which is what an exited and reaped process looks like.
  const std::map<int, bool> gone_at_once = {{100, true}, {101, false}, {102, true},
                                            {103, true}, {104, true},  {105, true}};
  for (const auto &[pid, gone] : gone_at_once) {
    // Also removes the callback set for 101, which would otherwise run in the rounds after it.
    time_ = {};
    // Outside the cache: nothing runs, the run ends after the parent wait.
    const std::vector<std::string> a{"--pid", std::to_string(pid), "--installer", "x.run",
                                     "--log", f_.log.string()};
    if (!gone) {
      time_.on_sleep = [&](Clock::duration since) {
        // Polls fall at 350, 700 and 1050 ms. The third is the first at or past one second, so the
        // file disappears there and exactly three sleeps are counted.
        if (since >= std::chrono::seconds(1)) fs::remove(proc_ / std::to_string(pid) / "stat");
      };
    }
    EXPECT_EQ(updater(a).main(), 1);
    EXPECT_EQ(sleeps_of(milliseconds(350)), gone ? 0U : 3U) << pid;
    // A valid id never takes the fixed pause, even when its process is already gone.
    EXPECT_EQ(sleeps_of(milliseconds(900)), 0U) << pid;
  }
  EXPECT_TRUE(
      contains(log(), "parent_pid=Some(101)\n[t] Waiting for parent process 101 to exit.\n"))
      << log();
}

TEST_F(UpdaterTest, AParentThatNeverExitsCancelsAfterTwoMinutes) {
  fake_process(200, "200 (Velmora) S 1");
  const fs::path package = f_.package("touch '" + (f_.root / "ran").string() + "'\n");
  std::vector<std::string> a = args(package);
  // The plus is accepted on input but not kept: the log below says 200.
  a.insert(a.end(), {"--pid", "+200"});
  EXPECT_EQ(updater(a).main(), 1);
  // 342 polls make 119.7 s, still under the limit; the 343rd reaches 120.05 s.
  EXPECT_EQ(time_.elapsed(), milliseconds(350) * 343); // the first poll at or past 120 s
  // The whole log is compared, which also shows that neither the installer nor the old program was
  // started after the cancellation.
  EXPECT_EQ(log(), "[t] Updater started. installer='" + package.string() + "', app='" +
                       f_.app.string() +
                       "', parent_pid=Some(200)\n"
                       "[t] Waiting for parent process 200 to exit.\n"
                       "[t] Parent process did not exit; update was cancelled without changing "
                       "files.\n");
  EXPECT_FALSE(fs::exists(f_.root / "ran"));
  EXPECT_TRUE(fs::exists(package));
  EXPECT_FALSE(fs::exists(f_.record)); // nothing started
}

TEST_F(UpdaterTest, AZombieParentHasExited) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // `_exit` skips the exit handlers and buffered output that the child copied from the test
  // process.
  if (child == 0) ::_exit(0);
  // Not reaped until the end: a zombie while the updater looks.
  std::error_code error;
  // The child ends in its own time, so the test waits until the kernel reports Z before the
  // updater looks.
  while (true) {
    const std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
    if (contains(stat, ") Z")) break;
    std::this_thread::yield();
  }
  ::updater::Seams s = seams();
  // The real process table is needed here, since the zombie is a real one.
  s.proc_root = "/proc";
  Updater u({"u", "--pid", std::to_string(child), "--installer", "x.run", "--log", f_.log.string()},
            s);
  EXPECT_EQ(u.main(), 1);
  // The process still has its entry in /proc, yet not one poll is made: state Z is as good as
  // gone.
  EXPECT_EQ(sleeps_of(milliseconds(350)), 0U);
  ::waitpid(child, nullptr, 0);
}

TEST_F(UpdaterTest, ProcessesAreCountedByTheirExecutable) {
  const fs::path other = f_.install / "Other";
  write_file(other, "x");
  const fs::path link = f_.root / "link-to-app";
  fs::create_symlink(f_.app, link);
  fake_process(300, "300 (a) S", f_.app);
  fake_process(301, "301 (b) S", link); // resolved to the app
  fake_process(302, "302 (c) S", other);
  fake_process(303, "303 (d) S", f_.root / "gone (deleted)"); // kept raw, not the app
  // Entries that are not plain numbers are passed over although their links name the program;
  // "12x" shows that leading digits are not enough.
  fs::create_directories(proc_ / "self");
  fs::create_symlink(f_.app, proc_ / "self" / "exe");
  fs::create_directories(proc_ / "12x");
  fs::create_symlink(f_.app, proc_ / "12x" / "exe");
  fs::create_directories(proc_ / "304"); // no exe link: skipped
  const Updater u = updater({});
  // Processes 300 and 301; 301 counts because its link is resolved before the comparison.
  EXPECT_EQ(u.app_process_count(f_.app), 2U);
  // The path asked for is resolved too, so a link to the program gives the same count.
  EXPECT_EQ(u.app_process_count(link), 2U);
  EXPECT_EQ(u.app_process_count(std::nullopt), 0U);
  // A path that does not exist matches nothing, and neither does a missing path above; both give 0
  // rather than an error.
  EXPECT_EQ(u.app_process_count(f_.install / "missing"), 0U);
  ::updater::Seams no_proc = seams();
  no_proc.proc_root = f_.root / "no-proc";
  // A process folder that cannot be read also counts as no processes.
  EXPECT_EQ(Updater({"u"}, no_proc).app_process_count(f_.app), 0U);
}

TEST_F(UpdaterTest, OtherCopiesAreAwaitedTwentySecondsThenTheUpdateGoesOn) {
  fake_process(400, "400 (Velmora) S", f_.app);
  const fs::path package = f_.package("exit 0\n");
  EXPECT_EQ(updater(args(package)).main(), 0);
  // 20 s in steps of 250 ms make 80 polls; the fake process never goes away, so the wait runs to
  // its end.
  EXPECT_EQ(sleeps_of(milliseconds(250)), 80U);
  const std::string lines = log();
  EXPECT_TRUE(contains(lines, "[t] Timed out waiting for auxiliary Velmora processes; continuing "
                              "with atomic replacement.\n[t] Starting installer.\n"))
      << lines;
  // The copy still runs and counts in the baseline: only a copy more than that stops the start.
  EXPECT_TRUE(contains(lines, "Started updated app"));
  EXPECT_TRUE(lines.ends_with("[t] Updater finished.\n")) << lines;
}

TEST_F(UpdaterTest, AFailingInstallerKeepsThePackageAndRelaunches) {
  const fs::path package = f_.package("exit 3\n");
  // Its name matches the clean-up's prefix, so its survival shows that the clean-up was skipped
  // and did not merely spare the current package.
  write_file(f_.cache / "VelmoraSetup-1.0.run", "older");
  // A non-zero installer exit makes the run fail, but the installed program is started again all
  // the same.
  EXPECT_EQ(updater(args(package)).main(), 1);
  const std::string lines = log();
  EXPECT_TRUE(contains(lines, "[t] Starting installer.\n"
                              "[t] Installer process exited with status exit status: 3.\n"
                              "[t] Update installation failed; the downloaded package was kept "
                              "for diagnostics.\n[t] Started updated app '" +
                                  f_.app.string() + "' with PID "))
      << lines;
  EXPECT_FALSE(contains(lines, "Updater finished."));
  EXPECT_TRUE(fs::exists(package));
  EXPECT_TRUE(fs::exists(f_.cache / "VelmoraSetup-1.0.run")); // no clean-up either
  ASSERT_TRUE(eventually_started(1));
}

TEST_F(UpdaterTest, AnInstallerKilledBySignal) {
  // The shell kills itself, so there is no exit code at all, and the updater must treat that as a
  // failure too.
  const fs::path package = f_.package("kill -9 $$\n");
  EXPECT_EQ(updater(args(package)).main(), 1);
  EXPECT_TRUE(contains(log(), "[t] Installer process exited with status signal: 9 (SIGKILL).\n"
                              "[t] Update installation failed;"))
      << log();
  EXPECT_TRUE(fs::exists(package));
}

TEST_F(UpdaterTest, TheInstallerGetsTheUpdateVariablesAndNoneOfThePrivateOnes) {
  // Held by pointer so that growing the vector never moves a guard; each variable stays set until
  // the end of the test.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char *name : private_names)
    env.push_back(std::make_unique<ScopedEnv>(name, "/private"));
  env.push_back(std::make_unique<ScopedEnv>("VELMORA_KEPT", "kept value"));
  // An old value that the installer must not see; it gets 1 instead.
  env.push_back(std::make_unique<ScopedEnv>("VELMORA_AUTO_UPDATE", "stale"));
  const fs::path seen = f_.root / "installer-env.txt";
  const fs::path fds = f_.root / "installer-fds.txt";
  const fs::path package =
      f_.package("env > '" + seen.string() + "'\nls /proc/$$/fd > '" + fds.string() + "'\n");
  EXPECT_EQ(updater(args(package)).main(), 0);
  std::set<std::string> installer_env;
  std::istringstream lines(read_file(seen));
  for (std::string line; std::getline(lines, line);)
    installer_env.insert(line);
  // Whole "NAME=value" lines are compared, so a variable with another value would not pass.
  EXPECT_TRUE(installer_env.contains("VELMORA_AUTO_UPDATE=1"));
  EXPECT_TRUE(installer_env.contains("VELMORA_LAUNCH_AFTER_UPDATE=0"));
  // The install folder is the folder of the path given with --app.
  EXPECT_TRUE(installer_env.contains("VELMORA_INSTALL_DIR=" + f_.install.string()));
  EXPECT_TRUE(installer_env.contains("VELMORA_KEPT=kept value"));
  for (const char *name : private_names)
    EXPECT_FALSE(has_variable(installer_env, name)) << name;

  // The relaunched program inherits ours, without the private ones and the update variables.
  ASSERT_TRUE(eventually_started(1));
  const AppStart start = read_starts(f_.record).front();
  EXPECT_TRUE(start.env.contains("VELMORA_KEPT=kept value"));
  // The stale value is back, so the update variables were set for the installer alone and not in
  // the updater's own environment.
  EXPECT_TRUE(start.env.contains("VELMORA_AUTO_UPDATE=stale"));
  EXPECT_FALSE(has_variable(start.env, "VELMORA_INSTALL_DIR"));
  for (const char *name : private_names)
    EXPECT_FALSE(has_variable(start.env, name)) << name;
  // The program gets its own path as argv[0] and no other arguments.
  EXPECT_EQ(start.args, std::vector<std::string>{f_.app.string()});
  // Both sides are made canonical, since the folder may be reached through a link and the program
  // reports the resolved one.
  EXPECT_EQ(fs::canonical(start.cwd), fs::canonical(f_.install));
  // Standard streams only; our test process has many more open.
  EXPECT_EQ(start.fds, (std::set<int>{0, 1, 2}));
}

TEST_F(UpdaterTest, WithoutAnAppPathThereIsNoInstallFolderVariable) {
  const fs::path seen = f_.root / "installer-env.txt";
  const fs::path package = f_.package("env > '" + seen.string() + "'\n");
  // Without --app there is no path to take the folder from, so the variable is left out rather
  // than set empty.
  EXPECT_EQ(updater({"--installer", package.string(), "--log", f_.log.string()}).main(), 0);
  EXPECT_FALSE(contains(read_file(seen), "VELMORA_INSTALL_DIR="));
  EXPECT_TRUE(contains(log(), "app='<none>'"));
}

TEST_F(UpdaterTest, TheSettleWaitCountsFromTheReappearance) {
  const fs::path package = f_.package("exit 0\n");
  const fs::path aside = f_.root / "aside";
  std::size_t settle_polls = 0;
  // The program is there for the first two polls, gone for the next two, then back.
  time_.on_sleep = [&](Clock::duration) {
    // Only the 750 ms pauses are counted; those before the installer have other lengths.
    if (time_.sleeps.back() != milliseconds(750)) return;
    ++settle_polls;
    // Gone at 1.5 s, before the first presence has lasted long enough to settle.
    if (settle_polls == 2) fs::rename(f_.app, aside);
    if (settle_polls == 4) fs::rename(aside, f_.app);
  };
  EXPECT_EQ(updater(args(package)).main(), 0);
  // Back at 3 s; more than two whole seconds later is 6 s: eight polls of 750 ms.
  EXPECT_EQ(sleeps_of(milliseconds(750)), 8U);
  EXPECT_FALSE(contains(log(), "settle wait timed out"));
}

TEST_F(UpdaterTest, APresentProgramSettlesAfterThreeSeconds) {
  const fs::path package = f_.package("exit 0\n");
  EXPECT_EQ(updater(args(package)).main(), 0);
  // Present from the start: 2.25 s is still two whole seconds, so the fourth poll at 3 s ends the
  // wait.
  EXPECT_EQ(sleeps_of(milliseconds(750)), 4U);
}

TEST_F(UpdaterTest, NoProgramTimesOutTheSettleWaitAndTheRelaunch) {
  // The installer below succeeds without putting the program back, so both waits look for a file
  // that never appears.
  fs::remove(f_.app);
  const fs::path package = f_.package("exit 0\n");
  // Neither time-out makes the update fail, because the installer itself reported success.
  EXPECT_EQ(updater(args(package)).main(), 0);
  // 180 s of settle polls, then 30 s of relaunch polls.
  EXPECT_EQ(sleeps_of(milliseconds(750)), 240U + 40U);
  const std::string lines = log();
  EXPECT_TRUE(contains(lines, "[t] Installer settle wait timed out.\n"
                              "[t] Updated app launch timed out.\n"
                              "[t] Updater finished.\n"))
      << lines;
}

TEST_F(UpdaterTest, WithoutAppTheProgramBesideTheUpdaterIsStarted) {
  // The updater runs from the cache: its folder's "app" subfolder holds the fallback.
  fs::create_directories(f_.cache / "app");
  fs::copy_file(FAKE_APP_PATH, f_.cache / "app" / "Velmora");
  const fs::path package = f_.package("exit 0\n");
  EXPECT_EQ(updater({"--installer", package.string(), "--log", f_.log.string()}).main(), 0);
  ASSERT_TRUE(eventually_started(1));
  // The recorded argv[0] tells which file was started.
  EXPECT_EQ(read_starts(f_.record).front().args,
            std::vector<std::string>{(f_.cache / "app" / "Velmora").string()});
}

TEST_F(UpdaterTest, TheLauncherScriptIsPreferred) {
  const fs::path launcher = f_.install / "Velmora-launcher.sh";
  // `exec` keeps the launcher's pid for the program, and the extra argument marks a start that
  // went through the script.
  write_script(launcher, "exec \"$(dirname \"$0\")/Velmora\" from-launcher\n");
  const fs::path package = f_.package("exit 0\n");
  EXPECT_EQ(updater(args(package)).main(), 0);
  EXPECT_TRUE(contains(log(), "[t] Started updated app '" + launcher.string() + "' with PID "))
      << log();
  ASSERT_TRUE(eventually_started(1));
  EXPECT_EQ(read_starts(f_.record).front().args.back(), "from-launcher");
}

TEST_F(UpdaterTest, AProgramThatCannotStartIsRetriedUntilTheLimit) {
  // The file exists, so the settle wait passes; only the start itself can fail. With no execute
  // bit at all, even root is refused.
  fs::permissions(f_.app, fs::perms::owner_read | fs::perms::owner_write); // not executable
  const fs::path package = f_.package("exit 0\n");
  EXPECT_EQ(updater(args(package)).main(), 0);
  const std::string lines = log();
  const std::string failure =
      "[t] Could not start updated app '" + f_.app.string() + "': Permission denied\n";
  // Three lines up to the installer's exit, 40 failed starts 750 ms apart, then the launch
  // time-out and the finish.
  EXPECT_EQ(std::ranges::count(lines, '\n'), 3 + 40 + 2) << lines; // tried at 0 s to 29.25 s
  EXPECT_TRUE(contains(lines, failure + failure)) << lines;
  EXPECT_TRUE(contains(lines, "[t] Updated app launch timed out.\n")) << lines;
}

TEST_F(UpdaterTest, AnInstallerThatStartedTheProgramIsNotFollowedByASecondStart) {
  ::updater::Seams s = seams();
  // The program started by the installer is a real process and would not appear in the fake
  // process folder.
  s.proc_root = "/proc"; // the count reads the real process table
  // The new program must still be running when the updater counts; one that had already ended
  // would be started again.
  ScopedEnv stays("FAKE_APP_SECONDS", "60");
  // It replaces the program, starts the new one and returns once that one runs.
  fs::copy_file(FAKE_APP_PATH, f_.install / "new-Velmora");
  // The program runs in the background, and the loop holds the installer until "end" is in the
  // record. Without it the installer could return before the start is recorded. The sleeps here
  // are in real time.
  const fs::path package =
      f_.package("mv \"$VELMORA_INSTALL_DIR/new-Velmora\" \"$VELMORA_INSTALL_DIR/Velmora\"\n"
                 "\"$VELMORA_INSTALL_DIR/Velmora\" &\n"
                 "while ! grep -q '^end$' '" +
                 f_.record.string() + "' 2>/dev/null; do sleep 0.05; done\n");
  Updater u(
      {"u", "--app", f_.app.string(), "--installer", package.string(), "--log", f_.log.string()},
      s);
  EXPECT_EQ(u.main(), 0);
  EXPECT_FALSE(contains(log(), "Started updated app")) << log();
  // Exactly one start, the installer's own.
  EXPECT_EQ(read_starts(f_.record).size(), 1U);
  EXPECT_TRUE(contains(log(), "[t] Updater finished.\n"));
}

TEST_F(UpdaterTest, TheCleanUpTakesOurLeftoversOnly) {
  const fs::path package = f_.package("exit 0\n");
  // The two endings match in any case, so "a.TMP" and "b.Download" go, while the prefix is
  // case-sensitive and "velmorasetup-x" stays. The bare ".tmp" stays too: to std::filesystem it is
  // a name without an extension. "Updater-123" is the updater's own file.
  for (const char *name : {"VelmoraSetup-x", "a.TMP", "b.Download", "velmorasetup-x", "Updater-123",
                           "notes.txt", ".tmp"})
    write_file(f_.cache / name, "x");
  // The name matches, but folders are left alone.
  fs::create_directories(f_.cache / "VelmoraSetup-folder");
  // A link to a file outside: the link goes, its target stays.
  write_file(f_.root / "outside.tmp", "x");
  fs::create_symlink(f_.root / "outside.tmp", f_.cache / "link.tmp");
  EXPECT_EQ(updater(args(package)).main(), 0);
  std::set<std::string> left;
  for (const auto &entry : fs::directory_iterator(f_.cache))
    left.insert(entry.path().filename().string());
  // The package just installed and its .sig file are gone as well, since both names begin with the
  // prefix.
  EXPECT_EQ(left, (std::set<std::string>{"velmorasetup-x", "Updater-123", "notes.txt", ".tmp",
                                         "VelmoraSetup-folder"}));
  EXPECT_TRUE(fs::exists(f_.root / "outside.tmp"));
}

TEST_F(UpdaterTest, AnInstallerOutsideTheCacheNeverRunsAndNothingIsDeleted) {
  const fs::path elsewhere = f_.root / "elsewhere";
  const fs::path ran = f_.root / "ran";
  // The signature made for it is valid, so the location alone is the reason for the refusal.
  write_script(elsewhere / "VelmoraSetup-2.0.run", "touch '" + ran.string() + "'\n");
  write_file(elsewhere / "VelmoraSetup-2.0.run.sig",
             sign(read_file(elsewhere / "VelmoraSetup-2.0.run")));
  write_file(elsewhere / "VelmoraSetup-old", "x");
  write_file(f_.cache / "VelmoraSetup-old", "x");
  // The default is relative to the working folder: no folder, so outside as well.
  for (const std::optional<fs::path> &installer :
       {std::optional<fs::path>(elsewhere / "VelmoraSetup-2.0.run"), std::optional<fs::path>()}) {
    // Each round starts with an empty log, so the text below cannot come from the round before.
    fs::remove(f_.log);
    std::vector<std::string> a{"--app", f_.app.string(), "--log", f_.log.string()};
    if (installer) a.insert(a.end(), {"--installer", installer->string()});
    EXPECT_EQ(updater(a).main(), 1);
    EXPECT_TRUE(contains(log(), "[t] Installer cache cleanup was skipped because the path is "
                                "outside the update cache.\n[t] Update package failed "
                                "verification; nothing was run.\n[t] Started updated app"))
        << log();
  }
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_TRUE(fs::exists(elsewhere / "VelmoraSetup-2.0.run"));
  EXPECT_TRUE(fs::exists(elsewhere / "VelmoraSetup-old"));
  // The clean-up is skipped altogether, so even a matching leftover inside the real cache stays.
  EXPECT_TRUE(fs::exists(f_.cache / "VelmoraSetup-old"));
}

TEST_F(UpdaterTest, APackageThatDoesNotVerifyNeverRuns) {
  const fs::path ran = f_.root / "ran";
  const std::string body = "touch '" + ran.string() + "'\n";
  struct Case {
    const char *name;
    // Damages a package that was correctly signed a moment before; `reason` is the text the log
    // must then contain.
    std::function<void(const fs::path &package)> spoil;
    const char *reason;
  };
  // Each case breaks one thing only. The 5000 characters are far beyond a genuine signature, whose
  // 64 bytes make 88 characters of base64.
  const std::vector<Case> cases = {
      {"one byte changed",
       [](const fs::path &p) {
         std::string bytes = read_file(p);
         // The last newline becomes a space. A shell would still run the command, so only the
         // signature check can keep `ran` from appearing.
         bytes.back() = ' ';
         write_file(p, bytes);
       },
       "Update signature is invalid."},
      {"no signature", [](const fs::path &p) { fs::remove(fs::path(p) += ".sig"); },
       "Could not read the update signature: No such file or directory"},
      {"empty signature", [](const fs::path &p) { write_file(fs::path(p) += ".sig", ""); },
       "Update signature is missing."},
      {"huge signature",
       [](const fs::path &p) { write_file(fs::path(p) += ".sig", std::string(5000, 'A')); },
       "Could not read the update signature: it is too large"},
      {"package is a link",
       [&](const fs::path &p) {
         // The content and the .sig file still match; the package is refused because its path is
         // now a link.
         fs::rename(p, f_.root / "real.run");
         fs::create_symlink(f_.root / "real.run", p);
       },
       "is not a regular file inside the update cache"},
  };
  for (const Case &c : cases) {
    fs::remove(f_.log);
    fs::remove(f_.root / "real.run");
    // Writes the package and its signature afresh, so damage from one case does not carry over to
    // the next.
    const fs::path package = f_.package(body);
    c.spoil(package);
    EXPECT_EQ(updater(args(package)).main(), 1) << c.name;
    const std::string lines = log();
    EXPECT_TRUE(contains(lines, c.reason)) << c.name << "\n" << lines;
    // A failed check still brings the installed program back.
    EXPECT_TRUE(contains(lines, "[t] Update package failed verification; nothing was run.\n"
                                "[t] Started updated app"))
        << c.name << "\n"
        << lines;
    EXPECT_FALSE(contains(lines, "Starting installer.")) << c.name;
    EXPECT_FALSE(fs::exists(ran)) << c.name;
  }
}

TEST_F(UpdaterTest, TheBytesThatRunAreTheOnesChecked) {
  // The installer appends a line to its file on disk as it runs; a shell reading that file would
  // run the new line next, the checked copy has no such line.
  const fs::path evil = f_.root / "evil";
  const fs::path on_disk = f_.cache / "VelmoraSetup-2.0.run";
  // printf adds the line "touch" with the path of `evil` to the package on disk. A shell reads its
  // script bit by bit, so it would meet that line right after the printf.
  const fs::path package =
      f_.package("printf 'touch %s\\n' '" + evil.string() + "' >> '" + on_disk.string() + "'\n");
  // Taken before the run, because the clean-up deletes the package afterwards.
  const std::size_t size = fs::file_size(package);
  EXPECT_EQ(updater(args(package)).main(), 0);
  EXPECT_FALSE(fs::exists(evil));
  EXPECT_FALSE(fs::exists(package)); // cleaned up after it ran
  EXPECT_GT(size, 0U);
}

TEST_F(UpdaterTest, AReleaseSignedWithOpenSslRuns) {
  // The development release and its signature, made by OpenSSL alone.
  const fs::path package = f_.cache / "VelmoraSetup-99.0.0.run";
  // The signature here does not come from `sign()`, so a mistake shared by that helper and the
  // updater's check could not hide.
  fs::copy_file(fs::path(UPDATE_DATA_DIR) / "dev-installer.run", package);
  fs::copy_file(fs::path(UPDATE_DATA_DIR) / "dev-installer.sig", fs::path(package) += ".sig");
  EXPECT_EQ(updater(args(package)).main(), 0);
  EXPECT_TRUE(contains(log(), "[t] Installer process exited with status exit status: 0.\n"))
      << log();
}

TEST_F(UpdaterTest, AnInstallerThatCannotStartEndsWithoutCleanUpOrNotification) {
  // Signed, but neither a program nor a script: the system cannot run it.
  const fs::path package = f_.cache / "VelmoraSetup-2.0.run";
  // There is no "#!" line and no executable format, so the kernel refuses the file with "Exec
  // format error".
  write_file(package, "plain words\n");
  // With the execute permission set, the failure cannot be "Permission denied" instead.
  fs::permissions(package, fs::perms::owner_all);
  // The signature is valid, so the run gets past the check and fails only at the start.
  write_file(fs::path(package) += ".sig", sign(read_file(package)));
  write_file(f_.cache / "a.tmp", "x");
  // Exit code 0, unlike a package that fails the check or an installer that reports failure, which
  // both give 1.
  EXPECT_EQ(updater(args(package)).main(), 0);
  const std::string lines = log();
  EXPECT_TRUE(contains(lines, "[t] Starting installer.\n[t] Could not start installer '" +
                                  package.string() +
                                  "': Exec format error\n[t] Started updated app"))
      << lines;
  EXPECT_FALSE(contains(lines, "Updater finished."));
  EXPECT_TRUE(fs::exists(package));
  // The leftover is still there, so the clean-up was never reached.
  EXPECT_TRUE(fs::exists(f_.cache / "a.tmp"));
}

TEST_F(UpdaterTest, AMissingInstallerCannotStart) {
  const fs::path package = f_.cache / "VelmoraSetup-2.0.run";
  fs::create_directories(f_.cache);
  write_file(f_.cache / "a.tmp", "x");
  // A package that is not there is reported as a failed start with exit code 0, not as a failed
  // check.
  EXPECT_EQ(updater(args(package)).main(), 0);
  const std::string lines = log();
  EXPECT_TRUE(contains(lines, "[t] Starting installer.\n[t] Could not start installer '" +
                                  package.string() +
                                  "': No such file or directory\n[t] Started updated app"))
      << lines;
  // The missing file must not be described as one that did not pass verification.
  EXPECT_FALSE(contains(lines, "verification")) << lines;
  EXPECT_FALSE(contains(lines, "Updater finished."));
  EXPECT_TRUE(fs::exists(f_.cache / "a.tmp"));
}

// ---- the log -----------------------------------------------------------------------------------

TEST_F(UpdaterTest, TheLogCandidatesInOrder) {
  const Updater with_all = updater({"--log", "/l/given.log", "--installer", "/i/pkg.run"});
  // The given log comes first, then the data folder, the installer's folder, and the temporary
  // folder last.
  EXPECT_EQ(with_all.log_candidates(),
            (std::vector<fs::path>{"/l/given.log", f_.data / "updater.log", "/i/updater.log",
                                   f_.root / "tmp" / "Velmora-updater.log"}));
  // A bare file name has no folder, so the candidate beside the installer drops out, as the given
  // log does without --log.
  const Updater bare = updater({"--installer", "pkg.run"});
  EXPECT_EQ(
      bare.log_candidates(),
      (std::vector<fs::path>{f_.data / "updater.log", f_.root / "tmp" / "Velmora-updater.log"}));
}

TEST_F(UpdaterTest, AnUnusableCandidateGivesTheLineToTheNext) {
  // The given log is a folder; the data root cannot be made (a file stands in its way).
  fs::create_directories(f_.log);
  // `f_` worked out its own paths earlier, so only the updater sees this blocked data root.
  ScopedEnv data("XDG_DATA_HOME", (f_.root / "blocked" / "data").string());
  write_file(f_.root / "blocked", "a file");
  // The test never creates "pkgs"; `log_line` has to make the folder before it can write there.
  const fs::path installer = f_.root / "pkgs" / "VelmoraSetup-2.0.run";
  updater({"--log", f_.log.string(), "--installer", installer.string()}).log_line("one");
  EXPECT_EQ(without_times(read_file(installer.parent_path() / "updater.log")), "[t] one\n");

  // Lines only ever append.
  updater({"--log", f_.log.string(), "--installer", installer.string()}).log_line("two");
  EXPECT_EQ(without_times(read_file(installer.parent_path() / "updater.log")),
            "[t] one\n[t] two\n");
}

TEST_F(UpdaterTest, ALogThatCannotTakeTheWholeLineGivesItToTheNext) {
  // The given log has reached the largest file this process may write, as on a full disk.
  constexpr rlim_t largest = 4096;
  // The file is already exactly at the limit, so not one more byte fits.
  write_file(f_.log, std::string(largest, 'x'));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  // Only the soft limit is lowered; the process may raise it again up to the unchanged hard limit.
  limited.rlim_cur = largest;
  // The default action of SIGXFSZ would end the test process. When it is ignored, the write fails
  // with an error the updater can act on.
  const auto handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  updater({"--log", f_.log.string()}).log_line("moved on");
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, handler);
  // No part of the line may be left in the first log when the next one takes it.
  EXPECT_EQ(read_file(f_.log), std::string(largest, 'x'));
  EXPECT_EQ(without_times(read_file(f_.data / "updater.log")), "[t] moved on\n");
}

TEST_F(UpdaterTest, AFileOrLinkPlantedInTheTemporaryFolderGetsNothing) {
  // A data folder that cannot be made (under a plain file) leaves the temporary folder's log.
  write_file(f_.root / "plain", "");
  ScopedEnv data("XDG_DATA_HOME", (f_.root / "plain" / "data").string());
  const fs::path temp_log = f_.root / "tmp" / "Velmora-updater.log";
  const fs::path target = f_.root / "target.txt";
  write_file(target, "kept\n");
  // The link has the exact name of the updater's last candidate, so following it would append to
  // `target`.
  fs::create_symlink(target, temp_log);
  // With no --log and a bare installer name only the data folder and the temporary folder remain.
  // Both refuse, and the line is lost without an error.
  updater({"--installer", "pkg.run"}).log_line("dropped");
  EXPECT_EQ(read_file(target), "kept\n");

  fs::remove(temp_log);
  updater({"--installer", "pkg.run"}).log_line("landed");
  EXPECT_EQ(without_times(read_file(temp_log)), "[t] landed\n");
  // The new log can be read and written by its owner only, even though the folder may be shared
  // with others.
  EXPECT_EQ(fs::status(temp_log).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// As nobody: a data root and installer folder it cannot write, a temporary folder it can.
TEST(UpdaterLog, DISABLED_UnwritableCandidatesAsNobody) {
  // The variable has to be set, which the next test does when it runs this one in a child process.
  // There are no checks here; that test reads the files afterwards.
  const fs::path where(std::getenv("UPDATER_NOBODY_FOLDER"));
  ScopedEnv data("XDG_DATA_HOME", (where / "root-data").string());
  ScopedEnv tmp("TMPDIR", (where / "open").string());
  const Updater u({"u", "--installer", (where / "root-pkgs" / "VelmoraSetup-2.0.run").string()},
                  {});
  u.log_line("as nobody");
  // Somebody else's file in the temporary folder is refused as well.
  ScopedEnv other_tmp("TMPDIR", (where / "planted").string());
  // The same updater now uses the other folder, so the temporary folder is looked up for every
  // line and not once at construction.
  u.log_line("never written");
}

TEST(UpdaterLog, UnwritableCandidatesFallToTheTemporaryFolder) {
  const fs::path where = test_folder() / "nobody";
  for (const char *folder : {"root-data", "root-pkgs", "open", "planted"})
    fs::create_directories(where / folder);
  // "open" and "planted" can be written by everyone; the two root folders keep their default
  // permissions and refuse nobody.
  for (const char *open : {"open", "planted"})
    fs::permissions(where / open, fs::perms::all);
  const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  // Nobody must be able to pass through every folder on the way down, or the child would fail for
  // the wrong reason.
  fs::permissions(test_folder(), readable);
  fs::permissions(where, readable);
  write_file(where / "planted" / "Velmora-updater.log", "root's\n");
  // Anyone may write this file, so permissions cannot be what protects it: it has to be refused
  // for belonging to another user.
  fs::permissions(where / "planted" / "Velmora-updater.log", fs::perms::all);
  // The child's own test folder goes where it may write.
  ScopedEnv tmp("TMPDIR", (where / "open").string());
  const ChildTestRun run =
      run_test_as_nobody("UpdaterLog.DISABLED_UnwritableCandidatesAsNobody",
                         "UPDATER_NOBODY_FOLDER", where, test_folder() / "nobody.log");
  ASSERT_TRUE(run.passed) << run.log;
  // Exactly one line: the second one did not end up here either.
  EXPECT_EQ(without_times(read_file(where / "open" / "Velmora-updater.log")), "[t] as nobody\n");
  // Not even a folder was created under the data root.
  EXPECT_FALSE(fs::exists(where / "root-data" / "orvane"));
  EXPECT_FALSE(fs::exists(where / "root-pkgs" / "updater.log"));
  EXPECT_EQ(read_file(where / "planted" / "Velmora-updater.log"), "root's\n");
}

} // namespace
} // namespace updater_test
