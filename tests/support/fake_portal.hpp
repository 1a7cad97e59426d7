// The desktop portal's ScreenCast and GlobalShortcuts sides played on the test's own session bus:
// it owns "org.freedesktop.portal.Desktop", serves the ScreenCast interface (and the host registry
// when asked), makes a Session object per CreateSession and answers each request with a "Response"
// signal on the request path that the portal protocol predicts from the caller's name and
// handle token. What it answers is scripted; every call is logged with its arguments.
#pragma once

#include "support/fake_bus_service.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

class FakePortal {
public:
  // How one request (CreateSession, SelectSources, Start) is answered.
  struct Answer {
    std::uint32_t code = 0;
    std::chrono::milliseconds delay{0};
    bool never = false;      // no Response at all
    bool wrong_path = false; // the Response goes to another request path only
    bool spoofed = false;    // first a Cancelled from another connection on the right path
  };
  struct Script {
    std::uint32_t version = 4;
    std::uint32_t cursor_modes = 7;
    bool registry = true;
    Answer create_session{};
    Answer select_sources{};
    Answer start{};
    std::vector<std::uint32_t> streams{42};
    bool restore_token = false; // a "restore_token" in Start's results
    bool close_answers = true;
    bool global_shortcuts = true; // the GlobalShortcuts interface is served
    Answer bind_shortcuts{};
    // What BindShortcuts reports as bound (id, trigger description); none: every requested
    // shortcut with its preferred trigger.
    std::optional<std::vector<std::pair<std::string, std::string>>> bound;
    // The descriptor OpenPipeWireRemote hands out (owned by the portal until sent); one end of
    // a socket pair when none.
    std::function<int()> remote{};
  };

  explicit FakePortal(Script script);
  FakePortal(const FakePortal &) = delete;
  FakePortal &operator=(const FakePortal &) = delete;
  ~FakePortal();

  bool start() { return service_->start(); }
  FakeBusService &service() { return *service_; }
  std::vector<FakeBusService::Call> calls() const { return service_->calls(); }
  // The names of the methods called, in order.
  std::vector<std::string> methods() const;
  // The session path of the latest CreateSession; empty before one.
  std::string last_session() const;
  // The GlobalShortcuts signals, as the desktop sends them.
  void activate(const std::string &session, const std::string &id);
  void change_shortcuts(const std::string &session,
                        const std::vector<std::pair<std::string, std::string>> &bound);

private:
  bool answer(const FakeBusService::Call &call, GDBusMethodInvocation *invocation);
  void respond(const FakeBusService::Call &call, const Answer &answer, GVariant *results);

  Script script_;
  std::unique_ptr<FakeBusService> service_;
  GDBusConnection *spoofer_ = nullptr; // a second client, for spoofed responses
  mutable std::mutex lock_;
  std::string last_session_;
};

} // namespace velmora::testing
