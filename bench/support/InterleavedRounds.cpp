#include "bench/support/InterleavedRounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace benchpeers {

namespace {

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int RoundsFromEnvironment() {
    const char* text = std::getenv("MORLU_BENCH_ROUNDS");
    return std::max(text ? std::atoi(text) : 5, 5);
}

bool RunInterleaved(std::vector<Contender>& contenders, int rounds, double bytes,
                    std::vector<ContenderResult>* results, std::string& why) {
    results->assign(contenders.size(), {});
    for (size_t i = 0; i < contenders.size(); ++i)
        (*results)[i].name = contenders[i].name;
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < contenders.size(); ++i) {
            Contender& contender = contenders[i];
            if (contender.prepare) contender.prepare();
            const int who = contender.external ? RUSAGE_CHILDREN : RUSAGE_SELF;
            const double cpuBefore = CpuSeconds(who);
            const auto start = std::chrono::steady_clock::now();
            std::string reason;
            if (!contender.run(reason)) {
                why = contender.name + ", round " + std::to_string(round + 1) + ": " + reason;
                return false;
            }
            (*results)[i].seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            (*results)[i].cpuSeconds.push_back(CpuSeconds(who) - cpuBefore);
            if (contender.check && !contender.check(reason)) {
                why = contender.name + ", round " + std::to_string(round + 1) + ": " + reason;
                return false;
            }
            std::fprintf(stderr, "round %d %-28s %8.3f s\n", round + 1, contender.name.c_str(),
                         (*results)[i].seconds.back());
        }
    }
    for (ContenderResult& result : *results) {
        result.medianSeconds = Median(result.seconds);
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
            ratios.push_back(results->front().seconds[size_t(round)] / result.seconds[size_t(round)]);
        result.medianRatio = Median(ratios);
        result.lowestRatio = *std::min_element(ratios.begin(), ratios.end());
        result.highestRatio = *std::max_element(ratios.begin(), ratios.end());
        result.cpuSecondsPerMiB = Median(result.cpuSeconds) / (bytes / (1 << 20));
    }
    return true;
}

void PrintResults(const std::string& title, const std::vector<ContenderResult>& results, double bytes,
                  const char* rateUnit, double unitsPerRun) {
    double load[3] = {0, 0, 0};
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(file);
    }
    std::printf("\n%s (%zu rounds, interleaved; load average now %.2f %.2f %.2f)\n", title.c_str(),
                results.empty() ? size_t(0) : results.front().seconds.size(), load[0], load[1], load[2]);
    std::printf("%-30s %10s %12s %26s %14s\n", "contender", "median s", rateUnit, "ratio to first (min-max)",
                "CPU ms/MiB");
    for (const ContenderResult& result : results)
        std::printf("%-30s %10.3f %12.1f %10.2fx (%.2f-%.2f)     %14.2f\n", result.name.c_str(),
                    result.medianSeconds, unitsPerRun / result.medianSeconds, result.medianRatio,
                    result.lowestRatio, result.highestRatio, result.cpuSecondsPerMiB * 1000);
    (void)bytes;
    std::fflush(stdout);
}

} // namespace benchpeers
