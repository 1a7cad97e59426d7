/*
 * Draws the draft's attached files as cards and turns clicks on them into edits of the draft. In
 * each frame show_media_list takes a snapshot from media_cards, draws from it and collects insert,
 * resize and remove requests. Only after the loop does apply_media_requests change the source text
 * and the media list, so the indices stay valid while cards are drawn. Spoiler toggles and newly
 * opened previews are written to the draft at once, keyed by path. The selection that results from
 * the requests is stored back in the editor at the end.
 */
#include "screens/article_media_list.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "article_editor/attachment_references.hpp"
#include "common/utf8.hpp"
#include "screens/article_menus.hpp"
#include "ui/buttons.hpp"
#include "ui/effects.hpp"
#include "ui/probe.hpp"
#include "ui/slider.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/ui.hpp"

namespace article_ui {

namespace af = screens::attachment_files;
namespace fmt = client_core::formatting;
using ui::toolkit::Color32;
using ui::toolkit::Id;
using ui::toolkit::Response;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

constexpr float kCardPreviewHeight = 240.0f;

std::string_view card_text(bool english, std::string_view english_text, std::string_view russian) {
  return english ? english_text : russian;
}

bool is_visual_media(af::AttachmentKind kind) {
  return kind == af::AttachmentKind::image || kind == af::AttachmentKind::video;
}

// The drag field over 48..1600: one unit per point dragged, the value with " px".
Response card_width_field(Ui &ui, float &value, Id id) {
  const std::string text = std::to_string(static_cast<int>(std::lround(value))) + " px";
  auto galley = ui.ctx().fonts().layout_text(text, ui.style().font(ui::toolkit::TextStyle::button),
                                             ui.visuals().text_color());
  const Vec2 padding = ui.spacing().button_padding;
  // The field grows with its text but never gets narrower than 64 points or lower than the style's
  // interaction height.
  const Vec2 size{std::max(galley->size().x + 2.0f * padding.x, 64.0f),
                  std::max(galley->size().y + 2.0f * padding.y, ui.spacing().interact_size.y)};
  const ui::toolkit::Rect rect = ui.allocate_space(size);
  Response response = ui.interact(rect, id, ui::toolkit::Sense::drag_only());
  // The width follows the pointer's offset from the press rather than a sum of per-frame moves:
  // a frame holding both a move past an end and the first move back would clamp their sum and
  // lose the way back. The release can come in the same frame as the last movement.
  struct DragStart {
    float value = 0.0f;
    float x = 0.0f;
  };
  const ui::toolkit::InputState &input = ui.ctx().input();
  // The starting value and pointer position are kept under the widget's id, because the caller
  // rebuilds `value` from the card in each frame and it cannot carry the drag's origin.
  if (response.drag_started && input.press_origin)
    ui.ctx().insert_temp(id, DragStart{value, input.press_origin->x});
  const DragStart *start = ui.ctx().get_temp<DragStart>(id);
  if ((response.dragged || response.drag_stopped) && start != nullptr && input.pointer) {
    // With a start of 320 and a press at x 400, a pointer at x 450 gives 370 and one at x 100
    // gives 20, which is clamped to the minimum. Moving back to x 400 gives 320 again.
    const float next = std::clamp(start->value + (input.pointer->x - start->x),
                                  static_cast<float>(article_editor::kMinAttachmentWidth),
                                  static_cast<float>(article_editor::kMaxAttachmentWidth));
    if (next != value) {
      value = next;
      response.mark_changed();
    }
  }
  // Comes after the last use of `start`, which points at the stored value being removed here.
  if (response.drag_stopped) ui.ctx().remove_temp<DragStart>(id);
  const ui::toolkit::WidgetVisuals &look = ui.widget_visuals(response);
  ui::toolkit::RectShape frame =
      ui::toolkit::RectShape::filled(rect, look.corner_radius, look.weak_bg_fill);
  frame.stroke = look.bg_stroke;
  ui.painter().add(frame);
  ui.painter().galley(rect.center() - galley->size() * 0.5f, std::move(galley),
                      look.fg_stroke.color);
  return response;
}

// A line in the style's small text, weak.
void card_small_text(Ui &ui, std::string_view text) {
  const Color32 weak = ui.visuals().weak_text();
  auto galley = ui.ctx().fonts().layout_text(text, ui.style().font(ui::toolkit::TextStyle::small),
                                             weak);
  const ui::toolkit::Rect at = ui.allocate_space(galley->size());
  ui.painter().galley(at.min, std::move(galley), weak);
}

} // namespace

// Works without drawing, so it can be called outside a frame. Card i describes media[i], and
// show_media_list relies on that pairing when it sends an index back as a request.
std::vector<MediaCard> media_cards(const Draft &draft) {
  if (draft.media.empty()) return {};
  // Without a document no file counts as lying in a document spoiler, and images and videos fall
  // back to the card's own hide and remove buttons.
  const std::vector<std::size_t> in_spoilers =
      draft.document ? draft.document->spoiler_attachment_indices() : std::vector<std::size_t>{};
  // Read again only when the text changed: the list asks in every frame.
  struct Widths {
    std::optional<std::string> source;
    std::vector<fmt::AttachmentWidth> widths;
  };
  // One cache serves all drafts on the thread and is keyed by the whole source text, so drafts
  // shown in turn cost a new reading but never see each other's widths. The optional starts empty,
  // which makes the first call read even an empty source.
  thread_local Widths last;
  if (last.source != draft.source) {
    last.widths = fmt::attachment_widths(draft.source);
    last.source = draft.source;
  }
  const std::vector<fmt::AttachmentWidth> &widths = last.widths;
  std::vector<MediaCard> cards;
  cards.reserve(draft.media.size());
  for (std::size_t i = 0; i < draft.media.size(); ++i) {
    const std::string &path = draft.media[i];
    MediaCard card;
    common::utf8::append_valid(card.name, std::filesystem::path(path).filename().string());
    card.kind = af::attachment_kind_from_path(path);
    const bool in_document = std::ranges::find(in_spoilers, i) != in_spoilers.end();
    // The document wins over the card's own mark: a file that is in both gets the label and no
    // button, because a toggle here could not lift the document's spoiler.
    if (is_visual_media(card.kind))
      card.spoiler = in_document                          ? SpoilerControl::in_document
                     : draft.spoiler_media.contains(path) ? SpoilerControl::remove
                                                          : SpoilerControl::hide;
    // The document's spoilers are matched by attachment index, the card's marks by path, so the
    // same path attached twice shares one mark.
    card.hidden = in_document || draft.spoiler_media.contains(path);
    card.width_row = !draft.preview && card.kind == af::AttachmentKind::image;
    // The first reference that gives a width is the one shown.
    const auto given = std::ranges::find(widths, i, &fmt::AttachmentWidth::index);
    // If the source says 400 and later 600 for the same file, the card shows 400. If it gives no
    // width, the card keeps the default 320 and Auto is disabled, as there is nothing to take
    // away.
    card.auto_enabled = given != widths.end();
    if (card.auto_enabled) card.width = given->width;
    card.shows_preview =
        !draft.preview && !draft.visual && !draft.live_preview && is_visual_media(card.kind);
    cards.push_back(std::move(card));
  }
  return cards;
}

std::uint16_t requested_width(float value) {
  // Clamping does not catch a NaN, and converting a float outside the target's range to an integer
  // is undefined, so both are dealt with before the cast. 320.4 gives 320, -5 gives 0, 70000 gives
  // 65535 and an infinity gives 0.
  if (!std::isfinite(value)) return 0;
  return static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0f, 65535.0f));
}

MediaRequestsApplied apply_media_requests(Draft &draft, Selection selection,
                                          const MediaRequests &requests) {
  // The selection is clamped before use, and each index is checked against the media list, so a
  // request for a place that does not exist is dropped without touching the draft.
  MediaRequestsApplied out{draft.clamped(selection), std::nullopt};
  if (requests.insert && *requests.insert < draft.media.size())
    out.selection = draft.attach(out.selection, {draft.media[*requests.insert]});
  if (requests.resize && requests.resize->first < draft.media.size()) {
    draft.history.observe(draft.source, out.selection);
    article_editor::resize_attachment(draft.source, requests.resize->first,
                                      requests.resize->second);
    // Resizing rewrites the reference in the text and can shorten it, for instance when Auto takes
    // a width away, so the selection may now reach past the end.
    out.selection = draft.clamped(out.selection);
    draft.history.observe(draft.source, out.selection);
  }
  if (requests.remove && *requests.remove < draft.media.size()) {
    const std::size_t index = *requests.remove;
    // A copy, not a reference: the erase below destroys or moves the string, and the path is still
    // needed for the preview, the spoiler mark and the result.
    const std::string path = draft.media[index];
    // The text and the list must lose the same index, or the numbers in the references would name
    // other files. With three files, removing index 1 turns the former index 2 into index 1 in
    // both.
    article_editor::remove_attachment(draft.source, index);
    draft.media.erase(draft.media.begin() + static_cast<std::ptrdiff_t>(index));
    draft.previews.erase(path);
    draft.spoiler_media.erase(path);
    // What came before cannot come back with the file gone: the history starts here.
    out.selection = draft.clamped(out.selection);
    draft.history = article_editor::History{};
    draft.history.observe(draft.source, out.selection);
    out.removed = path;
  }
  return out;
}

// The path names the state, not the place in the list, so removing an earlier file leaves the
// reveal state of the later ones alone.
Id media_spoiler_id(Id editor, const std::string &path) {
  return editor.with("media-spoiler").with(path);
}

// Used when a spoiler mark is switched and when a file is removed, so a file that is hidden again
// or attached again under the same path starts out covered.
void close_media_spoiler(ui::toolkit::Context &ctx, Id editor, const std::string &path) {
  const Id id = media_spoiler_id(editor, path);
  effects::set_spoiler_open(ctx, id, false, std::nullopt);
  // The reveal's progress goes back to nothing at once.
  ctx.animate_bool_with_time(id.with("spoiler-progress"), false, 0.0f);
  ctx.request_repaint();
}

void show_media_list(Ui &ui, Draft &draft, Id editor, bool english,
                     const screens::media_player_jobs::StartThread &start,
                     const std::function<void()> &wake) {
  ui::toolkit::Context &ctx = ui.ctx();
  const std::vector<MediaCard> cards = media_cards(draft);
  MediaRequests requests;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const MediaCard &card = cards[i];
    const std::string path = draft.media[i];
    // Ids made inside the card derive from the path, so the width field keeps its drag state with
    // its file even when the card's index changes.
    ui.push_id(path, [&](Ui &scope) {
      ui::toolkit::Frame card_frame = ui::toolkit::Frame::none();
      card_frame.inner_margin = ui::toolkit::Margin::same(10.0f);
      card_frame.corner_radius = ui::toolkit::CornerRadius::same(std::uint8_t{8});
      card_frame.fill = ui::theme::rgba(Color32::from_rgb(42, 139, 224), 18.0f);
      const auto shown = card_frame.show(scope, [&](Ui &in) {
        in.horizontal([&](Ui &row) {
          row.label(card.name);
          const Response insert = buttons::text_button(
              row, card_text(english, "Insert at cursor", "Вставить у курсора"), row.enabled(),
              "article-media-insert#" + std::to_string(i));
          if (insert.clicked) requests.insert = i;
          const Response remove = editor_icon_button(
              row, ui::icons::AppIcon::trash, card_text(english, "Remove file", "Удалить файл"));
          if (ui::probe::recording(ctx))
            ui::probe::record(ctx, "article-media-remove#" + std::to_string(i), remove);
          if (remove.clicked) requests.remove = i;
          switch (card.spoiler) {
          case SpoilerControl::none:
            break;
          case SpoilerControl::in_document: {
            const Response label =
                row.colored_label(row.visuals().weak_text(),
                                  card_text(english, "Spoiler in document", "Спойлер в тексте"));
            if (ui::probe::recording(ctx))
              ui::probe::record(ctx, "article-media-spoiler-in-document", label);
            break;
          }
          case SpoilerControl::remove:
          case SpoilerControl::hide: {
            const bool hidden = card.spoiler == SpoilerControl::remove;
            const Response toggle = buttons::text_button(
                row,
                hidden ? card_text(english, "Remove spoiler", "Снять спойлер")
                       : card_text(english, "Hide as spoiler", "Под спойлер"),
                row.enabled(), "article-media-spoiler-toggle#" + std::to_string(i));
            // Changed at once rather than through a request, since the marks are keyed by path and
            // shift no index. The card itself is a snapshot, so the button's new label appears in
            // the next frame.
            if (toggle.clicked) {
              if (hidden)
                draft.spoiler_media.erase(path);
              else
                draft.spoiler_media.insert(path);
              close_media_spoiler(ctx, editor, path);
            }
            break;
          }
          }
        });
        if (!card.width_row && !card.shows_preview) return;
        if (card.width_row) {
          in.horizontal([&](Ui &row) {
            row.label(card_text(english, "Image width", "Ширина изображения"));
            // A local copy shared by the slider and the field, so the field already shows what the
            // slider did in this frame. The new width lasts only through the resize request: it is
            // written to the source and read back by media_cards in the next frame.
            float value = card.width;
            const std::pair<float, float> range{
                static_cast<float>(article_editor::kMinAttachmentWidth),
                static_cast<float>(article_editor::kMaxAttachmentWidth)};
            const Response slider =
                ui::slider::accent_slider(row, value, range, std::nullopt, 170.0f);
            if (ui::probe::recording(ctx))
              ui::probe::record(ctx, "article-media-width#" + std::to_string(i), slider);
            const Response field = card_width_field(row, value, row.make_id("width-field"));
            if (ui::probe::recording(ctx))
              ui::probe::record(ctx, "article-media-width-field#" + std::to_string(i), field);
            if (slider.changed || field.changed) requests.resize = {i, requested_width(value)};
            // Auto is a resize request without a width. Standing after the slider and the field,
            // it replaces a width they asked for in the same frame.
            if (buttons::text_button(row, card_text(english, "Auto", "Авто"),
                                     row.enabled() && card.auto_enabled,
                                     "article-media-auto#" + std::to_string(i))
                    .clicked)
              requests.resize = {i, std::nullopt};
          });
          card_small_text(in, card_text(english, "Height follows the aspect ratio.",
                                        "Высота меняется пропорционально ширине."));
        }
        if (!card.shows_preview) return;
        const Id spoiler_id = media_spoiler_id(editor, path);
        // A file that is not hidden gets SpoilerState::none whatever reveal state is stored under
        // its id; the stored state only decides between open and closed.
        const SpoilerState spoiler = !card.hidden ? SpoilerState::none
                                     : effects::spoiler_open(ctx, spoiler_id)
                                         ? SpoilerState::open
                                         : SpoilerState::closed;
        // Opened the first time the card shows a preview and then reused by path, so drawing does
        // not open the file in each frame. Removing the file drops the entry.
        auto found = draft.previews.find(path);
        if (found == draft.previews.end())
          found = draft.previews.emplace(path, DraftMedia::open(path, start, wake)).first;
        found->second.show(in, path, english, spoiler_id, spoiler, kCardPreviewHeight);
      });
      if (ui::probe::recording(ctx))
        ui::probe::record(ctx, "article-media-card#" + std::to_string(i), shown.response);
    });
  }
  // Frames without a request leave the editor's stored selection alone.
  if (!requests.insert && !requests.resize && !requests.remove) return;
  const MediaRequestsApplied applied =
      apply_media_requests(draft, draft.editor_range(ctx, editor), requests);
  // The reveal state lives in the context, which apply_media_requests has no access to, so it is
  // closed here from the path that call returned.
  if (applied.removed) close_media_spoiler(ctx, editor, *applied.removed);
  draft.store_range(ctx, editor, applied.selection);
  // Insert puts the focus back in the editor so that typing can go on at the caret; resize and
  // remove leave it where it is.
  if (requests.insert) ctx.request_focus(editor);
}

} // namespace article_ui
