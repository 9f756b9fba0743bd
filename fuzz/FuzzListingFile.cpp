// The listing exchange file as the offline cache reads it back: any bytes, read in full, and
// what was read written again.
#include "engine/listing/ListingFile.h"
#include "engine/records/CFileInfoList.h"

#include <cstdio>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (file == nullptr) return 0;
    CFileInfoList list;
    ListingFile::ReadListingFile(list, file, nullptr);
    std::fclose(file);

    char* written = nullptr;
    size_t writtenSize = 0;
    FILE* out = open_memstream(&written, &writtenSize);
    if (out == nullptr) return 0;
    ListingFile::WriteListingFile(list, out);
    std::fclose(out);
    std::free(written);
    return 0;
}
