#include "screens/article_ui.hpp"

#include <algorithm>

namespace article_ui {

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
  publications.push_back({std::move(found->second), *open_chat, std::move(receiver)});
  drafts.erase(found);
  open_chat.reset();
  return true;
}

} // namespace article_ui
