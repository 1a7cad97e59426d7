// The fake server's websocket sessions (inside the fake server only; tests use fake_api.hpp).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <memory>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api::detail {

using UpgradeMessage = boost::beast::http::request<boost::beast::http::string_body>;

// A fresh socket's shared state for the accepted-socket queue.
std::shared_ptr<Socket::Impl> new_socket(Request upgrade);

// Accepts the upgrade on the stream and runs the websocket on the calling thread until it ends;
// `on_open` runs once the handshake is done.
// The stream's executor belongs to `io`, which no other thread runs.
void serve_websocket(boost::asio::io_context &io, boost::asio::ip::tcp::socket &stream,
                     const UpgradeMessage &message, const Upgrade &upgrade,
                     std::shared_ptr<Socket::Impl> socket, const std::function<void()> &on_open);
void serve_websocket(boost::asio::io_context &io,
                     boost::asio::ssl::stream<boost::asio::ip::tcp::socket> &stream,
                     const UpgradeMessage &message, const Upgrade &upgrade,
                     std::shared_ptr<Socket::Impl> socket, const std::function<void()> &on_open);

} // namespace velmora::testing::fake_api::detail
