// The hardware encoders' log. Lines go to one process-wide sink (the worker forwards them to its
// own log); without a sink, warnings and errors go to standard error.
//
// A probe can run many times in a process (every listing of the encoder backends, every encoder
// start), so the lines saying a library or a render node is unusable are logged once per process
// (`log_once`): the machine does not change between two probes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "native/runtime.hpp"

namespace livekit_ffi::vaapi {

using LogLine = std::function<void(LoggingSeverity severity, std::string_view text)>;

// Replaces the sink; an empty one restores standard error. Returns the previous sink.
LogLine set_log_sink(LogLine sink);

void log(LoggingSeverity severity, std::string_view text);
// Logs the line only the first time this exact text is logged with `log_once` in the process.
void log_once(LoggingSeverity severity, std::string_view text);

// For tests: forgets which lines `log_once` has already logged.
void forget_logged_once_for_testing();

} // namespace livekit_ffi::vaapi
