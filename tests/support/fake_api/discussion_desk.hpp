// The server's side of channel discussions, as the fake API plays it.
//
// POST "/messenger/chats/{channel}/messages/{post}/discussion" with exactly {} opens (or finds)
// the post's discussion chat and answers it as a chat record carrying "discussion" and
// "discussion_source"; GET "/messenger/chats/{channel}/discussions" answers the channel's rules
// and threads; POST there with exactly the four rule switches in order saves the rules and
// answers them. Misfits are 400 {"error":"fake: …"}.
#pragma once

#include <memory>
#include <string>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

class DiscussionDesk {
public:
  explicit DiscussionDesk(FakeApi &api);

  // The rules a channel answers with before any save; the default is the server's {}.
  void set_rules_answer(std::string channel_id, std::string json);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
