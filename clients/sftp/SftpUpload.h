// Writes one open remote file with many write requests in flight: each block is read from its
// source straight into a slot behind the room for the request's header, so it is sent as one
// message without another copy, and a slot is filled again once the server has taken its block.
#pragma once

#include "clients/sftp/SftpPipeline.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class SftpUpload : public SftpPipeline {
public:
    // Fills `into` with at most `room` bytes to send: their count, 0 at the end, -1 for a local
    // failure.
    using Source = std::function<long(char* into, std::size_t room)>;
    // The server has taken a block of this many bytes.
    using OnTaken = std::function<void(std::size_t length)>;

    // The bytes of the slots: `slots` slots of SlotBytes(blockSize) bytes each.
    static std::size_t SlotBytes(std::size_t blockSize);

    // Writes from `start` on, in blocks of `blockSize` bytes (under the server's message limit),
    // `slots` of them in flight, in `buffer`.
    SftpUpload(SftpChannel& channel, std::string handle, std::uint64_t start, std::size_t blockSize,
               int slots, char* buffer);

    End Run(const Source& source, const OnTaken& taken, const std::function<bool()>& stopSeen,
            const SftpChannel::WaitRule& wait);
    // The bytes the server has taken.
    std::uint64_t TakenBytes() const { return iTaken; }
    void OnReply(std::uint32_t id, std::uint8_t type, SftpReader& body) override;

private:
    static constexpr std::size_t kHeaderRoom = 512;

    void Fill(const Source& source);
    void Abandon() override;

    std::string iHandle;
    std::uint64_t iNext;
    std::size_t iBlockSize;
    std::size_t iSlotBytes;
    char* iBuffer;
    std::vector<int> iFree;
    // Requests in flight: their slot and the length of their block.
    std::unordered_map<std::uint32_t, std::pair<int, std::size_t>> iWrites;
    std::uint64_t iTaken = 0;
    const OnTaken* iTakenCallback = nullptr;
    bool iAtEnd = false;
};
