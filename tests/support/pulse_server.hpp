// A PulseAudio server of a test's own, in a folder it is given: a null sink "Velmora_Test_Sink"
// and a 440 Hz sine source as the default input. PULSE_SERVER points at it while it lives; the
// server is killed and reaped with it. A test may load more modules (more null sinks, say).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client_core/child_process.hpp"
#include "support/scoped_env.hpp"

namespace velmora::testing {

class PulseServer {
public:
  explicit PulseServer(const std::filesystem::path &folder,
                       const std::vector<std::string> &extra_modules = {});
  // False when the server could not be started or did not answer within 15 seconds.
  bool ready() const { return ready_; }

private:
  std::optional<ScopedEnv> env_;
  std::optional<client_core::child_process::Child> server_;
  bool ready_ = false;
};

} // namespace velmora::testing
