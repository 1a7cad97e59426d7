/*
 * Keeps one process-wide hook in an atomic; reached loads it once, so the pointer tested is the
 * pointer called.
 */
#include "common/step_hook.hpp"

#include <atomic>

namespace common::step_hook {
namespace {

std::atomic<Hook> current{nullptr};

} // namespace

void set(Hook hook) { current = hook; }

void reached(std::string_view step) {
  if (const Hook hook = current.load()) hook(step);
}

} // namespace common::step_hook
