// The GIF downloads, thumbnails, picker state and hover playback over a signed-in account's real
// store, the loopback API's GIF search, and a loopback HTTPS server with its own test CA standing
// in for the providers' media hosts (trusted through the test root, verification on).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "client_core/child_process.hpp"
#include "screens/gifs/gif_picker.hpp"
#include "screens/gifs/media.hpp"
#include "support/fake_api/message_extras_desk.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "tests/client_core/service/account_fixture.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/headless.hpp"

namespace gifs_test {
namespace {

namespace fake = velmora::testing::fake_api;
namespace fs = std::filesystem;
using gif_types::Gif;
using velmora::testing::ann;

// Builds the string from the iterator range, so zero bytes inside the data are kept and two bodies
// compare by their full length.
std::string bytes_text(const std::vector<uint8_t> &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so the callers check the making command first.
std::string file_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A picture made by ImageMagick, as its file's bytes.
std::string picture(const std::string &name, int width, int height) {
  // The path depends on the name alone, so two calls with the same name in one folder write over
  // each other. The extension in the name also picks the format ImageMagick writes.
  const fs::path file = velmora::testing::test_folder() / name;
  auto made = client_core::child_process::run_captured(
      {"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
       "gradient:red-blue", file.string()},
      {}, 1 << 16, 1 << 16);
  // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. After
  // a failed command the test goes on with whatever the file holds, perhaps nothing.
  EXPECT_TRUE(made && made->exit.success()) << name;
  return file_text(file);
}

// A WebM of `frames` frames at 30 per second made by GStreamer's test source.
std::string webm(const std::string &name, int frames) {
  const fs::path file = velmora::testing::test_folder() / name;
  // num-buffers ends the stream, which lets gst-launch finish the file and exit. Length follows
  // from the frame rate: 60 frames at 30 per second make a two-second clip.
  auto made = client_core::child_process::run_captured(
      {"gst-launch-1.0", "-q", "videotestsrc", "pattern=ball",
       "num-buffers=" + std::to_string(frames), "!",
       "video/x-raw,width=64,height=48,framerate=30/1", "!", "vp8enc", "deadline=1", "!", "webmmux",
       "!", "filesink", "location=" + file.string()},
      {}, 1 << 16, 1 << 16);
  EXPECT_TRUE(made && made->exit.success()) << name;
  return file_text(file);
}

// These four bytes alone pass the media format check, so most tests use them as the whole body of
// a "WebM" that is downloaded but not played.
const std::string webm_magic = "\x1A\x45\xDF\xA3";

// Work runs in a loop: a test asks the picker for something, the picker hands a job to
// services.start, which runs it on a thread kept here, and frame() polls the picker on the test's
// own thread until the answer has been taken in. Picker state is therefore read and changed on the
// test thread, while the jobs work on their own.
class Gifs : public velmora::testing::AccountFixture {
protected:
  // The keyring is installed before the database is opened and the account signed in. A failed
  // ASSERT here ends the setup and gtest skips the test body, but TearDown still runs and must
  // cope with a half-built fixture.
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    core = open(legacy_database());
    ASSERT_TRUE(core);
    auto profile = sign_in(*core, ann());
    ASSERT_TRUE(profile) << profile.error().to_string();
    owner = profile->id;
    // Set through a free function and not on the picker, so the setting would outlast this
    // fixture. TearDown clears it for the next test.
    gifs::set_extra_trust_root(cdn.ca_file());
    // The picker gets the store's path and the endpoint, not the core object the test itself uses.
    // What a job writes is read back by the tests through core.
    picker.account = {core->store().path(), core->endpoint()};
    // Returning false tells the picker that the job will not run; the body is then dropped
    // uncalled. Finished threads stay in the list until join_threads takes them.
    picker.services.start = [this](std::function<void()> body) {
      if (refuse_threads) return false;
      const std::lock_guard guard(threads_lock);
      threads.emplace_back(std::move(body));
      return true;
    };
    picker.services.wake = [this] { wakes.fetch_add(1); };
    ui::icons::set_texture_upload(
        ui.ctx(),
        [this](std::string_view name, int w, int h,
               std::span<const std::uint8_t> rgba) -> std::optional<ui::toolkit::TextureId> {
          // The id returned below is the number of uploads so far, so ids begin at 1 and none is
          // used twice, even after a release.
          textures.emplace_back(std::string(name), w, h);
          if (name == gifs::hover_texture_name)
            for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) // colour, not alpha
              brightest = std::max<int>(brightest, std::min({rgba[i], rgba[i + 1], rgba[i + 2]}));
          return textures.size();
        },
        [this](ui::toolkit::TextureId) { ++released; });
  }
  // The order matters. Replacing the picker first drops its players, textures and pending jobs
  // while ui is still alive; joining next also takes in threads the old picker started on its way
  // out; the trust root goes last, when no joined job can still be downloading.
  void TearDown() override {
    picker = gifs::GifPicker{};
    join_threads();
    gifs::set_extra_trust_root(std::nullopt);
  }
  // The list is swapped out under the lock, but the joining happens when `done` is destroyed,
  // after the lock is released. A job that starts another thread meanwhile can therefore take the
  // lock and not deadlock; that new thread waits for the next call.
  void join_threads() {
    std::vector<std::jthread> done;
    {
      const std::lock_guard guard(threads_lock);
      done.swap(threads);
    }
  }

  // Everything follows from the id, so calling this twice with one id gives equal GIFs, and each
  // id has its own preview and media path to route and count. The library knows the item as
  // "giphy:" plus the id.
  Gif gif(const std::string &id, const std::string &title = "") {
    Gif g;
    g.id = id;
    g.provider = "giphy";
    g.title = title.empty() ? "title " + id : title;
    g.preview_url = cdn.base_url() + "/preview/" + id;
    g.media_url = cdn.base_url() + "/media/" + id;
    g.width = 200;
    g.height = 100;
    return g;
  }
  // Counts the requests for exactly this path, whatever the reply was, so refused and failed
  // downloads count too.
  size_t cdn_requests(const std::string &path) {
    size_t n = 0;
    for (const auto &request : cdn.requests())
      n += request.path == path ? 1 : 0;
    return n;
  }
  std::vector<fake::Request> searches() { return requests_to("/gifs/search"); }

  // One frame of the picker's poll on the test clock.
  void frame(const std::function<void(ui::toolkit::Context &)> &more = {}) {
    // Poll comes before the extra step, so a hover drawn in `more` already sees the answers taken
    // in during this frame.
    ui.run([&](ui::toolkit::Context &ctx) {
      picker.poll(ctx);
      if (more) more(ctx);
    });
  }
  // Frames until `done` holds (the jobs answer from their own threads).
  bool eventually(const std::function<bool()> &done,
                  const std::function<void(ui::toolkit::Context &)> &more = {}) {
    // The limit is thirty seconds of real time and has nothing to do with the clock the ui runs
    // on. At least one frame runs before the condition is checked, and false means the time ran
    // out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      frame(more);
      if (done()) return true;
      std::this_thread::yield();
    }
    return false;
  }
  std::vector<std::string> result_ids() const {
    std::vector<std::string> ids;
    for (const auto &g : picker.results)
      ids.push_back(g.id);
    return ids;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  fake::MessageExtrasDesk extras{api};
  fake::FakeApi cdn{fake::Options::https()};
  std::unique_ptr<client_core::service::ClientCore> core;
  int64_t owner = 0;
  // Members are destroyed in reverse order, so ui would go before this picker does. That is why
  // TearDown empties the picker instead of leaving it to the destructor.
  gifs::GifPicker picker;
  ui::toolkit::Headless ui{{800, 600}};
  // Guards the thread list below, which is filled by services.start and emptied by join_threads.
  std::mutex threads_lock;
  std::vector<std::jthread> threads;
  bool refuse_threads = false;
  std::atomic<int> wakes{0};
  // One entry per upload with its name and size, repeated uploads included. Releases do not remove
  // entries, so the size only grows and can serve as a count of frames shown.
  std::vector<std::tuple<std::string, int, int>> textures;
  int brightest = 0; // the brightest byte of any hover frame
  int released = 0;
  // A hovered WebM from the media stand-in, with or without byte ranges, plays on past its end.
  void plays_a_looping_webm(bool ranges);
};

// ---- downloads and media ---------------------------------------------------------------------

TEST_F(Gifs, DownloadsRefuseRedirectsOversizeBodiesAndBadUrls) {
  // Four magic bytes plus the limit less four make a body of exactly the limit; one more byte, as
  // in `over`, must be refused.
  const std::string limit_body = webm_magic + std::string(gifs::media_size_limit - 4, 'w');
  fake::Reply declared = fake::Reply::text(200, "x");
  // The body is a single byte and only the declared length is over the limit, so the refusal has
  // to come from the header.
  declared.content_length = gifs::media_size_limit + 1;
  fake::Reply exact = fake::Reply::text(200, limit_body, "video/webm");
  // Closing the connection marks the end and no length is announced, so the size can be known only
  // by counting what arrives.
  exact.close_delimited = true;
  fake::Reply over = fake::Reply::text(200, limit_body + "w", "video/webm");
  over.close_delimited = true;
  fake::Reply endless = fake::Reply::text(200, "w");
  endless.behaviour = fake::Behaviour::endless;
  // In the two ftyp bodies the literal is split after the length byte because "f" is a hex digit
  // and would be read as part of the \x escape. The explicit sizes, 4 + 7 = 11 and 4 + 8 + 4 = 16,
  // keep the zero bytes that would otherwise end the string.
  const struct {
    const char *name;
    fake::Reply reply;
    std::string expected; // empty: accepted
  } cases[] = {
      {"redirect", fake::Reply::redirect(302, cdn.base_url() + "/media/target"),
       std::string(gifs::unavailable_text)},
      {"not found", fake::Reply::status_only(404), std::string(gifs::unavailable_text)},
      {"declared too large", declared, std::string(gifs::too_large_text)},
      {"exactly the limit", exact, ""},
      {"one byte over, undeclared", over, std::string(gifs::too_large_text)},
      {"chunked without end", endless, std::string(gifs::too_large_text)},
      {"a GIF image", fake::Reply::text(200, "GIF89a" + std::string(40, 'g')),
       std::string(gifs::not_animation_text)},
      {"11 bytes with ftyp",
       fake::Reply::text(200, std::string("\0\0\0\x0b"
                                          "ftypiso",
                                          11)),
       std::string(gifs::not_animation_text)},
      {"an MP4",
       fake::Reply::text(200, std::string("\0\0\0\x18"
                                          "ftypisom\0\0\0\0",
                                          16)),
       ""},
      {"a WebM", fake::Reply::text(200, webm_magic), ""},
  };
  // The target holds an acceptable WebM, so following the redirect would turn that case into a
  // success and show up in the request count below.
  cdn.route("GET", "/media/target", fake::Reply::text(200, webm_magic));
  int n = 0;
  for (const auto &c : cases) {
    // A path for each case keeps the request counts apart.
    const std::string id = "case" + std::to_string(n++);
    cdn.route("GET", "/media/" + id, c.reply);
    auto got = gifs::media(*core, owner, gif(id));
    if (c.expected.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      if (std::string_view(c.name) == "exactly the limit") EXPECT_EQ(bytes_text(*got), limit_body);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.expected) << c.name;
    }
    // Exactly one request also means that a failed or refused download is not tried again.
    EXPECT_EQ(cdn_requests("/media/" + id), 1u) << c.name;
  }
  EXPECT_EQ(cdn_requests("/media/target"), 0u) << "a redirect is never followed";

  // URLs: plain http media fails the GIF rule; credentials or no host fail the URL rule.
  Gif plain = gif("plain");
  plain.media_url = "http://127.0.0.1:9/m.mp4";
  EXPECT_EQ(gifs::media(*core, owner, plain).error(), gifs::invalid_gif_text);
  EXPECT_EQ(
      gifs::download("https://user@127.0.0.1:" + std::to_string(cdn.port()) + "/p", 10).error(),
      gifs::invalid_url_text);
  EXPECT_EQ(gifs::download("https://:443/", 10).error(), gifs::invalid_url_text);
  EXPECT_EQ(gifs::download("not a url", 10).error(), gifs::invalid_url_text);
  Gif userinfo = gif("userinfo");
  // The media URL of this GIF is fine, so it passes the GIF rule, and the preview's own URL is
  // what gets refused, with the URL text instead of the GIF text.
  userinfo.preview_url = "https://user:pw@127.0.0.1:" + std::to_string(cdn.port()) + "/p";
  EXPECT_EQ(gifs::thumbnail(*core, owner, userinfo).error(), gifs::invalid_url_text);
  // The URL is well formed here, so the error is the one for a failed transfer, not for a bad
  // address.
  fake::RefusedPort refused;
  EXPECT_EQ(
      gifs::download("https://127.0.0.1:" + std::to_string(refused.port()) + "/m", 10).error(),
      gifs::download_failed_text);
}

// Without the test root the provider's certificate is not trusted: verification stays on.
TEST_F(Gifs, AnUntrustedCertificateIsADownloadFailure) {
  // The route would answer with an accepted WebM, so nothing but the certificate can make this
  // download fail.
  cdn.route("GET", "/media/a", fake::Reply::text(200, webm_magic));
  gifs::set_extra_trust_root(std::nullopt);
  EXPECT_EQ(gifs::media(*core, owner, gif("a")).error(), gifs::download_failed_text);
}

TEST_F(Gifs, LibraryBytesComeFirstAndAnotherAccountAsksNothing) {
  // Neither a WebM nor an MP4, so these bytes would be refused if they came from the network.
  const std::vector<uint8_t> stored = {'n', 'o', 't', ' ', 'a', 'n', 'i', 'm'};
  ASSERT_TRUE(core->remember_gif(owner, gif("kept"), stored, true));
  auto got = gifs::media(*core, owner, gif("kept"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, stored) << "stored bytes are returned without a format check";
  EXPECT_EQ(cdn.request_count(), 0u);

  // The account is checked first: the stored bytes are not handed out to the other owner, and the
  // request count below shows that no download is tried instead.
  EXPECT_EQ(gifs::media(*core, owner + 1, gif("kept")).error(), "Account changed");
  EXPECT_EQ(gifs::thumbnail(*core, owner + 1, gif("kept")).error(), "Account changed");
  EXPECT_EQ(cdn.request_count(), 0u);
}

// ---- thumbnails ------------------------------------------------------------------------------

TEST_F(Gifs, PreviewsOfFourFormatsAreScaledIntoTheBoxWithinTheDecodeLimit) {
  // The box is 250 by 250 and the ratio is kept. 1000x500 shrinks by four to 250x125, while 100x40
  // is enlarged by 2.5 to 250x100. 2000x1000 is refused before any scaling.
  const struct {
    int width, height;
    std::optional<std::pair<int, int>> thumbnail; // none: refused by the decode limit
  } sizes[] = {{2000, 1000, std::nullopt}, {1000, 500, {{250, 125}}}, {100, 40, {{250, 100}}}};
  for (const char *format : {"png", "jpg", "webp", "gif"}) {
    for (const auto &size : sizes) {
      const std::string id = std::string(format) + std::to_string(size.width);
      cdn.route("GET", "/preview/" + id,
                fake::Reply::text(200, picture(id + "." + format, size.width, size.height)));
      auto got = gifs::thumbnail(*core, owner, gif(id));
      if (!size.thumbnail) {
        ASSERT_FALSE(got) << id;
        EXPECT_EQ(got.error(), gifs::preview_too_large_text) << id;
        continue;
      }
      ASSERT_TRUE(got) << id << ": " << got.error();
      EXPECT_EQ(std::pair(got->width, got->height), *size.thumbnail) << id;
      // Four bytes a pixel, red first; the checks below read index 0 for red and index 2 for blue.
      EXPECT_EQ(got->pixels.size(), static_cast<size_t>(got->width * got->height * 4)) << id;
      // The gradient runs from red at the top to blue at the bottom, in every format.
      EXPECT_GT(got->at(got->width / 2, 0)[0], 200) << id;
      // The bound is 200 and not 255 because scaling, lossy formats and the GIF palette all shift
      // the end colours a little.
      EXPECT_GT(got->at(got->width / 2, got->height - 1)[2], 200) << id;
    }
  }
  // Scaling 1x1000 by a quarter would leave a width of 0.25, which is raised to one pixel so that
  // the picture does not vanish.
  EXPECT_EQ(gifs::thumbnail_size(1, 1000), (std::pair{1, 250}));
  // A bare GIF header is recognised but holds no picture, which is a different error from bytes of
  // no known format, as on the next check.
  EXPECT_EQ(gifs::decode_preview(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}).error(),
            gifs::preview_undecodable_text);
  EXPECT_EQ(gifs::decode_preview(std::vector<uint8_t>{1, 2, 3}).error(), gifs::preview_format_text);
}

// A library GIF keeps its fetched preview; a plain search result is fetched every time.
TEST_F(Gifs, FetchedPreviewsAreKeptOnlyForLibraryGifs) {
  const std::string png = picture("p.png", 50, 50);
  cdn.route("GET", "/preview/lib", fake::Reply::text(200, png));
  cdn.route("GET", "/preview/plain", fake::Reply::text(200, png));
  // This gives "lib" a row in the library, where a preview can be kept. "plain" gets no row, so
  // there is nowhere to keep its preview.
  ASSERT_TRUE(core->remember_gif(owner, gif("lib"), std::vector<uint8_t>{1, 2}, false));
  // The first round fetches both previews; the second finds the one for "lib" in its row and has
  // to ask the host again for "plain".
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(gifs::thumbnail(*core, owner, gif("lib")));
    ASSERT_TRUE(gifs::thumbnail(*core, owner, gif("plain")));
  }
  EXPECT_EQ(cdn_requests("/preview/lib"), 1u);
  EXPECT_EQ(cdn_requests("/preview/plain"), 2u);
  // What is kept is the file as it was fetched, not the scaled pixels, so it is decoded again on
  // each use.
  EXPECT_EQ(bytes_text(core->gif_preview(owner, "giphy:lib").value().value()), png);
}

// ---- the picker's state ----------------------------------------------------------------------

std::string catalogue_entry(const std::string &id, const std::string &title,
                            const std::string &media_url, const std::string &preview_url) {
  // The JSON is joined from plain strings without escaping, so ids, titles and URLs passed in must
  // hold no quotes or backslashes.
  return R"({"id":")" + id + R"(","provider":"giphy","title":")" + title + R"(","preview_url":")" +
         preview_url + R"(","media_url":")" + media_url + R"(","width":10,"height":10})";
}

TEST_F(Gifs, TypingIsDebouncedAndClearingSearchesThePopularAtOnce) {
  // Each title is also the id, so the ids of the results show which titles matched.
  std::vector<std::string> catalogue;
  for (const char *title : {"cat", "cats", "dog"})
    catalogue.push_back(
        catalogue_entry(title, title, cdn.base_url() + "/m", cdn.base_url() + "/p"));
  extras.set_gif_catalogue(catalogue);
  picker.owner = owner;
  picker.locale = "en_US";

  picker.query = "cat";
  // The times are passed in by the test, so the wait can be checked to the millisecond without
  // sleeping. It is 0.35 seconds from the latest invalidation: the first would be due at 10.35,
  // but the second at 10.2 moves it to 10.55.
  picker.invalidate(10.0);
  EXPECT_FALSE(picker.start_due_search(owner, 10.2));
  picker.query = "cats";
  picker.invalidate(10.2);
  EXPECT_TRUE(picker.search_waiting());
  EXPECT_FALSE(picker.start_due_search(owner, 10.549));
  EXPECT_TRUE(picker.start_due_search(owner, 10.55));
  EXPECT_FALSE(picker.search_waiting());
  // The job is cleared when a poll takes in its answer, so once it is gone the results are ready
  // to read.
  ASSERT_TRUE(eventually([&] { return !picker.search_job; }));
  ASSERT_EQ(searches().size(), 1u);
  EXPECT_EQ(searches()[0].query, "q=cats&locale=en_US&limit=24");
  EXPECT_EQ(result_ids(), (std::vector<std::string>{"cats"}));
  EXPECT_FALSE(picker.start_due_search(owner, 20.0)) << "searched already";

  // Blanks alone count as an empty query: the request below carries an empty q, and the old
  // results go at the invalidation, before any answer has come.
  picker.query = "  ";
  picker.invalidate(30.0);
  EXPECT_TRUE(result_ids().empty());
  EXPECT_TRUE(picker.start_due_search(owner, 30.0)) << "the popular list waits for nothing";
  ASSERT_TRUE(eventually([&] { return !picker.search_job; }));
  EXPECT_EQ(searches().back().query, "q=&locale=en_US&limit=24");
  EXPECT_EQ(result_ids().size(), 3u);
}

TEST_F(Gifs, AStaleAnswerIsDroppedAndTheNewQuerySearchesAfterItsDebounce) {
  extras.set_gif_catalogue(
      {catalogue_entry("c", "cat", cdn.base_url() + "/m", cdn.base_url() + "/p"),
       catalogue_entry("d", "dog", cdn.base_url() + "/m", cdn.base_url() + "/p")});
  picker.owner = owner;
  picker.locale = "en_US";
  picker.query = "cat";
  // Due at 0.35, so the search at 0.4 starts. The second invalidation at 0.5 comes while that job
  // is out and sets the next start to 0.85, which is why 0.8 is still too early.
  picker.invalidate(0.0);
  ASSERT_TRUE(picker.start_due_search(owner, 0.4));
  picker.query = "dog";
  picker.invalidate(0.5);
  // The job is not cut short when the query changes. It runs to its end, and its answer is dropped
  // when the poll takes it in.
  ASSERT_TRUE(eventually([&] { return !picker.search_job; }));
  EXPECT_TRUE(result_ids().empty()) << "the answer for cat is discarded";
  EXPECT_FALSE(picker.start_due_search(owner, 0.8));
  ASSERT_TRUE(picker.start_due_search(owner, 0.85));
  ASSERT_TRUE(eventually([&] { return !picker.search_job; }));
  EXPECT_EQ(result_ids(), (std::vector<std::string>{"d"}));
}

TEST_F(Gifs, PagesDropRepeatsAndInvalidGifsAndStopAtTwoHundredForty) {
  const std::string m = cdn.base_url() + "/m", p = cdn.base_url() + "/p";
  // Page one holds a, a again, b with a plain http media URL, and c; page two holds c again and d.
  // So the first page leaves a and c, and the second adds only d, as repeats are also dropped
  // across pages.
  api.route("GET", "/gifs/search", [&](const fake::Request &request) {
    const bool second = request.query.find("cursor=2") != std::string::npos;
    const std::string results =
        second ? catalogue_entry("c", "c", m, p) + "," + catalogue_entry("d", "d", m, p)
               : catalogue_entry("a", "a", m, p) + "," + catalogue_entry("a", "a", m, p) + "," +
                     catalogue_entry("b", "b", "http://127.0.0.1:9/b.mp4", p) + "," +
                     catalogue_entry("c", "c", m, p);
    return fake::Reply::json(200, R"({"results":[)" + results + R"(],"next_cursor":)" +
                                      (second ? "null" : "\"2\"") + "}");
  });
  picker.owner = owner;
  picker.locale = "en_US";
  // The query is still empty, so the search is due at once, at the same time 0.
  picker.invalidate(0);
  ASSERT_TRUE(picker.start_due_search(owner, 0));
  ASSERT_TRUE(eventually([&] { return !picker.search_job; }));
  EXPECT_EQ(result_ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(picker.next_cursor, "2");
  EXPECT_TRUE(picker.can_load_more());
  // A search with a cursor adds to the results already there and does not pass through the
  // debounce.
  picker.search(owner, picker.next_cursor);
  EXPECT_FALSE(picker.can_load_more()) << "one page at a time";
  ASSERT_TRUE(eventually([&] { return !picker.search_job; }));
  EXPECT_EQ(result_ids(), (std::vector<std::string>{"a", "c", "d"}));
  // The null cursor of the second page leaves nothing to load.
  EXPECT_FALSE(picker.next_cursor);

  // 250 matches: ten pages reach 240 and paging ends there, the cursor kept.
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i)
    many.push_back(catalogue_entry("g" + std::to_string(i), "many", m, p));
  fake::MessageExtrasDesk desk_again(api); // its search route over the scripted one
  desk_again.set_gif_catalogue(many);
  picker.query = "many";
  picker.invalidate(1);
  ASSERT_TRUE(picker.start_due_search(owner, 2));
  ASSERT_TRUE(eventually([&] { return !picker.search_job; }));
  // Pages hold 24, as the limit in the request says, so the tenth ends at 240. The loop stops
  // there because can_load_more turns false, although the cursor for the last ten matches is still
  // set.
  while (picker.can_load_more()) {
    picker.search(owner, picker.next_cursor);
    ASSERT_TRUE(eventually([&] { return !picker.search_job; }));
  }
  EXPECT_EQ(picker.results.size(), 240u);
  EXPECT_EQ(picker.next_cursor, "240");
}

TEST_F(Gifs, TheThirtyThirdSaveIsRefusedAndItsTextOutlastsALaterRemove) {
  for (int i = 0; i < 32; ++i)
    ASSERT_TRUE(
        core->remember_gif(owner, gif("s" + std::to_string(i)), std::vector<uint8_t>{1}, true));
  cdn.route("GET", "/media/new", fake::Reply::text(200, webm_magic));
  // Resetting starts the loading of the library, which must be in before its size can be checked.
  picker.reset_for(owner);
  ASSERT_TRUE(eventually([&] { return !picker.library_job; }));
  ASSERT_EQ(picker.library.size(), 32u);
  // The last argument says whether the GIF is saved now: false asks for a save, true, as for "s0"
  // below, for a removal.
  picker.start_save(owner, gif("new"), false);
  EXPECT_TRUE(picker.library_busy());
  ASSERT_TRUE(eventually([&] { return !picker.save_job; }));
  EXPECT_EQ(picker.error, "Saved GIF limit: 32");
  EXPECT_EQ(picker.library.size(), 32u);
  EXPECT_FALSE(picker.is_saved("giphy:new"));

  picker.start_save(owner, gif("s0"), true);
  // library_busy covers more than the save job, so waiting on it also lets the library list settle
  // before the count is checked.
  ASSERT_TRUE(eventually([&] { return !picker.library_busy(); }));
  EXPECT_EQ(picker.library.size(), 31u);
  EXPECT_EQ(picker.error, "Saved GIF limit: 32") << "kept until the next invalidation";
  picker.invalidate(1);
  EXPECT_EQ(picker.error, "");
}

// A saved GIF gets its media and, right after, its preview into its new library row.
TEST_F(Gifs, ASaveStoresTheMediaAndThePreview) {
  const std::string png = picture("save.png", 20, 20);
  cdn.route("GET", "/media/fresh", fake::Reply::text(200, webm_magic + "rest"));
  cdn.route("GET", "/preview/fresh", fake::Reply::text(200, png));
  picker.reset_for(owner);
  // The save is asked for while the library may still be loading; the wait below covers both.
  picker.start_save(owner, gif("fresh"), false);
  ASSERT_TRUE(eventually([&] { return !picker.library_busy(); }));
  EXPECT_EQ(picker.error, "");
  EXPECT_TRUE(picker.is_saved("giphy:fresh"));
  // The first value() fails on a store error and the second on a row without bytes. Either one
  // throws, which fails the test.
  EXPECT_EQ(bytes_text(core->gif_media(owner, "giphy:fresh").value().value()), webm_magic + "rest");
  EXPECT_EQ(bytes_text(core->gif_preview(owner, "giphy:fresh").value().value()), png);
}

// A job that ends without a word, or never starts, is "GIF worker stopped": nothing stays busy.
TEST_F(Gifs, AJobThatEndsWithoutAnswerIsAnErrorAndFreesTheButtons) {
  // From here services.start returns false, so the four requests below cover the library, save,
  // search and thumbnail jobs with none of them running.
  refuse_threads = true;
  picker.reset_for(owner);
  picker.start_save(owner, gif("x"), false);
  picker.search(owner, std::nullopt);
  picker.start_thumbnail(owner, gif("x"));
  // One poll is enough to clear them all, since there is no thread to wait for.
  frame();
  EXPECT_FALSE(picker.library_busy());
  EXPECT_FALSE(picker.search_job);
  EXPECT_EQ(picker.error, gifs::worker_stopped_text);
  EXPECT_FALSE(picker.searched_query) << "the field may be searched again";
  EXPECT_TRUE(picker.thumbnail_jobs.empty());
  // A preview whose job never ran is remembered as failed under its URL, just like one the host
  // refused.
  EXPECT_TRUE(picker.failed_previews.contains(gif("x").preview_url));
}

TEST_F(Gifs, ThumbnailsBecomeTexturesAndFailuresAreRememberedUpToTheirLimit) {
  // 500x250 is halved to fit the box, which gives the width of 250 checked below.
  cdn.route("GET", "/preview/ok", fake::Reply::text(200, picture("ok.png", 500, 250)));
  cdn.route("GET", "/preview/bad", fake::Reply::status_only(404));
  picker.reset_for(owner);
  picker.start_thumbnail(owner, gif("ok"));
  picker.start_thumbnail(owner, gif("bad"));
  ASSERT_TRUE(eventually([&] { return picker.thumbnail_jobs.empty(); }));
  ASSERT_TRUE(picker.thumbnails.contains(gif("ok").preview_url));
  EXPECT_EQ(picker.thumbnails.at(gif("ok").preview_url).width(), 250);
  ASSERT_EQ(textures.size(), 1u);
  EXPECT_EQ(std::get<0>(textures[0]), "gif-preview:" + gif("ok").preview_url);
  EXPECT_EQ(picker.failed_previews.size(), 1u);

  // With the one failure from the 404 this makes 240, which is still kept. The next entry makes
  // 241 and empties the whole set, not just the oldest entry.
  for (int i = 0; i < 239; ++i)
    picker.failed_previews.insert("p" + std::to_string(i));
  picker.trim_caches();
  EXPECT_EQ(picker.failed_previews.size(), 240u);
  picker.failed_previews.insert("one more");
  picker.trim_caches();
  EXPECT_TRUE(picker.failed_previews.empty()) << "241 failures are forgotten at once";
}

TEST_F(Gifs, AnOwnerSwitchLeavesNothingOfThePreviousAccount) {
  cdn.route("GET", "/preview/ok", fake::Reply::text(200, picture("ok.png", 20, 20)));
  picker.reset_for(owner);
  picker.query = "cat";
  picker.results = {gif("r")};
  picker.error = "old";
  picker.start_thumbnail(owner, gif("ok"));
  ASSERT_TRUE(eventually([&] { return picker.thumbnail_jobs.empty(); }));
  // This job is left unfinished on purpose: the switch must forget it, so that its answer cannot
  // land in the next owner's state.
  picker.start_thumbnail(owner, gif("slow"));
  picker.reset_for(owner + 7);
  EXPECT_EQ(picker.owner, owner + 7);
  EXPECT_TRUE(picker.query.empty() && picker.results.empty() && picker.error.empty());
  EXPECT_TRUE(picker.thumbnails.empty() && picker.thumbnail_jobs.empty());
  // One preview became a texture, and dropping the cache has to hand it back to the ui exactly
  // once.
  EXPECT_EQ(released, 1) << "the old texture is freed";
  EXPECT_TRUE(picker.library_job) << "the new owner's library loads";
  ASSERT_TRUE(eventually([&] { return !picker.library_job; }));
  EXPECT_EQ(picker.error, "Account changed") << "the test's store holds the old owner only";
  EXPECT_FALSE(picker.account.database.empty()) << "the account and services stay";
}

// ---- hover playback --------------------------------------------------------------------------

struct FakePlayer final : gifs::HoverPlayer {
  // Shared by the test, the opening jobs and the players, since a player may be destroyed on
  // another thread after the picker has let go of it.
  struct Log {
    std::mutex lock;
    int opened = 0;
    int restarts = 0;
    std::vector<std::thread::id> released_on;
    // What every player's pipeline says next (interface thread only).
    gifs::HoverPoll next = gifs::HoverPoll::playing;
  };
  explicit FakePlayer(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  // Notes the thread that destroys the player, so a test can tell whether the release was kept off
  // the interface thread.
  ~FakePlayer() override {
    const std::lock_guard guard(log_->lock);
    log_->released_on.push_back(std::this_thread::get_id());
  }
  gifs::HoverPoll poll() override { return log_->next; }
  void restart() override {
    const std::lock_guard guard(log_->lock);
    ++log_->restarts;
  }
  std::optional<media_player::VideoFrame> take_latest_frame() override {
    // Two pixels by one at four bytes each make the eight bytes. A frame is given on every call,
    // so a texture appears as soon as the player is in use.
    return media_player::VideoFrame{2, 1, std::vector<uint8_t>(8, 9)};
  }
  bool muted() override { return true; }
  std::shared_ptr<Log> log_;
};

TEST_F(Gifs, AHoverOpensOnePlayerAfterFourHundredMillisecondsAndAChangeDropsIt) {
  auto log = std::make_shared<FakePlayer::Log>();
  // The log is captured by value because the opening runs on a job's thread and must own its share
  // of it.
  picker.services.open_player = [log](const std::string &) -> gifs::HoverOpenResult {
    {
      const std::lock_guard guard(log->lock);
      ++log->opened;
    }
    return std::make_unique<FakePlayer>(log);
  };
  // With a step of zero the clock stays exactly where the test puts it, also during the many
  // frames of a later eventually().
  const auto hover_at = [&](double t, std::optional<Gif> item) {
    ui.time_step = 0;
    ui.input().time = t;
    frame([&](ui::toolkit::Context &ctx) { picker.animate_hover(item, ctx); });
  };
  const auto opened = [&] {
    const std::lock_guard guard(log->lock);
    return log->opened;
  };
  // The first hover starts the wait at 1.0, and 1.399 is one millisecond short. Leaving at 1.5
  // cancels it, so the return at 1.6 counts anew and the job starts at 2.0.
  hover_at(1.0, gif("a"));
  hover_at(1.399, gif("a"));
  EXPECT_FALSE(picker.hover_job);
  hover_at(1.5, std::nullopt);
  hover_at(1.6, gif("a"));
  hover_at(1.999, gif("a"));
  EXPECT_FALSE(picker.hover_job) << "the wait began again";
  hover_at(2.0, gif("a"));
  ASSERT_TRUE(picker.hover_job);
  // The hover has to be repeated in every frame while the player opens, since a frame on another
  // item or none would drop it.
  ASSERT_TRUE(eventually([&] { return picker.hover_player.has_value(); },
                         [&](ui::toolkit::Context &ctx) { picker.animate_hover(gif("a"), ctx); }));
  EXPECT_EQ(opened(), 1);
  ASSERT_TRUE(picker.hover_texture);
  EXPECT_EQ(std::get<0>(textures.back()), "gif-hover");

  hover_at(2.1, gif("b"));
  EXPECT_FALSE(picker.hover_player) << "A's player goes at once";
  EXPECT_FALSE(picker.hover_texture);
  EXPECT_EQ(picker.hover_key, "giphy:b");
  // The release happens on a thread of its own, so the log is complete only once that thread has
  // been joined.
  join_threads();
  {
    const std::lock_guard guard(log->lock);
    ASSERT_EQ(log->released_on.size(), 1u);
    EXPECT_NE(log->released_on[0], std::this_thread::get_id()) << "released off this thread";
  }
  // The wait for "b" began at 2.1, so this is 0.399 seconds in and no second player may be opened
  // yet.
  hover_at(2.499, gif("b"));
  EXPECT_FALSE(picker.hover_job);
  EXPECT_EQ(opened(), 1);

  // A GIF that fails the rule is never opened.
  Gif plain = gif("plain");
  // The half second between the two hovers below is longer than the wait, so only the http URL can
  // keep the player from opening.
  plain.media_url = "http://127.0.0.1:9/m.webm";
  hover_at(3.0, plain);
  hover_at(3.5, plain);
  join_threads();
  EXPECT_EQ(opened(), 1);
}

// A loop whose seek the media host refuses gets a new player from the first frame; a player
// that fails before its end is left as it is (no retry while the pointer rests).
TEST_F(Gifs, AFailedLoopOpensTheGifAgainAndAFailureBeforeTheEndDoesNot) {
  auto log = std::make_shared<FakePlayer::Log>();
  picker.services.open_player = [log](const std::string &) -> gifs::HoverOpenResult {
    {
      const std::lock_guard guard(log->lock);
      ++log->opened;
    }
    return std::make_unique<FakePlayer>(log);
  };
  const auto opened = [&] {
    const std::lock_guard guard(log->lock);
    return log->opened;
  };
  const Gif a = gif("a");
  const auto hover = [&] {
    frame([&](ui::toolkit::Context &ctx) { picker.animate_hover(a, ctx); });
  };
  // Each frame moves the clock by 0.05 seconds, so the 0.4 second wait passes after about eight
  // frames.
  ui.time_step = 0.05;
  ASSERT_TRUE(eventually([&] { return picker.hover_player.has_value(); },
                         [&](ui::toolkit::Context &ctx) { picker.animate_hover(a, ctx); }));
  ASSERT_TRUE(picker.hover_texture);

  // At the end of the clip the picker asks the same player to restart. A failure reported right
  // after that is taken as a failed loop, which leads to a new player.
  log->next = gifs::HoverPoll::finished;
  hover();
  EXPECT_EQ(log->restarts, 1);
  log->next = gifs::HoverPoll::failed;
  hover();
  EXPECT_FALSE(picker.hover_player) << "the failed loop's player goes";
  EXPECT_TRUE(picker.hover_texture) << "its texture is kept for the next player's frames";
  // Set before the next player arrives, because every fake player reads this one value and the new
  // one would otherwise report a failure on its first poll.
  log->next = gifs::HoverPoll::playing;
  ASSERT_TRUE(eventually([&] { return picker.hover_player.has_value(); },
                         [&](ui::toolkit::Context &ctx) { picker.animate_hover(a, ctx); }));
  EXPECT_EQ(opened(), 2);
  EXPECT_EQ(picker.hover_key, "giphy:a");

  // This one fails before reaching its end: it stays, and nothing more is opened.
  log->next = gifs::HoverPoll::failed;
  // Ten frames of 0.05 seconds make half a second, longer than the hover wait, so a retry after a
  // fresh wait would show up in the count too.
  for (int i = 0; i < 10; ++i)
    hover();
  join_threads();
  EXPECT_TRUE(picker.hover_player);
  EXPECT_EQ(opened(), 2);
  EXPECT_EQ(log->restarts, 1);
}

// A two-second WebM from the HTTPS stand-in plays muted and starts again at its end, by a seek
// where the host serves byte ranges and by a new player where it does not: either way the frames
// go on after the end. (A test each: GStreamer's HTTP source keeps a little of a stopped
// source's session when a second one follows in the same process.)
void Gifs::plays_a_looping_webm(bool ranges) {
  // Sixty frames are two seconds, short enough for the end to be reached well within the limit of
  // eventually().
  const std::string clip_bytes = webm("clip.webm", 60);
  if (ranges)
    cdn.route("GET", "/media/clip", [clip_bytes](const fake::Request &request) {
      return fake::Reply::ranged(request, clip_bytes, "video/webm");
    });
  else
    cdn.route("GET", "/media/clip", fake::Reply::text(200, clip_bytes, "video/webm"));
  // Shared with the players and the opening jobs, which may outlive a failed assertion here.
  struct Counts {
    std::atomic<int> restarts{0};
    std::atomic<int> opened{0};
    std::atomic<bool> muted{false};
    // Guards open_error, which the opening job writes on its own thread; the other fields are
    // atomic.
    std::mutex lock;
    std::string open_error;
  };
  const auto counts = std::make_shared<Counts>();
  // Passes every call on to the real player and counts the restarts. The counts are shared, so
  // they go on when the picker replaces one player by another.
  struct Counting final : gifs::HoverPlayer {
    std::unique_ptr<gifs::HoverPlayer> real;
    std::shared_ptr<Counts> counts;
    gifs::HoverPoll poll() override {
      // Sampled at each poll, so the value checked at the end is the one from the latest poll.
      counts->muted = real->muted();
      return real->poll();
    }
    void restart() override {
      ++counts->restarts;
      real->restart();
    }
    std::optional<media_player::VideoFrame> take_latest_frame() override {
      return real->take_latest_frame();
    }
    bool muted() override { return real->muted(); }
  };
  picker.services.open_player = [counts](const std::string &url) -> gifs::HoverOpenResult {
    ++counts->opened;
    auto real = gifs::open_media_hover_player(url);
    if (!real) {
      const std::lock_guard guard(counts->lock);
      // Kept for the message of the final check, since the picker does not retry an opening error
      // there and the test would otherwise only report a timeout.
      counts->open_error = real.error();
      return real;
    }
    auto counting = std::make_unique<Counting>();
    counting->real = std::move(*real);
    counting->counts = counts;
    return counting;
  };
  ui.time_step = 0.05;
  const Gif clip = gif("clip");
  // Each frame the player gives is one upload here: 20 more after the first end.
  std::optional<std::size_t> uploads_at_restart;
  const bool looped = eventually(
      [&] {
        // The upload count is noted at the first sight of a restart. Twenty uploads beyond it show
        // that frames went on, whether from the same player or a new one.
        if (counts->restarts > 0 && !uploads_at_restart) uploads_at_restart = textures.size();
        return uploads_at_restart && textures.size() >= *uploads_at_restart + 20;
      },
      [&](ui::toolkit::Context &ctx) { picker.animate_hover(clip, ctx); });
  {
    const std::lock_guard guard(counts->lock);
    EXPECT_TRUE(looped) << "open error: " << counts->open_error
                        << ", playing: " << picker.hover_player.has_value()
                        << ", restarts: " << counts->restarts << ", textures: " << textures.size()
                        << ", at the restart: " << uploads_at_restart.value_or(0);
  }
  EXPECT_TRUE(counts->muted);
  EXPECT_GT(brightest, 200) << "the ball of the test pattern reaches the hover frames";
  // With ranges the seek works, so one player lasts for the whole test. Without them each further
  // end may need another player, so only a lower bound holds.
  if (ranges)
    EXPECT_EQ(counts->opened, 1) << "the seek went through";
  else
    EXPECT_GE(counts->opened, 2) << "the refused seek's player was replaced";
  // Hovering nothing drops the player at once, while the ui is still there to take its texture
  // back.
  picker.animate_hover(std::nullopt, ui.ctx());
  EXPECT_FALSE(picker.hover_player);
}

TEST_F(Gifs, TheRealPlayerLoopsAMutedWebmBySeekingWhereTheHostServesRanges) {
  plays_a_looping_webm(true);
}

TEST_F(Gifs, TheRealPlayerLoopsAMutedWebmByANewPlayerWhereTheHostServesNoRanges) {
  plays_a_looping_webm(false);
}

// The player opens nothing but https, and only over a certificate it trusts.
TEST_F(Gifs, TheHoverPlayerRefusesPlainHttpAndUntrustedHosts) {
  cdn.route("GET", "/media/clip", fake::Reply::text(200, webm("strict.webm", 10), "video/webm"));
  fake::FakeApi plain;
  plain.route("GET", "/clip", fake::Reply::text(200, "x"));
  EXPECT_EQ(gifs::open_media_hover_player(plain.base_url() + "/clip").error(), "Invalid GIF URL");
  // The http URL is refused before any connection is made.
  EXPECT_EQ(plain.request_count(), 0u);
  // The counterpart to the refusals: with the root from SetUp the same kind of URL opens, and the
  // player is muted from the start.
  auto trusted = gifs::open_media_hover_player(gif("clip").media_url);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_TRUE((*trusted)->muted());
  // Another host whose certificate comes from a CA nobody trusts.
  fake::FakeApi stranger{fake::Options::https()};
  stranger.route("GET", "/clip", fake::Reply::text(200, webm("stranger.webm", 10), "video/webm"));
  EXPECT_FALSE(gifs::open_media_hover_player(stranger.base_url() + "/clip"));
}

// The development root is taken only for a loopback API, and never replaces verification.
TEST_F(Gifs, TheDevelopmentRootIsHonouredOnlyForALoopbackServer) {
  // SetUp has already set a root, which would hide whether the calls below set one.
  gifs::set_extra_trust_root(std::nullopt);
  {
    // The variable is set for this block only, so the last check runs without it.
    velmora::testing::ScopedEnv root(gifs::development_root_variable, cdn.ca_file());
    // The variable is set, yet the address of the API is not a loopback one, so the call returns
    // false and leaves the root unset.
    EXPECT_FALSE(gifs::trust_development_root("https://api.velmora.app"));
    EXPECT_FALSE(gifs::extra_trust_root());
    EXPECT_TRUE(gifs::trust_development_root("http://127.0.0.1:8080/messenger-api"));
    EXPECT_EQ(gifs::extra_trust_root(), cdn.ca_file());
  }
  // The successful call above left the root set, and it does not go away with the variable.
  gifs::set_extra_trust_root(std::nullopt);
  EXPECT_FALSE(gifs::trust_development_root("http://127.0.0.1:8080")) << "unset: nothing";
}

// ---- pure helpers ----------------------------------------------------------------------------

TEST(GifBody, ColumnsAndTheSavedViewMatch) {
  // The second argument is the saved view. In the ordinary grid the step from two to three columns
  // lies at a width of 260; the saved view goes from one column when narrow to five when wide.
  EXPECT_EQ(gifs::grid_columns(259, false), 2);
  EXPECT_EQ(gifs::grid_columns(260, false), 3);
  EXPECT_EQ(gifs::grid_columns(900, true), 5);
  EXPECT_EQ(gifs::grid_columns(100, true), 1);
  Gif jumps;
  jumps.title = "Cat Jumps";
  Gif tagged;
  tagged.title = "Happy cat";
  tagged.tags = {"jumping"};
  Gif plain;
  plain.title = "Cat";
  // Every word of the query must be found, in any letter case and as part of a longer word. For
  // the tagged GIF "cat" comes from the title and "jump" from the tag "jumping"; "Cat" alone lacks
  // the second word.
  EXPECT_TRUE(gifs::saved_match(jumps, "cat jump"));
  EXPECT_TRUE(gifs::saved_match(tagged, "CAT  jump"));
  EXPECT_FALSE(gifs::saved_match(plain, "cat jump"));
  // A query of blanks has no words to look for, so every saved GIF matches.
  EXPECT_TRUE(gifs::saved_match(plain, "   "));
}

} // namespace
} // namespace gifs_test
