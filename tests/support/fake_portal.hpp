// The desktop portal's ScreenCast side played on the test's own session bus: it owns
// "org.freedesktop.portal.Desktop", serves the ScreenCast interface (and the host registry when
// asked), makes a Session object per CreateSession and answers each request with a "Response"
// signal on the request path that the portal protocol predicts from the caller's name and
// handle token. What it answers is scripted; every call is logged with its arguments.
#pragma once

#include "support/fake_bus_service.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

private:
  bool answer(const FakeBusService::Call &call, GDBusMethodInvocation *invocation);
  void respond(const FakeBusService::Call &call, const Answer &answer, GVariant *results);

  Script script_;
  std::unique_ptr<FakeBusService> service_;
  GDBusConnection *spoofer_ = nullptr; // a second client, for spoofed responses
};

} // namespace velmora::testing
