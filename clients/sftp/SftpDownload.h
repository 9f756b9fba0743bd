// Reads one open remote file with many read requests in flight and hands its bytes on in the
// file's order. Replies may come in any order: one that comes in turn goes on in place, one
// that comes early waits in a buffer of its own. A read answered with fewer bytes than asked
// for is asked again for the rest; the file ends where the server says it does.
#pragma once

#include "clients/sftp/SftpPipeline.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class SftpDownload : public SftpPipeline {
public:
    // Takes the next bytes of the file (it may change them in place); false ends the download
    // as a local failure.
    using Sink = std::function<bool(char* bytes, std::size_t length)>;

    // The file's bytes from `start` on; `size` is the file's size as listed: the reads are cut
    // there, and one read past it learns whether the file ends there.
    SftpDownload(SftpChannel& channel, std::string handle, std::uint64_t start, std::uint64_t size,
                 std::size_t requestSize, int inFlight);

    End Run(const Sink& sink, const std::function<bool()>& stopSeen, const SftpChannel::WaitRule& wait);
    void OnReply(std::uint32_t id, std::uint8_t type, SftpReader& body) override;

private:
    // How many reads go out together.
    static constexpr int kBatch = 4;
    struct Read {
        std::uint64_t offset;
        std::uint32_t length;
    };
    bool Ask(std::uint64_t offset, std::uint32_t length);
    void Deliver(char* bytes, std::size_t length);
    void Fill();
    bool Done();
    void Abandon() override;

    std::string iHandle;
    std::uint64_t iNext;
    std::uint64_t iDelivered;
    std::uint64_t iSize;
    // Until a read past the listed size brings bytes.
    bool iSizeKnown = true;
    std::uint64_t iEnd = UINT64_MAX;
    std::size_t iRequestSize;
    int iMaxInFlight;
    // A read past the listed size is in flight: more follow only when it brings bytes.
    bool iProbing = false;
    std::unordered_map<std::uint32_t, Read> iReads;
    // Replies that came before their turn, by offset; their buffers are kept for the next ones.
    std::map<std::uint64_t, std::string> iEarly;
    std::vector<std::string> iSpare;
    const Sink* iSink = nullptr;
};
