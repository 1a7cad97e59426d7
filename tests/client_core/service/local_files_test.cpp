#include "client_core/service/local_files.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using client_core::service::local_files::sanitize_cache_name;

struct NameCase {
  std::string input;
  std::string expected;
};

void PrintTo(const NameCase &c, std::ostream *out) { *out << '"' << c.input << '"'; }

class SanitizeCacheName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeCacheName, GivesOneSafeName) {
  EXPECT_EQ(sanitize_cache_name(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeCacheName,
    ::testing::Values(NameCase{"Report 2024.pdf", "Report_2024.pdf"}, NameCase{"a/b", "a_b"},
                      NameCase{"..", "media"}, NameCase{".", "media"}, NameCase{"", "media"},
                      NameCase{"___", "media"}, NameCase{"a..b", "a_b"},
                      NameCase{"...x", "x"}, // "_.x" after the ".." step, then trimmed
                      NameCase{".x.", "x"}, NameCase{"../../etc", "etc"},
                      // four Cyrillic letters: one "_" each
                      NameCase{"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "txt"},
                      NameCase{"a\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB" "b.txt", "a____b.txt"},
                      // an ill-formed byte is one character, a 4-byte emoji one too
                      NameCase{"a\xFF"
                               "b\xF0\x9F\x98\x80"
                               "c",
                               "a_b_c"},
                      NameCase{std::string(200, 'k'), std::string(96, 'k')},
                      NameCase{"-keep-", "-keep-"}));

TEST(SanitizeCacheNameCut, CutsAfterTrimming) {
  const std::string name = "__" + std::string(95, 'a') + ".b";
  EXPECT_EQ(sanitize_cache_name(name), std::string(95, 'a') + ".");
}

} // namespace
