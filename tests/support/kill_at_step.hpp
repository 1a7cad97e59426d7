// Kill tests: runs a multi-step write in a forked child that dies by SIGKILL the moment it reaches
// a named step (`common::step_hook`), as a process killed there would; the parent then looks at
// what the next start finds.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "common/step_hook.hpp"

namespace velmora::testing {

inline std::string &kill_step() {
  static std::string step;
  return step;
}

// True when the child was killed at `step`; false when it finished or died otherwise.
inline bool killed_at_step(std::string_view step, const std::function<void()> &body) {
  kill_step() = std::string(step);
  const pid_t child = ::fork();
  if (child == 0) {
    common::step_hook::set([](std::string_view reached) {
      if (reached == kill_step()) ::raise(SIGKILL);
    });
    body();
    ::_exit(3); // the step was never reached
  }
  if (child < 0) return false;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace velmora::testing
