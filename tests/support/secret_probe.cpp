// A second process for the keyring harness test: looks one secret up and prints it.
// Exit 0 with the secret on stdout, 3 when there is none, 2 on errors.
#include <cstdio>
#include <cstring>
#include <libsecret/secret.h>

static const SecretSchema probe_schema = {
    "org.velmora.TestProbe",
    SECRET_SCHEMA_NONE,
    {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(&probe_schema, nullptr, &error, "name", argv[1], nullptr);
  if (error != nullptr) {
    std::fprintf(stderr, "lookup failed: %s\n", error->message);
    g_error_free(error);
    return 2;
  }
  if (secret == nullptr) return 3;
  std::fputs(secret, stdout);
  secret_password_free(secret);
  return 0;
}
