// Fair rounds of whole transfers: every contender runs once per round, in the same order each
// round (A B C A B C ...), each prepared alike before its clock starts, so that a machine that
// gets busier or quieter meanwhile weighs on all of them. What is reported per contender: the
// median time and rate, the client's CPU time per MiB (this process's own, or that of the
// programs it ran), and, against the first contender of each round, the median of the per-round
// ratios of rates with their lowest and highest.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace benchpeers {

struct Contender {
    std::string name;
    // Runs before the clock: makes the targets every contender meets alike.
    std::function<void()> prepare;
    // The timed part; false with the reason in `why`.
    std::function<bool(std::string& why)> run;
    // After the clock: whether the run left what it should have; false with the reason.
    std::function<bool(std::string& why)> check;
    // Its work is done by programs it starts (their CPU time is counted), not in this process.
    bool external = false;
};

struct ContenderResult {
    std::string name;
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    double medianSeconds = 0;
    // Against the first contender: the median of the per-round ratios of rates, and their range.
    double medianRatio = 0;
    double lowestRatio = 0;
    double highestRatio = 0;
    double cpuSecondsPerMiB = 0;
};

// The rounds to run: MORLU_BENCH_ROUNDS, at least 5.
int RoundsFromEnvironment();

// Runs `rounds` interleaved rounds; `bytes` is what one run moves (for rates and CPU per MiB).
// False with the reason when a run failed.
bool RunInterleaved(std::vector<Contender>& contenders, int rounds, double bytes,
                    std::vector<ContenderResult>* results, std::string& why);

// Prints the results as a table under `title`, with the load average of the machine.
void PrintResults(const std::string& title, const std::vector<ContenderResult>& results, double bytes,
                  const char* rateUnit, double unitsPerRun);

} // namespace benchpeers
