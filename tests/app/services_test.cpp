/*
 * Checks the order in which the data directory is chosen: an absolute XDG_DATA_HOME, then HOME,
 * then the account's passwd entry. Two cases change a variable between calls, so the lookup has to
 * read the environment afresh each time. The cases that fall back to HOME rely on it already
 * naming the test folder's "home".
 */
#include "common/services.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_home.hpp"

namespace services_test {
namespace {

namespace fs = std::filesystem;

std::string passwd_home() {
  const passwd *entry = ::getpwuid(::getuid());
  // Building a std::string from a null pointer is undefined, so a missing entry or directory
  // becomes "", which makes the caller skip.
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(AppDataDirectory, XdgDataHomeWhenAbsolute) {
  const fs::path data = velmora::testing::test_folder() / "xdg";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  EXPECT_EQ(services::try_app_data_directory().value(), data / "orvane" / "velmora");
  EXPECT_FALSE(fs::exists(data)); // creates nothing
}

TEST(AppDataDirectory, EmptyOrRelativeXdgDataHomeIsIgnored) {
  const fs::path home = velmora::testing::test_folder() / "home";
  // Set to "", the variable still exists, unlike in the unset case below.
  for (const char *value : {"", "relative/share", "./x"}) {
    ::setenv("XDG_DATA_HOME", value, 1);
    EXPECT_EQ(services::try_app_data_directory().value(),
              home / ".local" / "share" / "orvane" / "velmora")
        << '"' << value << '"';
  }
}

TEST(AppDataDirectory, HomeWhenXdgIsUnset) {
  ::unsetenv("XDG_DATA_HOME");
  const fs::path home = velmora::testing::test_folder() / "home";
  EXPECT_EQ(services::try_app_data_directory().value(),
            home / ".local" / "share" / "orvane" / "velmora");
}

TEST(AppDataDirectory, PasswdHomeWithoutHome) {
  ::unsetenv("XDG_DATA_HOME");
  const std::string account_home = passwd_home();
  // The empty check comes first because front() needs at least one character.
  if (account_home.empty() || account_home.front() != '/') GTEST_SKIP() << "no passwd home";
  // First pass removes HOME, second leaves it present but empty; both must reach the passwd entry.
  for (bool empty : {false, true}) {
    if (empty)
      ::setenv("HOME", "", 1);
    else
      ::unsetenv("HOME");
    EXPECT_EQ(services::try_app_data_directory().value(),
              fs::path(account_home) / ".local" / "share" / "orvane" / "velmora");
  }
}

} // namespace
} // namespace services_test
