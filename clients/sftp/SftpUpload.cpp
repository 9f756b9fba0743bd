/*
 * Sends a file as a stream of write requests, using a fixed set of buffer slots to limit how many
 * are unanswered. Fill takes a free slot, loads it from the source and sends it; OnReply matches
 * the answer by id, returns the slot and counts the bytes. The run completes once the source is at
 * its end and no write is outstanding.
 */
#include "clients/sftp/SftpUpload.h"

#include "clients/sftp/SftpProtocol.h"

#include <algorithm>

std::size_t SftpUpload::SlotBytes(std::size_t blockSize) {
    return kHeaderRoom + blockSize;
}

SftpUpload::SftpUpload(SftpChannel& channel, std::string handle, std::uint64_t start, std::size_t blockSize,
                       int slots, char* buffer)
    : SftpPipeline(channel), iHandle(std::move(handle)), iNext(start),
      iBlockSize(std::min(blockSize, sftp::kMaxOutgoingMessage - kHeaderRoom)),
      iSlotBytes(SlotBytes(blockSize)), iBuffer(buffer) {
    // Pushed in descending order so that slot 0 is on top: three slots go in as 2, 1, 0.
    for (int slot = std::max(slots, 1) - 1; slot >= 0; --slot)
        iFree.push_back(slot);
}

void SftpUpload::OnReply(std::uint32_t id, std::uint8_t type, SftpReader& body) {
    const auto found = iWrites.find(id);
    if (found == iWrites.end()) return;
    const auto [slot, length] = found->second;
    iWrites.erase(found);
    // The slot comes back whatever the answer says, even after an earlier failure.
    iFree.push_back(slot);
    if (iFailure != End::Complete) return;
    std::uint32_t status = sftp::kFailure;
    if (type == sftp::kStatus && body.Uint32(&status) && status == sftp::kOk) {
        iTaken += length;
        if (iTakenCallback && *iTakenCallback) (*iTakenCallback)(length);
        return;
    }
    // A reply of another type, or one too short for a code, is reported with the preset kFailure.
    Refuse(type, status, &body);
}

void SftpUpload::Abandon() {
    for (const auto& [id, slot] : iWrites)
        iChannel.Forget(id);
    iWrites.clear();
}

void SftpUpload::Fill(const Source& source) {
    const std::size_t header = SftpMessage::WriteHeaderLength(iHandle);
    while (!iAtEnd && !iFree.empty()) {
        // The slot is only looked at here and popped once there is data, so it stays free at the
        // end of the source or on a local failure.
        const int slot = iFree.back();
        char* data = iBuffer + std::size_t(slot) * iSlotBytes + kHeaderRoom;
        const long got = source(data, iBlockSize);
        if (got < 0) {
            iFailure = End::LocalFailed;
            return;
        }
        if (got == 0) {
            iAtEnd = true;
            return;
        }
        iFree.pop_back();
        const std::uint32_t id = iChannel.NewId();
        // The header ends exactly where the data begins, so it must fit in kHeaderRoom. With a
        // 4-byte handle it takes 29 bytes and starts 512 - 29 = 483 bytes into the slot.
        char* message = data - header;
        SftpMessage::WriteHeader(message, id, iHandle, iNext, static_cast<std::uint32_t>(got));
        // Recorded before sending, because OnReply ignores ids it cannot find here.
        iWrites[id] = {slot, static_cast<std::size_t>(got)};
        // Advances by what the source gave, so a short block leaves no gap in the file.
        iNext += static_cast<std::uint64_t>(got);
        if (!iChannel.Send(message, header + static_cast<std::size_t>(got), id, this)) return;
    }
}

SftpUpload::End SftpUpload::Run(const Source& source, const OnTaken& taken,
                                const std::function<bool()>& stopSeen, const SftpChannel::WaitRule& wait) {
    // Points at the caller's object, so it is set only while Run is active.
    iTakenCallback = &taken;
    const End end =
        Drive([&] { Fill(source); }, [this] { return iAtEnd && iWrites.empty(); }, stopSeen, wait);
    iTakenCallback = nullptr;
    return end;
}
