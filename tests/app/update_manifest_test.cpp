/*
 * Takes update manifests from address lookup to display label, with a loopback fake server in
 * place of the download host. Fetch tests register a reply for one path, call
 * fetch_update_manifest on that server's address and compare either the parsed manifest or the
 * error text. Parsing, system matching, version splitting and labels are tested on literal input
 * without any server. The last test runs a fetch on its worker thread and reads the answer from a
 * channel. Environment variables are set through scoped objects, because the address lookup reads
 * process-wide state.
 */
#include "app/update_manifest.hpp"

#include <gtest/gtest.h>

#include "support/fake_api/fake_api.hpp"
#include "support/scoped_env.hpp"

namespace update_manifest_test {
namespace {

using namespace app::update_manifest;
namespace fake = velmora::testing::fake_api;
using velmora::testing::ScopedEnv;
using namespace std::chrono_literals;

constexpr const char *manifest_path_text = "/download/latest-linux.json";

// The error text, or a marker when the call succeeded (reading `error()` then is undefined).
template <class T> std::string error_of(const std::expected<T, std::string> &result) {
  return result ? std::string("<succeeded>") : result.error();
}

// The extra text lands just before the closing brace, so it must bring its own leading comma, as
// in ,"os":"windows". Left empty, it gives the smallest manifest the reader accepts: project,
// version and download address.
std::string manifest_json(std::string extra = {}) {
  return R"({"project":"messenger","version":"0.9.1","download_url":"files/pkg.AppImage")" + extra +
         "}";
}

// A body of exactly `size` bytes that is a valid manifest: the notes pad it.
std::string manifest_of_size(std::size_t size) {
  // The size asked for must be at least the length of this shell. The subtraction below is
  // unsigned, so a smaller size would wrap round to a huge padding length.
  const std::string shell = manifest_json(R"(,"notes":"")");
  std::string body = shell;
  // The shell ends in a quote and a brace, so size() - 2 is the spot between the two quotes of the
  // empty notes value. For a shell of 100 bytes and a size of 150, 50 letters go in there and the
  // JSON stays well formed.
  body.insert(body.size() - 2, std::string(size - shell.size(), 'n'));
  return body;
}

std::string fetch_url(const fake::FakeApi &api) { return api.base_url() + manifest_path_text; }

TEST(UpdateManifestUrl, EnvironmentWinsUnlessBlank) {
  {
    ScopedEnv unset("ORVANE_UPDATE_MANIFEST_URL", std::nullopt);
    EXPECT_EQ(update_manifest_url(), "https://download.velmora.invalid/download/latest-linux.json");
  }
  {
    ScopedEnv blank("ORVANE_UPDATE_MANIFEST_URL", " \t  ");
    EXPECT_EQ(update_manifest_url(), "https://download.velmora.invalid/download/latest-linux.json");
  }
  // A value that holds more than blanks comes back exactly as set, outer blanks included. Trimming
  // is left to the fetch, which the next test checks with the same kind of address.
  ScopedEnv padded("ORVANE_UPDATE_MANIFEST_URL", " http://127.0.0.1:9/m.json ");
  EXPECT_EQ(update_manifest_url(), " http://127.0.0.1:9/m.json ");
}

TEST(UpdateManifestFetch, AnAddressWithBlanksAroundItIsRequested) {
  fake::FakeApi api;
  api.route("GET", manifest_path_text, fake::Reply::json(200, manifest_json()));
  ScopedEnv padded("ORVANE_UPDATE_MANIFEST_URL", " " + fetch_url(api) + " ");
  const auto fetched = fetch_update_manifest(update_manifest_url());
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(fetched->version, "0.9.1");
  // One request shows that the padded address reached the server directly, with no failed first
  // try and no retry.
  EXPECT_EQ(api.request_count(), 1u);
}

TEST(UpdateManifestFetch, SizeCapsHoldWhateverTheServerAnnouncesOrSends) {
  fake::FakeApi api;
  // The cap is inclusive: a body of exactly max_manifest_bytes still parses, and one byte more is
  // refused below. Registering the same method and path again replaces the reply, so one server
  // serves the whole test.
  api.route("GET", manifest_path_text,
            fake::Reply::json(200, manifest_of_size(max_manifest_bytes)));
  const auto exact = fetch_update_manifest(fetch_url(api));
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->version, "0.9.1");

  api.route("GET", manifest_path_text,
            fake::Reply::json(200, manifest_of_size(max_manifest_bytes + 1)));
  EXPECT_EQ(error_of(fetch_update_manifest(fetch_url(api))),
            "Update manifest is larger than 1 MiB.");

  // The body here is small and valid, and just the announced length is over the cap. The refusal
  // therefore has to come from the announcement, not from counting received bytes.
  fake::Reply lying = fake::Reply::json(200, manifest_json());
  lying.content_length = max_manifest_bytes + 1;
  api.route("GET", manifest_path_text, lying);
  EXPECT_EQ(error_of(fetch_update_manifest(fetch_url(api))),
            "Update manifest is larger than 1 MiB.");

  // This reply has no end to wait for, so the call can return only if the reader counts what it
  // has received and stops at the cap by itself.
  fake::Reply endless = fake::Reply::status_only(200);
  endless.behaviour = fake::Behaviour::endless;
  api.route("GET", manifest_path_text, endless);
  EXPECT_EQ(error_of(fetch_update_manifest(fetch_url(api))),
            "Update manifest is larger than 1 MiB.");
}

TEST(UpdateManifestFetch, TransportStatusAndReadFailuresHaveTheirTexts) {
  fake::FakeApi api;
  api.route("GET", manifest_path_text, fake::Reply::status_only(404));
  EXPECT_EQ(error_of(fetch_update_manifest(fetch_url(api))),
            "Update manifest returned an error: 404 Not Found");

  // A transfer that breaks off after the status line is a read failure, with a prefix of its own
  // that differs from both a bad status and a failed connection. The detail after the prefix is
  // left unchecked.
  api.route("GET", manifest_path_text, fake::Reply::json(200, manifest_json()).cut_short());
  EXPECT_TRUE(error_of(fetch_update_manifest(fetch_url(api)))
                  .starts_with("Could not read update manifest: "));

  // The byte 0xFF cannot occur in UTF-8. The body is checked for that before it is parsed as JSON,
  // so the message speaks of reading and not of an invalid manifest.
  api.route("GET", manifest_path_text, fake::Reply::json(200, "{\"project\":\"\xff\"}"));
  EXPECT_EQ(error_of(fetch_update_manifest(fetch_url(api))),
            "Could not read update manifest: stream did not contain valid UTF-8");

  fake::SilentPort silent;
  // The second argument shortens the time limit to 300 ms, so a peer that never answers does not
  // hold up the test run. A timeout and a refused connection share the same prefix.
  const auto hung = fetch_update_manifest(
      "http://127.0.0.1:" + std::to_string(silent.port()) + manifest_path_text, 300ms);
  EXPECT_TRUE(error_of(hung).starts_with("Could not check updates: ")) << error_of(hung);

  fake::RefusedPort refused;
  EXPECT_TRUE(
      error_of(fetch_update_manifest("http://127.0.0.1:" + std::to_string(refused.port()) + "/m"))
          .starts_with("Could not check updates: "));
}

TEST(UpdateManifestFetch, InvalidBodiesQuoteTheirStartAndOtherProjectsAreRefused) {
  fake::FakeApi api;
  const std::string junk = "  <html>" + std::string(300, 'x') + "</html>\n";
  api.route("GET", manifest_path_text, fake::Reply::text(200, junk));
  const std::string error = error_of(fetch_update_manifest(fetch_url(api)));
  // The quoted part starts after the body's leading blanks. It holds 119 characters, six of <html>
  // and 113 of the 300 letters, and then three dots to mark the cut.
  const std::string snippet = "<html>" + std::string(113, 'x') + "...";
  EXPECT_TRUE(error.starts_with("Update manifest is invalid: ")) << error;
  EXPECT_TRUE(error.ends_with("; response starts with: " + snippet)) << error;

  api.route("GET", manifest_path_text, fake::Reply::text(200, " \n "));
  const std::string empty = error_of(fetch_update_manifest(fetch_url(api)));
  EXPECT_TRUE(empty.starts_with("Update manifest is invalid: ")) << empty;
  // A body of nothing but blanks has no start to quote, so the message drops that part instead of
  // ending in an empty quotation.
  EXPECT_EQ(empty.find("response starts with"), std::string::npos) << empty;

  // The project name is compared with its case, so a capital M is already another project.
  api.route("GET", manifest_path_text,
            fake::Reply::json(200, R"({"project":"Messenger","version":"1","download_url":"x"})"));
  EXPECT_EQ(error_of(fetch_update_manifest(fetch_url(api))),
            "Update manifest is for a different project.");

  // A manifest for another system is still an answer: the frame judges it.
  api.route("GET", manifest_path_text, fake::Reply::json(200, manifest_json(R"(,"os":"windows")")));
  EXPECT_TRUE(fetch_update_manifest(fetch_url(api)).has_value());
}

TEST(UpdateManifestReader, FieldsAliasesAndStrictness) {
  // published_at is one of several names for build_date, and an unknown field such as extra is
  // skipped even when it holds nested values.
  const auto full = parse_update_manifest(
      R"({"project":"messenger","version":"0.9.1","build":"b7","published_at":"2026-12-01",
          "channel":"stable","notes":null,"download_url":"u","os":"linux","sha256":"AB",
          "signature":"s","signature_public_key":"k","extra":{"ignored":[1,2]}})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->build, "b7");
  EXPECT_EQ(full->build_date, "2026-12-01");
  EXPECT_EQ(full->channel, "stable");
  EXPECT_EQ(full->notes, std::nullopt); // null is stored as absent
  EXPECT_EQ(full->sha256, "AB");
  EXPECT_EQ(full->signature_public_key, "k");

  const auto minimal = parse_update_manifest(manifest_json());
  ASSERT_TRUE(minimal.has_value());
  // A missing sha256 becomes an empty string while a missing build stays absent. That is why null
  // is refused for sha256 in the table below but accepted for notes above.
  EXPECT_EQ(minimal->sha256, "");
  EXPECT_EQ(minimal->build, std::nullopt);

  struct Case {
    std::string extra;
    std::string error_part;
  };
  // Aliases share one slot, so two different names for the build date count as a duplicate. Even
  // null fills the slot, as the second row shows. Numbers and booleans are never turned into text.
  const Case refused[] = {
      {R"(,"created_at":"a","updated_at":"b")", "duplicate field `build_date`"},
      {R"(,"date":"a","build_date":null)", "duplicate field `build_date`"},
      {R"(,"build":"a","build":"b")", "duplicate field `build`"},
      {R"(,"sha256":null)", "invalid type: null"},
      {R"(,"os":7)", "invalid type: integer"},
      {R"(,"build":true)", "invalid type: boolean"},
  };
  for (const Case &c : refused) {
    const auto parsed = parse_update_manifest(manifest_json(c.extra));
    ASSERT_FALSE(parsed.has_value()) << c.extra;
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
  EXPECT_NE(parse_update_manifest(R"({"project":"messenger","download_url":"u"})")
                .error()
                .find("missing field `version`"),
            std::string::npos);
  EXPECT_FALSE(parse_update_manifest(R"({"project":"messenger","version":1,"download_url":"u"})")
                   .has_value());
  // Text after the closing brace fails the whole manifest, so a valid start is not enough.
  EXPECT_FALSE(parse_update_manifest(manifest_json() + " x").has_value());
}

TEST(UpdateManifestSystems, MatchesLinuxAndWildcards) {
  struct Case {
    std::optional<std::string> os;
    bool matches;
  };
  // The list splits at commas, semicolons and blanks, and whole words are compared without regard
  // to case: "mac all" matches through "all", "linux-arm" matches nothing. An absent or blank
  // value means every system, but ",;,", which has separators and no name, matches none.
  const Case cases[] = {{std::nullopt, true}, {"Linux", true},      {"windows, macos", false},
                        {",;,", false},       {"   ", true},        {"win;*", true},
                        {" ANY ", true},      {"linux-arm", false}, {"mac all", true}};
  for (const Case &c : cases) {
    UpdateManifest manifest;
    manifest.os = c.os;
    EXPECT_EQ(update_manifest_matches_current_os(manifest), c.matches) << c.os.value_or("<none>");
  }
}

TEST(UpdateManifestVersions, EveryPieceIsANumberOrZero) {
  using Parts = std::vector<uint32_t>;
  // Dots, dashes and plus signs all split, and a piece that is no number or exceeds 32 bits counts
  // 0. Empty pieces count too: "4294967295.-1" splits into the largest 32-bit value, an empty
  // piece and 1, which gives {4294967295, 0, 1}.
  EXPECT_EQ(semantic_version_parts("1.2.3-beta+7"), (Parts{1, 2, 3, 0, 7}));
  EXPECT_EQ(semantic_version_parts(""), (Parts{0}));
  EXPECT_EQ(semantic_version_parts("1..2"), (Parts{1, 0, 2}));
  EXPECT_EQ(semantic_version_parts("99999999999"), (Parts{0}));
  EXPECT_EQ(semantic_version_parts("4294967295.-1"), (Parts{4294967295u, 0, 1}));
  EXPECT_EQ(semantic_version_parts(".1."), (Parts{0, 1, 0}));
  EXPECT_EQ(semantic_version_parts("+1"), (Parts{0, 1}));
}

TEST(UpdateManifestLabels, VersionAndBuildDate) {
  UpdateManifest manifest;
  manifest.version = " 0.9.1 ";
  EXPECT_EQ(update_manifest_version_label(manifest), "0.9.1");
  EXPECT_EQ(update_manifest_build_date_label(manifest), std::nullopt);

  manifest.build_date = "2026-12-01T08:15:00Z";
  // The date label is the part of build_date before the "T".
  EXPECT_EQ(update_manifest_build_date_label(manifest), "2026-12-01");
  EXPECT_EQ(update_manifest_version_label(manifest), "0.9.1 | 2026-12-01");

  // The version label prefers the build text over the date, trimmed but otherwise unchanged.
  manifest.build = " 2026.12.01-fix ";
  EXPECT_EQ(update_manifest_version_label(manifest), "0.9.1 | 2026.12.01-fix");
  manifest.build_date.reset();
  // With no build_date, the label is taken from the front of the build text, provided that it
  // looks like a date. "2026.12.01-fix" gives "2026.12.01", while slashes or mixed separators, as
  // in the next two cases, give nothing.
  EXPECT_EQ(update_manifest_build_date_label(manifest), "2026.12.01");

  manifest.build = "2026/11/29";
  EXPECT_EQ(update_manifest_build_date_label(manifest), std::nullopt);
  manifest.build = "2026-12.01";
  EXPECT_EQ(update_manifest_build_date_label(manifest), std::nullopt);
  // A blank build counts as absent here, so the date takes over. "T12:00" has nothing before its
  // "T", so the date label is present but empty, and the version label still ends in its
  // separator.
  manifest.build = "  ";
  manifest.build_date = "T12:00";
  EXPECT_EQ(update_manifest_build_date_label(manifest), "");
  EXPECT_EQ(update_manifest_version_label(manifest), "0.9.1 | ");
}

TEST(UpdateCheckWorker, SendsOneResultAndSurvivesAGoneReceiver) {
  fake::FakeApi api;
  api.route("GET", manifest_path_text, fake::Reply::json(200, manifest_json()));
  auto [sender, receiver] = common::channel::Channel<CheckResult>::unbounded();
  std::thread worker = spawn_update_check_worker(std::move(sender), fetch_url(api));
  // Joining first means that the sender, which moved into the worker, is gone by now. One result
  // waits in the channel and the next read reports a disconnect rather than an empty channel.
  worker.join();
  auto result = receiver.try_recv();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->version, "0.9.1");
  EXPECT_EQ(receiver.try_recv().error(), common::channel::TryRecvError::disconnected);

  // Nobody listening any more: the answer is dropped without harm.
  auto [late_sender, late_receiver] = common::channel::Channel<CheckResult>::unbounded();
  { auto gone = std::move(late_receiver); }
  spawn_update_check_worker(std::move(late_sender), fetch_url(api)).join();
  // The second fetch still went out although its receiver was already destroyed, so the worker
  // notices the closed channel only when it sends.
  EXPECT_EQ(api.request_count(), 2u);
}

} // namespace
} // namespace update_manifest_test
