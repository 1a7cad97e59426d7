/*
 * Tests the device transfer calls, by which a new device asks for access and a signed-in device
 * inspects and approves the request. The new device starts, polls and cancels without a token and
 * proves itself with the secret; the approving device sends a token and the display code. A Call
 * table feeds the shared endpoint checks, while the flow tests run whole transfers against a
 * DeviceTransferDesk that keeps their state between calls. The rest covers path escaping, proof
 * bodies, strict answer parsing and the wiping of secrets from memory.
 */
#include "client_core/protocol/device_transfer.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "client_core/protocol/sensitive.hpp"
#include "endpoint_cases.hpp"
#include "support/fake_api/device_transfer_desk.hpp"

namespace device_transfer_test {
namespace {

using namespace client_core::protocol;
using namespace client_core::protocol::device_transfer;
using namespace velmora::testing::endpoint_cases;

const std::string uuid = "6f1c2a3b-4d5e-4f60-8a7b-000000000001";
const std::string start_answer =
    R"({"transfer_id":")" + uuid +
    R"(","secret":"s3cr3t","display_code":"042133","qr_uri":"velmora://t","expires_in_seconds":600})";
// There is no location key, which the reader accepts as an absent value.
const std::string details_answer =
    R"({"transfer_id":"t","device_name":"Laptop","device_os":"linux","requested_at":"r",)"
    R"("expires_at":"e","status":"pending"})";
const std::string status_answer = R"({"status":"pending","expires_in_seconds":60})";

// The two flags follow the token: true for inspect and approve, false for start, status and
// cancel, whose lambdas ignore the token they are given. Rows with Form::json need a sample answer
// that parses; the no_answer rows leave it empty.
std::vector<Call> transfer_calls() {
  return {
      {"start", "POST", "/auth/device-transfer",
       R"({"device_name":" Laptop ","device_os":"linux","location":null})", Form::json, false,
       false, start_answer,
       [](const ServerEndpoint &e, std::string_view) {
         // The blanks around the name are expected unchanged in the body: unlike a token, a device
         // name is not trimmed. The missing location is written as null.
         return done(e.start_device_transfer(" Laptop ", "linux", std::nullopt));
       }},
      {"inspect", "POST", "/auth/device-transfer/" + uuid + "/inspect",
       R"({"secret":null,"display_code":"042133"})", Form::json, true, true, details_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         // The approving device proves itself with the code, so the secret is sent as null. The
         // status and cancel rows are the mirror image.
         return done(e.inspect_device_transfer(t, uuid, std::nullopt, "042133"));
       }},
      {"approve", "POST", "/auth/device-transfer/" + uuid + "/approve",
       R"({"secret":null,"display_code":"042133"})", Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.approve_device_transfer(t, uuid, std::nullopt, "042133"));
       }},
      {"status", "POST", "/auth/device-transfer/" + uuid + "/status",
       R"({"secret":"s3cr3t","display_code":null})", Form::json, false, false, status_answer,
       [](const ServerEndpoint &e, std::string_view) {
         return done(e.device_transfer_status(uuid, "s3cr3t"));
       }},
      {"cancel", "POST", "/auth/device-transfer/" + uuid + "/cancel",
       R"({"secret":"s3cr3t","display_code":null})", Form::no_answer, false, false, "",
       [](const ServerEndpoint &e, std::string_view) {
         return done(e.cancel_device_transfer(uuid, "s3cr3t"));
       }},
  };
}

TEST(DeviceTransferEndpoints, RequestShapes) { check_request_shapes(transfer_calls()); }
TEST(DeviceTransferEndpoints, BlankTokenSendsNothing) { check_blank_tokens(transfer_calls()); }
TEST(DeviceTransferEndpoints, RouteFallbackAndErrorTexts) {
  check_route_fallback(transfer_calls());
}
TEST(DeviceTransferEndpoints, EmptyAnswers) { check_empty_answers(transfer_calls()); }
TEST(DeviceTransferEndpoints, RefusedConnection) { check_refused_connection(transfer_calls()); }

TEST(DeviceTransferFlow, OpenInspectApproveThenRegister) {
  fake::FakeApi api;
  fake::DeviceTransferDesk desk(api);
  // Both endpoints point at the same fake server; the two names only mark which device is acting.
  const ServerEndpoint new_device{api.base_url(), ""};
  const ServerEndpoint trusted{api.base_url(), ""};

  // The trusted device holds a session; the new device's calls must still carry no token.
  auto opened = new_device.start_device_transfer("Laptop", "linux", "Europe/Berlin");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->transfer_id.size(), 36u);
  EXPECT_EQ(opened->display_code.size(), 6u);
  EXPECT_EQ(opened->expires_in_seconds, 600);

  auto details = trusted.inspect_device_transfer("trusted-tok", opened->transfer_id, std::nullopt,
                                                 opened->display_code);
  ASSERT_TRUE(details) << details.error();
  EXPECT_EQ(details->transfer_id, opened->transfer_id);
  EXPECT_EQ(details->device_name, "Laptop");
  EXPECT_EQ(details->device_os, "linux");
  EXPECT_EQ(details->location, "Europe/Berlin");
  EXPECT_EQ(details->status, "pending");

  // Polling before approval is a normal success with a status that is not yet approved, not an
  // error.
  auto early = new_device.device_transfer_status(opened->transfer_id, opened->secret);
  ASSERT_TRUE(early) << early.error();
  EXPECT_FALSE(is_approved(*early));

  // A different token from the one used for inspect, so the desk's approved_with and the recorded
  // header show that approval used the token passed to this very call.
  ASSERT_TRUE(trusted.approve_device_transfer("step-up-tok", opened->transfer_id, std::nullopt,
                                              opened->display_code));
  auto approved = new_device.device_transfer_status(opened->transfer_id, opened->secret);
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_TRUE(is_approved(*approved));
  EXPECT_EQ(desk.transfers().at(0).approved_with, "step-up-tok");

  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 5u);
  // Requests are numbered in call order: 0 is start, 2 and 4 are the two status polls, all from
  // the new device. 1 is inspect and 3 is approve.
  for (size_t i : {0u, 2u, 4u})
    EXPECT_FALSE(requests[i].header("authorization")) << requests[i].target;
  EXPECT_EQ(requests[1].header("authorization"), "Bearer trusted-tok");
  EXPECT_EQ(requests[3].header("authorization"), "Bearer step-up-tok");
  EXPECT_EQ(requests[0].body,
            R"({"device_name":"Laptop","device_os":"linux","location":"Europe/Berlin"})");
}

TEST(DeviceTransferFlow, WrongProofsAndCancel) {
  fake::FakeApi api;
  fake::DeviceTransferDesk desk(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto opened = endpoint.start_device_transfer("Laptop", "linux", std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  const std::string id = opened->transfer_id;

  // A wrong code, a secret in place of the code and a wrong secret all get the same text, so the
  // answer doesn't tell which part of the proof failed.
  EXPECT_EQ(endpoint.inspect_device_transfer("tok", id, std::nullopt, "000000").error(),
            "transfer code is not valid");
  // The trusted device proves with the code, not the secret.
  EXPECT_EQ(endpoint.approve_device_transfer("tok", id, opened->secret, std::nullopt).error(),
            "transfer code is not valid");
  EXPECT_EQ(endpoint.device_transfer_status(id, "guess").error(), "transfer code is not valid");
  EXPECT_EQ(endpoint.cancel_device_transfer(id, "guess").error(), "transfer code is not valid");
  // An unknown transfer is a 404, which also sends the call on to the prefixed route; the last
  // answer decides, and only the JSON-answer calls add the hint.
  const std::string unknown = "6f1c2a3b-4d5e-4f60-8a7b-999999999999";
  // Covers requests that no registered route takes, such as the second attempt on the prefixed
  // route, so that the last answer carries this text too.
  api.set_unmatched(fake::Reply::json(404, R"({"error":"transfer not found"})"));
  EXPECT_EQ(endpoint.device_transfer_status(unknown, opened->secret).error(),
            "transfer not found. " + std::string(request_helpers::final_404_hint));
  EXPECT_EQ(endpoint.cancel_device_transfer(unknown, opened->secret).error(), "transfer not found");

  // The failed proofs above must not have used up the transfer: the right code still opens it.
  auto details = endpoint.inspect_device_transfer("tok", id, std::nullopt, opened->display_code);
  ASSERT_TRUE(details) << details.error();
  EXPECT_EQ(details->location, std::nullopt);

  // A lifetime below zero must come through as it is, neither clamped to 0 nor turned into an
  // error, so the field has to stay signed.
  desk.set_expires_in(id, -30);
  auto lapsed = endpoint.device_transfer_status(id, opened->secret);
  ASSERT_TRUE(lapsed) << lapsed.error();
  EXPECT_EQ(lapsed->expires_in_seconds, -30);

  ASSERT_TRUE(endpoint.cancel_device_transfer(id, opened->secret));
  EXPECT_EQ(desk.transfers().at(0).status, "cancelled");
  // The code is correct here, so the refusal comes from the cancelled state and not from the
  // proof.
  EXPECT_EQ(endpoint.approve_device_transfer("tok", id, std::nullopt, opened->display_code).error(),
            "transfer was cancelled");
}

TEST(DeviceTransfer, OnlyTheExactApprovedTextCounts) {
  for (const char *status : {"approved"})
    EXPECT_TRUE(is_approved({status, 1})) << status;
  // The lifetime is 1 in each check, so the status text alone decides. Differences in case or
  // surrounding blanks must not count as approval.
  for (const char *status : {"Approved", " approved", "approved ", "APPROVED", "pending", ""})
    EXPECT_FALSE(is_approved({status, 1})) << status;
}

TEST(DeviceTransfer, TransferIdIsOnePathSegment) {
  fake::FakeApi api;
  api.set_unmatched(fake::Reply::status_only(204));
  const ServerEndpoint endpoint{api.base_url(), ""};
  // "/", "?", "=" and "#" are all escaped, which keeps "/cancel" as the last path segment instead
  // of part of a query or fragment.
  EXPECT_TRUE(endpoint.cancel_device_transfer("a/b?c=d#e", "s"));
  EXPECT_TRUE(endpoint.approve_device_transfer("tok", uuid, std::nullopt, "1"));
  const auto requests = api.requests();
  EXPECT_EQ(requests.at(0).target, "/auth/device-transfer/a%2Fb%3Fc%3Dd%23e/cancel");
  EXPECT_EQ(requests.at(1).target, "/auth/device-transfer/" + uuid + "/approve");
  // An id of ".." or an empty one is refused before sending, which is why the count below stays at
  // the 2 earlier requests.
  EXPECT_FALSE(endpoint.cancel_device_transfer("..", "s"));
  EXPECT_FALSE(endpoint.device_transfer_status("", "s"));
  EXPECT_EQ(api.request_count(), 2u);
}

TEST(DeviceTransfer, ProofBodiesWriteBothKeys) {
  // An absent proof is written as null and its key is kept, with secret always ahead of
  // display_code.
  EXPECT_EQ((DeviceTransferProofPayload{std::nullopt, std::nullopt}.to_json()),
            R"({"secret":null,"display_code":null})");
  // The quote and the newline must come out as JSON escapes. The expected raw string holds a
  // backslash and an "n", not a line break.
  EXPECT_EQ((DeviceTransferProofPayload{"a\"b", "1\n"}.to_json()),
            R"({"secret":"a\"b","display_code":"1\n"})");
}

TEST(DeviceTransfer, AnswerRecordsAreReadStrictly) {
  struct Case {
    const char *name;
    // Serves twice: as the route to register and as the choice of which call to make further down.
    std::string path;
    std::string body;
    std::optional<std::string> error; // none: reads
  };
  const std::string base = "/auth/device-transfer";
  // Unknown keys, a null location and a negative lifetime are accepted. A missing required field,
  // a number given as text, a repeated key and text after the closing brace are refused.
  const Case cases[] = {
      {"start with a negative lifetime", base,
       R"({"transfer_id":"t","secret":"s","display_code":"1","qr_uri":"q","expires_in_seconds":-1,"x":1})",
       std::nullopt},
      {"start without lifetime", base,
       R"({"transfer_id":"t","secret":"s","display_code":"1","qr_uri":"q"})",
       "invalid server response: missing field `expires_in_seconds`"},
      {"start lifetime as text", base,
       R"({"transfer_id":"t","secret":"s","display_code":"1","qr_uri":"q","expires_in_seconds":"5"})",
       "invalid server response: invalid type: string \"5\", expected i64"},
      {"start with trailing text", base, start_answer + " x", "invalid server response: "},
      {"start with a key twice", base,
       R"({"transfer_id":"t","transfer_id":"t","secret":"s","display_code":"1","qr_uri":"q","expires_in_seconds":1})",
       "duplicate field `transfer_id`"},
      {"details with null location", base + "/t/inspect",
       R"({"transfer_id":"t","device_name":"","device_os":"","location":null,"requested_at":"",)"
       R"("expires_at":"","status":""})",
       std::nullopt},
      {"details without expires_at", base + "/t/inspect",
       R"({"transfer_id":"t","device_name":"","device_os":"","requested_at":"","status":""})",
       "invalid server response: missing field `expires_at`"},
      {"status without lifetime", base + "/t/status", R"({"status":"approved"})",
       "invalid server response: missing field `expires_in_seconds`"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    api.route("POST", c.path, fake::Reply::json(200, c.body));
    const ServerEndpoint endpoint{api.base_url(), ""};
    Outcome result;
    // The base path alone means start, a path ending in "inspect" means inspect, and what remains
    // is status. A row for another call needs its own branch here, or it would be run as a status
    // call.
    if (c.path == base)
      result = done(endpoint.start_device_transfer("d", "linux", std::nullopt));
    else if (c.path.ends_with("inspect"))
      result = done(endpoint.inspect_device_transfer("tok", "t", std::nullopt, "1"));
    else
      result = done(endpoint.device_transfer_status("t", "s"));
    if (!c.error) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().rfind("invalid server response: ", 0), 0u) << result.error();
      // Searched for inside the message because the duplicate key row lists only a fragment. For
      // the trailing text row the prefix is all that is required.
      EXPECT_NE(result.error().find(*c.error), std::string::npos) << result.error();
    }
  }
}

// Scans the whole capacity, not size(): a wiped string is empty, so a check up to size() would
// pass without looking at a single byte.
bool buffer_is_zero(const std::string &text) {
  return std::all_of(text.data(), text.data() + text.capacity(), [](char c) { return c == 0; });
}

// Moving a short std::string copies its characters out of the source object and may leave the old
// bytes there, so the record's own move operations have to wipe the source. The moved-from objects
// are read on purpose.
TEST(DeviceTransfer, SecretsLeaveNoCopyBehind) {
  DeviceTransferStartResponse held;
  held.transfer_id = uuid;
  held.secret = "s3cr3t"; // short enough to live inside the string object
  held.display_code = "042133";
  DeviceTransferStartResponse moved(std::move(held));
  EXPECT_EQ(moved.secret, "s3cr3t");
  EXPECT_TRUE(buffer_is_zero(held.secret));
  EXPECT_TRUE(buffer_is_zero(held.display_code));

  DeviceTransferStartResponse assigned;
  // Gives the target an old secret of 100 characters, too long for the usual inline storage, so
  // move assignment has to replace a value that is already held.
  assigned.secret = std::string(100, 'k');
  assigned = std::move(moved);
  EXPECT_EQ(assigned.display_code, "042133");
  EXPECT_TRUE(buffer_is_zero(moved.secret));

  std::string text = "a long secret text that lives on the heap";
  // Shrinking keeps the buffer, so most of the 41 characters still sit behind the new end of 3.
  // wipe must clear them as well, not just the 3 that size() reports.
  text.resize(3);
  client_core::crypto::wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(buffer_is_zero(text)); // the tail past the old end included

  nlohmann::json parsed = nlohmann::json::parse(R"({"secret":"x","list":["y",{"z":"w"}],"n":1})");
  sensitive::wipe(parsed);
  // String values are emptied at each depth, inside the list and the nested object too, while keys
  // and the number stay. The order differs from the input because nlohmann::json keeps object keys
  // sorted.
  EXPECT_EQ(parsed.dump(), R"({"list":["",{"z":""}],"n":1,"secret":""})");
}

} // namespace
} // namespace device_transfer_test
