/*
 * Checks how text from a command line or from another instance's message becomes a chat slug.
 * Table rows pair an input with the slug expected, or with nullopt where the text is refused, and
 * a loop compares them through the function under test. Link arguments and bare slugs have their
 * own tables, while instance messages are tried as commands and as links. A shared table then
 * sends matching texts through both entry points to hold them to the same limits. The random
 * suffix is checked by repeated draws.
 */
#include "app/chat_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client_core/models.hpp"

namespace chat_link_test {
namespace {

using app::chat_link::chat_link_slug_from_argument;
using app::chat_link::ipc_activation_or_chat_slug;
using app::chat_link::normalized_chat_link_slug;

// nullopt means refused, which differs from an empty string: for an instance message, "" is a
// valid activation that names no chat.
struct Case {
  std::string text;
  std::optional<std::string> expected;
};

std::string host() { return client_core::models::public_link_host(); }

TEST(ChatLink, Arguments) {
  // The scheme is matched by case and the host must end where the name ends, so a longer domain or
  // a port is refused. A bare "team" is no link here, though the slug function accepts it.
  const Case cases[] = {
      {"velmora://chat/team", "team"},
      {"  velmora://chat/team#part\n", "team"},
      {"velmora://chat/team?x=1", "team"},
      {"velmora://chat/", std::nullopt},
      {"velmora://chat//?x", std::nullopt},
      {"Velmora://chat/team", std::nullopt},
      {"https://" + host() + "///team", "team"},
      {"http://" + host() + "/team/", "team"},
      {"https://" + host(), std::nullopt},
      {"https://" + host() + "///", std::nullopt},
      {"https://other.example/team", std::nullopt},
      {"https://" + host() + ".example/team", std::nullopt},
      {"https://" + host() + ":8080/team", std::nullopt},
      {"ftp://" + host() + "/team", std::nullopt},
      {"team", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(chat_link_slug_from_argument(text), expected) << '"' << text << '"';
}

TEST(ChatLink, NormalisedSlugs) {
  const Case cases[] = {
      {"team", "team"},  {"/team/", "team"},      {" /team/ ", "team"},  {"team?x#y", "team"},
      {"te#am?x", "te"}, {"?team", std::nullopt}, {"///", std::nullopt}, {" \t", std::nullopt},
      {"a/b", "a/b"},    {"/ team /", " team "}, // white space goes first, then the slashes
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(normalized_chat_link_slug(text), expected) << '"' << text << '"';
}

TEST(ChatLink, InstanceMessages) {
  const Case cases[] = {
      {"activate\n", ""},
      {"  activate \n", ""},
      {"Activate\n", std::nullopt},
      {"activate now", std::nullopt},
      {"open:team\n", "team"},
      {"open:/team/?x=1", "team"},
      {"open:", std::nullopt},
      {"open:/?#", std::nullopt},
      {"OPEN:team", std::nullopt},
      {"velmora://chat/team\n", "team"},
      {"https://" + host() + "/team", "team"},
      {"", std::nullopt},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(ipc_activation_or_chat_slug(text), expected) << '"' << text << '"';
}

// The command line and the socket refuse the same texts: a NUL or a second line inside, or more
// than the one length limit; a link that fits always fits into the message handing it over.
TEST(ChatLink, OneLineOfOneLimitOnBothDoors) {
  using app::chat_link::max_link_bytes;
  // The explicit length 9 (4 + 1 + 4) keeps the NUL and the text after it; without it the string
  // would stop at "team".
  const std::string nul("team\0evil", 9);
  const std::string scheme = "velmora://chat/";
  // With the 15-byte scheme in front, this makes a link of exactly max_link_bytes. The message
  // below reserves 6 bytes, 5 for "open:" and 1 for the newline, so one more letter in either
  // crosses the limit.
  const std::string fitting(max_link_bytes - scheme.size(), 's');
  const std::string fitting_message(max_link_bytes - 6, 'm');
  const struct {
    const char *why;
    std::string argument;
    std::optional<std::string> from_argument;
    std::string message;
    std::optional<std::string> from_message;
  } rows[] = {
      {"a NUL in the slug", scheme + nul, std::nullopt, "open:" + nul + "\n", std::nullopt},
      {"a second line", scheme + "team\nopen:other", std::nullopt, "open:team\nopen:other\n",
       std::nullopt},
      {"a carriage return inside", scheme + "te\ram", std::nullopt, "open:te\ram\n", std::nullopt},
      {"line breaks around", "\n" + scheme + "team\r\n", "team", "\nopen:team\r\n", "team"},
      {"the longest", scheme + fitting, fitting, "open:" + fitting_message + "\n", fitting_message},
      {"one byte more", scheme + fitting + "s", std::nullopt, "open:" + fitting_message + "m\n",
       std::nullopt},
      {"a mebibyte", scheme + std::string(1 << 20, 's'), std::nullopt,
       "open:" + std::string(1 << 20, 'm'), std::nullopt},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(chat_link_slug_from_argument(row.argument), row.from_argument) << row.why;
    EXPECT_EQ(ipc_activation_or_chat_slug(row.message), row.from_message) << row.why;
  }
  // The longest link still fits into its message.
  EXPECT_LE(("open:" + fitting + "\n").size(), max_link_bytes);
}

TEST(ChatLink, SuffixIsEightDigits) {
  // Repeated draws give a short result the chance to show: a value with leading zeros must still
  // come out as 8 characters.
  for (int draw = 0; draw < 1000; ++draw) {
    const std::string suffix = app::chat_link::random_chat_link_suffix();
    ASSERT_EQ(suffix.size(), 8U);
    for (char c : suffix)
      ASSERT_TRUE(c >= '0' && c <= '9') << suffix;
  }
}

} // namespace
} // namespace chat_link_test
