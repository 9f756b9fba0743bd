/*
 * Times contenders against each other in shuffled rounds and turns the samples into medians,
 * ratios and printed tables. RunTables picks the tables and hands each to RunInterleaved, which
 * fills a TableResult; only a table whose runs and checks all passed goes on to PrintResults,
 * which also appends the summary lines. Samples are stored by contender and round whatever the
 * running order was, and the ratios rely on that. Environment variables set the number of rounds,
 * the seed, the choice of tables and the summary file.
 */
#include "bench/support/InterleavedRounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace benchpeers {

namespace {

// User plus system time, in seconds. With RUSAGE_SELF it covers all threads of this process; with
// RUSAGE_CHILDREN it covers only children that have ended and been waited for, so a contender's
// run must not return before its program is reaped.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void AddFigure(ContenderResult& result, const Figure& figure) {
    auto it = std::find_if(result.figures.begin(), result.figures.end(),
                           [&](const FigureResult& known) { return known.name == figure.name; });
    // A name met for the first time gets its own entry, so figures are printed in the order they
    // first appeared. The iterator is taken again because push_back may move the vector.
    if (it == result.figures.end()) {
        result.figures.push_back({figure.name, {}, 0, 0});
        it = result.figures.end() - 1;
    }
    it->values.push_back(figure.value);
}

std::string Failure(const Contender& contender, int round, const std::string& reason) {
    return contender.name + ", round " + std::to_string(round + 1) + ": " + reason;
}

const ContenderResult* Find(const TableResult& result, const std::string& name) {
    for (const ContenderResult& one : result.contenders)
        if (one.name == name) return &one;
    return nullptr;
}

// The figures a contender reports, as "name median (highest)", joined.
std::string FiguresText(const ContenderResult& one) {
    std::string text;
    char number[64];
    for (const FigureResult& figure : one.figures) {
        std::snprintf(number, sizeof number, " %.1f (%.1f)", figure.median, figure.highest);
        text += (text.empty() ? "" : "; ") + figure.name + number;
    }
    return text;
}

// One line per pair (per contender of ours where there is no peer), tab-separated, to the file
// MORLU_BENCH_SUMMARY names: the table, ours, the peer, both medians, the ratio's median, lowest
// and highest, the median load and our figures; the bench report gathers them into one table.
void AppendSummary(const Table& table, const TableResult& result) {
    // Without a file name nothing is written. The file is opened for appending, so successive
    // tables, and successive programs given the same name, add to it.
    const char* path = std::getenv("MORLU_BENCH_SUMMARY");
    if (!path || !*path) return;
    FILE* file = std::fopen(path, "a");
    if (!file) return;
    const double load = Median(result.loads);
    for (const PairResult& pair : result.pairs) {
        const ContenderResult* ours = Find(result, pair.ours);
        const ContenderResult* peer = Find(result, pair.peer);
        std::fprintf(file, "%s\t%s\t%s\t%.3f\t%.3f\t%.2f\t%.2f\t%.2f\t%.1f\t%s\n", table.title.c_str(),
                     pair.ours.c_str(), pair.peer.c_str(), ours ? ours->medianSeconds : 0,
                     peer ? peer->medianSeconds : 0, pair.median, pair.lowest, pair.highest, load,
                     ours ? FiguresText(*ours).c_str() : "");
    }
    // With no pairs the peer is "-" and its numbers are zeros, which keeps the same ten columns as
    // the lines above.
    if (result.pairs.empty())
        for (const ContenderResult& one : result.contenders)
            std::fprintf(file, "%s\t%s\t-\t%.3f\t0\t0\t0\t0\t%.1f\t%s\n", table.title.c_str(),
                         one.name.c_str(), one.medianSeconds, load, FiguresText(one).c_str());
    std::fclose(file);
}

} // namespace

// Takes a copy because it sorts. An even count gives the mean of the middle two, so 1, 2, 4 and 10
// give 3; no values give 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int RoundsFromEnvironment() {
    const char* text = std::getenv("MORLU_BENCH_ROUNDS");
    // Text that is not a number counts as 0 and is raised to 5, as is a setting of 3; a setting of
    // 8 stays 8.
    return std::max(text ? std::atoi(text) : 5, 5);
}

double LoadAverage() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
    }
    return load;
}

// Entries in the result stand at the same index as their contenders in the table. On failure the
// result is left half filled, with no medians or pairs, so it must not be printed. At least one
// round is needed, because the lowest and highest ratios are read from the list of rounds.
bool RunInterleaved(Table& table, int rounds, TableResult* result, std::string& why) {
    std::vector<Contender>& contenders = table.contenders;
    result->contenders.assign(contenders.size(), {});
    result->pairs.clear();
    result->loads.clear();
    for (size_t i = 0; i < contenders.size(); ++i) {
        result->contenders[i].name = contenders[i].name;
        result->contenders[i].ours = contenders[i].Ours();
    }
    const char* seed = std::getenv("MORLU_BENCH_SEED");
    // The fixed default seed makes a repeated run draw the same orders.
    std::mt19937 random(seed ? unsigned(std::strtoul(seed, nullptr, 10)) : 1u);
    std::vector<size_t> order(contenders.size());
    std::iota(order.begin(), order.end(), size_t(0));
    for (int round = 0; round < rounds; ++round) {
        result->loads.push_back(LoadAverage());
        // Only the indexes are shuffled; the contenders and their results stay where they are.
        std::shuffle(order.begin(), order.end(), random);
        for (const size_t i : order) {
            Contender& contender = contenders[i];
            ContenderResult& into = result->contenders[i];
            // Preparing comes before the sync, so that what it removes or writes is flushed ahead
            // of the clock too.
            if (contender.prepare) contender.prepare();
            // What the one before wrote goes to the disk outside every clock.
            ::sync();
            const int who = contender.external ? RUSAGE_CHILDREN : RUSAGE_SELF;
            // CPU time is read before the clock starts, which keeps the reading itself out of the
            // measured time.
            const double cpuBefore = CpuSeconds(who);
            const auto start = std::chrono::steady_clock::now();
            std::string reason;
            if (!contender.run(reason)) {
                why = Failure(contender, round, reason);
                return false;
            }
            // Both samples are taken before the check, so its reading of files is charged to
            // nobody.
            into.seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            into.cpuSeconds.push_back(CpuSeconds(who) - cpuBefore);
            if (contender.check && !contender.check(reason)) {
                why = Failure(contender, round, reason);
                return false;
            }
            if (contender.figures)
                for (const Figure& figure : contender.figures())
                    AddFigure(into, figure);
            std::fprintf(stderr, "round %d %-36s %9.3f s\n", round + 1, contender.name.c_str(),
                         into.seconds.back());
        }
    }
    // One more reading than there are rounds: five rounds leave six loads.
    result->loads.push_back(LoadAverage());
    for (ContenderResult& one : result->contenders) {
        one.medianSeconds = Median(one.seconds);
        one.medianCpuSeconds = Median(one.cpuSeconds);
        for (FigureResult& figure : one.figures) {
            figure.median = Median(figure.values);
            // An entry is created together with its first value, so there is always a highest one
            // to read.
            figure.highest = *std::max_element(figure.values.begin(), figure.values.end());
        }
    }
    for (const ContenderResult& ours : result->contenders) {
        if (!ours.ours) continue;
        for (const ContenderResult& peer : result->contenders) {
            if (peer.ours) continue;
            std::vector<double> ratios;
            // Both times come from the same round, so they met a similar load. A peer at 6 s
            // against ours at 4 s gives 1.5.
            for (int round = 0; round < rounds; ++round)
                ratios.push_back(peer.seconds[size_t(round)] / ours.seconds[size_t(round)]);
            result->pairs.push_back({ours.name, peer.name, Median(ratios),
                                     *std::min_element(ratios.begin(), ratios.end()),
                                     *std::max_element(ratios.begin(), ratios.end())});
        }
    }
    return true;
}

void PrintResults(const Table& table, const TableResult& result) {
    const size_t rounds = result.contenders.empty() ? 0 : result.contenders.front().seconds.size();
    std::vector<double> loads = result.loads;
    std::printf("\n%s\n", table.title.c_str());
    std::printf(
        "  %zu rounds, interleaved; load average (1 min) through the rounds: median %.1f, highest %.1f\n",
        rounds, Median(loads), loads.empty() ? 0.0 : *std::max_element(loads.begin(), loads.end()));
    if (!table.note.empty()) std::printf("  %s\n", table.note.c_str());
    // A table that moves no bytes drops this column, which would otherwise divide by zero.
    const bool perMiB = table.bytes > 0;
    std::printf("  %-40s %10s %12s %9s", "contender", "median s", table.unit.c_str(), "CPU s");
    if (perMiB) std::printf(" %11s", "CPU ms/MiB");
    std::printf("\n");
    for (const ContenderResult& one : result.contenders) {
        // The rate is the units of one run over the median time: 1024 MiB in 2 s prints 512.0. A
        // median of zero prints 0 instead of dividing.
        std::printf("  %-40s %10.3f %12.1f %9.3f", one.name.c_str(), one.medianSeconds,
                    one.medianSeconds > 0 ? table.units / one.medianSeconds : 0.0, one.medianCpuSeconds);
        if (perMiB) std::printf(" %11.2f", one.medianCpuSeconds * 1000 / (table.bytes / (1 << 20)));
        std::printf("\n");
        for (const FigureResult& figure : one.figures)
            std::printf("  %-40s   %s: median %.1f, highest %.1f\n", "", figure.name.c_str(), figure.median,
                        figure.highest);
    }
    AppendSummary(table, result);
    if (!result.pairs.empty()) {
        std::printf(
            "  ours against each peer (the peer's time over ours per round: median, lowest-highest)\n");
        for (const PairResult& pair : result.pairs) {
            const std::string label = pair.ours + " vs " + pair.peer;
            std::printf("  %-64s %6.2fx (%.2f-%.2f)\n", label.c_str(), pair.median, pair.lowest,
                        pair.highest);
        }
    }
    std::fflush(stdout);
}

int RunTables(std::vector<Table>& tables) {
    const int rounds = RoundsFromEnvironment();
    const char* only = std::getenv("MORLU_BENCH_ONLY");
    int status = 0;
    for (Table& table : tables) {
        // The setting matches any part of a title, with case counting; an empty one selects
        // everything. A skipped table does not change the status.
        if (only && *only && table.title.find(only) == std::string::npos) continue;
        TableResult result;
        std::string why;
        if (!RunInterleaved(table, rounds, &result, why)) {
            std::fprintf(stderr, "%s: %s\n", table.title.c_str(), why.c_str());
            // The reason goes to standard output as well, so the printed results show the table as
            // failed; the remaining tables still run.
            std::printf("\n%s\n  FAILED: %s\n", table.title.c_str(), why.c_str());
            status = 1;
            continue;
        }
        PrintResults(table, result);
    }
    return status;
}

} // namespace benchpeers
