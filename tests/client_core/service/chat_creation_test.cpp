#include "client_core/service/chat_creation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client_core/protocol/chat_records.hpp"
#include "client_core/service/chat_metadata.hpp"

namespace {

namespace cc = client_core::service::chat_creation;

bool all_digits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

TEST(ChatSlug, LettersDigitsAndSingleDashes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Team Chat!", "team-chat"}, {" -- a _ - b -- ", "a-b"},
      {"Чат друзей", "chat"},      {"", "chat"},
      {"Ab1/2.c", "ab12c"},        {"x\t\ny", "x-y"},
      {"Привет world", "world"},
  };
  for (const auto &[text, slug] : cases)
    EXPECT_EQ(cc::slug_base(text), slug) << text;
}

TEST(ChatSlug, FromATypedLink) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://chats.example/my_group?x=1", "my-group"},
      {"http://host/a/b#top", "ab"},
      {"  My Group  ", "my-group"},
      {"///", "chat"},
      {"??", "chat"},
      {"HTTPS://host/x", "hostx"}, // only a lower-case scheme is removed
  };
  for (const auto &[link, slug] : cases)
    EXPECT_EQ(cc::slug_from_public_link(link), slug) << link;
}

TEST(ChatSlug, GeneratedFromTheTitleWithEightDigits) {
  for (const auto &[title, base] : std::vector<std::pair<std::string, std::string>>{
           {"Team Chat", "team-chat-"}, {"Чат", "chat-"}}) {
    const std::string slug = cc::generated_slug(title);
    ASSERT_TRUE(slug.starts_with(base)) << slug;
    EXPECT_EQ(slug.size(), base.size() + 8);
    EXPECT_TRUE(all_digits(std::string_view(slug).substr(base.size()))) << slug;
  }
}

TEST(ChatLink, VisibleWhenPublicOrManaged) {
  client_core::protocol::chat_records::RemoteChat chat;
  for (const std::string role : {"owner", "admin", "moderator", "member", "guest"}) {
    chat.role = role;
    chat.is_private = false;
    EXPECT_TRUE(client_core::service::visible_remote_chat_link(chat)) << role;
    chat.is_private = true;
    EXPECT_EQ(client_core::service::visible_remote_chat_link(chat),
              role == "owner" || role == "admin" || role == "moderator")
        << role;
  }
}
