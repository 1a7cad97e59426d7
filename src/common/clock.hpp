// The program's one clock: Unix seconds, as every record and row stores time.
#pragma once

#include <cstdint>

namespace common::clock {

// Seconds since 1970; 0 when the system clock stands before 1970.
int64_t now_unix();

// Milliseconds since 1970 (the whole seconds times 1000 plus the milliseconds of the current
// second); 0 when the system clock stands before 1970.
int64_t now_unix_millis();

} // namespace common::clock
