// Operations that other parts of the engine supply: uploads, the composite commands and the
// server-to-server copy. Until they are there each one fails the same clean
// way (FtpUnknownErr and a transcript line), so a command that needs one ends with a clear
// error instead of a false success.
#include "engine/ftp/CFtpClient.h"

bool CFtpClient::ListNamedDir() {
    // A pane's sub-folder listing: the two markers ask for a fresh listing, without the cache;
    // afterwards the command path holds the whole request again, marker included, so that the
    // pane finds the row it asked for.
    static constexpr char kExpand[] = "*#sta1#poz#*";
    static constexpr char kRefresh[] = "*#sta2#poz#*";
    static constexpr size_t kMarkerLength = sizeof(kExpand) - 1;
    const XString request = iCmdPath;
    const std::string_view text = request.View();
    const bool marked = text.size() >= kMarkerLength && (text.substr(0, kMarkerLength) == kExpand ||
                                                         text.substr(0, kMarkerLength) == kRefresh);
    if (marked) iCmdPath = XString::FromBytes(text.data() + kMarkerLength, text.size() - kMarkerLength);
    const bool listed = ListDir(nullptr, !marked);
    iCmdPath = request;
    return listed;
}

bool CFtpClient::FolderSize() {
    return NotAvailable("FolderSize");
}

bool CFtpClient::FindItems() {
    return NotAvailable("FindItems");
}

bool CFtpClient::RawCommand() {
    return NotAvailable("RawCommand");
}

bool CFtpClient::SizesOfList() {
    return NotAvailable("SizesOfList");
}

bool CFtpClient::PermissionsByMasks() {
    return NotAvailable("PermissionsByMasks");
}

bool CFtpClient::QueuedFolderStep(ECommands) {
    return NotAvailable("QueuedFolderStep");
}

bool CFtpClient::StartReceivingCopy() {
    return NotAvailable("StartReceivingCopy");
}

bool CFtpClient::StartSendingCopy() {
    return NotAvailable("StartSendingCopy");
}
