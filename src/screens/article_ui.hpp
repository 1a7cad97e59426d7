// The article editor's state: one draft per chat with its attached media and their players, the
// draft open in the editor and the publications on their way. Interface thread only.
//
// A draft goes into its publication when it is published and comes back to its chat only if the
// publication fails; while a chat's publication is pending no other draft opens for that chat, so
// the one that comes back never replaces newer work.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"

namespace article_ui {

// What the editor asks of a media item's player.
class Player {
public:
  virtual ~Player() = default;
  virtual std::expected<void, std::string> pause() = 0;
};

struct Media {
  std::string path;
  std::shared_ptr<Player> player;
  bool playing = false;
  std::optional<std::string> error;
};

struct Draft {
  std::string title;
  std::string body;
  std::vector<Media> media;
};

using PublishResult = std::expected<void, std::string>;

struct Publication {
  Draft draft;
  std::int64_t chat_id = 0;
  common::channel::Receiver<PublishResult> receiver;
};

struct ArticleUi {
  std::optional<std::int64_t> owner;
  std::map<std::int64_t, Draft> drafts;
  std::optional<std::int64_t> open_chat; // the draft shown in the editor
  std::vector<Publication> publications;
  std::optional<std::string> error;

  bool publication_pending(std::int64_t chat_id) const;
  // Shows the chat's draft in the editor (an empty one when it has none); false, changing
  // nothing, while a publication of that chat is pending.
  bool open_draft(std::int64_t chat_id);
  // The open draft leaves the drafts for a publication answered through `receiver`; false when
  // no draft is open.
  bool publish_open_draft(common::channel::Receiver<PublishResult> receiver);
};

} // namespace article_ui
