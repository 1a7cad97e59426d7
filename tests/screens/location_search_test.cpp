// Place search and routes against the fake API's map services on a loopback HTTPS server.
#include "screens/location_search.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/comma_locale.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/map_desk.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
using location_search::Coordinates;
using location_search::Place;
using velmora::testing::ScopedEnv;
using namespace std::chrono_literals;

// Both languages come in one string whatever language was asked for: the searches below pass "en"
// and still get the Russian half first.
constexpr const char *wait_text =
    "Подождите две секунды перед следующим поиском / Wait two seconds before searching again";

// Both arguments go in as raw JSON text, unescaped, so a test can put a number where a name
// belongs or a string where a coordinate belongs.
std::string feature(const std::string &coordinates, const std::string &properties) {
  return R"({"type":"Feature","geometry":{"type":"Point","coordinates":)" + coordinates +
         R"(},"properties":)" + properties + "}";
}

// A comma goes before every feature but the first, so an empty list gives a valid answer with
// "features":[].
std::string features(const std::vector<std::string> &list) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  for (size_t i = 0; i < list.size(); ++i)
    out += (i ? "," : "") + list[i];
  return out + "]}";
}

// The numbers are passed as text so that forms such as "-0.0" and "-0.5" reach the parser exactly
// as written.
std::string routes(const std::string &code, const std::string &line, const std::string &distance,
                   const std::string &duration = "120") {
  return R"({"code":")" + code + R"(","routes":[{"geometry":{"type":"LineString","coordinates":)" +
         line + R"(},"distance":)" + distance + R"(,"duration":)" + duration + "}]}";
}

// The settings point at the loopback server and at a clock moved by hand, so spacing is tested
// without sleeping. Tests change settings_ or the environment for themselves, as each test has a
// fixture of its own.
class MapServices : public ::testing::Test {
protected:
  MapServices() {
    // The cache and the time of the last search live outside Settings, so they would pass from one
    // test to the next. They are cleared here and again in the destructor.
    location_search::reset_searches();
    // The lambda reads now_ at each call, so adding to now_ in a test takes effect in the next
    // search.
    settings_.clock = [this] { return now_; };
    // The loopback server's certificate is signed by its own CA. Without this file the TLS
    // handshake fails, as the last test of this file shows.
    settings_.extra_ca_file = api_.ca_file();
    settings_.position = [] {
      return std::expected<Coordinates, std::string>(Coordinates{55.75, 37.5, 12.0, 1'700'000'000});
    };
  }
  ~MapServices() override { location_search::reset_searches(); }

  // The match is on the path alone, without the query: "/api" picks the place searches, "/route"
  // the routes, and "/" takes both.
  std::vector<fake::Request> requests_to(std::string_view prefix) const {
    std::vector<fake::Request> out;
    for (fake::Request &request : api_.requests())
      if (request.path.starts_with(prefix)) out.push_back(std::move(request));
    return out;
  }
  auto search(std::string_view query, std::string_view language = "en") {
    return location_search::search(query, language, settings_);
  }

  // The order of these members matters: the desk and both variables are built from api_, and
  // members are destroyed in reverse, so the server outlives them.
  fake::FakeApi api_{fake::Options::https()};
  fake::MapDesk desk_{api_};
  // The geocoder's base has no trailing slash and the router's has one. Both forms must lead to
  // single slashes in the paths checked below.
  ScopedEnv geocoder_{"QIV_GEOCODER_URL", api_.base_url()};
  ScopedEnv router_{"QIV_ROUTER_URL", api_.base_url() + "/"};
  // Stands still until a test adds to it, so two searches in a row are zero seconds apart.
  location_search::Clock::time_point now_ = location_search::Clock::time_point{} + 1000s;
  location_search::Settings settings_;
};

TEST_F(MapServices, SearchAsksTheGeocoderAndReadsItsPlaces) {
  const auto places = search("  cafe ", "ru");
  ASSERT_TRUE(places) << places.error();
  ASSERT_EQ(places->size(), 3u);
  EXPECT_EQ((*places)[0].name, "Cafe Pushkin");
  EXPECT_EQ((*places)[0].address, "Tverskoy Boulevard, 26A, Moscow, Russia");
  EXPECT_DOUBLE_EQ((*places)[0].coordinates.latitude, 55.7539);
  // GeoJSON puts the longitude first, so this also checks that the pair was not read the wrong way
  // round.
  EXPECT_DOUBLE_EQ((*places)[0].coordinates.longitude, 37.6208);
  EXPECT_FALSE((*places)[0].coordinates.accuracy);
  // The injected clock stands at 1000 seconds, so this stamp must come from another clock; now_
  // serves the spacing.
  EXPECT_GT((*places)[0].coordinates.timestamp, 1'700'000'000);

  const auto asked = requests_to("/api");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].path, "/api/");
  EXPECT_EQ(asked[0].query, "q=cafe&limit=8");
  EXPECT_EQ(asked[0].header("Accept-Language"), "ru");
  EXPECT_EQ(asked[0].header("User-Agent"), "Velmora/0.1.0 (+https://velmora.app)");
}

TEST_F(MapServices, QueryLengthIsCountedInCharactersAfterTrimming) {
  // After trimming, these have one character, none and 201, just outside both ends of the allowed
  // 2 to 200.
  for (const std::string &refused :
       {std::string(" a "), std::string("   "), std::string(201, 'x')}) {
    const auto places = search(refused);
    ASSERT_FALSE(places);
    EXPECT_EQ(places.error(), "Enter 2–200 characters");
  }
  // The length is checked before anything is sent. A refused query does not start the spacing
  // either: the next search succeeds with now_ unmoved.
  EXPECT_EQ(api_.request_count(), 0u);

  // Each of these letters takes two bytes in UTF-8, so the query is 400 bytes long and a limit
  // counted in bytes would refuse it.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i)
    cyrillic += "д";
  ASSERT_TRUE(search(" " + cyrillic + " ")) << "200 Cyrillic letters";
  now_ += 2s;
  ASSERT_TRUE(search("ab"));
  const auto asked = requests_to("/api");
  ASSERT_EQ(asked.size(), 2u);
  // Each letter is sent as its two bytes, percent-encoded. The spaces around the query are gone
  // before encoding, or %20 would show at the ends.
  std::string encoded;
  for (int i = 0; i < 200; ++i)
    encoded += "%D0%B4";
  EXPECT_EQ(asked[0].query, "q=" + encoded + "&limit=8");
  EXPECT_EQ(asked[1].query, "q=ab&limit=8");
}

TEST_F(MapServices, RepeatsComeFromTheCacheAndNewSearchesAreSpaced) {
  ASSERT_TRUE(search("cafe"));
  ASSERT_TRUE(search(" cafe")); // the same key: answered at once, spacing or not
  EXPECT_EQ(requests_to("/api").size(), 1u);

  // One millisecond short of the two seconds. The step of 1 ms below reaches exactly 2 s, which is
  // enough; the refused attempt in between has not restarted the wait.
  now_ += 1999ms;
  const auto early = search("bakery");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), wait_text);
  EXPECT_EQ(requests_to("/api").size(), 1u);

  now_ += 1ms;
  const auto later = search("bakery");
  ASSERT_TRUE(later) << later.error();
  // The desk knows no such place. An empty list is a successful answer, not an error.
  EXPECT_TRUE(later->empty());
  // The other language is another key.
  now_ += 2s;
  ASSERT_TRUE(search("cafe", "ru"));
  // The three requests are "cafe" in English, "bakery" and "cafe" in Russian.
  EXPECT_EQ(requests_to("/api").size(), 3u);
}

TEST_F(MapServices, FailedSearchCountsForTheSpacingAndIsNotCached) {
  desk_.answer_places(fake::Reply::json(503, R"({"message":"busy"})"));
  const auto failed = search("cafe");
  ASSERT_FALSE(failed);
  // The error is the HTTP status line; the "busy" message in the body is not shown.
  EXPECT_EQ(failed.error(), "503 Service Unavailable");
  desk_.answer_places(std::nullopt);
  // The clock has not moved since the failed request, so the wait applies although the server
  // would answer well again.
  EXPECT_EQ(search("cafe").error(), wait_text);
  now_ += 2s;
  ASSERT_TRUE(search("cafe"));
  // A cached failure would have left the count at 1.
  EXPECT_EQ(requests_to("/api").size(), 2u);
}

TEST_F(MapServices, TheSixtyFifthKeyEmptiesTheCache) {
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(search("query " + std::to_string(i))) << i;
    // Each new key needs a request of its own, so the clock must pass the spacing every time
    // round.
    now_ += 2s;
  }
  ASSERT_TRUE(search("query 0")); // still cached
  EXPECT_EQ(requests_to("/api").size(), 64u);
  // The 65th key finds 64 stored ones. All of them are dropped and then this answer is stored,
  // which the next two searches tell apart.
  ASSERT_TRUE(search("query 64"));
  now_ += 2s;
  ASSERT_TRUE(search("query 64")); // stored after the emptying
  EXPECT_EQ(requests_to("/api").size(), 65u);
  // "query 0" was cached before the emptying, so it needs a request again. The clock was moved
  // above, or the spacing would refuse it.
  ASSERT_TRUE(search("query 0"));
  EXPECT_EQ(requests_to("/api").size(), 66u);
}

TEST_F(MapServices, FeaturesBecomePlacesOrAreDropped) {
  // Every part of the address is cut to 160 characters, the joined address to 500.
  std::string long_texts = R"({"name":")" + std::string(170, 'n') + '"';
  std::string address;
  for (const char *key : {"street", "housenumber", "city", "state", "country"}) {
    // The second letter of the key fills its value, so the parts of the address can be told apart:
    // t, o, i, t, o.
    const char letter = key[1];
    long_texts += R"(,")" + std::string(key) + R"(":")" + std::string(170, letter) + '"';
    // Five parts of 160 letters with four separators of two characters make 808, well over the 500
    // kept of the joined address.
    address += (address.empty() ? "" : ", ") + std::string(160, letter);
  }
  long_texts += "}";
  // The pair [-180,-90] lies on the edge of both ranges and is kept, while 91 and 181 are just
  // outside. A third number, as in [1,2,3], does no harm.
  std::vector<std::string> list = {
      feature("[10,20]", R"({"name":5,"street":"Main","housenumber":"1","city":"","country":"X"})"),
      feature("[10]", R"({"name":"one number"})"),
      feature("[10,91]", R"({"name":"latitude 91"})"),
      feature("[181,0]", R"({"name":"longitude 181"})"),
      feature("[1,2,3]", R"({"other":true})"),
      feature("[-180,-90]", long_texts),
  };
  // These are the seventh to tenth features. The first two of them still fall within the limit of
  // eight.
  for (int i = 0; i < 4; ++i)
    list.push_back(feature("[0,0]", R"({"name":"extra )" + std::to_string(i) + R"("})"));
  desk_.answer_places(fake::Reply::json(200, features(list)));
  const auto places = search("anything");
  ASSERT_TRUE(places) << places.error();
  // Of the first eight features, three are dropped; the ninth and tenth are never looked at.
  ASSERT_EQ(places->size(), 5u);
  // The name 5 is not text, so the address stands in for it; the empty city leaves no stray comma.
  EXPECT_EQ((*places)[0].name, "Main, 1, X");
  EXPECT_EQ((*places)[0].address, "Main, 1, X");
  // A feature with neither name nor address is still a place, with both texts empty.
  EXPECT_EQ((*places)[1].name, "");
  EXPECT_EQ((*places)[1].address, "");
  EXPECT_EQ((*places)[2].name, std::string(160, 'n'));
  EXPECT_EQ((*places)[2].address, address.substr(0, 500));
  EXPECT_EQ((*places)[4].name, "extra 1");
}

TEST_F(MapServices, MalformedAnswersFailWhole) {
  struct Case {
    const char *name;
    std::string body;
  };
  // In the first case a good feature precedes the bad one, and still no place comes back. This
  // differs from out-of-range coordinates, which drop just their own feature.
  const Case cases[] = {
      {"a feature without properties",
       features({feature("[1,2]", "{}"),
                 R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})"})},
      {"no features", R"({"type":"FeatureCollection"})"},
      {"a text coordinate", features({feature(R"([1,"2"])", "{}")})},
      {"not JSON", "<html>busy</html>"},
  };
  for (const Case &c : cases) {
    desk_.answer_places(fake::Reply::json(200, c.body));
    const auto places = search(c.name);
    ASSERT_FALSE(places) << c.name;
    EXPECT_FALSE(places.error().empty()) << c.name;
    // Without this step the next case would fail on the spacing, and the loose check for a
    // non-empty error would pass for the wrong reason.
    now_ += 2s;
  }
  desk_.answer_places(
      fake::Reply::json(200, features({R"({"type":"Feature","geometry":{"coordinates":[1,2]}})"})));
  EXPECT_EQ(search("properties").error(), "missing field `properties`");
}

TEST_F(MapServices, AnswerSizeIsCappedAndRedirectsAreNotFollowed) {
  // Padding after the JSON value is white space, so the largest answer still parses.
  std::string body = features({});
  // Padded to exactly 2,000,000 bytes, the largest size accepted; the next answer has one byte
  // more.
  desk_.answer_places(fake::Reply::json(200, body + std::string(2'000'000 - body.size(), ' ')));
  ASSERT_TRUE(search("exactly the cap"));
  now_ += 2s;
  desk_.answer_places(fake::Reply::json(200, body + std::string(2'000'001 - body.size(), ' ')));
  EXPECT_EQ(search("one byte more").error(), "Map service response is too large");
  now_ += 2s;

  desk_.answer_places(fake::Reply::redirect(302, api_.base_url() + "/elsewhere"));
  EXPECT_EQ(search("redirected").error(), "302 Found");
  EXPECT_TRUE(requests_to("/elsewhere").empty());
}

TEST_F(MapServices, EndpointRules) {
  struct Case {
    std::optional<std::string> value;
    std::string expected; // the base URL, or the error
  };
  const Case cases[] = {
      {"https://x//", "https://x"},
      {"https://maps.example.org/photon/", "https://maps.example.org/photon"},
      {"http://example.org", "Map service must use HTTPS"},
      {"ftp://example.org", "Map service must use HTTPS"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://localhost", "http://localhost"},
      {"http://127.0.0.2", "Map service must use HTTPS"},
      {std::nullopt, "https://fallback.example"},
  };
  for (const Case &c : cases) {
    const ScopedEnv set("QIV_TEST_MAP_URL", c.value);
    const auto base = location_search::endpoint("QIV_TEST_MAP_URL", "https://fallback.example/");
    EXPECT_EQ(base ? *base : base.error(), c.expected) << c.value.value_or("(unset)");
  }
  // A variable that is set but empty is an error. The fallback is for an unset one, as in the last
  // case above.
  for (const char *bad : {"", "not a url", "https://"}) {
    const ScopedEnv set("QIV_TEST_MAP_URL", bad);
    EXPECT_FALSE(location_search::endpoint("QIV_TEST_MAP_URL", "https://x")) << bad;
  }

  // The trailing "//" of the geocoder's variable leaves no doubled slash in the request.
  const ScopedEnv doubled("QIV_GEOCODER_URL", api_.base_url() + "//");
  ASSERT_TRUE(search("cafe"));
  const auto asked = requests_to("/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/api/?q=cafe&limit=8");
}

TEST_F(MapServices, RouteAsksTheRouterFromTheDevicePosition) {
  // The 1 in the seventh decimal must survive into the request path, so fewer decimals would show.
  const Coordinates destination{55.7600001, 37.62, std::nullopt, 0};
  const auto route = location_search::route(destination, settings_);
  ASSERT_TRUE(route) << route.error();
  EXPECT_EQ(route->origin, (Coordinates{55.75, 37.5, 12.0, 1'700'000'000}));
  EXPECT_EQ(route->destination, destination);
  ASSERT_EQ(route->points.size(), 3u);
  EXPECT_NEAR(route->points[0].latitude, 55.75, 1e-9);
  EXPECT_NEAR(route->points[0].longitude, 37.5, 1e-9);
  // The points carry the time of the device position but not its accuracy of 12.
  EXPECT_EQ(route->points[1].timestamp, 1'700'000'000);
  EXPECT_FALSE(route->points[1].accuracy);
  EXPECT_GT(route->distance, 0);

  const auto asked = requests_to("/route");
  ASSERT_EQ(asked.size(), 1u);
  // Start first, each longitude before its latitude, always seven decimals.
  EXPECT_EQ(asked[0].path, "/route/v1/driving/37.5000000,55.7500000;37.6200000,55.7600001");
  EXPECT_EQ(asked[0].query, "overview=simplified&geometries=geojson&steps=false");
  EXPECT_FALSE(asked[0].header("Accept-Language"));
  EXPECT_EQ(asked[0].header("User-Agent"), "Velmora/0.1.0 (+https://velmora.app)");

  // The user's locale never reaches the numbers of the request.
  const velmora::testing::CommaDecimalPoint comma;
  ASSERT_TRUE(comma.active()) << "the test locale could not be built";
  const auto under_comma = location_search::route(destination, settings_);
  ASSERT_TRUE(under_comma) << under_comma.error();
  const auto again = requests_to("/route");
  // The same destination asked twice with now_ unmoved gives two requests, so routes are neither
  // cached nor spaced as searches are.
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].path, "/route/v1/driving/37.5000000,55.7500000;37.6200000,55.7600001");
}

TEST_F(MapServices, RouteAnswers) {
  struct Case {
    const char *name;
    std::string body;
    std::string expected; // an error, or "" for a route
    size_t points = 0;
  };
  // An answer "Ok" without a usable route has a shorter error than a "NoRoute" code. Negative zero
  // is not below zero, so it passes, and so does a line without points.
  const Case cases[] = {
      {"no route", routes("NoRoute", "[[1,2],[3,4]]", "5"), "Маршрут не найден / No route found"},
      {"ok without routes", R"({"code":"Ok"})", "No route found"},
      {"ok with an empty list", R"({"code":"Ok","routes":[]})", "No route found"},
      {"three numbers", routes("Ok", "[[1,2],[3,4,5]]", "5"), "Invalid route point"},
      {"one number", routes("Ok", "[[1]]", "5"), "Invalid route point"},
      {"latitude out of range", routes("Ok", "[[1,2],[3,95]]", "5"),
       "Invalid geographic coordinates"},
      {"negative distance", routes("Ok", "[[1,2]]", "-1"), "Invalid route"},
      {"negative duration", routes("Ok", "[[1,2]]", "1", "-0.5"), "Invalid route"},
      {"negative zero", routes("Ok", "[[1,2],[3,4]]", "-0.0"), "", 2},
      {"empty line", routes("Ok", "[]", "0"), "", 0},
  };
  for (const Case &c : cases) {
    desk_.answer_route(fake::Reply::json(200, c.body));
    const auto route = location_search::route({1, 2, std::nullopt, 0}, settings_);
    if (c.expected.empty()) {
      ASSERT_TRUE(route) << c.name << ": " << route.error();
      EXPECT_EQ(route->points.size(), c.points) << c.name;
    } else {
      ASSERT_FALSE(route) << c.name;
      EXPECT_EQ(route.error(), c.expected) << c.name;
    }
  }
  desk_.answer_route(fake::Reply::json(200, R"({"routes":[]})"));
  EXPECT_EQ(location_search::route({1, 2, std::nullopt, 0}, settings_).error(),
            "missing field `code`");
}

TEST_F(MapServices, RouteRefusals) {
  EXPECT_EQ(location_search::route({91, 0, std::nullopt, 0}, settings_).error(),
            "Invalid geographic coordinates");
  // The position source's own error text must come back unchanged.
  settings_.position = [] {
    return std::expected<Coordinates, std::string>(std::unexpected(std::string("GeoClue: down")));
  };
  EXPECT_EQ(location_search::route({1, 2, std::nullopt, 0}, settings_).error(), "GeoClue: down");
  // Neither the bad destination nor the missing position got as far as the router.
  EXPECT_TRUE(requests_to("/route").empty());

  // The 20-second limit is the client's; a shorter one shows it.
  settings_.position = [] {
    return std::expected<Coordinates, std::string>(Coordinates{1, 2, 5.0, 0});
  };
  // The answer is held back for 3 seconds, ten times this limit, so a slow machine does not turn
  // the timeout into a success.
  settings_.timeout = 300ms;
  desk_.answer_route(fake::Reply::json(200, routes("Ok", "[]", "0")).after(3s));
  const auto slow = location_search::route({1, 2, std::nullopt, 0}, settings_);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
}

TEST_F(MapServices, PlainHttpOnlyToLoopbackAndTlsIsVerified) {
  const ScopedEnv public_host("QIV_ROUTER_URL", "http://example.org");
  EXPECT_EQ(location_search::route({1, 2, std::nullopt, 0}, settings_).error(),
            "Map service must use HTTPS");
  // The loopback server's own CA is the only reason it is trusted.
  settings_.extra_ca_file.reset();
  const ScopedEnv tls("QIV_ROUTER_URL", api_.base_url());
  // This is the same server and address that other tests reach; just the extra CA is gone.
  EXPECT_FALSE(location_search::route({1, 2, std::nullopt, 0}, settings_));
  // The handshake fails before any HTTP request is read, so the server has nothing on record.
  EXPECT_TRUE(requests_to("/route").empty());
}

} // namespace
