/*
 * Exercises the client's reaction, GIF, poll and voice transcription calls over HTTP against local
 * fake servers, along with the JSON readers for reactions. Calls that fit one pattern sit in a
 * table, and shared checks run over it for request shapes, blank tokens, route fallback and
 * refused connections. Reactions stay outside that table and have error texts of their own. The
 * remaining tests attach a desk to the fake, which keeps votes, reactions and shared GIFs between
 * requests, so the order of calls inside such a test decides the versions, counts and refusals it
 * expects.
 */
#include "client_core/protocol/message_extras.hpp"

#include <gtest/gtest.h>

#include "client_core/protocol/message_records.hpp"
#include "endpoint_cases.hpp"
#include "records/gif_types.hpp"
#include "records/reaction_types.hpp"
#include "shared/polls.hpp"
#include "support/fake_api/message_extras_desk.hpp"

namespace message_extras_test {
namespace {

using namespace velmora::testing::endpoint_cases;
namespace mx = client_core::protocol::message_extras;
namespace rt = reactions_ui::reaction_types;

// Valid as one reaction state but not as a list of them. The route tests rely on both sides of
// that: it is the good answer waiting at the second candidate, and the wrong shape for the query
// route.
const std::string snapshot = R"({"message_id":"m1","version":3,"reactions":[]})";
// The counts add up to 2 while total_voters is 1, which is consistent because multiple is true:
// one voter chose options 0 and 2.
const std::string poll_answer =
    R"({"rules":{"option_count":3,"public_votes":false,"multiple":true,"allow_change":false,)"
    R"("shuffle":false,"quiz":false},"counts":[1,0,1],"total_voters":1,"selected":[0,2],)"
    R"("voters":[],"closed":false,"can_close":true})";
const std::string gif_page = R"({"results":[],"next_cursor":null})";
const std::string message =
    R"({"id":1,"server_message_id":"m1","chat_id":"c","from_public_user_id":7,)"
    R"("from_username":"a","delivery_status":"sent","attachments":[]})";

// The title is filled in so that the exact body expected for the share call, which has just id and
// provider, shows that other fields stay out of the request.
gif_types::Gif gif() {
  gif_types::Gif g;
  g.id = "abc";
  g.provider = "giphy";
  g.title = "not sent";
  return g;
}

// Each row pairs the exact method, target and body expected on the wire with the reply to serve
// and a lambda that makes the call. A body of nullopt belongs to the GET rows. The comparison text
// is literal, so key order and spacing in the JSON matter when a row is edited.
std::vector<Call> extra_calls() {
  return {
      {"share gif", "POST", "/gifs/share", R"({"id":"abc","provider":"giphy"})", Form::no_answer,
       true, true, "",
       [](const ServerEndpoint &e, std::string_view t) { return done(e.share_gif(t, gif())); }},
      {"vote", "POST", "/messenger/messages/m1/poll", R"({"close":false,"selected":[0,2]})",
       Form::json, true, true, poll_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         // Options are named by zero-based index, so 0 and 2 are the first and third of the three
         // options.
         return done(e.update_poll(t, "m1", std::vector<uint64_t>{0, 2}, false));
       }},
      {"close poll", "POST", "/messenger/messages/m1/poll", R"({"close":true,"selected":null})",
       Form::json, true, true, poll_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         // Closing passes no selection at all, and that goes out as an explicit null. An empty
         // vector would be a different request, a selection with nothing in it.
         return done(e.update_poll(t, "m1", std::nullopt, true));
       }},
      {"poll state", "GET", "/messenger/messages/m1/poll", std::nullopt, Form::json, true, true,
       poll_answer,
       [](const ServerEndpoint &e, std::string_view t) { return done(e.poll_snapshot(t, "m1")); }},
      {"gif search", "GET", "/gifs/search?q=cats+%26+dogs&locale=en_US&limit=24", std::nullopt,
       Form::json, true, true, gif_page,
       [](const ServerEndpoint &e, std::string_view t) {
         // The query is form-encoded: spaces turn into plus signs and the ampersand into %26, so
         // it cannot end the q parameter early. The missing cursor and the empty provider leave
         // their parameters out, and the limit of 24 comes from the client, not from the caller.
         return done(e.search_gifs(t, "cats & dogs", "en_US", std::nullopt, ""));
       }},
      {"gif search with provider and cursor", "GET",
       "/gifs/"
       "search?q=%D0%BA%D0%BE%D1%82*-._%7E&locale=ru_RU&limit=24&provider=gifsru&cursor=48%2B",
       std::nullopt, Form::json, true, true, gif_page,
       [](const ServerEndpoint &e, std::string_view t) {
         // Pins the edges of the encoding: * - . _ pass unchanged, ~ becomes %7E, and each
         // Cyrillic letter becomes its two UTF-8 bytes. The plus in the cursor must become %2B, or
         // it would be read back as a space. The provider precedes the cursor in the URL although
         // the arguments come in the opposite order.
         return done(e.search_gifs(t, "кот*-._~", "ru_RU", std::string("48+"), "gifsru"));
       }},
      {"transcription", "POST", "/messenger/messages/m1/voice-transcription",
       R"({"encrypted_payload":"","language":null,"duration_ms":null,"status":"pending"})",
       Form::json, true, true, message,
       [](const ServerEndpoint &e, std::string_view t) {
         // The three absent values are not written alike: the payload becomes an empty string,
         // while language and duration become null.
         return done(e.save_voice_transcription_status(t, "m1", std::nullopt, std::nullopt,
                                                       std::nullopt, "pending"));
       }},
  };
}

TEST(MessageExtraRoutes, RequestShapes) { check_request_shapes(extra_calls()); }
TEST(MessageExtraRoutes, BlankTokenSendsNothing) { check_blank_tokens(extra_calls()); }
TEST(MessageExtraRoutes, RouteFallbackAndErrorTexts) { check_route_fallback(extra_calls()); }
TEST(MessageExtraRoutes, RefusedConnection) { check_refused_connection(extra_calls()); }

TEST(ReactionRecords, Readers) {
  // Keys come in a different order from the struct, two unknown keys are present, and a space
  // follows the closing brace. The reader accepts all of this, and it does not reject the negative
  // version either.
  const auto one = rt::ReactionSnapshot::from_json(
      R"({"reactions":[{"mine":true,"count":2,"emoji":"👍","x":1}],"version":-1,)"
      R"("message_id":"m1","extra":{}} )");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, (rt::ReactionSnapshot{"m1", -1, {{"👍", 2, true}}}));
  // The same message id twice is no error in a list; both entries are kept.
  const auto many = rt::ReactionSnapshots::from_json("[" + snapshot + "," + snapshot + "]");
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->snapshots.size(), 2u);
  struct Case {
    const char *body;
    const char *error;
  };
  // Reading is strict about what it knows: a number written as text, a repeated key, or null in
  // place of a list is refused rather than converted or defaulted.
  const Case refused[] = {
      {R"({"message_id":"m","reactions":[]})", "missing field `version`"},
      {R"({"message_id":"m","version":1,"reactions":[{"emoji":"x","count":"1","mine":true}]})",
       "expected i64"},
      {R"({"message_id":"m","version":1,"version":2,"reactions":[]})", "duplicate field `version`"},
      {R"([])", "expected struct ReactionSnapshot"},
      {R"({"message_id":"m","version":1,"reactions":[1]})", "expected struct Reaction"},
      {R"({"message_id":"m","version":1,"reactions":null})", "expected a sequence"},
  };
  for (const Case &c : refused) {
    const auto read = rt::ReactionSnapshot::from_json(c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
  // A lone object is not taken as a list of one, and text after the closing bracket spoils an
  // otherwise good list.
  EXPECT_FALSE(rt::ReactionSnapshots::from_json(snapshot));
  EXPECT_FALSE(rt::ReactionSnapshots::from_json("[" + snapshot + "] x"));
}

TEST(ReactionRoutes, AddRemoveAndQueryOnTheFake) {
  fake::FakeApi api;
  fake::MessageExtrasDesk desk(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto added = endpoint.set_message_reaction("ann", "m1", "👍", true);
  ASSERT_TRUE(added) << added.error();
  // Every change raises the version by one: ann's reaction makes it 1, bob's 2, and ann's removal
  // 3.
  EXPECT_EQ(*added, (rt::ReactionSnapshot{"m1", 1, {{"👍", 1, true}}}));
  ASSERT_TRUE(endpoint.set_message_reaction("bob", "m1", "👍", true));
  auto removed = endpoint.set_message_reaction("ann", "m1", "👍", false);
  ASSERT_TRUE(removed) << removed.error();
  // Bob's reaction is the one left, so the count is 1 while mine is false for ann. The same state
  // read by bob further down has mine true.
  EXPECT_EQ(*removed, (rt::ReactionSnapshot{"m1", 3, {{"👍", 1, false}}}));
  // Asks for m2 first to show that the answer follows the order of the request. Nobody reacted to
  // m2, and it still gets an entry, with version 0 and no reactions.
  auto states = endpoint.reaction_snapshots("bob", "chat-1", {"m2", "m1"});
  ASSERT_TRUE(states) << states.error();
  ASSERT_EQ(states->size(), 2u);
  EXPECT_EQ((*states)[0], (rt::ReactionSnapshot{"m2", 0, {}}));
  EXPECT_EQ((*states)[1], (rt::ReactionSnapshot{"m1", 3, {{"👍", 1, true}}}));

  const auto requests = api.requests();
  // The log holds ann's PUT, bob's PUT, ann's DELETE and bob's query at indexes 0 to 3, which the
  // checks below rely on.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/messenger/messages/m1/reactions");
  EXPECT_EQ(requests[0].body, R"({"emoji":"👍"})");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer ann");
  EXPECT_EQ(requests[2].method, "DELETE");
  // Removal names the emoji in a JSON body, just as adding does, so the DELETE must carry a
  // content type too.
  EXPECT_EQ(requests[2].body, R"({"emoji":"👍"})");
  EXPECT_EQ(requests[2].header("content-type"), "application/json");
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].target, "/messenger/chats/chat-1/reactions/query");
  EXPECT_EQ(requests[3].body, R"({"message_ids":["m2","m1"]})");

  EXPECT_EQ(endpoint.set_message_reaction(" ", "m1", "👍", true).error(),
            "sign in before using server sync");
  EXPECT_EQ(endpoint.reaction_snapshots("", "chat-1", {"m1"}).error(),
            "sign in before using server sync");
  // Still four: both calls with a blank token failed before anything was sent, and a token made of
  // a space counts as blank.
  EXPECT_EQ(api.request_count(), 4u);
}

TEST(ReactionRoutes, TheirOwnErrorTexts) {
  // The status in this text is that of the last candidate tried. A 405 followed by a 404 therefore
  // reports 404, and the reverse order reports 405.
  const std::string unavailable =
      "Reaction API unavailable (HTTP 404). " + std::string(mx::reaction_update_advice);
  struct Case {
    const char *name;
    fake::Reply first;  // at the root
    fake::Reply second; // under /messenger-api
    std::string error;
    size_t requests;
  };
  // Only 404 and 405 lead on to the second candidate. In the other cases a valid state waits
  // there, so a client that went on by mistake would succeed and fail the test. In the last case
  // column 11 is the closing brace of {"ok":true}, where the reader finds that message_id never
  // came.
  const Case cases[] = {
      {"405 then 404", fake::Reply::status_only(405), fake::Reply::status_only(404), unavailable,
       2},
      {"404 then 405", fake::Reply::status_only(404), fake::Reply::status_only(405),
       "Reaction API unavailable (HTTP 405). " + std::string(mx::reaction_update_advice), 2},
      {"refused", fake::Reply::json(403, R"({"error":"not a member"})"),
       fake::Reply::json(200, snapshot), "Reaction API HTTP 403: not a member", 1},
      {"server error with text", fake::Reply::json(500, R"({"error":"x"})"),
       fake::Reply::json(200, snapshot), "Reaction API HTTP 500: x", 1},
      {"server error without text", fake::Reply::text(502, "<html>"),
       fake::Reply::json(200, snapshot),
       "Reaction API HTTP 502: server failed with HTTP 502 Bad Gateway", 1},
      {"not a reaction state", fake::Reply::json(200, R"({"ok":true})"),
       fake::Reply::json(200, snapshot),
       "Reaction API HTTP 200: invalid server response: missing field `message_id` at line 1 "
       "column 11",
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case keeps the request count from adding up across cases.
    fake::FakeApi api;
    api.route("PUT", "/messenger/messages/m1/reactions", c.first);
    api.route("PUT", "/messenger-api/messenger/messages/m1/reactions", c.second);
    const ServerEndpoint endpoint{api.base_url(), ""};
    const auto result = endpoint.set_message_reaction("tok", "m1", "👍", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(api.request_count(), c.requests);
  }
  fake::FakeApi api;
  api.route("POST", "/messenger/chats/c/reactions/query", fake::Reply::json(200, snapshot));
  const auto not_a_list = ServerEndpoint{api.base_url(), ""}.reaction_snapshots("tok", "c", {"m1"});
  EXPECT_EQ(not_a_list.error(),
            "Reaction API HTTP 200: invalid server response: invalid type: map, expected a "
            "sequence at line 1 column 0");
  // When no HTTP answer arrives there is no status to report, and the text starts with the general
  // connection message instead of the reaction prefix.
  fake::RefusedPort refused;
  const ServerEndpoint nowhere{"http://127.0.0.1:" + std::to_string(refused.port()), ""};
  EXPECT_TRUE(nowhere.set_message_reaction("tok", "m1", "👍", false)
                  .error()
                  .starts_with("server connection failed: "));
}

TEST(GifShareAndTranscription, OnTheFake) {
  fake::FakeApi api;
  fake::MessageExtrasDesk desk(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  ASSERT_TRUE(endpoint.share_gif("tok", gif()));
  EXPECT_EQ(desk.shared_gifs(),
            (std::vector<std::pair<std::string, std::string>>{{"abc", "giphy"}}));
  const auto message = endpoint.save_voice_transcription_status(
      "tok", "m9", std::string("enc"), std::string("ru"), 1500, "completed");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->server_message_id, "m9");
  EXPECT_EQ(message->voice_transcription_status, "completed");
  EXPECT_EQ(message->voice_transcript_encrypted_payload, "enc");
  EXPECT_EQ(message->voice_duration_ms, 1500);
  // With every optional value present the duration is a bare number, and the keys keep the order
  // of the table row that sends nulls.
  EXPECT_EQ(
      desk.transcriptions(),
      std::vector<std::string>{
          R"({"encrypted_payload":"enc","language":"ru","duration_ms":1500,"status":"completed"})"});
}

TEST(PollRoutes, VotesAndClosingOnTheFake) {
  fake::FakeApi api;
  fake::MessageExtrasDesk desk(api);
  desk.open_poll("m5", 3);
  const ServerEndpoint endpoint{api.base_url(), ""};
  // Ann's vote has to come before bob's read and before the closing, as the later checks build on
  // it.
  auto voted = endpoint.update_poll("ann", "m5", std::vector<uint64_t>{0, 2}, false);
  ASSERT_TRUE(voted) << voted.error();
  EXPECT_EQ(voted->counts, (std::vector<uint64_t>{1, 0, 1}));
  EXPECT_EQ(voted->selected, (std::vector<uint64_t>{0, 2}));
  auto read = endpoint.poll_snapshot("bob", "m5");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->total_voters, 1u);
  // The selection belongs to whoever asks: bob sees that one person voted, but has no choices of
  // his own.
  EXPECT_TRUE(read->selected.empty());
  auto closed = endpoint.update_poll("ann", "m5", std::nullopt, true);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(closed->closed);
  EXPECT_EQ(endpoint.update_poll("bob", "m5", std::vector<uint64_t>{1}, false).error(),
            "poll is closed");
  // An empty selection is still an attempt to vote, so a closed poll refuses it in the same way.
  EXPECT_EQ(endpoint.update_poll("bob", "m5", std::vector<uint64_t>{}, false).error(),
            "poll is closed");
  // An unknown poll is 404 at both candidates.
  EXPECT_EQ(endpoint.poll_snapshot("bob", "nope").error(),
            "server failed with HTTP 404 Not Found" + final_404_hint);
}

TEST(GifSearch, PagesThroughTheCatalogue) {
  fake::FakeApi api;
  fake::MessageExtrasDesk desk(api);
  std::vector<std::string> catalogue;
  for (int i = 0; i < 30; ++i)
    catalogue.push_back(
        R"({"id":"g)" + std::to_string(i) + R"(","provider":"giphy","title":"cats & dogs )" +
        std::to_string(i) +
        R"(","preview_url":"https://p","media_url":"https://m","width":1,"height":1})");
  // One entry from another provider with the same title. If the provider filter let it through,
  // the second page below would hold 7 results instead of 6.
  catalogue.push_back(
      R"({"id":"x","provider":"gifsru","title":"cats & dogs","preview_url":"https://p",)"
      R"("media_url":"https://m","width":1,"height":1})");
  desk.set_gif_catalogue(catalogue);
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto first = endpoint.search_gifs("tok", "cats & dogs", "en_US", std::nullopt, "giphy");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->results.size(), 24u);
  // The 30 matching entries split into 24 and 6. The cursor is text and is handed back unchanged
  // to get the next page; its absence marks the last one.
  ASSERT_EQ(first->next_cursor, "24");
  EXPECT_EQ(first->provider, "giphy");
  auto second = endpoint.search_gifs("tok", "cats & dogs", "en_US", first->next_cursor, "giphy");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->results.size(), 6u);
  EXPECT_FALSE(second->next_cursor);
  auto all = endpoint.search_gifs("tok", "cats & dogs", "en_US", std::nullopt, "");
  ASSERT_TRUE(all) << all.error();
  // Searching without a provider leaves the provider unset in the answer as well, rather than set
  // to an empty string.
  EXPECT_FALSE(all->provider);
  EXPECT_EQ(api.requests()[1].target,
            "/gifs/search?q=cats+%26+dogs&locale=en_US&limit=24&provider=giphy&cursor=24");
  EXPECT_EQ(api.requests()[2].target, "/gifs/search?q=cats+%26+dogs&locale=en_US&limit=24");
}

// The development server's search finds titles whatever their case, as a user expects.
TEST(GifSearch, MatchesTitlesWhateverTheCase) {
  fake::FakeApi api;
  fake::MessageExtrasDesk desk(api);
  std::vector<std::string> catalogue;
  // The id takes the catalogue size before the new entry is added, so the titles become g0 to g3
  // in this order.
  for (const char *title : {"Cat jumps", "Happy cat", "Кот спит", "Dog wave"})
    catalogue.push_back(R"({"id":"g)" + std::to_string(catalogue.size()) +
                        R"(","provider":"internal","title":")" + title +
                        R"(","preview_url":"https://p","media_url":"https://m","width":1,"height":1})");
  desk.set_gif_catalogue(catalogue);
  const ServerEndpoint endpoint{api.base_url(), ""};
  // The Cyrillic pair needs case folding beyond ASCII, "dog W" matches across the space in "Dog
  // wave", and a query that finds nothing gives an empty page, not an error.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"cat", {"g0", "g1"}}, {"CAT", {"g0", "g1"}},   {"кот", {"g2"}},
      {"КОТ", {"g2"}},       {"dog W", {"g3"}},       {"mouse", {}},
  };
  for (const auto &[query, ids] : cases) {
    auto page = endpoint.search_gifs("tok", query, "en_US", std::nullopt, "");
    ASSERT_TRUE(page) << query << ": " << page.error();
    std::vector<std::string> got;
    for (const auto &gif : page->results)
      got.push_back(gif.id);
    EXPECT_EQ(got, ids) << query;
  }
}

} // namespace
} // namespace message_extras_test
