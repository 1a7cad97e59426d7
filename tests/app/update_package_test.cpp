/*
 * Runs the update package job from manifest to verified file against a loopback server, and tests
 * its naming, key and cache cleanup steps by themselves. A test builds a server and a matching
 * signed manifest, changes one thing, runs the job, then compares the result or error text with
 * what is left in the cache folder. That folder lies under the application data directory and is
 * shared by successive runs in one test, so leftovers of an earlier run are part of what gets
 * checked. Keys, signatures and digests come from files in the test data folder.
 */
#include "app/update_package.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "common/encoding.hpp"
#include "common/services.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/static_file.hpp"
#include "support/temp_home.hpp"

namespace update_package_test {
namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
using namespace app::update_package;
using app::update_manifest::UpdateManifest;

// The error text, or a marker when the call succeeded (reading `error()` then is undefined).
template <class T> std::string error_of(const std::expected<T, std::string> &result) {
  return result ? std::string("<succeeded>") : result.error();
}

// Made by make-vectors.sh with OpenSSL, never by the code under test.
std::string vector(const std::string &name) {
  // A missing file does not raise an error here. It yields an empty string, so a wrong data path
  // shows up as a failed comparison in the test that uses it.
  std::ifstream in(fs::path(UPDATE_DATA_DIR) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path &path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // bytes are on hand for whatever reads the file next.
  std::ofstream(path, std::ios::binary) << bytes;
}

fs::path cache() { return services::app_data_directory() / "updates"; }

std::vector<std::string> cache_names() {
  std::vector<std::string> names;
  std::error_code ignored;
  // With the error code overload, a folder that does not exist gives an empty list instead of an
  // exception. An empty result therefore covers both a missing and an emptied cache.
  for (const auto &entry : fs::directory_iterator(cache(), ignored))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted to be comparable. The order is by byte
  // value, which puts capitals before small letters: "VelmoraSetup-0.9.1.AppImage" comes before
  // "notes.txt".
  std::sort(names.begin(), names.end());
  return names;
}

// Each char passes through unsigned char because toupper is undefined for negative values, which a
// signed char outside ASCII would give.
std::string upper(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A server and a manifest that agree with each other, so a run with nothing changed succeeds. The
// download address is relative and is resolved against the manifest's own address:
// "files/pkg.AppImage" beside /download/latest-linux.json becomes /download/files/pkg.AppImage,
// the path where the file is mounted.
struct Release {
  fake::FakeApi api;
  fake::StaticFile file{vector("package.AppImage"), {"\"p1\"", std::nullopt, true}};
  UpdateManifest manifest;

  Release() {
    file.mount(api, "/download/files/pkg.AppImage");
    manifest.project = "messenger";
    manifest.version = "0.9.1";
    manifest.download_url = "files/pkg.AppImage";
    manifest.sha256 = vector("package.sha256");
    manifest.signature = vector("package.sig");
  }
  std::string manifest_url() const { return api.base_url() + "/download/latest-linux.json"; }
  DownloadResult run() const { return download_and_verify_update(manifest, manifest_url()); }
};

TEST(UpdateJob, TheTestBinaryCarriesTheTestKey) {
  // The later signature checks depend on this. Were the binary built with another key, the signed
  // test package would be refused everywhere, and this test names the cause.
  EXPECT_EQ(built_in_update_public_key(), vector("test-public-key.txt"));
}

TEST(UpdateJob, VerifiedPackageReachesItsNameAndTheCacheKeepsOnlyIt) {
  // Three kinds of leftovers must go: older packages, updater copies and temporary files, the last
  // in any letter case. The text file matches none of these patterns and must stay.
  write_file(cache() / "VelmoraSetup-0.8.0.AppImage", "old package");
  write_file(cache() / "Updater-4242", "old updater");
  write_file(cache() / "leftover.TMP", "t");
  write_file(cache() / "notes.txt", "mine");

  Release release;
  // Blanks around the published digest and capitals within it must not cause a mismatch.
  release.manifest.sha256 = " " + upper(release.manifest.sha256) + " ";
  const auto result = release.run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->path, cache() / "VelmoraSetup-0.9.1.AppImage");
  EXPECT_EQ(result->manifest, release.manifest);
  EXPECT_EQ(read_file(result->path), release.file.content());
  EXPECT_EQ(common::encoding::hex(result->sha256), vector("package.sha256"));
  EXPECT_EQ(cache_names(), (std::vector<std::string>{"VelmoraSetup-0.9.1.AppImage", "notes.txt"}));
  // The job requests the package and nothing else. It works from the manifest it was given and
  // does not fetch that again.
  for (const auto &request : release.api.requests())
    EXPECT_EQ(request.path, "/download/files/pkg.AppImage");
}

TEST(UpdateJob, AbsoluteAddressesAndTheirCase) {
  Release release;
  // Capitals are no absolute prefix here: the address goes through joining, which keeps it.
  release.manifest.download_url =
      "  HTTP://127.0.0.1:" + std::to_string(release.api.port()) + "/download/files/pkg.AppImage";
  ASSERT_TRUE(release.run().has_value());
  release.manifest.download_url =
      release.api.base_url() + "/download/files/pkg.AppImage?channel=stable";
  ASSERT_TRUE(release.run().has_value());
  // The query is sent on to the server although it plays no part in the file name.
  EXPECT_EQ(release.api.requests().back().query, "channel=stable");

  // Plain http goes only to loopback hosts.
  release.manifest.download_url = "http://example.invalid/download/files/pkg.AppImage";
  const auto refused = release.run();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("plain http"), std::string::npos) << refused.error();
  // The two runs before this one each left a verified package. The empty list shows that a job
  // clears them even when it then refuses its own address.
  EXPECT_EQ(cache_names(), std::vector<std::string>{});
}

TEST(UpdateJob, SignatureFailuresLeaveNoPackageAndNoDownload) {
  struct Case {
    std::optional<std::string> signature;
    std::string error;
  };
  // 63 bytes are valid base64 once encoded, so this case passes decoding and fails on the length
  // alone.
  const std::string short_signature = common::encoding::base64(std::vector<uint8_t>(63, 7));
  // The rows follow the order of the checks: present, decodable, 64 bytes long, then the signature
  // itself. A 64-byte signature takes 88 base64 characters, two of them padding, so cutting at 86
  // drops the padding and must fail as base64. The last two rows get past decoding and length and
  // fail at verification.
  const Case cases[] = {
      {std::nullopt, "Update signature is missing."},
      {" \t ", "Update signature is missing."},
      {"not base64!", "Update signature is not valid base64."},
      {vector("package.sig").substr(0, 86), "Update signature is not valid base64."},
      {short_signature, "Update signature must be 64 bytes."},
      {vector("package.other.sig"), "Update signature is invalid."},
      {vector("package.hex.sig"), "Update signature is invalid."},
  };
  for (const Case &c : cases) {
    Release release;
    release.manifest.signature = c.signature;
    // A manifest naming its own key changes nothing: only the built-in key admits.
    release.manifest.signature_public_key = vector("other-public-key.txt");
    // The package did reach the cache folder before its signature was judged, so the empty folder
    // afterwards means that a refused download was deleted.
    EXPECT_EQ(error_of(release.run()), c.error) << c.signature.value_or("<none>");
    EXPECT_EQ(cache_names(), std::vector<std::string>{}) << c.error;
  }
}

TEST(UpdateJob, HashMismatchNamesBothDigests) {
  Release release;
  // The message quotes the expected digest trimmed but in the manifest's own letter case, next to
  // the digest computed from the received bytes.
  release.manifest.sha256 = "  DEADBEEF ";
  EXPECT_EQ(error_of(release.run()),
            "The published update does not match its manifest (expected SHA-256 DEADBEEF, "
            "received " +
                vector("package.sha256") + ").");
  EXPECT_EQ(cache_names(), std::vector<std::string>{});

  // No hash: the signature alone decides.
  release.manifest.sha256.clear();
  EXPECT_TRUE(release.run().has_value());
}

TEST(UpdateJob, ManifestProjectSystemKindAndUrls) {
  struct Case {
    std::string project = "messenger";
    std::optional<std::string> os;
    std::string download_url = "files/pkg.AppImage";
    std::string manifest_url; // empty: the release's own
    std::string error;        // empty: succeeds
  };
  // The package kind is read from the address's extension in any letter case and without its
  // query, so "PKG.MSI" is a windows package and "pkg.dmg?x=1" a macos one. The two address errors
  // go on with a detail that is not fixed here, which is why the loop compares only the beginning.
  const Case cases[] = {
      {"Messenger", {}, "files/pkg.AppImage", "", "Update manifest is for a different project."},
      {"messenger", "windows", "files/pkg.AppImage", "",
       "Update manifest is for a different operating system."},
      {"messenger",
       {},
       "files/PKG.MSI",
       "",
       "The update manifest points to a windows package, but this app is running on linux."},
      {"messenger",
       {},
       "files/pkg.dmg?x=1",
       "",
       "The update manifest points to a macos package, but this app is running on linux."},
      {"messenger", {}, "files/pkg.AppImage", "no scheme here", "Update manifest URL is invalid: "},
      {"messenger", {}, "files/\x01pkg.AppImage", "", "Update download URL is invalid: "},
      {"messenger", "linux", "files/pkg.AppImage", "", ""},
  };
  for (const Case &c : cases) {
    Release release;
    release.manifest.project = c.project;
    release.manifest.os = c.os;
    release.manifest.download_url = c.download_url;
    const auto result = c.manifest_url.empty()
                            ? release.run()
                            : download_and_verify_update(release.manifest, c.manifest_url);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.download_url;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.download_url;
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    // No request was made, so these refusals rest on the manifest and the addresses alone and cost
    // no download.
    EXPECT_EQ(release.api.request_count(), 0u) << c.error;
  }

  // The manifest's address as the environment may give it, with blanks around it.
  {
    Release release;
    const auto result =
        download_and_verify_update(release.manifest, " " + release.manifest_url() + "\t ");
    EXPECT_TRUE(result.has_value()) << error_of(result);
  }

  // A zip passes with "-linux-" in its path and with no kind at all.
  for (const std::string path : {"/download/files/pkg-linux-x64.zip", "/download/files/pkg.zip"}) {
    Release release;
    release.file.mount(release.api, path);
    // Dropping the leading "/download/" leaves an address relative to the manifest, such as
    // "files/pkg.zip".
    release.manifest.download_url = path.substr(std::string("/download/").size());
    const auto result = release.run();
    ASSERT_TRUE(result.has_value()) << path;
    // A zip has no name ending of its own and is stored under the AppImage ending.
    EXPECT_EQ(result->path.filename(), "VelmoraSetup-0.9.1.AppImage");
  }
}

TEST(UpdateJob, FileNames) {
  struct Case {
    std::string version, url, name;
  };
  // A character outside the permitted set becomes one dash per character, not per byte: "β 1/2"
  // gives "--1-2". If nothing but dashes remain, or the version is empty, the name uses "latest",
  // yet "-1-" keeps its dashes. Query and fragment do not count towards the ending, and the double
  // endings .tar.gz and .tar.xz stay whole.
  const Case cases[] = {
      {"0.9.1", "https://h/p/pkg.tar.gz", "VelmoraSetup-0.9.1.tar.gz"},
      {"0.9.1", "https://h/p/pkg.TAR.XZ?x", "VelmoraSetup-0.9.1.tar.xz"},
      {"β 1/2", "https://h/p/pkg.AppImage", "VelmoraSetup---1-2.AppImage"},
      {"///", "https://h/p/pkg.AppImage", "VelmoraSetup-latest.AppImage"},
      {"", "https://h/p/pkg.deb", "VelmoraSetup-latest.deb"},
      {"-1-", "https://h/p/pkg.RUN", "VelmoraSetup--1-.run"},
      {"1.0", "https://h/p/pkg.zip", "VelmoraSetup-1.0.AppImage"},
      {"1.0", "https://h/p/.rpm", "VelmoraSetup-1.0.AppImage"},
      {"1.0", "files/pkg.exe#frag", "VelmoraSetup-1.0.exe"},
      {"../x", "https://h/p/pkg.AppImage", "VelmoraSetup-..-x.AppImage"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(update_installer_file_name(c.version, c.url), c.name) << c.version << " " << c.url;
  // replace_extension swaps only the last ending, so the unfinished download of a .tar.gz package
  // keeps its .tar part.
  EXPECT_EQ(fs::path("VelmoraSetup-0.9.1.tar.gz").replace_extension("download"),
            "VelmoraSetup-0.9.1.tar.download");
}

TEST(UpdateJob, KeyTexts) {
  const auto der = decode_update_public_key(vector("test-public-key.txt"));
  const auto raw = decode_update_public_key(" " + vector("test-public-key-raw.txt") + "\n");
  ASSERT_TRUE(der.has_value());
  ASSERT_TRUE(raw.has_value());
  // Both spellings of the key, the DER structure and the bare 32 bytes, must decode to the same
  // key.
  EXPECT_EQ(*der, *raw);
  EXPECT_EQ(error_of(decode_update_public_key("abc")),
            "Update signature public key is not valid base64.");
  // 45 bytes fit neither form: a raw Ed25519 key has 32 bytes and its DER SubjectPublicKeyInfo has
  // 44.
  EXPECT_EQ(
      error_of(decode_update_public_key(common::encoding::base64(std::vector<uint8_t>(45, 1)))),
      "Update signature public key must be raw Ed25519 or DER SubjectPublicKeyInfo base64.");

  UpdateManifest manifest;
  manifest.signature = vector("package.sig");
  Digest digest{};
  const auto hex = vector("package.sha256");
  // Two hex characters make one byte, so digest[0] comes from characters 0 and 1, digest[1] from 2
  // and 3. The signature is made over this digest, not over the package bytes.
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  EXPECT_TRUE(verify_update_signature(digest, manifest).has_value());
  EXPECT_TRUE(verify_update_signature_with_key(digest, manifest, vector("test-public-key-raw.txt"))
                  .has_value());
  // A small-order point is no key.
  EXPECT_EQ(verify_update_signature_with_key(digest, manifest,
                                             common::encoding::base64(std::vector<uint8_t>(32, 0)))
                .error(),
            "Update signature public key is invalid.");
  EXPECT_EQ(error_of(verify_update_signature_with_key(digest, manifest, "")),
            "Update signature public key must be raw Ed25519 or DER SubjectPublicKeyInfo base64.");
  // One flipped bit in the digest must be enough to fail a signature that was accepted a few lines
  // above.
  digest[0] ^= 1;
  EXPECT_EQ(error_of(verify_update_signature(digest, manifest)), "Update signature is invalid.");
}

TEST(UpdateJob, NothingUnverifiedSurvivesACrashBetweenDownloadAndRename) {
  // What a crash after the transfer and before the checks leaves: an unverified download, and
  // a package of an earlier run under the final name.
  write_file(cache() / "VelmoraSetup-0.9.1.download", "tampered bytes");
  write_file(cache() / "VelmoraSetup-0.9.1.AppImage", "earlier bytes");

  Release release;
  // The fault applies to one request, so the first run fails and the second one succeeds on the
  // same server. After the failure both old files are gone, although no new package took their
  // place.
  release.file.fail_next({fake::Fault::status, 404, "GET", std::nullopt});
  EXPECT_EQ(error_of(release.run()), "404 Not Found");
  EXPECT_EQ(cache_names(), std::vector<std::string>{});

  const auto result = release.run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(result->path), release.file.content());
}

TEST(UpdateJob, FinalisingOverSomethingThatCannotBeReplacedFails) {
  // A folder with something in it cannot be replaced by renaming a file onto it, so the job fails
  // at its very last step. The verified download must then be removed as well.
  write_file(cache() / "VelmoraSetup-0.9.1.AppImage" / "inside", "a folder in the way");
  Release release;
  const auto result = release.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Could not finalize update file: ")) << result.error();
  EXPECT_FALSE(fs::exists(cache() / "VelmoraSetup-0.9.1.download"));
}

TEST(UpdateJob, WorkerSendsOneResult) {
  Release release;
  auto [sender, receiver] = common::channel::Channel<DownloadResult>::unbounded();
  spawn_update_download_worker(std::move(sender), release.manifest, release.manifest_url()).join();
  auto result = receiver.try_recv();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error();
  // The worker's sender is gone after the join, so a second read reports a disconnect and proves
  // that one result was sent.
  EXPECT_EQ(receiver.try_recv().error(), common::channel::TryRecvError::disconnected);
}

TEST(UpdateCacheCleanup, SparesTheKeptFileAndOthersNames) {
  write_file(cache() / "VelmoraSetup-1.AppImage", "a");
  write_file(cache() / "VelmoraSetup-2.AppImage", "b");
  write_file(cache() / "x.Download", "c");
  write_file(cache() / "readme.md", "d");
  write_file(velmora::testing::test_folder() / "elsewhere.tmp", "target");
  fs::create_symlink(velmora::testing::test_folder() / "elsewhere.tmp", cache() / "link.tmp");
  fs::create_directories(cache() / "Updater-dir");
  // The file to keep is passed with a "." in its path. Comparing the two paths as they are written
  // would miss it and delete the package that was meant to stay.
  cleanup_update_cache(cache(), cache() / "." / "VelmoraSetup-2.AppImage");
  // A folder stays even though its name has the updater prefix, since the cleanup removes files
  // and links.
  EXPECT_EQ(cache_names(),
            (std::vector<std::string>{"Updater-dir", "VelmoraSetup-2.AppImage", "readme.md"}));
  // A link goes, never what it points to.
  EXPECT_TRUE(fs::exists(velmora::testing::test_folder() / "elsewhere.tmp"));
  cleanup_update_cache(cache() / "missing", std::nullopt); // nothing to list: no harm
}

} // namespace
} // namespace update_package_test
