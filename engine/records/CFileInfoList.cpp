#include "engine/records/CFileInfoList.h"

#include <cstring>

CFileInfoList::~CFileInfoList() {
    RemoveAll();
}

void CFileInfoList::Assign(const CFileInfoList& other) {
    if (&other == this) return;
    RemoveAll();
    for (const SFileInfo* node = other.iList; node; node = node->next)
        Add(std::make_unique<FileInfoClass>(*node->info));
    ResetCursor();
}

void CFileInfoList::RemoveAll() {
    SFileInfo* node = iList;
    while (node) {
        SFileInfo* next = node->next;
        delete node->info;
        delete node;
        node = next;
    }
    iList = iLast = iGetPtr = nullptr;
    iCount = iGetIndex = 0;
}

bool CFileInfoList::Add(std::unique_ptr<FileInfoClass> entry) {
    if (!entry) return false;
    auto* node = new SFileInfo{entry.release(), nullptr};
    if (iLast)
        iLast->next = node;
    else
        iList = node;
    iLast = node;
    // A cursor standing at the end now stands on the new node, so the loop that reached the
    // end finds the new entry at its next index.
    if (!iGetPtr && iGetIndex == iCount) iGetPtr = node;
    ++iCount;
    return true;
}

bool CFileInfoList::AddFirst(std::unique_ptr<FileInfoClass> entry) {
    if (!entry) return false;
    iList = new SFileInfo{entry.release(), iList};
    if (!iLast) iLast = iList;
    ++iCount;
    ResetCursor();
    return true;
}

bool CFileInfoList::GetNext(FileInfoClass*& entry, int& index) {
    const int at = index++;
    entry = nullptr;
    if (at < 0 || at >= iCount) return false;
    if (iGetPtr && at == iGetIndex) {
        entry = iGetPtr->info;
        iGetPtr = iGetPtr->next;
        ++iGetIndex;
        return true;
    }
    if (iGetPtr && iGetPtr->next && at == iGetIndex + 1) {
        iGetPtr = iGetPtr->next;
        ++iGetIndex;
        entry = iGetPtr->info;
        return true;
    }
    const SFileInfo* node = iList;
    for (int i = 0; i < at; ++i)
        node = node->next;
    entry = node->info;
    return true;
}

FileInfoClass* CFileInfoList::FindByName(const char* name) const {
    const std::string_view wanted = name ? std::string_view(name) : std::string_view();
    for (const SFileInfo* node = iList; node; node = node->next)
        if (node->info->iName.View() == wanted) return node->info;
    return nullptr;
}

FileInfoClass* CFileInfoList::FindByDisplayName(const QString& name) const {
    if (name.isNull()) return nullptr;
    for (const SFileInfo* node = iList; node; node = node->next) {
        const CString& shown = node->info->iDisplayName;
        if (!shown.IsNull() && shown.Value() == name) return node->info;
    }
    return nullptr;
}

FileInfoClass* CFileInfoList::FindByItemID(uint64_t itemID) const {
    for (const SFileInfo* node = iList; node; node = node->next)
        if (node->info->iItemID == itemID) return node->info;
    return nullptr;
}

bool CFileInfoList::Remove(const FileInfoClass* entry) {
    bool found = false;
    SFileInfo* previous = nullptr;
    for (SFileInfo* node = iList; node; previous = node, node = node->next) {
        if (node->info != entry) continue;
        (previous ? previous->next : iList) = node->next;
        if (iLast == node) iLast = previous;
        delete node->info;
        delete node;
        --iCount;
        found = true;
        break;
    }
    ResetCursor();
    return found;
}

void CFileInfoList::RemoveFirst() {
    if (SFileInfo* head = iList) {
        iList = head->next;
        if (iLast == head) iLast = nullptr;
        delete head->info;
        delete head;
        --iCount;
    }
    ResetCursor();
}

void CFileInfoList::SetFolderDate(const DateRecord& date) {
    if (!iList || !iList->info->iName.IsEqual("..")) return;
    UTCDateTime time;
    if (DateRecordToUTCDateTime(time, date)) iList->info->iTime = time;
}
