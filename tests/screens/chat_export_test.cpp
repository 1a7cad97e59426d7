// The chat export over a real store and real folders under the test's home: the page and the
// copied attachments, the kinds and the size limit, a process killed between any two steps, and
// the export window with its folder pick, its outcomes and the desktop opener.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "layer_windows_fixture.hpp"
#include "screens/chat_export.hpp"
#include "screens/file_dialog.hpp"

namespace {

namespace ce = chat_export;
namespace fs = std::filesystem;
using client_core::models::MessageKind;
using velmora::testing::layer_windows::Windows;

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path &path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

TEST(ChatExportRules, NamesAndTextsAreMadeSafe) {
  EXPECT_EQ(ce::html_escaped("<b>\"Tom\" & 'Jerry'</b>"),
            "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;");
  EXPECT_EQ(ce::safe_file_name("../../etc/passwd", "chat"), "_.._etc_passwd");
  EXPECT_EQ(ce::safe_file_name("...", "chat"), "chat");
  EXPECT_EQ(ce::safe_file_name("Команда: план?", "chat"), "Команда_ план_");
  const std::string long_name(200, 'a');
  EXPECT_EQ(ce::safe_file_name(long_name, "x").size(), 80u);
  // Never a cut through a character.
  const std::string cyrillic = ce::safe_file_name(std::string(100, 'a') + "я", "x");
  EXPECT_EQ(cyrillic, std::string(80, 'a'));
  for (const auto &[given, kept] :
       {std::pair<std::int64_t, std::uint32_t>{0, 1}, {-3, 1}, {8, 8}, {2000, 2000}, {2001, 2000}})
    EXPECT_EQ(ce::clamp_size_limit_mb(given), kept) << given;
}

class Export : public Windows {
protected:
  void SetUp() override {
    Windows::SetUp();
    home = fs::path(std::getenv("HOME"));
    out = home / "Exports";
    fs::create_directories(out);
    media = home / "media";
    fs::create_directories(media);
  }
  // A message in the chat with one attachment of `bytes` bytes at a path of its own.
  void attach(int64_t chat, std::string name, std::string mime, std::size_t bytes,
              MessageKind kind = MessageKind::message, std::string body = "") {
    client_core::models::NewMessage m;
    m.chat_id = chat;
    m.author_name = "bo";
    m.body = std::move(body);
    m.kind = kind;
    m.sent_at = 200 + static_cast<int64_t>(++made);
    m.status = client_core::models::MessageStatus::delivered;
    auto stored = app->core->store().insert_message(m);
    ASSERT_TRUE(stored);
    client_core::models::NewAttachment a;
    a.message_id = stored->id;
    a.file_name = name;
    a.mime_type = std::move(mime);
    a.local_path = (media / name).string();
    a.size_bytes = static_cast<int64_t>(bytes);
    write_file(media / name, bytes);
    ASSERT_TRUE(app->core->store().insert_attachment(a));
  }
  ce::ExportRequest request(int64_t chat) const {
    ce::ExportRequest r;
    r.chat_id = chat;
    r.chat_title = "Team <ops>";
    r.folder = out;
    r.exported_at = 1'800'000'000;
    return r;
  }
  std::vector<fs::path> listed(const fs::path &folder) const {
    std::vector<fs::path> found;
    for (const auto &e : fs::directory_iterator(folder))
      found.push_back(e.path().filename());
    std::ranges::sort(found);
    return found;
  }
  fs::path home, out, media;
  int made = 0;
};

TEST_F(Export, ThePageHoldsEveryMessageEscapedAndOnlyTheChosenKindsUpToTheLimit) {
  start();
  const int64_t chat = local_chat("Team");
  stored_message(chat, "<script>alert('x')</script> & more", 100);
  attach(chat, "beach.jpg", "image/jpeg", 1000);
  attach(chat, "huge.png", "image/png", 9 * 1024 * 1024); // above the 8 MB default
  attach(chat, "notes.pdf", "application/pdf", 500);
  attach(chat, "voice.ogg", "audio/ogg", 500, MessageKind::voice);
  attach(chat, "dance.gif", "image/gif", 500, MessageKind::animation);
  const auto done = ce::run_chat_export(app->core->store(), request(chat));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->messages, 6u);
  EXPECT_EQ(done->files, 1u);
  EXPECT_EQ(done->skipped, 1u); // the large photo; the other kinds were not chosen
  const fs::path folder = done->path;
  EXPECT_EQ(folder.parent_path(), out);
  EXPECT_TRUE(folder.filename().string().starts_with("Team _ops_ "));
  const std::string page = read_file(folder / "messages.html");
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more"),
            std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("<title>Team &lt;ops&gt;</title>"), std::string::npos);
  const auto files = listed(folder / "files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].string().ends_with("_beach.jpg"));
  EXPECT_EQ(fs::file_size(folder / "files" / files[0]), 1000u);
  // The history in the clear is the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "messages.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the export's folder beside the user's own files.
  EXPECT_EQ(listed(out), std::vector<fs::path>{folder.filename()});

  ce::ExportRequest all = request(chat);
  all.kinds = {true, true, true, true, true, true, true};
  all.size_limit_mb = 10;
  const auto everything = ce::run_chat_export(app->core->store(), all);
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->files, 5u);
  EXPECT_EQ(everything->skipped, 0u);
  EXPECT_NE(everything->path, done->path); // a second export never lands on the first
}

TEST_F(Export, AFifoOrAMissingFileIsSkippedWithoutWaiting) {
  start();
  const int64_t chat = local_chat("Team");
  attach(chat, "pipe.jpg", "image/jpeg", 10);
  fs::remove(media / "pipe.jpg");
  ASSERT_EQ(::mkfifo((media / "pipe.jpg").c_str(), 0600), 0);
  attach(chat, "gone.jpg", "image/jpeg", 10);
  fs::remove(media / "gone.jpg");
  const auto done = ce::run_chat_export(app->core->store(), request(chat));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->files, 0u);
  EXPECT_EQ(done->skipped, 2u);
}

TEST_F(Export, AMissingFolderIsAClearError) {
  start();
  const int64_t chat = local_chat("Team");
  ce::ExportRequest r = request(chat);
  r.folder = home / "nowhere";
  const auto done = ce::run_chat_export(app->core->store(), r);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Export folder not found: " + (home / "nowhere").string());
}

// Killed after each step, the process leaves no export or a whole one; the next export clears
// what the killed one left and succeeds.
TEST_F(Export, AProcessKilledBetweenAnyTwoStepsLeavesNoHalfExport) {
  start();
  const int64_t chat = local_chat("Team");
  stored_message(chat, "hello", 100);
  attach(chat, "a.jpg", "image/jpeg", 100);
  attach(chat, "b.jpg", "image/jpeg", 100);
  for (const std::string_view stop : {"folder", "file", "page", "flushed", "renamed"}) {
    SCOPED_TRACE(stop);
    for (const auto &e : fs::directory_iterator(out))
      fs::remove_all(e.path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Its own connection: a database connection never crosses a fork.
      auto store = client_core::storage::SqliteStore::open_default();
      if (!store) ::_exit(3);
      (void)ce::run_chat_export(*store, request(chat), [&](std::string_view step) {
        if (step == stop) ::_exit(0);
      });
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::size_t whole = 0;
    for (const auto &e : fs::directory_iterator(out)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".")) continue; // the hidden unfinished one
      ++whole;
      EXPECT_TRUE(fs::exists(e.path() / "messages.html"));
      EXPECT_EQ(listed(e.path() / "files").size(), 2u);
    }
    EXPECT_EQ(whole, stop == "renamed" ? 1u : 0u);
    const auto again = ce::run_chat_export(app->core->store(), request(chat));
    ASSERT_TRUE(again) << again.error();
    for (const auto &e : fs::directory_iterator(out))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
  // An unfinished export of a process that still runs (here the system's first) is left to it.
  const fs::path running = out / ".velmora-export-1-Other 2026-12-28 10-00-00.partial";
  fs::create_directories(running);
  ASSERT_TRUE(ce::run_chat_export(app->core->store(), request(chat)));
  EXPECT_TRUE(fs::exists(running));
}

// ---- the window -------------------------------------------------------------------------------

struct FolderDialog final : screens::file_dialog::FileDialog {
  std::vector<std::string> answer;
  std::vector<screens::file_dialog::OpenFilesRequest> asked;
  std::mutex lock;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &request) override {
    const std::lock_guard guard(lock);
    asked.push_back(request);
    return answer;
  }
};

class ExportWindow : public Export {
protected:
  void open_for(int64_t chat) {
    const auto found = std::ranges::find(app->chats, chat, &client_core::models::Chat::id);
    ASSERT_NE(found, app->chats.end());
    app->open_chat_export(*found);
    open_frames();
  }
  // The frame's export step with the window layer after it, as the program runs.
  bool settle_export() {
    return settle([&] {
      host.run_frame([&](app::FrameHost &h) { app->apply_export_and_storage_results(h, time); });
      return !app->export_job;
    });
  }
  std::shared_ptr<FolderDialog> dialog = std::make_shared<FolderDialog>();
};

TEST_F(ExportWindow, ExportIsOfferedOnlyWithAFolderAndReportsTheOutcome) {
  start();
  const int64_t chat = local_chat("Team");
  stored_message(chat, "hello", 100);
  attach(chat, "beach.jpg", "image/jpeg", 1000);
  attach(chat, "big.jpg", "image/jpeg", 1024 * 1024 + 1);
  app->chat_overlays.file_dialog = dialog;
  open_for(chat);
  EXPECT_FALSE(enabled("chat-export-start"));
  app->export_window.folder = "   ";
  frame();
  EXPECT_FALSE(enabled("chat-export-start"));

  dialog->answer = {out.string()};
  click("chat-export-pick-folder");
  ASSERT_TRUE(settle([&] { return app->export_window.folder == out.string(); }));
  ASSERT_EQ(dialog->asked.size(), 1u);
  EXPECT_TRUE(dialog->asked[0].directory);
  EXPECT_FALSE(dialog->asked[0].multiple);
  frame();
  EXPECT_TRUE(enabled("chat-export-start"));

  app->export_window.size_limit_mb = 0; // sent as 1 MB: the larger photo stays behind
  click("chat-export-start");
  ASSERT_TRUE(app->export_job);
  // Frames come while the busy line shows.
  EXPECT_TRUE(app->repaint_inputs(time).export_job);
  frame();
  EXPECT_FALSE(enabled("chat-export-start"));
  EXPECT_FALSE(enabled("chat-export-pick-folder"));
  ASSERT_TRUE(settle_export());
  ASSERT_TRUE(app->last_export_report);
  const ce::ChatExportReport report = *app->last_export_report;
  EXPECT_EQ(report.files, 1u);
  EXPECT_EQ(report.skipped, 1u);
  EXPECT_EQ(app->status, "History exported: " + report.path + " (3 messages, 1 files)");
  EXPECT_EQ(toast(), app->status);
  frame();
  EXPECT_TRUE(painted("chat-export", report.path + " · 1 skipped"));
  EXPECT_TRUE(enabled("chat-export-open-folder"));
}

TEST_F(ExportWindow, AFailureAVanishedJobAndTheRussianWordsForFiles) {
  start();
  const int64_t chat = local_chat("Team");
  open_for(chat);
  app->export_window.folder = (home / "missing").string();
  click("chat-export-start");
  ASSERT_TRUE(settle_export());
  EXPECT_EQ(app->export_error, "Export folder not found: " + (home / "missing").string());
  frame();
  EXPECT_TRUE(painted("chat-export", "Export folder not found"));

  app->export_job = common::channel::Channel<ce::ExportResult>::unbounded().second;
  ASSERT_TRUE(settle_export());
  EXPECT_EQ(app->export_error, "The export worker stopped unexpectedly.");

  app->language = client_core::localization::AppLanguage::Russian;
  auto [sender, receiver] = common::channel::Channel<ce::ExportResult>::unbounded();
  app->export_job.emplace(std::move(receiver));
  ASSERT_TRUE(sender.send(ce::ChatExportReport{"/tmp/x", 4, 2, 0}));
  ASSERT_TRUE(settle_export());
  EXPECT_EQ(app->status, "История экспортирована: /tmp/x (4 сообщений, 2 файлы)");
}

TEST_F(ExportWindow, OpenFolderHandsTheExportToTheDesktopAndShowsItsError) {
  // The desktop's opener: a program on the PATH that records the folder it was given.
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  const fs::path record = home / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  velmora::testing::ScopedEnv path("PATH", bin.string()); // no gio: the opener is ours
  velmora::testing::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");
  start();
  const int64_t chat = local_chat("Team");
  open_for(chat);
  app->export_window.folder = out.string();
  click("chat-export-start");
  ASSERT_TRUE(settle_export());
  ASSERT_TRUE(app->last_export_report);
  click("chat-export-open-folder");
  ASSERT_TRUE(settle([&] { return fs::exists(record) && !read_file(record).empty(); }));
  EXPECT_EQ(fs::path(read_file(record)), fs::canonical(app->last_export_report->path));
  EXPECT_FALSE(app->export_error);

  fs::remove_all(app->last_export_report->path);
  click("chat-export-open-folder");
  ASSERT_TRUE(app->export_error);
  EXPECT_FALSE(app->export_error->empty());
}

} // namespace
