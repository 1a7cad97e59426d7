// The GIF picker's body and the composer's Emoji, GIF and Saved popup on a headless screen. The
// picker's jobs are held by the test (counted, never run) unless a test answers them itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "screens/emoji_picker.hpp"
#include "screens/gifs/gif_picker.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/headless.hpp"

namespace gif_picker_body_test {
namespace {

using gif_types::Gif;
using ui::toolkit::Rect;

// The id and provider together make the key the probes use: `gif("g0")` is drawn as
// `gif-cell#giphy:g0`. The title holds the id, so a text search can match on it unless a test sets
// its own title.
Gif gif(const std::string &id, const std::string &provider = "giphy") {
  Gif g;
  g.id = id;
  g.provider = provider;
  g.title = "title " + id;
  g.preview_url = "https://media.invalid/p/" + id;
  g.media_url = "https://media.invalid/m/" + id;
  g.width = g.height = 10;
  return g;
}

// Draws the picker's body directly, without the popup around it. Jobs land in `held` and stay
// there, so a job the picker starts counts as running until a test answers its channel or resets
// it.
class Body : public ::testing::Test {
protected:
  Body() : headless({1000, 700}) {
    ui::probe::set_recording(headless.ctx(), true);
    // Returning true reports the job as started although its body only waits in `held`; no thread,
    // network or disk is touched.
    picker.services.start = [this](std::function<void()> body) {
      held.push_back(std::move(body));
      return true;
    };
    picker.owner = user;
    // The name is appended before the size is read, so the ids handed back start at 1 and no two
    // uploads share one.
    ui::icons::set_texture_upload(
        headless.ctx(),
        [this](std::string_view name, int, int,
               std::span<const std::uint8_t>) -> std::optional<ui::toolkit::TextureId> {
          uploads.emplace_back(name);
          return uploads.size();
        });
  }

  // One pass of the body in a column `width` wide.
  std::optional<Gif> pass(float width, bool saved, bool manage, bool refresh = false) {
    std::optional<Gif> picked;
    headless.run([&](ui::toolkit::Context &ctx) {
      ui::probe::begin_pass(ctx);
      const Rect column = Rect::from_min_size({10, 10}, {width, 680});
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), column, column);
      picked = picker.contents_mode(ui, ui::toolkit::Id::from_text("gif-test-popup"), user, true,
                                    refresh, saved, manage);
    });
    return picked;
  }
  const ui::probe::Record *find(std::string_view id) { return ui::probe::find(headless.ctx(), id); }
  // Needs an earlier pass that drew `id`, because the pointer is aimed at the recorded rectangle.
  // Hover, press and release each get their own pass, and a pick from any of the three is kept,
  // the latest one winning.
  std::optional<Gif> click(std::string_view id, bool saved, bool manage) {
    const auto *r = find(id);
    EXPECT_NE(r, nullptr) << id;
    if (!r) return std::nullopt;
    headless.move_pointer(r->rect.center());
    std::optional<Gif> picked = pass(360, saved, manage);
    headless.set_button(ui::toolkit::PointerButton::primary, true);
    if (auto got = pass(360, saved, manage)) picked = got;
    headless.set_button(ui::toolkit::PointerButton::primary, false);
    if (auto got = pass(360, saved, manage)) picked = got;
    return picked;
  }
  std::size_t uploads_named(std::string_view name) const {
    return static_cast<std::size_t>(std::count(uploads.begin(), uploads.end(), name));
  }

  ui::toolkit::Headless headless;
  gifs::GifPicker picker;
  const int64_t user = 5;
  std::vector<std::function<void()>> held;
  std::vector<std::string> uploads;
};

TEST_F(Body, TheGridLaysOutOnlyTheRowsInViewAndAsksForTheirPreviewsFourAtATime) {
  // Sixty entries in three columns make twenty rows, more than the 680 high column shows, so g59
  // in the last row stays out of view.
  for (int i = 0; i < 60; ++i)
    picker.library.push_back({gif("g" + std::to_string(i)), true});
  picker.locale = "en_US";
  pass(360, true, false);
  pass(360, true, false);
  EXPECT_NE(find("gif-cell#giphy:g0"), nullptr);
  EXPECT_NE(find("gif-cell#giphy:g2"), nullptr) << "three columns at 360";
  EXPECT_EQ(find("gif-cell#giphy:g59"), nullptr) << "rows out of view are not laid out";
  // None of the held jobs ever finishes, so the second pass finds every slot taken and must not
  // start more.
  EXPECT_EQ(picker.thumbnail_jobs.size(), gifs::max_thumbnail_jobs);
  EXPECT_EQ(find("gif-quick#0"), nullptr) << "no quick search in the saved view";
  EXPECT_EQ(find("gif-provider#Auto"), nullptr);
  EXPECT_EQ(find("gif-load-more"), nullptr);
  EXPECT_FALSE(picker.search_job) << "the saved view searches nothing";

  // The saved view's text match: "cat jump" keeps two of three.
  picker.library.clear();
  // Each word of the query has to be found, in the title or in a tag, whatever its case. "Cat
  // Jumps" has both words, "Happy cat" gets "jump" from its tag "jumping", and "Cat" has only the
  // first.
  Gif jumps = gif("a"), tagged = gif("b"), plain = gif("c");
  jumps.title = "Cat Jumps";
  tagged.title = "Happy cat";
  tagged.tags = {"jumping"};
  plain.title = "Cat";
  picker.library = {{jumps, true}, {tagged, true}, {plain, true}, {gif("unsaved"), false}};
  picker.query = "cat jump";
  pass(360, true, false);
  EXPECT_NE(find("gif-cell#giphy:a"), nullptr);
  EXPECT_NE(find("gif-cell#giphy:b"), nullptr);
  EXPECT_EQ(find("gif-cell#giphy:c"), nullptr);
  picker.query.clear();
  pass(360, true, false);
  EXPECT_NE(find("gif-cell#giphy:c"), nullptr);
  // Checked with the query cleared, since "title unsaved" would not match "cat jump" anyway; here
  // only the false flag of its entry can keep it out.
  EXPECT_EQ(find("gif-cell#giphy:unsaved"), nullptr);
}

TEST_F(Body, NothingIsPickedWhileASaveRunsOrInManageModeWhereNothingPlays) {
  picker.library = {{gif("a"), true}};
  picker.locale = "en_US";
  pass(360, true, false);
  // The test keeps the sending end, so the save stays unfinished until something is sent.
  auto [sender, receiver] = common::channel::Channel<gifs::SaveMessage>::unbounded();
  picker.save_job.emplace(std::move(receiver));
  EXPECT_FALSE(click("gif-cell#giphy:a", true, false)) << "a save runs";
  ASSERT_NE(find("gif-star#giphy:a"), nullptr);
  EXPECT_FALSE(find("gif-star#giphy:a")->enabled);
  (void)sender.send(std::unexpected(std::string("refused")));
  // This pass takes the answer from the channel: the refusal becomes the picker's error and the
  // save no longer blocks the pick that follows.
  pass(360, true, false);
  EXPECT_EQ(picker.error, "refused");
  auto picked = click("gif-cell#giphy:a", true, false);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->id, "a");

  // Manage mode: five columns at 900, a remove button, no pick and no hover.
  held.clear();
  pass(900, true, true);
  EXPECT_EQ(held.size(), 1u) << "its first frame reloads the library";
  // The reload's body is held and would never answer, so the job is dropped by hand before the
  // hover is tried.
  picker.library_job.reset();
  headless.move_pointer(find("gif-cell#giphy:a")->rect.center());
  // Many passes with the pointer at rest on the cell give a hover preview every chance to start.
  for (int i = 0; i < 40; ++i)
    pass(900, true, true);
  EXPECT_FALSE(picker.hover_key);
  EXPECT_FALSE(click("gif-cell#giphy:a", true, true));
  ASSERT_NE(find("gif-star#giphy:a"), nullptr);
  EXPECT_TRUE(find("gif-star#giphy:a")->enabled);
}

TEST_F(Body, EmptyViewsSayWhyAndTheGiphyLogoIsRebuiltOncePerThemeSwitch) {
  pass(360, true, false);
  EXPECT_NE(find("gif-empty"), nullptr);
  picker.provider = "giphy";
  pass(360, false, false); // the popular search starts and stays running
  EXPECT_TRUE(picker.search_job);
  auto style = headless.ctx().style();
  // Repeated values check that an unchanged theme uploads nothing. The pass before the loop counts
  // too, as `uploads` is never cleared: one build for dark, one for light, one for the return to
  // dark.
  for (const bool dark : {true, true, false, false, true}) {
    style.visuals = dark ? ui::toolkit::Visuals::dark() : ui::toolkit::Visuals::light();
    headless.ctx().set_style(style);
    pass(360, false, false);
  }
  EXPECT_EQ(uploads_named("giphy-logo"), 3u) << "built for dark, light and dark again";
  ASSERT_TRUE(picker.giphy_logo);
  EXPECT_TRUE(picker.giphy_logo->first);

  // Two RGBA pixels: the light grey one turns dark and keeps its alpha of 90, the already dark one
  // is left as it is.
  ui::toolkit::RgbaImage image{2, 1, {200, 200, 200, 90, 10, 20, 30, 255}};
  gifs::recolour_for_light(image);
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{0x18, 0x1F, 0x2A, 90, 10, 20, 30, 255}));
  EXPECT_EQ(gifs::max_grid_height(100), 100.0f);
  EXPECT_EQ(gifs::max_grid_height(1000), 320.0f);
}

// ---- the composer's popup ----------------------------------------------------------------------

class Popup : public ::testing::Test {
protected:
  Popup() : headless({1000, 800}) {
    ui::probe::set_recording(headless.ctx(), true);
    // The same account as the `account` field, so the first pass is not taken for a switch of
    // account.
    picker.switch_account(30);
    gif.services.start = [this](std::function<void()> body) {
      ++starts;
      held.push_back(std::move(body));
      return true;
    };
  }
  // The button is drawn again in each pass because the popup hangs on its response. `account` is
  // read each time too, so a test switches account by assigning the field.
  emoji_picker::ComposerPick pass() {
    emoji_picker::ComposerPick pick;
    headless.run([&](ui::toolkit::Context &ctx) {
      ui::probe::begin_pass(ctx);
      const auto screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      ui.add_space(600);
      ui::toolkit::Response button =
          ui.allocate_response({36, 36}, ui::toolkit::Sense::click_only());
      ui::probe::record(ctx, "button", button);
      pick = picker.show_composer(ui, button, gif, account, true, {});
    });
    return pick;
  }
  void click(std::string_view id) {
    // The popup takes its measured height's place over the next passes.
    pass();
    // The rectangle is looked up only after these two passes; an earlier one could still be at the
    // popup's old place, and the click would miss.
    pass();
    const auto *r = ui::probe::find(headless.ctx(), id);
    ASSERT_NE(r, nullptr) << id;
    headless.move_pointer(r->rect.center());
    pass();
    headless.set_button(ui::toolkit::PointerButton::primary, true);
    pass();
    headless.set_button(ui::toolkit::PointerButton::primary, false);
    pass();
  }

  ui::toolkit::Headless headless;
  emoji_picker::EmojiPicker picker = emoji_picker::EmojiPicker::make_default();
  gifs::GifPicker gif;
  std::optional<int64_t> account = 30;
  int starts = 0;
  std::vector<std::function<void()>> held; // the jobs, kept running (never answered)
};

TEST_F(Popup, TheTabsRefreshTheGifSideOnlyWhenTheyChangeAndEmojiEndsTheHover) {
  EXPECT_EQ(emoji_picker::composer_popup_width(1000), 360.0f);
  EXPECT_EQ(emoji_picker::composer_popup_width(210), 180.0f);
  pass();
  click("button");
  pass();
  click("emoji-tab-gif");
  // How many jobs the first change starts is left open, so the later checks compare against this
  // count.
  const int after_gif = starts;
  EXPECT_GE(after_gif, 1) << "from Emoji to GIF: the library loads";
  click("emoji-tab-gif");
  EXPECT_EQ(starts, after_gif) << "GIF to GIF is no change";
  click("emoji-tab-saved");
  // A click draws five passes, so exactly one more start also shows that the refresh lasts for a
  // single frame.
  EXPECT_EQ(starts, after_gif + 1) << "GIF to Saved refreshes";
  click("emoji-tab-gif");
  EXPECT_EQ(starts, after_gif + 2) << "Saved to GIF refreshes";
  EXPECT_TRUE(gif.popup);

  // A hovered GIF stops in the frame the Emoji tab is taken.
  gif.hover_key = "giphy:x";
  click("emoji-tab-emoji");
  EXPECT_FALSE(picker.gif_tab);
  EXPECT_FALSE(gif.hover_key);
}

TEST_F(Popup, AnotherAccountResetsTheGifPickerBeforeItIsDrawn) {
  pass();
  click("button");
  click("emoji-tab-gif");
  ASSERT_EQ(gif.owner, 30);
  gif.query = "cat";
  gif.results = {gif_types::Gif{}};
  account = 31;
  // One pass without any click: the changed account alone has to cause the reset.
  pass();
  EXPECT_FALSE(picker.gif_tab) << "another account starts on Emoji";
  // Empty and not yet 31, as the Emoji tab is showing and the GIF side has not been drawn for the
  // new account.
  EXPECT_FALSE(gif.owner);
  EXPECT_TRUE(gif.query.empty() && gif.results.empty());
  EXPECT_TRUE(static_cast<bool>(gif.services.start)) << "the services stay";
}

} // namespace
} // namespace gif_picker_body_test
