// The realtime path: 100,000 small events from the loopback fake server through the realtime
// worker to its signal receiver, beside a bare Boost.Beast websocket on the same machine (the
// same one-way stream read by a bare client, and a lock-step echo). Each prints events per
// second and the 99th-percentile latency.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client_core/realtime/worker.hpp"
#include "support/fake_api/fake_api.hpp"

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using namespace client_core::realtime;
using velmora::testing::fake_api::FakeApi;
using velmora::testing::fake_api::Upgrade;

// With 100,000 entries the median is read at sorted position 50,000 and the 99th percentile at
// 99,000, so 1,000 latencies lie at or above the latter.
constexpr size_t event_count = 100'000;

// The steady clock never steps back, so a stamp taken on the writer thread can be subtracted from
// a reading on the reader thread of the same process.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A small "typing" event whose chat id carries the time it was written.
std::string stamped_event(size_t) {
  // The stamp is taken while the text is being built, so the latency also covers the rest of this
  // formatting and the send.
  return R"({"type":"typing","chat_id":")" + std::to_string(now_ns()) +
         R"(","from_public_user_id":42,"from_username":"ann","is_typing":true})";
}

// Needs an event shaped like the one from stamped_event. The searched text is 10 characters long
// and is found at position 18, so the digits start at 28; for a stamp of 5000 the closing quote is
// at 32 and four characters are parsed.
int64_t stamp_of(std::string_view event) {
  const auto start = event.find("chat_id\":\"") + 10;
  return std::stoll(std::string(event.substr(start, event.find('"', start) - start)));
}

// Sorts the caller's vector in place, so the order of arrival is lost, and reads entries by index,
// so it needs at least one latency.
void report(benchmark::State &state, std::vector<int64_t> &latencies, int64_t elapsed_ns) {
  std::sort(latencies.begin(), latencies.end());
  const size_t at = std::min(latencies.size() - 1, latencies.size() * 99 / 100);
  // The floor of 1 ns keeps the division defined. 100,000 events in 50,000,000 ns give 2,000,000 a
  // second.
  state.counters["events_per_s"] = static_cast<double>(latencies.size()) * 1e9 /
                                   static_cast<double>(std::max<int64_t>(elapsed_ns, 1));
  state.counters["p99_latency_us"] = static_cast<double>(latencies[at]) / 1e3;
  state.counters["p50_latency_us"] = static_cast<double>(latencies[latencies.size() / 2]) / 1e3;
}

void BM_RealtimeWorker(benchmark::State &state) {
  for (auto _ : state) {
    FakeApi api;
    api.websocket("/messenger-ws", [](const auto &) { return Upgrade::accept(); });
    auto [sender, signals] = common::channel::Channel<RealtimeSignal>::unbounded();
    std::string url = api.base_url();
    url.replace(0, 4, "ws");
    // Held in an optional so that the sender can be dropped by hand below, while the signal
    // receiver is still there to be drained.
    std::optional<CommandSender> commands = spawn_realtime_worker(
        {"http://127.0.0.1:1", url + "/messenger-ws"}, "token", 1, std::move(sender));
    auto socket = api.next_socket();
    // Waits for a first signal and a first text from the worker, which keeps connecting out of the
    // timed part.
    if (!socket || !signals.recv_for(std::chrono::seconds(10)) || !socket->next_text()) {
      state.SkipWithError("the worker did not connect");
      return;
    }
    std::vector<int64_t> latencies;
    latencies.reserve(event_count);
    const int64_t started = now_ns();
    // Writing on a second thread lets sending and receiving overlap; sent from this thread, the
    // whole stream would go out before the first signal was read.
    std::thread writer([&] { socket->send_each(event_count, stamped_event); });
    // Only typing signals count towards the total; others are passed over. Ten seconds without a
    // signal end the loop short, which the size check below reports.
    while (latencies.size() < event_count) {
      auto signal = signals.recv_for(std::chrono::seconds(10));
      if (!signal) break;
      const auto *typing = std::get_if<RealtimeSignal::Typing>(&signal->value);
      if (typing) latencies.push_back(now_ns() - std::stoll(typing->chat_id));
    }
    // Read before the join and the shutdown, so neither counts as streaming time.
    const int64_t elapsed = now_ns() - started;
    writer.join();
    // Dropping the command sender ends the worker; its signal channel then closes.
    commands.reset();
    // Drains what is left until the channel gives nothing more, so the worker is wound down before
    // the fake server is destroyed.
    while (signals.recv_for(std::chrono::seconds(10)))
      ;
    // Checked only after the join: returning with a joinable thread would terminate the program.
    if (latencies.size() != event_count) {
      state.SkipWithError("events were lost");
      return;
    }
    report(state, latencies, elapsed);
  }
}
// One iteration already holds 100,000 samples. Real time is used because much of the work runs on
// threads other than this one.
BENCHMARK(BM_RealtimeWorker)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stream from the same fake server, read by a bare Beast client on this thread.
void BM_BareBeastClientReadingTheFake(benchmark::State &state) {
  for (auto _ : state) {
    FakeApi api;
    api.websocket("/messenger-ws", [](const auto &) { return Upgrade::accept(); });
    net::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), api.port()});
    ws.handshake("127.0.0.1", "/messenger-ws");
    auto socket = api.next_socket();
    std::vector<int64_t> latencies;
    latencies.reserve(event_count);
    const int64_t started = now_ns();
    std::thread writer([&] { socket->send_each(event_count, stamped_event); });
    boost::beast::flat_buffer buffer;
    while (latencies.size() < event_count) {
      boost::system::error_code ec;
      // The error code overload ends the loop on failure; an exception here would unwind past the
      // joinable writer and terminate the program.
      ws.read(buffer, ec);
      if (ec) break;
      const auto data = buffer.cdata();
      latencies.push_back(now_ns() -
                          stamp_of({static_cast<const char *>(data.data()), data.size()}));
      // A read appends to the buffer. Without the clear, stamp_of would find the first event's
      // stamp every time and the latencies would keep growing.
      buffer.clear();
    }
    const int64_t elapsed = now_ns() - started;
    writer.join();
    boost::system::error_code ignored;
    ws.next_layer().close(ignored);
    report(state, latencies, elapsed);
  }
}
BENCHMARK(BM_BareBeastClientReadingTheFake)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A bare Beast echo server and client in lock step: the latency is one round trip.
void BM_BareBeastEcho(benchmark::State &state) {
  for (auto _ : state) {
    net::io_context io;
    // Port 0 lets the system choose a free port. The acceptor already listens before the thread
    // starts, so the client may connect before accept is called.
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
    std::thread server([&] {
      net::io_context server_io;
      tcp::socket peer(server_io);
      acceptor.accept(peer);
      websocket::stream<tcp::socket> ws(std::move(peer));
      ws.accept();
      boost::beast::flat_buffer buffer;
      for (;;) {
        boost::system::error_code ec;
        ws.read(buffer, ec);
        // The client's close makes this read fail, which is how the server thread ends.
        if (ec) return;
        ws.text(true);
        ws.write(buffer.data(), ec);
        if (ec) return;
        buffer.clear();
      }
    });
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(acceptor.local_endpoint());
    ws.handshake("127.0.0.1", "/");
    std::vector<int64_t> latencies;
    latencies.reserve(event_count);
    boost::beast::flat_buffer buffer;
    const int64_t started = now_ns();
    // The next event is written only after the echo is back, so the rate follows from the latency:
    // a 20 us round trip allows at most 50,000 events a second.
    for (size_t i = 0; i < event_count; ++i) {
      const std::string event = stamped_event(i);
      ws.text(true);
      ws.write(net::buffer(event));
      ws.read(buffer);
      const auto data = buffer.cdata();
      latencies.push_back(now_ns() -
                          stamp_of({static_cast<const char *>(data.data()), data.size()}));
      buffer.clear();
    }
    const int64_t elapsed = now_ns() - started;
    // Must come before the join, since the server loop runs until its read or write fails.
    ws.close(websocket::close_code::normal);
    server.join();
    report(state, latencies, elapsed);
  }
}
BENCHMARK(BM_BareBeastEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
