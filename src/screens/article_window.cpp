// The post or article editor "Post or article": the chat's draft in a resizable window, and its
// publication on a worker with a client core of the account the draft belongs to.
#include <algorithm>
#include <memory>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "screens/account_guard.hpp"
#include "screens/article_menus.hpp"
#include "screens/article_ui.hpp"
#include "screens/layer_window.hpp"
#include "screens/security_page.hpp"
#include "ui/buttons.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace article_ui {

namespace fmt = client_core::formatting;
using ui::toolkit::Color32;
using ui::toolkit::Id;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

const Color32 error_red = Color32::from_rgb(255, 0, 0);
constexpr ui::toolkit::Margin field_margin = ui::toolkit::Margin::symmetric(8, 6);

std::string_view pick(bool english, std::string_view russian, std::string_view english_text) {
  return english ? english_text : russian;
}

} // namespace

screens::window_layer::LayerWindow editor_window(ui::toolkit::Context &ctx,
                                                 std::string_view title) {
  const Vec2 area = ctx.screen_rect().size();
  const Vec2 max_size{std::max(area.x - 48.0f, 180.0f), std::max(area.y - 104.0f, 120.0f)};
  return {.key = "article-editor",
          .title = title,
          .width = std::clamp(area.x - 48.0f, 180.0f, 940.0f),
          .height = std::min(max_size.y, 680.0f),
          .resizable_width = true,
          .resizable_height = true,
          .min_size = {180.0f, 120.0f},
          .max_size = max_size};
}

bool show_editor(Ui &ui, const EditorView &view, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  Draft &draft = view.draft;
  const bool en = view.english;
  ui.label(std::string(pick(en, "Чат", "Chat")) + ": " + std::string(view.chat_title));
  ui.colored_label(ui.visuals().weak_text(),
                   pick(en, "Закрытие окна сохраняет черновик до выхода из аккаунта.",
                        "Closing keeps the draft until you sign out."));
  ui.add_space(4.0f);
  bool publish = false;
  ui.scope([&](Ui &body) {
    body.set_enabled(!view.publishing);
    body.horizontal([&](Ui &row) {
      if (pills::pill(row, pick(en, "Пост", "Post"), draft.mode == fmt::Mode::post).clicked)
        draft.mode = fmt::Mode::post;
      if (pills::pill(row, pick(en, "Статья", "Article"), draft.mode == fmt::Mode::article).clicked)
        draft.mode = fmt::Mode::article;
    });
    const float width = std::max(body.available_size().x, 1.0f);
    {
      ui::grapheme_edit::GraphemeBuffer buffer(draft.title);
      const Id title_id = Id::from_text("article-title").with(view.chat_id);
      const auto out = ui::toolkit::TextEdit::single_line(buffer)
                           .id(title_id)
                           .hint_text(std::string(pick(en, "Заголовок", "Title")))
                           .char_limit(max_title_chars)
                           .margin(field_margin)
                           .desired_width(width)
                           .show(body);
      ui::grapheme_edit::normalize_cursor(ctx, title_id, draft.title);
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-title", out.response);
    }
    // The body takes what the footer leaves of the window.
    const float row_h =
        ctx.fonts().font(body.style().font(ui::toolkit::TextStyle::body)).metrics().row_height;
    draft.update_document();
    const auto lines = static_cast<float>(view.error.has_value() + !draft.document.has_value() +
                                          (draft.media.size() > max_media_files));
    const float footer = 52.0f + lines * (row_h + 8.0f);
    const int rows =
        std::max(static_cast<int>((body.available_size().y - footer) / std::max(row_h, 1.0f)), 3);
    {
      ui::grapheme_edit::GraphemeBuffer buffer(draft.source);
      const Id body_id = Id::from_text("article-body").with(view.chat_id);
      const auto out = ui::toolkit::TextEdit::multi_line(buffer)
                           .id(body_id)
                           .hint_text(std::string(pick(en, "Текст", "Text")))
                           .lock_focus(true)
                           .margin(field_margin)
                           .desired_width(width)
                           .desired_rows(rows)
                           .show(body);
      ui::grapheme_edit::normalize_cursor(ctx, body_id, draft.source);
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-body", out.response);
    }
    draft.update_document();
    if (draft.media.size() > max_media_files)
      body.colored_label(error_red,
                         pick(en, "Можно прикрепить до 32 файлов.", "Attach up to 32 files."));
    if (!draft.document)
      body.colored_label(
          error_red,
          pick(en, "Документ слишком большой или слишком глубоко вложен (максимум 128 КБ).",
               "Document is too large or too deeply nested (maximum 128 KiB)."));
    publish = buttons::text_button(body, pick(en, "Опубликовать", "Publish"),
                                   !view.publishing && draft.publishable(), "article-publish")
                  .clicked;
  });
  if (view.publishing) {
    screens::security_page::spinner(ui, now);
    ctx.request_repaint_after(1.0 / 30.0);
  }
  if (view.error) ui.colored_label(error_red, *view.error);
  return publish && !view.publishing && draft.publishable();
}

PublishResult send_publication(const screens::account_guard::AccountTarget &target,
                               std::int64_t chat_id, std::string text,
                               std::vector<client_core::service::LocalFile> files) {
  auto core = screens::account_guard::open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  // With files the text is their message's caption: the files are uploaded first, then the one
  // message goes out.
  auto sent =
      files.empty()
          ? core->send_local_text_reply_with_forward(chat_id, std::move(text), std::nullopt,
                                                     std::nullopt)
          : core->send_local_files_typed(chat_id, files, text, std::nullopt,
                                         client_core::service::VideoSendQuality::P1080,
                                         client_core::models::MessageKind::message, std::nullopt);
  if (!sent) return std::unexpected(sent.error().to_string());
  return {};
}

} // namespace article_ui

namespace app {

namespace wl = screens::window_layer;
using ui::toolkit::Ui;

void MessengerApp::open_article() {
  if (!current_chat_id) return;
  article_ui::ArticleUi &a = articles;
  if (!a.open_draft(*current_chat_id)) {
    status = tr("Пост отправляется в фоне", "Post is sending in the background");
    return;
  }
  a.drafts.at(*current_chat_id).mode = client_core::formatting::Mode::article;
  a.error.reset();
  surfaces.attachment_menu = false;
  // The mention menu lists the chat's cached members: read from the store when none are cached
  // yet, as the composer does before its first mention.
  if (core && !members_by_chat.contains(*current_chat_id))
    if (auto stored = core->store().chat_members(*current_chat_id); stored && !stored->empty())
      members_by_chat[*current_chat_id] = std::move(*stored);
}

void MessengerApp::open_post() {
  open_article();
  if (current_chat_id && articles.open_chat == current_chat_id)
    articles.drafts.at(*current_chat_id).mode = client_core::formatting::Mode::post;
}

void MessengerApp::article_window(ui::toolkit::Ui &ui, double now) {
  article_ui::ArticleUi &a = articles;
  ui::toolkit::Context &ctx = ui.ctx();
  // Also for a draft whose window was closed while its dialog was open.
  article_ui::apply_file_pick(*this, ctx);
  if (!a.open_chat) return;
  const int64_t chat_id = *a.open_chat;
  const auto chat = std::ranges::find(chats, chat_id, &client_core::models::Chat::id);
  const std::string chat_title = chat == chats.end() ? std::string() : chat->title;
  static const std::vector<client_core::models::ChatMember> no_members;
  const auto cached = members_by_chat.find(chat_id);
  const auto &members = cached == members_by_chat.end() ? no_members : cached->second;
  const bool publishing = a.publication_pending(chat_id);
  article_ui::Draft &draft = a.drafts[chat_id];
  draft.members = members;

  const std::string title = english() ? "Post or article" : "Пост или статья";
  bool publish = false;
  const bool open = wl::show_layer_window(ctx, article_ui::editor_window(ctx, title), [&](Ui &in) {
    publish = article_ui::show_editor(in,
                                      {.chat_title = chat_title,
                                       .publishing = publishing,
                                       .draft = draft,
                                       .chat_id = chat_id,
                                       .members = members,
                                       .english = english(),
                                       .error = a.error},
                                      now);
  });
  if (publish) {
    publish_article(now);
    ctx.request_repaint();
    return;
  }
  if (!open) {
    // The draft stays for the next opening.
    a.open_chat.reset();
    ctx.request_repaint();
  }
}

void MessengerApp::publish_article(double now) {
  article_ui::ArticleUi &a = articles;
  if (!a.open_chat) return;
  const int64_t chat_id = *a.open_chat;
  const auto found = a.drafts.find(chat_id);
  // Only a parsed document the editor would offer is ever sent.
  if (found == a.drafts.end() || !found->second.publishable()) return;
  std::string text = found->second.document->encode();
  std::vector<client_core::service::LocalFile> files = found->second.publication_files();
  auto [sender, receiver] = common::channel::Channel<article_ui::PublishResult>::unbounded();
  a.error.reset();
  if (!a.publish_open_draft(std::move(receiver))) return;
  show_toast(tr("Отправка в фоне…", "Sending in the background…"), now);
  auto shared =
      std::make_shared<common::channel::Sender<article_ui::PublishResult>>(std::move(sender));
  // A thread the system refuses drops the sender: the frame reads the publication as lost and
  // gives the draft back.
  (void)start_worker(*this, [sender = std::move(shared),
                             target = screens::account_guard::target_of(*this, a.owner), chat_id,
                             text = std::move(text), files = std::move(files),
                             done = worker_done()]() mutable {
    article_ui::PublishResult result =
        article_ui::send_publication(target, chat_id, std::move(text), std::move(files));
    (void)sender->send(std::move(result));
    done();
  });
}

} // namespace app
