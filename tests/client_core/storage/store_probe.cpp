// A second process for the keyring test of the store: opens a database through the real
// keyring and either adds a chat ("add") or prints how many there are ("count").
#include <cstdio>
#include <cstring>

#include "client_core/storage/sqlite_store.hpp"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  auto db = client_core::storage::SqliteStore::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    return 3;
  }
  if (std::strcmp(argv[2], "add") == 0) {
    auto added = db->connection().execute(
        "INSERT INTO chats (title, kind, updated_at) VALUES ('from the probe', 'direct', 1)");
    return added ? 0 : 4;
  }
  auto count = db->connection().query_one<int64_t>("SELECT COUNT(*) FROM chats");
  if (!count) return 4;
  std::printf("%lld", static_cast<long long>(*count));
  return 0;
}
