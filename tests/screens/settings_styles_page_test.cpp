// The Style settings page headless in the settings window over a real signed-in store: the
// working copy and the two theme profiles, Save and Reset against the real preferences file, the
// surfaces' and voice widgets' rows, and the own message style's editor and its save button.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include "app/messenger_app.hpp"
#include "app_windows_test.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/settings_styles_page.hpp"
#include "screens/settings_window.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "ui/probe.hpp"
#include "ui/slider.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace page = screens::settings_styles_page;
namespace sw = screens::settings_window;
using app::MessengerApp;
using chat_panel_styles::ChatPanelStyles;
using chat_panel_styles::GlassVariant;
using screens::SettingsPage;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// Checks the page's number helpers on their own, then drives the whole page by clicks on probe
// ids. An edit lands in a working copy, panel_draft, which holds both themes; Save carries it to
// the preferences in memory and to the file. The page tests therefore compare up to three places:
// the draft, the held preferences and what is parsed back from disk. The message style's editor
// has state of its own, with its own load flag, dirty flag and job.
TEST(StylePageNumbers, PercentsAndVoiceTransparency) {
  EXPECT_EQ(page::percent_text(1.35f), "135%");
  EXPECT_EQ(page::percent_text(0.0f), "0%");
  EXPECT_EQ(page::percent_text(0.06f), "6%");
  struct Case {
    std::uint8_t alpha;
    const char *text;
  };
  // The row shows transparency, the complement of alpha: 204 / 255 is 0.8, so 20%; 140 / 255 is
  // about 0.549, so 45%.
  for (const Case &c : {Case{204, "Background · 20%"}, Case{255, "Background · 0%"},
                        Case{0, "Background · 100%"}, Case{140, "Background · 45%"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(page::voice_row_text("Background", c.alpha), c.text);
  }
  struct Slide {
    float transparency;
    std::uint8_t alpha;
  };
  // The way back is (1 - transparency) * 255: 0.25 gives 191.25 and so 191. Values outside 0 to 1
  // are clamped first, which is why -3 is opaque and 7 fully transparent.
  for (const Slide &s : {Slide{0.25f, 191}, Slide{0.0f, 255}, Slide{1.0f, 0}, Slide{0.2f, 204},
                         Slide{-3.0f, 255}, Slide{7.0f, 0}}) {
    SCOPED_TRACE(s.transparency);
    EXPECT_EQ(page::alpha_for_transparency(s.transparency), s.alpha);
  }
  // Converting a NaN to an integer is undefined in C++, so it needs an answer of its own: opaque.
  EXPECT_EQ(page::alpha_for_transparency(std::nanf("")), 255);
}

// The two themes get different lens values, so a reset that touched the wrong profile or mixed the
// two up would fail one of the comparisons.
TEST(StylePageNumbers, ResettingOneThemeKeepsTheOther) {
  ChatPanelStyles saved;
  saved.light.top.lens = 1.5f;
  saved.dark.top.lens = 0.5f;
  const ChatPanelStyles dark_reset = page::with_theme_reset(saved, true);
  EXPECT_EQ(dark_reset.light, saved.light);
  EXPECT_EQ(dark_reset.dark, ChatPanelStyles{}.dark);
  const ChatPanelStyles light_reset = page::with_theme_reset(saved, false);
  EXPECT_EQ(light_reset.light, ChatPanelStyles{}.light);
  EXPECT_EQ(light_reset.dark, saved.dark);
}

// Fixture with the settings window open on the Style page in the light theme. Tests may write app
// state directly, but must run a frame before they read probes or painted text, since both
// describe the last frame.
class StylePage : public velmora::testing::AppWindowsTest {
protected:
  void SetUp() override {
    // An ASSERT in a called function returns only from that function; this wrapper stops SetUp
    // too, before it uses an app that wasn't started.
    ASSERT_NO_FATAL_FAILURE(start_app({1000, 760}));
    app->dark_mode = false;
    // Bound to the account, as the frame's first step leaves it.
    app->message_styles.account = app->active_profile->id;
    app->bind_client_preferences();
    ASSERT_TRUE(app->client_preferences.account);
    app->surfaces.settings_window = true;
    app->window_layer.settings_page = SettingsPage::styles;
  }
  Rect window_rect() {
    const auto *state = host.ctx().area_state(Id::from_text(sw::window_key));
    // Before the window's first frame there is no area state; the empty rectangle tells reveal to
    // stop scrolling.
    return state ? state->rect() : Rect::nothing();
  }
  // Scrolls the page until the element lies inside the window.
  void reveal(std::string_view id) {
    // Bounded, so an element that can never fit between the margins ends the loop instead of
    // hanging the test.
    for (int i = 0; i < 40; ++i) {
      frame();
      const auto *r = find(id);
      const Rect w = window_rect();
      // The element has to clear the window's top by 40 and its bottom by 14. An element the probe
      // doesn't know also ends the scrolling, without a failure; shown and the enabled check
      // report that themselves.
      if (r == nullptr || w.is_nothing() ||
          (r->rect.min.y >= w.min.y + 40 && r->rect.max.y <= w.max.y - 14))
        return;
      host.headless().move_pointer(w.center());
      // A negative step brings up what lies below the window, a positive one what lies above. The
      // pointer is put over the window first, so the wheel acts there.
      host.headless().scroll({0, r->rect.max.y > w.max.y ? -120.0f : 120.0f});
      frame(0.3);
    }
  }
  Rect shown(std::string_view id) {
    reveal(id);
    settle();
    // Looked up again after settling, because the element may have moved since reveal last saw it.
    const auto *r = find(id);
    EXPECT_NE(r, nullptr) << id;
    return r ? r->rect : Rect::nothing();
  }
  void click(std::string_view id) {
    const Rect r = shown(id);
    // Leaves only this helper: the failure is recorded, but the calling test goes on.
    ASSERT_FALSE(r.is_nothing()) << id;
    press_at(r.center());
    settle();
  }
  // Where the last frame painted this text exactly in the settings window.
  bool shows(std::string_view text) {
    const LayerId layer{ui::toolkit::Order::middle, Id::from_text(sw::window_key)};
    const auto &all = host.headless().shapes(layer);
    // The shape list can be longer than the layer's current count, so the smaller of the two
    // bounds the scan; entries past the count don't belong to the last frame.
    for (std::size_t i = 0; i < std::min(all.size(), host.ctx().layer_shape_count(layer)); ++i) {
      const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
      // The whole text of a galley must match: "Text" is not found inside a longer label such as
      // "Text · 20%".
      if (t && t->galley && t->galley->job && t->galley->job->text == text) return true;
    }
    return false;
  }
  // The preferences as the file on disk holds them.
  ChatPanelStyles stored_panels() {
    std::ifstream in(app->preferences_path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto read = client_preferences_ui::Preferences::from_json(text.str());
    // The streamed error() is evaluated only when the expectation fails, so it isn't asked of a
    // successful result.
    EXPECT_TRUE(read) << read.error();
    return read ? read->chat_panels : ChatPanelStyles{};
  }
};

TEST_F(StylePage, TheFirstFrameShowsTheSavedStylesAndKeepsThemAsTheWorkingCopy) {
  // A reference into the held preferences: the lens is changed before the page has drawn once, so
  // the working copy has to pick it up on the first frame.
  auto &saved = app->client_preferences.preferences.chat_panels;
  saved.light.top.lens = 1.35f;
  ASSERT_FALSE(app->message_styles.panel_draft);
  settle();
  EXPECT_TRUE(shows("Style settings"));
  EXPECT_TRUE(shows("Chat panels · Liquid Glass"));
  ASSERT_TRUE(app->message_styles.panel_draft);
  EXPECT_EQ(*app->message_styles.panel_draft, saved);
  // The light theme, as the window is light; the top panel's lens shows in percent once open.
  EXPECT_FALSE(find("top-lens"));
  // The editors of a panel are drawn only while its section is open, hence no "top-lens" before
  // this click; 1.35 then reads as "135%".
  click("chat-style-top");
  EXPECT_TRUE(shows("135%"));
  EXPECT_TRUE(find("top-lens"));
  // The top and bottom panels have no colour rows; the input's foreground is its text.
  EXPECT_FALSE(find("top-background"));
  EXPECT_FALSE(find("top-default-colors"));
  click("chat-style-input");
  EXPECT_TRUE(find("input-background"));
  EXPECT_TRUE(shows("Text"));
  click("chat-style-top-buttons");
  EXPECT_TRUE(shows("Icons"));
}

TEST_F(StylePage, EditsOfBothThemesAreSavedTogetherAndSurviveLeavingThePage) {
  settle();
  click("chat-style-top-buttons");
  click("top-buttons-material-Clear");
  // Another theme: its own header state, its own profile.
  click("styles-theme-dark");
  // The section opened under the light theme doesn't count as open under the dark one.
  EXPECT_FALSE(find("top-buttons-material-Clear"));
  click("chat-style-top");
  click("top-material-Clear");
  // Bound to the optional in the app, not to a copy, so the checks after leaving and returning
  // read the current draft.
  const auto &draft = app->message_styles.panel_draft;
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->light.top_buttons.variant, GlassVariant::Clear);
  EXPECT_EQ(draft->dark.top.variant, GlassVariant::Clear);
  EXPECT_EQ(app->client_preferences.preferences.chat_panels, ChatPanelStyles{}); // not yet saved

  // Away and back: the working copy stays.
  app->window_layer.settings_page = SettingsPage::main;
  settle();
  app->window_layer.settings_page = SettingsPage::styles;
  settle();
  EXPECT_EQ(draft->light.top_buttons.variant, GlassVariant::Clear);

  // One save is enough for both themes, since the draft carries both profiles.
  click("save-chat-panels");
  EXPECT_TRUE(shows("Saved"));
  const ChatPanelStyles &held = app->client_preferences.preferences.chat_panels;
  EXPECT_EQ(held.light.top_buttons.variant, GlassVariant::Clear);
  EXPECT_EQ(held.dark.top.variant, GlassVariant::Clear);
  EXPECT_EQ(stored_panels(), held);
}

TEST_F(StylePage, ResettingTheDarkThemeSavesItsDefaultsAndDropsUnsavedLightEdits) {
  ChatPanelStyles saved;
  saved.light.top.lens = 1.5f;
  saved.dark.top.lens = 0.5f;
  // The lambda is called on the spot and returns the held preferences with only the panels
  // replaced. File and memory are both set to the same styles, so a later difference can come only
  // from the reset.
  ASSERT_TRUE(app->save_client_preferences([&] {
    auto p = app->client_preferences.preferences;
    p.chat_panels = saved;
    return p;
  }()));
  app->client_preferences.preferences.chat_panels = saved;
  ChatPanelStyles draft = saved;
  draft.light.bottom.blur = 0.25f; // unsaved
  app->message_styles.panel_draft = draft;
  settle();
  click("styles-theme-dark");
  // The reset builds on the saved styles, not on the draft: dark goes back to its defaults, light
  // keeps the saved lens of 1.5, and the blur of 0.25 is lost.
  click("reset-chat-panels");
  const ChatPanelStyles &held = app->client_preferences.preferences.chat_panels;
  EXPECT_EQ(held.dark, ChatPanelStyles{}.dark);
  EXPECT_EQ(held.light, saved.light);
  EXPECT_EQ(stored_panels(), held);
  ASSERT_TRUE(app->message_styles.panel_draft); // taken again from the saved styles
  EXPECT_EQ(*app->message_styles.panel_draft, held);
}

TEST_F(StylePage, ARefusedSaveSaysWhyAndKeepsTheSavedStyles) {
  ChatPanelStyles draft;
  draft.light.top.lens = 9.0f; // out of range
  app->message_styles.panel_draft = draft;
  settle();
  click("save-chat-panels");
  EXPECT_TRUE(shows(chat_panel_styles::invalid_styles_text));
  EXPECT_EQ(app->client_preferences.preferences.chat_panels, ChatPanelStyles{});
  // No preferences file existed before the click, so its absence shows that the styles are checked
  // before anything is written.
  EXPECT_FALSE(std::filesystem::exists(app->preferences_path()));
  // The refused draft stays as it was, so the user can correct it and save again.
  EXPECT_EQ(app->message_styles.panel_draft, draft);
}

TEST_F(StylePage, TheVoiceRowsShowTransparencyAndTheSliderSetsAlpha) {
  ChatPanelStyles draft;
  draft.light.voice_widgets.background[3] = 204;
  app->message_styles.panel_draft = draft;
  settle();
  const Rect slider = shown("call-voice-background");
  EXPECT_TRUE(shows("Background · 20%"));
  // A click a quarter along the track.
  const float left = slider.min.x + ui::slider::kEdgeInset;
  const float right = slider.max.x - ui::slider::kEdgeInset;
  press_at({left + (right - left) * 0.25f, slider.center().y});
  settle();
  EXPECT_EQ(app->message_styles.panel_draft->light.voice_widgets.background[3], 191);
  EXPECT_TRUE(shows("Background · 25%"));
  // The other theme and the other colours are untouched.
  EXPECT_EQ(app->message_styles.panel_draft->dark.voice_widgets,
            ChatPanelStyles{}.dark.voice_widgets);
  EXPECT_EQ(app->message_styles.panel_draft->light.voice_widgets.background[0],
            draft.light.voice_widgets.background[0]);
}

TEST_F(StylePage, SaveForEveryoneWaitsForTheOwnStyleAndThenStartsTheJob) {
  auto &m = app->message_styles;
  m.editor_dirty = true;
  // Colours unlike the default, so the later comparison with a fresh MessageStyle shows that the
  // reset really replaced them.
  m.editor_style.selection_fill = {1, 2, 3};
  settle();
  const auto enabled = [&](std::string_view id) {
    // Reveal always runs at least one frame, so the record already reflects flags the test has
    // just changed.
    reveal(id);
    const auto *r = find(id);
    EXPECT_NE(r, nullptr) << id;
    return r != nullptr && r->enabled;
  };
  // A dirty editor isn't enough: until the own style is loaded both buttons are off, and the click
  // below must not start a job.
  EXPECT_FALSE(enabled("save-message-style"));
  EXPECT_FALSE(enabled("reset-message-style"));
  click("save-message-style");
  EXPECT_FALSE(m.pending_job);

  m.own_style_loaded = true;
  m.editor_dirty = false;
  // Reset needs only the loaded style; Save also needs a change.
  EXPECT_TRUE(enabled("reset-message-style"));
  EXPECT_FALSE(enabled("save-message-style")); // nothing changed yet
  // The reset is local: it puts the defaults into the editor and marks it dirty, and they go out
  // only with the Save that follows.
  click("reset-message-style");
  EXPECT_TRUE(m.editor_dirty);
  EXPECT_EQ(m.editor_style, message_styles_ui::MessageStyle{});
  EXPECT_TRUE(enabled("save-message-style"));
  click("save-message-style");
  EXPECT_TRUE(m.pending_job);
  // While it runs, nothing can be edited or saved again.
  EXPECT_FALSE(enabled("save-message-style"));
  EXPECT_FALSE(enabled("reset-message-style"));
}

} // namespace
