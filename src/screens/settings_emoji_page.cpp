// The settings page "Emoji and GIFs": the two search modes, the user's own emoji tags (edit,
// filter, delete) and the saved GIFs. The page edits a copy of the held preferences each frame
// and saves it at once when something changed; a refused save drops the copy, so the held
// preferences (and the file) stay as they were while the fields keep what the user typed.
#include <algorithm>

#include "app/messenger_app.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/emoji_picker.hpp"
#include "screens/settings_window.hpp"
#include "ui/buttons.hpp"
#include "ui/input_frame.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace app {

namespace prefs = client_preferences_ui;
namespace settings_ui = screens::settings_window;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Response;
using ui::toolkit::Sense;
using ui::toolkit::Stroke;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

constexpr Color32 tag_blue = Color32::from_rgb(42, 139, 224);
constexpr float list_max_height = 240.0f;
constexpr float row_height = 40.0f;

// One line field in the shared input frame; `width` none fills the row.
Response line_field(Ui &ui, std::string &text, std::string_view id, std::string_view hint,
                    std::size_t limit, std::optional<float> width) {
  ui::toolkit::PlainBuffer buffer(text);
  // Without a given width the field takes the row less the input frame's margin on both sides, so
  // the frame itself still fits. The width passed on is at least 1, even in a row narrower than
  // the margins.
  const float w = width.value_or(ui.available_size().x - 2 * screens::input_frame::kMarginX);
  auto edit = ui::toolkit::TextEdit::single_line(buffer)
                  .id(ui.id().with(id))
                  .char_limit(limit)
                  .desired_width(std::max(w, 1.0f));
  if (!hint.empty()) edit.hint_text(std::string(hint));
  const Response r = screens::input_frame::unified_text_edit(ui, edit);
  ui::probe::record(ui.ctx(), id, r);
  return r;
}

// The row's button: the glyph and its tags, cut to the button with the whole text on hover.
Response tag_entry_button(Ui &ui, std::string_view text, float width) {
  Response r = ui.allocate_response({width, 34.0f}, Sense::click_only());
  const CornerRadius radius = CornerRadius::same(std::uint8_t{10});
  ui.painter().rect_filled(r.rect, radius, buttons::rgba(tag_blue, 18));
  ui.painter().rect_stroke(r.rect, radius, Stroke{1.0f, buttons::rgba(tag_blue, 80)});
  const Rect inner = r.rect.shrunk(10.0f);
  // The text is laid out at its full length and cut only by the clip below. That clip is
  // intersected with the list's own, so a row scrolled partly out of view does not paint over its
  // surroundings.
  auto galley = ui.ctx().fonts().layout_text(text, FontId{14.0f, FontFamily::proportional()},
                                             settings_ui::text_colour);
  ui.painter()
      .with_clip_rect(inner.expanded(4.0f).intersected(ui.clip_rect()))
      .galley({inner.min.x, r.rect.center().y - galley->size().y / 2}, galley,
              settings_ui::text_colour);
  // The hover text appears only when something is cut: a button 200 wide has 180 for the text, so
  // a text of 190 gets it and one of 170 does not.
  if (galley->size().x > inner.width()) r.on_hover_text(text);
  return r;
}

} // namespace

// Changes from the check boxes, the tag editor and the list all go into `copy` and raise
// `changed`; one save near the end covers them all. The typed texts and the status line live in
// `client_preferences` outside the copied preferences, so they last from frame to frame whether or
// not anything is saved.
void MessengerApp::settings_emoji_page(Ui &ui) {
  prefs::PreferencesUi &p = client_preferences;
  const bool en = english();
  const auto pick = [en](std::string_view english_text, std::string_view russian) {
    return std::string(en ? english_text : russian);
  };
  settings_rows::settings_page_header(ui, tr("Emoji и GIF", "Emoji and GIFs"), tr("Назад", "Back"),
                                      window_layer.settings_page);

  prefs::Preferences copy = p.preferences;
  bool changed = false;

  const Response built_in = toggle_rows::glass_checkbox(
      ui, copy.emoji.built_in,
      pick("Search built-in names and tags", "Поиск по стандартным названиям и тегам"));
  ui::probe::record(ui.ctx(), "emoji-built-in", built_in);
  const Response custom = toggle_rows::glass_checkbox(
      ui, copy.emoji.custom, pick("Search my tags", "Поиск по моим тегам"));
  ui::probe::record(ui.ctx(), "emoji-custom", custom);
  // Assigned here and only ever raised to true further down, so no later step can lose a change
  // made by the check boxes.
  changed = built_in.changed || custom.changed;

  ui.scope([&](Ui &body) {
    body.style_mut().spacing.item_spacing.y = 10.0f;
    body.colored_label(
        settings_ui::secondary_colour,
        pick("Add an emoji and semicolon-separated tags. Search also accepts #tag.",
             "Добавьте emoji и теги через «;» или запятую. В поиске можно писать #тег."));

    body.horizontal([&](Ui &row) {
      const Response chooser = prefs::settings_action_button(
          row, pick("Choose emoji", "Выбрать emoji"), true, "tag-emoji-picker");
      ui::probe::record(row.ctx(), "tag-emoji-picker", chooser);
      if (auto glyph = emoji_picker.show(row, chooser, en, copy.emoji)) {
        // A picked emoji brings its own tags into the field for editing. One without tags empties
        // the field, so the tags of the emoji edited before are not saved to it by mistake. The
        // pick alone saves nothing.
        const auto own = copy.emoji.tags.find(*glyph);
        p.tags_input =
            own == copy.emoji.tags.end() ? std::string() : prefs::joined_tags(own->second);
        // The move comes after the lookup, which still needs the glyph.
        p.emoji_input = std::move(*glyph);
        row.ctx().close_popup(emoji_picker::popup_id(chooser.id));
      }
      line_field(row, p.emoji_input, "tag-emoji-input", {}, 64, 90.0f);
    });
    line_field(body, p.tags_input, "tag-input", pick("work; favorite", "работа; любимое"), 1000,
               std::nullopt);

    if (prefs::settings_action_button(body, pick("Save tags", "Сохранить теги"), true, "save-tags")
            .clicked) {
      // Success means the copy now holds the tags and is to be saved. A refusal only sets the
      // status text in the interface language; it does not raise `changed`, and both fields keep
      // their text.
      if (prefs::set_emoji_tags(copy.emoji, p.emoji_input, p.tags_input))
        changed = true;
      else
        p.status = en ? prefs::wrong_emoji_english : prefs::wrong_emoji_russian;
    }
    body.separator();
    line_field(body, p.tag_filter, "tag-filter", pick("Filter tags", "Фильтр тегов"), 100,
               std::nullopt);

    // The tagged emojis, only the rows in view laid out.
    const std::vector<std::string_view> shown = prefs::filtered_tagged(copy.emoji, p.tag_filter);
    // Deletion waits until the list is drawn: `tags` refers into the map, and the later rows still
    // look up their glyphs there, so erasing inside the loop could break them.
    std::optional<std::string> removed;
    // A row takes its 40 points plus the spacing of 10 set above, so 50. Three emojis need 150 and
    // the list is just that high; ten need 500 and scroll inside 240.
    const float step = row_height + body.spacing().item_spacing.y;
    const float needed = static_cast<float>(shown.size()) * step;
    ui::toolkit::ScrollArea::vertical()
        .id_salt("emoji-tag-list")
        .auto_shrink(false)
        .max_height(std::min(list_max_height, needed))
        .show(body, [&](Ui &list) {
          const float width = std::max(list.available_size().x, 1.0f);
          // The height of all rows is claimed at once, so the scroll range is right although only
          // some rows are laid out.
          const Rect all = list.allocate_space({width, needed});
          const Rect clip = list.clip_rect();
          // The view is given relative to the top of the list. Scrolled down by 120 in a list 240
          // high it reaches from 120 to 360, which rows 2 to 7 overlap, counted from 0.
          const auto range = emoji_picker::visible_rows(clip.min.y - all.min.y,
                                                        clip.max.y - all.min.y, step, shown.size());
          for (std::size_t i = range.first; i < range.end; ++i) {
            const std::string glyph(shown[i]);
            const std::vector<std::string> &tags = copy.emoji.tags.at(glyph);
            // The place follows from the index alone, so the skipped rows above need no layout.
            const Rect row_rect = Rect::from_min_size(
                {all.min.x, all.min.y + static_cast<float>(i) * step}, {width, row_height});
            // The id is built from the glyph and not from the index, so a row keeps its identity
            // when the filter or a deletion moves it.
            Ui row = list.child_ui(row_rect, ui::toolkit::Layout::left_to_right(),
                                   list.id().with("tag-row").with(glyph));
            const std::string text = glyph + "  " + prefs::joined_tags(tags);
            // 128 points are kept for the Delete button, and the entry is never narrower than 80:
            // a row of 300 gives it 172.
            const Response entry =
                tag_entry_button(row, text, std::max(row.available_size().x - 128.0f, 80.0f));
            ui::probe::record(row.ctx(), "tag-row-" + glyph, entry);
            // Loads the entry into the two fields above for editing. They were drawn earlier in
            // this frame, so the text shows there from the next one, and the preferences stay
            // unchanged until Save tags is clicked.
            if (entry.clicked) {
              p.emoji_input = glyph;
              p.tags_input = prefs::joined_tags(tags);
            }
            const Response del =
                prefs::settings_action_button(row, pick("Delete", "Удалить"), true, "delete-tags");
            ui::probe::record(row.ctx(), "delete-tags-" + glyph, del);
            if (del.clicked) removed = glyph;
          }
        });
    // An emoji without an entry in the map is simply untagged, so erasing the key removes all its
    // tags and its row. The fields above are not cleared and can still save it again.
    if (removed) {
      copy.emoji.tags.erase(*removed);
      changed = true;
    }
    body.separator();
    // The saved GIFs, managed through the GIF picker's body; what it returns is ignored.
    if (active_profile) {
      bind_gif_account();
      (void)gif_picker.contents_mode(body, ui::toolkit::Id::from_text("settings-saved-gifs"),
                                     active_profile->id, en, false, true, true);
    }

    if (changed) {
      // The copy replaces the held preferences only after the save succeeded, so it is moved from
      // here and not before.
      if (auto saved = save_client_preferences(copy); saved) {
        p.preferences = std::move(copy);
        p.status = pick("Saved", "Сохранено");
      } else {
        // The error text becomes the status line as it is.
        p.status = std::move(saved.error());
      }
    }
    // Drawn after the save, so the outcome shows in the same frame. On this page the text stays
    // until another result replaces it.
    if (!p.status.empty()) body.colored_label(settings_ui::text_colour, p.status);
  });
}

} // namespace app
