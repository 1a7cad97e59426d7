#include "client_core/storage/members.hpp"

#include <cmath>
#include <limits>

#include "rows_test_support.hpp"

namespace {

using client_core::models::ChatMember;
using client_core::models::Coordinates;
using velmora::testing::RowsTest;
namespace store = client_core::storage;

class MemberTest : public RowsTest {
protected:
  void SetUp() override {
    RowsTest::SetUp();
    chat = add_chat("c");
  }
  ChatMember member(int64_t public_id, std::string username, std::string role = "member") const {
    ChatMember m;
    m.chat_id = chat;
    m.public_user_id = public_id;
    m.username = std::move(username);
    m.role = std::move(role);
    return m;
  }
  std::vector<ChatMember> listed() {
    auto members = store().chat_members(chat);
    EXPECT_TRUE(members) << (members ? "" : members.error().message());
    return members ? *members : std::vector<ChatMember>{};
  }
  void replace(const std::vector<ChatMember> &list) {
    auto replaced = store().replace_chat_members(chat, list);
    ASSERT_TRUE(replaced) << replaced.error().message();
  }
  int64_t total_changes() { return one("SELECT total_changes()"); }
  // Marks every stored row, so a rewrite shows as fresh `updated_at` values.
  void age_rows() { exec("UPDATE chat_members SET updated_at = 1"); }
  int64_t aged_rows() { return one("SELECT COUNT(*) FROM chat_members WHERE updated_at = 1"); }
  int64_t chat = 0;
};

TEST_F(MemberTest, AFullRecordRoundTrips) {
  ChatMember full = member(42, "ann", "admin");
  full.first_name = "Ann";
  full.last_name = "Lee";
  full.phone = "+100";
  full.email = "ann@example.org";
  full.avatar_path = "/a.png";
  full.about = "hello";
  full.birthday = "2000-01-02";
  full.username_color = "#112233";
  full.show_username_color = full.show_about = full.show_avatar = full.show_first_name = true;
  full.show_last_name = full.show_phone = full.show_email = full.show_birthday = true;
  full.show_last_seen = true;
  full.profile_coordinates = Coordinates{55.75, 37.62, 12.5, 1700000000};
  full.status = "online";
  full.last_seen_label = "now";
  const ChatMember bare = member(7, "bob");
  replace({full, bare});
  EXPECT_EQ(listed(), (std::vector<ChatMember>{full, bare}));
  EXPECT_EQ(texts("SELECT COALESCE(profile_coordinates, '<null>') FROM chat_members ORDER BY "
                  "public_user_id"),
            (std::vector<std::string>{"<null>", full.profile_coordinates->to_json()}));
  EXPECT_GT(one("SELECT MIN(updated_at) FROM chat_members"), 1000);
}

TEST_F(MemberTest, AdminsComeFirstThenModeratorsThenEveryoneByName) {
  replace({member(1, "bob"), member(2, "Zed", "admin"), member(3, "amy", "moderator"),
           member(4, "Carl", "owner"), member(5, "alice")});
  std::vector<std::string> order;
  for (const ChatMember &m : listed())
    order.push_back(m.username);
  // Binary text order: upper case before lower case.
  EXPECT_EQ(order, (std::vector<std::string>{"Zed", "amy", "Carl", "alice", "bob"}));
}

TEST_F(MemberTest, AnUnchangedListInAnotherOrderWritesNothing) {
  const std::vector<ChatMember> list = {member(3, "c"), member(1, "a"), member(2, "b")};
  replace(list);
  age_rows();
  const int64_t before = total_changes();
  replace({list[2], list[0], list[1]});
  EXPECT_EQ(total_changes(), before);
  EXPECT_EQ(aged_rows(), 3);

  std::vector<ChatMember> changed = list;
  changed[1].status = "online";
  replace(changed);
  EXPECT_EQ(aged_rows(), 0); // every row rewritten
  EXPECT_EQ(listed()[0].status, "online");
}

TEST_F(MemberTest, ListsThatNeverMatchTheStoredCopyAreRewrittenEveryTime) {
  ChatMember foreign = member(1, "a");
  foreign.chat_id = chat + 100;
  ChatMember padded = member(2, "b");
  padded.about = "  about me \t";
  padded.birthday = " 2001-02-03 ";
  struct Case {
    const char *name;
    ChatMember given;
    int64_t stored_chat_id;
    std::string stored_about;
  };
  for (const Case &c : {Case{"other chat id", foreign, chat, ""},
                        Case{"untrimmed about", padded, chat, "about me"}}) {
    exec("DELETE FROM chat_members");
    replace({c.given});
    const ChatMember stored = listed().at(0);
    EXPECT_EQ(stored.chat_id, c.stored_chat_id) << c.name;
    EXPECT_EQ(stored.about, c.stored_about) << c.name;
    age_rows();
    replace({c.given});
    EXPECT_EQ(aged_rows(), 0) << c.name;
  }
  EXPECT_EQ(listed().at(0).birthday, "2001-02-03");
}

TEST_F(MemberTest, AnEmptyListRemovesEveryMember) {
  const int64_t other = add_chat("other");
  replace({member(1, "a"), member(2, "b")});
  ASSERT_TRUE(store().replace_chat_members(other, std::vector{member(1, "a")}));
  replace({});
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(store().chat_members(other)->size(), 1U);
  const int64_t before = total_changes();
  replace({});
  EXPECT_EQ(total_changes(), before);
}

TEST_F(MemberTest, CoordinatesThatCannotBeWrittenOrReadAreAbsent) {
  ChatMember nan_point = member(1, "a");
  nan_point.profile_coordinates =
      Coordinates{std::numeric_limits<double>::quiet_NaN(), 1.0, std::nullopt, 5};
  replace({nan_point, member(2, "b")});
  EXPECT_EQ(one("SELECT COUNT(*) FROM chat_members WHERE profile_coordinates IS NULL"), 2);

  for (const char *stored : {"not json", "{}", "{\"latitude\":1,\"longitude\":2}",
                             "{\"latitude\":null,\"longitude\":2,\"timestamp\":1}"}) {
    auto updated = store().connection().execute(
        "UPDATE chat_members SET profile_coordinates = ?1 WHERE public_user_id = 1", stored);
    ASSERT_TRUE(updated);
    auto members = listed();
    ASSERT_EQ(members.size(), 2U) << stored;
    EXPECT_EQ(members[0].profile_coordinates, std::nullopt) << stored;
  }
  exec("UPDATE chat_members SET profile_coordinates = "
       "'{\"latitude\":1.5,\"longitude\":2,\"timestamp\":3}' WHERE public_user_id = 1");
  EXPECT_EQ(listed()[0].profile_coordinates, (Coordinates{1.5, 2, std::nullopt, 3}));
}

TEST_F(MemberTest, StoredColumnFormsAndBrokenRows) {
  replace({member(1, "a")});
  exec("UPDATE chat_members SET show_about = 7, show_phone = -1");
  const ChatMember read = listed().at(0);
  EXPECT_TRUE(read.show_about && read.show_phone);
  EXPECT_FALSE(read.show_email);

  exec("UPDATE chat_members SET show_email = 'yes'");
  auto broken = store().chat_members(chat);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), store::StoreError::Kind::invalid_column_type);
}

// A replace that fails part way keeps the old list whole: nothing half written stays.
TEST_F(MemberTest, AReplaceThatFailsPartWayKeepsTheOldList) {
  replace({member(9, "old")});
  auto replaced = store().replace_chat_members(
      chat, std::vector{member(1, "a"), member(1, "again"), member(2, "b")});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kind(), store::StoreError::Kind::sqlite);
  EXPECT_EQ(texts("SELECT username FROM chat_members"), (std::vector<std::string>{"old"}));
  replace({member(1, "a"), member(2, "b")});
  EXPECT_EQ(listed().size(), 2U);
}

TEST_F(MemberTest, RemovingAndChangingRolesCountTheRowsTheyTouch) {
  replace({member(1, "a"), member(2, "b")});
  age_rows();
  EXPECT_EQ(store().set_chat_member_role(chat, 2, "anything").value(), 1U);
  EXPECT_EQ(store().set_chat_member_role(chat, 3, "admin").value(), 0U);
  EXPECT_EQ(store().set_chat_member_role(chat + 1, 1, "admin").value(), 0U);
  EXPECT_EQ(listed().at(1).role, "anything");
  EXPECT_EQ(aged_rows(), 1);

  EXPECT_EQ(store().remove_chat_member(chat, 3).value(), 0U);
  EXPECT_EQ(store().remove_chat_member(chat, 1).value(), 1U);
  EXPECT_EQ(listed().size(), 1U);
}

TEST_F(MemberTest, MembersGoWithTheirChat) {
  replace({member(1, "a")});
  exec("DELETE FROM chats");
  EXPECT_EQ(one("SELECT COUNT(*) FROM chat_members"), 0);
}

} // namespace
