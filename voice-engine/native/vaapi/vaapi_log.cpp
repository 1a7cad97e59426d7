/*
 * Sends each log line to a replaceable process-wide sink, or to standard error when none is set
 * and the severity is at least Warning. The sink and the set of texts already logged once share a
 * mutex. The sink is copied under the lock and called after its release, so it may itself log or
 * replace the sink without deadlock.
 */
#include "native/vaapi/vaapi_log.hpp"

#include <cstdio>
#include <mutex>
#include <set>

namespace livekit_ffi::vaapi {

namespace {

struct LogState {
  std::mutex mutex;
  LogLine sink;
  std::set<std::string, std::less<>> logged_once;
};

LogState &state() {
  static LogState instance;
  return instance;
}

const char *severity_name(LoggingSeverity severity) {
  switch (severity) {
  case LoggingSeverity::Verbose:
    return "verbose";
  case LoggingSeverity::Info:
    return "info";
  case LoggingSeverity::Warning:
    return "warning";
  case LoggingSeverity::Error:
    return "error";
  case LoggingSeverity::None:
    break;
  }
  return "none";
}

void emit(const LogLine &sink, LoggingSeverity severity, std::string_view text) {
  if (sink) {
    sink(severity, text);
  } else if (severity >= LoggingSeverity::Warning) {
    // The precision argument bounds the print, as a string view need not end in a null.
    std::fprintf(stderr, "vaapi %s: %.*s\n", severity_name(severity), static_cast<int>(text.size()),
                 text.data());
  }
}

} // namespace

LogLine set_log_sink(LogLine sink) {
  std::lock_guard lock(state().mutex);
  std::swap(state().sink, sink);
  return sink;
}

void log(LoggingSeverity severity, std::string_view text) {
  LogLine sink;
  {
    std::lock_guard lock(state().mutex);
    sink = state().sink;
  }
  emit(sink, severity, text);
}

void log_once(LoggingSeverity severity, std::string_view text) {
  LogLine sink;
  {
    std::lock_guard lock(state().mutex);
    // Checking and inserting are one step under the lock, so threads racing with the same text log
    // it once. The severity is not part of the key.
    if (!state().logged_once.emplace(text).second) {
      return;
    }
    sink = state().sink;
  }
  emit(sink, severity, text);
}

void forget_logged_once_for_testing() {
  std::lock_guard lock(state().mutex);
  state().logged_once.clear();
}

} // namespace livekit_ffi::vaapi
