// The updater program as the hand-off starts it: its copy in the update cache, a parent to wait
// for, a descriptor left open by that parent, the private variables set, a signed installer that
// replaces the installed program, and the real notification tool talking to a notification
// service on the test's own session bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "support/fake_notification_server.hpp"
#include "updater/updater_fixture.hpp"

// Runs the updater as a separate process and judges it by what it leaves outside itself: its exit
// code, the log, the files the installer writes, the fake program's record, the cache and the
// calls a notification server receives. The fixture puts a copy of the updater into the cache, and
// each test signs a package, spawns the copy with `args()` and `env()`, and waits for its exit
// code. The log is complete once the updater has exited, but the relaunched program runs on its
// own, so its record has to be polled for.
extern char **environ;

namespace updater_program_test {
namespace {

using namespace velmora::testing;
using namespace velmora::testing::updater_fixture;

// A child of the test, started without a shell; `keep_open` reaches it as descriptor 7.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
            int keep_open = -1) {
  // Inherited entries come first and `extra_env` is only appended, so a name that is in both
  // appears twice.
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // The pointers are taken only after `env` has stopped growing; a reallocation would move the
  // strings and leave them dangling.
  std::vector<char *> envp;
  for (const std::string &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate carries no close-on-exec flag, so descriptor 7 is open in the child whatever
  // number `keep_open` has here.
  if (keep_open >= 0) posix_spawn_file_actions_adddup2(&actions, keep_open, 7);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and it takes `args[0]` as a path
  // without searching PATH.
  EXPECT_EQ(::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, which no real exit code from 0 to 255 can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class UpdaterProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(f_.root / "tmp");
    updater_ = f_.cache / "Updater-123";
    fs::copy_file(TEST_UPDATER_PATH, updater_);
  }
  void TearDown() override {
    // The relaunched programs are not children of this process, so they are killed by the pid they
    // recorded and not waited for. Without a record the list is empty and nothing is killed.
    for (const AppStart &start : read_starts(f_.record))
      ::kill(start.pid, SIGKILL);
  }
  std::vector<std::string> args(const fs::path &package, std::optional<pid_t> parent) const {
    std::vector<std::string> a{updater_.string()};
    if (parent) a.insert(a.end(), {"--pid", std::to_string(*parent)});
    a.insert(a.end(),
             {"--app", f_.app.string(), "--installer", package.string(), "--log", f_.log.string()});
    return a;
  }
  std::vector<std::string> env() const {
    // FAKE_APP_RECORD has to pass through the updater to the program it relaunches. The two
    // "/private" values must be dropped on the way, and VELMORA_KEPT shows that other variables
    // are not.
    return {"FAKE_APP_RECORD=" + f_.record.string(), "TMPDIR=" + (f_.root / "tmp").string(),
            "GST_REGISTRY=/private", "ORVANE_WHISPER_MODEL=/private", "VELMORA_KEPT=kept"};
  }
  std::string log() const { return without_times(read_file(f_.log)); }

  Folders f_;
  fs::path updater_;
};

TEST_F(UpdaterProgramTest, AWholeUpdate) {
  auto notifications = start_notification_server({"body"});
  ASSERT_TRUE(notifications);
  const fs::path installer_fds = f_.root / "installer-fds.txt";
  const fs::path installer_env = f_.root / "installer-env.txt";
  fs::copy_file(FAKE_APP_PATH, f_.install / "new-Velmora");
  // `$$` is the pid of the installer's shell, so the listing shows the descriptors the updater
  // gave it and not those of `ls`.
  const fs::path package = f_.package(
      "ls /proc/$$/fd > '" + installer_fds.string() + "'\n" + "env > '" + installer_env.string() +
      "'\n" + "mv \"$VELMORA_INSTALL_DIR/new-Velmora\" \"$VELMORA_INSTALL_DIR/Velmora\"\n");
  // A leftover of another version, there for the clean-up to remove.
  write_file(f_.cache / "VelmoraSetup-1.0.download", "an older download");

  const pid_t parent = spawn({"/bin/sleep", "100"}, {});
  const int leaked = ::open(f_.root.c_str(), O_RDONLY | O_DIRECTORY); // no close-on-exec
  ASSERT_GE(leaked, 0);
  const pid_t updater = spawn(args(package, parent), env(), leaked);
  ::close(leaked);
  ASSERT_TRUE(eventually([&] { return contains(log(), "Waiting for parent process"); }));
  std::this_thread::sleep_for(std::chrono::seconds(1)); // the parent lives on for a second
  // The installer writes this file first, so its absence shows that nothing ran while the parent
  // lived.
  EXPECT_FALSE(fs::exists(installer_fds));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_EQ(exit_code(updater), 0) << log();

  const std::string lines = log();
  // The expected text stops before the new program's PID, which cannot be known beforehand; the
  // end of the log is compared separately.
  const std::string expected_start =
      "[t] Updater started. installer='" + package.string() + "', app='" + f_.app.string() +
      "', parent_pid=Some(" + std::to_string(parent) + ")\n[t] Waiting for parent process " +
      std::to_string(parent) +
      " to exit.\n[t] Starting installer.\n[t] Installer process exited with status exit "
      "status: 0.\n[t] Started updated app '" +
      f_.app.string() + "' with PID ";
  EXPECT_TRUE(lines.starts_with(expected_start)) << lines;
  EXPECT_TRUE(lines.ends_with(".\n[t] Updater finished.\n")) << lines;

  // The parent's descriptor reached nobody.
  std::istringstream fds(read_file(installer_fds));
  for (std::string fd; std::getline(fds, fd);)
    EXPECT_NE(fd, "7");
  EXPECT_TRUE(contains(read_file(installer_env), "VELMORA_AUTO_UPDATE=1\n"));
  EXPECT_FALSE(contains(read_file(installer_env), "GST_REGISTRY="));
  // The updater does not wait for the program it starts, and a start counts only once its "end"
  // line is written, hence the polling.
  ASSERT_TRUE(eventually([&] { return read_starts(f_.record).size() == 1; }));
  const AppStart start = read_starts(f_.record).front();
  EXPECT_EQ(start.args, std::vector<std::string>{f_.app.string()});
  // An exact set: descriptor 7 or any other extra one would fail here.
  EXPECT_EQ(start.fds, (std::set<int>{0, 1, 2}));
  EXPECT_TRUE(start.env.contains("VELMORA_KEPT=kept"));
  EXPECT_FALSE(has_variable(start.env, "GST_REGISTRY"));
  EXPECT_FALSE(has_variable(start.env, "ORVANE_WHISPER_MODEL"));

  // The cache keeps the running copy only.
  std::set<std::string> left;
  for (const auto &entry : fs::directory_iterator(f_.cache))
    left.insert(entry.path().filename().string());
  // The package, its .sig file and the older download are all gone.
  EXPECT_EQ(left, std::set<std::string>{"Updater-123"});

  const auto notify = notifications->wait_for("Notify", std::chrono::seconds(30));
  ASSERT_TRUE(notify);
  const gchar *app_name = nullptr;
  guint32 replaces = 0;
  const gchar *icon = nullptr;
  const gchar *summary = nullptr;
  const gchar *body = nullptr;
  // The `&s` strings point into `notify->arguments` and are valid only while `notify` lives. The
  // null pointers skip the actions, the hints and the timeout.
  g_variant_get(notify->arguments, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary,
                &body, nullptr, nullptr, nullptr);
  EXPECT_STREQ(app_name, "Velmora");
  EXPECT_STREQ(icon, "velmora");
  EXPECT_STREQ(summary, "Velmora");
  EXPECT_STREQ(body, "Обновление завершено");
  const auto calls = notifications->calls();
  EXPECT_EQ(std::ranges::count_if(calls, [](const auto &c) { return c.method == "Notify"; }), 1);
}

TEST_F(UpdaterProgramTest, AChangedPackageNeverRunsAndNothingIsShown) {
  auto notifications = start_notification_server({"body"});
  ASSERT_TRUE(notifications);
  const fs::path ran = f_.root / "ran";
  const fs::path package = f_.package("touch '" + ran.string() + "'\n");
  std::string bytes = read_file(package);
  // The last byte is the newline, so size - 2 is the closing quote of the touch command. Rewriting
  // the file keeps its execute permission, so a lost permission cannot be what stops it.
  bytes[bytes.size() - 2] = 'x'; // one byte after the hand-off wrote the signature
  write_file(package, bytes);

  const pid_t updater = spawn(args(package, std::nullopt), env());
  // The exit code reports the refused update, even though the installed program is started again.
  EXPECT_EQ(exit_code(updater), 1);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_TRUE(fs::exists(package));
  const std::string lines = log();
  EXPECT_TRUE(contains(lines, "[t] Update signature is invalid.\n[t] Update package failed "
                              "verification; nothing was run.\n[t] Started updated app '" +
                                  f_.app.string() + "' with PID "))
      << lines;
  // The installed program comes back; the updater has ended, so no notification can follow.
  ASSERT_TRUE(eventually([&] { return read_starts(f_.record).size() == 1; }));
  EXPECT_TRUE(notifications->calls().empty());
}

} // namespace
} // namespace updater_program_test
