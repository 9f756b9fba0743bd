// Fair rounds of whole runs: every contender runs once per round, in an order drawn anew each
// round, each prepared alike before its clock starts and with the disk's dirty pages written
// out (sync) before it, so that a machine that gets busier or quieter meanwhile weighs on all of
// them. What is reported per table: the load average through the rounds; per contender the
// median time and rate, the CPU time (this process's own, or that of the programs it ran) and
// the figures it reports per run (median and highest); and for each pair of one of ours and a
// peer, the median of the per-round ratios of speeds with their lowest and highest.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace benchpeers {

// A figure a run reports beside its time (a stall in ms, a peak of memory in MiB).
struct Figure {
    std::string name;
    double value = 0;
};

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
    // Runs in this process but is a peer we are measured beside (a toolkit's own view).
    bool peer = false;
    // After the check: the figures of the run just ended.
    std::function<std::vector<Figure>()> figures;

    bool Ours() const { return !external && !peer; }
};

struct FigureResult {
    std::string name;
    std::vector<double> values;
    double median = 0;
    double highest = 0;
};

struct ContenderResult {
    std::string name;
    bool ours = false;
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    double medianSeconds = 0;
    double medianCpuSeconds = 0;
    std::vector<FigureResult> figures;
};

// One of ours against a peer: the median of the per-round ratios of speeds (the peer's time over
// ours: above 1 when ours is faster) with their lowest and highest.
struct PairResult {
    std::string ours;
    std::string peer;
    double median = 0;
    double lowest = 0;
    double highest = 0;
};

struct Table {
    std::string title;
    // What the peers do that ours does not (or the other way round), printed under the title.
    std::string note;
    std::vector<Contender> contenders;
    // What one run moves (for rates and CPU per MiB; 0 when nothing is moved), and the units
    // of the rate column: `units` of `unit` per run.
    double bytes = 0;
    std::string unit = "MiB/s";
    double units = 0;
};

struct TableResult {
    std::vector<ContenderResult> contenders;
    std::vector<PairResult> pairs;
    // The one-minute load average at the start of each round, and at the end of the last.
    std::vector<double> loads;
};

// The rounds to run: MORLU_BENCH_ROUNDS, at least 5.
int RoundsFromEnvironment();
// The one-minute load average now (-1 when it cannot be read).
double LoadAverage();
double Median(std::vector<double> values);

// Runs `rounds` interleaved rounds of the table's contenders; false with the reason when a run
// failed. The order within each round is drawn from MORLU_BENCH_SEED (1 unless said otherwise).
bool RunInterleaved(Table& table, int rounds, TableResult* result, std::string& why);

// Prints the table's results with the load through its rounds.
void PrintResults(const Table& table, const TableResult& result);

// Runs and prints every table whose title holds MORLU_BENCH_ONLY (all when unset), each with
// RoundsFromEnvironment() rounds; 0 when all ran, 1 when one failed (its reason on standard error).
int RunTables(std::vector<Table>& tables);

} // namespace benchpeers
