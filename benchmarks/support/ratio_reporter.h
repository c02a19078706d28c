// What every C++ benchmark program here shares: a console reporter that also
// keeps each case's best CPU time per iteration, so that the program can
// print its ratios after the runs, and the main loop that runs the
// registered cases through it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vantorra::benchmarks {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string name = run.benchmark_name();
                const double time = run.GetAdjustedCPUTime();
                auto found = best_.find(name);
                if (found == best_.end() || time < found->second) best_[name] = time;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The best time of a case in its own unit; 0 when it did not run.
    double time(const std::string &name) const {
        auto found = best_.find(name);
        return found == best_.end() ? 0.0 : found->second;
    }

    // time(name) / time(base); 0 when either did not run.
    double ratio(const std::string &name, const std::string &base) const {
        const double reference = time(base);
        return reference > 0 ? time(name) / reference : 0.0;
    }

private:
    std::map<std::string, double> best_;
};

// The main loop of a benchmark program: reads Google Benchmark's flags, runs
// every registered case and then print_ratios(reporter). The exit status.
template <typename PrintRatios>
int run_and_print(int argc, char **argv, PrintRatios print_ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(static_cast<const RatioReporter &>(reporter));
    benchmark::Shutdown();
    return 0;
}

}  // namespace vantorra::benchmarks
