// The signed game registry against vectors OpenSSL signed (data/registry/make-vectors.py), its
// cache file in each test's data folder, and downloads from the loopback API server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/json.hpp"
#include "common/services.hpp"
#include "game_activity/registry.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/file_bytes.hpp"
#include "support/scoped_env.hpp"

namespace registry_test {
namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace registry = game_activity::registry;
using namespace std::chrono_literals;
using velmora::testing::read_all;
using velmora::testing::ScopedEnv;
using velmora::testing::write_all;

// Returns the file's bytes unchanged, since signatures and cache comparisons depend on each one of
// them.
std::string vector_text(std::string_view name) {
  return read_all(fs::path(REGISTRY_DATA_DIR) / std::string(name));
}

// gtest's ASSERT macros need a function returning void, so a bad key is recorded with EXPECT and
// the caller goes on with a default one.
registry::PublicKey test_key() {
  const auto key = registry::key_from_text(vector_text("test-public-key.txt"));
  EXPECT_TRUE(key);
  return key.value_or(registry::PublicKey{});
}

// Waits for a state, never for a fixed time.
template <class Done> bool wait_for(Done done) {
  // The condition is tested before the deadline, so a state already reached returns at once. After
  // 20 s the result is false, and callers assert on it so that a stuck download fails the test
  // instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// An envelope padded with trailing blanks to exactly `size` bytes.
std::string padded(std::string envelope, std::size_t size) {
  // `resize` would also cut a longer text, so `size` must not be below the envelope's length.
  // Blanks after the JSON are accepted, which lets a test change the size alone and keep the
  // signature valid.
  envelope.resize(size, ' ');
  return envelope;
}

TEST(RegistryVerification, TheGoodVectorIsAccepted) {
  const auto accepted = registry::authenticate(vector_text("good.json"), test_key());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->revision, 5U);
  // A fatal check, because the lines below index entries 0 and 2.
  ASSERT_EQ(accepted->games.size(), 3U);
  const registry::Entry &ring = accepted->games[0];
  EXPECT_EQ(ring.id, "elden_ring");
  EXPECT_EQ(ring.executables, std::vector<std::string>{"eldenring.exe"});
  EXPECT_EQ(ring.folders, std::vector<std::string>{"eldenring"});
  EXPECT_EQ(ring.steam, "1245620");
  EXPECT_EQ(ring.artwork_png, "iVBORw0KGgo=");
  EXPECT_EQ(accepted->games[2].windows_packages,
            std::vector<std::string>{"Maker.BoxGame_8wekyb3d8bbwe"});
  // An empty list of games is a registry too.
  const auto empty = registry::authenticate(vector_text("empty-revision-1.json"), test_key());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->revision, 1U);
  EXPECT_TRUE(empty->games.empty());
}

TEST(RegistryVerification, BadVectorsAreRejectedWhole) {
  // `authenticate` answers for the envelope as a whole: one entry that breaks a rule yields no
  // registry at all, not one with that entry left out.
  for (const char *name :
       {"payload-only.json", "other-key.json", "non-canonical.json", "revision-0.json",
        "upper-case-executable.json", "folder-dot-dot.json", "folder-with-dash.json",
        "executables-without-folders.json", "unknown-entry-key.json", "duplicate-id.json"})
    EXPECT_FALSE(registry::authenticate(vector_text(name), test_key())) << name;
  // The good vector under another key.
  const auto other = registry::key_from_text(vector_text("other-public-key.txt"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(registry::authenticate(vector_text("good.json"), *other));
}

TEST(RegistryVerification, TheEnvelopeIsStrict) {
  const std::string good = vector_text("good.json");
  const auto value = nlohmann::json::parse(good);
  // Both strings are lifted out of the good vector and wrapped again below, so each variant
  // differs from a valid envelope in one respect.
  const std::string payload = value["payload"];
  const std::string signature = value["signature"];
  const auto envelope = [](const std::string &body) { return "{" + body + "}"; };
  EXPECT_TRUE(registry::authenticate(good + "\n  ", test_key()));
  // In turn: a stray byte after the object, an extra key, no signature, a signature cut at its
  // end, one cut at its start, a repeated key, and an array. The repeated payload is identical, so
  // a parser that merges equal keys would see a good envelope; the repetition itself must be
  // noticed.
  for (const std::string &bad : {
           good + "x",
           envelope(R"("payload":")" + payload + R"(","signature":")" + signature +
                    R"(","key":"")"),
           envelope(R"("payload":")" + payload + R"("})"),
           envelope(R"("payload":")" + payload + R"(","signature":")" +
                    signature.substr(0, signature.size() - 2) + R"("})"),
           envelope(R"("payload":")" + payload + R"(","signature":")" + signature.substr(4) +
                    R"("})"),
           envelope(R"("payload":")" + payload + R"(","payload":")" + payload +
                    R"(","signature":")" + signature + R"("})"),
           std::string("[]"),
       })
    EXPECT_FALSE(registry::authenticate(bad, test_key())) << bad.substr(0, 80);
}

TEST(RegistryVerification, OnlyAPrimeOrderPointIsAKey) {
  // The DER form puts 12 bytes before the 32 of the key. Twelve bytes fill exactly 16 base64
  // characters, so dropping those leaves text that decodes to the raw key: 60 - 16 = 44
  // characters.
  EXPECT_TRUE(registry::key_from_text(vector_text("test-public-key.txt")));
  // The raw 32 bytes are the last 44 characters of the DER form's text.
  EXPECT_TRUE(registry::key_from_text(vector_text("test-public-key.txt").substr(16)));
  // The identity is a point of the curve, but its order is 1. With it as the key, the signature
  // equation would no longer depend on the message.
  EXPECT_FALSE(registry::key_from_text(vector_text("identity-public-key.txt")));
  EXPECT_FALSE(registry::key_from_text(""));
  EXPECT_FALSE(registry::key_from_text("not base64!"));
}

TEST(RegistryVerification, ValidTerms) {
  // 32 terms are the most a list may hold. Repeats are allowed here, as the same name 32 times
  // passes.
  const std::vector<std::string> many(32, "game.exe");
  EXPECT_TRUE(registry::valid_terms(many));
  EXPECT_FALSE(registry::valid_terms(std::vector<std::string>(33, "game.exe")));
  EXPECT_TRUE(registry::valid_terms({"game-launcher.x86_64", "spiel \u00fc"}));
  // Each term is tried alone: an upper-case letter, the two dot names, both path separators, an
  // empty term and a control character.
  for (const char *bad : {"Foo.exe", ".", "..", "a/b", "a\\b", "", "a\tb"})
    EXPECT_FALSE(registry::valid_terms({bad})) << bad;
}

TEST(RegistryCache, EveryReaderVerifiesTheFileAgain) {
  EXPECT_EQ(registry::path(),
            services::app_data_directory() / "game-activity" / "signed-registry.json");
  // Without a file the reader gives the default registry, the same result as for a file that fails
  // verification.
  EXPECT_EQ(registry::Registry::cached(), registry::Registry{});

  const std::string good = vector_text("good.json");
  write_all(registry::path(), good);
  EXPECT_EQ(registry::Registry::cached().revision, 5U);

  // One byte changed anywhere: the empty registry.
  std::string changed = good;
  // Flips the lowest bit of the middle byte, so the length stays the same and only the content can
  // cause the rejection.
  changed[changed.size() / 2] ^= 0x01;
  write_all(registry::path(), changed);
  EXPECT_EQ(registry::Registry::cached(), registry::Registry{});

  // 2 MiB pass the size check; one byte more does not.
  write_all(registry::path(), padded(good, registry::max_envelope_bytes));
  EXPECT_EQ(registry::Registry::cached().revision, 5U);
  // The added byte is only another blank, which the parser would accept, so the size limit alone
  // rejects this file.
  write_all(registry::path(), padded(good, registry::max_envelope_bytes + 1));
  EXPECT_EQ(registry::Registry::cached(), registry::Registry{});
}

TEST(RegistryCache, Lookups) {
  const auto good = registry::authenticate(vector_text("good.json"), test_key());
  ASSERT_TRUE(good);
  // An unknown id and an entry whose field is empty both come back as none, so callers need not
  // tell them apart.
  EXPECT_EQ(good->steam_id("elden_ring"), "1245620");
  EXPECT_EQ(good->steam_id("box_game"), std::nullopt); // its "steam" is empty
  EXPECT_EQ(good->steam_id("valorant"), std::nullopt);
  EXPECT_EQ(good->artwork("elden_ring"), "iVBORw0KGgo=");
  EXPECT_EQ(good->artwork("box_game"), std::nullopt);
  // "android_" and the package's SHA-256 (from the vector script) find the entry.
  EXPECT_EQ(good->artwork(vector_text("pocket-artwork-id.txt")), "cG9ja2V0");
  // Well formed, but no package has this hash, so the prefix alone does not match.
  EXPECT_EQ(good->artwork("android_" + std::string(64, '0')), std::nullopt);
  EXPECT_EQ(good->artwork("pocket_game"), "cG9ja2V0");
}

class RegistryDownload : public ::testing::Test {
protected:
  // The route is set once and reads `next_` when a request arrives, so `serve` can change the
  // answer between downloads.
  void SetUp() override {
    api_.route("GET", std::string(registry::download_path),
               [this](const fake::Request &) { return next_; });
  }
  void serve(std::string body, int status = 200) {
    next_ = fake::Reply::json(status, std::move(body));
  }

  // `manifest_` builds its value from the server's address, so `api_` has to be declared before
  // it.
  fake::FakeApi api_;
  fake::Reply next_ = fake::Reply::status_only(404);
  ScopedEnv manifest_{"ORVANE_UPDATE_MANIFEST_URL",
                      api_.base_url() + "/download/latest-linux.json"};
};

TEST_F(RegistryDownload, OnlyAGreaterRevisionReplacesTheCache) {
  // The registry's address comes from the manifest's: the last part, "latest-linux.json", gives
  // way to "game-registry.json".
  EXPECT_EQ(registry::address(), api_.base_url() + "/download/game-registry.json");
  serve("", 404);
  registry::download();
  EXPECT_FALSE(fs::exists(registry::path()));

  // Too large: 2 MiB and one byte of a good envelope.
  serve(padded(vector_text("good.json"), registry::max_envelope_bytes + 1));
  registry::download();
  EXPECT_FALSE(fs::exists(registry::path()));

  serve(padded(vector_text("good.json"), registry::max_envelope_bytes));
  registry::download();
  // The cache keeps the bytes as they were served, trailing blanks included. The checks further
  // down rely on that.
  EXPECT_EQ(read_all(registry::path()),
            padded(vector_text("good.json"), registry::max_envelope_bytes));

  serve(vector_text("good.json"));
  registry::download();
  serve(vector_text("good-same-revision.json"));
  registry::download();
  // Both bodies served since then carry no padding, so a file still 2 MiB long shows that neither
  // equal revision was written.
  EXPECT_EQ(read_all(registry::path()).size(), registry::max_envelope_bytes);

  serve(vector_text("revision-0.json"));
  registry::download();
  // Revision 6 is above the cached 5, so this one replaces the file.
  serve(vector_text("good-newer.json"));
  registry::download();
  EXPECT_EQ(read_all(registry::path()), vector_text("good-newer.json"));
  EXPECT_EQ(registry::Registry::cached().revision, 6U);
  // Seven calls, seven requests: a missing, oversized, equal or invalid answer is judged only
  // after it was fetched.
  EXPECT_EQ(api_.request_count(), 7U);
  for (const auto &request : api_.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_FALSE(request.header("authorization"));
  }
}

// In their own processes (the schedule and the lookup copy live for the whole process).
class RegistrySchedule : public RegistryDownload {};

TEST_F(RegistrySchedule, ASecondRefreshWithinSixHoursMakesNoRequest) {
  serve(vector_text("good.json"));
  // The schedule takes the time as an argument, so hours pass by adding to this instant instead of
  // waiting.
  const registry::Instant start = std::chrono::steady_clock::now();
  EXPECT_TRUE(registry::refresh(start));
  // `refresh` only starts the download. The file and the request count are read once none is
  // running.
  ASSERT_TRUE(wait_for([] { return registry::downloads_running() == 0; }));
  EXPECT_EQ(api_.request_count(), 1U);
  EXPECT_EQ(read_all(registry::path()), vector_text("good.json"));

  EXPECT_FALSE(registry::refresh(start + 1h));
  // One second before the interval ends, at 5:59:59 after the start, a refresh is still refused.
  EXPECT_FALSE(registry::refresh(start + registry::refresh_interval - 1s));
  EXPECT_EQ(registry::downloads_running(), 0U);
  EXPECT_EQ(api_.request_count(), 1U);

  serve(vector_text("good-newer.json"));
  // The end of the interval counts as due. It runs from the download that started, not from
  // refused calls: had the try at one hour moved it, the next would be due only at seven.
  EXPECT_TRUE(registry::refresh(start + registry::refresh_interval));
  ASSERT_TRUE(wait_for([] { return registry::downloads_running() == 0; }));
  EXPECT_EQ(api_.request_count(), 2U);
  EXPECT_EQ(read_all(registry::path()), vector_text("good-newer.json"));
}

TEST(RegistryLookups, ShareOneCopyForAMinute) {
  write_all(registry::path(), vector_text("good.json"));
  // The first lookup loads the shared copy, so the file must be in place before it.
  EXPECT_EQ(registry::steam_id("elden_ring"), "1245620");
  EXPECT_EQ(registry::artwork(vector_text("pocket-artwork-id.txt")), "cG9ja2V0");
  // A newer file reaches the lookups only when their copy is a minute old.
  write_all(registry::path(), vector_text("good-newer.json"));
  EXPECT_EQ(registry::steam_id("elden_ring"), "1245620");
  // `Registry::cached` does not use that copy; it reads the file again and sees revision 6 at
  // once.
  EXPECT_EQ(registry::Registry::cached().revision, 6U);
}

} // namespace
} // namespace registry_test
