// The panel above the composer while replying, editing or forwarding: what the next send does,
// a Cancel button, and while editing a message with files the chips that replace or remove them.
#include "screens/chat_overlays.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"
#include "screens/chat_area.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/glass.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::chat_overlays {
namespace {

using client_core::models::Message;
using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

using chat_area::kMutedText;
using chat_area::shown_chars;
// Text colours for the light chips; the strip below them takes its colours from chat_area.
constexpr Color32 kDarkText = Color32::from_rgb(16, 22, 31);
constexpr Color32 kWeakText = Color32::from_rgb(108, 119, 132);
constexpr std::string_view download_others_text =
    "Download the other files before replacing one attachment.";

// Points into app.messages, so the result holds only until that list changes. Null both when
// nothing is being edited and when the edited message is not among the loaded ones; callers must
// handle the second case while editing_message_id is still set.
const Message *edited_message(const app::MessengerApp &app) {
  if (!app.editing_message_id) return nullptr;
  for (const Message &m : app.messages)
    if (m.id == *app.editing_message_id) return &m;
  return nullptr;
}

// The plain file case breaks out to the final return, so a value outside the four enumerators also
// gets the files icon.
AppIcon kind_icon(attachment_files::AttachmentKind kind) {
  switch (kind) {
  case attachment_files::AttachmentKind::image:
    return AppIcon::photo;
  case attachment_files::AttachmentKind::video:
    return AppIcon::video;
  case attachment_files::AttachmentKind::audio:
    return AppIcon::audio_files;
  case attachment_files::AttachmentKind::file:
    break;
  }
  return AppIcon::files;
}

// Clamps before the cast because converting an out-of-range float to an 8-bit integer is
// undefined. The fraction is cut off, not rounded: 134.9 gives 134.
std::uint8_t alpha(float value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

// Made on first use and then kept in the app. The caller gets a shared pointer, so a dialog thread
// keeps the object alive by itself.
std::shared_ptr<file_dialog::FileDialog> dialog(app::MessengerApp &app) {
  auto &d = app.chat_overlays.file_dialog;
  if (!d) d = file_dialog::portal_file_dialog();
  return d;
}

// Opens the dialog on its own thread; one at a time.
void start_pick(app::MessengerApp &app, std::optional<std::size_t> chip, int64_t message_id) {
  auto &o = app.chat_overlays;
  // A set file_pick means an answer is still awaited. take_pick or Cancel frees the slot, and
  // until then further clicks do nothing.
  if (o.file_pick) return;
  FilePick pick;
  pick.chip = chip;
  pick.message_id = message_id;
  // The captures are copied or evaluated here on the interface thread, and the body works through
  // them without touching app. The answer is shared with the pick stored below, so a dialog that
  // finishes at once loses nothing.
  std::thread([shown = dialog(app), answer = pick.answer, done = app.worker_done()] {
    auto chosen = attachment_files::pick_message_files_answer(*shown, false);
    {
      // The lock covers just the hand-over, and it is released before done() runs, so whoever
      // reacts to that call finds the result in place.
      const std::lock_guard lock(answer->mutex);
      answer->result = std::move(chosen);
    }
    done();
  }).detach();
  o.file_pick = std::move(pick);
}

// False for an empty path and also when the lookup fails: the error_code overload reports a
// failure as false instead of throwing.
bool local_file_exists(std::string_view path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(std::filesystem::path(path), error);
}

// Has two modes. Once a replacement list exists, one entry is swapped in it. Before that, the
// whole list is built from the message's attachments, because saving the edit hands over
// replacement_files as the full set. With attachments A, B, C and i = 1 the list becomes A's path,
// p, C's path.
void replace_one(app::MessengerApp &app, const Message &message, std::size_t i,
                 const std::string &p) {
  auto &o = app.chat_overlays;
  if (o.replacing_attachments) {
    // The index was taken when the dialog opened and the list may have become shorter since, so an
    // index past the end is ignored.
    if (i < o.replacement_files.size()) o.replacement_files[i] = p;
    return;
  }
  std::vector<std::string> list;
  for (std::size_t k = 0; k < message.attachments.size(); ++k) {
    if (k == i) {
      list.push_back(p);
      continue;
    }
    const std::string path = common::utf8::trimmed(message.attachments[k].local_path);
    // A kept attachment has to exist on this device to be listed again. One missing file ends the
    // whole replacement with a status text.
    if (!local_file_exists(path)) {
      app.status = app.tr(download_others_text, download_others_text);
      return;
    }
    list.push_back(path);
  }
  // Stored after the loop has finished, so the early return above leaves the edit as it was.
  o.replacement_files = std::move(list);
  o.replacing_attachments = true;
}

// The dialog's answer once it came: for the message still edited, else dropped.
void take_pick(app::MessengerApp &app, const Message *message) {
  // Polled from the painting of the panel; it returns at once while no dialog was started or its
  // answer is still missing.
  auto &o = app.chat_overlays;
  if (!o.file_pick) return;
  // Two layers: an empty optional means the dialog has not answered yet, while a filled one holds
  // either the chosen paths or an error text.
  std::optional<std::expected<std::vector<std::string>, std::string>> result;
  {
    const std::lock_guard lock(o.file_pick->answer->mutex);
    // Moving from a filled optional leaves it filled with a moved-from value. That is harmless
    // here because file_pick is reset below before it could be read a second time.
    result = std::move(o.file_pick->answer->result);
  }
  if (!result) return;
  // The slot is freed before the answer is judged, so an error, an empty choice or an answer for
  // another message still lets the next click open a dialog.
  const FilePick pick = std::move(*o.file_pick);
  o.file_pick.reset();
  if (!*result) {
    app.status = result->error();
    return;
  }
  // The message id was noted when the dialog opened. If the user has moved on to editing another
  // message, the files must not land in that one.
  if ((*result)->empty() || message == nullptr || message->id != pick.message_id) return;
  if (!pick.chip) {
    o.replacement_files = std::move(**result);
    o.replacing_attachments = true;
  } else {
    // A chip stands for one file, so the first path is used and further ones are dropped.
    replace_one(app, *message, *pick.chip, (*result)->front());
  }
}

// Removing the last file leaves an empty list with replacing_attachments still true. That flag,
// not the list's size, marks a replacement: save_edited_message then passes an empty set of paths,
// which differs from passing none.
void remove_one(app::MessengerApp &app, const Message &message, std::size_t i) {
  auto &o = app.chat_overlays;
  if (o.replacing_attachments) {
    if (i < o.replacement_files.size())
      o.replacement_files.erase(o.replacement_files.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  o.replacement_files = attachment_files::remaining_attachment_paths(message.attachments, i);
  o.replacing_attachments = true;
}

// The index counts in the list that was painted: the message's attachments before a replacement
// began, replacement_files afterwards.
struct ChipClick {
  std::size_t index = 0;
  bool remove = false;
};

// Paints the header and the chips and reports a click without acting on it; when several chips
// report one in the same frame, the last wins.
std::optional<ChipClick> paint_chips(app::MessengerApp &app, ui::toolkit::Ui &ui,
                                     const Message &message, Rect panel) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const auto &o = app.chat_overlays;
  const bool replacing = o.replacing_attachments;
  const auto chips =
      replacing ? attachment_files::chips_from_paths(o.replacement_files, app.tr("файлы", "files"))
                : attachment_files::chips_from_attachments(message.attachments);
  // An empty replacement list still takes the room of one chip, where "No files" is written.
  // preview_extra_height counts the same way; change both together or the grid will not fit the
  // panel's height.
  const std::size_t n = replacing ? std::max<std::size_t>(chips.size(), 1) : chips.size();
  const ChipGrid grid = chip_grid(panel.width(), n, replacing);
  const float gl = panel.min.x + 16, pt = panel.min.y;
  {
    ui::toolkit::Ui header =
        ui.child_ui(Rect{{gl, pt + 3}, {panel.max.x - 16, pt + 23}},
                    ui::toolkit::Layout::top_down(), Id::from_text("edit-files-header"));
    attachment_files::edit_files_header(header, app.tr("Выбрано файлов:", "Selected files:"),
                                        replacing);
  }
  if (chips.empty()) {
    painter.text({gl, pt + grid.first_row + 23}, {0.0f, 0.0f}, app.tr("Файлов нет", "No files"),
                 FontId{12.5f, FontFamily::proportional()}, kWeakText);
    return std::nullopt;
  }
  std::optional<ChipClick> clicked;
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const Rect chip = chip_rect(grid, gl, pt, i);
    const float mid = (chip.min.y + chip.max.y) * 0.5f;
    auto response = ui.interact(chip, Id::from_text("edit-attachment-chip").with(i),
                                ui::toolkit::Sense::click_only());
    // Lies inside the chip: for a chip from x = 100 to 300 the centre is 283 and the square runs
    // from 272 to 294.
    const Rect remove_rect = Rect::from_center_size({chip.max.x - 17, mid}, {22, 22});
    auto remove = ui.interact(remove_rect, Id::from_text("edit-attachment-remove").with(i),
                              ui::toolkit::Sense::click_only());
    response.on_hover_text("Replace");
    remove.on_hover_text("Remove");
    if (ui::probe::recording(ctx)) {
      ui::probe::record(ctx, "edit-attachment-chip#" + std::to_string(i), response);
      ui::probe::record(ctx, "edit-attachment-remove#" + std::to_string(i), remove);
    }
    // The hover values scale the opacity: at a = 0 the outline has alpha 100 and no tint is drawn,
    // at a = 1 they are 135 and 56.
    const float a =
        ctx.animate_bool(Id::from_text("edit-attachment-chip-hover").with(i), response.hovered);
    const float b =
        ctx.animate_bool(Id::from_text("edit-attachment-remove-hover").with(i), remove.hovered);
    const CornerRadius r8 = CornerRadius::same(8.0f);
    painter.rect_filled(chip, r8, Color32::from_rgba_premultiplied(255, 255, 255, 210));
    if (a > 0.01f)
      painter.rect_filled(chip, r8, Color32::from_rgba_unmultiplied(206, 231, 255, alpha(56 * a)));
    painter.rect_stroke(
        chip.shrunk(0.5f), r8,
        {1.0f, Color32::from_rgba_unmultiplied(151, 193, 241, alpha(35 * a + 100))});
    const Rect square = Rect::from_center_size({chip.min.x + 17, mid}, {22, 22});
    painter.rect_filled(square, CornerRadius::same(6.0f),
                        Color32::from_rgba_unmultiplied(151, 193, 241, 72));
    ui::icons::paint_app_icon(painter, square.shrunk(3.0f), kind_icon(chips[i].kind),
                              chat_area::kAccentBlue);
    painter.circle_filled(remove_rect.center(), 10.0f,
                          Color32::from_rgba_unmultiplied(132, 143, 156, alpha(58 * b + 120)));
    ui::icons::paint_app_icon(painter, remove_rect.shrunk(5.0f), AppIcon::close,
                              ui::toolkit::kWhite);
    const float tx = square.max.x + 7;
    // The room between the icon and the remove button, less 7 on both sides. For a chip from x =
    // 100 to 300, tx is 135 and the width 272 - 7 - 135 = 130. The floor of 36 keeps a narrow chip
    // from giving a zero or negative width.
    const float tw = std::max(remove_rect.min.x - 7 - tx, 36.0f);
    const auto old_clip = ui.clip_rect();
    // The texts are shortened by an estimated character width, so wide letters could still run
    // over; the clip cuts them. It is put back below, or the next chip would be drawn inside this
    // one's text area.
    ui.set_clip_rect(old_clip.intersected({{tx, chip.min.y}, {tx + tw, chip.max.y}}));
    painter.text({tx, chip.min.y + 8}, {0.0f, 0.5f},
                 screens::chat_rows::one_line_text(chips[i].name, shown_chars(tw, 6.5f)),
                 FontId{12.5f, FontFamily::proportional()}, kDarkText);
    painter.text({tx, chip.max.y - 8}, {0.0f, 0.5f},
                 screens::chat_rows::one_line_text(chips[i].subtitle, shown_chars(tw, 5.9f)),
                 FontId{11.0f, FontFamily::proportional()}, kWeakText);
    ui.set_clip_rect(old_clip);
    // Tested first because the remove square is part of the chip's area: if both report a click,
    // it counts as a removal.
    if (remove.clicked)
      clicked = ChipClick{i, true};
    else if (response.clicked)
      clicked = ChipClick{i, false};
  }
  return clicked;
}

} // namespace

// The height the chips need above the 46-high strip. Zero when there is nothing to show there, in
// which case paint_preview_panel paints no chips.
float preview_extra_height(const app::MessengerApp &app, float panel_width) {
  const Message *message = edited_message(app);
  if (message == nullptr) return 0;
  const auto &o = app.chat_overlays;
  const std::size_t n = o.replacing_attachments
                            ? std::max<std::size_t>(o.replacement_files.size(), 1)
                            : message->attachments.size();
  if (n == 0) return 0;
  return chip_grid(panel_width, n, o.replacing_attachments).height - 46.0f;
}

void paint_preview_panel(app::MessengerApp &app, ui::toolkit::Ui &ui, const FrameParts &parts,
                         std::string_view title, std::string_view body, double now) {
  // The caller must have a preview panel in the layout: the optional is read without a check.
  const Rect panel = *parts.layout->preview_panel;
  const float xs = panel.min.x, pr = panel.max.x, pb = panel.max.y;
  // Measured from the bottom edge, so the strip stays in place while chips make the panel taller
  // at its top.
  const Rect strip{{xs, pb - 46}, {pr, pb}};
  const bool editing = app.editing_message_id.has_value();
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const CornerRadius radius = chat_area::pill_radius(strip);
  if (editing)
    ui::glass::paint_glass_backdrop_blur(painter, strip, parts.area, radius, app.background_texture,
                                         now);
  else
    ui::glass::paint_legacy_glass_backdrop_blur(painter, strip, parts.area, radius,
                                                app.background_texture, now);
  painter.rect_stroke(strip.shrunk(0.5f), radius,
                      {1.0f, Color32::from_rgba_premultiplied(96, 96, 96, 96)});
  painter.rect_filled({{xs + 14, pb - 37}, {xs + 17, pb - 9}}, CornerRadius::same(2.0f),
                      chat_area::kAccentBlue);
  painter.text({xs + 28, pb - 38}, {0.0f, 0.0f}, title, FontId{13.5f, FontFamily::proportional()},
               chat_area::kTitleWhite);
  // Keeps the body text clear of the buttons. While editing, a 600-wide panel leaves 600 - 248 =
  // 352 for it, ending at pr - 220, before the replace button's left edge at pr - 194. Otherwise
  // it ends at pr - 44, before Cancel at pr - 36.
  const float reserve = editing ? 248.0f : 72.0f;
  painter.text({xs + 28, pb - 15}, {0.0f, 0.5f},
               screens::chat_rows::one_line_text(body, shown_chars(pr - xs - reserve, 7.0f)),
               FontId{15.0f, FontFamily::proportional()}, kMutedText);

  auto &o = app.chat_overlays;
  const float line = pb - 23;
  bool pick_all = false, reset = false;
  if (editing) {
    const Rect replace_rect = Rect::from_center_size({pr - 132, line}, {124, 28});
    const Id replace_id = Id::from_text("compact-text-button").with("edit-replace-files");
    auto replace = ui.interact(replace_rect, replace_id, ui::toolkit::Sense::click_only());
    const std::string label =
        o.replacing_attachments
            ? app.tr("файлы", "files") + ": " + std::to_string(o.replacement_files.size())
            : app.tr("Заменить файлы", "Replace files");
    replace =
        buttons::paint_text_button_response(ui, replace_rect, replace, label, true, replace_id);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "edit-replace-files", replace);
    // Clicks are only noted here and carried out after the painting.
    pick_all = replace.clicked;
    if (o.replacing_attachments) {
      const Rect reset_rect = Rect::from_center_size({pr - 62, line}, {28, 28});
      auto response = ui.interact(reset_rect, Id::from_text("edit-replace-reset"),
                                  ui::toolkit::Sense::click_only());
      response = buttons::paint_icon_button_response(ui, reset_rect, response, AppIcon::clear,
                                                     app.tr("Сбросить", "Reset"), false);
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "edit-replace-reset", response);
      reset = response.clicked;
    }
  }
  const Rect cancel_rect = Rect::from_center_size({pr - 24, line}, {24, 24});
  auto cancel = ui.interact(cancel_rect, Id::from_text("composer-mode-cancel"),
                            ui::toolkit::Sense::click_only());
  cancel = buttons::paint_icon_button_response(ui, cancel_rect, cancel, AppIcon::close,
                                               app.tr("Отменить", "Cancel"), false);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "composer-mode-cancel", cancel);

  std::optional<ChipClick> chip;
  // May be null while editing is true, if the message is not loaded. The chips are then left out
  // and the replace button has no effect, but Cancel still works.
  const Message *message = edited_message(app);
  if (editing && message != nullptr && panel.height() > 46.0f)
    chip = paint_chips(app, ui, *message, {panel.min, {pr, pb - 46}});

  // The actions come after the painting: a chip's list never changes under its own loop.
  if (cancel.clicked) {
    // The panel serves replying, editing and forwarding, so Cancel clears the state of all three.
    // Dropping file_pick also discards the answer of a dialog that is still open.
    app.end_edit_mode();
    o.file_pick.reset();
    o.replacement_files.clear();
    o.replacing_attachments = false;
    app.reply_to_message_id.reset();
    app.window_layer.pending_forward_ids.clear();
    app.window_layer.pending_forward_preview.clear();
    return;
  }
  // One action per frame, with Reset ahead of the others. It returns to the message's own
  // attachments by clearing the flag along with the list.
  if (reset) {
    o.replacement_files.clear();
    o.replacing_attachments = false;
  } else if (pick_all && message != nullptr) {
    start_pick(app, std::nullopt, message->id);
  } else if (chip && message != nullptr) {
    if (chip->remove)
      remove_one(app, *message, chip->index);
    else
      start_pick(app, chip->index, message->id);
  }
  // Runs after the clicks, and message is still valid here because none of the branches above
  // changes app.messages.
  take_pick(app, message);
}

} // namespace screens::chat_overlays
