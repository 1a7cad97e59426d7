// The text road end to end: 1,000 texts parsed as the composer does, queued and delivered one at a
// time against the loopback fake server (key envelopes for two devices, the message log), beside a
// bare HTTP round trip on the same server. Prints messages per second and the median time from
// queue to synced; the round trip is the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_core/formatting.hpp"
#include "client_core/protocol/http_client.hpp"
#include "client_core/service/client_core.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
namespace storage = client_core::storage;
using client_core::service::ClientCore;

constexpr size_t text_count = 1'000;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void report(benchmark::State &state, std::vector<int64_t> &latencies, int64_t elapsed_ns) {
  std::sort(latencies.begin(), latencies.end());
  state.counters["messages_per_s"] = static_cast<double>(latencies.size()) * 1e9 /
                                     static_cast<double>(std::max<int64_t>(elapsed_ns, 1));
  state.counters["median_ms"] = static_cast<double>(latencies[latencies.size() / 2]) / 1e6;
}

std::filesystem::path fresh_folder() {
  std::string name = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (!mkdtemp(name.data())) std::abort();
  return name;
}

void BM_QueueAndDeliver(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  for (auto _ : state) {
    state.PauseTiming();
    fake::FakeApi api;
    fake::ChatDirectory chats{api};
    fake::DeviceKeyDirectory device_keys{api};
    fake::MessageLog log{api};
    const auto folder = fresh_folder();
    auto store = storage::SqliteStore::open(folder / "accounts" / "1" / "messenger.sqlite3");
    if (!store) std::abort();
    if (!store->connection().execute_batch(
            "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
            "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);"
            "INSERT INTO chats (id, remote_id, title, kind, updated_at) VALUES (1, 'chat-1', "
            "'shared', 'direct', 1);"))
      std::abort();
    if (!store->set_auth_session({110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}))
      std::abort();
    ClientCore core(std::move(*store),
                    client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    chats.add_user("token-ann", 11, "ann");
    fake::ChatEntry chat;
    chat.id = "chat-1";
    chat.title = "shared";
    chat.kind = "direct";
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
    std::vector<int64_t> latencies;
    latencies.reserve(text_count);
    state.ResumeTiming();

    const int64_t started = now_ns();
    for (size_t i = 0; i < text_count; ++i) {
      const int64_t queued_at = now_ns();
      const std::string text = "message **" + std::to_string(i) + "** with a [link](https://a.b)";
      auto parsed =
          client_core::formatting::Document::parse(text, client_core::formatting::Mode::message);
      benchmark::DoNotOptimize(parsed);
      auto queued = core.queue_text_message(1, text, std::nullopt, std::nullopt);
      if (!queued || !core.deliver_text_message(queued->id)) {
        state.SkipWithError("delivery failed");
        return;
      }
      latencies.push_back(now_ns() - queued_at);
    }
    const int64_t elapsed = now_ns() - started;

    state.PauseTiming();
    report(state, latencies, elapsed);
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QueueAndDeliver)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareHttpRoundTrip(benchmark::State &state) {
  namespace http = client_core::protocol::http_client;
  fake::FakeApi api;
  api.route("POST", "/floor", fake::Reply::json(200, R"({"ok":true})"));
  auto client = http::Client::build({{std::chrono::seconds(10), std::chrono::seconds(5)}, {}, {}});
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  const http::Request request{http::Method::post,
                              api.base_url() + "/floor",
                              std::string(R"({"body":""})"),
                              "application/json",
                              {}};
  for (auto _ : state) {
    std::vector<int64_t> latencies;
    latencies.reserve(text_count);
    const int64_t started = now_ns();
    for (size_t i = 0; i < text_count; ++i) {
      const int64_t sent_at = now_ns();
      auto answer = client->send(request, 1 << 16);
      if (!answer || answer->status != 200) {
        state.SkipWithError("round trip failed");
        return;
      }
      latencies.push_back(now_ns() - sent_at);
    }
    report(state, latencies, now_ns() - started);
  }
}
BENCHMARK(BM_BareHttpRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
