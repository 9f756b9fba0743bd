// Listing parser throughput: a Unix listing of 1,000,000 lines read the way a client reads it,
// in 64 KiB chunks, into a file list.
#include "engine/text/CTextConverter.h"
#include "engine/core/EngineGlobals.h"
#include "engine/listing/ListingParser.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a synthetic listing in memory and times ListingParser over it, with plain names, with
// some non-ASCII names and with hidden names. Each benchmark function passes its two flags to
// ParseListing, which makes the text and the parser before the timed loop and reuses both in every
// iteration. A wrong entry count after the loop turns the result into an error.
constexpr int kLines = 1000000;
constexpr size_t kChunk = 64 * 1024;

std::string MakeListing(bool nonAscii, bool hidden) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The fixed seed gives repeated runs the same listing. Neither flag affects the draws, so the
    // variants differ in their names alone.
    std::mt19937 random(42);
    std::string text;
    text.reserve(size_t(kLines) * 72);
    text += "total 123456\r\n";
    char line[256];
    for (int i = 0; i < kLines; ++i) {
        const bool folder = random() % 10 == 0;
        const char* month = months[random() % 12];
        // Days stop at 28, so the date exists in every month.
        const unsigned day = 1 + random() % 28;
        char when[16];
        if (random() % 2)
            std::snprintf(when, sizeof when, "%02u:%02u", unsigned(random() % 24), unsigned(random() % 60));
        else
            std::snprintf(when, sizeof when, " %u", 2000 + unsigned(random() % 24));
        // The index keeps names distinct: a file at i = 4 with nonAscii set is named
        // résuméfile_0000004.txt.
        std::snprintf(line, sizeof line, "%s %3u %-8s %-8s %10llu %s %2u %5s %s%s%s_%07d.%s\r\n",
                      folder ? "drwxr-xr-x" : "-rw-r--r--", 1 + unsigned(random() % 4), "webuser", "www-data",
                      static_cast<unsigned long long>(random() % 100000000), month, day, when,
                      hidden ? "." : "", nonAscii && i % 4 == 0 ? "r\xc3\xa9sum\xc3\xa9" : "report",
                      folder ? "dir" : "file", i, folder ? "d" : "txt");
        text += line;
    }
    return text;
}

void ParseListing(benchmark::State& state, bool nonAscii, bool hidden) {
    EngineGlobals::Init();
    const std::string listing = MakeListing(nonAscii, hidden);
    // The settings take a raw pointer to the decoder, so it is declared before the parser and
    // outlives it.
    auto decoder = CTextConverter::Make(kStringEncodingUTF8, CTextConverter::Direction::Decode);
    ListingParser::Settings settings;
    settings.nameDecoder = decoder.get();
    settings.showLinks = true;
    ListingParser parser(settings);
    std::vector<char> buffer(kChunk);
    int64_t entries = 0;
    for (auto _ : state) {
        CFileInfoList list;
        parser.StartListing(kListingFormatUnknown, static_cast<int64_t>(std::time(nullptr)));
        // Bytes of an unfinished line, left at the front of the buffer by ParseChunk. With 30
        // kept, the next copy starts at byte 30 and takes at most 65,506.
        size_t kept = 0;
        for (size_t offset = 0; offset < listing.size();) {
            // A full buffer would make n zero, and the loop would never advance.
            if (kept == buffer.size()) {
                state.SkipWithError("a line longer than the buffer");
                break;
            }
            const size_t n = std::min(buffer.size() - kept, listing.size() - offset);
            std::copy_n(listing.data() + offset, n, buffer.data() + kept);
            offset += n;
            bool failed = false;
            kept = parser.ParseChunk(buffer.data(), kept + n, list, failed);
            if (failed) state.SkipWithError("listing failed");
        }
        entries = list.GetCount();
        // Emptying the list stays off the clock; the count is read first.
        state.PauseTiming();
        list.RemoveAll();
        state.ResumeTiming();
    }
    // The leading total line makes no entry, so kLines is exact.
    if (entries != (hidden ? 0 : kLines)) state.SkipWithError("lines were lost");
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(listing.size()));
}

void BM_UnixListingAscii(benchmark::State& state) {
    ParseListing(state, false, false);
}
void BM_UnixListingQuarterNonAscii(benchmark::State& state) {
    ParseListing(state, true, false);
}
// Every name hidden and hidden names off: the columns are taken apart, no entry is made.
void BM_UnixListingColumnsOnly(benchmark::State& state) {
    ParseListing(state, false, true);
}

} // namespace

BENCHMARK(BM_UnixListingAscii)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_UnixListingQuarterNonAscii)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_UnixListingColumnsOnly)->Unit(benchmark::kMillisecond)->MinTime(3);

BENCHMARK_MAIN();
