// Operations that other parts of the engine supply: listings, transfers, the remaining folder
// operations, the composite commands and the server-to-server copy. Until they are there each
// one fails the same clean way (FtpUnknownErr and a transcript line), so a command that needs
// one ends with a clear error instead of a false success.
#include "engine/CFtpClient.h"

// None of the parameters is used, so they have types without names. The list stays as the caller
// passed it: test the result before reading it, since an empty list alone would look like an empty
// folder.
bool CFtpClient::ReadListing(bool, CFileInfoList*, const QString&, const char*, const char*) {
    return NotAvailable("ReadListing");
}

bool CFtpClient::ListCurrentDir(CFileInfoList*, const char*, bool) {
    return NotAvailable("ListCurrentDir");
}

bool CFtpClient::ListDir(CFileInfoList*, bool) {
    return NotAvailable("ListDir");
}

bool CFtpClient::ChangeDirAndGetCurrent() {
    return NotAvailable("ChangeDirAndGetCurrent");
}

bool CFtpClient::ChangeDirUp() {
    return NotAvailable("ChangeDirUp");
}

bool CFtpClient::MakeDir(const XString*) {
    return NotAvailable("MakeDir");
}

bool CFtpClient::Download() {
    return NotAvailable("Download");
}

bool CFtpClient::Upload() {
    return NotAvailable("Upload");
}

bool CFtpClient::MoveItems() {
    return NotAvailable("MoveItems");
}

bool CFtpClient::DeleteItems() {
    return NotAvailable("DeleteItems");
}

bool CFtpClient::RenameItem(const XString*, const XString*, bool) {
    return NotAvailable("RenameItem");
}

bool CFtpClient::SetPermissions(const XString*, const XString*) {
    return NotAvailable("SetPermissions");
}

bool CFtpClient::SetOwnerGroup() {
    return NotAvailable("SetOwnerGroup");
}

bool CFtpClient::SetPermissionsRecursive(CFileInfoList*, bool, int, bool* allApplied) {
    // Set before the failure is reported, so a caller that looks at the flag without testing the
    // result still reads that not everything was applied. The pointer may be null when the caller
    // does not ask.
    if (allApplied) *allApplied = false;
    return NotAvailable("SetPermissionsRecursive");
}

bool CFtpClient::SetItemPermissions(FileInfoClass*, bool* applied) {
    // The same rule for a single item: false says that nothing was applied, and the item itself is
    // left alone.
    if (applied) *applied = false;
    return NotAvailable("SetItemPermissions");
}

bool CFtpClient::GetFileSize() {
    return NotAvailable("GetFileSize");
}

bool CFtpClient::ListCurrentDirRetrying(CFileInfoList*, bool, bool, bool, const char*, bool) {
    return NotAvailable("ListCurrentDirRetrying");
}

bool CFtpClient::DeleteFile(const XString&) {
    return NotAvailable("DeleteFile");
}

bool CFtpClient::RemoveDir(const XString&) {
    return NotAvailable("RemoveDir");
}

bool CFtpClient::QueryFileSize(const XString&, std::uint64_t* size) {
    // An empty file has the size 0 too, so it is the result, not the number, that tells the size
    // is unknown.
    if (size) *size = 0;
    return NotAvailable("QueryFileSize");
}

bool CFtpClient::ResolveLink(const XString&, const XString&, int* kind, XString*, const QString&) {
    // The kind is put to 0 so that no older value is taken for an answer; the string for the
    // target is left untouched.
    if (kind) *kind = 0;
    return NotAvailable("ResolveLink");
}

bool CFtpClient::UploadFolderContents(const QString&, const XString&, bool, bool, std::uint64_t* bytes) {
    // No bytes have moved, so a caller that adds the count to a total adds nothing.
    if (bytes) *bytes = 0;
    return NotAvailable("UploadFolderContents");
}

bool CFtpClient::UploadList(CFileInfoList*, CFileInfoList*, const XString*) {
    return NotAvailable("UploadList");
}

// Neither output is written here; both keep what the caller put in them and mean nothing after
// this result.
bool CFtpClient::MakeAndEnterDir(bool*, const XString&, QString*) {
    return NotAvailable("MakeAndEnterDir");
}

int CFtpClient::CheckUploadConflict(CFileInfoList*, XString*, bool, bool*, std::uint64_t, const UTCDateTime&,
                                    std::uint64_t* restartOffset, bool, int) {
    // With the offset at 0, a value left from an earlier item cannot make a later transfer start
    // in the middle of a file.
    if (restartOffset) *restartOffset = 0;
    NotAvailable("CheckUploadConflict");
    // The result is a number rather than a success flag, so the failure needs a value of its own;
    // returning false here would turn into 0.
    return -1;
}

bool CFtpClient::UploadFile(const QString&, const QString&, const XString&, bool, std::uint64_t, double,
                            const QString&, FileInfoClass*) {
    return NotAvailable("UploadFile");
}

bool CFtpClient::StoreFile(const QString&, const QString&, const XString&, std::uint64_t, FileInfoClass*) {
    return NotAvailable("StoreFile");
}

bool CFtpClient::RetrieveFile(const XString&, const QString&, const QString&, const XString&, std::uint64_t,
                              bool, const UTCDateTime&, const XString&, bool, bool) {
    return NotAvailable("RetrieveFile");
}

bool CFtpClient::DownloadList(CFileInfoList*, const QString&, int, const QString&, const XString*, bool) {
    return NotAvailable("DownloadList");
}

std::uint64_t CFtpClient::CalculateSize(CFileInfoList*, int, bool* complete, const XString*, bool* isFolder) {
    // The size returned below has no value that means failure, so the caller has to look at this
    // flag: 0 with complete false is an unknown size, not an empty list.
    if (complete) *complete = false;
    if (isFolder) *isFolder = false;
    NotAvailable("CalculateSize");
    return 0;
}

bool CFtpClient::ListNamedDir() {
    return NotAvailable("ListNamedDir");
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
