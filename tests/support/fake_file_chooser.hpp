// The desktop portal's FileChooser played on the test's own session bus: it owns
// "org.freedesktop.portal.Desktop" and answers every OpenFile and SaveFile with the scripted
// response code and file URIs, as the "Response" signal on the request object the caller's token names.
#pragma once

#include "support/fake_bus_service.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

class FakeFileChooser {
public:
  FakeFileChooser(std::uint32_t code, std::vector<std::string> uris);
  bool start() { return service_.start(); }
  std::vector<FakeBusService::Call> calls() const { return service_.calls(); }
  // What the next dialogs answer.
  void answer_with(std::uint32_t code, std::vector<std::string> uris);

private:
  GVariant *answer(const FakeBusService::Call &call);

  std::mutex mutex_;
  std::uint32_t code_;
  std::vector<std::string> uris_;
  FakeBusService service_;
};

} // namespace velmora::testing
