// The console report of a benchmark run that also keeps each benchmark's time a frame, so that
// a program can print its figure beside its reference after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace velmora::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Iteration)
        times_[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
  // One line: the time of `big` beside that of `small`, wall clock and CPU, with the aim.
  void print_ratio(const std::string &big, const std::string &small,
                   const char *aim = "1.20") const {
    const auto b = times_.find(big), s = times_.find(small);
    if (b == times_.end() || s == times_.end() || s->second.second <= 0) return;
    // CPU time too: on a shared machine the wall clock also counts other processes.
    std::printf("%-24s %8.1f us a frame beside %8.1f us (wall ratio %.2f); CPU %8.1f us beside "
                "%8.1f us, ratio %.3f (aim <= %s)\n",
                big.c_str(), b->second.first, s->second.first, b->second.first / s->second.first,
                b->second.second, s->second.second, b->second.second / s->second.second, aim);
  }
  // The CPU time of one iteration in microseconds; 0 when the benchmark did not run.
  double cpu_time(const std::string &name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? 0.0 : found->second.second;
  }
  // A shared machine moves every figure: its load goes with them.
  static void print_load() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
      std::printf("machine load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  }

private:
  std::map<std::string, std::pair<double, double>> times_; // wall, CPU
};

} // namespace velmora::bench
