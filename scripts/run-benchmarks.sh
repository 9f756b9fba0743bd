#!/usr/bin/env bash
# Runs every benchmark in bench/ one after another, each in interleaved rounds beside the programs
# it is measured against, and ends with one table of every pair: each side's median, the median of
# the per-round ratios with their spread, and the load average through the rounds. The whole
# report goes to <build>/bench-report.txt, the rounds as they run to <build>/bench-rounds.log.
# Figures count only from a quiet machine (a load average under 2).
#
# Usage: scripts/run-benchmarks.sh [build folder] [benchmark ...]
# The sizes that keep a whole run near 15 minutes, each a setting of its own here:
#   MORLU_BENCH_MIB (512: the big file of the transfers), MORLU_BENCH_LISTING_ENTRIES (500,000:
#   the remote listing), MORLU_BENCH_PANE_ENTRIES (200,000: the panes), MORLU_BENCH_PEER_ENTRIES
#   (25,000: the pane beside QFileSystemModel).
# Read by the benchmarks themselves (see each one's header): MORLU_BENCH_ROUNDS (5),
# MORLU_BENCH_ONLY, MORLU_BENCH_SERVER_CORES, MORLU_BENCH_CLIENT_CORES, MORLU_BENCH_SEED, ...
set -u
build=${1:-build}
shift || true
benches=("$@")
if [ ${#benches[@]} -eq 0 ]; then
    benches=(FtpTransferBench FtpManyFilesBench PoolTreeBench QueueBench RemoteListingBench
             WebDavTransferBench S3TransferBench SftpTransferBench PaneFillBench ListingParserBench)
fi
export MORLU_BENCH_MIB=${MORLU_BENCH_MIB:-512}
listingEntries=${MORLU_BENCH_LISTING_ENTRIES:-500000}
paneEntries=${MORLU_BENCH_PANE_ENTRIES:-200000}
export MORLU_BENCH_PEER_ENTRIES=${MORLU_BENCH_PEER_ENTRIES:-25000}

report=$build/bench-report.txt
rounds=$build/bench-rounds.log
summary=$build/bench-summary.tsv
: >"$report"
: >"$rounds"
: >"$summary"
export MORLU_BENCH_SUMMARY=$(realpath "$summary")

say() { echo "$*" | tee -a "$report"; }

started=$(date +%s)
load=$(cut -d' ' -f1 /proc/loadavg)
say "Benchmarks of $(git -C "$(dirname "$0")/.." log -1 --format='%h %cd' --date=iso 2>/dev/null || echo 'this tree')"
say "on $(nproc) cores, load average $load at the start; big file ${MORLU_BENCH_MIB} MiB, listing of" \
    "$listingEntries entries, panes of $paneEntries (beside QFileSystemModel $MORLU_BENCH_PEER_ENTRIES)"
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
    benchStart=$(date +%s)
    case $bench in
        ListingParserBench)
            # A throughput of the parser alone, with no peer: Google Benchmark's own table.
            "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>>"$rounds" |
                tee -a "$report" ;;
        RemoteListingBench)
            MORLU_BENCH_ENTRIES=$listingEntries "$program" 2> >(tee -a "$rounds" >&2) | tee -a "$report" ;;
        PaneFillBench)
            MORLU_BENCH_ENTRIES=$paneEntries QT_QPA_PLATFORM=offscreen "$program" 2> >(tee -a "$rounds" >&2) |
                tee -a "$report" ;;
        *)
            "$program" 2> >(tee -a "$rounds" >&2) | tee -a "$report" ;;
    esac
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
    say "($bench took $(( $(date +%s) - benchStart )) s)"
done

say ""
say "== Every pair: ours against each peer (the peer's time over ours per round; above 1 when ours is faster)"
awk -F'\t' 'BEGIN {
        printf "%-72s %-38s %-32s %9s %9s %-20s %5s  %s\n", "table", "ours", "peer", "ours s", "peer s",
            "ratio (spread)", "load", "our figures: median (highest)"
    }
    {
        ratio = $3 == "-" ? "-" : sprintf("%.2fx (%.2f-%.2f)", $6, $7, $8)
        peer = $3 == "-" ? "-" : sprintf("%.3f", $5)
        printf "%-72s %-38s %-32s %9.3f %9s %-20s %5.1f  %s\n", $1, $2, $3, $4, peer, ratio, $9, $10
    }' "$summary" | tee -a "$report"
say ""
say "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(( ($(date +%s) - started) / 60 )) minutes in all."
echo "The report is in $report."
exit $status
