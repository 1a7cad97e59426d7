// A console reporter that also keeps each benchmark's items per second, for the summary line in
// which a benchmark prints its figure beside its reference.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bench {

class ItemRates : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      const auto found = run.counters.find("items_per_second");
      if (!run.error_occurred && found != run.counters.end())
        rates_[run.benchmark_name()] = found->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Items per second of the benchmark whose name starts with `name`; 0 when it did not run.
  double rate(std::string_view name) const {
    for (const auto &[full, rate] : rates_)
      if (full.starts_with(name)) return rate;
    return 0;
  }

private:
  std::map<std::string, double> rates_;
};

} // namespace velmora::bench
