// The Style settings page: the chat panels' glass for the light and the dark theme, kept on this
// device, then the own message style that every contact and device sees. The panel editors work
// on the page's working copy (`panel_draft`), which survives leaving the page; only "Save on this
// device" and "Reset selected theme" write the client preferences. The message-style editor is
// usable once the own style has been fetched, and saves through its own job.
#include "screens/settings_styles_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "calls_ui/voice_widget.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/security_page.hpp"
#include "screens/settings_window.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/color_picker.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/slider.hpp"
#include "ui/toolkit/containers.hpp"

namespace screens::settings_styles_page {

// Takes a fraction, not a percentage, and rounds to a whole number: 0.35 gives "35%", and a slider
// at its end of 2.0 gives "200%".
std::string percent_text(float value) {
  char out[32];
  std::snprintf(out, sizeof out, "%.0f%%", static_cast<double>(value) * 100.0);
  return out;
}

// Transparency runs against alpha: 255 gives 0, 0 gives 1, and 204 gives 0.2.
float voice_transparency(std::uint8_t alpha) { return 1.0f - static_cast<float>(alpha) / 255.0f; }

std::uint8_t alpha_for_transparency(float transparency) {
  // A NaN would pass through the clamp unchanged and reach the cast, so values that are not finite
  // become fully opaque here.
  if (!std::isfinite(transparency)) return 255;
  const float alpha = std::round((1.0f - transparency) * 255.0f);
  return static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
}

// Joins the label and the rounded transparency, so "Border" with alpha 204 reads "Border · 20%".
std::string voice_row_text(std::string_view label, std::uint8_t alpha) {
  return std::string(label) + " · " + percent_text(voice_transparency(alpha));
}

// `saved` is taken by value, so the caller's styles stay untouched until the result is stored.
// Just the chosen theme goes back to the defaults; the other is returned as it came in.
ChatPanelStyles with_theme_reset(ChatPanelStyles saved, bool dark) {
  const ChatPanelStyles defaults;
  (dark ? saved.dark : saved.light) = dark ? defaults.dark : defaults.light;
  return saved;
}

} // namespace screens::settings_styles_page

namespace app {

namespace page = screens::settings_styles_page;
namespace prefs = client_preferences_ui;
namespace settings_ui = screens::settings_window;
namespace msu = message_styles_ui;
namespace tk = ui::toolkit;
using tk::Color32;
using tk::Ui;

namespace {

// Stands in for a user's own colour where a sample username is painted: in the voice overlay
// preview, and in the message preview when there is no active profile.
constexpr Color32 username_blue = Color32::from_rgb(0x2A, 0x8B, 0xE0);

Color32 opaque(const message_style_types::Rgb &c) { return Color32::from_rgb(c[0], c[1], c[2]); }
// Drops the alpha byte, since the stored message and panel colours have three channels; `opaque`
// puts full alpha back when they are shown.
message_style_types::Rgb rgb_of(Color32 c) { return {c.r, c.g, c.b}; }

// A group in the theme's panel colours, 14 inside, corner radius 12.
tk::Frame panel_group(const Ui &ui) {
  // Starting from the current style's group frame keeps the theme's colours; the margin and the
  // radius are the two things replaced.
  tk::Frame frame = tk::Frame::group(ui.style());
  frame.inner_margin = tk::Margin::same(14.0f);
  frame.corner_radius = tk::CornerRadius::same(12.0f);
  return frame;
}

// A header row that opens and closes its contents; starts closed, the state under `id`.
void collapsing(Ui &ui, tk::Id id, std::string_view title, std::string_view probe_id,
                tk::FunctionRef<void(Ui &)> contents) {
  tk::Context &ctx = ui.ctx();
  // A reference into the context's temporary store, so flipping it below is enough to remember the
  // state for later frames. The first use of an id creates it as false.
  bool &open = ctx.get_temp_or_default<bool>(id);
  const float width = std::max(ui.available_size().x, 1.0f);
  const tk::Response row =
      ui.interact(ui.allocate_space({width, 24.0f}), id, tk::Sense::click_only());
  ui::probe::record(ctx, probe_id, row);
  if (row.clicked) open = !open;
  // The animation turns the chevron and nothing else: the contents appear or vanish in the frame
  // of the click. The derived id keeps the animation's value apart from the open flag stored under
  // `id`.
  const float openness = ctx.animate_bool_with_time(id.with("openness"), open, 0.12f);
  // A chevron that turns from pointing right to pointing down.
  const tk::Vec2 c{row.rect.min.x + 8.0f, row.rect.center().y};
  // Maps openness 0 to 1 onto 0 to 90 degrees, in radians.
  const float a = openness * 1.5707964f;
  // Rotates a point given relative to the chevron's centre. Since y grows downwards, a positive
  // angle turns clockwise: fully open, the tip (2.5, 0) lands at (0, 2.5), below the centre.
  const auto turn = [&](tk::Vec2 p) {
    return tk::Vec2{c.x + p.x * std::cos(a) - p.y * std::sin(a),
                    c.y + p.x * std::sin(a) + p.y * std::cos(a)};
  };
  const tk::Stroke chevron{1.6f, settings_ui::text_colour};
  ui.painter().line_segment(turn({-2.5f, -4.5f}), turn({2.5f, 0.0f}), chevron);
  ui.painter().line_segment(turn({2.5f, 0.0f}), turn({-2.5f, 4.5f}), chevron);
  const auto galley = ctx.fonts().layout_text(
      title, tk::FontId{15.0f, tk::FontFamily::proportional()}, settings_ui::text_colour);
  // The title starts at 22 to clear the chevron centred at 8, and is centred by its measured
  // height.
  ui.painter().galley({row.rect.min.x + 22.0f, row.rect.center().y - galley->size().y / 2}, galley,
                      settings_ui::text_colour);
  if (open) contents(ui);
}

// The label on the left and the weak value on the right, one line.
void value_line(Ui &ui, std::string_view label, std::string_view value) {
  ui.horizontal([&](Ui &row) {
    row.colored_label(settings_ui::text_colour, label);
    // Laid out from the right edge in what the label leaves over, so the label has to be added
    // first.
    row.with_layout(tk::Layout::right_to_left(),
                    [&](Ui &right) { right.colored_label(settings_ui::secondary_colour, value); });
  });
}

// Label and swatch in one row; true when the swatch changed the colour.
bool swatch_row(Ui &ui, std::string_view label, Color32 &colour, std::string_view probe_id) {
  // Set inside the nested layout callback and returned after it. Callers use it to write the
  // edited copy back only on a real change.
  bool changed = false;
  ui.horizontal([&](Ui &row) {
    row.colored_label(settings_ui::text_colour, label);
    row.with_layout(tk::Layout::right_to_left(), [&](Ui &right) {
      const tk::Response swatch = ui::color_picker::color_picker_button(right, colour);
      ui::probe::record(right.ctx(), probe_id, swatch);
      changed = swatch.changed;
    });
  });
  return changed;
}

} // namespace

// Edits `surface` in place; the caller passes a part of its draft, so nothing is saved from here.
// `key` goes into the widget ids and probe names and has to differ between surfaces, and the key
// "input" also selects the text colour row.
void MessengerApp::local_chat_styles_editor(Ui &ui, std::string_view key, std::string_view title,
                                            chat_panel_styles::Surface &surface, bool colour_rows,
                                            bool dark) {
  const std::string theme = dark ? "dark" : "light";
  const std::string salt = std::string(key) + "-" + theme;
  // The theme is part of the id, so the same group can be open for dark and closed for light. The
  // probe name leaves the theme out and stays the same for both.
  const tk::Id header_id =
      tk::Id::from_text("chat-style").with(key).with(static_cast<std::uint64_t>(dark));
  panel_group(ui).show(ui, [&](Ui &group) {
    group.style_mut().spacing.item_spacing.y = 10.0f;
    collapsing(group, header_id, title, "chat-style-" + std::string(key), [&](Ui &body) {
      body.horizontal([&](Ui &row) {
        row.colored_label(settings_ui::text_colour, tr("Материал", "Material"));
        using chat_panel_styles::GlassVariant;
        // The names serve as labels and as the end of the probe ids, so translating them here
        // would change those ids too.
        for (const auto &[variant, name] : {std::pair{GlassVariant::Regular, "Regular"},
                                            std::pair{GlassVariant::Clear, "Clear"}}) {
          const tk::Response pill = pills::pill(row, name, surface.variant == variant);
          ui::probe::record(row.ctx(), std::string(key) + "-material-" + name, pill);
          if (pill.clicked) surface.variant = variant;
        }
      });
      struct Slider {
        std::string_view key;
        std::string_view russian;
        std::string_view english;
        // Points into the surface being edited, so the slider's change needs no copying back.
        float *value;
        float end;
      };
      // Lensing and blur run to 2.0, shown as 200%, while transparency ends at 1.0, shown as 100%.
      for (const Slider &s :
           {Slider{"lens", "Линзирование", "Lensing", &surface.lens, 2.0f},
            Slider{"blur", "Блюр", "Blur", &surface.blur, 2.0f},
            Slider{"transparency", "Прозрачность", "Transparency", &surface.transparency, 1.0f}}) {
        // The id scope holds the surface, the slider and the theme, which keeps otherwise
        // identical sliders from sharing interaction state.
        body.push_id(std::string(key) + "-" + std::string(s.key) + "-" + theme, [&](Ui &row) {
          // Drawn before the slider, so the percentage shows a change from the next frame on.
          value_line(row, tr(s.russian, s.english), page::percent_text(*s.value));
          const tk::Response slider = ui::slider::accent_slider(
              row, *s.value, {0.0f, s.end}, 0.01f, std::max(row.available_size().x, 1.0f));
          ui::probe::record(row.ctx(), std::string(key) + "-" + std::string(s.key), slider);
        });
      }
      // Leaves just this callback; the group still closes and the space after it is still added.
      if (!colour_rows) return;
      const bool input = key == "input";
      // An unset background shows the automatic colour without storing it. Looking at the page
      // thus keeps the colour automatic, and only a change in the picker fixes it.
      Color32 background =
          chat_panel_styles::opaque(surface.background.value_or(page::automatic_background));
      if (swatch_row(body, tr("Подложка", "Background"), background,
                     std::string(key) + "-background"))
        surface.background = rgb_of(background);
      // Works like the background, but the automatic colour depends on whether the surface holds
      // text or icons.
      Color32 foreground = chat_panel_styles::opaque(
          surface.foreground.value_or(input ? page::automatic_text : page::automatic_icons));
      if (swatch_row(body, input ? tr("Текст", "Text") : tr("Иконки", "Icons"), foreground,
                     std::string(key) + "-foreground"))
        surface.foreground = rgb_of(foreground);
      const tk::Response defaults =
          prefs::settings_action_button(body, tr("Стандартные цвета", "Default colors"), true,
                                        std::string(key) + "-default-colors");
      ui::probe::record(body.ctx(), std::string(key) + "-default-colors", defaults);
      if (defaults.clicked) {
        // Clearing the optionals makes both colours automatic again, which is not the same as
        // storing the current automatic values as fixed ones.
        surface.background.reset();
        surface.foreground.reset();
      }
    });
  });
  ui.add_space(6.0f);
}

// The overload for the voice widgets, chosen by the type of the style. Each colour is edited in
// two parts, the swatch for red, green and blue and the slider for alpha, and a preview painted
// from the edited style follows.
void MessengerApp::local_chat_styles_editor(Ui &ui, std::string_view key,
                                            chat_panel_styles::VoiceWidgetStyle &style, bool dark) {
  const std::string theme = dark ? "dark" : "light";
  struct Row {
    std::string_view key;
    std::string_view russian;
    std::string_view english;
    chat_panel_styles::Rgba *colour;
  };
  for (const Row &r : {Row{"voice-border", "Обводка", "Border", &style.border},
                       Row{"voice-background", "Подложка", "Background", &style.background}}) {
    ui.push_id(std::string(key) + "-" + std::string(r.key) + "-" + theme, [&](Ui &row) {
      const std::string label = tr(r.russian, r.english);
      const std::string probe = std::string(key) + "-" + std::string(r.key);
      // Built without the stored alpha, which the slider below handles.
      Color32 colour = Color32::from_rgb((*r.colour)[0], (*r.colour)[1], (*r.colour)[2]);
      // Byte 3 is left out, so picking another colour keeps the transparency.
      if (swatch_row(row, label, colour, probe + "-swatch")) {
        (*r.colour)[0] = colour.r;
        (*r.colour)[1] = colour.g;
        (*r.colour)[2] = colour.b;
      }
      row.colored_label(settings_ui::secondary_colour, page::voice_row_text(label, (*r.colour)[3]));
      // A working copy derived from the byte on each frame. It is written back only when the
      // slider reports a change, so drawing alone does not alter the stored alpha.
      float transparency = page::voice_transparency((*r.colour)[3]);
      const tk::Response slider = ui::slider::accent_slider(row, transparency, {0.0f, 1.0f}, 0.01f,
                                                            std::max(row.available_size().x, 1.0f));
      ui::probe::record(row.ctx(), probe, slider);
      if (slider.changed) (*r.colour)[3] = page::alpha_for_transparency(transparency);
    });
  }
  // The same 56 points are reserved for either preview, so both sections take equal room here.
  const tk::Rect area = ui.allocate_space({std::max(ui.available_size().x, 1.0f), 56.0f});
  // The "call" key gets a plain box with the style's fill and outline; other keys get a sample
  // overlay row.
  if (key == "call") {
    ui.painter().rect_filled(area, tk::CornerRadius::same(16.0f), style.fill());
    ui.painter().rect_stroke(area, tk::CornerRadius::same(16.0f), style.stroke(),
                             tk::StrokeKind::inside);
    const auto galley =
        ui.ctx().fonts().layout_text(tr("Виджет звонка · предпросмотр", "Call widget · preview"),
                                     tk::FontId{14.0f, tk::FontFamily::proportional()}, tk::kWhite);
    ui.painter().galley(area.center() - galley->size() / 2, galley, tk::kWhite);
  } else {
    name_effect_ui::UsernamePaint paint;
    paint.start = username_blue;
    // As wide as the sample name needs, but cut to the available width on a narrow page.
    const float width =
        std::min(area.width(), calls_ui::window::overlay_text_width(ui.ctx(), "@Username") +
                                   calls_ui::overlay_row_extra);
    const float height = calls_ui::overlay_row_height;
    calls_ui::window::paint_overlay_row(
        ui, tk::Rect::from_min_size({area.min.x, area.center().y - height / 2}, {width, height}),
        "@Username", std::nullopt, false, false, false, false, style, paint);
  }
}

// Returns false and starts nothing without a profile or an account, or while an earlier save is
// pending. True means that a job was set up, not that the style was saved; the result arrives
// through `pending_job`.
bool MessengerApp::save_own_message_style() {
  msu::MessageStylesUi &m = message_styles;
  if (!active_profile || !m.account || m.pending_job) return false;
  // One slot is enough, because the worker sends a single result.
  auto [sender, receiver] = common::channel::Channel<msu::StyleJobResult>::bounded(1);
  // The receiver is stored before the worker starts, so the page already counts as busy and a
  // second call is refused. The worker gets its own copy of the style, and later changes in the
  // editor do not reach the running save.
  m.pending_job.emplace(std::move(receiver));
  // A refused thread drops the sender, which the frame reads as a lost job.
  (void)start_worker(
      *this, [sender = std::move(sender), own = msu::normalize_username(active_profile->username),
              style = m.editor_style, target = screens::account_guard::target_of(*this),
              done = worker_done()]() mutable {
        (void)sender.try_send(msu::save_style(target, own, style));
        // Called after the send, so the result is already in the channel when completion is
        // signalled.
        done();
      });
  return true;
}

// Each frame takes the panel draft, lets the editors change it, handles saving, then stores it
// back before a reset may clear it. The own message style follows with separate state, a separate
// status text and a background job.
void MessengerApp::settings_styles_page(Ui &ui) {
  tk::Context &ctx = ui.ctx();
  prefs::PreferencesUi &p = client_preferences;
  msu::MessageStylesUi &m = message_styles;
  settings_rows::settings_page_header(ui, tr("Настройка стилей", "Style settings"),
                                      tr("Назад", "Back"), window_layer.settings_page);

  // ---- the chat panels, on this device ----
  ui.heading(tr("Панели чата · Liquid Glass", "Chat panels · Liquid Glass"));
  ui.colored_label(settings_ui::secondary_colour,
                   tr("Сохраняется только на этом устройстве. Светлая и тёмная темы имеют "
                      "отдельные профили.",
                      "Saved only on this device. Light and dark themes have separate profiles."));
  const tk::Id theme_id = tk::Id::from_text(page::theme_id);
  // The application's theme is just the starting choice. Once a value is stored, the page keeps
  // its own, so editing the other theme does not switch the application.
  if (ctx.get_temp<bool>(theme_id) == nullptr) ctx.insert_temp(theme_id, dark_mode);
  bool dark = *ctx.get_temp<bool>(theme_id);
  ui.horizontal([&](Ui &row) {
    const tk::Response dark_pill = pills::pill(row, tr("Тёмная", "Dark"), dark);
    ui::probe::record(row.ctx(), "styles-theme-dark", dark_pill);
    const tk::Response light_pill = pills::pill(row, tr("Светлая", "Light"), !dark);
    ui::probe::record(row.ctx(), "styles-theme-light", light_pill);
    // Clicks are applied after both pills are drawn, so the pills show the old choice for this
    // frame while everything below already uses the new one.
    if (dark_pill.clicked) dark = true;
    if (light_pill.clicked) dark = false;
  });
  ctx.insert_temp(theme_id, dark);

  // A copy of the unsaved draft, or of the saved panels when there is no draft.
  chat_panel_styles::ChatPanelStyles draft = m.panel_draft.value_or(p.preferences.chat_panels);
  // A reference into `draft`, so the edits made below land in the copy that is saved and stored
  // back.
  chat_panel_styles::Profile &profile = dark ? draft.dark : draft.light;
  // Drawn ahead of the editors, so it shows their changes one frame later.
  chat_panel_styles::preview(ui, profile, english(), dark);
  ui.add_space(12.0f);
  // `row.field` is a pointer to member: the table says which part of the profile each row edits,
  // and the same table serves both themes.
  for (const page::SurfaceRow &row : page::surfaces)
    local_chat_styles_editor(ui, row.key, tr(row.russian, row.english), profile.*row.field,
                             row.colour_rows, dark);
  for (const page::VoiceRow &row : page::voice_sections) {
    ui.heading(tr(row.russian, row.english));
    local_chat_styles_editor(ui, row.key, profile.*row.field, dark);
  }

  // Writes the complete preferences with the panels replaced. On failure it keeps the error text,
  // returns false and leaves the preferences in memory as they were.
  const auto save_panels = [&](const chat_panel_styles::ChatPanelStyles &styles) {
    prefs::Preferences candidate = p.preferences;
    candidate.chat_panels = styles;
    auto saved = save_client_preferences(candidate);
    if (!saved) {
      p.status = std::move(saved.error());
      return false;
    }
    // Done after the write succeeds, so memory does not run ahead of what is stored.
    p.preferences = std::move(candidate);
    p.status = tr("Сохранено", "Saved");
    return true;
  };
  const tk::Response save = prefs::settings_action_button(
      ui, tr("Сохранить на устройстве", "Save on this device"), true, "save-chat-panels");
  ui::probe::record(ctx, "save-chat-panels", save);
  // The result is not needed here: a failure shows in the status, and the draft is kept either
  // way.
  if (save.clicked) save_panels(draft);
  // Has to come before the reset, which clears the draft; stored afterwards, the old edits would
  // come back on the next frame.
  m.panel_draft = draft;
  const tk::Response reset = prefs::settings_action_button(
      ui, tr("Сбросить выбранную тему", "Reset selected theme"), true, "reset-chat-panels");
  ui::probe::record(ctx, "reset-chat-panels", reset);
  // The reset starts from the saved panels, not from the draft, so once it is written the unsaved
  // edits of both themes are gone. If the write fails, the draft stays.
  if (reset.clicked && save_panels(page::with_theme_reset(p.preferences.chat_panels, dark)))
    m.panel_draft.reset();
  if (!p.status.empty()) ui.colored_label(settings_ui::text_colour, p.status);
  ui.separator();

  // ---- the own message style, for everyone ----
  ui.scope([&](Ui &body) {
    body.style_mut().spacing.item_spacing.y = 12.0f;
    body.colored_label(settings_ui::secondary_colour,
                       tr("Оформление ваших сообщений видят собеседники и все ваши устройства. "
                          "Цвета выделения также используются в цитатах.",
                          "Your contacts and all your devices see your message styles. Selection "
                          "colors also apply to replies."));
    const bool idle = !m.pending_job.has_value();
    // Settled once for the frame, so a save started further down locks these rows from the next
    // frame on.
    const bool editable = m.own_style_loaded && idle;
    body.scope([&](Ui &rows) {
      rows.set_enabled(editable);
      struct Row {
        std::string_view russian;
        std::string_view english;
        message_style_types::Rgb *field;
        std::string_view probe;
      };
      for (const Row &r : {Row{"Цвет рамки выделения", "Selection border color",
                               &m.editor_style.selection_border, "message-style-border"},
                           Row{"Цвет области выделения", "Selection area color",
                               &m.editor_style.selection_fill, "message-style-fill"},
                           Row{"Подложка username", "Username background",
                               &m.editor_style.username_background, "message-style-username"}}) {
        Color32 colour = opaque(*r.field);
        // The swatch call has to stay on the left of `&&`: with the operands swapped, the row
        // would not be drawn at all while editing is locked.
        if (swatch_row(rows, tr(r.russian, r.english), colour, r.probe) && editable) {
          *r.field = rgb_of(colour);
          m.editor_dirty = true;
        }
      }
      const tk::Response reset_style = prefs::settings_action_button(
          rows, tr("Сбросить цвета", "Reset colors"), editable, "reset-message-style");
      ui::probe::record(rows.ctx(), "reset-message-style", reset_style);
      if (reset_style.clicked && editable) {
        // Restores the default colours in the editor alone. The dirty flag is set so that the
        // reset can then be saved.
        m.editor_style = msu::MessageStyle{};
        m.editor_dirty = true;
      }
    });
    body.colored_label(settings_ui::text_colour, tr("Предпросмотр", "Preview"));
    // Read after the rows above, so the preview shows this frame's changes.
    const msu::MessageStyle &style = m.editor_style;
    tk::Frame preview;
    preview.inner_margin = tk::Margin::same(14.0f);
    preview.corner_radius = tk::CornerRadius::same(12.0f);
    // Premultiplied colours need each channel scaled by the opacity. At 0.35, alpha is 255 * 0.35
    // = 89.25, cut to the 89 below, and a full channel becomes 89 as well; the factor and that
    // alpha have to change together.
    const auto scaled = [](std::uint8_t c) {
      return static_cast<std::uint8_t>(static_cast<float>(c) * 0.35f);
    };
    preview.fill = Color32::from_rgba_premultiplied(scaled(style.selection_fill[0]),
                                                    scaled(style.selection_fill[1]),
                                                    scaled(style.selection_fill[2]), 89);
    preview.stroke = tk::Stroke{2.0f, opaque(style.selection_border)};
    preview.show(body, [&](Ui &inside) {
      inside.style_mut().spacing.item_spacing.y = 8.0f;
      tk::Frame chip;
      chip.fill = opaque(style.username_background);
      chip.corner_radius = tk::CornerRadius::same(7.0f);
      chip.inner_margin = tk::Margin::symmetric(6.0f, 3.0f);
      inside.horizontal([&](Ui &line) {
        chip.show(line, [&](Ui &c) {
          // The user's own name and colour are used when known; otherwise a sample name is
          // painted.
          if (active_profile) {
            msu::username_preview(
                c, active_profile->username_label(),
                name_effect_ui::username_paint_from_value(active_profile->username_color));
          } else {
            name_effect_ui::UsernamePaint paint;
            paint.start = username_blue;
            msu::username_preview(c, "@username", paint);
          }
        });
        // The group spans the page, however short the name.
        line.allocate_space({std::max(line.available_size().x, 0.0f), 0.0f});
      });
      inside.colored_label(settings_ui::text_colour, tr("Пример сообщения", "Example message"));
    });
    const tk::Response save_style =
        prefs::settings_action_button(body, tr("Сохранить для всех", "Save for everyone"),
                                      m.editor_dirty && editable, "save-message-style");
    ui::probe::record(body.ctx(), "save-message-style", save_style);
    if (save_style.clicked && m.editor_dirty && editable) save_own_message_style();
    // Checked after the save button, so the spinner shows in the frame that starts the job. The
    // timed repaint keeps it moving when there is no input.
    if (m.pending_job) {
      screens::security_page::spinner(body, ctx.input().time);
      ctx.request_repaint_after(0.1);
    }
    if (!m.status.empty()) body.colored_label(settings_ui::text_colour, m.status);
  });
}

} // namespace app
