// What the security and account jobs (PIN, passkeys, sessions, recovery codes, linked accounts)
// report to the frame: one message per job. Its variants grow with the screens that start the
// jobs; a job that ends without one is reported with `lost_security_job_text`.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace app {

inline constexpr std::string_view lost_security_job_text =
    "The background security operation stopped unexpectedly";

struct SecurityWorkerMessage {
  struct Failed {
    std::string text; // the client core's error, shown as it is
  };
  std::variant<Failed> value;
};

} // namespace app
