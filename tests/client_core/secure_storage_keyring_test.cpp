// SecureStorage against a real Secret Service (gnome-keyring on a private session bus).
#include "client_core/secure_storage.hpp"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <filesystem>

namespace {

using client_core::secure_storage::SecureSession;
using client_core::secure_storage::SecureStorage;

// Looks an item up with the attributes other keyring clients match on, bypassing our code.
std::optional<std::string> lookup_directly(const std::string &name) {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError *error = nullptr;
  gchar *secret =
      secret_password_lookup_sync(&schema, nullptr, &error, "service",
                                  std::string(client_core::secure_storage::service_name).c_str(),
                                  "username", name.c_str(), "target", "default", nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  if (secret == nullptr) return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);
  return value;
}

TEST(SecureStorageKeyring, PrivateSecretRoundTripThroughTheSecretService) {
  const SecureStorage storage(5);
  ASSERT_TRUE(storage.set_private_secret("chat-key-1", "secret text"));
  EXPECT_EQ(lookup_directly("account-5:private-chat-key-1"), "secret text");
  EXPECT_EQ(storage.private_secret("chat-key-1").value(), "secret text");
  ASSERT_TRUE(storage.delete_private_secret("chat-key-1"));
  EXPECT_EQ(lookup_directly("account-5:private-chat-key-1"), std::nullopt);
  EXPECT_EQ(storage.private_secret("chat-key-1").value(), std::nullopt);
  EXPECT_TRUE(storage.delete_private_secret("chat-key-1")); // absent: still success
}

TEST(SecureStorageKeyring, SessionIsReplacedAndCleared) {
  const SecureStorage storage;
  EXPECT_EQ(storage.session().value(), std::nullopt);
  ASSERT_TRUE(storage.set_session({1, "a", "r", 10, std::nullopt}));
  ASSERT_TRUE(storage.set_session({2, "b", "s", 20, "sid"}));
  EXPECT_EQ(storage.session().value(), (SecureSession{2, "b", "s", 20, "sid"}));
  ASSERT_TRUE(storage.clear_session());
  EXPECT_EQ(storage.session().value(), std::nullopt);
}

// Locks the default collection, as a screen lock or a timeout would. Unlocking it again needs a
// prompt, which fails here: there is no display for the prompter.
void lock_default_collection() {
  GError *error = nullptr;
  SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_EQ(error, nullptr);
  SecretCollection *collection =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_EQ(error, nullptr);
  ASSERT_NE(collection, nullptr);
  GList *objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr);
  ASSERT_EQ(locked, 1);
}

// A locked keyring whose unlock prompt fails is reported as locked, never as a missing entry: a
// database key that reads as missing would make its database look lost.
TEST(SecureStorageKeyring, LockedKeyringIsReportedAsLocked) {
  const SecureStorage storage(3);
  ASSERT_TRUE(storage.set_session({1, "a", "r", 10, std::nullopt}));
  const std::filesystem::path database = "/data/accounts/3/messenger.sqlite3";
  ASSERT_TRUE(client_core::secure_storage::keyring_backend()->write_password(
      client_core::secure_storage::service_name,
      client_core::secure_storage::database_key_entry_name(database),
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
  lock_default_collection();

  const std::string locked = "could not read system secure storage: Platform secure storage is "
                             "locked; unlock the keyring and try again";
  const auto session = storage.session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), locked);
  const auto key =
      storage.database_key_hex(database, client_core::secure_storage::KeyCreation::refused);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), locked);
  // An entry that does not exist at all is still just absent.
  EXPECT_EQ(storage.private_secret("never-stored").value(), std::nullopt);
}

// A second item for the same entry, as another client (or an old version) could leave one: same
// matching attributes, a different application attribute, so the store does not replace it.
void store_second_item(const std::string &name, const char *application) {
  static const SecretSchema schema = {"org.orvane.Velmora.Secret",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError *error = nullptr;
  const std::string label = std::string("Copy of ") + name;
  secret_password_store_sync(
      &schema, SECRET_COLLECTION_DEFAULT, label.c_str(), "other", nullptr, &error, "service",
      std::string(client_core::secure_storage::service_name).c_str(), "username", name.c_str(),
      "target", "default", "application", application, nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
}

TEST(SecureStorageKeyring, EntryMatchedBySeveralItemsIsReportedNotGuessed) {
  const SecureStorage storage(8);
  const std::string name = "account-8:private-twice";
  store_second_item(name, "first-client");
  store_second_item(name, "second-client");
  auto read = storage.get(name);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with(
      "could not read system secure storage: Entry is matched by 2 credentials: "))
      << read.error();
  EXPECT_NE(read.error().find("\"Copy of account-8:private-twice\""), std::string::npos);
  auto removed = storage.remove(name);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with(
      "could not clear system secure storage: Entry is matched by 2 credentials: "))
      << removed.error();
  EXPECT_FALSE(read.error().find("other") != std::string::npos); // never the secret
}

} // namespace
