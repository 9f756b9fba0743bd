// Listing lines as a server sends them, in every format: the first byte picks the format the
// parser starts with (or detection) and its switches, the rest is the listing, fed in chunks
// the way the data connection delivers it.
#include "engine/listing/ListingParser.h"
#include "engine/records/CFileInfoList.h"
#include "engine/text/CTextConverter.h"
#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<CTextConverter> kUtf8 =
        CTextConverter::Make(kStringEncodingUTF8, CTextConverter::Direction::Decode);
    static const std::unique_ptr<CTextConverter> kShiftJis =
        CTextConverter::Make(kStringEncodingShiftJIS, CTextConverter::Direction::Decode);

    fuzz::Input in{data, size};
    const uint8_t switches = in.Take();
    const uint8_t chunkSwitch = in.Take();
    static constexpr ListingFormat kFormats[] = {kListingFormatUnknown, kListingFormatUnix, kListingFormatDos,
                                                 kListingFormatVms, kListingFormatUnixNoGroup};

    ListingParser::Settings settings;
    settings.showHidden = switches & 0x08;
    settings.showLinks = switches & 0x10;
    settings.percentDecode = switches & 0x20;
    settings.nameDecoder = (switches & 0x40) ? kUtf8.get() : (switches & 0x80) ? kShiftJis.get() : nullptr;
    settings.systemType = XString((switches & 0x01) ? "VMS" : "UNIX Type: L8");
    ListingParser parser(settings);
    // A fixed moment: the year fix-up of dates must not depend on the day the fuzzer runs.
    parser.StartListing(kFormats[(switches >> 1) % 5], 1'700'000'000);

    CFileInfoList list;
    // The data connection hands over blocks of any size; a line may span blocks.
    const size_t chunk = 1 + chunkSwitch * 17;
    std::vector<char> buffer(chunk + 65536);
    size_t kept = 0;
    bool failed = false;
    while (in.size > 0 && !failed) {
        const size_t take = std::min(chunk, in.size);
        if (kept + take > buffer.size()) kept = 0; // an endless line: the caller drops it
        std::memcpy(buffer.data() + kept, in.data, take);
        in.data += take;
        in.size -= take;
        kept = parser.ParseChunk(buffer.data(), kept + take, list, failed);
    }
    if (kept > 0 && !failed) parser.TakeLine(std::string_view(buffer.data(), kept), list);
    return 0;
}
