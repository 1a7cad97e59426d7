// The end of the window layer: the microphone permission dialog's gate and the attachment draft
// panel, where picked, pasted or dropped files wait to be sent.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <span>

#include "app/messenger_app.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_draft.hpp"
#include "screens/attachment_draft_previews.hpp"
#include "screens/attachment_files.hpp"
#include "screens/attachment_menu.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/form_fields.hpp"
#include "ui/image_textures.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"

namespace {

namespace ad = screens::attachment_draft;
namespace af = screens::attachment_files;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

const Color32 blue = Color32::from_rgb(42, 139, 224);
const Color32 dark_text = Color32::from_rgb(16, 22, 31);
const Color32 grey_text = Color32::from_rgb(108, 119, 132);

// "PNG | 1.2 MB": the extension in upper case and the size.
std::string file_line(const std::string &path, std::string_view unknown_size) {
  // Only the last extension counts: "photo.tar.gz" gives "GZ". A name such as ".profile" has no
  // extension for the library, and "name." leaves an empty one once the dot is cut, so both end up
  // as "FILE".
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  // Only the ASCII letters change; the bytes of a longer UTF-8 character lie outside a..z and pass
  // through whole.
  for (char &c : extension)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (extension.empty()) extension = "FILE";
  // The overload with an error code does not throw, so a file that was deleted while the draft is
  // open still gets its line, with `unknown_size` in place of the number. On an error `size` holds
  // no real size, which is why `error` is tested before it is formatted.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return extension + " | " +
         (error ? std::string(unknown_size) : af::size_text(static_cast<int64_t>(size)));
}

// A line of text at `size` points in `colour`, taking its own height.
void text_line(Ui &ui, std::string_view text, float size, Color32 colour) {
  // The text is laid out first, because its height is known only afterwards. The space is then
  // allocated from the galley's size, and only after that is the galley moved to the painter.
  auto galley = ui.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour,
                                             ui.available_size().x);
  const Rect r = ui.allocate_space(galley->size());
  ui.painter().galley(r.min, std::move(galley), colour);
}

// The file at `i` leaves the draft with its spoiler flag and, when it was a pasted image that no
// other entry names, the draft's hold on it.
void remove_draft_file(ad::AttachmentDraft &draft, std::size_t i) {
  if (i >= draft.paths.size()) return;
  // A copy, not a reference: the entry is erased on the next line, and the path is still needed to
  // find its owner.
  const std::string path = draft.paths[i];
  draft.paths.erase(draft.paths.begin() + static_cast<std::ptrdiff_t>(i));
  // The flags may be fewer than the paths until the layer evens them out, so a missing flag is no
  // error here.
  if (i < draft.spoilers.size())
    draft.spoilers.erase(draft.spoilers.begin() + static_cast<std::ptrdiff_t>(i));
  // An owner goes only when it matches the removed path and none of those left. With the paths a,
  // b, a, removing the first a keeps its owner for the last one; removing that one as well lets it
  // go. The test has to run after the erase, or the entry would find itself among the others.
  std::erase_if(draft.owned_files, [&](const auto &owner) {
    return owner->matches(path) && std::ranges::none_of(draft.paths, [&](const std::string &other) {
             return owner->matches(other);
           });
  });
}

// A picture that cannot be decoded shows as the file it is.
ui::icons::AppIcon kind_icon(ui::toolkit::Context &ctx, const std::string &path) {
  // Asked before the kind, since a broken picture still has an image's extension. While the
  // picture is being read this is false, so the photo icon shows until the outcome is known.
  if (screens::attachment_draft_previews::draft_picture_failed(ctx, path))
    return ui::icons::AppIcon::files;
  switch (af::attachment_kind_from_path(path)) {
  case af::AttachmentKind::image:
    return ui::icons::AppIcon::photo;
  case af::AttachmentKind::video:
    return ui::icons::AppIcon::video;
  case af::AttachmentKind::audio:
    return ui::icons::AppIcon::audio_files;
  case af::AttachmentKind::file:
    break;
  }
  return ui::icons::AppIcon::files;
}

// A path that ends in a separator has no last component, so it shows as "file" instead of an empty
// label.
std::string file_name(const std::string &path) {
  std::string name = std::filesystem::path(path).filename().string();
  return name.empty() ? "file" : name;
}

// A file that goes hidden: the same cover its bubble will show, never revealed in the draft.
void paint_spoiler_cover(Ui &ui, Rect rect, ui::toolkit::Id id) {
  screens::attachment_bubbles::paint_media_spoiler(ui, rect, id, false, std::nullopt);
}

namespace previews = screens::attachment_draft_previews;

// A file's picture covering its rounded square on the dark backing pictures sit on.
void paint_preview(Ui &ui, Rect rect, const screens::avatars::SizedTexture &texture,
                   std::uint8_t radius) {
  const auto corners = ui::toolkit::CornerRadius::same(radius);
  // The backing goes down first, so the transparent parts of a picture show this dark colour and
  // not the light card below.
  ui.painter().rect_filled(rect, corners, Color32::from_rgba_premultiplied(10, 14, 18, 232));
  ui::image_textures::paint_texture_cover_rounded(ui.painter(), texture, rect, corners,
                                                  ui::toolkit::kWhite);
}

constexpr float tile_gap = 6.0f;

// The tiles of several files: columns as `selection_tiles` sets them, each row as high as the
// strip's rule gives it.
std::vector<Rect> strip_tiles(Rect rect, std::size_t file_count, std::span<const float> heights) {
  // Only the column count and the left and right edges come from here; the tops are counted anew
  // below, because rows may differ in height. A tile's own height serves just where `heights` has
  // no entry for its row.
  const ad::SelectionTiles columns = ad::selection_tiles(rect, file_count);
  std::vector<Rect> tiles;
  float y = rect.min.y;
  for (std::size_t i = 0; i < columns.tiles.size(); ++i) {
    const std::size_t row = i / std::max<std::size_t>(columns.columns, 1);
    // At the first tile of each later row, y moves down by the row above and the gap. With 2
    // columns and a first row 120 high, tile 2 starts 126 below the top, and tile 3 keeps that y.
    // `heights` therefore needs an entry for every row above the last; the layer works them out
    // with the column count for the same width.
    if (i > 0 && i % columns.columns == 0) y += heights[row - 1] + tile_gap;
    const float h = row < heights.size() ? heights[row] : columns.tiles[i].height();
    tiles.push_back(Rect{{columns.tiles[i].min.x, y}, {columns.tiles[i].max.x, y + h}});
  }
  return tiles;
}

// The preview block: one file as a card with its kind and size, several as up to six tiles.
void paint_attachment_draft_selection(Ui &ui, Rect rect, const std::vector<std::string> &paths,
                                      const std::vector<bool> *spoilers,
                                      std::string_view unknown_size,
                                      std::span<const previews::DraftAttachmentPreviewItem> items,
                                      std::span<const float> heights) {
  // An index past the items, or an item whose texture is not there yet, gives no picture, and the
  // callers below then draw an icon.
  const auto preview = [&](std::size_t i) {
    return i < items.size() ? items[i].texture : std::nullopt;
  };
  // A null `spoilers` means that nothing is hidden, whatever the draft's flags say.
  const auto hidden = [&](std::size_t i) {
    return spoilers != nullptr && i < spoilers->size() && (*spoilers)[i];
  };
  const Color32 light_blue = Color32::from_rgb(151, 193, 241);
  const auto radius = [](std::uint8_t r) { return ui::toolkit::CornerRadius::same(r); };
  if (paths.size() == 1) {
    ui.painter().rect_filled(rect, radius(8), Color32::from_rgba_premultiplied(248, 252, 255, 224));
    ui.painter().rect_stroke(rect.shrunk(0.5f), radius(8),
                             ui::toolkit::Stroke{1.0f, light_blue.gamma_multiply(86.0f / 255.0f)});
    // The picture's place is 76 wide and 28 less than the card high, so a card of 104 makes it a
    // true square of 76 by 76.
    const Rect square{{rect.min.x + 14.0f, rect.min.y + 14.0f},
                      {rect.min.x + 90.0f, rect.max.y - 14.0f}};
    // The cover is tested before the picture, so a hidden file does not show its content even when
    // its texture is ready.
    if (hidden(0)) {
      paint_spoiler_cover(ui, square, ui::toolkit::Id::from_text("draft-media-spoiler"));
    } else if (const auto picture = preview(0)) {
      paint_preview(ui, square, *picture, 8);
    } else {
      ui.painter().rect_filled(square, radius(8), light_blue.gamma_multiply(72.0f / 255.0f));
      ui::icons::paint_app_icon(ui.painter(), Rect::from_center_size(square.center(), {38, 38}),
                                kind_icon(ui.ctx(), paths[0]), blue);
    }
    // The text starts 14 to the right of the picture's edge at 90. The name is cut by an estimate
    // of 7 points a character: a card 416 wide leaves 416 - 16 - 104 = 296, so 42 characters. A
    // narrow card still counts as 80 wide, which gives 11.
    const float column = rect.min.x + 104.0f;
    const float room = std::max(80.0f, rect.max.x - 16.0f - column);
    const auto chars = static_cast<std::size_t>(std::max(8.0f, std::floor(room / 7.0f)));
    ui.painter().text({column, rect.center().y - 18.0f}, {0.0f, 0.5f},
                      screens::chat_rows::trim_for_row(file_name(paths[0]), chars),
                      FontId{14.0f, FontFamily::proportional()}, dark_text);
    ui.painter().text({column, rect.center().y + 5.0f}, {0.0f, 0.5f},
                      file_line(paths[0], unknown_size), FontId{12.0f, FontFamily::proportional()},
                      grey_text);
    return;
  }
  ui.painter().rect_filled(rect, radius(8), Color32::from_rgba_premultiplied(238, 244, 250, 182));
  ui.painter().rect_stroke(
      rect.shrunk(0.5f), radius(8),
      ui::toolkit::Stroke{1.0f, Color32::from_rgba_premultiplied(160, 160, 160, 160)});
  // `tiles` is kept for its count of files not shown; the positions painted are those in `placed`,
  // which follow the pictures' row heights.
  const ad::SelectionTiles tiles = ad::selection_tiles(rect, paths.size());
  const std::vector<Rect> placed = strip_tiles(rect, paths.size(), heights);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Rect tile = placed[i].shrunk(2.0f);
    if (hidden(i)) {
      // The index goes into the id, so that several covers in one draft stay apart.
      paint_spoiler_cover(ui, tile, ui::toolkit::Id::from_text("draft-media-spoiler").with(i));
    } else if (const auto picture = preview(i)) {
      paint_preview(ui, tile, *picture, 7);
    } else {
      ui.painter().rect_filled(tile, radius(7), light_blue.gamma_multiply(72.0f / 255.0f));
      // The icon sits 12 above the centre to keep clear of the name band along the tile's bottom.
      ui::icons::paint_app_icon(
          ui.painter(),
          Rect::from_center_size({tile.center().x, tile.center().y - 12.0f}, {36, 36}),
          kind_icon(ui.ctx(), paths[i]), blue);
    }
    // The band is 28 high, or as high as the tile where that is less, so it does not rise above
    // the tile.
    const Rect band{{tile.min.x, std::max(tile.min.y, tile.max.y - 28.0f)}, tile.max};
    ui.painter().rect_filled(band, radius(7), Color32::from_rgba_premultiplied(0, 0, 0, 88));
    // Here a character counts as 6.5 points, with 12 kept free at the sides: a tile 200 wide takes
    // 188 / 6.5, so 28 characters. Tiles narrower than 64 still get 8.
    const auto chars = static_cast<std::size_t>(
        std::max(8.0f, std::floor(std::max(tile.width() - 12.0f, 0.0f) / 6.5f)));
    ui.painter().text(band.center(), {0.5f, 0.5f},
                      screens::chat_rows::trim_for_row(file_name(paths[i]), chars),
                      FontId{12.0f, FontFamily::proportional()}, ui::toolkit::kWhite);
  }
  // With nine files, six tiles are shown and the corner reads "+3".
  if (tiles.more > 0)
    ui.painter().text({rect.max.x - 16.0f, rect.max.y - 16.0f}, {1.0f, 1.0f},
                      "+" + std::to_string(tiles.more), FontId{16.0f, FontFamily::proportional()},
                      ui::toolkit::kWhite);
}

} // namespace

namespace app {

// A running preparation hides the count. Otherwise one file has its own wording and every other
// number follows the colon; without a draft the number is 0.
std::string MessengerApp::attachment_draft_label() const {
  if (media_jobs.pending_preparation) return tr("Подготовка GIF / ZIP…", "Preparing GIF / ZIP…");
  const std::size_t n = media_jobs.attachment_draft ? media_jobs.attachment_draft->paths.size() : 0;
  if (n == 1) return tr("Выбран 1 файл", "Selected 1 file");
  return tr("Выбрано файлов:", "Selected files:") + " " + std::to_string(n);
}

// Runs once a frame: it takes in picked files, trims the preview pool, paints the panel and lets
// the controls write straight into the draft. Sending, cancelling and dropping an emptied draft
// wait until the layer has been shown, since the closures below hold a reference to the draft.
void MessengerApp::attachment_draft_layer(Ui &ui, double now) {
  (void)now;
  // The attach menu's dialog may answer in any frame, with the menu long closed.
  screens::attachment_menu::take_picked_files(*this, ui.ctx());
  if (!media_jobs.attachment_draft) {
    // An empty list frees every preview slot, so the next draft starts with the whole pool at its
    // disposal.
    previews::keep_only(ui.ctx(), {});
    return;
  }
  {
    // The pool holds the pictures the selection can show: the first six files.
    const auto &paths = media_jobs.attachment_draft->paths;
    // This has to come before the previews are asked for: files that left the draft give their
    // slots back here, and files that moved up into the first six can take them in the same frame.
    previews::keep_only(
        ui.ctx(), std::span(paths).first(std::min<std::size_t>(paths.size(), previews::pool_size)));
  }
  ui::toolkit::Context &ctx = ui.ctx();
  ad::AttachmentDraft &draft = *media_jobs.attachment_draft;
  // The flags and the panel's size describe the draft as the frame began. A file removed further
  // down changes them in the next frame.
  const ad::DraftFlags flags = ad::draft_flags(draft.paths);
  const Rect screen = ctx.screen_rect();
  const Rect panel = ad::draft_panel_rect(screen, draft.paths.size(), flags);
  const std::string label = attachment_draft_label();
  const bool preparing = media_jobs.pending_preparation.has_value();
  // Files may have joined without a flag. After this there is exactly one per path, new ones
  // unhidden, and the rows below can index `spoilers` without a check.
  draft.spoilers.resize(draft.paths.size(), false);

  // Clicks are only noted inside the layer and acted on after it.
  bool send = false;
  bool cancel = false;
  const auto layer = ui::toolkit::Area(Id::from_text("attachment-draft-layer"))
                         .order(ui::toolkit::Order::foreground)
                         .fixed_pos(screen.min)
                         .constrain_to_screen(false);
  layer.show(ctx, [&](Ui &area) {
    area.painter().rect_filled(screen, {}, Color32::from_rgba_premultiplied(8, 12, 16, 92));
    // The scrim takes the pointer, so nothing under the panel reacts while a draft is open.
    area.allocate_rect(screen, ui::toolkit::Sense::click_only());
    const ui::toolkit::Frame frame = ui::system_windows::frame(ctx);
    area.painter().rect_filled(panel, frame.corner_radius, frame.fill);
    area.painter().rect_stroke(panel, frame.corner_radius, frame.stroke);
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx, "attachment-draft-panel", Id::from_text("attachment-draft-panel"),
                        panel, true, false);
    const Rect inner{{panel.min.x + 22.0f, panel.min.y + 18.0f},
                     {panel.max.x - 22.0f, panel.max.y - 18.0f}};
    Ui body = area.child_ui(inner, ui::toolkit::Layout::top_down(), Id::from_text("draft-body"));
    // Whatever does not fit a small panel is cut at the inner edge and not painted over the frame.
    body.set_clip_rect(inner);
    ui::system_windows::content_style(body);
    text_line(body, label, 17.0f, dark_text);
    body.add_space(12.0f);

    ui::toolkit::ScrollArea::vertical()
        .id_salt("attachment-draft-scroll")
        // Room for the title above and the caption with its label and the button row below.
        .max_height(std::max(inner.height() - 170.0f, 1.0f))
        .show(body, [&](Ui &list) {
          const float width = list.available_size().x;
          {
            // The preview scrolls with the rows; one ZIP of everything hides nothing under a
            // spoiler. Each row of tiles is as high as its pictures' shapes ask.
            const std::size_t count = draft.paths.size();
            // This rectangle only measures: it gives the column count and, for a single file, the
            // height limit. The space really taken is `block`, once the row heights are known.
            const Rect strip = Rect::from_min_size(
                list.cursor().min, {width, ad::selection_height(count, panel.height())});
            const std::size_t columns = std::max<std::size_t>(
                count == 1 ? 1 : ad::selection_tiles(strip, count).columns, 1);
            // The gaps between the columns come off before the division: a width of 416 is under
            // 420 and so has 2 columns, each (416 - 6) / 2 = 205 wide.
            const float cell =
                (width - tile_gap * static_cast<float>(columns - 1)) / static_cast<float>(columns);
            // The first request for an image starts its reading and returns without a picture, so
            // a new file shows its icon for at least one frame. The limit is the same as the one
            // given to `keep_only` above.
            const auto items =
                previews::draft_preview_items(*this, ctx, draft.paths, previews::pool_size, cell);
            const std::vector<float> heights =
                previews::draft_preview_row_heights(items, columns, items.size(), strip, cell);
            // The sum has to match the way `strip_tiles` places the rows: three rows of 100 take
            // 300 and two gaps of 6, so 312. If the two differ, the tiles overlap the file rows or
            // leave a hole above them.
            float height = 0;
            for (const float h : heights)
              height += h;
            height += tile_gap * static_cast<float>(heights.empty() ? 0 : heights.size() - 1);
            const Rect block = list.allocate_space({width, std::max(height, 1.0f)});
            paint_attachment_draft_selection(
                list, block, draft.paths, draft.zip_all ? nullptr : &draft.spoilers,
                tr("неизвестный размер", "unknown size"), items, heights);
            list.add_space(6.0f);
          }
          // Removal waits until the loop is over. Erasing inside it would shift the files still to
          // be drawn and leave `path` referring to another entry or to none.
          std::optional<std::size_t> removed;
          for (std::size_t i = 0; i < draft.paths.size(); ++i) {
            const std::string &path = draft.paths[i];
            const Rect row = list.allocate_space({width, 52.0f});
            const Id row_id = Id::from_text("attachment-draft-row").with(i);
            // Both buttons are 32 square. The bin ends 10 before the row's right edge, and the eye
            // ends 6 before the bin, so the eye spans 80 to 48 from that edge.
            const Rect remove{{row.max.x - 42.0f, row.center().y - 16.0f},
                              {row.max.x - 10.0f, row.center().y + 16.0f}};
            const Rect hide{{remove.min.x - 38.0f, remove.min.y},
                            {remove.min.x - 6.0f, remove.max.y}};
            list.painter().rect_filled(row, ui::toolkit::CornerRadius::same(std::uint8_t{8}),
                                       Color32::from_rgba_premultiplied(248, 252, 255, 224));
            const auto chars = static_cast<std::size_t>(std::max(8.0f, (width - 24.0f) / 7.0f));
            list.painter().text({row.min.x + 12.0f, row.center().y - 9.0f}, {0.0f, 0.5f},
                                ad::row_label(path, chars),
                                FontId{14.0f, FontFamily::proportional()}, dark_text);
            list.painter().text({row.min.x + 12.0f, row.center().y + 11.0f}, {0.0f, 0.5f},
                                file_line(path, tr("неизвестный размер", "unknown size")),
                                FontId{12.0f, FontFamily::proportional()}, grey_text);
            // Rows change places when one goes: the buttons' ids follow the row's index. Only
            // photos and videos that go as they are can be hidden; one ZIP of everything keeps
            // the flags as they are.
            if (ad::spoiler_offered(path)) {
              // While a preparation runs the flags must hold still. The button then only senses
              // hovering, and the click is tested against `can_hide` once more before the flag
              // turns.
              const bool can_hide = !preparing && !draft.zip_all;
              ui::toolkit::Response spoiler = list.interact(
                  hide, row_id.with("spoiler"),
                  can_hide ? ui::toolkit::Sense::click_only() : ui::toolkit::Sense::hover());
              spoiler = buttons::paint_icon_button_response(
                  list, hide, spoiler, ui::icons::AppIcon::eye,
                  draft.spoilers[i] ? tr("Снять спойлер", "Remove spoiler")
                                    : tr("Под спойлер", "Hide as spoiler"),
                  draft.spoilers[i]);
              if (ui::probe::recording(ctx))
                ui::probe::record(ctx, "attachment-draft-spoiler-" + std::to_string(i), spoiler.id,
                                  spoiler.rect, can_hide, spoiler.hovered);
              if (spoiler.clicked && can_hide) draft.spoilers[i] = !draft.spoilers[i];
            }
            ui::toolkit::Response drop = list.interact(
                remove, row_id.with("remove"),
                preparing ? ui::toolkit::Sense::hover() : ui::toolkit::Sense::click_only());
            drop = buttons::paint_icon_button_response(
                list, remove, drop, ui::icons::AppIcon::trash, tr("Убрать", "Remove"), false);
            if (ui::probe::recording(ctx))
              ui::probe::record(ctx, "attachment-draft-remove-" + std::to_string(i), drop.id,
                                drop.rect, !preparing, drop.hovered);
            // The list is also frozen during a preparation, because its copies are made from the
            // paths as they are now.
            if (drop.clicked && !preparing) removed = i;
            list.add_space(4.0f);
          }
          if (removed) {
            remove_draft_file(draft, *removed);
            // The copies were made of the old list.
            draft.prepared_attachments.reset();
          }
          // With the last file gone there is nothing for the options to act on. This leaves only
          // the scroll area's closure; the draft itself is dropped after the layer.
          if (draft.paths.empty()) return;
          // The question comes up only for files that need packing, and not when everything goes
          // into one archive anyway, as that covers them too.
          if (flags.packing && !draft.zip_all) {
            list.label(tr("Часть файлов нельзя отправить напрямую. Упаковать их в ZIP?",
                          "Some files cannot be sent directly. Pack them in ZIP?"));
            toggle_rows::glass_checkbox(list, draft.zip_confirmed,
                                        tr("Упаковать и отправить в ZIP", "Pack and send as ZIP"));
          }
          // The scope keeps the disabled state to this one checkbox; set on `list`, it would reach
          // the controls that follow.
          list.scope([&](Ui &zip) {
            zip.set_enabled(!preparing);
            toggle_rows::glass_checkbox(
                zip, draft.zip_all,
                tr("Все выбранные файлы в один ZIP", "All selected files in one ZIP"));
          });
          if (draft.zip_all) draft.send_as_qr = false;
          if (draft.zip_all)
            list.label(tr("Один ZIP с исходными файлами, без преобразования медиа.",
                          "One ZIP with original files, without media conversion."));
          else if (flags.gif)
            list.label(tr("GIF будет преобразован в MP4 перед отправкой.",
                          "GIF will be converted to MP4 before sending."));
          // A QR card is one image; it cannot stay set for anything else.
          const bool qr_possible =
              !draft.zip_all && draft.paths.size() == 1 &&
              af::attachment_kind_from_path(draft.paths.front()) == af::AttachmentKind::image;
          // Cleared before the checkbox is drawn, so it never shows a tick that does not count.
          // Adding a second file to a single image therefore unticks it, and going back to one
          // image does not bring the tick back.
          if (!qr_possible) draft.send_as_qr = false;
          list.scope([&](Ui &qr) {
            qr.set_enabled(qr_possible);
            ui::toolkit::Response box = toggle_rows::glass_checkbox(
                qr, draft.send_as_qr, tr("Отправить как QR-код", "Send as QR code"));
            if (!qr_possible)
              box.on_hover_text(tr("QR-карточкой можно отправить одно изображение.",
                                   "A QR card can contain one image."));
            if (ui::probe::recording(ctx)) ui::probe::record(ctx, "attachment-draft-qr", box);
          });
          list.add_space(6.0f);
          list.scope([&](Ui &group) {
            // Grouping needs at least two messages' worth of files. The disabled box keeps its
            // value, so the choice returns when a second file is added or the single ZIP is
            // unticked.
            group.set_enabled(!draft.zip_all && draft.paths.size() >= 2);
            const ui::toolkit::Response box = toggle_rows::glass_checkbox(
                group, draft.group_files,
                tr("Группировать файлы в одно сообщение", "Group files in one message"));
            if (ui::probe::recording(ctx)) ui::probe::record(ctx, "attachment-draft-group", box);
          });
          // One ZIP carries the original files, so a quality would have no effect there. The three
          // radio rows write 1, 2 or 3 into the same field.
          if (flags.video && !draft.zip_all) {
            list.add_space(8.0f);
            text_line(list, tr("Качество видео", "Video quality"), 12.0f, blue);
            toggle_rows::glass_radio_value(list, draft.video_quality, 1,
                                           tr("Отправить в 480P–1080P", "Send in 480P–1080P"));
            toggle_rows::glass_radio_value(list, draft.video_quality, 2,
                                           tr("Отправить в 1080P", "Send in 1080P"));
            toggle_rows::glass_radio_value(list, draft.video_quality, 3,
                                           tr("Отправить в 1440P", "Send in 1440P"));
          }
        });

    body.add_space(8.0f);
    form_fields::form_text(body, tr("Подпись", "Caption"), draft.caption, "");
    body.add_space(10.0f);
    // Files that cannot go as they are wait for the packing to be accepted, or for one ZIP of
    // everything.
    const bool sendable = !preparing && (!flags.packing || draft.zip_confirmed || draft.zip_all);
    body.horizontal([&](Ui &buttons) {
      send =
          buttons::text_button(buttons, tr("Отправить", "Send"), sendable, "attachment-draft-send")
              .clicked &&
          sendable;
      // Cancel stays enabled during a preparation, when Send, Add and the remove buttons are off:
      // it is the way out of one that takes long.
      cancel =
          buttons::text_button(buttons, tr("Отмена", "Cancel"), true, "attachment-draft-cancel")
              .clicked;
      if (buttons::text_button(buttons, tr("Добавить", "Add"), !preparing, "attachment-draft-add")
              .clicked &&
          !preparing)
        screens::attachment_menu::add_to_draft(*this, ctx);
    });
  });
  ui::system_windows::track(ctx, layer.layer());

  // Tested ahead of both buttons, so a draft that lost its last file in this frame is not sent.
  if (media_jobs.attachment_draft && media_jobs.attachment_draft->paths.empty()) {
    // The last file went: no draft is left to send.
    media_jobs.attachment_draft.reset();
    // The panel has already been painted for this frame; another one is needed to show the window
    // without it.
    ctx.request_repaint();
    return;
  }
  // Cancel is looked at first, so it wins should both be set.
  if (cancel) {
    // Dropping the draft drops its prepared copies and any preparation's answer with it.
    media_jobs.pending_preparation.reset();
    media_jobs.attachment_draft.reset();
    ctx.request_repaint();
  } else if (send) {
    // By now the layer's closures have finished and `draft` is not used again, so the send is free
    // to take or reset the draft.
    send_attachment_draft();
  }
}

} // namespace app
