// The open chat's search window and the delete-message dialog of the window layer.
#include "screens/message_windows.hpp"

#include <algorithm>
#include <utility>

#include "app/messenger_app.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/layer_window.hpp"
#include "screens/message_actions.hpp"
#include "screens/secondary_windows.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/form_fields.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"

namespace screens::message_windows {

// On a 1000 by 800 screen the wide form spans 314 to 686 across and 313 to 487 down. The extra
// width goes with the second choice, which only a request that allows deletion for everyone can
// show.
ui::toolkit::Rect delete_dialog_panel(ui::toolkit::Rect screen, bool for_everyone) {
  return ui::toolkit::Rect::from_center_size(screen.center(),
                                             {for_everyone ? 372.0f : 318.0f, 174.0f});
}

// Only the transcript is lower-cased here, so `query` must come in lower case; an empty query
// would match every transcript.
bool matched_by_transcript(const client_core::models::Message &hit, std::string_view query) {
  return hit.voice_transcript &&
         common::text_case::to_lower(*hit.voice_transcript).find(query) != std::string::npos;
}

// A hit that matches in both body and transcript is shown by its transcript, since that is tested
// first. A transcript hit thus reads "Anna · Transcript: ...", any other "Anna · Message: ...".
std::string search_hit_row(const client_core::models::Message &hit, std::string_view query,
                           std::string_view message_label, std::string_view transcript_label) {
  const bool transcript = matched_by_transcript(hit, query);
  std::string row = hit.author_name;
  row += " · ";
  row += transcript ? transcript_label : message_label;
  row += ": ";
  row += screens::chat_rows::one_line_row_text(transcript ? *hit.voice_transcript : hit.body,
                                               search_row_chars);
  return row;
}

} // namespace screens::message_windows

namespace screens::secondary_windows {

namespace mw = screens::message_windows;
using app::MessengerApp;
using client_core::models::Message;

// Runs on each frame the window is open, so the key decides whether the store is searched at all.
// It joins chat, query and number of loaded messages: going from 40 to 41 messages searches again
// with the same text.
void refresh_chat_search(MessengerApp &app, ui::toolkit::Context &ctx) {
  mw::ChatSearch &search = state(ctx).chat_search;
  const std::string query = common::text_case::to_lower(common::utf8::trim(search.text));
  if (query.empty() || !app.current_chat_id || !app.core) {
    // With no key the window knows that nothing was searched, and stays blank instead of saying
    // that nothing was found.
    search.key.reset();
    search.hits.clear();
    return;
  }
  mw::SearchKey key{*app.current_chat_id, query, app.messages.size()};
  if (search.key == key) return;
  auto hits = app.core->search_local_messages(*app.current_chat_id, query, mw::search_hit_limit);
  // A failed search is kept as an empty result under its key, so it is not repeated on every
  // frame; a new query, chat or message count tries again.
  search.hits = hits ? std::move(*hits) : std::vector<Message>();
  search.key = std::move(key);
}

// Brings a hit into the timeline and scrolls to it. A message already loaded needs no request;
// otherwise the loaded messages are replaced by a page fetched around the hit's place in time.
// False means that the list and the scroll target are untouched.
bool jump_to_search_hit(MessengerApp &app, ui::toolkit::Context &ctx, int64_t chat_id,
                        int64_t message_id) {
  const mw::ChatSearch &chat_search = state(ctx).chat_search;
  // A hit of a chat that is no longer open is refused, as its page would land in another chat's
  // timeline.
  if (app.current_chat_id != chat_id || !app.core) return false;
  if (std::ranges::find(app.messages, message_id, &Message::id) == app.messages.end()) {
    const auto hit = std::ranges::find(chat_search.hits, message_id, &Message::id);
    std::optional<std::pair<int64_t, int64_t>> anchor;
    // Send time and id together fix the place, since two messages may share a send time. Only the
    // search hits supply them, so a message in neither list ends as unavailable.
    if (hit != chat_search.hits.end()) anchor = std::pair{hit->sent_at, hit->id};
    auto page = app.core->messages_page_from(chat_id, mw::jump_page_size, anchor);
    if (!page) {
      app.status = page.error().to_string();
      return false;
    }
    // The page is checked before it is taken: a message that has since gone from the store leaves
    // the current timeline in place.
    if (!anchor || std::ranges::find(*page, message_id, &Message::id) == page->end()) {
      app.status = app.tr("Сообщение недоступно.", "Message unavailable.");
      return false;
    }
    app.messages = std::move(*page);
    ++app.messages_revision;
  }
  // An older page still on its way was asked for before the jump and is dropped. Its loading flag
  // must be cleared with it, or it would stay set for a request that is gone.
  app.media_jobs.older_page.reset();
  app.media_jobs.older_page_loading = false;
  // Holding the view at the newest message would work against the scroll to an older one.
  app.keep_messages_at_newest = false;
  app.chat_overlays.scroll_to_message_id = message_id;
  app.chat_overlays.search_in_chat_open = false;
  ctx.request_repaint();
  return true;
}

} // namespace screens::secondary_windows

namespace app {

namespace mw = screens::message_windows;
namespace sw = screens::secondary_windows;
using client_core::models::Message;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

// Searches first, then draws the box and its hits. Text typed in this frame is therefore searched
// on the next one, and the rows drawn now belong to the query stored in the key.
void MessengerApp::chat_search_window(Ui &ui, double) {
  if (!chat_overlays.search_in_chat_open) return;
  ui::toolkit::Context &ctx = ui.ctx();
  sw::refresh_chat_search(*this, ctx);
  mw::ChatSearch &chat_search = sw::state(ctx).chat_search;
  const std::string title = tr("Поиск", "Search");
  const std::string hint = tr("Поиск сообщений", "Search messages");
  const std::string none = tr("Ничего не найдено", "Nothing found");
  // A click is only noted while the rows are drawn and acted on after the window is finished, so
  // the timeline is not replaced in the middle of drawing.
  std::optional<std::pair<int64_t, int64_t>> jump;
  const bool open = screens::window_layer::show_layer_window(
      ctx,
      {.key = "chat-search", .title = title, .width = mw::search_window_width},
      [&](Ui &inner) {
        // The focus request is used up by the exchange; repeating it every frame would keep
        // pulling the focus back. The id is derived from `hint`, so the box below must be given
        // the same text.
        if (std::exchange(chat_overlays.focus_search_in_chat, false))
          inner.ctx().request_focus(form_fields::search_box_id(inner, hint));
        form_fields::search_box_with_width(inner, chat_search.text, hint, inner.available_size().x);
        inner.add_space(8.0f);
        const Color32 ink = inner.visuals().text_color();
        const Color32 weak = inner.visuals().weak_text();
        if (chat_search.hits.empty()) {
          // A key with no hits means that the search ran and matched nothing, or failed.
          if (chat_search.key) {
            const Rect r = inner.allocate_space({inner.available_size().x, 40.0f});
            inner.painter().text(r.center(), {0.5f, 0.5f}, none,
                                 FontId{14.0f, FontFamily::proportional()}, weak);
          }
          return;
        }
        const std::string message_label = tr("Сообщение", "Message");
        const std::string transcript_label = tr("Расшифровка", "Transcript");
        // Reading the key is valid here because hits are filled only together with it and cleared
        // when it is reset. Its query is already lower-cased, as the transcript test requires,
        // unlike the text in the box.
        const std::string &query = chat_search.key->query;
        ui::toolkit::ScrollArea::vertical()
            .id_salt("chat-search-hits")
            .max_height(mw::search_list_max_height)
            .auto_shrink(false)
            .show(inner, [&](Ui &list) {
              // One line: about 6.7 points a character at this size, the rest cut with "...".
              const auto fits = static_cast<std::size_t>(
                  std::max(list.available_size().x - 20.0f, 0.0f) / 6.7f);
              for (const Message &hit : chat_search.hits) {
                // The text is cut twice: `search_row_chars` limits the message part, then `fits`
                // limits the whole row with author and label. A list 420 points wide gives 400 /
                // 6.7, so 59 characters.
                const std::string text = screens::chat_rows::one_line_text(
                    mw::search_hit_row(hit, query, message_label, transcript_label), fits);
                const Rect r = list.allocate_space({list.available_size().x, 36.0f});
                // The row's identity comes from the message id, not its position, so it stays with
                // the message when the hits change.
                const auto response =
                    list.interact(r, list.id().with(static_cast<std::uint64_t>(hit.id)),
                                  ui::toolkit::Sense::click_only());
                if (response.hovered) {
                  list.painter().rect_filled(r, ui::toolkit::CornerRadius::same(std::uint8_t{10}),
                                             list.visuals().dark_mode
                                                 ? Color32::from_white_alpha(16)
                                                 : Color32::from_black_alpha(10));
                  list.ctx().set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
                }
                list.painter().text({r.min.x + 10.0f, r.center().y}, {0.0f, 0.5f}, text,
                                    FontId{13.0f, FontFamily::proportional()}, ink);
                if (ui::probe::recording(list.ctx()))
                  ui::probe::record(list.ctx(), "chat-search-hit#" + std::to_string(hit.id),
                                    response);
                if (response.clicked) jump = std::pair{hit.chat_id, hit.id};
              }
            });
      });
  // A failed jump falls through and leaves the window open, so that another hit can be chosen.
  if (jump && sw::jump_to_search_hit(*this, ctx, jump->first, jump->second)) return;
  // Both must hold: the window was not closed by its own controls, and nothing cleared the flag
  // while it was drawn.
  chat_overlays.search_in_chat_open = chat_overlays.search_in_chat_open && open;
}

// Draws the question over the whole screen while a request is stored. The answers are collected
// during drawing and applied after it: the choice is written back first, then cancel drops the
// request or confirm passes it on.
void MessengerApp::delete_message_dialog(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  auto &delete_message_request = sw::state(ctx).delete_message_request;
  if (!delete_message_request) return;
  const Rect screen = ctx.screen_rect();
  // Drawing works on a copy; only the chosen scope is written back to the stored request.
  const mw::DeleteMessageRequest request = *delete_message_request;
  const Rect panel = mw::delete_dialog_panel(screen, request.for_everyone);
  const ui::toolkit::LayerId layer{ui::toolkit::Order::foreground,
                                   Id::from_text("delete-message-dialog")};
  ctx.set_layer_rect(layer, screen, true);
  Ui area(ctx, layer, Id::from_text("delete-message-dialog"), screen, screen);
  // The dim takes every click around the panel; only the two buttons end the question.
  area.interact(screen, Id::from_text("delete-message-dim"), ui::toolkit::Sense::click_only());
  area.painter().rect_filled(screen, ui::toolkit::CornerRadius::same(std::uint8_t{0}),
                             Color32::from_black_alpha(76));
  Ui inside =
      area.child_ui(panel, ui::toolkit::Layout::top_down(), Id::from_text("delete-message-panel"));
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "message-delete-dialog", Id::from_text("delete-message-panel"), panel,
                      true, false);
  bool confirm = false, cancel = false;
  // A choice left over from before counts only if the request allows deletion for everyone;
  // otherwise the dialog starts with local deletion.
  bool chosen = request.for_everyone && request.chosen_for_everyone;
  ui::toolkit::Frame frame = ui::system_windows::frame(ctx);
  frame.inner_margin = ui::toolkit::Margin::symmetric(22.0f, 18.0f);
  const auto line = [](Ui &ui, std::string_view text, float size, Color32 color) {
    const Rect r = ui.allocate_space({ui.available_size().x, size + 6.0f});
    ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text,
                      FontId{size, FontFamily::proportional()}, color);
  };
  frame.show(inside, [&](Ui &body) {
    body.style_mut().spacing.item_spacing.y = 0.0f;
    // A request with selected messages changes the title to one that counts them and hides the
    // choice to delete for everyone.
    const bool selection = !request.selection.empty();
    // The title at the top-left corner; the preview 34 points below.
    const Rect title = body.allocate_space({body.available_size().x, 34.0f});
    body.painter().text(
        title.min, {0.0f, 0.0f},
        selection
            ? screens::message_actions::delete_selection_title(*this, request.selection.size())
            : tr("Удалить это сообщение?", "Delete this message?"),
        FontId{16.0f, FontFamily::proportional()}, body.visuals().text_color());
    // One line: about 6.2 points a character at this size, the rest cut with "...".
    const auto fits = static_cast<std::size_t>(std::max(body.available_size().x, 0.0f) / 6.2f);
    // White space is collapsed before the cut, so line breaks and runs of blanks do not use up the
    // preview's room. A body 328 points wide gives 52 characters.
    line(body,
         screens::chat_rows::one_line_text(
             screens::message_actions::collapse_whitespace(request.text), fits),
         12.0f, body.visuals().weak_text());
    body.add_space(6.0f);
    body.horizontal([&](Ui &choices) {
      toggle_rows::glass_radio_value(choices, chosen, false,
                                     tr("Удалить локально", "Delete locally"));
      if (request.for_everyone && !selection)
        toggle_rows::glass_radio_value(choices, chosen, true,
                                       tr("Удалить глобально", "Delete for everyone"));
    });
    body.add_space(18.0f);
    body.horizontal([&](Ui &row) {
      confirm = buttons::text_button(row, tr("Удалить", "Delete"), true, "message-delete-confirm")
                    .clicked;
      cancel =
          buttons::text_button(row, tr("Отмена", "Cancel"), true, "message-delete-cancel").clicked;
    });
  });
  // The choice must be stored before the confirmation, which receives only the application and the
  // context and no scope. Storing it on every frame also keeps the radio button set until the next
  // one.
  delete_message_request->chosen_for_everyone = chosen;
  // Cancel is tested first and returns, so it wins if both buttons report a click in one frame.
  if (cancel) {
    delete_message_request.reset();
    return;
  }
  // The request is not reset on this path; that is left to the confirmation.
  if (confirm) screens::message_actions::confirm_delete_message(*this, ctx);
}

} // namespace app
