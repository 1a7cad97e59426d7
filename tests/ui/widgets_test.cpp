// The program's buttons, form fields, menu rows, settings rows and pills, headless.
#include "ui/buttons.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/form_fields.hpp"
#include "ui/menu_rows.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ui::toolkit;
using ui::icons::AppIcon;

// Has to match the order and id under which the toolkit paints its tooltips; looking up the shapes
// of this layer is how the tests tell whether a tooltip is up.
const LayerId kHoverText{Order::tooltip, Id::from_text("hover-text")};
// The channels are 42, 139 and 224, the same colour that color_from_hex falls back to for bad
// input.
constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);

// Expects an opaque colour, whose stored channels are still the plain ones. Going through the
// unmultiplied constructor gives the form the shapes store, so the result can be compared with a
// fill or stroke byte for byte.
Color32 at_alpha(Color32 c, std::uint8_t a) {
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, a);
}

// Keeps paint order, so the first match in the finders below is the one painted lowest. The
// pointers refer to shapes of the last pass; fetch them again after running another.
std::vector<const RectShape *> rects(Headless &h, LayerId layer = LayerId::background()) {
  std::vector<const RectShape *> out;
  for (const ClippedShape &s : h.shapes(layer))
    if (const auto *r = std::get_if<RectShape>(&s.shape)) out.push_back(r);
  return out;
}

// Matches all four channels exactly and returns null when nothing fits, so tests use it to prove
// that a look is absent as well as present.
const RectShape *rect_filled_with(Headless &h, Color32 fill) {
  for (const RectShape *r : rects(h))
    if (r->fill == fill) return r;
  return nullptr;
}

const RectShape *rect_stroked_with(Headless &h, Color32 colour) {
  // The width is checked too, since a shape may carry a stroke colour without drawing any stroke.
  for (const RectShape *r : rects(h))
    if (r->stroke.color == colour && r->stroke.width > 0) return r;
  return nullptr;
}

std::vector<const TextShape *> texts(Headless &h, LayerId layer = LayerId::background()) {
  std::vector<const TextShape *> out;
  for (const ClippedShape &s : h.shapes(layer))
    if (const auto *t = std::get_if<TextShape>(&s.shape)) out.push_back(t);
  return out;
}

// Compares the complete laid-out string, after any shortening or masking: a label cut to "..." is
// found only under its cut form, and a hidden password is not found under its plain text.
const TextShape *text_shape(Headless &h, std::string_view text) {
  for (const TextShape *t : texts(h))
    if (t->galley->job->text == text) return t;
  return nullptr;
}

// Takes the first vertex of the first row that has any, so it tells the colour of the text's
// beginning only. Empty text has no vertices and gives nullopt, which equals no colour.
std::optional<Color32> colour_of(const TextShape &t) {
  for (const Row &row : t.galley->rows)
    if (!row.mesh.vertices.empty()) return row.mesh.vertices.front().color;
  return std::nullopt;
}

void expect_rect_near(const Rect &a, const Rect &b, float eps = 0.01f) {
  EXPECT_NEAR(a.min.x, b.min.x, eps);
  EXPECT_NEAR(a.min.y, b.min.y, eps);
  EXPECT_NEAR(a.max.x, b.max.x, eps);
  EXPECT_NEAR(a.max.y, b.max.y, eps);
}

Rect lifted(Rect r, float scale, float lift) {
  const Vec2 half = r.size() * (0.5f * scale);
  const Vec2 c = r.center() - Vec2{0, lift};
  return {c - half, c + half};
}

// A region of the background layer in light or dark mode, optionally tagged.
struct Region {
  // Spans x from 20 to 620 and y from 20 to 520. Tests park the pointer at (790, 590), outside it,
  // when nothing is to be hovered.
  Rect rect = Rect::from_min_size({20, 20}, {600, 500});
  bool dark = false;
  bool enabled = true;
  bool system = false;
  bool menu = false;
  // The style goes into the context before the Ui is made from it, and the enabled state, tag and
  // menu mark are set before any widget is added, so they hold for the scene's whole content. The
  // id "view" is the root of the widget ids that tests rebuild by hand.
  Ui make(Context &ctx) const {
    Style style;
    style.visuals = dark ? Visuals::dark() : Visuals::light();
    ui::system_windows::apply_style(style);
    ctx.set_style(style);
    Ui ui(ctx, LayerId::background(), Id::from_text("view"), rect, ctx.screen_rect());
    ui.set_enabled(enabled);
    if (system) ui.add_tag(ui::system_windows::kContentTag);
    if (menu) ui.mark_menu();
    return ui;
  }
};

// -----------------------------------------------------------------------------------------------
// Text buttons

struct ButtonScene {
  Region region;
  std::string label = "Publish";
  bool enabled = true;
  bool wide = false;
  Response response;
  // Summed over passes, because response is overwritten by each one and a click shows in a single
  // pass only.
  int clicks = 0;
  // Builds one pass. Tests hand the scene over with std::ref, so that response and clicks end up
  // in their own object and not in a copy.
  void operator()(Context &ctx) {
    Ui ui = region.make(ctx);
    response = wide ? buttons::wide_text_button(ui, label, enabled, "publish")
                    : buttons::text_button(ui, label, enabled, "publish");
    clicks += response.clicked ? 1 : 0;
  }
};

TEST(TextButton, WidthFollowsTheCharactersOfTheLabel) {
  struct Case {
    std::string label;
    float width;
  };
  // The widths fit 42 + 8.7 per character, held between 74 and 210: 7 characters give 102.9, 20
  // would give 216 and are held at 210, and an empty label is raised from 42 to 74. Counting the
  // bytes of the Cyrillic label would give 129 instead of 85.5.
  const Case cases[] = {{"Publish", 102.9f},
                        {"", 74.0f},
                        {std::string(20, 'x'), 210.0f},
                        {"Войти", 85.5f}}; // 10 bytes, 5 characters
  for (const Case &c : cases) {
    Headless h;
    ButtonScene scene;
    scene.label = c.label;
    h.run(std::ref(scene));
    EXPECT_NEAR(scene.response.rect.width(), c.width, 1e-3f) << c.label;
    EXPECT_EQ(scene.response.rect.height(), 34.0f);
  }
}

TEST(TextButton, AWideButtonFillsARowNarrowerThan120) {
  struct Case {
    float row;
    float width;
  };
  // The width is the row's, but at most 120 and at least 1: a row of 600 gives 120, one of 80
  // gives 80, and an empty row still gives a button 1 wide.
  for (const Case c : {Case{600, 120}, Case{80, 80}, Case{0, 1}}) {
    Headless h;
    ButtonScene scene;
    scene.wide = true;
    scene.label = "";
    scene.region.rect = Rect::from_min_size({20, 20}, {c.row, 200});
    h.run(std::ref(scene));
    EXPECT_NEAR(scene.response.rect.width(), c.width, 1e-3f) << c.row;
    EXPECT_EQ(scene.response.rect.height(), 36.0f);
  }
}

TEST(TextButton, AtRestAndFullyHovered) {
  Headless h;
  ButtonScene scene;
  h.run(std::ref(scene));
  // Puts the pointer at the corner of the screen, outside the region, then settles, so the resting
  // look is measured with no hover animation under way.
  h.move_pointer({0, 0});
  h.settle(std::ref(scene));
  const Rect r = scene.response.rect;
  const RectShape *fill = rect_filled_with(h, at_alpha(kAccent, 205));
  ASSERT_NE(fill, nullptr);
  expect_rect_near(fill->rect, r);
  // The edge is stored as given, white at full strength with its alpha beside it.
  ASSERT_NE(rect_stroked_with(h, Color32::from_rgba_premultiplied(255, 255, 255, 85)), nullptr);

  h.move_pointer(r.center());
  // A single pass would catch the hover animation part of the way; the exact colour and size below
  // are reached only once it has settled.
  h.settle(std::ref(scene));
  fill = rect_filled_with(h, at_alpha(Color32::from_rgb(0x4B, 0xAB, 0xF6), 205));
  ASSERT_NE(fill, nullptr);
  expect_rect_near(fill->rect, lifted(r, 1.015f, 1.8f));
  const RectShape *edge =
      rect_stroked_with(h, Color32::from_rgba_premultiplied(255, 255, 255, 180));
  ASSERT_NE(edge, nullptr);
  // The edge follows the grown and raised button, half a point inside it, so it has to be compared
  // with the lifted rectangle and not with the allocated one.
  expect_rect_near(edge->rect, lifted(r, 1.015f, 1.8f).shrunk(0.5f));
  const TextShape *label = text_shape(h, "Publish");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(colour_of(*label), kWhite);
  expect_rect_near(scene.response.rect, r); // the response keeps the allocated rectangle
}

TEST(TextButton, HoveredWhileDisabledStaysAtRestAndNeverClicks) {
  Headless h;
  ButtonScene scene;
  scene.enabled = false;
  h.run(std::ref(scene));
  const Rect r = scene.response.rect;
  h.move_pointer(r.center());
  h.settle(std::ref(scene));
  // Pointer and click both land on the button's centre, so only the disabled flag can account for
  // the missing click and the missing growth.
  h.click(r.center(), std::ref(scene));
  EXPECT_EQ(scene.clicks, 0);
  // Checks each rectangle of the pass and not just the button's own, so a highlight painted as an
  // additional shape is noticed too.
  for (const RectShape *s : rects(h)) {
    EXPECT_NE(s->fill, at_alpha(kAccent, 205));
    EXPECT_LE(s->rect.width(), r.width() + 1e-3f) << "no growth";
  }
  const TextShape *label = text_shape(h, "Publish");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(colour_of(*label), Color32::from_rgb(0x5F, 0x5F, 0x5F));
  // The disabled edge has a grey of its own; the check after it makes sure that the white resting
  // edge is not painted along with it.
  ASSERT_NE(rect_stroked_with(h, Color32::from_rgba_premultiplied(180, 188, 196, 110)), nullptr);
  EXPECT_EQ(rect_stroked_with(h, Color32::from_rgba_premultiplied(255, 255, 255, 85)), nullptr);
}

TEST(TextButton, RecordsItsIdInTheProbe) {
  Headless h;
  // Recording is switched on before the first pass, as the lookup below depends on the buttons
  // having been recorded.
  ui::probe::set_recording(h.ctx(), true);
  ButtonScene scene;
  scene.enabled = false;
  h.run(std::ref(scene));
  h.move_pointer(scene.response.rect.center());
  // The first pass serves to learn where the button is. With the pointer on it and a new probe
  // pass begun, the second one supplies the record that is checked.
  ui::probe::begin_pass(h.ctx());
  h.run(std::ref(scene));
  const ui::probe::Record *r = ui::probe::find(h.ctx(), "publish");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->key, scene.response.id.value());
  EXPECT_EQ(r->rect, scene.response.rect);
  EXPECT_FALSE(r->enabled);
  // Hover is recorded even for a disabled button, so the probe tells the two states apart.
  EXPECT_TRUE(r->hovered);
}

// -----------------------------------------------------------------------------------------------
// Icon buttons

// A surface whose glass button is painted with a tint no other button uses.
chat_panel_styles::Surface tinted_surface(chat_panel_styles::Rgb tint) {
  chat_panel_styles::Surface surface;
  surface.transparency = 0.08f;
  surface.background = tint;
  surface.tone = 1.0f; // adapted
  surface.veil = Color32::from_white_alpha(0);
  return surface;
}

// Whether a rectangle of the pass is filled with the tint's red, green and blue.
bool tinted_rect(Headless &h, chat_panel_styles::Rgb tint, std::optional<Rect> at = {}) {
  for (const RectShape *r : rects(h))
    if (r->fill.a != 0 && (!at || r->rect == *at)) {
      // Premultiplied: each channel stands to the alpha as the tint's to 255.
      const auto near = [&](std::uint8_t c, std::uint8_t t) {
        // Undoes the premultiplication and allows for rounding. One step of a stored channel is
        // worth 255/alpha in the result: at alpha 51 that is 5, so the tolerance is 6.
        return std::abs(static_cast<float>(c) * 255.0f / r->fill.a - t) <= 255.0f / r->fill.a + 1;
      };
      // At very low alpha the tolerance grows so wide (above 36 at alpha 7) that unrelated colours
      // would match, so such faint fills are left out.
      if (r->fill.a >= 8 && near(r->fill.r, tint[0]) && near(r->fill.g, tint[1]) &&
          near(r->fill.b, tint[2]))
        return true;
    }
  return false;
}

struct IconScene {
  Region region;
  bool selected = false;
  std::optional<chat_panel_styles::Surface> surface;
  Response response;
  void operator()(Context &ctx) {
    Ui ui = region.make(ctx);
    // Declared outside the if so that the scope lives until the end of the pass: it has to be in
    // force while the button is painted and gone once this function returns.
    std::optional<chat_panel_styles::ButtonScope> scope;
    if (surface) scope.emplace(ctx, *surface, std::nullopt, ctx.screen_rect());
    // Space is allocated first and painted into afterwards, so the button may grow on hover
    // without changing the layout.
    const Response area = ui.allocate_response({36, 36}, Sense::click_only());
    response = buttons::paint_icon_button_response(ui, area.rect, area, AppIcon::search, "Search",
                                                   selected);
  }
};

TEST(IconButton, GrowsOnHoverOutsideSystemWindowsOnly) {
  for (const bool system : {false, true}) {
    Headless h;
    IconScene scene;
    scene.region.system = system;
    h.run(std::ref(scene));
    const Rect r = scene.response.rect;
    h.move_pointer(r.center());
    h.settle(std::ref(scene));
    // At 36 points the growth is slight: the width becomes 36.216 and the top edge rises by 0.708.
    // The tolerance of 0.001 below still separates the grown button from the unchanged one.
    const Rect expected = system ? r : lifted(r, 1.006f, 0.6f);
    bool found = false;
    for (const RectShape *s : rects(h))
      found = found || (std::abs(s->rect.width() - expected.width()) < 1e-3f &&
                        std::abs(s->rect.min.y - expected.min.y) < 1e-3f);
    EXPECT_TRUE(found) << system;
    EXPECT_FALSE(h.shapes(kHoverText).empty()) << "the tooltip";
  }
}

TEST(IconButton, AButtonScopePaintsItsSurfaceOnTheUnchangedRectangle) {
  Headless h;
  IconScene scene;
  const chat_panel_styles::Rgb tint{200, 120, 20};
  scene.surface = tinted_surface(tint);
  h.run(std::ref(scene));
  const Rect r = scene.response.rect;
  h.move_pointer(r.center());
  h.settle(std::ref(scene));
  // The pointer is on the button, yet the glass must lie exactly on the allocated rectangle; a
  // button that had grown would not match.
  EXPECT_TRUE(tinted_rect(h, tint, r));
  // The scope is gone after the pass.
  EXPECT_EQ(chat_panel_styles::button_style(h.ctx()), nullptr);
}

// Whether any shape of the pass carries the colour (the fallback icon drawings are plain shapes).
bool painted_in(Headless &h, Color32 colour) {
  // Looks at fills and strokes of rectangles, circles and paths. Text and other kinds of shape are
  // not examined, so a colour used only there counts as not painted.
  for (const ClippedShape &s : h.shapes(LayerId::background())) {
    if (const auto *r = std::get_if<RectShape>(&s.shape);
        r && (r->fill == colour || r->stroke.color == colour))
      return true;
    if (const auto *c = std::get_if<CircleShape>(&s.shape);
        c && (c->fill == colour || c->stroke.color == colour))
      return true;
    if (const auto *l = std::get_if<PathShape>(&s.shape);
        l && (l->fill == colour || l->stroke.color == colour))
      return true;
  }
  return false;
}

TEST(IconButton, ASurfaceForegroundTintsUnselectedIconsOnly) {
  const Color32 red = Color32::from_rgb(200, 30, 30);
  for (const bool selected : {false, true}) {
    Headless h;
    IconScene scene;
    scene.selected = selected;
    // The grey tint differs from both red and white, so the glass under the icon can't be mistaken
    // for the icon itself.
    scene.surface = tinted_surface({90, 90, 90});
    scene.surface->foreground = chat_panel_styles::Rgb{200, 30, 30};
    h.run(std::ref(scene));
    // Each round checks both colours: unselected must show the surface's red and no white,
    // selected the reverse.
    EXPECT_EQ(painted_in(h, red), !selected) << selected;
    EXPECT_EQ(painted_in(h, kWhite), selected) << selected;
  }
}

TEST(ChatPanelStyles, ScopesNestAndAGroupPaintsAFlatHighlight) {
  Headless h;
  const chat_panel_styles::Rgb outer_tint{200, 120, 20};
  const auto outer = tinted_surface(outer_tint);
  const auto inner = tinted_surface({20, 200, 120});
  // The 7 is merely a texture number to recognise later; the test compares it and the rectangle.
  const ui::glass::Wallpaper first{7, {640, 480}};
  const Rect first_rect = Rect::from_min_size({0, 0}, {300, 200});
  h.run([&](Context &ctx) {
    {
      // The inner blocks end the scopes one at a time, so each destructor's effect can be checked
      // before the next one runs.
      chat_panel_styles::ButtonScope a(ctx, outer, first, first_rect);
      {
        chat_panel_styles::ButtonScope b(ctx, inner, std::nullopt, first_rect);
        ASSERT_NE(chat_panel_styles::button_style(ctx), nullptr);
        EXPECT_EQ(*chat_panel_styles::button_style(ctx), inner);
        // An inner scope without a wallpaper hides the outer one's and does not inherit it.
        EXPECT_EQ(chat_panel_styles::current_wallpaper(ctx), nullptr) << "b gave none";
      }
      // Once b has ended, style, wallpaper and rectangle must all be a's again.
      ASSERT_NE(chat_panel_styles::button_style(ctx), nullptr);
      EXPECT_EQ(*chat_panel_styles::button_style(ctx), outer);
      const auto *wallpaper = chat_panel_styles::current_wallpaper(ctx);
      ASSERT_NE(wallpaper, nullptr);
      EXPECT_EQ(wallpaper->wallpaper.texture, first.texture);
      EXPECT_EQ(wallpaper->rect, first_rect);
      Ui ui(ctx, LayerId::background(), Id::from_text("g"), ctx.screen_rect(), ctx.screen_rect());
      {
        chat_panel_styles::ControlGroup group(ctx, Rect::from_min_size({0, 0}, {100, 40}));
        {
          // A nested group replaces the rectangle of the outer one while it lives; the two are
          // neither joined nor intersected, and the outer one returns when it ends.
          chat_panel_styles::ControlGroup nested(ctx, Rect::from_min_size({0, 0}, {10, 10}));
          EXPECT_EQ(chat_panel_styles::grouped(ctx), Rect::from_min_size({0, 0}, {10, 10}));
        }
        EXPECT_EQ(chat_panel_styles::grouped(ctx), Rect::from_min_size({0, 0}, {100, 40}));
        // The button covers (4, 4) to (36, 36), entirely inside the group of 100 by 40, and so
        // gets the flat highlight.
        chat_panel_styles::paint_button(ui, Rect::from_min_size({4, 4}, {32, 32}), true, 0.5f);
      }
    }
    EXPECT_EQ(chat_panel_styles::button_style(ctx), nullptr);
    EXPECT_EQ(chat_panel_styles::current_wallpaper(ctx), nullptr);
    EXPECT_FALSE(chat_panel_styles::grouped(ctx).has_value());
  });
  EXPECT_FALSE(tinted_rect(h, outer_tint)) << "inside the group: no glass";
  // The accent at alpha 204, which is 0.8 of full: 42, 139 and 224 become 34, 111 and 179 when
  // premultiplied.
  const RectShape *flat = rect_filled_with(h, Color32::from_rgba_premultiplied(34, 111, 179, 204));
  ASSERT_NE(flat, nullptr);
  // The highlight is inset by 2 on each side: 32 by 32 at (4, 4) becomes 28 by 28 at (6, 6).
  EXPECT_EQ(flat->rect, Rect::from_min_size({6, 6}, {28, 28}));

  // A button across the group's edge gets the scope's glass.
  Headless across;
  across.run([&](Context &ctx) {
    const chat_panel_styles::ButtonScope a(ctx, outer, std::nullopt, first_rect);
    const chat_panel_styles::ControlGroup group(ctx, Rect::from_min_size({0, 0}, {100, 40}));
    Ui ui(ctx, LayerId::background(), Id::from_text("g"), ctx.screen_rect(), ctx.screen_rect());
    // Reaches from x = 80 to 112 while the group ends at 100. Overlapping is not enough; a button
    // has to lie wholly inside to be painted flat.
    chat_panel_styles::paint_button(ui, Rect::from_min_size({80, 4}, {32, 32}), true, 0.0f);
  });
  EXPECT_TRUE(tinted_rect(across, outer_tint));
  EXPECT_EQ(rect_filled_with(across, Color32::from_rgba_premultiplied(34, 111, 179, 204)), nullptr);
}

// -----------------------------------------------------------------------------------------------
// Colours

TEST(ColorFromHex, ReadsSixDigitsAndFallsBackToTheAccent) {
  struct Case {
    std::string_view text;
    Color32 expected;
  };
  // White space is trimmed at the ends, then leading '#' signs go, however many. What is left must
  // be six bytes forming three pairs. A pair may be a plus sign and one digit, so "+A" is 10, but
  // a minus, a blank or a second plus makes the whole text invalid.
  const Case cases[] = {
      {"  ##2a8be0 ", kAccent},
      {"abc", kAccent},
      {"#+A+B+C", Color32::from_rgb(10, 11, 12)},
      {"#12G456", kAccent},
      {"-1-1-1", kAccent},
      {"#a 1b 1", kAccent},
      {"a\xC3\xA9"
       "bcd",
       kAccent}, // six bytes, the first pair ends inside 'é'
      {"000000", kBlack},
      {"#FfA07a", Color32::from_rgb(0xFF, 0xA0, 0x7A)},
      {"++1122", kAccent},
      // Unicode white space trims like a blank: a no-break space, an ideographic space.
      {"\u00A0#FfA07a\u3000", Color32::from_rgb(0xFF, 0xA0, 0x7A)},
      {"\u2028000000\n", kBlack},
      {"#\u00A0FfA07a", kAccent},
  };
  for (const Case &c : cases)
    EXPECT_EQ(buttons::color_from_hex(c.text), c.expected) << c.text;
}

TEST(Rgba, TruncatesAndClampsTheAlpha) {
  // Its own alpha of 7 must play no part: the channels are used as they stand, and the alpha comes
  // from the argument alone.
  const Color32 c = Color32::from_rgba_premultiplied(200, 100, 50, 7);
  struct Case {
    float alpha;
    Color32 expected;
  };
  // The alpha is clamped to 0 to 255 and its fraction dropped, not rounded: 300 becomes opaque,
  // 0.9 becomes 0 and 127.9 becomes 127. NaN has to end up transparent like a negative value.
  const Case cases[] = {{300, Color32::from_rgb(200, 100, 50)},
                        {-5, kTransparent},
                        {0.9f, kTransparent},
                        {127.9f, Color32::from_rgba_unmultiplied(200, 100, 50, 127)},
                        {NAN, kTransparent}};
  for (const Case &k : cases)
    EXPECT_EQ(buttons::rgba(c, k.alpha), k.expected) << k.alpha;
}

// -----------------------------------------------------------------------------------------------
// Form fields

struct PasswordScene {
  Region region;
  std::string text = "secret";
  void operator()(Context &ctx) {
    Ui ui = region.make(ctx);
    form_fields::form_password(ui, "Password", text, "Your password");
  }
  // The field's rectangle: below its caption, the region's width by 32.
  Rect field(Headless &h) const {
    // Recognises the field by its height and takes the first match, or an empty rectangle if there
    // is none. A change to the field's height has to be made here too.
    for (const RectShape *r : rects(h))
      if (std::abs(r->rect.height() - 32.0f) < 1e-3f) return r->rect;
    return {};
  }
};

// A masked password is laid out as a different string, so finding the plain text means that it is
// readable on screen.
bool password_shown(Headless &h, const std::string &text) { return text_shape(h, text) != nullptr; }

TEST(FormPassword, ShownOnlyWhileTheButtonIsHeldOnTheEye) {
  Headless h;
  PasswordScene scene;
  h.run(std::ref(scene));
  const Rect field = scene.field(h);
  // The eye's centre lies 17 points in from the field's right edge.
  const Vec2 eye{field.max.x - 17, field.center().y};
  EXPECT_FALSE(password_shown(h, scene.text));

  h.move_pointer(eye);
  h.run(std::ref(scene));
  EXPECT_FALSE(password_shown(h, scene.text)) << "hovering shows nothing";
  EXPECT_FALSE(h.shapes(kHoverText).empty());
  EXPECT_EQ(texts(h, kHoverText).front()->galley->job->text, form_fields::kRevealTooltip);
  h.set_button(PointerButton::primary, true);
  // One pass rather than settle(), here and after each later change, because the text must appear
  // and vanish in the first frame that sees the new input.
  h.run(std::ref(scene));
  EXPECT_TRUE(password_shown(h, scene.text)) << "in the very frame of the press";
  h.move_pointer({field.min.x + 30, field.center().y});
  h.run(std::ref(scene));
  EXPECT_FALSE(password_shown(h, scene.text)) << "held, but off the eye";
  h.move_pointer(eye);
  h.run(std::ref(scene));
  EXPECT_TRUE(password_shown(h, scene.text)) << "pressed elsewhere and dragged onto the eye";
  h.set_button(PointerButton::primary, false);
  h.run(std::ref(scene));
  EXPECT_FALSE(password_shown(h, scene.text)) << "released";
}

TEST(FormPassword, BorderAtRestHoveredAndFocused) {
  struct Case {
    bool dark;
    int state; // 0 at rest, 1 hovered, 2 focused (pointer away)
    std::uint8_t alpha;
    float width;
  };
  // The alpha is part of the colour searched for, so each case finds its border only if the state
  // gives exactly that strength; the width then tells a thin resting border from a thick one.
  for (const Case c : {Case{false, 0, 62, 0.7f}, Case{false, 1, 174, 1.6f},
                       Case{false, 2, 214, 1.6f}, Case{true, 0, 76, 0.7f}}) {
    Headless h;
    PasswordScene scene;
    scene.region.dark = c.dark;
    h.move_pointer({790, 590});
    h.run(std::ref(scene));
    const Rect field = scene.field(h);
    if (c.state == 1) h.move_pointer({field.min.x + 30, field.center().y});
    // The click gives the field the focus, and the pointer then leaves, so that hovering can't add
    // to the focused look.
    if (c.state == 2) {
      h.click({field.min.x + 30, field.center().y}, std::ref(scene));
      h.move_pointer({790, 590});
    }
    h.settle(std::ref(scene));
    const RectShape *border = rect_stroked_with(h, at_alpha(kAccent, c.alpha));
    ASSERT_NE(border, nullptr) << c.state << " " << c.dark;
    EXPECT_NEAR(border->stroke.width, c.width, 1e-4f);
    EXPECT_EQ(border->rect, field.shrunk(0.5f));
  }
}

struct SearchScene {
  Region region;
  std::string text;
  std::string second;
  // Adds a second box with the same hint but a text of its own, which makes both boxes resolve to
  // the same id.
  bool two = false;
  void operator()(Context &ctx) {
    Ui ui = region.make(ctx);
    form_fields::search_box_with_width(ui, text, "Search chats", 260);
    if (two) form_fields::search_box_with_width(ui, second, "Search chats", 260);
  }
};

TEST(FormFields, TextBeyondTheBasicPlaneSurvivesTyping) {
  // Password and search edit the caller's text through the plain buffer.
  for (const bool password : {true, false}) {
    Headless h;
    // The emoji is one character but four UTF-8 bytes. A buffer with characters too narrow for it,
    // or an End key that counts in other units, would damage it or put the "b" in the wrong place.
    std::string text = "a😀z";
    const auto content = [&](Context &ctx) {
      Ui ui = Region{}.make(ctx);
      if (password)
        form_fields::form_password(ui, "Password", text, "");
      else
        form_fields::search_box_with_width(ui, text, "Search", 260);
    };
    h.run(content);
    // The caption takes the first row for the password; the box starts at the top for search.
    const Vec2 inside = password ? Vec2{300, 20 + 16 + 3 + 16} : Vec2{200, 38};
    h.click(inside, content);
    h.press_key(Key::end);
    h.send(EventKind::text, "b");
    h.run(content);
    EXPECT_EQ(text, "a😀zb") << password;
  }
}

TEST(SearchBox, SwellsWithTextAndShowsNoGlassWhenIdle) {
  for (const bool with_text : {true, false}) {
    Headless h;
    SearchScene scene;
    scene.text = with_text ? "anna" : "";
    h.move_pointer({790, 590});
    h.settle(std::ref(scene));
    const Rect box = Rect::from_min_size({20, 20}, {260, 36});
    bool glass = false;
    // An idle box paints no rectangle as wide as itself, so any that is at least 260 wide is taken
    // for the glass panel.
    for (const RectShape *r : rects(h))
      glass = glass || r->rect.width() >= 260.0f;
    EXPECT_EQ(glass, with_text);
    if (with_text) {
      // Text alone is enough to swell the box, with the pointer away and no focus: 260 becomes
      // 263.12 wide, and the top rises by 1 plus half the added height, 1.216 in all.
      const Rect swollen = lifted(box, 1.012f, 1.0f);
      bool found = false;
      for (const RectShape *r : rects(h))
        found = found || (std::abs(r->rect.width() - swollen.width()) < 1e-3f &&
                          std::abs(r->rect.min.y - swollen.min.y) < 1e-3f);
      EXPECT_TRUE(found);
    }
  }
}

TEST(SearchBox, TwoBoxesWithOneHintShareTheirId) {
  Headless h;
  SearchScene scene;
  scene.two = true;
  h.run(std::ref(scene));
  h.click({200, 38}, std::ref(scene));
  // The id is built from the region's id, a fixed part and the hint. Neither the text nor the
  // position enters into it, which is why two boxes with one hint share the focus.
  const Id id = Id::from_text("view").with("fluid-search").with("Search chats");
  EXPECT_TRUE(h.ctx().has_focus(id));
  h.move_pointer({790, 590});
  h.settle(std::ref(scene));
  // Both boxes show the focused look: two glass panels, one per box.
  int swollen = 0;
  for (const RectShape *r : rects(h))
    if (std::abs(r->rect.width() - 260 * 1.012f) < 1e-3f && r->fill != kTransparent) ++swollen;
  // At least two, since a panel may consist of more than one rectangle of that width.
  EXPECT_GE(swollen, 2);
}

TEST(FormText, CaptionedFieldFillsTheRowAndKeepsClusters) {
  Headless h;
  // A letter followed by a combining accent: two characters that are shown, and must be edited, as
  // one cluster.
  std::string text = "e\u0301";
  Response response;
  const auto content = [&](Context &ctx) {
    Ui ui = Region{}.make(ctx);
    response = form_fields::form_text(ui, "Name", text, "Your name");
  };
  h.run(content);
  const TextShape *caption = text_shape(h, "Name");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(colour_of(*caption), Color32::from_rgb(0x6C, 0x77, 0x84));
  h.click(response.rect.center(), content);
  h.press_key(Key::end);
  h.press_key(Key::arrow_left); // one character left: inside the cluster
  // The cursor keys get a pass of their own, so the cursor has its final place before the "x"
  // arrives.
  h.run(content);
  h.send(EventKind::text, "x");
  h.run(content);
  // The step left landed inside "é" and was completed to its start.
  EXPECT_EQ(text, "xe\u0301");
  // The frame fills the 600-point row.
  const RectShape *frame =
      rect_filled_with(h, Color32::from_rgba_premultiplied(255, 255, 255, 226));
  ASSERT_NE(frame, nullptr);
  EXPECT_NEAR(frame->rect.width(), 600.0f, 1e-3f);
}

// -----------------------------------------------------------------------------------------------
// Menu rows

struct MenuScene {
  Region region;
  std::string label = "Copy text";
  bool selected = false;
  bool submenu = false;
  Response response;
  void operator()(Context &ctx) {
    Ui ui = region.make(ctx);
    response = menu_rows::menu_action_ex(ui, AppIcon::copy, label, selected, false, submenu);
  }
};

TEST(MenuAction, AHoveredRowIsDrawnLargerAndHigher) {
  Headless h;
  MenuScene scene;
  scene.region.rect = Rect::from_min_size({20, 20}, {300, 200});
  h.run(std::ref(scene));
  const Rect r = scene.response.rect;
  h.move_pointer(r.center());
  h.settle(std::ref(scene));
  // The growth is only painted. The response keeps its rectangle, so the rows below do not shift
  // when one is hovered.
  expect_rect_near(scene.response.rect, r);
  // The row is 300 wide and becomes 304.2. The rim then lies 0.5 inside it at the sides and 2.5 at
  // the top and bottom, which leaves a gap between neighbouring rows.
  const Rect row = lifted(r, 1.014f, 2.4f);
  const RectShape *rim = rect_stroked_with(h, Color32::from_white_alpha(135));
  ASSERT_NE(rim, nullptr);
  expect_rect_near(
      rim->rect, Rect{{row.min.x + 0.5f, row.min.y + 2.5f}, {row.max.x - 0.5f, row.max.y - 2.5f}});
}

TEST(MenuAction, InsideAToolkitMenuTheHighlightIsFlat) {
  Headless h;
  MenuScene scene;
  scene.region.menu = true;
  scene.selected = true;
  h.settle(std::ref(scene));
  // Inside a menu the selection shows as a plain accent fill; the missing white rim tells it from
  // the raised look.
  EXPECT_NE(rect_filled_with(h, at_alpha(kAccent, 52)), nullptr);
  EXPECT_EQ(rect_stroked_with(h, Color32::from_white_alpha(135)), nullptr);
  const TextShape *label = text_shape(h, "Copy text");
  ASSERT_NE(label, nullptr);
  // The label moves 35 % of the way from the style's text colour to the accent.
  EXPECT_NE(colour_of(*label), Color32::from_rgb(0x10, 0x16, 0x1F));
}

TEST(MenuAction, ASubmenuRowCutsItsLabelEarlier) {
  // 400 points: floor((400 - 76) / 7.6) = 42 characters, or floor((400 - 92) / 7.6) = 40.
  for (const bool submenu : {false, true}) {
    Headless h;
    MenuScene scene;
    scene.region.rect = Rect::from_min_size({20, 20}, {400, 200});
    scene.label = std::string(42, 'm');
    scene.submenu = submenu;
    h.run(std::ref(scene));
    // The unshortened label just fits its limit of 42. With a submenu the limit is 40, so 39
    // letters are kept and the dots are added after them.
    const std::string expected = submenu ? std::string(39, 'm') + "..." : scene.label;
    EXPECT_NE(text_shape(h, expected), nullptr) << submenu;
    h.move_pointer(scene.response.rect.center());
    h.run(std::ref(scene));
    h.run(std::ref(scene));
    // The tooltip appears only when the label was cut; a label shown whole needs none.
    EXPECT_EQ(h.shapes(kHoverText).empty(), !submenu);
  }
}

TEST(MenuToggle, ASwitchAndALabelClickAreOneClickEach) {
  Headless h;
  bool value = false;
  int clicks = 0;
  Response row;
  const auto content = [&](Context &ctx) {
    Ui ui = Region{Rect::from_min_size({20, 20}, {320, 200})}.make(ctx);
    row = menu_rows::menu_toggle_action_with_icon(ui, AppIcon::menu, "Spell checking", value);
    // The content flips the value itself, as real callers do. Were the switch and the row each to
    // report the same click, in two passes, the count would be 2 and the value back where it
    // began.
    if (row.clicked) {
      value = !value;
      ++clicks;
    }
  };
  h.run(content);
  const Rect r = row.rect;
  // The first click lands on the switch near the right end; the later one, 80 points from the
  // left, lands on the label.
  h.click({r.max.x - 34, r.center().y}, content);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(value);
  // Lets half a second pass between the two clicks so that they stay separate, then returns to 60
  // passes a second.
  h.time_step = 0.5;
  h.run(content);
  h.time_step = 1.0 / 60;
  h.click({r.min.x + 80, r.center().y}, content);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(value);
  // On, the row is drawn selected with the pointer elsewhere.
  value = true;
  h.move_pointer({790, 590});
  h.settle(content);
  EXPECT_NE(rect_stroked_with(h, Color32::from_white_alpha(135)), nullptr);
}

// -----------------------------------------------------------------------------------------------
// Settings rows

TEST(SettingsRows, BackOpensTheParentPage) {
  using screens::SettingsPage;
  struct Case {
    SettingsPage page, parent;
  };
  const Case cases[] = {{SettingsPage::security, SettingsPage::privacy},
                        {SettingsPage::game_activity, SettingsPage::privacy},
                        {SettingsPage::personal_data, SettingsPage::privacy},
                        {SettingsPage::pin_and_passkeys, SettingsPage::security},
                        {SettingsPage::auto_delete, SettingsPage::security},
                        {SettingsPage::device_storage, SettingsPage::main},
                        {SettingsPage::styles, SettingsPage::main},
                        {SettingsPage::main, SettingsPage::main}};
  for (const Case &c : cases) {
    Headless h;
    // The header writes the new page into this variable, so a fresh copy is taken for each case.
    SettingsPage page = c.page;
    const auto content = [&](Context &ctx) {
      Ui ui = Region{}.make(ctx);
      settings_rows::settings_page_header(ui, "Security", "Back", page);
    };
    h.run(content);
    // The back button sits in the region's top left corner; the click lands 18 points in from both
    // edges. On the main page it must change nothing, as that page is its own parent.
    h.click({20 + 18, 20 + 18}, content);
    EXPECT_EQ(page, c.parent) << static_cast<int>(c.page);
  }
}

TEST(SettingsRows, NavRowsWithOneTitleLightUpTogether) {
  Headless h;
  Response rows[3];
  const auto content = [&](Context &ctx) {
    Ui ui = Region{}.make(ctx);
    rows[0] = settings_rows::settings_nav_row(ui, AppIcon::menu, "Privacy", "On");
    // The row in between has a different title and has to stay dark, which the count of two lit
    // rows below makes sure of.
    rows[1] = settings_rows::settings_nav_row(ui, AppIcon::menu, "Sessions", "3");
    rows[2] = settings_rows::settings_nav_row(ui, AppIcon::menu, "Privacy", "On");
  };
  h.move_pointer({790, 590});
  h.settle(content);
  // The highlight at full strength, which is why the content has to settle first: while fading in
  // it has a lower alpha and would not be found.
  const Color32 full = at_alpha(Color32::from_rgb(0xCE, 0xE7, 0xFF), 175);
  EXPECT_EQ(rect_filled_with(h, full), nullptr) << "no highlight at rest";
  h.move_pointer(rows[2].rect.center());
  h.settle(content);
  std::vector<Rect> lit;
  for (const RectShape *r : rects(h))
    if (r->fill == full) lit.push_back(r->rect);
  ASSERT_EQ(lit.size(), 2u);
  // The highlight covers the full width of the row but stays 2 points clear of its top and bottom.
  EXPECT_EQ(lit[0], (Rect{{rows[0].rect.min.x, rows[0].rect.min.y + 2},
                          {rows[0].rect.max.x, rows[0].rect.max.y - 2}}));
  EXPECT_EQ(lit[1].min.y, rows[2].rect.min.y + 2);
}

TEST(SettingsRows, MetricsAndTileLabels) {
  Headless h;
  ui::probe::set_recording(h.ctx(), true);
  Response tile;
  h.run([&](Context &ctx) {
    Ui ui = Region{}.make(ctx);
    settings_rows::info_section(ui, [&](Ui &inner) {
      // Zero is shown like any other count, and 1234 has no thousands separator.
      settings_rows::info_metric_row(inner, AppIcon::menu, "messages", 0);
      settings_rows::info_metric_row(inner, AppIcon::menu, "members", 1234);
    });
    ui.horizontal([&](Ui &row) {
      tile = settings_rows::info_action_tile(row, AppIcon::menu, "Favourite", false, "tile-fav",
                                             false);
      settings_rows::info_action_tile(row, AppIcon::menu, "Contacts", true, "tile-contacts", true);
    });
  });
  EXPECT_NE(text_shape(h, "0 messages"), nullptr);
  EXPECT_NE(text_shape(h, "1234 members"), nullptr);
  // "Favourite" has nine letters and is cut to seven plus dots, while "Contacts" with eight is
  // left whole, so the limit lies at eight characters.
  EXPECT_NE(text_shape(h, "Favouri..."), nullptr);
  EXPECT_NE(text_shape(h, "Contacts"), nullptr);
  EXPECT_NEAR(tile.rect.width(), 61.6f, 1e-4f);
  EXPECT_NEAR(tile.rect.height(), 50.6f, 1e-4f);
  EXPECT_NE(rect_filled_with(h, Color32::from_rgba_premultiplied(30, 30, 30, 30)), nullptr);
  const ui::probe::Record *r = ui::probe::find(h.ctx(), "tile-fav");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rect, tile.rect);
  EXPECT_FALSE(r->enabled) << "a tile whose flag is off takes no click";
  const ui::probe::Record *contacts = ui::probe::find(h.ctx(), "tile-contacts");
  ASSERT_NE(contacts, nullptr);
  EXPECT_TRUE(contacts->enabled);
}

TEST(SettingsRows, AutoDeleteHeaderFallsBackToTheBuiltInText) {
  for (const bool english : {true, false}) {
    Headless h;
    h.run([&](Context &ctx) {
      Ui ui = Region{}.make(ctx);
      // Passing null for the texts makes the header choose its built-in wording by the language
      // flag; both languages are tried.
      ui.horizontal(
          [&](Ui &row) { settings_rows::auto_delete_header(row, nullptr, english, kBlack); });
    });
    EXPECT_NE(text_shape(h, english ? "Auto-delete messages" : "Автоудаление сообщений"), nullptr);
  }
}

struct RetentionScene {
  Region region;
  // No value stands for the global setting, a choice offered only for a chat; 0 means off.
  std::optional<std::int64_t> value = 0;
  bool chat = false;
  bool enabled = true;
  Response response;
  void operator()(Context &ctx) {
    Ui ui = region.make(ctx);
    response = settings_rows::retention_choice(
        ui, value, true, chat, chat ? std::optional<std::int64_t>(7) : std::nullopt, enabled);
  }
};

// The rows' labels of the open panel, top first.
std::vector<std::string> panel_rows(Headless &h) {
  // The panel's layer id is not needed: text is gathered from all foreground layers in paint
  // order. An empty result therefore means that no panel is open.
  std::vector<std::string> out;
  for (const LayerId &layer : h.ctx().layers_in_paint_order())
    if (layer.order == Order::foreground)
      for (const TextShape *t : texts(h, layer))
        out.push_back(t->galley->job->text);
  return out;
}

TEST(RetentionChoice, ListsAndDisabled) {
  struct Case {
    bool chat;
    std::optional<std::int64_t> value;
    std::string button;
    std::string first;
  };
  // A value that matches no entry, such as 1234, is spelled out in seconds on the button but adds
  // no row to the list.
  const Case cases[] = {{false, 0, "Off", "Off"},
                        {true, std::nullopt, "Use global setting", "Use global setting"},
                        {false, 1234, "1234 sec", "Off"}};
  for (const Case &c : cases) {
    Headless h;
    RetentionScene scene;
    scene.chat = c.chat;
    scene.value = c.value;
    h.run(std::ref(scene));
    EXPECT_NE(text_shape(h, c.button), nullptr) << c.button;
    h.click(scene.response.rect.center(), std::ref(scene));
    h.settle(std::ref(scene));
    const auto rows = panel_rows(h);
    ASSERT_FALSE(rows.empty()) << c.button;
    EXPECT_EQ(rows.front(), c.first);
    // A chat has one more row than the general setting, the "Use global setting" entry at the top.
    EXPECT_EQ(rows.size(), c.chat ? 7u : 6u);
  }
  Headless h;
  RetentionScene scene;
  scene.enabled = false;
  h.run(std::ref(scene));
  // The same click that opened the panel in the cases above, so only the disabled flag can keep it
  // closed.
  h.click(scene.response.rect.center(), std::ref(scene));
  h.settle(std::ref(scene));
  EXPECT_TRUE(panel_rows(h).empty()) << "a disabled choice does not open";
}

// -----------------------------------------------------------------------------------------------
// Pills and swatches

TEST(Pills, WidthsAndTheSelectedLook) {
  struct Case {
    std::string text;
    float width;
  };
  // 72 is the least width: both the empty text and "Groups" get it, and only the longer "Unread
  // all" goes beyond it.
  for (const Case &c : {Case{"Groups", 72}, Case{"Unread all", 99}, Case{"", 72}}) {
    Headless h;
    Response r;
    h.run([&](Context &ctx) {
      Ui ui = Region{}.make(ctx);
      r = pills::pill(ui, c.text, false);
    });
    EXPECT_NEAR(r.rect.width(), c.width, 1e-4f) << c.text;
    EXPECT_EQ(r.rect.height(), 28.0f);
  }
  Headless h;
  h.run([&](Context &ctx) {
    Ui ui = Region{}.make(ctx);
    pills::pill(ui, "All", true);
  });
  const Visuals &v = h.ctx().style().visuals;
  EXPECT_NE(rect_filled_with(h, v.selection_bg), nullptr);
  const TextShape *label = text_shape(h, "All");
  ASSERT_NE(label, nullptr);
  // Selecting a pill changes its background, while the label keeps the ordinary text colour.
  EXPECT_EQ(colour_of(*label), v.text_color());
}

TEST(Pills, SwatchesNeverShowHover) {
  Headless h;
  Response a, b;
  const auto content = [&](Context &ctx) {
    Ui ui = Region{}.make(ctx);
    a = pills::preset_button(ui, "Sky", kAccent);
    b = pills::gradient_preset_button(ui, "Dusk", kAccent, kBlack);
  };
  h.run(content);
  EXPECT_EQ(a.rect.size(), (Vec2{70, 28}));
  EXPECT_EQ(b.rect.size(), (Vec2{82, 28}));
  h.settle(content);
  // A hover effect would add shapes or change them, so the count at rest is compared with the
  // count while the pointer is on the second swatch.
  const std::size_t at_rest = h.shapes(LayerId::background()).size();
  h.move_pointer(b.rect.center());
  h.settle(content);
  EXPECT_EQ(h.shapes(LayerId::background()).size(), at_rest);
  const RectShape *border =
      rect_stroked_with(h, Color32::from_rgba_premultiplied(150, 150, 150, 150));
  ASSERT_NE(border, nullptr);
  // The border lies on the allocated rectangle itself, so the hovered swatch has neither grown nor
  // risen.
  EXPECT_EQ(border->rect, b.rect);
}

} // namespace
