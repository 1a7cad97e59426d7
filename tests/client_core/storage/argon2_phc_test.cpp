/*
 * Checks reading, writing, computing and verifying Argon2 PHC strings, the text form that holds
 * algorithm, version, costs, salt and hash. The first two tests run known vectors, embedded in the
 * binary as JSON, through parse, verify, compute and format, and then swap the version to see the
 * match fail. The others build strings by hand: malformed ones, costs at the accepted bounds and
 * costs past them. The last calls compute directly, so that the parser's checks do not stand in
 * front of the library.
 */
#include "client_core/storage/argon2_phc.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include <string>
#include <vector>

// The symbols mark the first byte of the JSON and the byte after its last; their distance is the
// length, so no terminator is needed.
extern "C" const char velmora_embed_pin_vectors_begin[], velmora_embed_pin_vectors_end[];

namespace phc = client_core::storage::argon2_phc;
namespace crypto = client_core::crypto;

namespace {

// One known answer. vectors() fills it by position, so the order of the members must match the
// order there.
struct Vector {
  std::string phc, pin, algorithm, salt_hex, hash_hex;
  uint32_t version = 0;
  phc::Parameters parameters;
};

// Composed by data/compose_pin_vectors.mjs with an independent Argon2 implementation.
std::vector<Vector> vectors() {
  const auto json = nlohmann::json::parse(std::string_view(
      velmora_embed_pin_vectors_begin,
      static_cast<std::size_t>(velmora_embed_pin_vectors_end - velmora_embed_pin_vectors_begin)));
  std::vector<Vector> out;
  for (const auto &v : json.at("vectors")) {
    out.push_back({v.at("phc"),
                   v.at("pin"),
                   v.at("algorithm"),
                   v.at("salt_hex"),
                   v.at("hash_hex"),
                   v.at("version"),
                   {v.at("memory_kib"), v.at("passes"), v.at("lanes")}});
  }
  return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

phc::Algorithm algorithm_named(const std::string &name) {
  if (name == "argon2i") return phc::Algorithm::argon2i;
  if (name == "argon2d") return phc::Algorithm::argon2d;
  return phc::Algorithm::argon2id;
}

TEST(Argon2Phc, VectorsOfBothVersionsParseAndVerify) {
  const auto all = vectors();
  ASSERT_FALSE(all.empty());
  bool saw_16 = false, saw_19 = false, saw_absent_version = false;
  for (const Vector &v : all) {
    SCOPED_TRACE(v.phc);
    const auto parsed = phc::parse(v.phc);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->algorithm, algorithm_named(v.algorithm));
    EXPECT_EQ(parsed->version, v.version);
    EXPECT_EQ(parsed->parameters, v.parameters);
    EXPECT_EQ(to_hex(parsed->salt), v.salt_hex);
    EXPECT_EQ(to_hex(parsed->hash.span()), v.hash_hex);

    // Comparing the result with true or false needs a value as well as the right one: an error
    // equals neither. A wrong PIN must therefore be an answer of no, not a failure.
    EXPECT_EQ(phc::verify(v.phc, crypto::bytes_of(v.pin)), true);
    EXPECT_EQ(phc::verify(v.phc, crypto::bytes_of(v.pin + "0")), false);
    // substr(1) drops the first character; on an empty PIN it would throw, because position 1 lies
    // past the end.
    if (!v.pin.empty()) {
      EXPECT_EQ(phc::verify(v.phc, crypto::bytes_of(v.pin.substr(1))), false);
    }

    // Recomputes from the parsed parts. The hash length has to come from the vector, since Argon2
    // mixes the output length into its input and a shorter hash is not a prefix of a longer one.
    const auto computed = phc::compute(parsed->algorithm, parsed->version, parsed->parameters,
                                       crypto::bytes_of(v.pin), parsed->salt, parsed->hash.size());
    ASSERT_TRUE(computed) << computed.error();
    EXPECT_EQ(to_hex(computed->span()), v.hash_hex);

    // The writer always names the version.
    const bool has_version = v.phc.find("$v=") != std::string::npos;
    std::string expected = v.phc;
    // A string without a version is expected back with one. For argon2i the offset is 7 + 1 = 8,
    // just past "$argon2i", so "$argon2i$m=..." becomes "$argon2i$v=19$m=...".
    if (!has_version) expected.insert(v.algorithm.size() + 1, "$v=19");
    EXPECT_EQ(phc::format(*parsed), expected);

    // The flags gather which forms occurred; 19 counts only when written out. Without the check
    // after the loop, a vector set that lost one form would still pass.
    saw_16 |= v.version == 16;
    saw_19 |= v.version == 19 && has_version;
    saw_absent_version |= !has_version;
  }
  EXPECT_TRUE(saw_16 && saw_19 && saw_absent_version);
}

TEST(Argon2Phc, VersionDecidesTheOutput) {
  // The same input read as the other version must not verify: the version is really used.
  for (const Vector &v : vectors()) {
    if (v.phc.find("$v=") == std::string::npos) continue;
    std::string other = v.phc;
    // Steps over the three characters of "$v=" to the first digit. Both versions have two digits,
    // so replacing two characters leaves costs, salt and hash as they were.
    const auto at = other.find("$v=") + 3;
    other.replace(at, 2, v.version == 16 ? "19" : "16");
    EXPECT_EQ(phc::verify(other, crypto::bytes_of(v.pin)), false) << other;
  }
}

TEST(Argon2Phc, MalformedStringsAreRefusedWithAReason) {
  // Pieces of a good string: 16-byte salt (22 characters) and 32-byte hash (43 characters).
  const std::string salt = "kDMulHBBd5SFm1k0dq+Ptg";
  const std::string hash = "SE59NOzKtAi3cE4OMs6cWBH9HgziGRut49SHxGiSXIc";
  const std::string params = "m=19456,t=2,p=1";
  // An empty argument means the good piece, so this cannot build a string with an empty field; the
  // cases that need one are written out in full.
  const auto good = [&](std::string p = "", std::string s = "", std::string h = "") {
    return "$argon2id$v=19$" + (p.empty() ? params : p) + "$" + (s.empty() ? salt : s) + "$" +
           (h.empty() ? hash : h);
  };
  ASSERT_TRUE(phc::parse(good()));

  struct Case {
    std::string text;
    const char *reason;
  };
  // 4294967315 is 2^32 + 19 and would pass as version 19 if cut to 32 bits; 4294967296 would
  // become 0. 15 KiB is one short of the 8 per lane that two lanes need. A 22-character salt
  // carries 132 bits for 128, so the last four must be zero: "g" is 100000 in Base64, "h" is
  // 100001. Ten characters are 60 bits, which hold 7 whole bytes, one below the smallest salt.
  const std::vector<Case> cases = {
      {"", "does not begin"},
      {good().substr(1), "does not begin"},
      {" " + good(), "does not begin"},
      {"$", "no algorithm"},
      {"$argon2x$v=19$" + params + "$" + salt + "$" + hash, "unknown algorithm"},
      {"$ARGON2ID$v=19$" + params + "$" + salt + "$" + hash, "unknown algorithm"},
      {"$argon2id", "no parameters"},
      {"$argon2id$v=19", "no parameters"},
      {"$argon2id$v=18$" + params + "$" + salt + "$" + hash, "unsupported version"},
      {"$argon2id$v=0$" + params + "$" + salt + "$" + hash, "unsupported version"},
      {"$argon2id$v=019$" + params + "$" + salt + "$" + hash, "malformed version"},
      {"$argon2id$v=$" + params + "$" + salt + "$" + hash, "malformed version"},
      {"$argon2id$v=+19$" + params + "$" + salt + "$" + hash, "malformed version"},
      {"$argon2id$v=4294967315$" + params + "$" + salt + "$" + hash, "malformed version"},
      {good("m=19456,t=2"), "malformed parameters"},
      {good("t=2,m=19456,p=1"), "malformed parameters"},
      {good("m=19456,t=2,p=1,keyid=abc"), "malformed parameters"},
      {good("m=19456,t=2,p=1,"), "malformed parameters"},
      {good("m=+19456,t=2,p=1"), "malformed parameters"},
      {good("m=019456,t=2,p=1"), "malformed parameters"},
      {good("m= 19456,t=2,p=1"), "malformed parameters"},
      {good("m=19456 ,t=2,p=1"), "malformed parameters"},
      {good("m=,t=2,p=1"), "malformed parameters"},
      {good("m=4294967296,t=2,p=1"), "malformed parameters"},
      {good("m=19456,t=2,p=-1"), "malformed parameters"},
      {good("m=19456,t=0,p=1"), "passes out of range"},
      {good("m=19456,t=65,p=1"), "passes out of range"},
      {good("m=19456,t=2,p=0"), "lanes out of range"},
      {good("m=19456,t=2,p=65"), "lanes out of range"},
      {good("m=15,t=2,p=2"), "memory out of range"},
      {good("m=1048577,t=2,p=1"), "memory out of range"},
      {good("m=4294967295,t=2,p=1"), "memory out of range"},
      {"$argon2id$v=19$" + params, "no salt"},
      {"$argon2id$v=19$" + params + "$" + salt, "no hash"},
      {good(params, salt + "=="), "malformed salt"},
      {good(params, "kDMulHBBd5SFm1k0dq+Pth"), "malformed salt"}, // unused bits set
      {good(params, "kDMulHBBd5SFm1k0dq-Ptg"), "malformed salt"}, // URL-safe alphabet
      {good(params, "kDMulHBBd5SFm1k0dq+Pt"), "malformed salt"},  // 4n+1 characters
      {good(params, "kDMu lHBBd5SFm1k0dq+Ptg"), "malformed salt"},
      {"$argon2id$v=19$" + params + "$$" + hash, "malformed salt"},
      {good(params, "AAAAAAAAAA"), "salt length out of range"}, // 7 bytes
      {good(params, salt, hash + "="), "malformed hash"},
      {good(params, salt, hash + "\n"), "malformed hash"},
      {good(params, salt, "AAAAA"), "malformed hash"},
      {good(params, salt, "AAAA"), "hash length out of range"}, // 3 bytes
      {"$argon2id$v=19$" + params + "$" + salt + "$", "malformed hash"},
      {good() + "$", "unexpected fields"},
      {good() + "$" + hash, "unexpected fields"},
      {good() + std::string(1, '\0'), "malformed hash"},
  };
  for (const Case &c : cases) {
    const auto parsed = phc::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_TRUE(parsed.error().starts_with("invalid Argon2 PHC string: ")) << parsed.error();
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos)
        << c.text << " gave " << parsed.error();
    const auto verified = phc::verify(c.text, crypto::bytes_of("1234"));
    ASSERT_FALSE(verified) << c.text;
    // verify has to hand on the parser's message unchanged, so a caller can tell an unreadable
    // string from a wrong PIN.
    EXPECT_EQ(verified.error(), parsed.error());
  }
}

TEST(Argon2Phc, BoundaryCostsAndLengthsAreAccepted) {
  // 8 KiB per lane, 8-byte salt and 4-byte hash are the smallest accepted.
  const auto small = phc::parse("$argon2id$v=19$m=16,t=1,p=2$AAAAAAAAAAA$AAAAAA");
  // Two lanes at 8 KiB need exactly 16. Eleven Base64 characters are 66 bits, 8 bytes with 2 spare
  // bits, and six are 36 bits, 4 bytes with 4 spare.
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->parameters, (phc::Parameters{16, 1, 2}));
  EXPECT_EQ(small->salt.size(), 8u);
  EXPECT_EQ(small->hash.size(), 4u);
  // The largest costs: memory alone, passes alone, and their product.
  EXPECT_TRUE(phc::parse("$argon2d$v=16$m=65536,t=2,p=64$AAAAAAAAAAA$AAAAAA"));
  // 2048 * 64 is 131072, the same product as 65536 * 2 above; 43690 * 3 is 131070, and one KiB
  // more would give 131073.
  EXPECT_TRUE(phc::parse("$argon2d$v=16$m=2048,t=64,p=64$AAAAAAAAAAA$AAAAAA"));
  EXPECT_TRUE(phc::parse("$argon2id$v=19$m=43690,t=3,p=1$AAAAAAAAAAA$AAAAAA"));
}

TEST(Argon2Phc, CostsPastTheBoundsAreToldApartFromMalformedStrings) {
  const auto with = [](const std::string &parameters) {
    return "$argon2id$v=19$" + parameters + "$kDMulHBBd5SFm1k0dq+Ptg$" +
           "SE59NOzKtAi3cE4OMs6cWBH9HgziGRut49SHxGiSXIc";
  };
  struct Case {
    const char *parameters;
    phc::Refusal refusal;
    const char *reason;
  };
  // The expected reasons also fix the order of the checks: with both costs at 4294967295 the
  // passes are named, and 1048576 with 64 passes names the memory, not the product. 65536 * 3 is
  // 196608, where each cost is acceptable alone. A number too large for 32 bits is malformed, not
  // costly, and so are costs too low and too many lanes.
  const Case cases[] = {
      {"m=1048576,t=64,p=1", phc::Refusal::too_costly, "memory out of range"},
      {"m=1048576,t=2,p=1", phc::Refusal::too_costly, "memory out of range"},
      {"m=65537,t=1,p=1", phc::Refusal::too_costly, "memory out of range"},
      {"m=2048,t=65,p=1", phc::Refusal::too_costly, "passes out of range"},
      {"m=65536,t=3,p=1", phc::Refusal::too_costly, "memory and passes together out of range"},
      {"m=4096,t=64,p=1", phc::Refusal::too_costly, "memory and passes together out of range"},
      {"m=4294967295,t=4294967295,p=1", phc::Refusal::too_costly, "passes out of range"},
      {"m=4294967296,t=2,p=1", phc::Refusal::malformed, "malformed parameters"},
      {"m=15,t=2,p=2", phc::Refusal::malformed, "memory out of range"},
      {"m=19456,t=0,p=1", phc::Refusal::malformed, "passes out of range"},
      {"m=19456,t=2,p=65", phc::Refusal::malformed, "lanes out of range"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.parameters);
    const auto parsed = phc::parse_checked(with(c.parameters));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().refusal, c.refusal);
    EXPECT_EQ(parsed.error().text, "invalid Argon2 PHC string: " + std::string(c.reason));
    EXPECT_EQ(phc::parse(with(c.parameters)).error(), parsed.error().text);
  }
}

TEST(Argon2Phc, LibraryFailuresAreErrorValues) {
  // Memory below what the lanes need is the library's own refusal, not a crash.
  const std::vector<uint8_t> salt(16, 1);
  const auto computed =
      phc::compute(phc::Algorithm::argon2id, phc::version_19, {4, 1, 1}, {}, salt, 32);
  ASSERT_FALSE(computed);
  EXPECT_FALSE(computed.error().empty());
  // 64 KiB is plenty for one lane, so the 4-byte salt, half the minimum of 8, is what causes this
  // refusal.
  const std::vector<uint8_t> short_salt(4, 1);
  EXPECT_FALSE(
      phc::compute(phc::Algorithm::argon2id, phc::version_19, {64, 1, 1}, {}, short_salt, 32));
}

} // namespace
