/*
 * Checks how media variants are uploaded, listed and downloaded through ServerEndpoint, and how
 * long an upload may take. Most tests register one route with a fixed answer, or none at all to
 * get a 404, and compare request bodies, targets and error texts exactly. One test runs upload,
 * list and download in turn against a store that keeps what it was sent. The last tests cover the
 * time limit: first the calculation, then its use on a single request.
 */
#include "client_core/protocol/media_variants.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "client_core/protocol/http_client.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/media_variant_store.hpp"

namespace media_variants_test {
namespace {

using namespace client_core::protocol;
using namespace client_core::protocol::media_variants;
using server_endpoint::ServerEndpoint;
namespace fake = velmora::testing::fake_api;
using namespace std::chrono_literals;

// The endpoint joins the hint to the error text with a full stop and a space, so the expected
// ending is built the same way.
const std::string hint = ". " + std::string(request_helpers::final_404_hint);
constexpr std::string_view token = "variant-token";
constexpr size_t test_limit = 1024 * 1024;

// encryption and media_key_ref are left at the defaults of the record; the upload test finds those
// defaults in the request body.
UploadMediaVariantRequest small_variant(std::vector<UploadMediaSegmentRequest> segments = {}) {
  UploadMediaVariantRequest v;
  v.variant = "720p";
  v.playlist_data = "QUJD"; // "ABC"
  v.playlist_sha256 = "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78";
  v.segments = std::move(segments);
  return v;
}

TEST(MediaVariantEndpoints, EmptyUploadSucceedsWithoutTokenOrRequest) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  // An empty list succeeds even with an empty token, so the list is looked at before the token.
  // The other order would turn this into a sign-in error.
  EXPECT_TRUE(endpoint.upload_media_variants("", "file-1", {}));
  EXPECT_EQ(api.request_count(), 0u);
}

TEST(MediaVariantEndpoints, BlankTokenFailsAndSendsNothing) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  const std::string blank = "sign in before using server sync";
  // A token of spaces and tabs counts as blank, just like an empty one.
  for (const std::string_view t : {"", " \t "}) {
    EXPECT_EQ(endpoint.upload_media_variants(t, "file-1", {small_variant()}).error(), blank);
    EXPECT_EQ(endpoint.media_variants(t, "file-1").error(), blank);
    EXPECT_EQ(endpoint.download_media_playlist(t, "file-1", "720p").error(), blank);
    EXPECT_EQ(endpoint.download_media_segment(t, "file-1", "720p", "init.mp4").error(), blank);
  }
  EXPECT_EQ(api.request_count(), 0u);
}

// The bodies are compared as whole strings, so the order of the keys and the absence of spaces
// count too. Reordering the fields that are written breaks this test.
TEST(MediaVariantEndpoints, UploadBodyHasEveryKeyInRecordOrder) {
  fake::FakeApi api;
  api.route("POST", "/messenger/files/file-1/media-variants", fake::Reply::status_only(204));
  const ServerEndpoint endpoint{api.base_url(), ""};
  ASSERT_TRUE(endpoint.upload_media_variants(token, "file-1", {small_variant()}));
  ASSERT_TRUE(endpoint.upload_media_variants(
      token, "file-1", {small_variant({{"init.mp4", "AA==", "6e34"}, {"s\"1", "AQ==", "4bf5"}})}));
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string head =
      R"({"variants":[{"variant":"720p","playlist_data":"QUJD","playlist_sha256":"b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78",)"
      R"("encryption":"secretstream-xchacha20poly1305-hls:v1","media_key_ref":"chat-key:v1",)";
  // A variant without segments sends an empty array and does not drop the key.
  EXPECT_EQ(requests[0].body, head + R"("segments":[]}]})");
  // The quote in the name s"1 has to arrive escaped, or it would end the JSON string early.
  EXPECT_EQ(requests[1].body,
            head + R"("segments":[{"name":"init.mp4","data":"AA==","sha256":"6e34"},)"
                   R"({"name":"s\"1","data":"AQ==","sha256":"4bf5"}]}]})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer variant-token");
}

// Each error is compared by its beginning. Where the expected text stops after "invalid server
// response: ", the parser's own detail is left open.
TEST(MediaVariantEndpoints, ListAnswersAreReadStrictly) {
  const std::string variant =
      R"({"variant":"720p","playlist_url":"/p","encryption":"x","segment_count":3})";
  struct Case {
    std::string body;
    std::string error; // empty: reads
  };
  // The first entry shows the least a variant needs. The others each break one rule: null where a
  // string is expected, a missing key, 2147483648, which is one more than a signed 32-bit number
  // holds, a wrong type, a key given twice, text after the object, and an object in place of the
  // array.
  const std::vector<Case> cases = {
      {R"({"variants":[)" + variant + "]}", ""},
      {R"({"variants":[],"status":null})", "invalid server response: "},
      {R"({"status":"none"})", "invalid server response: missing field `variants`"},
      {R"({"variants":[{"variant":"a","playlist_url":"/p","encryption":"x"}]})",
       "invalid server response: missing field `segment_count`"},
      {R"({"variants":[{"variant":"a","playlist_url":"/p","encryption":"x","segment_count":2147483648}]})",
       "invalid server response: "},
      {R"({"variants":[{"variant":1,"playlist_url":"/p","encryption":"x","segment_count":1}]})",
       "invalid server response: "},
      {R"({"variants":[],"variants":[]})", "invalid server response: "},
      {R"({"variants":[]} x)", "invalid server response: "},
      {R"({"variants":{}})", "invalid server response: "},
  };
  for (const Case &c : cases) {
    fake::FakeApi api;
    api.route("GET", "/messenger/files/file-1/media-variants", fake::Reply::json(200, c.body));
    auto listed = ServerEndpoint{api.base_url(), ""}.media_variants(token, "file-1");
    if (c.error.empty()) {
      ASSERT_TRUE(listed) << c.body << ": " << listed.error();
    } else {
      ASSERT_FALSE(listed) << c.body;
      EXPECT_TRUE(listed.error().starts_with(c.error)) << listed.error();
    }
  }
}

// Absent status and media_key_ref read as empty strings and unknown keys are skipped. null is
// accepted for the optional thumbnail_url and error, whereas the strict test above refuses it for
// status. Key order does not matter, and a negative segment_count passes.
TEST(MediaVariantEndpoints, ListDefaultsForAbsentKeys) {
  fake::FakeApi api;
  api.route("GET", "/messenger/files/file-1/media-variants",
            fake::Reply::json(200, R"({"variants":[{"segment_count":-1,"encryption":"",)"
                                   R"("playlist_url":"https://cdn.example/v.m3u8","variant":"hd",)"
                                   R"("thumbnail_url":null,"extra":true}],"error":null})"));
  auto listed = ServerEndpoint{api.base_url(), ""}.media_variants(token, "file-1");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->status, "");
  EXPECT_FALSE(listed->error);
  ASSERT_EQ(listed->variants.size(), 1u);
  const MediaVariantResponse &v = listed->variants[0];
  EXPECT_EQ(v.variant, "hd");
  EXPECT_EQ(v.playlist_url, "https://cdn.example/v.m3u8");
  EXPECT_FALSE(v.thumbnail_url);
  EXPECT_EQ(v.media_key_ref, "");
  EXPECT_EQ(v.segment_count, -1);
}

TEST(MediaVariantEndpoints, DownloadsAreReturnedByteForByte) {
  fake::FakeApi api;
  // The length is given because the first byte is zero: without it the string would end there and
  // be empty. The 12 bytes also hold a line break and values that are not valid UTF-8, which text
  // handling could change.
  const std::string bytes("\x00\xff\r\n#EXTM3U\x80", 12);
  api.route("GET", "/messenger/files/file-1/media/720p/playlist",
            fake::Reply::text(200, bytes, "text/html"));
  // A 200 without a body is an empty file and not an error.
  api.route("GET", "/messenger/files/file-1/media/720p/init.mp4", fake::Reply::status_only(200));
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto playlist = endpoint.download_media_playlist(token, "file-1", "720p");
  ASSERT_TRUE(playlist) << playlist.error();
  EXPECT_EQ(std::string(playlist->begin(), playlist->end()), bytes);
  auto empty = endpoint.download_media_segment(token, "file-1", "720p", "init.mp4");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(MediaVariantEndpoints, EveryPartStaysOnePathSegment) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  (void)endpoint.media_variants(token, "a/b?c");
  (void)endpoint.download_media_segment(token, "file-1", "72 0p", "../seg?.m4s");
  (void)endpoint.download_media_playlist(token, "file-1-A_b.~", "720p");
  const auto requests = api.requests();
  // No routes are registered, so each of the three calls tries the plain path and then the
  // prefixed one. The plain targets are therefore at 0, 2 and 4.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].target, "/messenger/files/a%2Fb%3Fc/media-variants");
  // A slash or question mark inside a part is escaped, so it can neither add a path segment nor
  // start a query. The leading dots stay, since "..%2Fseg" is an ordinary name and not a step up.
  EXPECT_EQ(requests[2].target, "/messenger/files/file-1/media/72%200p/..%2Fseg%3F.m4s");
  // Letters, digits and the characters - . _ ~ need no escaping in a URL and stay as they are.
  EXPECT_EQ(requests[4].target, "/messenger/files/file-1-A_b.~/media/720p/playlist");
  // "." and ".." would change the path: refused before anything is sent.
  EXPECT_FALSE(endpoint.download_media_segment(token, "file-1", "720p", ".."));
  EXPECT_FALSE(endpoint.download_media_playlist(token, "file-1", "."));
  EXPECT_EQ(api.request_count(), 6u);
}

TEST(MediaVariantEndpoints, FinalNotFoundCarriesTheHintOnlyForTheList) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  const std::string not_found = "server failed with HTTP 404 Not Found";
  // With no route registered the 404 is final. Just the list call adds the hint; the upload and
  // both downloads return the bare status text.
  EXPECT_EQ(endpoint.media_variants(token, "file-1").error(), not_found + hint);
  EXPECT_EQ(endpoint.upload_media_variants(token, "file-1", {small_variant()}).error(), not_found);
  EXPECT_EQ(endpoint.download_media_playlist(token, "file-1", "720p").error(), not_found);
  EXPECT_EQ(endpoint.download_media_segment(token, "file-1", "720p", "a.m4s").error(), not_found);
  // When the answer carries an error message of its own, that message replaces the text built from
  // the status.
  api.route("POST", "/messenger/files/file-2/media-variants",
            fake::Reply::json(413, R"({"error":"variant is too large"})"));
  EXPECT_EQ(endpoint.upload_media_variants(token, "file-2", {small_variant()}).error(),
            "variant is too large");
}

TEST(MediaVariantEndpoints, UploadAndFetchAgainstTheServer) {
  fake::FakeApi api;
  fake::MediaVariantStore store(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  ASSERT_TRUE(endpoint.upload_media_variants(
      token, "file-5",
      {small_variant({{"init.mp4", "AA==",
                       "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"}})}));
  auto listed = endpoint.media_variants(token, "file-5");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->variants.size(), 1u);
  EXPECT_EQ(listed->variants[0].encryption, encrypted_scheme);
  EXPECT_EQ(listed->variants[0].segment_count, 1);
  auto playlist = endpoint.download_media_playlist(token, "file-5", "720p");
  ASSERT_TRUE(playlist);
  // The playlist went up as base64, "QUJD", and comes back as the decoded bytes.
  EXPECT_EQ(std::string(playlist->begin(), playlist->end()), "ABC");
  auto segment = endpoint.download_media_segment(token, "file-5", "720p", "init.mp4");
  ASSERT_TRUE(segment);
  // "AA==" is one zero byte. The braces make a vector with the single element 0, not an empty one.
  EXPECT_EQ(*segment, std::vector<uint8_t>{0});
}

// ---- the time limit of one whole variant ----------------------------------------------------

TEST(VariantUploadTimeLimit, GrowsWithTheBody) {
  struct Case {
    size_t bytes;
    std::chrono::milliseconds limit;
  };
  // The limit is 30 s plus one second for each 131'072 bytes, rounded down to whole milliseconds:
  // 1'000 bytes add 7.6 ms, which gives 30'007.
  for (const Case c : {Case{0, 30'000ms}, Case{1'000, 30'007ms}, Case{131'072, 31'000ms},
                       Case{134'217'728, 30'000ms + 1'024'000ms}}) {
    EXPECT_EQ(variant_upload_time_limit(c.bytes), c.limit) << c.bytes;
  }
  // Even for the largest size the sum must not wrap round to something at or below the base of 30
  // s.
  EXPECT_GT(variant_upload_time_limit(std::numeric_limits<size_t>::max()), 30'000ms);
}

TEST(VariantUploadTimeLimit, ARequestLimitReplacesTheClientsBothWays) {
  fake::FakeApi api;
  // 600 ms lies between the limits used below: above the 200 ms and 100 ms that must time out, and
  // well below the 5 s that must succeed.
  api.route("GET", "/slow", fake::Reply::status_only(204).after(600ms));
  auto quick = http_client::Client::build({{200ms, 200ms}, std::nullopt, std::nullopt});
  ASSERT_TRUE(quick) << quick.error();
  const http_client::Request request{
      http_client::Method::get, api.base_url() + "/slow", {}, {}, {}};
  auto cut = quick->send(request, test_limit);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().timeout);

  // Returns another client and leaves quick as it was. The two compare equal although their
  // timeouts differ, so equality says nothing about the limits.
  const http_client::Client patient = quick->with_total_timeout(5'000ms);
  EXPECT_EQ(patient.timeouts().total, 5'000ms);
  EXPECT_EQ(patient, *quick); // one pool
  auto answered = patient.send(request, test_limit);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 204);

  // The last limit set wins: 100 ms replaces the 5 s and runs out before the answer comes, so the
  // limit can be shortened as well as extended.
  auto hurried =
      quick->with_total_timeout(5'000ms).with_total_timeout(100ms).send(request, test_limit);
  ASSERT_FALSE(hurried);
  EXPECT_TRUE(hurried.error().timeout);
}

} // namespace
} // namespace media_variants_test
