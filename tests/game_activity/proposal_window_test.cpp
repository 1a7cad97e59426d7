// The "Add detected game?" card in the main window, drawn by a headless context: where and when
// it shows, what it shows, and the answers given on it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game_activity/game_activity_ui.hpp"
#include "game_activity/proposal_widget.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/input.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using game_activity::Candidate;
using game_activity::GameActivityUi;
using game_activity::ProposalWidget;
namespace tk = ui::toolkit;

// Corner checks measure from this size: with a 16-point margin the card's right edge is expected
// at 1000 - 16 = 984 and its bottom at 700 - 16 = 684.
constexpr tk::Rect screen{{0, 0}, {1000, 700}};

// Context, state and clock last for a whole test, so a pass builds on what earlier ones left
// behind. The tests draw passes, find the card through the probe's records or the context's stored
// area, and then read the answer from `state`.
class ProposalWindow : public ::testing::Test {
protected:
  // The hooks do no work: the registry refresh is empty and a scan never starts. The proposal set
  // here by hand is therefore the only one a test sees.
  ProposalWindow() {
    game_activity::GameActivityHooks hooks;
    hooks.refresh_registry = [] {};
    hooks.start_scan = [](auto, auto, auto) { return false; };
    state = GameActivityUi(std::move(hooks));
    state.set_owner(7);
    state.proposal = Candidate{"Moon Lake", "/home/u/Games/Moon Lake/moon-lake", true, {}};
    ui::probe::set_recording(ctx, true);
    focused.focused = true;
  }

  // One pass of the window's drawing; the pointer at `pointer` with the button held or not.
  void pass(const app::ViewportInfo &viewport, bool english = true, bool suppressed = false,
            std::optional<tk::Vec2> pointer = std::nullopt, bool held = false) {
    tk::RawInput input;
    input.screen_rect = screen;
    // Both the member and the input take the new time, so each pass is 0.1 s after the last. In a
    // click the release comes 0.1 s after the press.
    input.time = time += 0.1;
    input.pointer = pointer;
    input.buttons[0] = held;
    ctx.begin_pass(std::move(input));
    ui::probe::begin_pass(ctx);
    state.show_proposal(ctx, viewport, english, suppressed);
    (void)ctx.end_pass();
  }
  const ui::probe::Record *add_button() const { return ui::probe::find(ctx, "game-proposal-add"); }
  // Gives none when the context holds no area under the window's id, which the tests read as "the
  // card was never laid out".
  std::optional<tk::Rect> window_rect() {
    const tk::AreaState *area = ctx.area_state(tk::Id::from_text("game-proposal-window"));
    if (area == nullptr) return std::nullopt;
    return area->rect();
  }
  // Hover, press and release each need their own pass, because the button state is given once per
  // pass. `at` is passed by value, so a point computed from a probe record stays valid while these
  // passes replace the recording.
  void click(tk::Vec2 at) {
    pass(focused, true, false, at, false);
    pass(focused, true, false, at, true);
    pass(focused, true, false, at, false);
  }

  tk::Context ctx;
  GameActivityUi state;
  app::ViewportInfo focused;
  double time = 0;
};

TEST_F(ProposalWindow, AFocusedWindowShowsTheCardInItsBottomRightCorner) {
  pass(focused);
  pass(focused); // the first pass learns the card's size
  const auto rect = window_rect();
  ASSERT_TRUE(rect);
  // The stored size comes from layout, hence a tolerance of one point instead of an exact
  // comparison.
  EXPECT_NEAR(rect->max.x, screen.max.x - 16, 1.0f);
  EXPECT_NEAR(rect->max.y, screen.max.y - 16, 1.0f);
  EXPECT_LE(rect->width(), 390.0f + 40.0f); // the card and the window's margins
  const auto *add = add_button();
  ASSERT_TRUE(add);
  EXPECT_TRUE(rect->contains(add->rect.center()));
  EXPECT_TRUE(add->enabled);
}

TEST_F(ProposalWindow, NoCardWhereTheUserDoesNotLook) {
  app::ViewportInfo unfocused;
  unfocused.focused = false;
  app::ViewportInfo minimized = focused;
  minimized.minimized = true;
  struct Case {
    const char *name;
    app::ViewportInfo viewport;
    bool suppressed;
  };
  // No earlier pass in this test has drawn the card, so a stored area would have to come from one
  // of these cases. The last case uses the focused viewport, which leaves `suppressed` as the only
  // reason to hide.
  for (const Case &c : {Case{"not focused", unfocused, false}, Case{"minimised", minimized, false},
                        Case{"hidden to the tray", focused, true}}) {
    pass(c.viewport, true, c.suppressed);
    EXPECT_FALSE(add_button()) << c.name;
    EXPECT_FALSE(window_rect()) << c.name;
  }
  // Detection off: nothing is built, though a proposal is pending.
  state.preferences.detect = false;
  // This viewport would show the card, so only the preference can be holding it back. The proposal
  // itself must survive, as being hidden is not an answer.
  pass(focused);
  EXPECT_FALSE(add_button());
  EXPECT_TRUE(state.proposal);
}

TEST_F(ProposalWindow, AddToCatalogAddsTheGameAndTheCardGoes) {
  pass(focused);
  pass(focused);
  // The button's place is taken from the record of the second pass, once the card has its final
  // size and position.
  const auto *add = add_button();
  ASSERT_TRUE(add);
  click(add->rect.center());
  EXPECT_FALSE(state.proposal);
  ASSERT_EQ(state.preferences.custom.size(), 1U);
  EXPECT_EQ(state.preferences.custom[0].name, "Moon Lake");
  EXPECT_TRUE(state.preferences.custom[0].automatic);
  EXPECT_TRUE(state.preferences.dismissed.empty());
  EXPECT_FALSE(state.save_error);
  // The records still describe the last pass of the click, so one more pass is drawn to see that
  // the button is gone.
  pass(focused);
  EXPECT_FALSE(add_button());
}

TEST_F(ProposalWindow, DismissRemembersThePath) {
  pass(focused);
  pass(focused);
  const auto rect = window_rect();
  // The probe is asked only for the add button; the other answer is reached by position. If "Add
  // to catalog" ended at x = 900, the click would land at x = 930, at the same height.
  const auto *add = add_button();
  ASSERT_TRUE(rect && add);
  // "Dismiss" stands right of "Add to catalog", on its line.
  click({add->rect.max.x + 30.0f, add->rect.center().y});
  EXPECT_FALSE(state.proposal);
  EXPECT_TRUE(state.preferences.custom.empty());
  // What is remembered is the executable's path, not the game's name, and nothing enters the
  // catalog.
  ASSERT_EQ(state.preferences.dismissed.size(), 1U);
  EXPECT_EQ(state.preferences.dismissed[0], "/home/u/Games/Moon Lake/moon-lake");
}

TEST(ProposalCard, TheLanguageIsReadAsTheInterfaceReadsIt) {
  // Blanks around the code and letter case do not matter, and a region suffix is accepted. "de"
  // gives false just as "ru" does, and false is the value that selects the Russian title.
  for (const auto &[code, english] : std::vector<std::pair<std::string, bool>>{
           {"en", true}, {" EN-us ", true}, {"English", true}, {"ru", false}, {"de", false}})
    EXPECT_EQ((ProposalWidget{"g", "/g", code, false}.english()), english) << code;
  EXPECT_EQ(game_activity::proposal_title(false), "Добавить обнаруженную игру?");
}

TEST(ProposalCard, TheRecordReadsAsAnObjectOrAnArray) {
  // Keys may come in any order, and an unknown one such as "later" is ignored.
  const auto object = ProposalWidget::from_json(
      nlohmann::json::parse(R"({"dark":true,"later":1,"language":"ru","path":"/p","name":"G"})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, (ProposalWidget{"G", "/p", "ru", true}));
  // In the array form position decides: name, path, language, dark. This yields the same record as
  // the object above.
  const auto array = ProposalWidget::from_json(nlohmann::json::parse(R"(["G","/p","ru",true])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *object);
  // In turn: an array one element short, a number where a boolean belongs, an object without
  // "dark", and a language other than those accepted. `english()` takes "de", but reading a record
  // does not.
  for (const char *bad : {R"(["G","/p","ru"])", R"(["G","/p","ru",1])", R"({"name":"G","path":"/p",
      "language":"ru"})",
                          R"(["G","/p","de",true])"})
    EXPECT_FALSE(ProposalWidget::from_json(nlohmann::json::parse(bad))) << bad;
  // The error has to name the absent key, so that whoever sent the record can tell what to add.
  const auto missing =
      ProposalWidget::from_json(nlohmann::json::parse(R"({"name":"G","path":"/p","dark":true})"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("language"), std::string::npos) << missing.error();
}

// A path that is not UTF-8 is drawn with replacement characters, and the card still answers.
TEST(ProposalCard, APathThatIsNotUtf8IsDrawn) {
  tk::Context ctx;
  ui::probe::set_recording(ctx, true);
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so the path cannot be drawn as it stands.
  const ProposalWidget card{"Odd", "/games/\xff\xfe/run", "en", false};
  for (int i = 0; i < 2; ++i) {
    ctx.begin_pass({});
    ui::probe::begin_pass(ctx);
    // The card is painted straight into a bare Ui, without the window or GameActivityUi around it.
    tk::Ui ui(ctx, tk::LayerId::background(), tk::Id::from_text("card"), ctx.screen_rect(),
              ctx.screen_rect());
    // No pointer input is given, so painting must report no answer.
    EXPECT_FALSE(ProposalWidget::paint(card, ui, ui.max_rect()));
    EXPECT_LE(ui.min_rect().width(), 390.0f);
    (void)ctx.end_pass();
  }
  EXPECT_TRUE(ui::probe::find(ctx, "game-proposal-add"));
}

// A card too narrow for both answers puts "Dismiss" on a line of its own, inside the card.
TEST(ProposalCard, ANarrowCardWrapsItsAnswers) {
  tk::Context ctx;
  const ProposalWidget card{"Moon Lake", "/g/run", "en", false};
  float heights[2] = {};
  // The first width is the card's full one and the second leaves no room for both answers side by
  // side.
  const float widths[2] = {390.0f, 180.0f};
  for (int i = 0; i < 2; ++i) {
    ctx.begin_pass({});
    tk::Ui ui(ctx, tk::LayerId::background(), tk::Id::from_text("card"), ctx.screen_rect(),
              ctx.screen_rect());
    (void)ProposalWidget::paint(card, ui, tk::Rect::from_min_size({0, 0}, {widths[i], 300.0f}));
    EXPECT_LE(ui.min_rect().width(), widths[i]);
    heights[i] = ui.min_rect().height();
    (void)ctx.end_pass();
  }
  // The margin of 20 asks for roughly another row of height, which rounding differences could not
  // supply.
  EXPECT_GT(heights[1], heights[0] + 20.0f);
}

} // namespace
