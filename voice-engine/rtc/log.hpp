// The typed layer's logging facade. Records go to the handler a program installs; without one
// (the call worker installs none) they are discarded and the level checks say so, so a caller
// builds no text nobody reads.
#pragma once

#include <functional>
#include <string>

namespace rtc {

enum class LogLevel { Error, Warn, Info, Debug };

using LogHandler = std::function<void(LogLevel level, const std::string &text)>;

// Replaces the handler; an empty one discards every record again.
void set_log_handler(LogHandler handler);
bool log_enabled(LogLevel level);
void log(LogLevel level, const std::string &text);

} // namespace rtc
