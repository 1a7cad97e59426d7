// The security page's pure rules as tables: the masked sign-in address, the PIN length preset and
// the order in which the device sessions are shown.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client_core/service/session_order.hpp"
#include "screens/security_page.hpp"

namespace {

namespace page = screens::security_page;
using client_core::protocol::device_sessions::ActiveSession;

// Checks three pure functions row by row, without a window, a store or a clock. Expectations
// inside the loops don't stop them, so one run reports every failing row, labelled with its
// address or case name. The session cases go through ids(), which flattens a sorted list into
// short strings with a star on the current session, so a single comparison covers both the order
// and the mark.
TEST(MaskEmail, KeepsTwoCharactersAndCountsStarsInCharacters) {
  struct Case {
    std::string_view address;
    std::string_view masked;
  };
  // The stars number the characters after the first two, held between three and eight: six letters
  // give 4, twelve would give 10 and are cut to 8, and "ab" still gets 3. The split is at the
  // first @, so "a@b@c" keeps "@b@c"; without an @ nothing of the text is shown.
  const Case cases[] = {
      {"  ab@x ", "ab***@x"},
      {"\u00a0ab@x\u3000", "ab***@x"}, // Unicode blanks trim too
      {"abcdefghijkl@example.test", "ab********@example.test"},
      {"a@b@c", "a***@b@c"},
      {"no-at-sign", "***"},
      {"", "***"},
      {"@x", "***@x"},
      {"abcde@x", "ab***@x"},
      {"abcdef@x", "ab****@x"},
      {"abcdefghi@x", "ab*******@x"},
      {"abcdefghij@x", "ab********@x"},
      {"дмитр@почта.рф", "дм***@почта.рф"},
      {"дмитрий@x", "дм*****@x"}, // seven letters, as seven ASCII ones
  };
  for (const Case &c : cases)
    EXPECT_EQ(page::mask_email_for_ui(c.address), c.masked) << c.address;
}

// Five is the first length returned unchanged; four and zero both end at four.
TEST(PinLengthPreset, StoredLengthOfFiveOrMoreElseFour) {
  EXPECT_EQ(page::pin_length_preset(6), 6);
  EXPECT_EQ(page::pin_length_preset(0), 4);
  EXPECT_EQ(page::pin_length_preset(4), 4);
  EXPECT_EQ(page::pin_length_preset(5), 5);
}

ActiveSession session(std::string id, std::string last_active, bool current = false,
                      std::optional<std::string> device = std::nullopt) {
  ActiveSession s;
  s.id = std::move(id);
  s.device_id = std::move(device);
  // Reads the member, not the parameter, which was moved from two lines above.
  s.device_name = "device " + s.id;
  s.device_os = "Linux";
  s.last_active_at = std::move(last_active);
  s.current = current;
  return s;
}

std::vector<std::string> ids(const std::vector<ActiveSession> &sessions) {
  std::vector<std::string> out;
  for (const auto &s : sessions)
    out.push_back(s.id + (s.current ? "*" : ""));
  return out;
}

TEST(SessionOrder, CurrentFirstThenNewestByTextBytes) {
  using V = std::vector<std::string>;
  struct Case {
    const char *name;
    std::vector<ActiveSession> sessions;
    std::optional<std::string> session_id;
    std::optional<std::string> device_id;
    V expected;
  };
  // In the second row the device id "d1" would pick a, so b in front shows that the session id is
  // asked first. In the third, "gone" matches no row and "d2" decides. In the repeated-id row the
  // first s leads with the oldest time, "1", because it is current; t with "3" and the other s
  // with "2" follow by time.
  const Case cases[] = {
      {"the server's mark wins",
       {session("a", "2026-01-02"), session("b", "2026-01-01", true), session("c", "2026-01-03")},
       "a",
       std::nullopt,
       V{"b*", "c", "a"}},
      {"no mark: the stored session id",
       {session("a", "2026-01-02", false, "d1"), session("b", "2026-01-01", false, "d2")},
       "b",
       "d1",
       V{"b*", "a"}},
      {"no mark, unknown session: this device's id",
       {session("a", "2026-01-02", false, "d1"), session("b", "2026-01-01", false, "d2")},
       "gone",
       "d2",
       V{"b*", "a"}},
      {"nothing matches: no current",
       {session("a", "1"), session("b", "2")},
       std::nullopt,
       std::nullopt,
       V{"b", "a"}},
      {"the longer text wins on an equal prefix",
       {session("short", "2026-01-01T10:00"), session("long", "2026-01-01T10:00:05Z")},
       std::nullopt,
       std::nullopt,
       V{"long", "short"}},
      {"equal times keep the server's order",
       {session("x", "t"), session("y", "t"), session("z", "t")},
       std::nullopt,
       std::nullopt,
       V{"x", "y", "z"}},
      {"a repeated id: only the first is marked",
       {session("s", "1"), session("s", "2"), session("t", "3")},
       "s",
       std::nullopt,
       V{"s*", "t", "s"}},
      {"bytes, not letters: a high byte sorts above ASCII",
       {session("ascii", "z"), session("utf8", "\xc3\xa9")},
       std::nullopt,
       std::nullopt,
       V{"utf8", "ascii"}},
  };
  for (const Case &c : cases) {
    // The ordering works in place and the table is const, so each row sorts its own copy.
    auto sessions = c.sessions;
    client_core::service::session_order::order_for_display(sessions, c.session_id, c.device_id);
    EXPECT_EQ(ids(sessions), c.expected) << c.name;
  }
}

} // namespace
