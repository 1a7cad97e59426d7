// A 64 MiB file sent end to end against the loopback fake server (cache copy, digests, sealing
// into chunks, chunk upload, the post with its key envelopes), beside the raw sealing of the same
// bytes into chunks under the same kind of key, the floor. Prints MB/s of both.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "client_core/service/client_core.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace storage = client_core::storage;
using client_core::service::ClientCore;

constexpr size_t file_bytes = 64 * 1024 * 1024;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void report(benchmark::State &state, int64_t elapsed_ns) {
  state.counters["MB_per_s"] = static_cast<double>(file_bytes) / 1e6 /
                               (static_cast<double>(std::max<int64_t>(elapsed_ns, 1)) / 1e9);
}

fs::path fresh_folder() {
  std::string name = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (!mkdtemp(name.data())) std::abort();
  return name;
}

std::vector<uint8_t> content() {
  std::vector<uint8_t> bytes(file_bytes);
  std::mt19937_64 generator(64);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t word = generator();
    for (size_t k = 0; k < 8; ++k)
      bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  return bytes;
}

std::string new_key() {
  std::array<uint8_t, 32> bytes{};
  client_core::crypto::random_bytes(bytes);
  return client_core::crypto::base64_encode(bytes);
}

void BM_SendFileEndToEnd(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  const auto bytes = content();
  for (auto _ : state) {
    state.PauseTiming();
    fake::FakeApi api;
    fake::ChatDirectory chats{api};
    fake::DeviceKeyDirectory device_keys{api};
    fake::MessageLog log{api};
    fake::FileStore files{api};
    const auto folder = fresh_folder();
    const fs::path source = folder / "picked" / "archive.bin";
    fs::create_directories(source.parent_path());
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    auto store = storage::SqliteStore::open(folder / "accounts" / "1" / "messenger.sqlite3");
    if (!store) std::abort();
    if (!store->connection().execute_batch(
            "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
            "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);"
            "INSERT INTO chats (id, remote_id, title, kind, updated_at) VALUES (1, 'chat-1', "
            "'shared', 'group', 1);"))
      std::abort();
    if (!store->set_auth_session({110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}))
      std::abort();
    ClientCore core(std::move(*store),
                    client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    chats.add_user("token-ann", 11, "ann");
    fake::ChatEntry chat;
    chat.id = "chat-1";
    chat.title = "shared";
    chat.kind = "group";
    chat.members.push_back({11, "member"});
    chats.add_chat(std::move(chat));
    if (!core.publish_current_device_key("token-ann")) std::abort();
    for (const auto &key : device_keys.keys())
      chats.add_device_key("chat-1", nlohmann::ordered_json{{"public_user_id", 11},
                                                            {"device_id", key.device_id},
                                                            {"key_id", key.key_id},
                                                            {"public_key", key.public_key},
                                                            {"algorithm", key.algorithm}}
                                         .dump());
    if (!core.store().ensure_chat_key(1)) std::abort();
    const std::vector<fs::path> paths{source};
    state.ResumeTiming();

    const int64_t started = now_ns();
    auto sent = core.send_local_files(1, paths, "", std::nullopt);
    const int64_t elapsed = now_ns() - started;
    if (!sent || sent->status != client_core::models::MessageStatus::synced) {
      state.SkipWithError(sent ? "not synced" : sent.error().to_string().c_str());
      return;
    }

    state.PauseTiming();
    report(state, elapsed);
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SendFileEndToEnd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SealChunksFloor(benchmark::State &state) {
  const auto bytes = content();
  auto key = client_core::crypto::decode_key(new_key());
  if (!key) std::abort();
  namespace ft = client_core::protocol::file_transfer;
  for (auto _ : state) {
    const int64_t started = now_ns();
    uint64_t index = 0;
    for (size_t at = 0; at < bytes.size(); at += ft::chunk_plaintext_size, ++index) {
      const size_t n = std::min<size_t>(ft::chunk_plaintext_size, bytes.size() - at);
      auto sealed = client_core::media_chunk::encrypt_chunk_with_decoded_key(
          *key, index, std::span<const uint8_t>(bytes.data() + at, n));
      if (!sealed) std::abort();
      benchmark::DoNotOptimize(sealed->data());
    }
    report(state, now_ns() - started);
  }
}
BENCHMARK(BM_SealChunksFloor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
