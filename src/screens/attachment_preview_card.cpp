// The viewer's card for a text-like attachment: its text comes from the preview worker (the
// client core may download and decrypt the file first) and is kept per attachment while the
// program runs. One request is on its way at a time; the frame only polls (`apply_media_loads`
// takes the answer).
#include "app/messenger_app.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "screens/account_guard.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_files.hpp"
#include "screens/attachment_text_previews.hpp"
#include "ui/chat_rows.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {

namespace {

using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// `alpha` is on the 0 to 255 scale and `fade` a share of it: 248 at a fade of 0.5 gives 124. A
// fade outside 0 to 1 is clamped first.
std::uint8_t faded(float alpha, float fade) {
  return Color32::alpha_from_float(alpha * std::clamp(fade, 0.0f, 1.0f));
}

// The preview's text as a field that selects and copies but takes no edits.
class PreviewBuffer final : public ui::toolkit::TextBuffer {
public:
  // Keeps a pointer, not a copy, so the string must outlive the buffer and stay unchanged while
  // the field uses it.
  explicit PreviewBuffer(const std::string &text) : text_(&text) {}
  bool is_mutable() const override { return false; }
  std::string_view as_str() const override { return *text_; }
  // Reports that no characters went in, which matches the text staying as it was.
  std::size_t insert_text(std::string_view, std::size_t) override { return 0; }
  void delete_char_range(std::size_t, std::size_t) override {}

private:
  const std::string *text_;
};

} // namespace

} // namespace app

namespace screens::attachment_text_previews {

void attachment_text_preview_area(ui::toolkit::Ui &ui, const ui::toolkit::Rect &rect,
                                  const client_core::models::Attachment &attachment,
                                  std::string &text) {
  // A small card leaves no area: the caller takes 28 off the width and 58 off the height, so a
  // card no larger than that in either direction shows no text.
  if (!rect.is_positive()) return;
  // The attachment's id is part of the widget ids here and in the field below, so two attachments
  // do not share one id.
  ui::toolkit::Ui inside = ui.child_ui(rect, ui::toolkit::Layout::top_down(),
                                       ui::toolkit::Id::from_text("attachment-text-preview")
                                           .with(static_cast<std::uint64_t>(attachment.id)));
  // Limits drawing to the part of the area that the parent shows as well; otherwise scrolled text
  // would run over the card's header line.
  inside.set_clip_rect(rect.intersected(ui.clip_rect()));
  ui::toolkit::ScrollArea::vertical()
      .id_salt("attachment-text-preview")
      .auto_shrink(false)
      .show(inside, [&](ui::toolkit::Ui &scrolled) {
        app::PreviewBuffer buffer(text);
        const ui::toolkit::FontId font{13.0f, ui::toolkit::FontFamily::monospace()};
        const ui::toolkit::Color32 ink = ui::toolkit::Color32::from_rgb(16, 22, 31);
        // The height below is measured at this width less the field's margins, in the field's own
        // font. Width, margins and font must stay the same in both places, or the measured line
        // breaks would differ from the drawn ones and the height would be wrong.
        const float width = std::max(scrolled.available_size().x, rect.width());
        const auto margin = ui::toolkit::TextEdit::kMargin;
        // The field as tall as its whole text: the scroll area scrolls, not the field.
        const float height =
            ui.ctx()
                .fonts()
                .layout_text(text, font, ink, std::max(width - margin.sum().x, 1.0f))
                ->size()
                .y +
            margin.sum().y;
        const auto field = ui::toolkit::TextEdit::multi_line(buffer)
                               .id(ui::toolkit::Id::from_text("attachment-text-preview-text")
                                       .with(static_cast<std::uint64_t>(attachment.id)))
                               .desired_width(width)
                               .desired_rows(1)
                               .min_height(height)
                               .font(font)
                               .text_color(ink)
                               .frame(false)
                               .show(scrolled);
        if (ui::probe::recording(ui.ctx()))
          ui::probe::record(ui.ctx(), "attachment-text-preview", field.response);
      });
}

} // namespace screens::attachment_text_previews

namespace app {

// Sends a job carrying its own reply channel to the preview worker, or to a new thread if that
// fails, and keeps the receiving end for the frame to poll. It does not wait for the answer.
void MessengerApp::start_attachment_text_preview(
    ui::toolkit::Context &ctx, const client_core::models::Attachment &attachment) {
  auto [sender, receiver] = common::channel::Channel<TextPreviewResult>::unbounded();
  // The account target is read now, on the calling side, and travels with the job, so the work is
  // tied to the account of the moment it was asked for.
  screens::media_player_jobs::AttachmentPreviewJob job{
      attachment, screens::account_guard::target_of(*this), std::move(sender)};
  bool queued = false;
  if (attachment_preview_worker && attachment_preview_worker->sender()) {
    auto sent = attachment_preview_worker->sender()->send(std::move(job));
    queued = sent.has_value();
    // A failed send hands the job back inside its error. It has to be taken out again, since `job`
    // was moved from and the thread below needs its attachment and sender.
    if (!sent) job = std::move(sent.error());
  }
  if (!queued) {
    // The worker is gone: a thread of its own does what a job thread does.
    try {
      // The thread is detached and may outlast this call, so it captures what it needs by value
      // and no `this`. `live` is held in the closure until the thread is done with it.
      std::thread([job = std::move(job), wake = waker, live = live_threads.enter()]() mutable {
        (void)job.reply.send(screens::media_player_jobs::attachment_preview_result(
            job.attachment, job.target, screens::media_player_jobs::default_core_opener()));
        // Asked for after the reply is sent, so the frame it wakes finds the answer waiting.
        wake.request();
      }).detach();
    } catch (const std::system_error &) {
      // The answer's sender went with the job: the frame records the worker as stopped.
    }
  }
  // An earlier request still on its way is dropped; its answer is never read.
  media_jobs.text_preview.emplace(attachment.id, std::move(receiver));
  // Makes sure a frame comes soon to poll, even without any input.
  ctx.request_repaint_after(0.05);
}

// Draws one of three states on the same card: loading while no answer is kept, the error's text,
// or the header line with the scrolling text. Only the card's fill and border follow `fade`.
void MessengerApp::attachment_text_preview(ui::toolkit::Ui &ui,
                                           const client_core::models::Attachment &attachment,
                                           Rect rect, float fade) {
  ui::toolkit::Context &ctx = ui.ctx();
  // Looked up before a request may start. Starting one adds nothing to this map, so the result
  // stays good for the rest of the call and the card shows as loading in this frame.
  const auto answer = media_jobs.text_previews.find(attachment.id);
  // A kept error counts as an answer too, so a failed preview is not asked for again on every
  // frame. The second test matters as much: without it each frame would replace the request on its
  // way and no answer would ever be read. A request for a different attachment is replaced.
  if (answer == media_jobs.text_previews.end() &&
      !(media_jobs.text_preview && media_jobs.text_preview->first == attachment.id))
    start_attachment_text_preview(ctx, attachment);

  ui::toolkit::Painter &painter = ui.painter();
  painter.rect_filled(rect, ui::toolkit::CornerRadius::same(std::uint8_t{8}),
                      Color32::from_rgba_premultiplied(238, 244, 250, faded(248.0f, fade)));
  painter.rect_stroke(rect.shrunk(0.5f), ui::toolkit::CornerRadius::same(std::uint8_t{8}),
                      {1.0f, Color32::from_rgba_unmultiplied(151, 193, 241, faded(92.0f, fade))});
  // Negative amounts shrink the rectangle, by 24 across and 36 down.
  const Rect placeholder = rect.expanded2({-24.0f, -36.0f});
  if (answer == media_jobs.text_previews.end()) {
    screens::attachment_bubbles::attachment_viewer_placeholder(
        ui, placeholder, ui::icons::AppIcon::files, tr("Загрузка...", "Loading..."));
    return;
  }
  if (!answer->second) {
    screens::attachment_bubbles::attachment_viewer_placeholder(
        ui, placeholder, ui::icons::AppIcon::files, answer->second.error());
    return;
  }
  const client_core::service::AttachmentTextPreview &preview = *answer->second;
  // Characters allowed for the name, at about 7.4 each, with 190 of the width held back because
  // the size shares the line: a card 600 wide gives 410 / 7.4, so 55. The minimum of 8 also keeps
  // a narrow card's negative result from being cast to an unsigned type.
  const auto chars =
      static_cast<std::size_t>(std::max(8.0f, std::floor((rect.width() - 190.0f) / 7.4f)));
  const float line = rect.min.y + 21.0f;
  painter.text({rect.min.x + 10.0f, line}, {0.0f, 0.5f},
               screens::chat_rows::trim_for_row(preview.file_name, chars),
               FontId{14.0f, FontFamily::proportional()}, Color32::from_rgb(16, 22, 31));
  // The size is capped at INT64_MAX before the cast, so a huge unsigned value cannot turn
  // negative.
  painter.text({rect.max.x - 10.0f, line}, {1.0f, 0.5f},
               screens::attachment_files::size_text(
                   static_cast<int64_t>(std::min<uint64_t>(preview.size_bytes, INT64_MAX))),
               FontId{12.0f, FontFamily::proportional()}, Color32::from_rgb(108, 119, 132));
  // A copy, so the note is added to this frame's text alone; added to the kept preview, it would
  // pile up frame by frame. It lives until the call ends, as the text field only points to it.
  std::string body = preview.text;
  if (preview.truncated) body += "\n\n[Preview truncated]";
  // Starts 44 below the card's top, clear of the header line centred at 21.
  const Rect area{{rect.min.x + 14.0f, rect.min.y + 44.0f},
                  {rect.max.x - 14.0f, rect.max.y - 14.0f}};
  screens::attachment_text_previews::attachment_text_preview_area(ui, area, attachment, body);
}

} // namespace app
