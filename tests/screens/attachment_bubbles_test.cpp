// Attachment tiles painted on a headless context (what they paint read back from the pass's
// shapes), and the text snippets of text files read from real files on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <variant>

#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_files.hpp"
#include "screens/attachment_text_previews.hpp"
#include "screens/media_player_jobs.hpp"
#include "support/temp_home.hpp"
#include "ui/effects.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace ab = screens::attachment_bubbles;
namespace tp = screens::attachment_text_previews;
namespace fs = std::filesystem;
using client_core::models::Attachment;
using namespace ui::toolkit;

// A finished upload of 2048 bytes, with id 11, no local path and no storage key. Tests change just
// the fields they are about. The size matches the "2.0 KB" that many tests write into the titles
// they pass in.
Attachment attachment(std::string name, std::string mime = {}) {
  Attachment a;
  a.id = 11;
  a.message_id = 4;
  a.file_name = std::move(name);
  a.mime_type = std::move(mime);
  a.size_bytes = 2048;
  a.upload_status = "complete";
  a.upload_progress = 100;
  return a;
}

// The texts and the filled rectangles of one pass that draws `paint` in a 600 × 400 area.
struct TileShapes {
  std::vector<std::string> texts;
  std::vector<RectShape> rects;
  std::vector<SegmentShape> segments;
};

// Runs one pass on the caller's Headless and copies the background layer's shapes out afterwards.
// The context outlives the call, so several draws on the same h share state such as an opened
// spoiler. The shapes belong to the latest pass, so a test that also reads h.shapes itself has to
// do so before the next draw.
TileShapes draw(Headless &h, const std::function<void(Ui &)> &paint) {
  h.run([&](Context &ctx) {
    const Rect all{{0, 0}, {600, 400}};
    // The fixed id and the same area in each call keep whatever is derived from this Ui's id the
    // same from one pass to the next.
    Ui ui(ctx, LayerId::background(), Id::from_text("tiles"), all, all);
    paint(ui);
  });
  TileShapes out;
  for (const ClippedShape &s : h.shapes(LayerId::background())) {
    // The shape is a variant, and a text shape may hold no galley, so both are checked before the
    // job's text is read. Texts are kept in the order of the layer's shapes.
    if (const auto *text = std::get_if<TextShape>(&s.shape); text && text->galley)
      out.texts.push_back(text->galley->job->text);
    if (const auto *rect = std::get_if<RectShape>(&s.shape)) out.rects.push_back(*rect);
    if (const auto *segment = std::get_if<SegmentShape>(&s.shape)) out.segments.push_back(*segment);
  }
  return out;
}

// Compares whole texts, not parts of them: a title that was shortened or joined to another string
// does not count as found.
bool has_text(const TileShapes &d, std::string_view text) {
  return std::ranges::find(d.texts, text) != d.texts.end();
}

// The caption strip is recognised by this fill alone, so a changed strip colour has to be changed
// here too, or strips() counts zero.
constexpr Color32 kStrip = Color32::from_rgba_premultiplied(0, 0, 0, 92);

std::size_t strips(const TileShapes &d) {
  return static_cast<std::size_t>(
      std::ranges::count_if(d.rects, [](const RectShape &r) { return r.fill == kStrip; }));
}

// Width and height each have their own limit and both must be met. 149 x 200 fails by one point of
// width and 300 x 69 by one point of height, while 150 x 70 sits exactly on both limits and gets
// its strip.
TEST(AttachmentTiles, APictureTileGetsItsCaptionStripFrom150By70) {
  Headless h;
  for (const auto &[size, strip] : std::vector<std::pair<Vec2, bool>>{
           {{149, 200}, false}, {{150, 70}, true}, {{300, 69}, false}, {{320, 180}, true}}) {
    TileShapes d = draw(h, [&](Ui &ui) {
      // The layout is built inside the pass because it needs the running context. The width given
      // here is the width of the rectangle painted below, so layout and tile agree.
      const auto layout = ab::layout_attachment_bubble(
          ui.ctx(), attachment("photo.png", "image/png"), "photo.png | 2.0 KB",
          screens::avatars::SizedTexture{5, 480, 270}, std::nullopt, size.x);
      ab::paint_attachment_bubble(ui, Rect::from_min_size({10, 10}, size), layout, false);
    });
    EXPECT_EQ(strips(d), strip ? 1u : 0u) << size.x << " x " << size.y;
    EXPECT_EQ(has_text(d, "photo.png | 2.0 KB"), strip) << "the title rides on the strip";
  }
}

TEST(AttachmentTiles, AFileCardShowsItsTitlePathAndSnippet) {
  Headless h;
  // The same card is drawn without and with a snippet, to show that the title and path do not
  // depend on it.
  for (const bool snippet : {false, true}) {
    Attachment a = attachment("build.log", "text/plain");
    a.local_path = "/home/ann/build.log";
    TileShapes d = draw(h, [&](Ui &ui) {
      const auto layout = ab::layout_attachment_bubble(
          ui.ctx(), a, "build.log | 2.0 KB", std::nullopt,
          snippet ? std::optional<std::string>("step 1 of 20") : std::nullopt, 260);
      ab::paint_attachment_bubble(ui, Rect::from_min_size({0, 0}, {260, 220}), layout, false);
    });
    EXPECT_TRUE(has_text(d, "build.log | 2.0 KB"));
    EXPECT_TRUE(has_text(d, "/home/ann/build.log"));
    EXPECT_EQ(has_text(d, "step 1 of 20"), snippet);
  }
  // A long path wraps within the card's text column, at most 58 characters on two rows, and a
  // snippet's box starts below it.
  Attachment deep = attachment("build.log", "text/plain");
  // 107 characters: a prefix of 37, 60 times "d" and 10 for the file name. The first 57 are kept,
  // so the shown path ends in 20 of the "d"s and three dots.
  deep.local_path = "/home/ann/.local/share/velmora/files/" + std::string(60, 'd') + "/build.log";
  // Shares ownership of the path's galley, so it can still be measured after the layout made
  // inside the pass is gone.
  std::shared_ptr<const Galley> path;
  TileShapes boxed = draw(h, [&](Ui &ui) {
    const auto layout = ab::layout_attachment_bubble(ui.ctx(), deep, "build.log | 2.0 KB",
                                                     std::nullopt, std::string("step 1"), 260);
    path = layout.path_line;
    ab::paint_attachment_bubble(ui, Rect::from_min_size({0, 0}, {260, 220}), layout, false);
  });
  // An assertion that stops the test, since the lines below dereference the galley.
  ASSERT_TRUE(path);
  EXPECT_EQ(path->job->text, deep.local_path.substr(0, 57) + "...");
  EXPECT_GT(path->rows.size(), 1u) << "too long for one row of 194 points";
  EXPECT_LE(path->size().x, ab::card_text_width(260));
  EXPECT_FLOAT_EQ(ab::card_text_width(260), 194);
  // The snippet's box has no name in the shapes, so it is found by its fill colour. Without a
  // match the test stops before the iterator is read.
  const auto box = std::ranges::find_if(boxed.rects, [](const RectShape &r) {
    return r.fill == Color32::from_rgba_premultiplied(238, 246, 252, 230);
  });
  ASSERT_NE(box, boxed.rects.end());
  // The bound grows with the measured height of the path, so a path that wraps to a second row has
  // to push the box down by that row.
  EXPECT_GE(box->rect.min.y, 12 + path->size().y + 16) << "the snippet's box lies below the path";

  // A received file that is not on disk yet has no path line.
  TileShapes far = draw(h, [&](Ui &ui) {
    const auto layout = ab::layout_attachment_bubble(
        ui.ctx(), attachment("far.zip"), "far.zip | 2.0 KB", std::nullopt, std::nullopt, 260);
    ab::paint_attachment_bubble(ui, Rect::from_min_size({0, 0}, {260, 76}), layout, false);
  });
  // Comparing the whole list shows that the title is the one text painted; an empty path text
  // would fail here as well.
  EXPECT_EQ(far.texts, std::vector<std::string>{"far.zip | 2.0 KB"});
}

TEST(AttachmentTiles, ASpoilersIdIsStableWithoutAStorageKey) {
  Attachment a = attachment("secret.jpg", "image/jpeg");
  a.local_path = "/cache/files/secret.jpg";
  // The id is worked out from the attachment's contents, not its address. State filed under it is
  // therefore found again when the attachment is copied between passes.
  const Id id = ab::spoiler_id(a);
  EXPECT_EQ(ab::spoiler_id(Attachment(a)), id) << "a copy, a frame later";
  // One field differs at a time: first the path with the same id, then the id with the same path.
  // Each change alone has to give a different spoiler id.
  Attachment moved = a;
  moved.local_path = "/cache/files/other.jpg";
  EXPECT_NE(ab::spoiler_id(moved), id);
  Attachment other = a;
  other.id = 12;
  EXPECT_NE(ab::spoiler_id(other), id);
  // With a storage key the key names it, wherever the file lies.
  a.storage_key = "file-abc";
  // Both still have id 11 but different local paths, so equal ids here mean that the path no
  // longer counts once a storage key is set.
  moved.storage_key = "file-abc";
  EXPECT_EQ(ab::spoiler_id(a), ab::spoiler_id(moved));
}

TEST(AttachmentTiles, ACoveredTileShowsItsLabelUntilRevealed) {
  Headless h;
  Attachment a = attachment("secret.jpg", "image/jpeg");
  a.spoiler = true;
  // Captures the attachment by reference, so a change to a.spoiler takes effect at the next call.
  // The calls share h, which is how the opened state set below reaches the later tiles.
  const auto tile = [&](Vec2 size) {
    return draw(h, [&](Ui &ui) {
      const auto layout = ab::layout_attachment_bubble(ui.ctx(), a, "secret.jpg | 2.0 KB",
                                                       screens::avatars::SizedTexture{5, 480, 270},
                                                       std::nullopt, size.x);
      Response response;
      ab::paint_message_attachment(ui, Rect::from_min_size({0, 0}, size), layout, response, true);
    });
  };
  // Still covered, the tile has its label and no caption strip, although 320 x 180 is large enough
  // for one. The two small tiles then change one dimension each, so width and height are tested
  // apart.
  TileShapes covered = tile({320, 180});
  EXPECT_TRUE(has_text(covered, "Spoiler"));
  EXPECT_EQ(strips(covered), 0u) << "the picture stays hidden";
  EXPECT_FALSE(has_text(tile({75, 180}), "Spoiler")) << "too narrow for the label";
  EXPECT_FALSE(has_text(tile({320, 23}), "Spoiler")) << "too low for the label";

  // Opens the spoiler in a pass of its own, under the same id the tile works out from the
  // attachment. The next tile is drawn before the fade is over.
  h.run(
      [&](Context &ctx) { effects::set_spoiler_open(ctx, ab::spoiler_id(a), true, std::nullopt); });
  TileShapes revealing = tile({320, 180});
  EXPECT_FALSE(has_text(revealing, "Spoiler"));
  EXPECT_EQ(strips(revealing), 1u) << "the picture under the fading cover";
  // Keeps painting the cover until its fade has run out. It has to use the same spoiler id as the
  // tile, as the progress of the fade belongs to that id.
  h.settle([&](Context &ctx) {
    const Rect all{{0, 0}, {600, 400}};
    Ui ui(ctx, LayerId::background(), Id::from_text("tiles"), all, all);
    ab::paint_media_spoiler(ui, Rect::from_min_size({0, 0}, {320, 180}), ab::spoiler_id(a), true,
                            std::nullopt);
  });
  // Must be drawn before the flag is cleared on the next line, because tile() reads the attachment
  // by reference. In the other order both sides of the comparison would be tiles without a
  // spoiler.
  TileShapes open = tile({320, 180});
  a.spoiler = false;
  EXPECT_EQ(open.rects.size(), tile({320, 180}).rects.size())
      << "as a tile without a spoiler: nothing of the cover left";
}

// The strip is hidden in two cases: a status of "complete", whatever its case or outer spaces,
// with progress of 100 or more, and a blank status with progress of 0 or less. So "complete" at
// 99, a blank status at 40 and "failed" at 100 all show it.
TEST(UploadStrip, ShownWhileASendIsOnItsWay) {
  struct Case {
    std::string_view status;
    std::int32_t progress;
    bool shown;
  };
  for (const Case c :
       {Case{"complete", 100, false}, Case{"Complete ", 100, false}, Case{"COMPLETE", 140, false},
        Case{"complete", 99, true}, Case{"uploading", 0, true}, Case{"", 0, false},
        Case{"  ", -5, false}, Case{"", 40, true}, Case{"failed", 100, true}})
    EXPECT_EQ(ab::upload_progress_shown(c.status, c.progress), c.shown)
        << "'" << c.status << "' at " << c.progress;
  Headless h;
  // The percentage painted is capped: a progress of 250 reads "100%". A progress of 0 still gets
  // its text, since "uploading" is enough to show the strip.
  for (const auto &[status, progress, text] :
       std::vector<std::tuple<std::string, int, std::string>>{
           {"uploading", 0, "0%"}, {"uploading", 42, "42%"}, {"uploading", 250, "100%"}}) {
    Attachment a = attachment("clip.mp4", "video/mp4");
    a.upload_status = status;
    a.upload_progress = progress;
    TileShapes d = draw(h, [&](Ui &ui) {
      ab::paint_attachment_upload_progress(ui.painter(), Rect::from_min_size({0, 0}, {320, 180}),
                                           a);
    });
    EXPECT_TRUE(has_text(d, text)) << progress;
  }
  // The painter has to make the same decision as upload_progress_shown by itself: with progress at
  // 100 and a padded "Complete ", it paints no rectangle.
  Attachment done = attachment("clip.mp4", "video/mp4");
  done.upload_status = "Complete ";
  EXPECT_TRUE(draw(h, [&](Ui &ui) {
                ab::paint_attachment_upload_progress(ui.painter(),
                                                     Rect::from_min_size({0, 0}, {320, 180}), done);
              }).rects.empty());
}

// The limit is inclusive: 0.01 counts as muted and 0.02 does not. The mute flag wins over the
// volume, so full volume with the flag set still gives the muted button.
TEST(MediaControls, TheVolumeButtonIsMutedAtOneHundredthAndBelow) {
  EXPECT_EQ(ab::volume_button(false, 0.01), ab::MediaButton::muted);
  EXPECT_EQ(ab::volume_button(false, 0.0), ab::MediaButton::muted);
  EXPECT_EQ(ab::volume_button(false, 0.02), ab::MediaButton::sound);
  EXPECT_EQ(ab::volume_button(true, 1.0), ab::MediaButton::muted);
  Headless h;
  // Counts the strokes of the muted icon's cross by their width of 2.2, which sets them apart from
  // the icon's other segments. The muted button has two of them and the sound button none.
  const auto crosses = [&](ab::MediaButton kind) {
    const TileShapes d = draw(h, [&](Ui &ui) {
      ab::media_round_button_at(ui, Rect::from_min_size({20, 20}, {40, 40}), kind, "Mute", 1.0f,
                                0.0f);
    });
    return std::ranges::count_if(d.segments,
                                 [](const SegmentShape &s) { return s.stroke.width == 2.2f; });
  };
  EXPECT_EQ(crosses(ab::volume_button(false, 0.01)), 2);
  EXPECT_EQ(crosses(ab::volume_button(false, 0.5)), 0);
}

// ---- text snippets ------------------------------------------------------------------------------

TEST(TextPreviews, WhichAttachmentsAreTextAndWhichArePdfs) {
  // The table covers type and name separately. A MIME type counts despite upper case or a ";
  // charset" parameter, and a "+json" ending is enough, but "application/jsonp" is not taken for
  // JSON. With no type given the extension decides, in either case. A PDF is known by its type or,
  // under a general type, by its extension.
  struct Case {
    std::string name;
    std::string mime;
    std::string path;
    bool text;
    bool pdf;
  };
  for (const Case &c : std::vector<Case>{
           {"notes", "TEXT/PLAIN; charset=utf-8", "", true, false},
           {"x.bin", "application/vnd.api+json", "", true, false},
           {"x.bin", "application/jsonp", "", false, false},
           {"x.bin", "application/x-ndjson", "", true, false},
           {"README", "", " /cache/files/README.md ", true, false},
           {"LOG.TXT", "", "", true, false},
           {"run.sh", "", "", false, false},
           {"main.c", "", "", true, false},
           {"a.markdown", "", "", true, false},
           {"a.jsonl", "", "", true, false},
           {"a.ndjson", "", "", true, false},
           {"a.swift", "", "", true, false},
           {"noext", "", "", false, false},
           {"NOTES.PDF", "application/octet-stream", "", false, true},
           {"paper", "Application/PDF", "", false, true},
       }) {
    Attachment a = attachment(c.name, c.mime);
    a.local_path = c.path;
    EXPECT_EQ(tp::is_text_preview_attachment(a), c.text) << c.name << " " << c.mime;
    EXPECT_EQ(tp::is_pdf_attachment(a), c.pdf) << c.name << " " << c.mime;
  }
}

// Writes real files for the snippet reader. GoogleTest builds a new fixture for each test, so a
// test starts with an empty cache and with ids from 1.
class TextSnippets : public ::testing::Test {
protected:
  // Leaves the MIME type empty, so the extension in the name decides whether the file is taken for
  // text. The running id keeps the files of one test apart.
  Attachment file(const std::string &name, const std::string &bytes) {
    const fs::path path = velmora::testing::test_folder() / "snippets" / name;
    fs::create_directories(path.parent_path());
    // Binary mode keeps "\r\n" and split characters exactly as given. The stream is a temporary,
    // so it is flushed and closed at the end of this statement, before the file is read.
    std::ofstream(path, std::ios::binary) << bytes;
    Attachment a = attachment(name);
    a.id = next_id_++;
    a.local_path = path.string();
    return a;
  }
  tp::SnippetCache cache_;
  int64_t next_id_ = 1;
};

TEST_F(TextSnippets, ALogShowsItsFirstEightLines) {
  std::string log;
  for (int line = 1; line <= 20; ++line)
    log += "step " + std::to_string(line) + " of 20\r\n";
  const Attachment a = file("build.log", log);
  const auto snippet = tp::local_text_preview_for_attachment(cache_, a);
  ASSERT_TRUE(snippet);
  std::string want;
  for (int line = 1; line <= 8; ++line)
    want += (line > 1 ? "\n" : "") + std::string("step ") + std::to_string(line) + " of 20";
  EXPECT_EQ(*snippet, want);
  // Read once: the file may go, the snippet stays.
  fs::remove(a.local_path);
  // An empty optional does not equal a string, so this also checks that there is a snippet at all.
  EXPECT_EQ(tp::local_text_preview_for_attachment(cache_, a), want);
}

// The file is one line of 2002 characters: 6 before the run of "x", 1994 of them and 2 after. The
// snippet is the 6 and 513 times "x", which makes 519, plus three dots: 522.
TEST_F(TextSnippets, ALongLineIsCutTo519CharactersAndAnEllipsis) {
  const Attachment a = file("one.json", "{\"k\":\"" + std::string(1994, 'x') + "\"}");
  const auto snippet = tp::local_text_preview_for_attachment(cache_, a);
  ASSERT_TRUE(snippet);
  EXPECT_EQ(snippet->size(), 522u);
  EXPECT_TRUE(snippet->ends_with("x..."));
  EXPECT_EQ(snippet->substr(0, 6), "{\"k\":\"");
}

// Reading stops after 12,288 bytes. With 12,287 letters in front, the two-byte character is split
// at that limit and there is no snippet; with 12,286 it ends exactly on the limit and the text is
// accepted. The "tail" makes both files longer than what is read.
TEST_F(TextSnippets, NoSnippetForACutCharacterAMissingFileOrBlankText) {
  // "é" is two bytes: the 12,288th byte is its first.
  const Attachment cut = file("cut.txt", std::string(12'287, 'a') + "\xC3\xA9" + "tail");
  EXPECT_FALSE(tp::local_text_preview_for_attachment(cache_, cut));
  const Attachment whole = file("whole.txt", std::string(12'286, 'a') + "\xC3\xA9" + "tail");
  EXPECT_TRUE(tp::local_text_preview_for_attachment(cache_, whole));
  const Attachment blank = file("blank.txt", " \n\n\t\n");
  EXPECT_FALSE(tp::local_text_preview_for_attachment(cache_, blank));
  // Has the helper's id 11, which the files made above, numbered from 1, do not reach. Their
  // creation also made the parent folder, so the file can be written there later.
  Attachment gone = attachment("gone.txt");
  gone.local_path = (velmora::testing::test_folder() / "nowhere.txt").string();
  EXPECT_FALSE(tp::local_text_preview_for_attachment(cache_, gone));
  // Not cached: a file that turns up later gives its snippet.
  std::ofstream(gone.local_path) << "late";
  EXPECT_EQ(tp::local_text_preview_for_attachment(cache_, gone), "late");
  // This file exists and holds plain text, yet gives no snippet: the kind of the attachment is
  // decided before its contents matter.
  EXPECT_FALSE(tp::local_text_preview_for_attachment(cache_, file("tool.sh", "echo hi")));
}

// The units step by 1024: 1023 is still bytes, 1536 / 1024 gives 1.5 KB, and 1024 x 1024 is the
// first megabyte. A negative size reads as zero.
TEST(TextPreviews, SizesReadAsBytesKilobytesAndMegabytes) {
  EXPECT_EQ(screens::attachment_files::size_text(1023), "1023 B");
  EXPECT_EQ(screens::attachment_files::size_text(1536), "1.5 KB");
  EXPECT_EQ(screens::attachment_files::size_text(1'048'576), "1.0 MB");
  EXPECT_EQ(screens::attachment_files::size_text(-4), "0 B");
}

} // namespace

namespace {

// ---- the records a bubble builds before painting --------------------------------------------

Attachment card(int64_t id, std::string name, std::string mime, int64_t size,
                std::string local_path = {}) {
  Attachment a = attachment(std::move(name), std::move(mime));
  a.id = id;
  a.size_bytes = size;
  a.local_path = std::move(local_path);
  return a;
}

// A missing galley becomes a visible word, so a failed comparison reports it instead of
// dereferencing null.
std::string text_of(const std::shared_ptr<const Galley> &galley) {
  return galley ? galley->job->text : std::string("<none>");
}

// A picture's size comes from the texture cache, under a key made of the attachment's id and path,
// and a video's from the inline previews, looked up by id. A picture or video without either takes
// 320 x 180.
TEST(BubbleLayouts, MediaSizesComeFromTexturesOrTheKindsPlace) {
  Headless h;
  screens::avatars::TextureCache textures;
  const std::map<int64_t, screens::avatars::SizedTexture> inline_videos{{2, {7, 640, 360}}};
  textures.textures["attachment-1-/tmp/one.png"] = {9, 800, 600};
  const std::vector<Attachment> grid{
      card(1, "one.png", "image/png", 10, "/tmp/one.png"),
      card(2, "two.mp4", "video/mp4", 10),
      card(3, "three.webm", "video/webm", 10), // no inline preview yet
      card(4, "four.jpg", "image/jpeg", 10, "/tmp/missing/four.jpg"),
  };
  struct Case {
    std::size_t count;
    std::vector<Vec2> sizes;
  } cases[] = {
      {1, {{800, 600}}},
      {2, {{800, 600}, {640, 360}}},
      {3, {{800, 600}, {640, 360}, {320, 180}}},
      {4, {{800, 600}, {640, 360}, {320, 180}, {320, 180}}},
  };
  // The same grid is measured at lengths one to four, so a tile's size must not depend on how many
  // others stand beside it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<ab::MediaSize> sizes;
    h.run([&](Context &ctx) {
      sizes =
          ab::bubble_media_sizes(ctx, std::span(grid).first(c.count), 3, inline_videos, textures);
    });
    ASSERT_EQ(sizes.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      // The call is told that the grid starts at position 3, and the indices continue from there:
      // 3, 4, 5 and 6 for four tiles.
      EXPECT_EQ(sizes[i].index, 3 + i);
      EXPECT_EQ(sizes[i].size, c.sizes[i]) << i;
    }
  }
  // Anything else in the grid keeps a file's place.
  std::vector<ab::MediaSize> other;
  h.run([&](Context &ctx) {
    other = ab::bubble_media_sizes(ctx, std::vector<Attachment>{card(5, "a.ogg", "audio/ogg", 1)},
                                   0, inline_videos, textures);
  });
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].size, (Vec2{240, 72}));
}

TEST(BubbleLayouts, FileCardsLeaveOutTheGridAndFitTheirTitleToTheWidth) {
  Headless h;
  screens::avatars::TextureCache textures;
  // Starts empty, so the preview expected for build.log has to come from the file written below.
  std::map<int64_t, std::string> snippets;
  const std::map<int64_t, screens::avatars::SizedTexture> inline_videos{{2, {7, 64, 48}}};
  const fs::path folder = velmora::testing::test_folder() / "cards";
  fs::create_directories(folder);
  const fs::path log = folder / "build.log";
  std::ofstream(log) << "first line\nsecond line\n";
  const std::string long_name(80, 'n');
  const std::vector<Attachment> all{
      card(1, "photo.png", "image/png", 2048),
      card(2, "clip.mp4", "video/mp4", 5 * 1024 * 1024),
      card(3, long_name + ".zip", "application/zip", 0, "/home/ann/" + std::string(80, 'd')),
      card(4, "build.log", "text/plain", 24, log.string()),
  };
  // Positions in the list, not attachment ids: 0 is the photo, which leaves the clip, the archive
  // and the log as cards, in that order.
  const std::vector<std::size_t> grid{0};
  std::vector<ab::AttachmentBubbleLayout> without_text, with_text, narrow;
  h.run([&](Context &ctx) {
    without_text = ab::bubble_attachment_layouts(ctx, all, grid, inline_videos, textures, snippets,
                                                 300, nullptr);
    // The caption is passed on as a plain pointer, so this owner has to live until the layouts are
    // built. A caption marks the cards as having text above them or not; the null pointer
    // elsewhere means a message without text.
    const auto caption =
        ctx.fonts().layout_text("caption", FontId{14, FontFamily::proportional()}, kWhite);
    with_text = ab::bubble_attachment_layouts(ctx, all, grid, inline_videos, textures, snippets,
                                              300, caption.get());
    // With positions 0, 1 and 3 in the grid, the archive with the long name is the single card
    // left.
    narrow = ab::bubble_attachment_layouts(ctx, all, std::vector<std::size_t>{0, 1, 3},
                                           inline_videos, textures, snippets, 60, nullptr);
  });
  ASSERT_EQ(without_text.size(), 3u);
  EXPECT_EQ(without_text[0].attachment.id, 2);
  EXPECT_EQ(without_text[0].kind, ab::AttachmentKind::video);
  // A video's card shows its inline preview's frame; the others have none.
  EXPECT_EQ(without_text[0].texture, (screens::avatars::SizedTexture{7, 64, 48}));
  EXPECT_FALSE(without_text[1].texture);
  EXPECT_EQ(text_of(without_text[0].title), "clip.mp4 | 5.0 MB");
  // 300 wide: (300 - 70) / 6.8 gives 33 characters: 32 of the name and "...".
  EXPECT_EQ(text_of(without_text[1].title), std::string(32, 'n') + "...");
  EXPECT_EQ(text_of(without_text[1].path_line), "/home/ann/" + std::string(47, 'd') + "...");
  // The length of the test folder's path depends on the machine, so the expected text is worked
  // out for both a short and a long path.
  EXPECT_EQ(text_of(without_text[2].path_line),
            log.string().size() > 58 ? log.string().substr(0, 57) + "..." : log.string());
  EXPECT_EQ(text_of(without_text[2].preview), "first line\nsecond line");
  EXPECT_FALSE(without_text[1].preview);
  for (const auto &layout : without_text) {
    EXPECT_FLOAT_EQ(layout.width, 300);
    EXPECT_FALSE(layout.text_present);
    // Title and path wrap in the text column right of the card's icon.
    EXPECT_LE(layout.title->size().x, ab::card_text_width(300));
    EXPECT_LE(layout.path_line->size().x, ab::card_text_width(300));
  }
  ASSERT_EQ(with_text.size(), 3u);
  for (const auto &layout : with_text)
    EXPECT_TRUE(layout.text_present);
  // Narrower than 120: laid out as 120, so the title keeps max(72 / 6.8, 8) = 10 characters.
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(text_of(narrow[0].title), std::string(9, 'n') + "...");
  // The minimum of 120 serves the fitting of the title; the layout still reports the 60 it was
  // given.
  EXPECT_FLOAT_EQ(narrow[0].width, 60);
  // A 0-byte file.
  std::vector<ab::AttachmentBubbleLayout> empty;
  h.run([&](Context &ctx) {
    empty = ab::bubble_attachment_layouts(ctx, std::vector<Attachment>{card(9, "empty.bin", "", 0)},
                                          {}, inline_videos, textures, snippets, 400, nullptr);
  });
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(text_of(empty[0].title), "empty.bin | 0 B");
}

// Checks text, font size and colour while the header is shown, and that no text at all is painted
// when the flag is off.
TEST(EditFilesHeader, DrawnOnlyWhileTheEditHasItsOwnList) {
  Headless h;
  TileShapes shown = draw(
      h, [](Ui &ui) { screens::attachment_files::edit_files_header(ui, "Selected files:", true); });
  EXPECT_EQ(shown.texts, std::vector<std::string>{"Selected files:"});
  // Guards the loop: if no text shape were found, its expectations would not run and the test
  // would pass without checking the style.
  bool checked = false;
  for (const ClippedShape &s : h.shapes(LayerId::background()))
    if (const auto *text = std::get_if<TextShape>(&s.shape); text && text->galley) {
      EXPECT_FLOAT_EQ(text->galley->job->sections.front().format.font.size, 12.0f);
      EXPECT_EQ(text->galley->job->sections.front().format.color, Color32::from_rgb(16, 22, 31));
      checked = true;
    }
  EXPECT_TRUE(checked);
  TileShapes hidden = draw(h, [](Ui &ui) {
    screens::attachment_files::edit_files_header(ui, "Selected files:", false);
  });
  EXPECT_TRUE(hidden.texts.empty());
}

// Placeholder bars depend on the bar's index and the seed and on nothing else, which is why the
// same voice message looks the same each time it is drawn.
TEST(BubbleLayouts, VoiceBarsComeFromTheSeedWithinTheirBounds) {
  // The formula written out on its own: bar = |cos(0.37 a)| 0.22 + |sin a| 0.48 + 0.12.
  const auto expected = [](std::size_t i, int64_t seed) {
    // For index 0 and seed 0 the angle is 0 and the bar is 0.22 + 0 + 0.12 = 0.34. For index 1 the
    // angle is 0.79 and the bar about 0.67. The absolute values keep the sum positive for negative
    // seeds too.
    const double a = 0.79 * static_cast<double>(i) + 0.173 * static_cast<double>(seed);
    return std::clamp(std::abs(std::cos(0.37 * a)) * 0.22 + std::abs(std::sin(a)) * 0.48 + 0.12,
                      0.08, 0.86);
  };
  for (const int64_t seed : {int64_t{0}, int64_t{7}, int64_t{4242}, int64_t{-3}}) {
    SCOPED_TRACE(seed);
    const std::vector<float> bars = ab::placeholder_waveform(0, 64, seed);
    ASSERT_EQ(bars.size(), 64u);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      // The expected value is computed in double and the bars are float, so a small tolerance is
      // needed here, while two runs of the function itself are compared exactly.
      EXPECT_NEAR(bars[i], expected(i, seed), 1e-6) << i;
      EXPECT_GE(bars[i], 0.08f);
      EXPECT_LE(bars[i], 0.86f);
    }
    EXPECT_EQ(ab::placeholder_waveform(0, 64, seed), bars) << "the same seed, the same bars";
    // A part of the range is the same part of the bars.
    const std::vector<float> part = ab::placeholder_waveform(10, 20, seed);
    // A range starting at 10 has to use index 10 for its first bar, not 0, so a waveform drawn in
    // parts joins without a jump.
    EXPECT_EQ(part, std::vector<float>(bars.begin() + 10, bars.begin() + 20));
  }
  EXPECT_NE(ab::placeholder_waveform(0, 64, 1), ab::placeholder_waveform(0, 64, 2));
  EXPECT_TRUE(ab::placeholder_waveform(5, 5, 1).empty());
  // The voice bubble's first bars are these.
  EXPECT_EQ(screens::media_player_jobs::placeholder_voice_bars(4242),
            ab::placeholder_waveform(0, screens::media_player_jobs::waveform_bars, 4242));
}

} // namespace
