// Desktop notifications against a notification server on the test's own session bus, the sound
// through a real playbin, and the avatar files a notification may name.
#include "app/desktop_notifications.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/notification_popup.hpp"
#include "common/services.hpp"
#include "support/fake_bus_service.hpp"
#include "support/fake_notification_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace notifications;
using velmora::testing::FakeBusService;

// A notification server announcing `capabilities`.
std::unique_ptr<FakeBusService> start_server(std::vector<std::string> capabilities) {
  return velmora::testing::start_notification_server(std::move(capabilities));
}

struct Notify {
  std::string app, icon, summary, body;
  // Starts at a value that the expected 0 cannot be mistaken for, so a field that was never read
  // would show.
  guint32 replaces = 99;
  std::vector<std::string> actions;
  std::string hints; // printed with types
  gint32 expiry = 0;
};

// Unpacks the arguments into owned strings. In the format, & marks strings that point into the
// call's variant and must not be freed, while the actions iterator and the hints variant belong to
// this function and are released below.
Notify read_notify(const FakeBusService::Call &call) {
  Notify n;
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  GVariantIter *actions = nullptr;
  GVariant *hints = nullptr;
  g_variant_get(call.arguments, "(&su&s&s&sas@a{sv}i)", &app, &n.replaces, &icon, &summary, &body,
                &actions, &hints, &n.expiry);
  n.app = app;
  n.icon = icon;
  n.summary = summary;
  n.body = body;
  const gchar *action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action))
    n.actions.emplace_back(action);
  g_variant_iter_free(actions);
  // TRUE prints type annotations, so the urgency appears as <byte 0x01> and a hint sent with the
  // wrong integer type would fail the comparison.
  gchar *printed = g_variant_print(hints, TRUE);
  n.hints = printed;
  g_free(printed);
  g_variant_unref(hints);
  return n;
}

// Returns the canonical path, because the resolver's answer is compared with it and links in the
// test folder's own path would make equal files look different.
fs::path media_cache_file(const std::string &name) {
  const fs::path folder = services::app_data_directory() / "data" / "files";
  fs::create_directories(folder);
  std::ofstream(folder / name) << "png";
  return fs::canonical(folder / name);
}

TEST(DesktopNotification, SendsTheExactNotifyCall) {
  auto server = start_server({"body", "actions"});
  ASSERT_NE(server, nullptr);
  // Holds markup characters, a blank line, leading spaces and a tab. Each run of whitespace must
  // shrink to one space, giving "a<b & c>d second line".
  const std::string body = "a<b & c>d\n\n  second\tline";
  ASSERT_TRUE(show_os_notification({"  Alice  ", body, true, std::nullopt, "team"}));
  const auto call = server->wait_for("Notify", std::chrono::seconds(5));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->signature, "(susssasa{sv}i)");
  const Notify n = read_notify(*call);
  EXPECT_EQ(n.app, "Velmora");
  EXPECT_EQ(n.replaces, 0u);
  EXPECT_EQ(n.icon, "velmora");
  EXPECT_EQ(n.summary, "Alice");
  EXPECT_EQ(n.body, "a<b & c>d second line");
  // The server announces actions, yet none may be sent.
  EXPECT_TRUE(n.actions.empty());
  EXPECT_EQ(n.hints, "{'desktop-entry': <'velmora'>, 'category': <'im.received'>, "
                     "'urgency': <byte 0x01>, 'suppress-sound': <true>}");
  EXPECT_EQ(n.expiry, 7000);
  // The capabilities are asked for before Notify, since the answer decides whether the body is
  // escaped.
  ASSERT_EQ(server->calls().front().method, "GetCapabilities");
}

TEST(DesktopNotification, EscapesMarkupOnlyWhenTheServerAnnouncesIt) {
  // Each pass has its own server, which is destroyed at the end of the pass, so the second one
  // starts with other capabilities and no earlier calls.
  for (const bool markup : {true, false}) {
    auto server = start_server(markup ? std::vector<std::string>{"body", "body-markup"}
                                      : std::vector<std::string>{"body"});
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(show_os_notification({"", "a<b & c>d", false, std::nullopt, std::nullopt}));
    const auto call = server->wait_for("Notify", std::chrono::seconds(5));
    ASSERT_TRUE(call);
    const Notify n = read_notify(*call);
    EXPECT_EQ(n.body, markup ? "a&lt;b &amp; c&gt;d" : "a<b & c>d");
    EXPECT_EQ(n.summary, "");
  }
}

TEST(DesktopNotification, ShortensALongBody) {
  // The limit of 160 includes the dots: 157 characters are kept and three are added.
  EXPECT_EQ(notification_body(std::string(300, 'x'), false), std::string(157, 'x') + "...");
  EXPECT_EQ(notification_body("one\ntwo\n\nthree", false), "one two three");
  // An entity already in the text is escaped again, "&amp;" becoming "&amp;amp;", so the reader
  // sees what the sender typed.
  EXPECT_EQ(escape_markup("&<>&amp;"), "&amp;&lt;&gt;&amp;amp;");
}

TEST(DesktopNotification, IconIsAnOwnCacheFileOrTheProgramIcon) {
  auto server = start_server({"body"});
  ASSERT_NE(server, nullptr);
  const fs::path cached = media_cache_file("avatar.png");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {cached.string(), cached.string()},
      {"data:image/png;base64,AAAA", "velmora"},
      {"https://example.invalid/a.png", "velmora"},
      {"/nowhere/missing.png", "velmora"},
  };
  // The index passed to wait_for picks the call that belongs to this case; without it every pass
  // would read the first Notify again.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(show_os_notification({"t", "b", false, cases[i].first, std::nullopt}));
    const auto call = server->wait_for("Notify", std::chrono::seconds(5), i);
    ASSERT_TRUE(call) << cases[i].first;
    EXPECT_EQ(read_notify(*call).icon, cases[i].second) << cases[i].first;
  }
}

TEST(DesktopNotification, ReportsAMissingService) {
  // The bus is there but nobody owns the name.
  const auto shown = show_os_notification({"t", "b", false, std::nullopt, std::nullopt});
  ASSERT_FALSE(shown);
  // Only the program's own prefix is compared, because the rest is the bus's wording.
  EXPECT_TRUE(shown.error().starts_with("Linux notification service: ")) << shown.error();
}

// Standard error of this process, captured into a file while it lives.
class CapturedStderr {
public:
  CapturedStderr() : path_(velmora::testing::test_folder() / "stderr.txt") {
    // Text buffered earlier must go to the old target before descriptor 2 is switched, or it would
    // end up in the capture.
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  // May be called more than once: saved_ is -1 after the first time, so the destructor does
  // nothing after an explicit restore. The flush comes before the switch back, so that the last
  // text still lands in the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  // Call restore() first, since it flushes what is still buffered.
  std::string text() const {
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

private:
  fs::path path_;
  int saved_ = -1;
};

// Polls every 20 ms on a clock that does not jump with the system time. The last look after the
// loop catches a file that appeared during the final sleep.
bool wait_for_file(const fs::path &path, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fs::exists(path);
}

TEST(DesktopNotification, FallsBackToThePopupWithoutABus) {
  const fs::path log = velmora::testing::test_folder() / "child.log";
  // Set before the dispatch, because the popup child takes over the environment at its start.
  velmora::testing::ScopedEnv child_log("VELMORA_TEST_CHILD_LOG", log.string());
  velmora::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  velmora::testing::ScopedEnv display("DISPLAY", std::nullopt);
  CapturedStderr captured;
  dispatch_standalone_message_notification({"Alice", "hello", false, std::nullopt, "team"});
  // The popup child (this test binary in the popup mode) records its arguments.
  ASSERT_TRUE(wait_for_file(log, std::chrono::seconds(20)));
  captured.restore();
  std::ifstream in(log);
  std::string mode, payload, content;
  std::getline(in, mode);
  std::getline(in, payload);
  std::getline(in, content);
  EXPECT_EQ(mode, "--notification-popup");
  EXPECT_EQ(fs::path(payload).parent_path(), *payload_directory());
  EXPECT_EQ(
      content,
      R"({"title":"Alice","body":"hello","sound":false,"avatar_path":null,"chat_link_slug":"team"})");
  const std::string err = captured.text();
  EXPECT_TRUE(err.starts_with("Could not show native notification: Linux notification service: "))
      << err;
  // Exactly one line break: the failure is reported once, and the popup adds nothing of its own.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(DesktopNotification, StandaloneWithoutSoundStillShows) {
  auto server = start_server({"body"});
  ASSERT_NE(server, nullptr);
  dispatch_standalone_message_notification({"t", "b", false, std::nullopt, std::nullopt});
  // The dispatch returns no result, so the call arriving at the server is the only proof.
  EXPECT_TRUE(server->wait_for("Notify", std::chrono::seconds(10)));
}

TEST(AvatarPath, OnlyOwnCacheFilesResolve) {
  const fs::path cached = media_cache_file("a.png");
  const fs::path data = services::app_data_directory();
  fs::create_directories(data / "data" / "avatars");
  std::ofstream(data / "data" / "avatars" / "b.png") << "png";
  // Lies next to the two allowed folders but in neither, so being below "data" is not enough.
  std::ofstream(data / "data" / "secret.db") << "db";
  std::ofstream(data / "elsewhere.png") << "png";
  const fs::path outside = velmora::testing::test_folder() / "outside.png";
  std::ofstream(outside) << "png";
  // The link itself sits in an allowed folder, but its target does not. The resolved location must
  // decide, and the same holds for "data/files/../secret.db" in the list below.
  fs::create_symlink(outside, data / "data" / "files" / "link.png");

  EXPECT_EQ(resolve_notification_avatar_path(cached.string()), cached);
  // A relative value is trimmed and taken from the data folder.
  EXPECT_EQ(resolve_notification_avatar_path("  data/files/a.png "), cached);
  EXPECT_EQ(resolve_notification_avatar_path("data/avatars/b.png"),
            fs::canonical(data / "data" / "avatars" / "b.png"));
  for (const std::string &value :
       {std::string(""), std::string("  "), std::string("data:image/png;base64,AA"),
        std::string("http://host/a.png"), std::string("data/secret.db"),
        std::string("elsewhere.png"), outside.string(), std::string("data/files/link.png"),
        std::string("data/files"), std::string("data/files/../secret.db"),
        std::string("/etc/passwd")})
    EXPECT_FALSE(resolve_notification_avatar_path(value)) << value;
}

TEST(AvatarPath, TheWorkingFolderIsNotABase) {
  const fs::path folder = velmora::testing::test_folder() / "cwd";
  fs::create_directories(folder / "data" / "files");
  std::ofstream(folder / "data" / "files" / "x.png") << "png";
  const fs::path before = fs::current_path();
  // The file exists relative to the working folder but not below the data folder, so finding it
  // would mean the wrong base was used. The working folder belongs to the whole process and is
  // restored before the check.
  fs::current_path(folder);
  const auto found = resolve_notification_avatar_path("data/files/x.png");
  fs::current_path(before);
  EXPECT_FALSE(found);
}

TEST(NotificationSound, LooksOnlyBesideTheExecutable) {
  // The expected folder comes from the running binary, so the test holds wherever it is built. The
  // candidates keep their ".." parts, as paths compare part by part without being resolved.
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path();
  const auto candidates = notification_sound_candidates();
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], exe / "assets/sounds/new_message.mp3");
  EXPECT_EQ(candidates[1], exe / ".." / "Resources" / "assets/sounds/new_message.mp3");
  EXPECT_EQ(candidates[2], exe / ".." / "share" / "velmora" / "assets/sounds/new_message.mp3");
}

TEST(NotificationSound, PlaysTheShippedClipThroughPlaybin) {
  // The real clip on a machine without an audio device: the pipeline starts and ends by itself.
  const fs::path clip = fs::path(VELMORA_SOUND_PATH);
  ASSERT_TRUE(fs::is_regular_file(clip));
  // Unset, so that a sink named in the developer's environment does not change the run.
  velmora::testing::ScopedEnv sink("GST_AUDIO_SINK", std::nullopt);
  EXPECT_TRUE(play_sound_file(clip));
}

TEST(NotificationSound, NoClipBesideTheExecutablePlaysNothing) {
  // The test binary has no sound beside it: the call returns without building a pipeline.
  for (const fs::path &candidate : notification_sound_candidates())
    ASSERT_FALSE(fs::exists(candidate)) << candidate;
  // There is no result to check; the test passes if the call returns.
  play_notification_sound();
}

} // namespace
