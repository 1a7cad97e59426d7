// The poll card's rules: the shuffle against known answers from
// data/compose_poll_shuffle_vectors.py, results, the remaining time, ticks, the vote button and
// taking in a request's answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

#include "common/siphash.hpp"
#include "screens/poll_ui.hpp"

// The two symbols mark the start and the end of embedded JSON. The text is parsed as that range,
// so it needs no terminating zero.
extern "C" const char velmora_embed_poll_shuffle_vectors_begin[],
    velmora_embed_poll_shuffle_vectors_end[];

namespace poll_card_test {

using poll_ui::PollCard;
using shared::polls::PollDefinition;
using shared::polls::PollSnapshot;

std::string hex64(uint64_t value) {
  // Sixteen digits and the terminating zero. The padding keeps the width fixed, so 255 becomes
  // 00000000000000ff and compares as text with the vectors.
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(value));
  return text.data();
}

nlohmann::json vectors() {
  return nlohmann::json::parse(velmora_embed_poll_shuffle_vectors_begin,
                               velmora_embed_poll_shuffle_vectors_end);
}

std::optional<int64_t> account_of(const nlohmann::json &entry) {
  if (entry["account"].is_null()) return std::nullopt;
  return entry["account"].get<int64_t>();
}

std::vector<uint8_t> from_hex(const std::string &hex) {
  std::vector<uint8_t> bytes;
  // Takes two digits at a time, so "0aff" gives 10 and 255; a lone last digit would be ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(PollShuffle, KnownAnswersOfSipHash13AndTheOrder) {
  const nlohmann::json known = vectors();
  // Loops over an empty list would pass without checking anything, so the number of hash vectors
  // is pinned first. The hash, the key built on it and the final order are then checked in turn,
  // which shows at what stage a mismatch begins.
  ASSERT_EQ(known["hashes"].size(), 64u);
  for (const auto &entry : known["hashes"])
    EXPECT_EQ(hex64(common::siphash::siphash13(from_hex(entry["bytes"]))),
              entry["hash"].get<std::string>())
        << entry["bytes"];
  for (const auto &entry : known["keys"])
    EXPECT_EQ(hex64(poll_ui::shuffle_key(account_of(entry), entry["card"].get<std::string>(),
                                         entry["index"].get<uint64_t>())),
              entry["key"].get<std::string>())
        << entry["card"] << " " << entry["index"];
  for (const auto &entry : known["orders"])
    EXPECT_EQ(poll_ui::display_order(entry["count"].get<std::size_t>(), true, account_of(entry),
                                     entry["card"].get<std::string>()),
              entry["order"].get<std::vector<std::size_t>>())
        << entry["card"];
}

TEST(PollShuffle, StablePerAccountDifferentAcrossAccounts) {
  const auto order = [](std::optional<int64_t> account) {
    return poll_ui::display_order(12, true, account, "m-42");
  };
  EXPECT_EQ(order(1), order(1));
  EXPECT_NE(order(1), order(2));
  // No account is a case of its own and does not share account 1's order.
  EXPECT_NE(order(1), order(std::nullopt));
  // Without shuffling the options keep the author's order, and a single option has only one order
  // to take.
  EXPECT_EQ(poll_ui::display_order(4, false, 1, "m-42"), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(poll_ui::display_order(1, true, 1, "m-42"), std::vector<std::size_t>{0});
}

TEST(PollResults, PercentOfVotersHalvesToEvenBarNeverPastFull) {
  // 3 of 8 is 37.5% and 1 of 8 is 12.5%; halves go to the even neighbour, giving 38 and 12. A
  // total of zero is treated as one, so 5 votes read 500%. The text may pass 100%, while the bar
  // stops at 1.0.
  const std::vector<std::tuple<uint64_t, uint64_t, std::string, float>> cases{
      {3, 8, "38% · 3", 0.375f},   {1, 8, "12% · 1", 0.125f}, {3, 3, "100% · 3", 1.0f},
      {2, 3, "67% · 2", 2.0f / 3}, {0, 0, "0% · 0", 0.0f},    {5, 0, "500% · 5", 1.0f},
      {7, 2, "350% · 7", 1.0f},
  };
  for (const auto &[count, total, text, fill] : cases) {
    EXPECT_EQ(poll_ui::result_text(count, total), text) << count << "/" << total;
    EXPECT_FLOAT_EQ(poll_ui::result_fraction(count, total), fill) << count << "/" << total;
  }
}

TEST(PollRemaining, WholeMinutesRoundedUp) {
  // 61 seconds left round up to 2 minutes and 60 are exactly 1. At the deadline or past it the
  // text stays at 0 and never goes negative.
  EXPECT_EQ(poll_ui::remaining_text(1061, 1000, true), "Remaining: 2 min");
  EXPECT_EQ(poll_ui::remaining_text(1060, 1000, true), "Remaining: 1 min");
  EXPECT_EQ(poll_ui::remaining_text(1001, 1000, false), "Осталось: 1 мин");
  EXPECT_EQ(poll_ui::remaining_text(1000, 1000, true), "Remaining: 0 min");
  EXPECT_EQ(poll_ui::remaining_text(5, 1000, true), "Remaining: 0 min");
}

TEST(PollTicks, SingleAndMultipleChoice) {
  std::vector<uint32_t> single;
  // With a single choice a new tick replaces the old one, so ticking 2 and then 0 leaves only 0.
  poll_ui::tick_option(single, 2, true, false);
  poll_ui::tick_option(single, 0, true, false);
  EXPECT_EQ(single, std::vector<uint32_t>{0});
  poll_ui::tick_option(single, 0, false, false);
  EXPECT_TRUE(single.empty());
  std::vector<uint32_t> several;
  poll_ui::tick_option(several, 3, true, true);
  poll_ui::tick_option(several, 1, true, true);
  // Ticks are kept in ascending order, whatever order they were made in.
  EXPECT_EQ(several, (std::vector<uint32_t>{1, 3}));
  poll_ui::tick_option(several, 3, false, true);
  EXPECT_EQ(several, std::vector<uint32_t>{1});
}

PollDefinition poll_of(uint64_t options) {
  PollDefinition poll{"Q", "", {}, {}};
  for (uint64_t i = 0; i < options; ++i)
    poll.options.push_back("o" + std::to_string(i));
  // The rules carry their own option count, which has to agree with the list for the range checks
  // on a selection to work.
  poll.rules.option_count = options;
  return poll;
}

PollSnapshot snapshot_of(const PollDefinition &poll, std::vector<uint64_t> selected) {
  PollSnapshot snapshot;
  snapshot.rules = poll.rules;
  snapshot.counts.assign(poll.options.size(), 0);
  snapshot.selected = std::move(selected);
  return snapshot;
}

TEST(PollCardState, ClosedAtTheDeadlineAndVoteRules) {
  PollDefinition poll = poll_of(3);
  poll.rules.closes_at = 2000;
  PollCard card;
  EXPECT_FALSE(poll_ui::card_state(card, poll, 1000).can_vote); // nothing from the server yet
  card.snapshot = snapshot_of(poll, {});
  auto state = poll_ui::card_state(card, poll, 1999);
  EXPECT_TRUE(state.can_vote);
  EXPECT_FALSE(state.show_results);
  // The deadline itself already counts as closed: 1999 is open, 2000 is not.
  state = poll_ui::card_state(card, poll, 2000);
  EXPECT_TRUE(state.is_closed);
  EXPECT_FALSE(state.can_vote);
  EXPECT_TRUE(state.show_results);

  // A vote without changes allowed: results, no second vote.
  card.snapshot = snapshot_of(poll, {1});
  state = poll_ui::card_state(card, poll, 1000);
  EXPECT_FALSE(state.can_vote);
  EXPECT_TRUE(state.show_results);

  card.snapshot->rules.allow_change = true;
  const auto &rules = poll_ui::card_rules(card, poll);
  state = poll_ui::card_state(card, poll, 1000);
  ASSERT_TRUE(state.can_vote);
  // The server holds choice 1. Nothing ticked, the same choice again, two ticks in a single-choice
  // poll and index 3 of a poll with options 0 to 2 all keep the button off; only the change to 2
  // can be sent.
  const std::vector<std::pair<std::vector<uint32_t>, bool>> selections{
      {{}, false}, {{1}, false}, {{2}, true}, {{0, 2}, false}, {{3}, false}};
  for (const auto &[selection, enabled] : selections) {
    card.selection = selection;
    EXPECT_EQ(poll_ui::vote_enabled(card, rules, true), enabled) << selection.size();
  }
  card.snapshot->rules.multiple = true;
  card.selection = {0, 2};
  EXPECT_TRUE(poll_ui::vote_enabled(card, poll_ui::card_rules(card, poll), true));
  // Naming one option twice is refused even where several may be chosen.
  card.selection = {0, 0};
  EXPECT_FALSE(poll_ui::vote_enabled(card, poll_ui::card_rules(card, poll), true));
  card.selection = {2};
  EXPECT_FALSE(poll_ui::vote_enabled(card, poll_ui::card_rules(card, poll), false));
}

TEST(PollCardResult, KeepsTicksWhileTheServersChoiceStays) {
  const PollDefinition poll = poll_of(3);
  PollCard card;
  // Queues one answer and hands the card the receiving end. The sender is gone when the lambda
  // returns, but a result already queued can still be taken.
  const auto answer = [&](poll_ui::SnapshotResult result) {
    auto [sender, receiver] = common::channel::Channel<poll_ui::SnapshotResult>::unbounded();
    (void)sender.send(std::move(result));
    card.pending.emplace(std::move(receiver));
  };
  answer(snapshot_of(poll, {1}));
  card.take_result(10.0, true);
  EXPECT_FALSE(card.pending);
  EXPECT_EQ(card.selection, std::vector<uint32_t>{1});
  // A good answer sets the next refresh 5 seconds on, from 10 to 15.
  EXPECT_EQ(card.next_refresh, 15.0);
  card.selection = {2}; // ticked since, not sent
  answer(snapshot_of(poll, {1}));
  card.take_result(20.0, true);
  // The server still reports choice 1, as it did last time, so the unsent tick on 2 survives the
  // refresh. Only a changed choice, as in the next answer, overrides the ticks.
  EXPECT_EQ(card.selection, std::vector<uint32_t>{2});
  answer(snapshot_of(poll, {0})); // another device voted
  card.take_result(30.0, true);
  EXPECT_EQ(card.selection, std::vector<uint32_t>{0});

  answer(std::unexpected(std::string("server failed with HTTP 500")));
  card.take_result(40.0, true);
  EXPECT_EQ(card.error, "server failed with HTTP 500");
  // After a failure the wait is 15 seconds and not 5, so 40 becomes 55.
  EXPECT_EQ(card.next_refresh, 55.0);
  ASSERT_TRUE(card.snapshot); // the last good state stays
  EXPECT_EQ(card.snapshot->selected, std::vector<uint64_t>{0});

  {
    // The sender lives until the end of this block. While it does, an empty channel means the
    // answer is still on its way and the card keeps waiting.
    auto [sender, receiver] = common::channel::Channel<poll_ui::SnapshotResult>::unbounded();
    card.pending.emplace(std::move(receiver));
    card.take_result(50.0, false);
    EXPECT_TRUE(card.pending); // nothing yet
  }
  // The sender is now gone with nothing sent, so no answer can come. The card gives up waiting,
  // shows a general error in the language asked for and retries after 15 seconds.
  card.take_result(60.0, false);
  EXPECT_FALSE(card.pending);
  EXPECT_EQ(card.error, "Ошибка загрузки");
  EXPECT_EQ(card.next_refresh, 75.0);
  EXPECT_TRUE(card.snapshot);
}

TEST(PollCardKey, ServerIdOrLocal) {
  client_core::models::Message message;
  message.id = 17;
  // A message without a server id falls back to its local one. Once a server id is there it is
  // used instead, without a prefix.
  EXPECT_EQ(poll_ui::card_key(message), "local-17");
  message.server_message_id = "m-9";
  EXPECT_EQ(poll_ui::card_key(message), "m-9");
}

} // namespace poll_card_test
