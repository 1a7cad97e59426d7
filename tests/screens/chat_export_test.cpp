// The chat export over a real store and real folders under the test's home: the page's rules and
// line layout, the history's paging, the folder's names, the copied attachments with their kinds,
// cards and size limit, hostile texts and names checked by the standard library's HTML parser and
// in headless Chromium, a process killed between any two steps, and the export window with its
// folder pick, its outcomes and the desktop opener.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "layer_windows_fixture.hpp"
#include "screens/chat_export.hpp"
#include "screens/file_dialog.hpp"
#include "support/quiet_fork.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace ce = chat_export;
namespace fs = std::filesystem;
using client_core::models::MessageKind;
using velmora::testing::layer_windows::Windows;

// Reads bytes as they are, without translating line ends. A file that cannot be opened gives an
// empty string and no error.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Content does not matter to the callers, only the size: it decides whether an attachment passes
// the limit and what its card says.
void write_file(const fs::path &path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

using K = ce::ExportAttachmentKind;

// Moves on by one character after each find, so overlapping matches count as well: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string &text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(ChatExportRules, EscapingNamesSizesAndLimits) {
  EXPECT_EQ(ce::html_escape("<b>T</b>&\"'"), "&lt;b&gt;T&lt;/b&gt;&amp;&quot;&#39;");
  EXPECT_EQ(ce::html_escape("&lt;"), "&amp;lt;"); // "&" first, never twice
  // Each letter takes two bytes, so 140 letters are within the limit on characters but make 280
  // bytes, above the limit of 200 bytes.
  const std::string cyrillic_140 = [] {
    std::string s;
    for (int i = 0; i < 140; ++i)
      s += "я";
    return s;
  }();
  // Each emoji takes four bytes, 240 in all, but is replaced by a one-byte "_". All 60 fit, which
  // shows that the length is limited after the replacement.
  const std::string emoji_60 = [] {
    std::string s;
    for (int i = 0; i < 60; ++i)
      s += "\U0001F600";
    return s;
  }();
  // Dots and spaces at the ends are dropped and other unsuitable characters become "_". For
  // "../../etc/passwd" the slashes give ".._.._etc_passwd", and without the leading dots
  // "_.._etc_passwd" is left. A name with nothing left becomes "chat-history".
  for (const auto &[given, safe] : std::initializer_list<std::pair<std::string, std::string>>{
           {"  Team  ", "Team"},
           {". . .", "chat-history"},
           {"", "chat-history"},
           {"a/b:c", "a_b_c"},
           {"../../etc/passwd", "_.._etc_passwd"},
           {"Команда: план?", "Команда_ план_"},
           {"tab\there", "tab_here"},
           {"x\xff", "x_"},     // an invalid byte becomes U+FFFD, then "_"
           {"٣ ½ Ⅻ", "٣ ½ Ⅻ"},  // digits and numbers of any script
           {"a\u202Eb", "a_b"}, // a right-to-left override is not a letter
           {std::string(150, 'a'), std::string(140, 'a')},
           {cyrillic_140, cyrillic_140.substr(0, 200)}, // 100 letters: 200 bytes
           {emoji_60, std::string(60, '_')},            // emoji are neither letters nor digits
       }) {
    EXPECT_EQ(ce::sanitize_file_name(given), safe) << given;
    EXPECT_LE(ce::sanitize_file_name(given).size(), 200u);
  }
  // The cut keeps 100 + 1 + 39 characters. In bytes that is 100 + 2 + 39 = 141.
  EXPECT_EQ(ce::sanitize_file_name(std::string(100, 'a') + "я" + std::string(60, 'b')).size(),
            141u); // 140 characters, the Cyrillic one counted once
  // The unit is chosen from the exact number before rounding. 1048575 is one byte short of a
  // megabyte, so it stays in KB and rounds up to "1024.0 KB". A negative size reads as 0.
  for (const auto &[bytes, text] :
       std::initializer_list<std::pair<int64_t, std::string>>{{-5, "0 B"},
                                                              {0, "0 B"},
                                                              {1023, "1023 B"},
                                                              {1024, "1.0 KB"},
                                                              {1536, "1.5 KB"},
                                                              {1048575, "1024.0 KB"},
                                                              {1048576, "1.0 MB"},
                                                              {int64_t{3} << 30, "3.0 GB"}})
    EXPECT_EQ(ce::file_size_text(bytes), text) << bytes;
  // The limit is held between 1 and 2000, so 0 means the smallest limit and not "no limit".
  for (const auto &[given, kept] :
       {std::pair<std::int64_t, std::uint32_t>{0, 1}, {-3, 1}, {8, 8}, {2000, 2000}, {2001, 2000}})
    EXPECT_EQ(ce::clamp_size_limit_mb(given), kept) << given;
  // Both the name and the reason are escaped here, so callers pass them raw. The indentation is
  // part of what is checked, because the card is inserted into the page as it is.
  EXPECT_EQ(ce::skipped_attachment_html("<a>.jpg", "gone & lost"),
            "                <div class=\"file-card unavailable\">\n"
            "                    <strong>&lt;a&gt;.jpg</strong>\n"
            "                    <span>gone &amp; lost</span>\n"
            "                </div>\n");
}

TEST(ChatExportRules, TheKindOfAnAttachment) {
  // Four messages that differ only in kind. The cases refer to them by reference, so they have to
  // outlive the table.
  client_core::models::Message plain, voice, note, animation;
  voice.kind = MessageKind::voice;
  note.kind = MessageKind::video_note;
  animation.kind = MessageKind::animation;
  struct Case {
    const client_core::models::Message &message;
    std::string mime, name;
    K kind;
  };
  // The message's kind, the type and the name all count, and the more special reading wins.
  // "image/webp" is a sticker when the name says so, "video/mp4" named "loop.GIF" is a GIF, and
  // the same type in a video note is a video message. Types are trimmed and compared without
  // regard to case, and any audio counts as voice.
  for (const Case &c : std::initializer_list<Case>{
           {plain, "image/jpeg", "a.jpg", K::photo},
           {plain, " IMAGE/PNG ", "a.png", K::photo},
           {plain, "image/webp", "hi-sticker.webp", K::sticker},
           {plain, "application/x-tgsticker", "a.bin", K::sticker},
           {plain, "application/octet-stream", "A.TGS", K::sticker},
           {plain, "image/gif", "a", K::gif},
           {plain, "video/mp4", "loop.GIF", K::gif},
           {animation, "video/mp4", "loop.mp4", K::gif},
           {note, "video/mp4", "round.mp4", K::video_message},
           {plain, "video/mp4", "video_note_1.mp4", K::video_message},
           {voice, "audio/ogg", "v.ogg", K::voice},
           {voice, "", "", K::voice},
           {plain, "audio/mpeg", "song.mp3", K::voice},
           {plain, "video/webm", "clip.webm", K::video},
           {plain, "image", "a.jpg", K::file}, // shorter than six characters
           {plain, "application/pdf", "a.pdf", K::file},
           // A picture that runs script when opened is a file.
           {plain, "image/svg+xml", "logo.png", K::file},
           {plain, "image/png", "logo.SVG", K::file},
       })
    EXPECT_EQ(ce::attachment_export_kind(c.message, c.mime, c.name), c.kind) << c.mime << c.name;
}

TEST(ChatExportRules, ThePageLineByLine) {
  // The title goes in already escaped: "T&amp;" comes out unchanged in both places and is not
  // escaped a second time. The same holds for the messages' HTML, so whoever calls this has to
  // escape first.
  const std::string page = ce::export_html("T&amp;", 2, "        <p>x</p>\n");
  const std::string expected = "<!doctype html>\n"
                               "<html lang=\"en\">\n"
                               "<head>\n"
                               "    <meta charset=\"utf-8\">\n"
                               "    <meta name=\"viewport\" content=\"width=device-width, "
                               "initial-scale=1\">\n"
                               "    <title>T&amp; \u2014 Velmora</title>\n"
                               "    <link rel=\"stylesheet\" href=\"style.css\">\n"
                               "</head>\n"
                               "<body>\n"
                               "    <header>\n"
                               "        <div>\n"
                               "            <span class=\"eyebrow\">Velmora chat history</span>\n"
                               "            <h1>T&amp;</h1>\n"
                               "            <p>2 messages</p>\n"
                               "        </div>\n"
                               "        <input id=\"search\" type=\"search\" placeholder=\"Search "
                               "messages\" aria-label=\"Search messages\">\n"
                               "    </header>\n"
                               "    <main id=\"history\">\n"
                               "        <p>x</p>\n"
                               "    </main>\n"
                               "    <button id=\"to-bottom\" aria-label=\"Go to latest "
                               "message\">\u2193</button>\n"
                               "    <script src=\"app.js\"></script>\n"
                               "</body>\n"
                               "</html>\n";
  EXPECT_EQ(page, expected);
}

client_core::models::Message with_id(int64_t id) {
  client_core::models::Message m;
  m.id = id;
  return m;
}

// Pages over ids 1..n, oldest first, as the client core answers them.
ce::HistoryPages pages_of(int64_t n, int64_t stuck_at = 0) {
  // Stands in for the client core's two page queries. Asking for 250 of 600 gives ids 351 to 600
  // from newest, and older with 351 then gives 101 to 350. The anchor itself is not included, and
  // an empty page means the beginning is reached.
  ce::HistoryPages pages;
  pages.newest = [n](int64_t, std::size_t limit) {
    std::vector<client_core::models::Message> out;
    for (int64_t id = std::max<int64_t>(1, n - static_cast<int64_t>(limit) + 1); id <= n; ++id)
      out.push_back(with_id(id));
    return std::expected<std::vector<client_core::models::Message>, std::string>(out);
  };
  pages.older = [stuck_at](int64_t, int64_t before, std::size_t limit) {
    std::vector<client_core::models::Message> out;
    // Answers with the anchor itself, so a reader that went on from the page's first message would
    // ask for the same page for ever.
    if (before == stuck_at) { // a page that starts with its own anchor
      out.push_back(with_id(before));
      return std::expected<std::vector<client_core::models::Message>, std::string>(out);
    }
    for (int64_t id = std::max<int64_t>(1, before - static_cast<int64_t>(limit)); id < before; ++id)
      out.push_back(with_id(id));
    return std::expected<std::vector<client_core::models::Message>, std::string>(out);
  };
  return pages;
}

TEST(ChatExportRules, HistoryIsPagedInUpToTheNewestOfTheCap) {
  // Three pages, 351 to 600, 101 to 350 and 1 to 100, arrive newest first and have to be joined
  // oldest first.
  const auto all = ce::collect_history(pages_of(600), 1);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 600u);
  for (std::size_t i = 0; i < all->size(); ++i)
    ASSERT_EQ((*all)[i].id, static_cast<int64_t>(i + 1));

  // The first page of 250 out of 600 starts at 351, so that is the anchor of the second request,
  // the one that gets stuck.
  const auto stuck = ce::collect_history(pages_of(600, 351), 1);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "History pagination did not advance.");

  // Past the cap the newest are kept, the oldest go.
  const auto capped = ce::collect_history(pages_of(2000), 1, 600);
  ASSERT_TRUE(capped);
  // Of 2000 messages the cap leaves the last 600, from 2000 - 600 + 1 = 1401 on.
  ASSERT_EQ(capped->size(), 600u);
  EXPECT_EQ(capped->front().id, 1401);
  EXPECT_EQ(capped->back().id, 2000);

  // A message on both sides of a page's edge is kept once.
  ce::HistoryPages twice = pages_of(300);
  // The first page holds 51 to 300, 250 messages. The second repeats id 50, so it adds two and not
  // three, which makes 252. The request before 49 then gets an empty page and ends the paging.
  twice.older = [](int64_t, int64_t before, std::size_t) {
    std::vector<client_core::models::Message> out;
    if (before == 51) out = {with_id(49), with_id(50), with_id(50)};
    return std::expected<std::vector<client_core::models::Message>, std::string>(out);
  };
  const auto unique = ce::collect_history(twice, 1);
  ASSERT_TRUE(unique);
  EXPECT_EQ(unique->size(), 252u);

  ce::HistoryPages failing = pages_of(300);
  // The newest page succeeds and the next one fails. No partial history is returned, and the
  // query's own text is passed on unchanged.
  failing.older = [](int64_t, int64_t, std::size_t) {
    return std::expected<std::vector<client_core::models::Message>, std::string>(
        std::unexpected("database error: gone"));
  };
  EXPECT_EQ(ce::collect_history(failing, 1).error(), "database error: gone");
}

// One message a page: each page put in front of the whole list would move the history again,
// 200 million moves here; joined once at the end it is 20,000.
TEST(ChatExportRules, ALongHistoryIsJoinedInLinearTime) {
  constexpr int64_t n = 20'000;
  ce::HistoryPages pages;
  pages.newest = [](int64_t, std::size_t) {
    return std::expected<std::vector<client_core::models::Message>, std::string>(
        std::vector{with_id(n)});
  };
  // Answers with the one message before the anchor, and with an empty page at id 1, which ends the
  // paging.
  pages.older = [](int64_t, int64_t before, std::size_t) {
    std::vector<client_core::models::Message> out;
    if (before > 1) out.push_back(with_id(before - 1));
    return std::expected<std::vector<client_core::models::Message>, std::string>(out);
  };
  const auto started = std::chrono::steady_clock::now();
  const auto all = ce::collect_history(pages, 1);
  // A wide bound, so a slow machine does not fail the test, while work that grows with the square
  // of the length still has a chance to show.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < all->size(); ++i)
    ASSERT_EQ((*all)[i].id, static_cast<int64_t>(i + 1));
  // Cut in the middle of a page, the newest of the cap stay.
  const auto capped = ce::collect_history(pages_of(1000), 1, 333);
  ASSERT_TRUE(capped);
  ASSERT_EQ(capped->size(), 333u);
  EXPECT_EQ(capped->front().id, 668);
  EXPECT_EQ(capped->back().id, 1000);
}

class Export : public Windows {
protected:
  void SetUp() override {
    // The base fixture is set up first, and HOME is read after that. Exports and the source files
    // of the attachments get separate folders, so a listing of the destination shows only what an
    // export made.
    Windows::SetUp();
    home = fs::path(std::getenv("HOME"));
    out = home / "Exports";
    fs::create_directories(out);
    media = home / "media";
    fs::create_directories(media);
  }
  // A message in the chat with one attachment of `bytes` bytes at a path of its own.
  client_core::models::Attachment attach(int64_t chat, std::string name, std::string mime,
                                         std::size_t bytes, MessageKind kind = MessageKind::message,
                                         std::string body = "", bool spoiler = false) {
    client_core::models::NewMessage m;
    m.chat_id = chat;
    m.author_name = "bo";
    m.body = std::move(body);
    m.kind = kind;
    // Each message is one second later than the one before, so the order of the calls is the order
    // in the chat. A test that needs other dates moves sent_base first.
    m.sent_at = sent_base + static_cast<int64_t>(++made);
    m.status = client_core::models::MessageStatus::delivered;
    auto stored = app->core->store().insert_message(m);
    EXPECT_TRUE(stored);
    // The failure is already reported. An empty attachment is returned because there is no message
    // to hang a file on.
    if (!stored) return {};
    return add_file(stored->id, std::move(name), std::move(mime), bytes, spoiler);
  }
  client_core::models::Attachment add_file(int64_t message, std::string name, std::string mime,
                                           std::size_t bytes, bool spoiler = false) {
    // Adds a file to an existing message, so a message can have several. The copy on disk is named
    // by a counter and not by the given name, so names with slashes or of great length can be
    // stored without touching the disk.
    client_core::models::NewAttachment a;
    a.message_id = message;
    a.file_name = name;
    a.mime_type = std::move(mime);
    const fs::path local = media / std::to_string(++files_made);
    a.local_path = local.string();
    // The recorded size comes from the argument. Tests that overwrite the file afterwards leave
    // this number as it is.
    a.size_bytes = static_cast<int64_t>(bytes);
    a.spoiler = spoiler;
    write_file(local, bytes);
    auto stored = app->core->store().insert_attachment(a);
    EXPECT_TRUE(stored);
    return stored ? *stored : client_core::models::Attachment{};
  }
  // Sets just the chat, the title and the destination. The rest keeps its defaults, which are
  // photos only and a limit of 8 MB. The default title holds "<" and ">", which the page has to
  // escape.
  ce::ChatExportOptions options(int64_t chat, std::string title = "Team <ops>") const {
    ce::ChatExportOptions o;
    o.chat_id = chat;
    o.title = std::move(title);
    o.destination = out.string();
    return o;
  }
  ce::ExportResult run(const ce::ChatExportOptions &o, int64_t now = 1'800'000'000) {
    ce::ExportSeams seams;
    // The clock is fixed because the time is part of the folder's name, so a test can write down
    // the whole name it expects.
    seams.now = [now] { return now; };
    return ce::export_chat_history(*app->core, o, seams);
  }
  std::vector<fs::path> listed(const fs::path &folder) const {
    std::vector<fs::path> found;
    for (const auto &e : fs::directory_iterator(folder))
      found.push_back(e.path().filename());
    // A directory is read in no particular order, so the names are sorted before they are
    // compared. Hidden names are listed as well, so an unfinished export left behind would be
    // noticed.
    std::ranges::sort(found);
    return found;
  }
  static int check(const std::string &args) {
    // Runs the checking script through the shell and returns its exit code, where 0 means passed.
    // A script that did not exit normally gives -1, which no caller accepts.
    const int status = std::system(("/usr/bin/python3 " VELMORA_EXPORT_CHECKS " " + args).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Quotes a path for the shell, so spaces in it do not split the argument. The path itself must
  // not hold a single quote.
  static std::string quoted(const fs::path &p) { return "'" + p.string() + "'"; }
  fs::path home, out, media;
  // Two counters, because a message can have more than one file. In a new store the attachments'
  // ids also count up from 1, and tests with no other attachments use files_made to work out an
  // id.
  int made = 0, files_made = 0;
  int64_t sent_base = 200;
};

TEST_F(Export, AnEmptyChatStillMakesTheWholeFolder) {
  start();
  const int64_t chat = local_chat("Empty");
  const auto done = run(options(chat, "Empty"));
  ASSERT_TRUE(done) << done.error();
  // The folder is named by the title and the fixed second.
  EXPECT_EQ(done->folder, out / "Empty-1800000000");
  EXPECT_EQ(done->message_count, 0u);
  EXPECT_EQ(done->copied_attachments + done->skipped_attachments, 0u);
  // The files folder is made even when nothing is copied into it, so the structure is the same for
  // each export.
  EXPECT_EQ(listed(done->folder),
            (std::vector<fs::path>{"app.js", "files", "index.html", "style.css"}));
  EXPECT_TRUE(listed(done->folder / "files").empty());
  const std::string page = read_file(done->folder / "index.html");
  EXPECT_NE(page.find("<p>0 messages</p>"), std::string::npos);
  EXPECT_NE(page.find("<main id=\"history\">\n    </main>\n"), std::string::npos);
  EXPECT_TRUE(read_file(done->folder / "style.css").starts_with("\n:root {"));
  EXPECT_TRUE(read_file(done->folder / "app.js").starts_with("\n(function () {"));
  EXPECT_EQ(check("structure " + quoted(done->folder)), 0);
  // The chat's history in the clear is the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(done->folder.c_str(), &st), 0);
  // The mask leaves out the bits that tell a folder from a file. 0700 gives the owner full access
  // and nobody else any.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The destination holds the finished folder and nothing else, so the temporary one has been
  // renamed and not copied.
  EXPECT_EQ(listed(out), std::vector<fs::path>{done->folder.filename()});
}

TEST_F(Export, FolderNamesFromTheTitleAndTheSecond) {
  start();
  const int64_t chat = local_chat("T");
  std::string cyrillic;
  for (int i = 0; i < 140; ++i)
    cyrillic += "ж";
  // The first three exports share a title and a second, so the later ones get "-2" and "-3" and
  // none overwrites another. The Cyrillic title is cut to 200 bytes before the 11 bytes of
  // "-1800000000" are added.
  for (const auto &[title, name] : std::initializer_list<std::pair<std::string, std::string>>{
           {"Team", "Team-1800000000"},
           {"Team", "Team-1800000000-2"},
           {"Team", "Team-1800000000-3"},
           {". . .", "chat-history-1800000000"},
           {"a/b:c", "a_b_c-1800000000"},
           {cyrillic, cyrillic.substr(0, 200) + "-1800000000"},
       }) {
    const auto done = run(options(chat, title));
    ASSERT_TRUE(done) << title << ": " << done.error();
    EXPECT_EQ(done->folder, out / name);
  }
  // A file of the name counts as taken too; a clock before 1970 names the second 0.
  write_file(out / "Solo-0", 1);
  const auto early = run(options(chat, "Solo"), -5);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->folder, out / "Solo-0-2");
}

TEST_F(Export, SixHundredMessagesInOrderWithDatesTimesAndMarks) {
  // In this notation the sign is reversed: -9 means nine hours ahead of UTC. The C library takes
  // the new zone over when tzset is called, so that has to follow before times are formatted.
  velmora::testing::ScopedEnv tz("TZ", "XXX-9"); // nine hours east of UTC, no tzdata needed
  ::tzset();
  start();
  const int64_t chat = local_chat("Long");
  // 2026-01-01 23:50 and 2026-01-02 00:10 local.
  const int64_t before_midnight = 1767279000, after_midnight = 1767280200;
  // One message a second, the last exactly at 23:50 and the first at 23:40:01, so all 600 belong
  // to one local day.
  for (int i = 0; i < 600; ++i)
    stored_message(chat, "m" + std::to_string(i), before_midnight - 599 + i);
  stored_message(chat, "after midnight", after_midnight);
  const auto done = run(options(chat, "Long"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message_count, 601u);
  const std::string page = read_file(done->folder / "index.html");
  std::size_t last = 0;
  for (int i = 0; i < 600; ++i) {
    // The surrounding markup is part of the search, so "m1" is not found inside "m10". Each
    // position has to lie after the one before, which proves the order in the page.
    const std::size_t at = page.find(">m" + std::to_string(i) + "</p>");
    ASSERT_NE(at, std::string::npos) << i;
    ASSERT_GT(at, last) << i;
    last = at;
  }
  // One separator for each local day and none between messages of the same day.
  EXPECT_EQ(count_of(page, "class=\"date-separator\""), 2u);
  EXPECT_NE(page.find("<span>2026-01-01</span>"), std::string::npos);
  EXPECT_NE(page.find("<span>2026-01-02</span>"), std::string::npos);
  EXPECT_GT(page.find("<span>2026-01-02</span>"), last);
  EXPECT_NE(page.find("<time>23:50</time>"), std::string::npos);
  EXPECT_NE(page.find("<time>00:10</time>"), std::string::npos);
  EXPECT_EQ(check("structure " + quoted(done->folder)), 0);
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(Export, KindsLimitsCopiesAndCards) {
  start();
  const int64_t chat = local_chat("Team");
  const auto photo = attach(chat, "photo 1.jpg", "image/jpeg", 1000);
  // 9 MiB, just over the default limit of 8 MB, so it is skipped in both exports of this test.
  const auto huge = attach(chat, "huge.png", "image/png", 9 * 1024 * 1024);
  const auto voice = attach(chat, "v.ogg", "audio/ogg", 500, MessageKind::voice);
  // A second file in the voice message. The message's kind will decide how it is treated, whatever
  // its type says.
  add_file(voice.message_id, "notes.pdf", "application/pdf", 1536);
  attach(chat, "sheet.ods", "application/vnd.oasis.opendocument.spreadsheet", 1536);
  const auto gone = attach(chat, "gone.jpg", "image/jpeg", 10);
  // The row stays while its file is gone, as when a user has removed the download by hand.
  fs::remove(gone.local_path);
  const auto page_file = attach(chat, "evil.html", "text/html", 100);
  const auto svg = attach(chat, "logo.png", "image/svg+xml", 100);
  const auto hidden = attach(chat, "secret.jpg", "image/jpeg", 100, MessageKind::message, "", true);

  // Only photos: the voice note and the file of the same message leave no trace.
  const auto photos = run(options(chat));
  ASSERT_TRUE(photos) << photos.error();
  // Nine attachments in eight messages. All messages are exported, even those whose attachments
  // are of a kind that was not chosen.
  EXPECT_EQ(photos->message_count, 8u);
  EXPECT_EQ(photos->copied_attachments, 2u);  // the photo and the spoiler
  // Skipped counts chosen kinds that could not be copied. Kinds that were not chosen are not
  // counted at all.
  EXPECT_EQ(photos->skipped_attachments, 2u); // too large; missing
  const std::string page = read_file(photos->folder / "index.html");
  EXPECT_EQ(page.find("v.ogg"), std::string::npos);
  EXPECT_EQ(page.find("notes.pdf"), std::string::npos);
  EXPECT_EQ(page.find("evil.html"), std::string::npos);
  // The attachment's id in front keeps two files of the same name apart in the one folder.
  const std::string copied = std::to_string(photo.id) + "-photo 1.jpg";
  EXPECT_TRUE(fs::exists(photos->folder / "files" / copied));
  EXPECT_EQ(fs::file_size(photos->folder / "files" / copied), 1000u);
  // The space is percent-encoded in the link but stays a space in the file's name on disk.
  const std::string link = "files/" + std::to_string(photo.id) + "-photo%201.jpg";
  EXPECT_NE(page.find("                <a class=\"media\" href=\"" + link +
                      "\">\n                    <img loading=\"lazy\" src=\"" + link +
                      "\" alt=\"photo 1.jpg\">\n                </a>\n"),
            std::string::npos);
  // The card is compared with what the function itself returns, so this checks where it is used
  // and the reason it gives, not its layout.
  EXPECT_NE(
      page.find(ce::skipped_attachment_html("huge.png", "File exceeds the selected size limit")),
      std::string::npos);
  EXPECT_NE(page.find("<strong>gone.jpg</strong>"), std::string::npos);
  // The spoiler's picture is wrapped in a closed details element, so it stays hidden until the
  // reader opens it.
  EXPECT_NE(
      page.find("<details><summary>Media spoiler</summary>\n                <a class=\"media\" "
                "href=\"files/" +
                std::to_string(hidden.id) + "-secret.jpg\""),
      std::string::npos);
  EXPECT_EQ(check("structure " + quoted(photos->folder)), 0);

  // Everything, with the limit read as 1 MiB from 0.
  ce::ChatExportOptions all = options(chat);
  // Seven switches, one for each attachment kind, at the position of the kind's number in the
  // enumeration.
  all.include = {true, true, true, true, true, true, true};
  all.size_limit_mb = 0;
  const auto everything = run(all);
  ASSERT_TRUE(everything) << everything.error();
  const std::string full = read_file(everything->folder / "index.html");
  // Of nine files the 9 MiB picture and the missing one are skipped, which leaves seven. The limit
  // of 0 has become 1 MB, or the small files would have been refused as well.
  EXPECT_EQ(everything->copied_attachments, 7u);
  EXPECT_EQ(everything->skipped_attachments, 2u);
  EXPECT_NE(full.find("<audio controls preload=\"metadata\" src=\"files/" +
                      std::to_string(voice.id) + "-v.ogg\"></audio>"),
            std::string::npos);
  // In a voice message every attachment is a voice note.
  EXPECT_NE(full.find("src=\"files/" + std::to_string(voice.id + 1) + "-notes.pdf\"></audio>"),
            std::string::npos);
  EXPECT_NE(full.find("<strong>sheet.ods</strong>\n                    <span>1.5 KB</span>"),
            std::string::npos);
  // Pages a browser would run are text files behind a file card.
  const std::string evil = std::to_string(page_file.id) + "-evil.html.txt";
  EXPECT_TRUE(fs::exists(everything->folder / "files" / evil));
  EXPECT_NE(full.find("<a class=\"file-card\" href=\"files/" + evil +
                      "\" download>\n                    <strong>evil.html</strong>"),
            std::string::npos);
  EXPECT_TRUE(
      fs::exists(everything->folder / "files" / (std::to_string(svg.id) + "-logo.png.txt")));
  // Named as a PNG but typed as SVG, the file must not be embedded as a picture.
  EXPECT_EQ(full.find("<img loading=\"lazy\" src=\"files/" + std::to_string(svg.id)),
            std::string::npos);
  EXPECT_EQ(check("structure " + quoted(everything->folder)), 0);
}

// A GIF plays as a looping video only when its type as stored, untrimmed and in its own case,
// begins with "video/"; any other GIF is a picture.
TEST_F(Export, AGifIsAVideoOnlyByItsStoredType) {
  start();
  const int64_t chat = local_chat("Gifs");
  ce::ChatExportOptions o = options(chat);
  // The GIF switch is added to the default choice, so the files of this test are copied at all.
  o.include[static_cast<std::size_t>(K::gif)] = true;
  for (const auto &[mime, video] :
       std::initializer_list<std::pair<std::string, bool>>{{"video/mp4", true},
                                                           {"image/gif", false},
                                                           {" video/mp4", false},
                                                           {"VIDEO/MP4", false}}) {
    const auto gif = attach(chat, "loop.gif", mime, 10);
    // Each round gets a second of its own and so a folder of its own. The chat still holds the
    // GIFs of earlier rounds, so the checks look for this one by its id.
    const auto done = run(o, 1'800'000'000 + gif.id);
    ASSERT_TRUE(done) << done.error();
    const std::string page = read_file(done->folder / "index.html");
    const std::string link = "files/" + std::to_string(gif.id) + "-loop.gif";
    // Both checks compare "was it found" with the expected answer, so each round proves one form
    // is there and the other is not.
    EXPECT_EQ(page.find("<video class=\"media\" autoplay loop muted playsinline "
                        "preload=\"metadata\" src=\"" +
                        link + "\"></video>\n") != std::string::npos,
              video)
        << "'" << mime << "'";
    EXPECT_EQ(page.find("<img loading=\"lazy\" src=\"" + link + "\" alt=\"loop.gif\">") !=
                  std::string::npos,
              !video)
        << "'" << mime << "'";
  }
}

// The hostile corpus: every stored text a sender controls, in the page only as text.
TEST_F(Export, HostileTextsAndNamesStayText) {
  start();
  const int64_t chat = local_chat("x");
  const std::vector<std::string> bodies = {
      "</p><script>window.__pwned=1</script>",
      "<img src=x onerror=\"window.__pwned=2\">",
      "\"><svg onload=\"window.__pwned=3\">",
      "javascript:window.__pwned=4 and https://example.com/?a=1&b=2",
      "line one\r\nline two\rline three\nline four",
      "separator\u2028here",
      "\u202Egnp.exe right to left",
      "bad \xff\xfe bytes",
      "findme Zebra",
  };
  // The bodies lie 40,000 seconds apart and spread over several days, so date separators come
  // between the hostile texts as well.
  for (std::size_t i = 0; i < bodies.size(); ++i)
    stored_message(chat, bodies[i], 1000 + static_cast<int64_t>(i) * 40000);
  client_core::models::NewMessage tick;
  tick.chat_id = chat;
  // The author's name has outer spaces, backticks and a tag, to show what is trimmed, what is
  // escaped and what differs in the search text.
  tick.author_name = "  `tick` <b>  ";
  tick.body = "plain";
  tick.sent_at = 999;
  tick.edited_at = 1200;
  tick.status = client_core::models::MessageStatus::delivered;
  ASSERT_TRUE(app->core->store().insert_message(tick));
  // Copied from the edited message, so it carries an edit time as well. Being deleted has to win
  // over that.
  client_core::models::NewMessage gone = tick;
  gone.author_name = "eve";
  gone.body = "the deleted words";
  gone.deleted_at = 1300;
  gone.sent_at = 1001;
  ASSERT_TRUE(app->core->store().insert_message(gone));
  std::string long_name;
  for (int i = 0; i < 140; ++i)
    long_name += "б";
  // One name with characters that mean something in a link, one with a folder separator, and one
  // of 284 bytes that has to be cut.
  for (const std::string &name :
       {std::string("a b#c?d%e.jpg"), std::string("dir/sub.jpg"), long_name + ".jpg"}) {
    // A real picture, so that the browser can decode it.
    const auto a = attach(chat, name, "image/png", 0);
    static constexpr unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
        0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // Replaces the empty file that attach wrote. The row still says 0 bytes, yet the picture is
    // copied.
    std::ofstream(a.local_path, std::ios::binary)
        .write(reinterpret_cast<const char *>(png), sizeof png);
  }
  attach(chat, "evil.html", "text/html", 40, MessageKind::message, "a page");
  // The counter still names the file added last, so this puts a script into the stored copy of the
  // HTML page.
  std::ofstream(media / std::to_string(files_made)) << "<script>window.__pwned=5</script>";
  for (int i = 0; i < 40; ++i) // long enough to scroll
    stored_message(chat, "filler " + std::to_string(i), 400000 + i);
  ce::ChatExportOptions o = options(chat, "<b>T</b>&\"'");
  o.include = {true, true, true, true, true, true, true};
  const auto done = run(o);
  ASSERT_TRUE(done) << done.error();
  // The title holds four letters to keep, and each other character becomes one "_". The same title
  // appears escaped and complete in the page itself.
  EXPECT_EQ(done->folder.filename(), "_b_T__b____-1800000000");
  EXPECT_EQ(done->copied_attachments, 4u);
  const std::string page = read_file(done->folder / "index.html");
  EXPECT_NE(page.find("<title>&lt;b&gt;T&lt;/b&gt;&amp;&quot;&#39; \u2014 Velmora</title>"),
            std::string::npos);
  EXPECT_NE(page.find("&lt;/p&gt;&lt;script&gt;window.__pwned=1&lt;/script&gt;"),
            std::string::npos);
  // The three styles of line end each give one break. "\r\n" counts as one end and not as two.
  EXPECT_NE(page.find(">line one<br>line two<br>line three<br>line four</p>"), std::string::npos);
  // Each invalid byte is replaced on its own, so the two bytes give two replacement characters.
  EXPECT_NE(page.find("bad \uFFFD\uFFFD bytes"), std::string::npos);
  // A backtick is an entity in the search text only.
  EXPECT_NE(page.find("data-search=\"&#96;tick&#96; &lt;b&gt; plain\""), std::string::npos);
  EXPECT_NE(page.find("<div class=\"author\">`tick` &lt;b&gt;</div>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"edited\">edited</span>"), std::string::npos);
  // A deleted message keeps its author and loses its words, search text included.
  EXPECT_NE(page.find("data-search=\"eve\""), std::string::npos);
  EXPECT_NE(page.find("<p class=\"deleted\">Message deleted</p>"), std::string::npos);
  // Searches the whole page, so the words may not be hidden in an attribute or a comment either.
  EXPECT_EQ(page.find("the deleted words"), std::string::npos);
  // A line feed in the search text keeps the page's one line per element.
  EXPECT_NE(page.find("data-search=\"bo line one&#10;line two&#10;line three&#10;line four\""),
            std::string::npos);
  // Four files were added and have the ids 1 to 4, so files_made - 3 is the first. In its name
  // "#", "?" and "%" became "_", and the space is encoded in the link.
  EXPECT_EQ(page.find("href=\"javascript"), std::string::npos);
  EXPECT_NE(page.find("files/" + std::to_string(files_made - 3) + "-a%20b_c_d_e.jpg"),
            std::string::npos);
  // Cut to fit, a name keeps its extension.
  std::string cut;
  // 98 letters of two bytes and the four bytes of ".jpg" make exactly the 200 bytes allowed. The
  // extension is set aside before the cut, so the file still opens as a picture.
  for (int i = 0; i < 98; ++i) // 196 bytes and ".jpg"
    cut += "б";
  EXPECT_TRUE(
      fs::exists(done->folder / "files" / (std::to_string(files_made - 1) + "-" + cut + ".jpg")));
  EXPECT_EQ(check("structure " + quoted(done->folder)), 0);

  // The same folder in a real browser.
  velmora::testing::ScopedEnv word("EXPORT_SEARCH_WORD", "findme");
  const fs::path shots = VELMORA_EXPORT_SHOTS;
  const int browser = check("browser " + quoted(done->folder) + " " + quoted(shots));
  // The script returns 77 when it finds no browser. On a developer's machine the test is then
  // skipped, but with CI set to "true" it fails, so the check cannot drop out there unnoticed.
  const char *ci = std::getenv("CI");
  if (browser == 77 && (ci == nullptr || std::string_view(ci) != "true"))
    GTEST_SKIP() << "no headless Chromium here";
  EXPECT_EQ(browser, 0);
}

TEST_F(Export, ErrorsEndTheExportWithOneText) {
  start();
  const int64_t chat = local_chat("Team");
  stored_message(chat, "hello", 100);
  // A destination under a file cannot be made.
  write_file(home / "plain", 1);
  ce::ChatExportOptions o = options(chat);
  o.destination = (home / "plain" / "sub").string();
  auto failed = run(o);
  ASSERT_FALSE(failed);
  // The failure comes as one text that names the step and adds the system's reason. Here a plain
  // file stands where a folder would be needed.
  EXPECT_EQ(failed.error(), "Could not create the export destination: Not a directory");
  // A read-only destination, for a user who is not root (tests run as root): a folder the other
  // user can reach but not write, outside the test's private home.
  std::string made_at = (fs::temp_directory_path() / "velmora-export-locked-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs the string's own writable memory.
  ASSERT_NE(::mkdtemp(made_at.data()), nullptr);
  const fs::path locked_folder = made_at;
  // mkdtemp makes the folder private. With 0755 another user can enter and read it but not create
  // anything in it.
  ASSERT_EQ(::chmod(locked_folder.c_str(), 0755), 0);
  // Giving up root cannot be undone, so it happens in a child process and the test itself keeps
  // its rights.
  const pid_t child = velmora::testing::fork_for_store_child();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once the user is no longer root, the change of group would be
    // refused. The exit code 4 tells this failure from a wrong export result.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
    ce::ChatExportOptions locked = o;
    locked.destination = locked_folder.string();
    ce::ExportSeams seams;
    // An empty history is handed in, so the child does not read the store. The second function can
    // stay empty because no older page is asked for after an empty first one.
    seams.pages = ce::HistoryPages{
        [](int64_t, std::size_t) {
          return std::expected<std::vector<client_core::models::Message>, std::string>{};
        },
        {}};
    const auto r = ce::export_chat_history(*app->core, locked, seams);
    // _exit ends the child without running destructors or the test program's exit code, which
    // belong to the parent. 0 means the expected error, and 5 any other outcome, printed first.
    if (!r && r.error() == "Could not create the history folder: Permission denied") ::_exit(0);
    std::fprintf(stderr, "%s\n", r ? "exported" : r.error().c_str());
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A refused export leaves nothing behind, not even a hidden folder.
  EXPECT_TRUE(listed(locked_folder).empty());
  fs::remove_all(locked_folder);
}

// Killed after each step, the process leaves no export or a whole one; the next export clears
// what the killed one left and succeeds.
TEST_F(Export, AProcessKilledBetweenAnyTwoStepsLeavesNoHalfExport) {
  start();
  const int64_t chat = local_chat("Team");
  stored_message(chat, "hello", 100);
  attach(chat, "a.jpg", "image/jpeg", 100);
  attach(chat, "b.jpg", "image/jpeg", 100);
  // The steps in the order they are reached. "file" comes with the copying of the attachments, and
  // "renamed" is the point from which the export counts as done.
  for (const std::string_view stop : {"folder", "file", "page", "flushed", "renamed"}) {
    SCOPED_TRACE(stop);
    for (const auto &e : fs::directory_iterator(out))
      fs::remove_all(e.path());
    const pid_t child = velmora::testing::fork_for_store_child();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The parent's connection, which it leaves alone until the child ends: opening a store
      // here would ask the keyring over D-Bus, whose threads did not come through the fork.
      ce::ExportSeams seams;
      // The export calls this with the name of each step it has finished, and the child ends on
      // the spot at the chosen one. Had the step never come, the child would reach the exit code 2
      // and fail the test.
      seams.step = [&](std::string_view step) {
        if (step == stop) ::_exit(0);
      };
      (void)ce::export_chat_history(*app->core, options(chat), seams);
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::size_t whole = 0;
    // A folder under its final name has to be complete, with both attachments. Unfinished work is
    // recognised by the leading dot and passed over here.
    for (const auto &e : fs::directory_iterator(out)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".")) continue; // the hidden unfinished one
      ++whole;
      EXPECT_EQ(listed(e.path()),
                (std::vector<fs::path>{"app.js", "files", "index.html", "style.css"}));
      EXPECT_EQ(listed(e.path() / "files").size(), 2u);
    }
    // The rename is the single moment at which the export becomes visible, so a process killed at
    // any of the four earlier steps leaves no finished folder.
    EXPECT_EQ(whole, stop == "renamed" ? 1u : 0u);
    const auto again = run(options(chat));
    ASSERT_TRUE(again) << again.error();
    // The next export has removed the dead process's hidden folder and left none of its own.
    for (const auto &e : fs::directory_iterator(out))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
  // An unfinished export of a process that still runs (here the system's first) is left to it.
  const fs::path running = out / ".velmora-export-1-Other-1800000000.partial";
  fs::create_directories(running);
  ASSERT_TRUE(run(options(chat)));
  EXPECT_TRUE(fs::exists(running));
}

// ---- the window -------------------------------------------------------------------------------

struct FolderDialog final : screens::file_dialog::FileDialog {
  // Tests put the user's choice here before the click. An empty list stands for no folder chosen.
  std::vector<std::string> answer;
  std::vector<screens::file_dialog::OpenFilesRequest> asked;
  // The dialog is asked outside the frame that was clicked, so the request and the answer are
  // handled under a lock.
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
    // The window is opened with the chat's row from the program's list, so the chat has to be
    // listed. If it is not, only this helper ends, and the test goes on.
    const auto found = std::ranges::find(app->chats, chat, &client_core::models::Chat::id);
    ASSERT_NE(found, app->chats.end());
    app->open_chat_export(*found);
    open_frames();
  }
  // The frame's export step with the window layer after it, as the program runs.
  bool settle_export() {
    // The export step empties export_job when a result arrives and also when the worker has
    // vanished, so waiting for that covers success and failure alike.
    return settle([&] {
      host.run_frame([&](app::FrameHost &h) { app->apply_export_and_storage_results(h, time); });
      return !app->export_job;
    });
  }
  // The colour and size of the text the window's last frame painted exactly so.
  std::optional<std::pair<ui::toolkit::Color32, float>> look_of(std::string_view text) {
    const ui::toolkit::LayerId layer{ui::toolkit::Order::middle,
                                     ui::toolkit::Id::from_text("chat-export")};
    const auto &all = host.headless().shapes(layer);
    for (std::size_t i = 0; i < std::min(all.size(), host.ctx().layer_shape_count(layer)); ++i) {
      const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
      if (t && t->galley && t->galley->job && t->galley->job->text == text &&
          !t->galley->job->sections.empty()) {
        const auto &format = t->galley->job->sections.front().format;
        return std::pair{format.color, format.font.size};
      }
    }
    return std::nullopt;
  }
  std::shared_ptr<FolderDialog> dialog = std::make_shared<FolderDialog>();
};

TEST_F(ExportWindow, ExportIsOfferedOnlyWithAFolderAndReportsTheOutcome) {
  start();
  const int64_t chat = local_chat("Team");
  stored_message(chat, "hello", 100);
  attach(chat, "beach.jpg", "image/jpeg", 1000);
  // One byte more than 1 MiB, so it passes the default limit but not the smallest one used below.
  attach(chat, "big.jpg", "image/jpeg", 1024 * 1024 + 1);
  app->chat_overlays.file_dialog = dialog;
  open_for(chat);
  // The first opening: 8 MB, only photos, no folder yet.
  EXPECT_EQ(app->export_window.size_limit_mb, 8u);
  EXPECT_EQ(app->export_window.include, ce::default_export_kinds);
  EXPECT_TRUE(painted("chat-export", "No folder selected"));
  EXPECT_TRUE(painted("chat-export", "File size limit: 8 MB"));
  // The hint and the folder's caption share a colour and differ in size, which is why both are
  // compared as pairs.
  const ui::toolkit::Color32 muted = ui::toolkit::Color32::from_rgb(108, 119, 132);
  EXPECT_EQ(look_of("Message text is always exported. Select the attachment types you need."),
            std::pair(muted, 12.5f));
  EXPECT_EQ(look_of("History folder"), std::pair(muted, 12.0f));
  EXPECT_FALSE(enabled("chat-export-start"));
  // A folder of spaces counts as none, so the button stays off.
  app->export_window.folder = "   ";
  frame();
  EXPECT_FALSE(enabled("chat-export-start"));

  dialog->answer = {out.string()};
  click("chat-export-pick-folder");
  // The answer comes from the dialog's own job, so frames have to pass before the path is in the
  // window.
  ASSERT_TRUE(settle([&] { return app->export_window.folder == out.string(); }));
  ASSERT_EQ(dialog->asked.size(), 1u);
  // The same dialog serves for opening files, so the request has to say that it wants a single
  // folder.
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
  // While a job runs neither a second export nor another folder can be chosen.
  EXPECT_FALSE(enabled("chat-export-start"));
  EXPECT_FALSE(enabled("chat-export-pick-folder"));
  ASSERT_TRUE(settle_export());
  ASSERT_TRUE(app->last_export_report);
  const ce::ChatExportReport report = *app->last_export_report;
  EXPECT_EQ(report.copied_attachments, 1u);
  EXPECT_EQ(report.skipped_attachments, 1u);
  // Three messages: the plain one and the two that carry the photos. The photo over the limit is
  // missing from the file count but not from the message count.
  EXPECT_EQ(app->status, "History exported: " + report.folder.string() + " (3 messages, 1 files)");
  EXPECT_EQ(toast(), app->status);
  EXPECT_TRUE(fs::exists(report.folder / "index.html"));
  frame();
  EXPECT_TRUE(painted("chat-export", report.folder.string() + " · 1 skipped"));
  EXPECT_TRUE(enabled("chat-export-open-folder"));
}

TEST_F(ExportWindow, AFailureAVanishedJobAndTheRussianWordsForFiles) {
  start();
  const int64_t chat = local_chat("Team");
  open_for(chat);
  write_file(home / "plain", 1);
  app->export_window.folder = (home / "plain" / "sub").string();
  click("chat-export-start");
  // A folder that cannot be made is found out by the job and not by the button, so the export
  // starts and then reports the error in the window, the status and the toast.
  ASSERT_TRUE(settle_export());
  const std::string refused = "Could not create the export destination: Not a directory";
  EXPECT_EQ(app->export_error, refused);
  EXPECT_EQ(app->status, refused);
  EXPECT_EQ(toast(), refused);
  frame();
  const auto error_look = look_of(refused);
  ASSERT_TRUE(error_look);
  EXPECT_EQ(error_look->first, ui::toolkit::Color32::from_rgb(210, 72, 72));

  // Only the receiving end is kept, and the sending end is destroyed with the temporary pair. The
  // channel is closed without a result, just as if the worker had died.
  app->export_job = common::channel::Channel<ce::ExportResult>::unbounded().second;
  ASSERT_TRUE(settle_export());
  EXPECT_EQ(app->export_error, "The export worker stopped unexpectedly.");

  app->language = client_core::localization::AppLanguage::Russian;
  auto [sender, receiver] = common::channel::Channel<ce::ExportResult>::unbounded();
  app->export_job.emplace(std::move(receiver));
  // The numbers are messages, copied files and skipped files, in this order. None is skipped, so
  // the status names the first two.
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
    // The inner block closes the script file before it is run. Otherwise its text might still be
    // waiting in the stream's buffer.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The PATH holds nothing but this folder, so no real opener can be found. The script still
  // works, because it names its shell by a full path and printf is built into the usual shells.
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
  // The shell creates the file before printf fills it, so its existence alone is not enough to
  // wait for.
  ASSERT_TRUE(settle([&] { return fs::exists(record) && !read_file(record).empty(); }));
  // The opener is given the resolved path, so the report's folder is resolved too before the two
  // are compared.
  EXPECT_EQ(fs::path(read_file(record)), fs::canonical(app->last_export_report->folder));
  EXPECT_FALSE(app->export_error);

  // With the folder gone the opener is not reached. The error is there right after the click,
  // without waiting for a job.
  fs::remove_all(app->last_export_report->folder);
  click("chat-export-open-folder");
  ASSERT_TRUE(app->export_error);
  EXPECT_FALSE(app->export_error->empty());
}

// What a user does: the chat's "more" menu opens the window, the folder is chosen, the export
// runs, and the page opens in a browser (screenshots in the build folder's "export-shots/menu").
TEST_F(ExportWindow, FromTheChatMenuToTheBrowser) {
  start();
  const int64_t chat = local_chat("Design team");
  static constexpr unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
      0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
      0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
      0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  stored_message(chat, "Morning! The plan for today:\n1. review\n2. ship", 1'767'000'000);
  // The attachments follow the first message by 100 seconds, so they are on the same day and come
  // after it in the page.
  sent_base = 1'767'000'100;
  // The size given is that of the real picture, so after the overwrite the recorded size is true.
  const auto photo = attach(chat, "board.png", "image/png", sizeof png);
  std::ofstream(photo.local_path, std::ios::binary)
      .write(reinterpret_cast<const char *>(png), sizeof png);
  attach(chat, "spec.pdf", "application/pdf", 48'000);
  attach(chat, "note.ogg", "audio/ogg", 9'000, MessageKind::voice);
  client_core::models::NewMessage edited;
  edited.chat_id = chat;
  edited.author_name = "Ann";
  edited.outgoing = true;
  edited.body = "Shipped, see you tomorrow";
  // 25 hours after the first message, so the page needs a second date separator whatever the local
  // zone.
  edited.sent_at = 1'767'090'000; // the next day
  edited.edited_at = 1'767'090'100;
  edited.status = client_core::models::MessageStatus::delivered;
  ASSERT_TRUE(app->core->store().insert_message(edited));
  // The same structure is stored a second time as a deleted message. The edit time is taken out
  // first, so the "edited" mark in the page belongs to the other message.
  edited.body = "a mistake";
  edited.edited_at.reset();
  edited.deleted_at = 1'767'090'300;
  edited.sent_at = 1'767'090'200;
  ASSERT_TRUE(app->core->store().insert_message(edited));

  app->chat_overlays.file_dialog = dialog;
  app->select_chat(chat);
  app->window_layer.chat_more_menu_anchor = {300, 80};
  app->window_layer.menu_opened_at = time;
  app->surfaces.chat_more_menu = true;
  open_frames();
  click("chat-more-export");
  ASSERT_TRUE(app->export_window.open);
  frame();
  // Photos are chosen from the start, so voice and files are the two clicks needed for all three
  // attachments of this chat.
  click("chat-export-voice");
  click("chat-export-files");
  dialog->answer = {out.string()};
  click("chat-export-pick-folder");
  ASSERT_TRUE(settle([&] { return app->export_window.folder == out.string(); }));
  frame();
  click("chat-export-start");
  ASSERT_TRUE(settle_export());
  ASSERT_TRUE(app->last_export_report) << app->export_error.value_or("");
  const ce::ChatExportReport report = *app->last_export_report;
  // One plain message, three with attachments, one edited and one deleted, which still counts.
  EXPECT_EQ(report.message_count, 6u);
  EXPECT_EQ(report.copied_attachments, 3u);
  EXPECT_EQ(report.skipped_attachments, 0u);
  const std::string page = read_file(report.folder / "index.html");
  EXPECT_EQ(count_of(page, "class=\"date-separator\""), 2u);
  EXPECT_NE(page.find("<span class=\"edited\">edited</span>"), std::string::npos);
  EXPECT_NE(page.find("Message deleted"), std::string::npos);
  // The word is in lower case while the message begins with "Shipped", so the page's search has to
  // ignore case.
  velmora::testing::ScopedEnv word("EXPORT_SEARCH_WORD", "shipped");
  const int browser = check("browser " + quoted(report.folder) + " " +
                            quoted(fs::path(VELMORA_EXPORT_SHOTS) / "menu"));
  const char *ci = std::getenv("CI");
  if (browser == 77 && (ci == nullptr || std::string_view(ci) != "true"))
    GTEST_SKIP() << "no headless Chromium here";
  EXPECT_EQ(browser, 0);
}

// Closed during an export and opened again for the same chat: the old report goes, the spinner
// stays while the job runs, and the result arrives in the window. Another chat keeps the choices.
TEST_F(ExportWindow, ReopeningDuringAnExportKeepsTheSpinner) {
  start();
  const int64_t chat = local_chat("Team");
  const int64_t other = local_chat("Other");
  open_for(chat);
  app->export_window.folder = out.string();
  app->export_window.size_limit_mb = 2000;
  app->export_window.include[static_cast<std::size_t>(K::file)] = true;
  // A report from an earlier export is already there. Opening the window has to drop it, or its
  // folder would be offered as the result of the job now running.
  app->last_export_report = ce::ChatExportReport{"/old", 1, 0, 0};
  // The test keeps the sending end, so the job goes on for as long as the test wants and ends with
  // the report sent further down.
  auto [sender, receiver] = common::channel::Channel<ce::ExportResult>::unbounded();
  app->export_job.emplace(std::move(receiver));
  app->export_window.open = false;
  // One frame with the window closed, so the program has really drawn without it before it is
  // opened again.
  frame();
  open_for(chat);
  EXPECT_FALSE(app->last_export_report);
  EXPECT_TRUE(painted("chat-export", "Preparing HTML and copying files…"));
  EXPECT_FALSE(enabled("chat-export-start"));
  EXPECT_FALSE(enabled("chat-export-pick-folder"));
  // The job was started before the window was closed and opened again. Its result is accepted all
  // the same, because it is still the same job.
  ASSERT_TRUE(sender.send(ce::ChatExportReport{out / "Team-1", 2, 0, 3}));
  ASSERT_TRUE(settle_export());
  frame();
  EXPECT_TRUE(painted("chat-export", (out / "Team-1").string() + " · 3 skipped"));
  EXPECT_FALSE(painted("chat-export", "Preparing HTML and copying files…"));
  open_for(other);
  EXPECT_EQ(app->export_window.chat_title, "Other");
  // The folder, the limit and the kinds are the user's habits and stay from one chat to the next.
  // The title and the last report belong to a chat and are replaced.
  EXPECT_EQ(app->export_window.folder, out.string());
  EXPECT_EQ(app->export_window.size_limit_mb, 2000u);
  EXPECT_TRUE(app->export_window.include[static_cast<std::size_t>(K::file)]);
  EXPECT_FALSE(app->last_export_report);
}

// Signed out, the window and the export's answer go with the account: the next account never
// sees the chat's title nor exports its own chat of the same local id.
TEST_F(ExportWindow, SigningOutForgetsTheChatAndTheExportsAnswer) {
  start();
  const int64_t chat = local_chat("Secret plans");
  open_for(chat);
  app->export_window.folder = out.string();
  app->export_window.size_limit_mb = 99;
  // An old error and a running job are planted along with the open window, so that the sign-out
  // has something of each to forget.
  app->export_error = "an old error";
  auto [sender, receiver] = common::channel::Channel<ce::ExportResult>::unbounded();
  app->export_job.emplace(std::move(receiver));
  frame();
  EXPECT_TRUE(painted("chat-export", "Secret plans"));

  // The sign-out's job is replaced by one that answers at once, so no server takes part. The
  // frames then poll for that answer until the account is gone.
  app->job_calls.logout = [](client_core::service::ClientCore &) { return app::LogoutResult{}; };
  app->logout();
  ASSERT_TRUE(settle([&] {
    app->poll_logout();
    return !app->signed_in();
  })) << app->status;
  EXPECT_FALSE(app->export_window.open);
  EXPECT_FALSE(app->export_window.chat_id);
  EXPECT_EQ(app->export_window.chat_title, "");
  // The running job is dropped by letting go of its receiving end, so whatever the worker still
  // sends has nowhere to arrive.
  EXPECT_FALSE(app->export_job || app->export_error || app->last_export_report);
  // The folder and the limit say nothing about a chat, so they outlive the account's sign-out.
  EXPECT_EQ(app->export_window.folder, out.string());
  EXPECT_EQ(app->export_window.size_limit_mb, 99u);
  (void)sender.send(ce::ChatExportReport{out / "Secret plans-1", 1, 0, 0}); // its receiver is gone
  // The step that would announce a finished export runs once more after the late report. The title
  // of the old account's chat must not reach the status.
  host.run_frame([&](app::FrameHost &h) { app->apply_export_and_storage_results(h, time); });
  EXPECT_EQ(app->status.find("Secret plans"), std::string::npos);
}

} // namespace
