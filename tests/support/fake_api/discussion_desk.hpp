// The server's side of channel discussions, as the fake API plays it.
//
// POST "/messenger/chats/{channel}/messages/{post}/discussion" with exactly {} opens (or finds)
// the post's discussion chat and answers it as a chat record carrying "discussion" and
// "discussion_source"; GET "/messenger/chats/{channel}/discussions" answers the channel's rules
// and threads; POST there with exactly the four rule switches in order saves the rules and
// answers them. Misfits are 400 {"error":"fake: …"}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

class DiscussionDesk {
public:
  explicit DiscussionDesk(FakeApi &api);

  // The rules a channel answers with before any save; the default is the server's {}.
  void set_rules_answer(std::string channel_id, std::string json);
  // A post's discussion held by a chat of the server's own: opening it answers `record` for the
  // caller's token (none: the made-up record), and the overview counts its messages with `count`.
  void add_thread(std::string channel_id, std::string post_id, std::string chat_id);
  void serve_threads_with(
      std::function<std::optional<std::string>(const std::string &token, const std::string &chat)>
          record,
      std::function<int64_t(const std::string &chat)> count);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
