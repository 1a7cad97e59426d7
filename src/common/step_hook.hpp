// Test seam for multi-step writes: each such write names its steps as it completes them, so that a
// test can stop the process right there and see what the next start finds. Never set by the
// program; without a hook a step costs one atomic load.
#pragma once

#include <string_view>

namespace common::step_hook {

using Hook = void (*)(std::string_view step);
void set(Hook hook);

// Calls the hook, when one is set.
void reached(std::string_view step);

} // namespace common::step_hook
