// The link scanner on the cases its rules are made of: explicit and bare links, what is never a
// link, Unicode hosts and white space, and byte offsets behind multi-byte text.
#include "ui/links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ui::links::first_url;
using ui::links::url_spans;
using ui::links::UrlSpan;
using ui::links::valid_domain_label;

// A no-break space is two bytes in UTF-8, so each one in front of a link moves the expected
// offsets by two and not by one.
const std::string kNbsp = "\xC2\xA0";

struct SpanCase {
  std::string text;
  std::vector<UrlSpan> spans;
};

TEST(UrlSpans, Table) {
  // In the second case the host starts behind the bracket at byte 1 and its 22 bytes end at 23,
  // which leaves the closing bracket out. A row with no spans is text that must not become a link
  // at all.
  const std::vector<SpanCase> cases = {
      {"See HTTPS://Ex.com/a.", {{4, 20, "HTTPS://Ex.com/a"}}},
      {"(example.org:8080/p?q#f)", {{1, 23, "https://example.org:8080/p?q#f"}}},
      {"(example.org)", {{1, 12, "https://example.org"}}},
      {"example.org:80a", {}},
      {"localhost:8080", {}},
      {"a@b.com", {}},
      {"write to me@example.org", {}},
      {"ftp://x.org", {}},
      {"javascript:alert(1)", {}},
      {"1.5", {}},
      {"3.14159", {}},
      {"123.png", {}},
      {"2024.webm", {}},
      {"ab_c.com", {}},
      {"x.y", {}},
      {"a.b1", {}},
      {"example.c", {}},
      {"example.c-m", {}},
      {"-ab.com", {}},
      {"x.xn--a", {}},
      {"photo.jpg", {{0, 9, "https://photo.jpg"}}},
      {"x.xn--p1ai", {{0, 10, "https://x.xn--p1ai"}}},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
       {{0, 17, "https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84"}}},
      {"... !!! (( example.com", {{11, 22, "https://example.com"}}},
      {"\xC2\xAB" + kNbsp + "example.com", {{4, 15, "https://example.com"}}},
      {"(" + kNbsp + "example.com", {{3, 14, "https://example.com"}}},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 example.com!",
       {{13, 24, "https://example.com"}}},
      {"a\xE3\x80\x80http://x.org/\xE2\x80\x8A.", {{4, 17, "http://x.org/"}}},
      {"  \t\n" + kNbsp, {}},
      {"", {}},
      {"\xFF example.com", {{2, 13, "https://example.com"}}},
      {"\xFF"
       "example.com",
       {}},
      {"go https://a.example:8443/x and b.example.org/?q",
       {{3, 27, "https://a.example:8443/x"}, {32, 48, "https://b.example.org/?q"}}},
      {"example.org.", {{0, 11, "https://example.org"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(url_spans(c.text), c.spans);
    // first_url() has to agree with the first span, and with nothing when there is none, so the
    // two functions cannot drift apart.
    EXPECT_EQ(first_url(c.text),
              c.spans.empty() ? std::nullopt : std::optional<std::string>(c.spans[0].url));
  }
}

TEST(UrlSpans, SpansLieOnCharacterBoundariesAndNeverOverlap) {
  const std::string text = "\xE4\xBD\xA0\xE5\xA5\xBD (example.com) \xF0\x9F\x98\x80 "
                           "https://x.org/\xF0\x9F\x98\x80, \xC3\xA9t\xC3\xA9.fr";
  const auto spans = url_spans(text);
  ASSERT_EQ(spans.size(), 3u);
  std::size_t previous = 0;
  for (const auto &s : spans) {
    // A link may start right where the one before it ended, but not earlier.
    EXPECT_GE(s.start, previous);
    EXPECT_LT(s.start, s.end);
    // UTF-8 continuation bytes have the form 10xxxxxx, so a masked value of 0x80 means an offset
    // in the middle of a character. An end equal to the text's size has no byte to look at and is
    // skipped.
    for (const std::size_t at : {s.start, s.end})
      if (at < text.size()) EXPECT_NE(static_cast<unsigned char>(text[at]) & 0xC0, 0x80) << at;
    previous = s.end;
  }
  EXPECT_EQ(spans[2].url, "https://\xC3\xA9t\xC3\xA9.fr");
}

TEST(UrlSpans, LongPunctuationRunsScanInOnePass) {
  // Closing punctuation only: the scan must not restart at every byte of it.
  std::string text(200'000, '.');
  text += " example.com";
  const auto spans = url_spans(text);
  ASSERT_EQ(spans.size(), 1u);
  // 200,000 dots and one space come before the host. A scan restarted at each dot would take some
  // 20 billion steps, so a regression shows as a hang and not as a wrong offset.
  EXPECT_EQ(spans[0].start, 200'001u);
}

TEST(ValidDomainLabel, Rules) {
  // False asks for the rules of an inner label, true for the stricter ones of the last label,
  // which is why "123" passes here and fails below.
  EXPECT_TRUE(valid_domain_label("a-b", false));
  EXPECT_TRUE(valid_domain_label("123", false));
  EXPECT_FALSE(valid_domain_label("-ab", false));
  EXPECT_FALSE(valid_domain_label("ab-", false));
  EXPECT_FALSE(valid_domain_label("a_b", false));
  EXPECT_FALSE(valid_domain_label("a:b", false));
  EXPECT_TRUE(valid_domain_label("com", true));
  EXPECT_TRUE(valid_domain_label("\xD1\x80\xD1\x84", true)); // рф
  EXPECT_TRUE(valid_domain_label("xn--p1ai", true));
  // After "xn--" at least two characters are needed, so this is the shortest such label that
  // passes and the next line is one short of it.
  EXPECT_TRUE(valid_domain_label("xn--ab", true));
  EXPECT_FALSE(valid_domain_label("xn--a", true));
  EXPECT_FALSE(valid_domain_label("c", true));
  EXPECT_FALSE(valid_domain_label("c1", true));
  EXPECT_FALSE(valid_domain_label("123", true));
  // 24 characters are the longest plain last label accepted; 25 is the first refused.
  EXPECT_TRUE(valid_domain_label(std::string(24, 'a'), true));
  EXPECT_FALSE(valid_domain_label(std::string(25, 'a'), true));
}

} // namespace
