/*
 * Checks the location calls of ServerEndpoint in three ways. A table of calls goes through checks
 * shared with other endpoints, single tests pin down the error texts, and a fake desk that keeps
 * state plays through starting, updating and stopping. A call goes to the plain path first and,
 * when that answers 404 or 405, once more under "/messenger-api".
 */
#include "client_core/protocol/locations.hpp"

#include <gtest/gtest.h>

#include "endpoint_cases.hpp"
#include "records/location_types.hpp"
#include "support/fake_api/location_desk.hpp"

namespace locations_test {
namespace {

using namespace velmora::testing::endpoint_cases;
namespace lt = location_ui::location_types;

const std::string live_state = R"({"stopped":false,"updated_at":1})";
// Shared by the table and the tests below. Its 600 seconds return in the expected request body and
// in the expiry time the desk works out.
const lt::LiveAction start{"start", 600u, "src", "enc"};

// Each entry pairs the expected request (method, path and body, with nullopt for no body) and a
// canned answer with a function that makes the call. done() brings the differing result types into
// the one form the table can hold.
std::vector<Call> location_calls() {
  return {
      {"location action", "POST", "/messenger/messages/m1/location",
       R"({"action":"stop","duration_seconds":null,"source":null,"encrypted_payload":null})",
       Form::json, true, true, live_state,
       [](const ServerEndpoint &e, std::string_view t) {
         // The three values left out here appear as null in the expected body, so the keys are
         // written even when they have no value.
         return done(
             e.location_action(t, "m1", {"stop", std::nullopt, std::nullopt, std::nullopt}));
       }},
      {"publish position", "POST", "/messenger/chats/c1/locations",
       R"({"action":"start","duration_seconds":600,"source":"src","encrypted_payload":"enc"})",
       Form::json, true, true, live_state,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.participant_location_action(t, "c1", start));
       }},
      {"positions of a user", "GET", "/messenger/users/42/locations", std::nullopt, Form::json,
       true, true, "[]",
       [](const ServerEndpoint &e, std::string_view t) {
         // This call takes the whole path instead of an id, which lets one method serve both the
         // chat and the user route.
         return done(e.participant_locations(t, "/messenger/users/42/locations"));
       }},
  };
}

// A call added to the table is picked up by all four of these checks.
TEST(LocationRoutes, RequestShapes) { check_request_shapes(location_calls()); }
TEST(LocationRoutes, BlankTokenSendsNothing) { check_blank_tokens(location_calls()); }
TEST(LocationRoutes, RouteFallbackAndErrorTexts) { check_route_fallback(location_calls()); }
TEST(LocationRoutes, RefusedConnection) { check_refused_connection(location_calls()); }

TEST(LocationState, NoHintAfterAFinal404) {
  fake::FakeApi api;
  // 405 on the plain path sends the call on to the prefixed one, whose 404 is final. That makes
  // the two requests counted below, and the server's own message is returned without the hint.
  api.route("GET", "/messenger/messages/m1/location", fake::Reply::status_only(405));
  api.route("GET", "/messenger-api/messenger/messages/m1/location",
            fake::Reply::json(404, R"({"error":"location not found"})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  EXPECT_EQ(endpoint.location_state("tok", "m1").error(), "location not found");
  EXPECT_EQ(api.request_count(), 2u);
  EXPECT_EQ(endpoint.location_state(" ", "m1").error(), "sign in before using server sync");
  // The action on the same message keeps the hint.
  api.route("POST", "/messenger-api/messenger/messages/m1/location",
            fake::Reply::json(404, R"({"error":"location not found"})"));
  EXPECT_EQ(endpoint.location_action("tok", "m1", start).error(),
            "location not found" + final_404_hint);
  // Registering the route again replaces the 405. A 500 is not retried under the prefix, and as
  // the body is not JSON the text is built from the status.
  api.route("GET", "/messenger/messages/m1/location", fake::Reply::json(500, "<html>"));
  EXPECT_EQ(endpoint.location_state("tok", "m1").error(),
            "server failed with HTTP 500 Internal Server Error");
}

TEST(LiveLocations, OnTheFake) {
  fake::FakeApi api;
  fake::LocationDesk desk(api);
  // The desk's clock stands at 1'700'000'000, as updated_at shows below, so this message is live
  // for another 900 seconds.
  desk.open_live_message("m1", 1'700'000'900, "payload-1");
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto state = endpoint.location_state("tok", "m1");
  ASSERT_TRUE(state) << state.error();
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*state,
            (lt::LiveState{1'700'000'900, false, 1'700'000'000, "payload-1", std::nullopt}));
  // Moves the clock on by 50 seconds, so the times written from here on differ from the first
  // ones.
  desk.set_now(1'700'000'050);
  auto stopped =
      endpoint.location_action("tok", "m1", {"stop", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(stopped->updated_at, 1'700'000'050);

  auto published = endpoint.participant_location_action("ann", "c1", start);
  ASSERT_TRUE(published) << published.error();
  // The clock at 1'700'000'050 plus the 600 seconds asked for.
  EXPECT_EQ(published->expires_at, 1'700'000'650);
  ASSERT_TRUE(
      endpoint.participant_location_action("bob", "c1", {"update", std::nullopt, "s2", "enc-b"}));
  auto positions = endpoint.participant_locations("ann", "/messenger/chats/c1/locations");
  ASSERT_TRUE(positions) << positions.error();
  ASSERT_EQ(positions->size(), 2u);
  EXPECT_EQ((*positions)[0],
            (lt::ParticipantLocation{"c1", 317, "ann", "enc", 1'700'000'650, 1'700'000'050}));
  // The second entry is bob's: his update named no duration, so his position has no expiry.
  EXPECT_FALSE((*positions)[1].expires_at);
  auto by_user = endpoint.participant_locations("ann", "/messenger/users/317/locations");
  ASSERT_TRUE(by_user) << by_user.error();
  EXPECT_EQ(by_user->size(), 1u);
  auto gone = endpoint.participant_location_action("ann", "c1",
                                                   {"stop", std::nullopt, "src", std::nullopt});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_TRUE(gone->stopped);
  // Stopping takes ann's position off the list, which leaves bob's.
  EXPECT_EQ(endpoint.participant_locations("ann", "/messenger/chats/c1/locations")->size(), 1u);
  // The stop on m1, ann's start, bob's update and ann's stop; reads are not counted.
  EXPECT_EQ(desk.actions().size(), 4u);
}

TEST(LiveLocations, ParticipantPathsFallBackUnderThePrefix) {
  // This server answers under the prefix only, so the plain path fails first. The caller passes
  // the path without the prefix and the endpoint adds it for the second try.
  fake::FakeApi api(fake::Options::under("/messenger-api"));
  fake::LocationDesk desk(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto positions = endpoint.participant_locations("tok", "/messenger/users/9/locations");
  ASSERT_TRUE(positions) << positions.error();
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/messenger/users/9/locations");
  EXPECT_EQ(requests[1].target, "/messenger-api/messenger/users/9/locations");
}

} // namespace
} // namespace locations_test
