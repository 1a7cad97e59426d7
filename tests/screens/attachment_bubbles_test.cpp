// Attachment tiles painted on a headless context (what they paint read back from the pass's
// shapes), and the text snippets of text files read from real files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_files.hpp"
#include "screens/attachment_text_previews.hpp"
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

TileShapes draw(Headless &h, const std::function<void(Ui &)> &paint) {
  h.run([&](Context &ctx) {
    const Rect all{{0, 0}, {600, 400}};
    Ui ui(ctx, LayerId::background(), Id::from_text("tiles"), all, all);
    paint(ui);
  });
  TileShapes out;
  for (const ClippedShape &s : h.shapes(LayerId::background())) {
    if (const auto *text = std::get_if<TextShape>(&s.shape); text && text->galley)
      out.texts.push_back(text->galley->job->text);
    if (const auto *rect = std::get_if<RectShape>(&s.shape)) out.rects.push_back(*rect);
    if (const auto *segment = std::get_if<SegmentShape>(&s.shape)) out.segments.push_back(*segment);
  }
  return out;
}

bool has_text(const TileShapes &d, std::string_view text) {
  return std::ranges::find(d.texts, text) != d.texts.end();
}

constexpr Color32 kStrip = Color32::from_rgba_premultiplied(0, 0, 0, 92);

std::size_t strips(const TileShapes &d) {
  return static_cast<std::size_t>(
      std::ranges::count_if(d.rects, [](const RectShape &r) { return r.fill == kStrip; }));
}

TEST(AttachmentTiles, APictureTileGetsItsCaptionStripFrom150By70) {
  Headless h;
  for (const auto &[size, strip] : std::vector<std::pair<Vec2, bool>>{
           {{149, 200}, false}, {{150, 70}, true}, {{300, 69}, false}, {{320, 180}, true}}) {
    TileShapes d = draw(h, [&](Ui &ui) {
      const auto layout = ab::layout_attachment_bubble(
          ui.ctx(), attachment("photo.png", "image/png"), "photo.png | 2.0 KB",
          screens::avatars::SizedTexture{5, 480, 270}, std::nullopt, size.x);
      ab::paint_attachment_bubble(ui, Rect::from_min_size({10, 10}, size), layout, false);
    });
    EXPECT_EQ(strips(d), strip ? 1u : 0u) << size.x << " x " << size.y;
    EXPECT_EQ(has_text(d, "photo.png | 2.0 KB"), strip) << "the title rides on the strip";
  }
}

TEST(AttachmentTiles, AFileCardWithASnippetShowsNoDetailsLine) {
  Headless h;
  for (const bool snippet : {false, true}) {
    TileShapes d = draw(h, [&](Ui &ui) {
      const auto layout = ab::layout_attachment_bubble(
          ui.ctx(), attachment("build.log", "text/plain"), "build.log", std::nullopt,
          snippet ? std::optional<std::string>("step 1 of 20") : std::nullopt, 260);
      ab::paint_attachment_bubble(ui, Rect::from_min_size({0, 0}, {260, 220}), layout, false);
    });
    EXPECT_TRUE(has_text(d, "build.log"));
    EXPECT_EQ(has_text(d, "build.log | 2.0 KB"), !snippet);
    EXPECT_EQ(has_text(d, "step 1 of 20"), snippet);
  }
}

TEST(AttachmentTiles, ASpoilersIdIsStableWithoutAStorageKey) {
  Attachment a = attachment("secret.jpg", "image/jpeg");
  a.local_path = "/cache/files/secret.jpg";
  const Id id = ab::spoiler_id(a);
  EXPECT_EQ(ab::spoiler_id(Attachment(a)), id) << "a copy, a frame later";
  Attachment moved = a;
  moved.local_path = "/cache/files/other.jpg";
  EXPECT_NE(ab::spoiler_id(moved), id);
  Attachment other = a;
  other.id = 12;
  EXPECT_NE(ab::spoiler_id(other), id);
  // With a storage key the key names it, wherever the file lies.
  a.storage_key = "file-abc";
  moved.storage_key = "file-abc";
  EXPECT_EQ(ab::spoiler_id(a), ab::spoiler_id(moved));
}

TEST(AttachmentTiles, ACoveredTileShowsItsLabelUntilRevealed) {
  Headless h;
  Attachment a = attachment("secret.jpg", "image/jpeg");
  a.spoiler = true;
  const auto tile = [&](Vec2 size) {
    return draw(h, [&](Ui &ui) {
      const auto layout = ab::layout_attachment_bubble(ui.ctx(), a, "secret.jpg | 2.0 KB",
                                                       screens::avatars::SizedTexture{5, 480, 270},
                                                       std::nullopt, size.x);
      Response response;
      ab::paint_message_attachment(ui, Rect::from_min_size({0, 0}, size), layout, response, true);
    });
  };
  TileShapes covered = tile({320, 180});
  EXPECT_TRUE(has_text(covered, "Spoiler"));
  EXPECT_EQ(strips(covered), 0u) << "the picture stays hidden";
  EXPECT_FALSE(has_text(tile({75, 180}), "Spoiler")) << "too narrow for the label";
  EXPECT_FALSE(has_text(tile({320, 23}), "Spoiler")) << "too low for the label";

  h.run(
      [&](Context &ctx) { effects::set_spoiler_open(ctx, ab::spoiler_id(a), true, std::nullopt); });
  TileShapes revealing = tile({320, 180});
  EXPECT_FALSE(has_text(revealing, "Spoiler"));
  EXPECT_EQ(strips(revealing), 1u) << "the picture under the fading cover";
  h.settle([&](Context &ctx) {
    const Rect all{{0, 0}, {600, 400}};
    Ui ui(ctx, LayerId::background(), Id::from_text("tiles"), all, all);
    ab::paint_media_spoiler(ui, Rect::from_min_size({0, 0}, {320, 180}), ab::spoiler_id(a), true,
                            std::nullopt);
  });
  TileShapes open = tile({320, 180});
  a.spoiler = false;
  EXPECT_EQ(open.rects.size(), tile({320, 180}).rects.size())
      << "as a tile without a spoiler: nothing of the cover left";
}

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
  Attachment done = attachment("clip.mp4", "video/mp4");
  done.upload_status = "Complete ";
  EXPECT_TRUE(draw(h, [&](Ui &ui) {
                ab::paint_attachment_upload_progress(ui.painter(),
                                                     Rect::from_min_size({0, 0}, {320, 180}), done);
              }).rects.empty());
}

TEST(MediaControls, TheVolumeButtonIsMutedAtOneHundredthAndBelow) {
  EXPECT_EQ(ab::volume_button(false, 0.01), ab::MediaButton::muted);
  EXPECT_EQ(ab::volume_button(false, 0.0), ab::MediaButton::muted);
  EXPECT_EQ(ab::volume_button(false, 0.02), ab::MediaButton::sound);
  EXPECT_EQ(ab::volume_button(true, 1.0), ab::MediaButton::muted);
  Headless h;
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

class TextSnippets : public ::testing::Test {
protected:
  Attachment file(const std::string &name, const std::string &bytes) {
    const fs::path path = velmora::testing::test_folder() / "snippets" / name;
    fs::create_directories(path.parent_path());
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
  EXPECT_EQ(tp::local_text_preview_for_attachment(cache_, a), want);
}

TEST_F(TextSnippets, ALongLineIsCutTo519CharactersAndAnEllipsis) {
  const Attachment a = file("one.json", "{\"k\":\"" + std::string(1994, 'x') + "\"}");
  const auto snippet = tp::local_text_preview_for_attachment(cache_, a);
  ASSERT_TRUE(snippet);
  EXPECT_EQ(snippet->size(), 522u);
  EXPECT_TRUE(snippet->ends_with("x..."));
  EXPECT_EQ(snippet->substr(0, 6), "{\"k\":\"");
}

TEST_F(TextSnippets, NoSnippetForACutCharacterAMissingFileOrBlankText) {
  // "é" is two bytes: the 12,288th byte is its first.
  const Attachment cut = file("cut.txt", std::string(12'287, 'a') + "\xC3\xA9" + "tail");
  EXPECT_FALSE(tp::local_text_preview_for_attachment(cache_, cut));
  const Attachment whole = file("whole.txt", std::string(12'286, 'a') + "\xC3\xA9" + "tail");
  EXPECT_TRUE(tp::local_text_preview_for_attachment(cache_, whole));
  const Attachment blank = file("blank.txt", " \n\n\t\n");
  EXPECT_FALSE(tp::local_text_preview_for_attachment(cache_, blank));
  Attachment gone = attachment("gone.txt");
  gone.local_path = (velmora::testing::test_folder() / "nowhere.txt").string();
  EXPECT_FALSE(tp::local_text_preview_for_attachment(cache_, gone));
  // Not cached: a file that turns up later gives its snippet.
  std::ofstream(gone.local_path) << "late";
  EXPECT_EQ(tp::local_text_preview_for_attachment(cache_, gone), "late");
  EXPECT_FALSE(tp::local_text_preview_for_attachment(cache_, file("tool.sh", "echo hi")));
}

TEST(TextPreviews, SizesReadAsBytesKilobytesAndMegabytes) {
  EXPECT_EQ(screens::attachment_files::size_text(1023), "1023 B");
  EXPECT_EQ(screens::attachment_files::size_text(1536), "1.5 KB");
  EXPECT_EQ(screens::attachment_files::size_text(1'048'576), "1.0 MB");
  EXPECT_EQ(screens::attachment_files::size_text(-4), "0 B");
}

} // namespace
