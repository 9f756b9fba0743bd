#include "clients/sftp/SftpUpload.h"

#include "clients/sftp/SftpProtocol.h"

#include <algorithm>

std::size_t SftpUpload::SlotBytes(std::size_t blockSize) {
    return kHeaderRoom + blockSize;
}

SftpUpload::SftpUpload(SftpChannel& channel, std::string handle, std::uint64_t start, std::size_t blockSize,
                       int slots, char* buffer)
    : iChannel(channel), iHandle(std::move(handle)), iNext(start),
      iBlockSize(std::min(blockSize, sftp::kMaxOutgoingMessage - kHeaderRoom)),
      iSlotBytes(SlotBytes(blockSize)), iBuffer(buffer) {
    for (int slot = std::max(slots, 1) - 1; slot >= 0; --slot)
        iFree.push_back(slot);
}

void SftpUpload::OnReply(std::uint32_t id, std::uint8_t type, SftpReader& body) {
    const auto found = iWrites.find(id);
    if (found == iWrites.end()) return;
    const auto [slot, length] = found->second;
    iWrites.erase(found);
    iFree.push_back(slot);
    if (iFailure != End::Complete) return;
    std::uint32_t status = sftp::kFailure;
    if (type == sftp::kStatus && body.Uint32(&status) && status == sftp::kOk) {
        iTaken += length;
        if (iTakenCallback && *iTakenCallback) (*iTakenCallback)(length);
        return;
    }
    iRefusal = SftpChannel::Reply{};
    iRefusal.type = type;
    iRefusal.status = status;
    std::string_view message;
    if (type == sftp::kStatus && body.Left() > 0 && body.String(&message)) iRefusal.message.assign(message);
    iFailure = End::RemoteFailed;
}

void SftpUpload::Abandon() {
    for (const auto& [id, slot] : iWrites)
        iChannel.Forget(id);
    iWrites.clear();
}

SftpUpload::End SftpUpload::Run(const Source& source, const OnTaken& taken,
                                const std::function<bool()>& stopSeen, const SftpChannel::WaitRule& wait) {
    iTakenCallback = &taken;
    const std::size_t header = SftpMessage::WriteHeaderLength(iHandle);
    bool atEnd = false;
    End end = End::Complete;
    for (;;) {
        if (iFailure != End::Complete) {
            end = iFailure;
            break;
        }
        if (iChannel.IsLost()) {
            end = End::Lost;
            break;
        }
        if (stopSeen()) {
            end = End::Stopped;
            break;
        }
        while (!atEnd && !iFree.empty()) {
            const int slot = iFree.back();
            char* data = iBuffer + std::size_t(slot) * iSlotBytes + kHeaderRoom;
            const long got = source(data, iBlockSize);
            if (got < 0) {
                iFailure = End::LocalFailed;
                break;
            }
            if (got == 0) {
                atEnd = true;
                break;
            }
            iFree.pop_back();
            const std::uint32_t id = iChannel.NewId();
            char* message = data - header;
            SftpMessage::WriteHeader(message, id, iHandle, iNext, static_cast<std::uint32_t>(got));
            iWrites[id] = {slot, static_cast<std::size_t>(got)};
            iNext += static_cast<std::uint64_t>(got);
            if (!iChannel.Send(message, header + static_cast<std::size_t>(got), id, this)) break;
        }
        if (iFailure != End::Complete) continue;
        if (atEnd && iWrites.empty()) break;
        if (!iChannel.Pump(SftpChannel::kSliceMs)) continue;
        if (!wait(iChannel.LastActivity())) {
            end = End::Stopped;
            break;
        }
    }
    if (end != End::Complete) Abandon();
    iTakenCallback = nullptr;
    return end;
}
