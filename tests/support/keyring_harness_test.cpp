/*
 * Checks that a secret stored through libsecret can be read by another process, not just by the
 * one that wrote it. The test stores a value, reads it here and through a probe program, then
 * clears it and expects the probe to miss it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <libsecret/secret.h>
#include <string>
#include <sys/wait.h>

namespace {

const SecretSchema probe_schema = {
    "org.velmora.TestProbe",
    SECRET_SCHEMA_NONE,
    {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ProbeResult {
  int exit_code = -1;
  std::string output;
};

ProbeResult lookup_in_other_process(const std::string& name) {
  const std::string command = std::string(SECRET_PROBE_PATH) + " " + name;
  ProbeResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  // The exit code stays -1 here, which neither expectation on the probe accepts.
  if (pipe == nullptr) return result;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) result.output += buffer.data();
  const int status = ::pclose(pipe);
  // A probe ended by a signal has no exit code and also gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(KeyringHarness, SecretPersistsInTheRealServiceAcrossProcesses) {
  // The process id keeps test runs going on at the same time apart in a shared keyring.
  const std::string name = "harness-" + std::to_string(::getpid());
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&probe_schema, SECRET_COLLECTION_DEFAULT, "Velmora test",
                                         "s3cret value", nullptr, &error, "name", name.c_str(),
                                         nullptr));
  ASSERT_EQ(error, nullptr);

  gchar* here = secret_password_lookup_sync(&probe_schema, nullptr, &error, "name", name.c_str(), nullptr);
  ASSERT_EQ(error, nullptr);
  ASSERT_NE(here, nullptr);
  EXPECT_STREQ(here, "s3cret value");
  secret_password_free(here);

  const ProbeResult found = lookup_in_other_process(name);
  EXPECT_EQ(found.exit_code, 0);
  EXPECT_EQ(found.output, "s3cret value");

  EXPECT_TRUE(secret_password_clear_sync(&probe_schema, nullptr, &error, "name", name.c_str(), nullptr));
  ASSERT_EQ(error, nullptr);
  // Asking for exactly 3 keeps a probe that failed to start from passing as a missing secret.
  EXPECT_EQ(lookup_in_other_process(name).exit_code, 3);
}

} // namespace
