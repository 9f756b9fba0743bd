#!/usr/bin/env bash
# Runs every benchmark in bench/ one after another and prints their tables: each contender's
# median, the median of ours against each peer with its spread, and the load average through
# the rounds. The tables go to <build>/bench-report.txt as well, the rounds as they run to
# <build>/bench-rounds.log. Figures count only from a quiet machine (a load average under 2).
#
# Usage: scripts/run-benchmarks.sh [build folder] [benchmark ...]
# Settings are read by the benchmarks themselves (see each one's header): MORLU_BENCH_ROUNDS,
# MORLU_BENCH_MIB, MORLU_BENCH_ONLY, MORLU_BENCH_SERVER_CORES, MORLU_BENCH_CLIENT_CORES, ...
set -u
build=${1:-build}
shift || true
benches=("$@")
if [ ${#benches[@]} -eq 0 ]; then
    benches=(FtpTransferBench FtpManyFilesBench PoolTreeBench QueueBench RemoteListingBench
             WebDavTransferBench S3TransferBench SftpTransferBench PaneFillBench ListingParserBench)
fi
report=$build/bench-report.txt
rounds=$build/bench-rounds.log
: >"$report"
: >"$rounds"

say() { echo "$*" | tee -a "$report"; }

load=$(cut -d' ' -f1 /proc/loadavg)
say "Benchmarks of $(git -C "$(dirname "$0")/.." log -1 --format='%h %cd' --date=iso 2>/dev/null || echo 'this tree')"
say "on $(nproc) cores, load average $load at the start"
if awk "BEGIN { exit !($load >= 2) }"; then
    say "The machine is busy (load average 2 or more): the figures below are indicative only."
fi
status=0
for bench in "${benches[@]}"; do
    program=$build/bench/$bench
    if [ ! -x "$program" ]; then
        say ""
        say "== $bench: not built"
        status=1
        continue
    fi
    say ""
    say "== $bench (load average $(cut -d' ' -f1-3 /proc/loadavg) at its start)"
    echo "== $bench" >>"$rounds"
    if [ "$bench" = ListingParserBench ]; then
        # A throughput of the parser alone, with no peer: Google Benchmark's own table.
        "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>>"$rounds" | tee -a "$report"
    else
        "$program" 2> >(tee -a "$rounds" >&2) | tee -a "$report"
    fi
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
say ""
say "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "The report is in $report."
exit $status
