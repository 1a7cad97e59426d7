// The self-update as the interface runs it: version order and build labels, the check and
// download answers and their timers over the loopback download host, the hand-off to the fake
// `Updater` beside this binary and to a fake `xdg-open` on the PATH, the launch log and the
// install options backup, and the banner's words and clicks on a headless frame host.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "app/update_installer.hpp"
#include "app/update_state.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/service/media_cache.hpp"
#include "common/encoding.hpp"
#include "common/services.hpp"
#include "screens/update_banner.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/static_file.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace st = app::update_state::status;
namespace installer = app::update_installer;
namespace options = app::install_options;
using namespace std::chrono_literals;
using app::MessengerApp;
using app::update_manifest::UpdateManifest;
using app::update_package::DownloadedUpdate;
using app::update_state::compare_update_versions;
using app::update_state::manifest_offers_update;
using velmora::testing::HeadlessFrameHost;
using velmora::testing::ScopedEnv;
using velmora::testing::test_folder;

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path &path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // Truncating matters where a test writes a shorter text over a longer file, as with the damaged
  // options file, since old bytes would otherwise remain at the end.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Log lines with their "[{seconds}] " stamps as "[t] ", when each stamp is a number.
std::string without_times(std::string_view log) {
  std::string out;
  while (!log.empty()) {
    const auto end = log.find('\n');
    // For a last line without a newline, end is npos and substr takes the rest of the text.
    std::string_view line = log.substr(0, end);
    // The stamp must hold at least one digit, hence close > 1: all_of is true for an empty range,
    // so "[] x" would pass without it. In "[12] x" the bracket is at 3, the digits are "12", and
    // the line becomes "[t] x".
    const auto close = line.find("] ");
    if (line.starts_with("[") && close != std::string_view::npos && close > 1 &&
        std::ranges::all_of(line.substr(1, close - 1), [](char c) { return c >= '0' && c <= '9'; }))
      out += "[t] " + std::string(line.substr(close + 2));
    else
      out += line;
    // Leaving before the newline is added keeps the end of the text as it was, so a test can still
    // see whether the log's last line was finished.
    if (end == std::string_view::npos) break;
    out += '\n';
    log.remove_prefix(end + 1);
  }
  return out;
}

// Made by make-vectors.sh with OpenSSL, never by the code under test.
std::string vector(const std::string &name) { return read_file(fs::path(UPDATE_DATA_DIR) / name); }

// Waits for what a background thread does; a generous bound only so a broken build ends.
template <class Pred> bool eventually(Pred pred) {
  // The steady clock keeps the bound right if the system time changes. The condition is tested
  // before the first sleep, so a job that is already done costs no waiting.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

fs::path cache() { return services::app_data_directory() / "updates"; }

// The result has neither a digest nor a signature. That is enough for judging versions and drawing
// banners; tests that really download serve a manifest with both fields.
UpdateManifest manifest_of(std::string version, std::optional<std::string> build = std::nullopt) {
  UpdateManifest m;
  m.project = "messenger";
  m.version = std::move(version);
  m.build = std::move(build);
  m.download_url = "files/pkg.AppImage";
  return m;
}

// A package file in the cache and what its verification recorded.
DownloadedUpdate package_named(const std::string &name, std::string_view bytes = "package bytes") {
  const fs::path path = cache() / name;
  write_file(path, bytes);
  // The mode is set explicitly so that it does not depend on the umask. No execute bit is set at
  // the start, which lets the hand-off tests see whether one was added.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  const auto digest = app::update_package::sha256_of_file(path);
  // A helper that returns a value cannot use the ASSERT macros, so a failed digest is reported
  // here and replaced by an empty one to let the test go on.
  EXPECT_TRUE(digest);
  return DownloadedUpdate{manifest_of("1.0"), path, digest.value_or(app::update_package::Digest{})};
}

// ---- version order and build labels ----------------------------------------------------------

TEST(UpdateVersions, OrderTable) {
  struct Case {
    const char *a;
    const char *b;
    std::strong_ordering order;
  };
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  const auto greater = std::strong_ordering::greater;
  // Lists are compared number by number, and the first difference decides: "0.8.99" loses to
  // "0.9.0" at 8 against 9, before 99 is looked at. "beta.2" against "beta.10" is {1,2,3,0,2}
  // against {1,2,3,0,10}, so 10 is greater, where text order would say the opposite. If one list
  // is the start of the other, the shorter one is older. Any number of leading "v" letters is
  // dropped.
  for (const Case c : {
           Case{"0.9.0.1", "0.9.0", greater}, Case{"0.8.99", "0.9.0", less},
           Case{"1.0", "0.9.0", greater}, Case{" v0.9.0 ", "0.9.0", equal},
           Case{"vv1.0", "1.0", equal}, Case{"1.0", "1.0.0", less}, // the longer list wins
           // Every piece after "-" or "+" is one more number: a longer list is newer.
           Case{"0.9.0-1", "0.9.0", greater}, Case{"0.9.0+5", "0.9.0", greater},
           Case{"1.2.3-beta+7", "1.2.3", greater}, // 1, 2, 3, 0, 7
           Case{"1.2.3-beta", "1.2.3-0", equal},   // a word counts 0
           Case{"1.2.3+7", "1.2.3+8", less}, Case{"1.2.3-beta.2", "1.2.3-beta.10", less},
           Case{"1.2.4-beta", "1.2.3", greater}, Case{"1.2.3-rc.1", "1.2.3-rc.1", equal},
           Case{"1.2.3-99999999999", "1.2.3-0", equal}, // beyond 32 bits counts 0
       })
    EXPECT_EQ(compare_update_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateVersions, ManifestJudgingTable) {
  struct Case {
    UpdateManifest manifest;
    bool offered;
    const char *what;
  };
  UpdateManifest dated = manifest_of("0.9.0");
  dated.build_date = "2026-12-02";
  UpdateManifest other_os = manifest_of("0.9.1");
  other_os.os = "windows, macos";
  // The empty string makes build present but blank, which is not the same as leaving it out. In
  // the row above the build is absent and the date serves as the label.
  UpdateManifest no_label_but_date = manifest_of("0.9.0", "");
  no_label_but_date.build_date = "2026-12-02";
  // The running program is taken to be 0.9.0 with label 2026.12.01-fix. A different version number
  // decides by itself. With equal numbers, a label that differs after trimming and ignoring case
  // offers the update, and no label offers nothing. "0.8.9-7" becomes {0,8,9,7}, which is below
  // {0,9,0} in spite of its extra number.
  const std::vector<Case> cases{
      {manifest_of("v0.9.0", "2026.12.01-FIX "), false, "same label in another case"},
      {manifest_of("0.9.0", "2026.12.02"), true, "another label"},
      {manifest_of("0.9.0"), false, "no label at all"},
      {dated, true, "the build date as label"},
      {no_label_but_date, false, "a present but empty build outranks the date"},
      {manifest_of("0.9.0.1"), true, "newer"},
      {manifest_of("0.8.99"), false, "older"},
      {manifest_of("1.0"), true, "newer major"},
      {other_os, false, "another system"},
      {manifest_of("0.9.0-1"), true, "a further number after a dash"},
      {manifest_of("0.9.0+5", "2026.12.01-fix"), true, "a further number after a plus"},
      {manifest_of("0.8.9-7"), false, "older however long"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(manifest_offers_update(c.manifest, "0.9.0", "2026.12.01-fix"), c.offered) << c.what;
}

// ---- the state on a headless frame host --------------------------------------------------------

class UpdateStateTest : public ::testing::Test {
protected:
  // The order counts: the memory keyring and the manifest address must be in place before the app
  // object is built. The two flags are process-wide and are set back here, because an earlier test
  // may have left them changed.
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    account_ui::UNLOCK_HANDOFF.store(false);
    client_core::service::MEDIA_PREVIEWS_ENABLED.store(true);
    manifest_url_.emplace("ORVANE_UPDATE_MANIFEST_URL",
                          api_.base_url() + "/download/latest-linux.json");
    const std::vector<std::string> args{"/usr/bin/Velmora"};
    app_ = MessengerApp::new_with_core(host_, args, std::nullopt, std::nullopt,
                                       velmora::testing::signed_in_core(false));
    app_->language = client_core::localization::AppLanguage::English;
    // Past the start-up animation, so the repaint schedule shows only what the state asks for.
    app_->first_frame_time = -100.0;
  }
  void TearDown() override {
    // Workers still running would use the fake server and the window host, which are destroyed
    // after this call together with the fixture.
    EXPECT_TRUE(eventually([&] { return app_->live_threads.running() == 0; }));
  }

  void serve_manifest(const nlohmann::json &manifest) {
    api_.route("GET", "/download/latest-linux.json", fake::Reply::json(200, manifest.dump()));
  }
  void wait_for_jobs() {
    // The assertion returns from this helper alone, so a test goes on after a timeout. A finished
    // thread has merely sent its answer, and the status changes when the next update steps read
    // it.
    ASSERT_TRUE(eventually([&] { return app_->live_threads.running() == 0; }));
  }
  // One pass of the update steps at `now`, then the hand-off's answer.
  void steps(double now) {
    // Both calls run within one frame, in the order the tests rely on: the update steps may start
    // a hand-off, and its answer is then collected if it has arrived, otherwise in a later pass.
    host_.run_frame([&](app::FrameHost &host) {
      app_->run_update_steps(host, now);
      app_->finish_update_hand_off(host, now);
    });
  }
  std::size_t manifest_requests() const {
    std::size_t n = 0;
    // Package downloads go to the same server, so requests are counted by path and not in total.
    for (const auto &r : api_.requests())
      n += r.path == "/download/latest-linux.json" ? 1 : 0;
    return n;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  fake::FakeApi api_;
  std::optional<ScopedEnv> manifest_url_;
  HeadlessFrameHost host_;
  // Declared last and so destroyed first, while the host, the environment and the server declared
  // above it still exist.
  std::unique_ptr<MessengerApp> app_;
};

// Project and address are fixed so that the cases differ just in what is judged, the version and
// the build label. Callers add further fields, such as os or signature, to the returned object.
nlohmann::json manifest_json(const std::string &version, const std::string &build) {
  return {{"project", "messenger"},
          {"version", version},
          {"build", build},
          {"download_url", "files/pkg.AppImage"}};
}

TEST_F(UpdateStateTest, ASuccessfulCheckComesBackAfterThreeHours) {
  // Our own version and label, written as a release might: a "v", another case, a blank.
  std::string label(app::update_state::program_build_label());
  // Raising the label to capitals, with the "v" and the blank added below, makes every part differ
  // in spelling yet not in meaning. The expected answer is therefore that the program is up to
  // date.
  for (char &ch : label)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  serve_manifest(
      manifest_json("v" + std::string(app::update_state::program_version()), label + " "));
  app_->start_update_check(100);
  app_->start_update_check(100.5); // refused while the first runs
  EXPECT_TRUE(std::holds_alternative<st::Checking>(app_->update.status));
  // Starting a check books the next one 60 seconds later, 100 + 60. Had the second call been
  // accepted, the value would be 160.5.
  EXPECT_EQ(app_->next_update_check, 160);
  wait_for_jobs();
  EXPECT_GE(host_.wakes(), 1); // the thread woke the window when it sent
  EXPECT_EQ(manifest_requests(), 1U);

  steps(101);
  EXPECT_TRUE(std::holds_alternative<st::UpToDate>(app_->update.status));
  // The time of success is when the answer was read, 101, not when the check began. The next check
  // is due three hours after that: 101 + 10800 = 10901.
  EXPECT_EQ(app_->last_update_check, 101);
  EXPECT_EQ(app_->next_update_check, 101 + 10'800);
  // One second early must do nothing, and the due second itself starts the check, so the
  // comparison includes its bound.
  steps(10'900);
  EXPECT_FALSE(app_->update.check.running());
  steps(10'901);
  EXPECT_TRUE(app_->update.check.running());
  EXPECT_TRUE(std::holds_alternative<st::Checking>(app_->update.status));
}

TEST_F(UpdateStateTest, AFailedCheckRetriesAfterFifteenMinutes) {
  api_.route("GET", "/download/latest-linux.json", fake::Reply::status_only(503));
  app_->start_update_check(50);
  wait_for_jobs();
  steps(60);
  const auto *failed = std::get_if<st::Failed>(&app_->update.status);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->error.starts_with("Update manifest returned an error: ")) << failed->error;
  // Fifteen minutes from the moment the failure was read: 60 + 900 = 960. The time of the last
  // success stays 0, so a return to the foreground may still check at once.
  EXPECT_EQ(app_->next_update_check, 960);
  EXPECT_EQ(app_->last_update_check, 0);
  steps(959);
  EXPECT_FALSE(app_->update.check.running());
  steps(960);
  EXPECT_TRUE(app_->update.check.running());
}

TEST_F(UpdateStateTest, VanishedWorkersFailWithTheirFixedTexts) {
  { auto gone = app_->update.check.start(); }
  // The sending end was destroyed without an answer, as after a worker that ended early. The steps
  // must read that as a failure and book a retry at 70 + 900 = 970, or the status would stay at
  // checking for good.
  steps(70);
  ASSERT_TRUE(std::holds_alternative<st::Failed>(app_->update.status));
  EXPECT_EQ(std::get<st::Failed>(app_->update.status).error, "Update check worker stopped.");
  EXPECT_EQ(app_->next_update_check, 970);

  // A value far from 80 + 900 = 980, so that a retry booked by mistake would show.
  app_->next_update_check = 5'000;
  { auto gone = app_->update.download.start(); }
  steps(80);
  EXPECT_EQ(std::get<st::Failed>(app_->update.status).error, "Update download worker stopped.");
  EXPECT_EQ(app_->next_update_check, 5'000); // a download failure reschedules nothing
}

TEST_F(UpdateStateTest, ManifestsAreJudgedIntoTheirStates) {
  struct Case {
    nlohmann::json manifest;
    bool available;
  };
  // The version is far newer than the program's, so nothing but the system name can make this
  // manifest count as no update.
  nlohmann::json other_os = manifest_json("9.0", "x");
  other_os["os"] = "windows";
  const std::string own(app::update_state::program_version());
  const std::string own_label(app::update_state::program_build_label());
  // The second case depends on a label that differs from the program's own. A build that carried
  // this very label would turn it into the first case.
  ASSERT_NE(own_label, "2026.12.02");
  const std::vector<Case> cases{{manifest_json(own, own_label), false},
                                {manifest_json(own, "2026.12.02"), true},
                                {manifest_json(own + ".1-beta", "x"), true},
                                {manifest_json("0.0.0.1", "x"), false},
                                {other_os, false}};
  double now = 10;
  for (const Case &c : cases) {
    serve_manifest(c.manifest);
    // The status is reset so that the previous case cannot lend its result to this one. Time moves
    // on by one second per case, far below the three hours until the next timed check, so the
    // explicit call is what starts a check.
    app_->update.status = st::Idle{};
    app_->start_update_check(now);
    wait_for_jobs();
    steps(now += 1);
    EXPECT_EQ(std::holds_alternative<st::Available>(app_->update.status), c.available)
        << c.manifest.dump();
    EXPECT_EQ(std::holds_alternative<st::UpToDate>(app_->update.status), !c.available)
        << c.manifest.dump();
    EXPECT_FALSE(app_->update.download.running()); // automatic updates are off
  }
}

TEST_F(UpdateStateTest, TheForegroundRechecksAfterFiveMinutes) {
  serve_manifest(manifest_json("0.9.0", "2026.12.01-fix"));
  app_->last_update_check = 1'000;
  app_->next_update_check = 20'000;
  // A return to the foreground is a change from unfocused to focused between two passes, so both
  // passes are needed. A single focused pass would show no change.
  const auto away_then_back = [&](double now) {
    host_.viewport_script.focused = false;
    steps(now - 0.5);
    host_.viewport_script.focused = true;
    steps(now);
  };
  // The limit is 300 seconds since the last success at 1000: 1299 is one second short, 1300
  // reaches it. The next timed check is far off at 20000, so what starts here can come from the
  // focus alone.
  away_then_back(1'299);
  EXPECT_FALSE(app_->update.check.running());
  EXPECT_EQ(app_->next_update_check, 20'000);
  away_then_back(1'300);
  EXPECT_TRUE(app_->update.check.running());
  wait_for_jobs();
  steps(1'301);

  // With no successful check yet, any return to the foreground checks.
  app_->last_update_check = 0;
  app_->next_update_check = 20'000;
  away_then_back(1'400);
  EXPECT_TRUE(app_->update.check.running());
}

TEST_F(UpdateStateTest, BusyStatesHoldTheTimedCheck) {
  const DownloadedUpdate ready = package_named("VelmoraSetup-1.0.AppImage");
  // The timed check is overdue from the start, so any pass would begin one if the state did not
  // hold it back.
  app_->next_update_check = 0;
  for (const app::update_state::UpdateStatus &busy :
       {app::update_state::UpdateStatus(st::Downloading{manifest_of("1.0")}),
        app::update_state::UpdateStatus(st::Ready{ready}),
        app::update_state::UpdateStatus(st::Installing{})}) {
    app_->update.status = busy;
    steps(500);
    EXPECT_FALSE(app_->update.check.running()) << busy.index();
    // The status must stay what it was, since a check would replace it and the downloaded package
    // or the running installation would drop out of sight.
    EXPECT_EQ(app_->update.status.index(), busy.index());
  }
  // A running download holds it as well, whatever the status says.
  app_->update.status = st::Failed{"x"};
  // The returned sender must stay alive until the end of the test. If it were dropped, the steps
  // would see a worker that stopped, and the download would no longer count as running.
  auto download = app_->update.download.start();
  steps(501);
  EXPECT_FALSE(app_->update.check.running());
}

TEST_F(UpdateStateTest, TypingNoticesEndAtTheirTime) {
  app_->typing_notices["c:1"] = {"c", "ann", "Ann", 1, 10.0};
  app_->typing_notices["c:2"] = {"c", "bob", "Bob", 2, 20.0};
  // Puts the timed check out of reach, so that the pass deals with the notices alone.
  app_->next_update_check = 1e9;
  // A notice ends at its exact time: the one set for 10.0 is gone at 10.0, the one for 20.0
  // remains.
  steps(10.0);
  EXPECT_FALSE(app_->typing_notices.contains("c:1"));
  EXPECT_TRUE(app_->typing_notices.contains("c:2"));
}

TEST_F(UpdateStateTest, TheRepaintWaitsForTheNextCheck) {
  const double now = 50;
  app_->next_update_check = now + 5'000;
  auto in = app_->repaint_inputs(now);
  ASSERT_TRUE(in.next_deadline);
  // The deadline is the time left, not a clock value: the check is due at 5050 and now is 50, so
  // 5000 seconds remain, or 5,000,000 ms as a repaint delay.
  EXPECT_EQ(*in.next_deadline, 5'000);
  EXPECT_EQ(app::next_repaint_delay(in), 5'000'000ms);
  // Hidden in the tray the program still looks for updates on time.
  app_->hidden_in_tray = true;
  EXPECT_EQ(app::next_repaint_delay(app_->repaint_inputs(now)), 5'000'000ms);
  app_->hidden_in_tray = false;
  // A running check wakes the window itself; signed out, no timer waits at all.
  auto check = app_->update.check.start();
  EXPECT_FALSE(app_->repaint_inputs(now).next_deadline);
  // The check is cleared first so that the missing delay below is due to the missing profile and
  // not to the running check.
  app_->update.check.clear();
  app_->active_profile.reset();
  EXPECT_FALSE(app::next_repaint_delay(app_->repaint_inputs(now)));
  // The downloading banner's dots keep frames coming.
  auto download = app_->update.download.start();
  EXPECT_TRUE(app_->repaint_inputs(now).update_job);
}

// ---- automatic updates: download, verification and hand-off ----------------------------------

class AutomaticUpdateTest : public UpdateStateTest {
protected:
  void SetUp() override {
    // The base must run first, since it builds the app object whose setting is changed below. The
    // manifest served here carries the real digest and signature of the mounted package, so the
    // whole path from check to hand-off can succeed.
    UpdateStateTest::SetUp();
    file_.mount(api_, "/download/files/pkg.AppImage");
    nlohmann::json m = manifest_json("0.9.1", "b1");
    m["sha256"] = vector("package.sha256");
    m["signature"] = vector("package.sig");
    serve_manifest(m);
    app_->auto_updates = true;
    // The fake updater is started as a child process and learns from this variable where to write
    // what it received.
    record_env_.emplace("FAKE_UPDATER_RECORD", record_.string());
  }
  fs::path record_ = test_folder() / "updater-record.txt";
  fake::StaticFile file_{vector("package.AppImage"), {"\"p1\"", std::nullopt, true}};
  std::optional<ScopedEnv> record_env_;
};

TEST_F(AutomaticUpdateTest, ANewerReleaseDownloadsAndHandsOff) {
  app_->start_update_check(10);
  wait_for_jobs();
  steps(11);
  ASSERT_TRUE(std::holds_alternative<st::Downloading>(app_->update.status));
  EXPECT_EQ(std::get<st::Downloading>(app_->update.status).manifest.version, "0.9.1");
  // Three rounds of waiting and stepping are needed, one per background job: check, download and
  // hand-off. A pass reads the answer of one job and starts the next.
  wait_for_jobs();
  steps(12); // Ready, then at once the hand-off
  EXPECT_TRUE(std::holds_alternative<st::Installing>(app_->update.status));
  wait_for_jobs();
  steps(13);
  EXPECT_TRUE(app_->update_installer_launched);
  EXPECT_EQ(host_.count<app::command::Close>(), 1U);
  // The updater is a separate process and not among the app's counted threads, so its record has
  // to be polled for.
  ASSERT_TRUE(eventually([&] { return fs::exists(record_); }));
  EXPECT_NE(read_file(record_).find("arg=" + (cache() / "VelmoraSetup-0.9.1.AppImage").string()),
            std::string::npos);
}

TEST_F(AutomaticUpdateTest, TheHandOffWaitsWhileASendIsPending) {
  app_->send_workers.emplace_back();
  // Holding this sender keeps the message in the sending state. The app must not close and lose
  // it, so the verified package waits.
  auto pending = app_->send_workers.back().start();
  app_->start_update_check(10);
  wait_for_jobs();
  steps(11);
  wait_for_jobs();
  // Two passes, because the first reads the download's answer and a later one could still start
  // the hand-off wrongly.
  steps(12);
  steps(13);
  EXPECT_TRUE(std::holds_alternative<st::Ready>(app_->update.status));
  EXPECT_FALSE(app_->update.hand_off.running());
  EXPECT_FALSE(app_->update_installer_launched);

  // With the pending send gone, the next pass goes ahead with no click and no new check: the
  // waiting state is looked at again in every pass.
  app_->send_workers.clear();
  steps(14);
  EXPECT_TRUE(std::holds_alternative<st::Installing>(app_->update.status));
  wait_for_jobs();
  steps(15);
  EXPECT_TRUE(app_->update_installer_launched);
}

// ---- the hand-off ----------------------------------------------------------------------------

struct UpdaterRecord {
  std::vector<std::string> args;
  std::string cwd;
  std::set<std::string> env;
  // Environment entries and descriptors are sets because their order carries no meaning. The
  // arguments stay a list, since there the order is part of the contract.
  std::set<int> fds;
};

UpdaterRecord read_record(const fs::path &path) {
  // The record has one item per line with its kind in front: "fd=2" adds descriptor 2. Lines with
  // another beginning are skipped, and a missing file gives an empty record.
  UpdaterRecord r;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("arg=")) r.args.push_back(line.substr(4));
    if (line.starts_with("cwd=")) r.cwd = line.substr(4);
    if (line.starts_with("env=")) r.env.insert(line.substr(4));
    if (line.starts_with("fd=")) r.fds.insert(std::stoi(line.substr(3)));
  }
  return r;
}

class HandOffTest : public UpdateStateTest {
protected:
  void SetUp() override {
    // The base fixture leaves automatic updates alone, so in these tests a hand-off starts when a
    // test asks for it.
    UpdateStateTest::SetUp();
    record_env_.emplace("FAKE_UPDATER_RECORD", record_.string());
  }
  // The banner's way in: from `Ready`.
  void hand_off(const DownloadedUpdate &d) {
    // A failed attempt returns to the ready state or ends in failure, so it is set afresh here and
    // the helper can be called several times in one test. The launch switches to installing at
    // once, then the work runs on a thread and the step at 21 reads its outcome.
    app_->update.status = st::Ready{d};
    app_->launch_update_installer(d, 20);
    EXPECT_TRUE(std::holds_alternative<st::Installing>(app_->update.status));
    wait_for_jobs();
    steps(21);
  }
  std::string toast() const { return app_->toast ? app_->toast->text : ""; }
  // A folder with only an `xdg-open` that logs its arguments and exits with `status`.
  fs::path opener_folder(std::optional<int> status) {
    // The tests make this folder the whole PATH. The script therefore names /bin/sh in full and
    // uses printf, which common shells have built in. With no status given, the folder stays empty
    // and starting the opener fails.
    const fs::path bin = test_folder() / "bin";
    fs::create_directories(bin);
    if (status) {
      // One line is written per argument, so the log also shows that the opener received exactly
      // one.
      write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                       (test_folder() / "opener.log").string() + "'\nexit " +
                                       std::to_string(*status) + "\n");
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    return bin;
  }
  fs::path record_ = test_folder() / "updater-record.txt";
  std::optional<ScopedEnv> record_env_;
};

TEST_F(HandOffTest, ASelfContainedPackageGoesToTheUpdaterCopy) {
  const char *private_names[] = {
      "LD_LIBRARY_PATH",        "DYLD_LIBRARY_PATH",          "GST_PLUGIN_PATH",
      "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER",
      "GST_REGISTRY",           "ORVANE_FFMPEG_PATH",         "ORVANE_WHISPER_MODEL"};
  // The scoped variables are collected so that they stay set until the end of the test, covering
  // both the thread that prepares the hand-off and the start of the child.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char *name : private_names)
    env.push_back(std::make_unique<ScopedEnv>(name, "/private"));
  env.push_back(std::make_unique<ScopedEnv>("VELMORA_KEPT", "kept value"));

  // The capital ending takes the updater route just as the usual spelling does.
  DownloadedUpdate d = package_named("VelmoraSetup-1.0.APPIMAGE");
  d.manifest.signature = "c2lnbmVkIGJ5IHRoZSBtYWtlcg==";
  hand_off(d);
  EXPECT_EQ(toast(), "Restarting to update");
  // The updater checks the package again against the manifest's signature, left beside it.
  const fs::path signature = cache() / "VelmoraSetup-1.0.APPIMAGE.sig";
  EXPECT_EQ(read_file(signature), "c2lnbmVkIGJ5IHRoZSBtYWtlcg==");
  // The signature file is readable and writable by its owner only, and no temporary file is left
  // beside it, so the updater finds a complete text under the final name.
  EXPECT_EQ(fs::status(signature).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(cache() / "VelmoraSetup-1.0.APPIMAGE.sig.tmp"));
  EXPECT_EQ(host_.count<app::command::Close>(), 1U);
  EXPECT_TRUE(app_->update_installer_launched);
  EXPECT_TRUE(std::holds_alternative<st::Installing>(app_->update.status));

  ASSERT_TRUE(eventually([&] { return fs::exists(record_); }));
  const UpdaterRecord r = read_record(record_);
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path log = services::app_data_directory() / "updater.log";
  // The process id tells the updater which program it is dealing with, and the other pairs name
  // the program to replace, the package and the log to continue. Both sides depend on these names
  // and this order.
  EXPECT_EQ(r.args,
            (std::vector<std::string>{"--pid", std::to_string(::getpid()), "--app", exe.string(),
                                      "--installer", d.path.string(), "--log", log.string()}));
  // Both paths are made canonical because the child reports its folder with links resolved, while
  // the cache path may run through one.
  EXPECT_EQ(fs::canonical(r.cwd), fs::canonical(cache()));
  // The equals sign is part of the comparison, so a longer name that starts the same way does not
  // count as a match. The kept variable and HOME below show that the rest of the environment is
  // passed on.
  for (const char *name : private_names)
    for (const auto &entry : r.env)
      EXPECT_FALSE(entry.starts_with(std::string(name) + "=")) << entry;
  EXPECT_TRUE(r.env.contains("VELMORA_KEPT=kept value"));
  EXPECT_TRUE(r.env.contains("HOME=" + std::string(std::getenv("HOME"))));
  // Just the three standard streams may be open in the child. Any other number would be a file or
  // socket of this program that stays open after it has ended.
  EXPECT_EQ(r.fds, (std::set<int>{0, 1, 2}));

  // The updater runs from a copy in the cache, named after this process. The installed one beside
  // the program stays unused and can be replaced by the update.
  const fs::path copy = cache() / ("Updater-" + std::to_string(::getpid()));
  EXPECT_EQ(read_file(copy), read_file(exe.parent_path() / "Updater"));
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::owner_all, fs::perms::owner_all);
  // The package runs for its owner only.
  const fs::perms package = fs::status(d.path).permissions();
  // The package began without any execute bit, so the owner's bit was added by the hand-off.
  EXPECT_NE(package & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(package & (fs::perms::group_exec | fs::perms::others_exec), fs::perms::none);

  // The process id in the second line differs from run to run, so the log is matched at its
  // beginning and end, and the two newlines rule out further lines.
  const std::string lines = without_times(read_file(log));
  const std::string prepared = "[t] Preparing Linux updater. app='" + exe.string() +
                               "', installed_updater='" + (exe.parent_path() / "Updater").string() +
                               "', installer='" + d.path.string() + "'\n";
  EXPECT_TRUE(lines.starts_with(prepared + "[t] Started Linux updater PID ")) << lines;
  EXPECT_TRUE(lines.ends_with(".\n")) << lines;
  EXPECT_EQ(std::ranges::count(lines, '\n'), 2);
}

TEST_F(HandOffTest, NoCheckOrDownloadTouchesTheCacheWhileTheUpdaterHasThePackage) {
  // The settings page's update row starts a check in any other state, Installing included.
  serve_manifest(manifest_json("9.0.0", "b"));
  const DownloadedUpdate d = package_named("VelmoraSetup-1.0.AppImage");
  app_->update.status = st::Ready{d};
  app_->launch_update_installer(d, 20);
  // The first round runs while the hand-off is under way or just done, the second after its
  // success has been read. Both must refuse, because the updater needs the package until it has
  // finished.
  for (int attempt = 0; attempt < 2; ++attempt) {
    app_->start_update_check(20);
    app_->start_update_download(d.manifest);
    EXPECT_TRUE(std::holds_alternative<st::Installing>(app_->update.status));
    EXPECT_FALSE(app_->update.check.running());
    EXPECT_FALSE(app_->update.download.running());
    if (attempt == 0) { // and once the updater has started, until the program ends
      wait_for_jobs();
      steps(21);
      ASSERT_TRUE(app_->update_installer_launched);
    }
  }
  EXPECT_EQ(manifest_requests(), 0u);
  EXPECT_TRUE(fs::exists(d.path));
}

TEST_F(HandOffTest, ASecondHandOffReplacesTheCopy) {
  const DownloadedUpdate d = package_named("VelmoraSetup-1.0.run");
  const fs::path copy = cache() / ("Updater-" + std::to_string(::getpid()));
  write_file(copy, "an older copy");
  hand_off(d);
  ASSERT_TRUE(eventually([&] { return fs::exists(record_); }));
  // Removing the first record makes the wait after the second hand-off meaningful. It would
  // otherwise succeed at once on the old file.
  fs::remove(record_);
  // The old content is gone completely, so an existing file under the copy's name is replaced and
  // not reused.
  EXPECT_EQ(read_file(copy),
            read_file(fs::read_symlink("/proc/self/exe").parent_path() / "Updater"));
  hand_off(d);
  EXPECT_TRUE(eventually([&] { return fs::exists(record_); }));
  EXPECT_EQ(host_.count<app::command::Close>(), 2U);
  EXPECT_FALSE(fs::exists(cache() / ("Updater-" + std::to_string(::getpid()) + ".tmp")));
}

TEST_F(HandOffTest, WithoutAnUpdaterTheUpdateStaysReady) {
  fs::create_directories(test_folder() / "bin");
  // The lookup of the running program is replaceable, which lets the test move it to a folder that
  // exists but holds no updater. The package is still good, so the status returns to ready and the
  // user can try again.
  app_->update.running_executable = [] { return test_folder() / "bin" / "Velmora"; };
  const DownloadedUpdate d = package_named("VelmoraSetup-1.0.AppImage");
  hand_off(d);
  ASSERT_TRUE(std::holds_alternative<st::Ready>(app_->update.status));
  EXPECT_EQ(std::get<st::Ready>(app_->update.status).downloaded.path, d.path);
  EXPECT_EQ(toast(), "Updater was not found next to the Linux Velmora executable.");
  // The missing updater is noticed before the first log line, so no log is created.
  EXPECT_FALSE(fs::exists(services::app_data_directory() / "updater.log"));
  EXPECT_EQ(host_.count<app::command::Close>(), 0U);
  EXPECT_FALSE(app_->update_installer_launched);

  app_->update.running_executable = [] {
    return std::expected<fs::path, std::string>(std::unexpect, "gone");
  };
  hand_off(d);
  EXPECT_EQ(toast(), "Could not resolve Velmora executable: gone");
  // A bare file name has no parent folder, so there is no place to look for the updater. This
  // message differs from the one for a program path that cannot be found at all.
  app_->update.running_executable = [] { return fs::path("Velmora"); };
  hand_off(d);
  EXPECT_EQ(toast(), "Could not resolve the Linux updater directory.");
}

TEST_F(HandOffTest, AChangedPackageIsRefused) {
  const DownloadedUpdate d = package_named("VelmoraSetup-1.0.AppImage");
  // The digest recorded at verification no longer fits the file. The hand-off hashes the package
  // again and ends in failure rather than ready, because trying the same file again could not
  // help.
  write_file(d.path, "something else");
  hand_off(d);
  ASSERT_TRUE(std::holds_alternative<st::Failed>(app_->update.status));
  EXPECT_EQ(std::get<st::Failed>(app_->update.status).error,
            "The update package changed after it was verified.");
  EXPECT_EQ(toast(), "The update package changed after it was verified.");
  // The missing execute bit shows that the digest is compared before the package is made runnable.
  EXPECT_EQ(fs::status(d.path).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(app_->update_installer_launched);
  std::this_thread::sleep_for(100ms); // nothing was started that could still write a record
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(HandOffTest, OtherPackagesGoToTheOpener) {
  struct Case {
    std::optional<int> status;
    std::string toast;
  };
  const DownloadedUpdate d = package_named("VelmoraSetup-1.0.deb");
  for (const Case &c :
       {Case{0, "Update package opened"}, Case{1, "Linux could not open the update package."},
        Case{std::nullopt, "Could not open the Linux update package: "}}) {
    // The script and its log are removed before each case. The last case needs a folder without an
    // opener, and the script appends, so an old log would hold lines of the case before.
    fs::remove_all(test_folder() / "bin");
    fs::remove(test_folder() / "opener.log");
    ScopedEnv path("PATH", opener_folder(c.status).string());
    hand_off(d);
    EXPECT_TRUE(toast().starts_with(c.toast)) << toast();
    // All three outcomes end in ready, success included: opening a package installs nothing by
    // itself, so the program keeps running and the banner can offer the package again.
    ASSERT_TRUE(std::holds_alternative<st::Ready>(app_->update.status));
    EXPECT_EQ(std::get<st::Ready>(app_->update.status).downloaded.path, d.path);
    if (c.status) {
      EXPECT_EQ(read_file(test_folder() / "opener.log"), d.path.string() + "\n");
    }
  }
  EXPECT_EQ(host_.count<app::command::Close>(), 0U);
  EXPECT_FALSE(app_->update_installer_launched);
}

TEST_F(HandOffTest, TheBackupIsWrittenFromTheReadOptions) {
  options::Options saved;
  saved.insert_or_assign("Language", "en");
  saved.insert_or_assign("InstalledAtUnix", 1'700'000'000);
  saved.insert_or_assign("DarkMode", false);
  ASSERT_TRUE(options::write_install_options(saved));
  // A damaged main file: the backup stays whole.
  write_file(options::install_options_path(), "{\"Language\": ");
  // The main file no longer parses, so it must not be copied over the backup. The backup still
  // holds what write_install_options stored before the damage.
  hand_off(package_named("VelmoraSetup-1.0.deb"));
  EXPECT_EQ(options::read_json_options_from_path(options::install_options_backup_path()), saved);

  // A sound one is copied over it as it reads.
  saved.insert_or_assign("DarkMode", true);
  // This writes the main file alone. The backup has the old DarkMode value until the hand-off
  // reads the sound file and stores its options there. The .deb package shows that this happens on
  // the opener route as well.
  ASSERT_TRUE(options::write_json_options_to_path(options::install_options_path(), saved));
  hand_off(package_named("VelmoraSetup-1.0.deb"));
  EXPECT_EQ(options::read_json_options_from_path(options::install_options_backup_path()), saved);
}

// ---- the launch log and the environment --------------------------------------------------------

TEST(UpdateLaunchLog, FallsBackBesideThePackageThenToTheTemporaryFolder) {
  // The data folder cannot be made: a file stands where its parent should be.
  write_file(test_folder() / "blocked", "x");
  ScopedEnv data("XDG_DATA_HOME", (test_folder() / "blocked").string());
  const fs::path package = test_folder() / "pkgs" / "VelmoraSetup-1.0.run";
  EXPECT_EQ(installer::update_launch_log_path(package), test_folder() / "pkgs" / "updater.log");
  // A package path without a folder gives a log path without a folder.
  EXPECT_EQ(installer::update_launch_log_path("VelmoraSetup-1.0.run"), fs::path("updater.log"));

  installer::write_update_launch_log(test_folder() / "pkgs" / "updater.log", "one");
  EXPECT_EQ(without_times(read_file(test_folder() / "pkgs" / "updater.log")), "[t] one\n");

  // Beside the package fails too (a folder has that name): the temporary folder's log.
  fs::create_directories(test_folder() / "pkgs2" / "updater.log");
  fs::create_directories(test_folder() / "tmp");
  ScopedEnv tmp("TMPDIR", (test_folder() / "tmp").string());
  installer::write_update_launch_log(test_folder() / "pkgs2" / "updater.log", "two");
  const fs::path temp_log = test_folder() / "tmp" / "Velmora-updater.log";
  EXPECT_EQ(without_times(read_file(temp_log)), "[t] two\n");
  // The temporary folder is usually shared between users, so the log there is created for its
  // owner alone.
  EXPECT_EQ(fs::status(temp_log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A link planted there is not followed.
  fs::remove(temp_log);
  write_file(test_folder() / "victim", "kept");
  fs::create_symlink(test_folder() / "victim", temp_log);
  installer::write_update_launch_log(test_folder() / "pkgs2" / "updater.log", "three");
  // The link's target keeps its text, so the message was dropped rather than written through the
  // link.
  EXPECT_EQ(read_file(test_folder() / "victim"), "kept");

  // Nor is a file of another user's written to.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  fs::remove(temp_log);
  write_file(temp_log, "theirs");
  ASSERT_EQ(::chown(temp_log.c_str(), 65534, 65534), 0);
  installer::write_update_launch_log(test_folder() / "pkgs2" / "updater.log", "four");
  // Root may write to any file regardless of its mode. The unchanged text therefore comes from a
  // comparison of owners, not from a refused open.
  EXPECT_EQ(read_file(temp_log), "theirs");
}

TEST(UpdaterEnvironment, OnlyThePrivateRuntimeVariablesGo) {
  client_core::child_process::Options command;
  // The near misses matter: GST_PLUGIN_PATHS is one letter longer than a private name and must
  // stay, so names are compared whole. An entry with an empty value and one without an equals sign
  // stay too, in their old order.
  command.environment = std::vector<std::string>{"LD_LIBRARY_PATH=/x",
                                                 "GST_REGISTRY=/r",
                                                 "ORVANE_WHISPER_MODEL=m",
                                                 "PATH=/usr/bin",
                                                 "LD_PRELOAD_X=kept",
                                                 "GST_PLUGIN_PATHS=k",
                                                 "EMPTY=",
                                                 "NOVALUE"};
  installer::clear_private_runtime_environment(command);
  EXPECT_EQ(*command.environment,
            (std::vector<std::string>{"PATH=/usr/bin", "LD_PRELOAD_X=kept", "GST_PLUGIN_PATHS=k",
                                      "EMPTY=", "NOVALUE"}));
}

TEST(UpdateRoutes, ByExtensionInAnyCase) {
  using installer::Route;
  // Just the last ending counts, in any letter case. What the updater cannot run by itself,
  // including a name without an ending, goes to the desktop's opener.
  for (const auto &[name, route] :
       std::vector<std::pair<std::string, Route>>{{"VelmoraSetup-1.0.APPIMAGE", Route::updater},
                                                  {"VelmoraSetup-1.0.AppImage", Route::updater},
                                                  {"VelmoraSetup-1.0.Run", Route::updater},
                                                  {"VelmoraSetup-1.0.deb", Route::opener},
                                                  {"VelmoraSetup-1.0.tar.gz", Route::opener},
                                                  {"VelmoraSetup", Route::opener}})
    EXPECT_EQ(installer::route_for(name), route) << name;
}

// ---- the banner ------------------------------------------------------------------------------

class UpdateBannerTest : public UpdateStateTest {
protected:
  UpdateManifest release() const {
    UpdateManifest m = manifest_of("0.9.1", "2026.12.02");
    // The blanks around channel and notes are there to be trimmed, which the hover text test
    // relies on.
    m.channel = " beta ";
    m.notes = "  Faster start  ";
    return m;
  }
  std::optional<screens::update_banner::BannerTexts> texts() const {
    // The texts come from the status and a translation function, with no drawing involved. Both
    // are read at the time of the call, so a test can change status or language and simply ask
    // again.
    return screens::update_banner::banner_texts(
        app_->update.status,
        [this](std::string_view ru, std::string_view en) { return app_->tr(ru, en); });
  }
  // One headless pass of the sidebar; the banner's probe record, none when no banner.
  std::optional<ui::probe::Record> draw(std::optional<ui::toolkit::Vec2> click = std::nullopt,
                                        float width = 340) {
    auto &ctx = host_.ctx();
    // Recording has to be on before the pass. The records start afresh with each pass, so an
    // absent banner really means that this pass drew none.
    ui::probe::set_recording(ctx, true);
    const auto content = [&](ui::toolkit::Context &c) {
      ui::probe::begin_pass(c);
      const ui::toolkit::Rect area{{0, 0}, {width, 600}};
      ui::toolkit::Ui side(c, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("side"), area, area);
      // The whole sidebar is drawn, not the banner alone, so place, width and clicks are tested as
      // they are on screen.
      app_->sidebar(side, c.input().time, 0);
    };
    if (click)
      host_.headless().click(*click, content);
    else
      host_.headless().run(content);
    const auto *found = ui::probe::find(ctx, "update-banner");
    // A copy is returned, so a test can keep a banner's rectangle while it draws again.
    return found ? std::optional(*found) : std::nullopt;
  }
  const ui::probe::Record *chat_row() {
    // The result points into the records of the last pass. Take what is needed from it before the
    // next draw.
    for (const auto &r : ui::probe::records(host_.ctx()))
      if (r.id.starts_with("chat-row#")) return &r;
    return nullptr;
  }
  void add_chat() {
    client_core::models::NewChat c;
    c.remote_id = "r-1";
    c.title = "Design team";
    c.kind = client_core::models::ChatKind::group;
    ASSERT_TRUE(app_->core->store().upsert_remote_chat(c));
    // Writing to the store does not change the list on screen, which shows the new chat after this
    // reload.
    app_->reload_chats();
  }
};

TEST_F(UpdateBannerTest, TitlesAndSubtitlesInBothLanguages) {
  using client_core::localization::AppLanguage;
  struct Case {
    app::update_state::UpdateStatus status;
    std::string en_title, ru_title, en_subtitle, ru_subtitle;
  };
  const DownloadedUpdate ready{release(), cache() / "VelmoraSetup-0.9.1.AppImage", {}};
  // The ready state names just the version, while available and downloading add the build label. A
  // failure shows its error text as it is in both languages, since those texts are not translated.
  const std::vector<Case> cases{
      {st::Available{release()}, "New version available", "Доступна новая версия",
       "Update Velmora 0.9.1 | 2026.12.02", "Update Velmora 0.9.1 | 2026.12.02"},
      {st::Downloading{release()}, "Downloading update", "Загрузка обновления",
       "Velmora 0.9.1 | 2026.12.02", "Velmora 0.9.1 | 2026.12.02"},
      {st::Ready{ready}, "Update is ready", "Обновление готово", "Restart and install 0.9.1",
       "Перезапустить и установить 0.9.1"},
      {st::Installing{}, "Installing update", "Установка обновления", "Velmora will restart",
       "Velmora перезапустится"},
      {st::Failed{"Update signature is invalid."}, "Update failed", "Не удалось обновить",
       "Update signature is invalid.", "Update signature is invalid."},
  };
  for (const Case &c : cases) {
    app_->update.status = c.status;
    app_->language = AppLanguage::English;
    auto t = texts();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, c.en_title);
    EXPECT_EQ(t->subtitle, c.en_subtitle);
    app_->language = AppLanguage::Russian;
    t = texts();
    EXPECT_EQ(t->title, c.ru_title);
    EXPECT_EQ(t->subtitle, c.ru_subtitle);
  }
  // These three states have no texts at all, which is different from empty ones: without texts no
  // banner is drawn.
  for (const auto &none : {app::update_state::UpdateStatus(st::Idle{}),
                           app::update_state::UpdateStatus(st::Checking{}),
                           app::update_state::UpdateStatus(st::UpToDate{})}) {
    app_->update.status = none;
    EXPECT_FALSE(texts()) << none.index();
  }
}

TEST_F(UpdateBannerTest, ALongErrorIsCutToOneRow) {
  app_->update.status = st::Failed{std::string(200, 'e')};
  // 200 letters become 53 and three dots, 56 characters in total.
  EXPECT_EQ(texts()->subtitle, std::string(53, 'e') + "...");
}

TEST_F(UpdateBannerTest, ItsTextStaysInsideANarrowBanner) {
  // W is among the widest letters, so even after the cut to 56 characters the line may be too wide
  // for the banner. The cut by count does not replace the limit by width.
  app_->update.status = st::Failed{std::string(200, 'W')};
  const auto banner = draw(std::nullopt, 310); // the narrowest sidebar
  ASSERT_TRUE(banner);
  int texts = 0;
  // Text counts as the banner's if it lies between its top and bottom edges. It must end at least
  // 8 units before the right edge.
  for (const auto &clipped : host_.headless().shapes(ui::toolkit::LayerId::background()))
    if (const auto *text = std::get_if<ui::toolkit::TextShape>(&clipped.shape);
        text && !text->galley->job->text.empty() &&
        text->visual_bounds().min.y >= banner->rect.min.y &&
        text->visual_bounds().max.y <= banner->rect.max.y) {
      ++texts;
      EXPECT_LE(text->visual_bounds().max.x, banner->rect.max.x - 8) << text->galley->job->text;
    }
  // Without this count the loop would also pass if it had found no text at all.
  EXPECT_EQ(texts, 2); // the title and the subtitle
}

TEST_F(UpdateBannerTest, HoverLines) {
  app_->update.status = st::Available{release()};
  EXPECT_EQ(texts()->hover, "Version 0.9.1\nChannel beta\nBuild 2026.12.02\nFaster start");
  EXPECT_TRUE(texts()->reacts_to_hover);
  // A blank build is passed over and the date is shown instead, cut before the "T". Channel and
  // notes are absent, and their lines are left out rather than shown empty.
  UpdateManifest dated = manifest_of(" 0.9.1 ", "  ");
  dated.build_date = "2026-12-01T10:00:00Z";
  app_->update.status = st::Downloading{dated};
  EXPECT_EQ(texts()->hover, "Version 0.9.1\nBuild date 2026-12-01");
  // The reaction to hovering goes with whether a click does something: available and failed react,
  // downloading and installing do not.
  EXPECT_FALSE(texts()->reacts_to_hover);
  EXPECT_TRUE(texts()->activity_dots);
  app_->update.status = st::Installing{};
  EXPECT_EQ(texts()->hover, "Update Velmora");
  EXPECT_FALSE(texts()->reacts_to_hover);
  app_->update.status = st::Failed{"x"};
  EXPECT_EQ(texts()->hover, "Update Velmora");
  EXPECT_TRUE(texts()->reacts_to_hover);
}

TEST_F(UpdateBannerTest, NoBannerTakesNoSpace) {
  add_chat();
  for (const auto &none : {app::update_state::UpdateStatus(st::Idle{}),
                           app::update_state::UpdateStatus(st::Checking{}),
                           app::update_state::UpdateStatus(st::UpToDate{})}) {
    app_->update.status = none;
    EXPECT_FALSE(draw());
    ASSERT_NE(chat_row(), nullptr);
  }
  // The top of the first row is taken from the last pass without a banner and serves as the
  // reference for the two checks below.
  const float list_top = chat_row()->rect.min.y;
  app_->update.status = st::Available{release()};
  const auto banner = draw();
  ASSERT_TRUE(banner);
  // The banner takes the list's first place, the list's width, and pushes the rows below it.
  EXPECT_EQ(banner->rect, (ui::toolkit::Rect{{16, list_top}, {324, list_top + 58}}));
  EXPECT_EQ(chat_row()->rect.min.y, list_top + 66);
}

TEST_F(UpdateBannerTest, TheClickContract) {
  api_.route("GET", "/download/latest-linux.json", fake::Reply::status_only(503));
  // This status is set just to have a banner drawn and learn its position. The banner's place does
  // not depend on the state, so the same point serves for the clicks that follow.
  app_->update.status = st::Installing{};
  const auto shown = draw();
  ASSERT_TRUE(shown);
  const ui::toolkit::Vec2 inside = shown->rect.center();

  // During a download or an installation a click must change nothing and start no second job.
  app_->update.status = st::Downloading{release()};
  draw(inside);
  EXPECT_TRUE(std::holds_alternative<st::Downloading>(app_->update.status));
  EXPECT_FALSE(app_->update.download.running());

  app_->update.status = st::Installing{};
  draw(inside);
  EXPECT_TRUE(std::holds_alternative<st::Installing>(app_->update.status));
  EXPECT_FALSE(app_->update.hand_off.running());

  // A click on a failure starts a new check, whatever had failed. The checking state has no
  // banner, so it disappears with the click.
  app_->update.status = st::Failed{"Update check worker stopped."};
  draw(inside);
  EXPECT_TRUE(std::holds_alternative<st::Checking>(app_->update.status));
  EXPECT_TRUE(app_->update.check.running());
  EXPECT_FALSE(draw()); // the banner is gone
  wait_for_jobs();
  // Drops the check's answer unread. A later pass would otherwise turn it into a failure and
  // disturb the next state set here.
  app_->update.check.clear();

  app_->update.status = st::Available{release()};
  draw(inside);
  ASSERT_TRUE(std::holds_alternative<st::Downloading>(app_->update.status));
  // The manifest shown in the banner is the one handed to the download; no new check comes in
  // between.
  EXPECT_EQ(std::get<st::Downloading>(app_->update.status).manifest, release());
  EXPECT_TRUE(app_->update.download.running());
  wait_for_jobs();
  app_->update.download.clear();

  const DownloadedUpdate d = package_named("VelmoraSetup-1.0.deb");
  app_->update.status = st::Ready{d};
  // The folder does not exist, so no opener can be found. The click starts the hand-off all the
  // same, and its failure brings the ready state back for another try.
  ScopedEnv path("PATH", (test_folder() / "no-tools").string());
  draw(inside);
  EXPECT_TRUE(std::holds_alternative<st::Installing>(app_->update.status));
  EXPECT_TRUE(app_->update.hand_off.running());
  wait_for_jobs();
  steps(30);
  EXPECT_TRUE(std::holds_alternative<st::Ready>(app_->update.status));
}

} // namespace
