#include "screens/article_ui.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace article_ui {

namespace fmt = client_core::formatting;

void Draft::update_document() {
  const std::string_view heading = common::utf8::trim(title);
  std::string text = heading.empty() ? source : "# " + std::string(heading) + "\n\n" + source;
  if (!document || document->source != text || document->mode != mode) {
    auto parsed = fmt::Document::parse(text, mode);
    document = parsed ? std::optional<fmt::Document>(std::move(*parsed)) : std::nullopt;
  }
  if (document) {
    document->font = font;
    document->font_size.reset();
  }
}

std::vector<client_core::service::LocalFile> Draft::publication_files() const {
  const std::vector<std::size_t> hidden =
      document ? document->spoiler_attachment_indices() : std::vector<std::size_t>{};
  std::vector<client_core::service::LocalFile> files;
  files.reserve(media.size());
  for (std::size_t i = 0; i < media.size(); ++i)
    files.push_back({media[i].path, spoiler_media.contains(media[i].path) ||
                                        std::ranges::find(hidden, i) != hidden.end()});
  return files;
}

bool Draft::publishable() const {
  return (mode == fmt::Mode::post || !common::utf8::is_blank(title)) &&
         !common::utf8::is_blank(source) && document.has_value() && media.size() <= max_media_files;
}

void pause(Media &item) {
  if (!item.player) return;
  if (auto paused = item.player->pause())
    item.playing = false;
  else
    item.error = "Could not pause playback: " + paused.error();
}

bool ArticleUi::publication_pending(std::int64_t chat_id) const {
  return std::ranges::any_of(publications,
                             [&](const Publication &p) { return p.chat_id == chat_id; });
}

bool ArticleUi::open_draft(std::int64_t chat_id) {
  if (publication_pending(chat_id)) return false;
  drafts.try_emplace(chat_id);
  open_chat = chat_id;
  return true;
}

bool ArticleUi::publish_open_draft(common::channel::Receiver<PublishResult> receiver) {
  if (!open_chat) return false;
  const auto found = drafts.find(*open_chat);
  if (found == drafts.end()) return false;
  // Nothing of a draft on its way plays on behind the closed editor.
  for (Media &item : found->second.media)
    pause(item);
  publications.push_back({std::move(found->second), *open_chat, std::move(receiver)});
  drafts.erase(found);
  open_chat.reset();
  return true;
}

} // namespace article_ui
