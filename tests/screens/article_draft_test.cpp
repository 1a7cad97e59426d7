// The article draft: its actions, block forms and attachments as text work on a selection, the
// selections between the editor's visual text and the source, and the previews of its attached
// files made on job threads: real JPEG, PNG and SVG files, and a muted GStreamer player on a
// short WebM made from a test source.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <stb_image_write.h>

#include "client_core/child_process.hpp"
#include "client_core/text.hpp"
#include "screens/article_ui.hpp"
#include "support/headless_frame_host.hpp"
#include "support/temp_home.hpp"
#include "ui/effects.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fs = std::filesystem;
using article_ui::Draft;
using article_ui::DraftMedia;
using article_ui::EditorAction;
using article_ui::Selection;
using article_ui::SpoilerState;
using ui::toolkit::CCursor;

// The first number is where the selection began and the second is the caret, so sel(4, 8) runs
// forwards and sel(6, 1) backwards. Offsets count characters, not bytes: the tests compare them
// with char_count.
Selection sel(std::size_t secondary, std::size_t primary) {
  return Selection::two(CCursor{secondary, false}, CCursor{primary, false});
}

// ---- actions --------------------------------------------------------------------------------

TEST(ArticleDraftActions, BoldOnNothingInVisualModeOnlyTogglesAPendingMark) {
  // In visual mode there is no text to wrap, so Bold is only remembered in pending_marks, and a
  // second Bold takes it out again. The empty return tells the caller that there is no new
  // selection to store, and the history gets no entry.
  Draft draft;
  draft.visual = true;
  EXPECT_FALSE(draft.apply_action(sel(0, 0), true, EditorAction::Bold, std::nullopt));
  EXPECT_EQ(draft.pending_marks, std::vector{EditorAction::Bold});
  EXPECT_FALSE(draft.apply_action(sel(0, 0), true, EditorAction::Bold, std::nullopt));
  EXPECT_TRUE(draft.pending_marks.empty());
  EXPECT_EQ(draft.source, "");
  EXPECT_TRUE(draft.history.entries.empty());

  // In source mode the same keys write the markers and take them away again.
  draft.visual = false;
  // With nothing selected both pairs of asterisks are written and the caret is put between them,
  // at 2. The next Bold finds the pairs around that caret and removes both, which brings it back
  // to 0.
  auto after = draft.apply_action(sel(0, 0), true, EditorAction::Bold, std::nullopt);
  ASSERT_TRUE(after);
  EXPECT_EQ(draft.source, "****");
  EXPECT_EQ(*after, sel(2, 2));
  after = draft.apply_action(*after, true, EditorAction::Bold, std::nullopt);
  EXPECT_EQ(draft.source, "");
  EXPECT_EQ(*after, sel(0, 0));
}

TEST(ArticleDraftActions, LinkInVisualModeOnlyKeepsTheSelection) {
  Draft draft;
  draft.visual = true;
  draft.source = "see site";
  // Link does not touch the text here. It keeps the range in link_range, from which the link
  // editor later builds the link once a URL is known.
  EXPECT_FALSE(draft.apply_action(sel(4, 8), true, EditorAction::Link, std::nullopt));
  EXPECT_EQ(draft.source, "see site");
  EXPECT_EQ(draft.link_range, sel(4, 8));
  // Without an action or a text nothing changes, in either mode.
  draft.visual = false;
  // The flag before the action says whether an action was chosen at all. With false and no text to
  // insert, Bold is only a filler and the selection comes back as it was given.
  EXPECT_EQ(draft.apply_action(sel(0, 3), false, EditorAction::Bold, std::nullopt), sel(0, 3));
  EXPECT_EQ(draft.source, "see site");
}

TEST(ArticleDraftActions, BlockFormsWriteTheirFieldOnTheOpeningLine) {
  struct Case {
    EditorAction action;
    std::string field;
    std::string source;
  };
  // A language of spaces counts as none, and a line break in a title becomes a space, since it
  // would otherwise end the opening line and spill into the body. The author's outer spaces are
  // kept on this path, hence the two spaces before Ann.
  const std::vector<Case> cases = {
      {EditorAction::CodeBlock, "python", "\n\n```python\nx\n```\n\n"},
      {EditorAction::CodeBlock, "   ", "\n\n```\nx\n```\n\n"},
      {EditorAction::Collapse, "Details\nmore", "\n\n:::collapse Details more\nx\n:::\n\n"},
      {EditorAction::PullQuote, " Ann ", "\n\n:::pullquote  Ann \nx\n:::\n\n"},
  };
  for (const Case &c : cases) {
    Draft draft;
    draft.source = "x";
    // All three fields get the same value, so a case need not know which one its action reads.
    draft.code_language = draft.collapse_title = draft.pullquote_author = c.field;
    const auto after = draft.apply_action(sel(0, 1), true, c.action, std::nullopt);
    EXPECT_EQ(draft.source, c.source) << c.field;
    // The selection covers the whole block with what the form added.
    ASSERT_TRUE(after);
    // For the python case that is 0 to 19: two line breaks, nine characters of opening line, a
    // break, the x, a break, three backticks and two more breaks.
    EXPECT_EQ(*after, sel(0, client_core::text::graphemes::char_count(c.source)));
  }
}

TEST(ArticleDraftActions, ABlockFormTakesTheSelectionWhenItsBodyIsEmpty) {
  Draft draft;
  draft.source = "xabcx";
  // The range is given backwards and still yields "abc", characters 1 to 4. An empty title leaves
  // the space after ":::collapse" standing.
  EXPECT_EQ(draft.block_form_insertion(sel(4, 1), EditorAction::Collapse),
            "\n\n:::collapse \nabc\n:::\n\n");
  // Unlike the action above, the form trims the author's ends. Inside, the carriage return and the
  // line feed each become a space, so two stand between Ann and Lee. The body typed into the form
  // is used instead of the selected "abc".
  draft.pullquote_author = " Ann\r\nLee ";
  draft.pullquote_text = "Words";
  EXPECT_EQ(draft.block_form_insertion(sel(1, 4), EditorAction::PullQuote),
            "\n\n:::pullquote Ann  Lee\nWords\n:::\n\n");
  // A form's text replaces the selection; the action passed with it is not performed.
  const auto after = draft.apply_action(sel(1, 4), true, EditorAction::Bold, "[y]");
  EXPECT_EQ(draft.source, "x[y]x");
  EXPECT_EQ(after, sel(4, 4));
}

TEST(ArticleDraftActions, UndoAndRedoWalkTheHistoryAndStopAtItsEnds) {
  Draft draft;
  draft.source = "ab";
  auto s = draft.apply_action(sel(0, 2), true, EditorAction::Italic, std::nullopt);
  EXPECT_EQ(draft.source, "*ab*");
  // The first action recorded the state before it as well as the one after it, so Undo restores
  // both the text "ab" and the selection 0 to 2 that Italic was applied to.
  s = draft.apply_action(*s, true, EditorAction::Undo, std::nullopt);
  EXPECT_EQ(draft.source, "ab");
  EXPECT_EQ(s, sel(0, 2));
  // At the oldest entry nothing changes, but the selection still comes back to be stored.
  s = draft.apply_action(sel(1, 1), true, EditorAction::Undo, "dropped");
  EXPECT_EQ(draft.source, "ab");
  EXPECT_EQ(s, sel(1, 1));
  s = draft.apply_action(*s, true, EditorAction::Redo, std::nullopt);
  EXPECT_EQ(draft.source, "*ab*");
  s = draft.apply_action(*s, true, EditorAction::Redo, std::nullopt);
  EXPECT_EQ(draft.source, "*ab*");
}

TEST(ArticleDraftActions, AStaleSelectionIsClampedToTheSource) {
  Draft draft;
  draft.source = "ab";
  // 40 is cut to the source's length of 2, so only the "b" is wrapped. The selection then covers
  // that letter behind the new markers, 3 to 4.
  const auto after = draft.apply_action(sel(1, 40), true, EditorAction::Bold, std::nullopt);
  EXPECT_EQ(draft.source, "a**b**");
  EXPECT_EQ(after, sel(3, 4));
  // The source now has six characters, so 90 becomes 6 and the range 2 to 6 holds "*b**". The
  // markers are taken as plain text here.
  EXPECT_EQ(draft.block_form_insertion(sel(90, 2), EditorAction::Collapse),
            "\n\n:::collapse \n*b**\n:::\n\n");
  // A link range kept from before the source shrank.
  draft.link_range = sel(2, 50);
  EXPECT_EQ(draft.clamped(*draft.link_range), sel(2, 6));
}

// ---- attachments ----------------------------------------------------------------------------

TEST(ArticleDraftAttach, AppendsToALineThatHoldsReferences) {
  Draft draft;
  draft.media = {"/pick/x.png"};
  draft.source = "Intro ![x.png](attachment-index:1)\nnext";
  // The caret stands inside "Intro", but the new references go to the end of its line because that
  // line already holds one. Numbers count from 1 through draft.media, so with one file attached
  // the new ones are 2 and 3.
  const Selection after = draft.attach(sel(3, 3), {"/pick/a.png", "/pick/b.png"});
  EXPECT_EQ(draft.source, "Intro ![x.png](attachment-index:1) ![a.png](attachment-index:2) "
                          "![b.png](attachment-index:3)\nnext");
  EXPECT_EQ(draft.media, (std::vector<std::string>{"/pick/x.png", "/pick/a.png", "/pick/b.png"}));
  // "Intro " has 6 characters and each reference 28, with a space between them: 6 + 28 + 1 + 28 +
  // 1 + 28 = 92, which is just before the line break.
  EXPECT_EQ(after, sel(92, 92));
  EXPECT_EQ(draft.history.entries.size(), 2u);
}

TEST(ArticleDraftAttach, NumbersTheSameFileAlikeAndSkipsFilesPastThe32nd) {
  Draft draft;
  draft.source = "text";
  // Both spellings name one path once normalised, so a single media entry serves two references.
  // The line holds plain text only, so the references get a paragraph of their own instead of
  // joining it.
  draft.attach(sel(4, 4), {"/pick/a.png", "/pick//./a.png"});
  EXPECT_EQ(draft.source, "text\n\n![a.png](attachment-index:1) ![a.png](attachment-index:1)\n\n");
  EXPECT_EQ(draft.media.size(), 1u);

  // One file is already attached, so 31 more fill the list to its limit of 32. The file after that
  // leaves text, list and selection untouched, without even the blank lines of a new paragraph.
  for (int i = 2; i <= 32; ++i)
    draft.media.push_back("/pick/" + std::to_string(i) + ".png");
  const std::string before = draft.source;
  const Selection after = draft.attach(sel(0, 0), {"/pick/33.png"});
  EXPECT_EQ(draft.media.size(), 32u);
  EXPECT_EQ(draft.source, before);
  EXPECT_EQ(after, sel(0, 0));
}

TEST(ArticleDraftAttach, LabelsCannotBreakTheirReference) {
  Draft draft;
  // Brackets, the backtick and the backslash would each be read as markup inside a label, so each
  // is replaced by one space. The path in draft.media is what identifies the file; the label is
  // only shown.
  draft.attach(sel(0, 0), {"/pick/we]ird[na`me\\.png"});
  EXPECT_EQ(draft.source, "\n\n![we ird na me .png](attachment-index:1)\n\n");
  // A name ending in a backslash would escape the label's "]".
  draft.attach(sel(2, 2), {"/pick/ends\\"});
  EXPECT_EQ(draft.source,
            "\n\n![we ird na me .png](attachment-index:1) ![ends ](attachment-index:2)\n\n");
  draft.update_document();
  ASSERT_TRUE(draft.document);
  EXPECT_EQ(draft.publication_files().size(), 2u);
}

TEST(ArticleDraftAttach, PublicationMarksFilesReferencedInASpoiler) {
  Draft draft;
  draft.mode = client_core::formatting::Mode::post;
  draft.media = {"/pick/a.png", "/pick/b.png"};
  draft.source = "||![b](attachment-index:2)||";
  draft.update_document();
  // The list has an entry for each attached file, in the order of draft.media, whether or not the
  // text refers to it: a.png appears in no reference and is still there, unmarked.
  const auto files = draft.publication_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(files[0].spoiler);
  EXPECT_TRUE(files[1].spoiler);
}

TEST(ArticleDraftDocument, ATypedFrameWithoutPreviewParsesInTheNextAndNeverPublishesTheOldText) {
  Draft draft;
  draft.mode = client_core::formatting::Mode::post;
  draft.live_preview = false;
  draft.source = "first";
  draft.update_document();
  ASSERT_TRUE(draft.publishable());

  // While typing goes on with no preview shown, parsing waits. Until it has caught up, the
  // document still holds "first", and publishable must answer false or an outdated text would be
  // sent.
  draft.source = "first and more";
  draft.typed = true; // the editor changed the text in this frame
  draft.update_document();
  ASSERT_TRUE(draft.document);
  EXPECT_EQ(draft.document->source, "first");
  EXPECT_FALSE(draft.publishable()); // the old document is never sent

  draft.live_preview = true; // a shown preview needs it at once
  draft.update_document();
  EXPECT_EQ(draft.document->source, "first and more");
  EXPECT_TRUE(draft.publishable());

  draft.live_preview = false;
  draft.source += "!";
  // typed is still true from the change above, so this call leaves the document behind again.
  // Clearing the flag stands for a frame without typing, and the next call parses.
  draft.update_document();
  draft.typed = false; // the next frame
  draft.update_document();
  EXPECT_EQ(draft.document->source, "first and more!");
  EXPECT_TRUE(draft.publishable());
}

TEST(ArticleDraftAttach, MediaSizesComeFromThePreviewOrTheKind) {
  Draft draft;
  draft.media = {"/pick/a.png", "/pick/b.webm", "/pick/c.txt"};
  // No preview has been opened, so the kind read from the file name decides: pictures and videos
  // get 320 x 180 and any other file 240 x 72. The first member of each pair is the file's index,
  // from 0.
  const auto sizes = draft.media_sizes();
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].second, (std::pair{320.0f, 180.0f}));
  EXPECT_EQ(sizes[1].second, (std::pair{320.0f, 180.0f}));
  EXPECT_EQ(sizes[2], (std::pair<std::size_t, std::pair<float, float>>{2, {240.0f, 72.0f}}));
}

// ---- frames ---------------------------------------------------------------------------------

class DraftFrames : public ::testing::Test {
protected:
  // Probe recording has to be on before a frame is drawn, or the lookups by name in the tests
  // would find nothing. Sending textures to the host's store lets a test count uploads and read
  // the pixels back.
  DraftFrames() {
    host.headless().input().screen_rect = {{0, 0}, {800, 600}};
    ui::probe::set_recording(host.ctx(), true);
    // Textures go to the host's counted store.
    ui::icons::set_texture_upload(
        host.ctx(),
        [this](std::string_view name, int w, int h, std::span<const std::uint8_t> rgba) {
          return host.textures().upload(name, w, h, rgba);
        },
        [this](std::uint64_t id) { host.textures().free(id); });
  }

  // Time moves on by a sixtieth of a second with each call, so fades and clicks see a running
  // clock. The probe pass starts anew in each frame, which is why a missing record means that the
  // widget was not drawn last time.
  void frame(const std::function<void(ui::toolkit::Ui &)> &content) {
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      const ui::toolkit::Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      content(ui);
    });
  }
  // Shows the preview until `done` holds (20 s at most).
  bool show_until(DraftMedia &media, const std::string &path, SpoilerState spoiler,
                  const std::function<bool()> &done) {
    // A frame is drawn before each check because show is what collects the worker's answer:
    // waiting without drawing would not change media. The short sleep gives the worker and the
    // player's threads time between frames.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      frame([&](ui::toolkit::Ui &ui) { media.show(ui, path, true, spoiler_id, spoiler, 400.0f); });
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The body runs on a thread of its own, as a job would, but has ended by the time open returns.
  // The result true reports that the job was started; media still has to be shown once to take the
  // answer.
  static bool run_now(std::function<void()> body) {
    std::thread(std::move(body)).join();
    return true;
  }
  DraftMedia open(const std::string &path) {
    return DraftMedia::open(path, run_now, [this] { ++wakes; });
  }
  fs::path file(std::string_view name) { return velmora::testing::test_folder() / name; }

  velmora::testing::HeadlessFrameHost host;
  double time = 0.0;
  int wakes = 0;
  // The open or closed state of a spoiler is kept under this id, so it has to be the same in each
  // frame.
  const ui::toolkit::Id spoiler_id = ui::toolkit::Id::from_text("draft-spoiler");
};

TEST_F(DraftFrames, SelectionsMoveBetweenTheVisualTextAndTheSource) {
  Draft draft;
  draft.source = "**bold** x";
  draft.visual = true;
  const auto editor = ui::toolkit::Id::from_text("article-body");
  frame([&](ui::toolkit::Ui &ui) {
    auto &ctx = ui.ctx();
    // No state yet: a caret at the source's end.
    EXPECT_EQ(draft.editor_range(ctx, editor), sel(10, 10));
    // "bold x" is shown: its caret after "bold" stands after the source's "d".
    draft.store_range(ctx, editor, sel(6, 6));
    EXPECT_EQ(ui::toolkit::TextEditState::load(ctx, editor)->cursor_range, sel(4, 4));
    EXPECT_EQ(draft.editor_range(ctx, editor), sel(6, 6));
    // A selection of "old x", backwards, keeps its caret at the start.
    ui::toolkit::TextEditState state = *ui::toolkit::TextEditState::load(ctx, editor);
    // Visual 6 is the end of the text and maps to 10. Visual 1 stands behind the "b", and the two
    // opening asterisks move it to 3 in the source.
    state.cursor_range = sel(6, 1);
    state.store(ctx, editor);
    EXPECT_EQ(draft.editor_range(ctx, editor), sel(10, 3));
    // Past the last visual character is the source's end.
    state.cursor_range = sel(40, 40);
    state.store(ctx, editor);
    EXPECT_EQ(draft.editor_range(ctx, editor), sel(10, 10));
    // An action through the editor writes its selection back and focuses it.
    draft.visual = false;
    // Outside visual mode the stored range already counts source characters. 2 to 6 is the word
    // "bold", and the asterisk added in front of it moves the selection to 3 to 7.
    state.cursor_range = sel(2, 6);
    state.store(ctx, editor);
    draft.apply_action(ctx, editor, true, EditorAction::Italic, std::nullopt);
    EXPECT_EQ(draft.source, "***bold*** x");
    EXPECT_EQ(ui::toolkit::TextEditState::load(ctx, editor)->cursor_range, sel(3, 7));
  });
}

TEST_F(DraftFrames, APhotoIsShrunkToFitOnItsWorker) {
  constexpr int w = 4000, h = 3000;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  // Three bytes make a pixel, so i / 3 % w is its column. The grey value rises with the column
  // from 0 to 254, which lets the check at the end tell a shrunk picture from a cropped one.
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>((i / 3) % w * 255 / w);
  const fs::path photo = file("photo.jpg");
  ASSERT_NE(stbi_write_jpg(photo.c_str(), w, h, 3, rgb.data(), 80), 0);

  DraftMedia media = open(photo.string());
  ASSERT_TRUE(show_until(media, photo.string(), SpoilerState::none, [&] { return !media.worker; }));
  EXPECT_FALSE(media.error);
  // The height decides: 3000 is brought down to 640, and 4000 * 640 / 3000 = 853.3 gives a width
  // of 853.
  EXPECT_EQ(media.texture_width, 853);
  EXPECT_EQ(media.texture_height, 640);
  ASSERT_TRUE(media.texture);
  EXPECT_EQ(host.textures().named("article-media:" + photo.string()), 1u);
  EXPECT_EQ(wakes, 1);
  // The left edge stays dark and the right one light: the picture was shrunk, not cropped.
  const auto &live = host.textures().live.at(media.texture->id());
  // Four bytes make a pixel in the stored texture, so index 0 is the red of the first pixel in the
  // top row and 852 * 4 that of the last. The bounds leave room for JPEG losses.
  EXPECT_LT(live.rgba[0], 30);
  EXPECT_GT(live.rgba[(852) * 4], 220);
}

TEST_F(DraftFrames, AnSvgIsRenderedAtItsFittedSize) {
  const fs::path drawing = file("wide.SVG");
  std::ofstream(drawing) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="100">)"
                         << R"(<rect width="2000" height="100" fill="#2a8be0"/></svg>)";
  // The extension is matched without regard to case. Here the width decides: 2000 goes down to 960
  // and 100, by the same factor, to 48.
  const auto result = article_ui::prepare_draft_media(drawing.string());
  ASSERT_TRUE(result) << result.error();
  const auto &image = std::get<ui::toolkit::RgbaImage>(*result);
  EXPECT_EQ(image.width, 960);
  EXPECT_EQ(image.height, 48);
  EXPECT_EQ(image.at(480, 24), (std::array<std::uint8_t, 4>{0x2a, 0x8b, 0xe0, 255}));
}

TEST_F(DraftFrames, ASvgThatNamesAnotherFileShowsOnlyItself) {
  const fs::path secret = file("secret.png");
  const std::vector<std::uint8_t> red = {255, 0, 0, 255};
  ASSERT_NE(stbi_write_png(secret.c_str(), 1, 1, 4, red.data(), 4), 0);
  const fs::path drawing = file("outside.svg");
  std::ofstream(drawing) << R"(<svg xmlns="http://www.w3.org/2000/svg" )"
                         << R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">)"
                         << R"(<image width="10" height="10" xlink:href="file://)"
                         << secret.string() << R"("/></svg>)";
  // The reference is not an error, it just draws nothing. Had the red picture been loaded, it
  // would have filled all 10 x 10 points; instead the middle has alpha 0.
  const auto result = article_ui::prepare_draft_media(drawing.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(std::get<ui::toolkit::RgbaImage>(*result).at(5, 5)[3], 0);
}

TEST_F(DraftFrames, AFileThatIsNoMediaStartsNoWorkerAndShowsItsName) {
  int started = 0;
  // The kind comes from the name alone, so a path that need not exist is enough. A file that is
  // neither picture nor video has nothing to prepare, and the start function is not called.
  DraftMedia media = DraftMedia::open("/pick/notes.txt",
                                      [&](std::function<void()>) {
                                        ++started;
                                        return true;
                                      },
                                      {});
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(media.worker);
  frame([&](ui::toolkit::Ui &ui) {
    media.show(ui, "/pick/notes.txt", true, spoiler_id, SpoilerState::none, 300.0f);
  });
  EXPECT_FALSE(media.error);
  EXPECT_TRUE(ui::probe::find(host.ctx(), "article-media"));
  EXPECT_FALSE(ui::probe::find(host.ctx(), "article-media-error"));
}

TEST_F(DraftFrames, BadPicturesEndAsTheirErrorShownInRed) {
  const fs::path corrupt = file("corrupt.png");
  {
    // The block ends the stream's life, so the bytes are written out before the file is read
    // below.
    std::ofstream out(corrupt, std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(40, '\x07');
  }
  // A header that claims 30000 x 30000 pixels, with nothing behind it.
  const fs::path huge = file("huge.png");
  {
    std::ofstream out(huge, std::ios::binary);
    const unsigned char header[] = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0, 0,
                                    13,   'I',  'H', 'D', 'R',  0,    0,    0x75, 0x30, 0, 0,
                                    0x75, 0x30, 8,   6,   0,    0,    0,    0,    0,    0, 0};
    out.write(reinterpret_cast<const char *>(header), sizeof header);
  }
  const fs::path renamed = file("text.jpg");
  std::ofstream(renamed) << "not a picture";

  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {huge, "Image is too large: 30000 × 30000 pixels"},
      {renamed, "The file is not a jpg image"},
      {file("missing.png"), "No such file or directory"},
  };
  for (const Case &c : cases) {
    // The size is taken from the header and checked before decoding: the first file has no pixel
    // data at all, yet its error names the dimensions. The message for a wrong content uses the
    // extension.
    const auto result = article_ui::prepare_draft_media(c.path.string());
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error);
  }

  DraftMedia media = open(corrupt.string());
  ASSERT_TRUE(
      show_until(media, corrupt.string(), SpoilerState::none, [&] { return !media.worker; }));
  ASSERT_TRUE(media.error);
  EXPECT_FALSE(media.error->empty());
  EXPECT_FALSE(media.texture);
  // The red line shows from the next frame on, with the decoder's text on hover.
  frame([&](ui::toolkit::Ui &ui) {
    media.show(ui, corrupt.string(), true, spoiler_id, SpoilerState::none, 300.0f);
  });
  EXPECT_TRUE(ui::probe::find(host.ctx(), "article-media-error"));
}

TEST_F(DraftFrames, AWorkerThatEndsWithoutAnAnswerIsReported) {
  // The start function refuses, so the body does not run and no answer can arrive. open still
  // leaves worker set; only the first show notices the end and turns it into an error.
  DraftMedia media =
      DraftMedia::open("/pick/a.png", [](std::function<void()>) { return false; }, {});
  ASSERT_TRUE(media.worker);
  frame([&](ui::toolkit::Ui &ui) {
    media.show(ui, "/pick/a.png", false, spoiler_id, SpoilerState::none, 300.0f);
  });
  EXPECT_FALSE(media.worker);
  EXPECT_EQ(media.error, "Media preview worker stopped");
}

TEST_F(DraftFrames, AVideoUnderAClosedSpoilerStaysPaused) {
  const fs::path clip = file("clip.webm");
  // 40 pictures at 20 a second make a clip of two seconds. The pipeline can fail in two ways, by
  // not starting or by a bad exit, and the check below prints the text that belongs to each.
  const auto made = client_core::child_process::run_captured(
      {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=40", "!",
       "video/x-raw,width=64,height=48,framerate=20/1", "!", "vp8enc", "deadline=1", "!", "webmmux",
       "!", "filesink", "location=" + clip.string()},
      {}, 0, 4096);
  ASSERT_TRUE(made && made->exit.success()) << (made ? made->error : made.error());

  DraftMedia media = open(clip.string());
  ASSERT_TRUE(show_until(media, clip.string(), SpoilerState::none,
                         [&] { return !media.worker && media.has_frame; }));
  ASSERT_TRUE(media.player) << media.error.value_or("");
  EXPECT_FALSE(media.playing);
  EXPECT_EQ(media.texture_width, 64);
  ASSERT_TRUE(ui::probe::find(host.ctx(), "article-media-play"));

  // The player is switched directly, past the widget. media.playing follows only when show asks
  // the player, so frames are drawn until it does.
  media.player->toggle_playback();
  ASSERT_TRUE(show_until(media, clip.string(), SpoilerState::none, [&] { return media.playing; }));
  // Closed, the cover stands over it and the video pauses.
  ASSERT_TRUE(show_until(media, clip.string(), SpoilerState::closed,
                         [&] { return !media.player->poll().playing; }));
  EXPECT_FALSE(media.playing);
  EXPECT_FALSE(ui::probe::find(host.ctx(), "article-media-play"));
  ASSERT_TRUE(ui::probe::find(host.ctx(), "article-media-spoiler"));
  EXPECT_FALSE(effects::spoiler_open(host.ctx(), spoiler_id));

  // A click on the cover opens it from the pointer; open, the video's controls come back while
  // the cover fades, and the video waits paused.
  const auto centre = ui::probe::find(host.ctx(), "article-media-spoiler")->rect.center();
  // The caller still passes closed throughout the click. The opening is recorded under spoiler_id
  // by the cover itself, and press and release need a frame each to be seen as a click.
  const auto closed_frame = [&] {
    frame([&](ui::toolkit::Ui &ui) {
      media.show(ui, clip.string(), true, spoiler_id, SpoilerState::closed, 400.0f);
    });
  };
  host.headless().move_pointer(centre);
  closed_frame();
  host.headless().set_button(ui::toolkit::PointerButton::primary, true);
  closed_frame();
  host.headless().set_button(ui::toolkit::PointerButton::primary, false);
  closed_frame();
  EXPECT_TRUE(effects::spoiler_open(host.ctx(), spoiler_id));
  // From here the caller passes open. Uncovering does not resume playback, although the video was
  // running before it was covered.
  ASSERT_TRUE(show_until(media, clip.string(), SpoilerState::open,
                         [&] { return ui::probe::find(host.ctx(), "article-media-play"); }));
  EXPECT_FALSE(media.playing);
}

} // namespace
