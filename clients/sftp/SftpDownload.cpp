#include "clients/sftp/SftpDownload.h"

#include "clients/sftp/SftpProtocol.h"

#include <algorithm>

SftpDownload::SftpDownload(SftpChannel& channel, std::string handle, std::uint64_t start, std::uint64_t size,
                           std::size_t requestSize, int inFlight)
    : SftpPipeline(channel), iHandle(std::move(handle)), iNext(start), iDelivered(start), iSize(size),
      iRequestSize(std::min(requestSize, sftp::kMaxReadLength)), iMaxInFlight(std::max(inFlight, 1)) {}

bool SftpDownload::Ask(std::uint64_t offset, std::uint32_t length) {
    SftpMessage request(sftp::kRead, iChannel.NewId());
    request.String(iHandle).Uint64(offset).Uint32(length);
    iReads[request.Id()] = Read{offset, length};
    return iChannel.Send(request, this);
}

void SftpDownload::Deliver(char* bytes, std::size_t length) {
    if (iFailure != End::Complete) return;
    if (!(*iSink)(bytes, length)) {
        iFailure = End::LocalFailed;
        return;
    }
    iDelivered += length;
    // The replies that waited for this one follow it.
    while (!iEarly.empty() && iFailure == End::Complete) {
        const auto first = iEarly.begin();
        if (first->first > iDelivered) break;
        const bool inTurn = first->first == iDelivered;
        std::string data = std::move(first->second);
        iEarly.erase(first);
        if (inTurn) {
            if ((*iSink)(data.data(), data.size()))
                iDelivered += data.size();
            else
                iFailure = End::LocalFailed;
        }
        data.clear();
        iSpare.push_back(std::move(data));
    }
}

void SftpDownload::OnReply(std::uint32_t id, std::uint8_t type, SftpReader& body) {
    const auto found = iReads.find(id);
    if (found == iReads.end()) return;
    const Read read = found->second;
    iReads.erase(found);
    if (iFailure != End::Complete) return;

    if (type == sftp::kStatus) {
        std::uint32_t status = sftp::kFailure;
        body.Uint32(&status);
        if (status == sftp::kEof) {
            iEnd = std::min(iEnd, read.offset);
            iProbing = false;
            return;
        }
        Refuse(type, status, &body);
        return;
    }
    std::string_view data;
    if (type != sftp::kData || !body.String(&data) || data.size() > read.length) {
        Refuse(type, 0, nullptr,
               type == sftp::kData ? "The SFTP server answered a read with more bytes than it asked for"
                                   : nullptr);
        return;
    }
    if (data.empty()) {
        // Nothing where bytes were asked for: the file ends here.
        iEnd = std::min(iEnd, read.offset);
        iProbing = false;
        return;
    }
    if (iSizeKnown && read.offset >= iSize) {
        // The file has grown since it was listed: it is read on to its new end.
        iProbing = false;
        iSizeKnown = false;
    }
    // A short read in the middle of the file: the rest is asked for again.
    if (data.size() < read.length &&
        !Ask(read.offset + data.size(), static_cast<std::uint32_t>(read.length - data.size())))
        return;
    if (read.offset == iDelivered) {
        Deliver(const_cast<char*>(data.data()), data.size());
    } else if (read.offset > iDelivered) {
        std::string buffer;
        if (!iSpare.empty()) {
            buffer = std::move(iSpare.back());
            iSpare.pop_back();
        }
        buffer.assign(data);
        iEarly[read.offset] = std::move(buffer);
    }
}

void SftpDownload::Abandon() {
    for (const auto& [id, read] : iReads)
        iChannel.Forget(id);
    iReads.clear();
}

void SftpDownload::Fill() {
    // Reads go out a few at a time, in one packet: a packet for each read cost both sides more
    // per byte than the reads themselves.
    const int room = iMaxInFlight - static_cast<int>(iReads.size());
    if (room < std::min(kBatch, iMaxInFlight) && !iReads.empty()) return;
    // Keep the reads in flight, up to the listed size and one past it.
    iChannel.Hold();
    while (static_cast<int>(iReads.size()) < iMaxInFlight && iNext < iEnd && !iProbing) {
        std::uint64_t length = iRequestSize;
        if (iSizeKnown && iNext < iSize) length = std::min<std::uint64_t>(length, iSize - iNext);
        if (iSizeKnown && iNext >= iSize) iProbing = true;
        if (!Ask(iNext, static_cast<std::uint32_t>(length))) break;
        iNext += length;
    }
    iChannel.Release();
}

bool SftpDownload::Done() {
    if (!iReads.empty()) return false;
    if (iDelivered >= iEnd) return true;
    // Every read is answered, yet bytes before the end never came.
    if (iNext >= iEnd) Refuse(0, 0, nullptr, "The SFTP server left a part of the file out");
    return false;
}

SftpDownload::End SftpDownload::Run(const Sink& sink, const std::function<bool()>& stopSeen,
                                    const SftpChannel::WaitRule& wait) {
    iSink = &sink;
    const End end = Drive([this] { Fill(); }, [this] { return Done(); }, stopSeen, wait);
    iSink = nullptr;
    return end;
}
