// The owning list of file entries: listings, the items of a command, the rows of a transfer and
// search results all travel as one, and every holder keeps its own deep copy. A cursor makes a
// loop over the indexes in order cost constant time per step.
//
// Storage: a listing holds up to millions of entries, so the list keeps its nodes together with
// their entries in blocks of its own (one allocation for many entries, freed block by block)
// instead of two heap objects per entry. Entries made by the list (AddNew, copies) live there;
// an entry handed over with Add or AddFirst stays the heap object it was, and only its node is
// the list's. Either way an entry keeps its address while it is in the list.
#pragma once

#include "engine/records/FileInfoClass.h"
#include "engine/text/DateTime.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

// One node of the list.
struct SFileInfo {
    FileInfoClass* info = nullptr;
    SFileInfo* next = nullptr;
};

class CFileInfoList {
public:
    CFileInfoList() = default;
    // Deep copies.
    CFileInfoList(const CFileInfoList& other) { Assign(other); }
    CFileInfoList& operator=(const CFileInfoList& other) {
        Assign(other);
        return *this;
    }
    virtual ~CFileInfoList();

    void InitWithCopy(const CFileInfoList& other) { Assign(other); }
    // Exchanges the entries (and the storage) of the two lists at no cost; both cursors go to the
    // first entry.
    void Swap(CFileInfoList& other) noexcept;
    // Replaces the entries by copies of the other list's, in order; the cursor goes to the
    // first. Assigning a list to itself changes nothing.
    void Assign(const CFileInfoList& other);
    void RemoveAll();
    // The same, but the list keeps its storage for entries made next (a relisting into the same
    // list then reuses the memory of the listing before) until ReleaseSpareStorage or RemoveAll.
    void RemoveAllKeepingStorage();
    void ReleaseSpareStorage();

    // The list takes the entry over. False for none.
    bool Add(std::unique_ptr<FileInfoClass> entry);
    bool AddFirst(std::unique_ptr<FileInfoClass> entry);
    // Appends an entry with every member at its default, made in the list's own storage (the
    // cheap way to fill a long list), and answers it.
    FileInfoClass* AddNew();
    // Appends a copy of the entry, made in the list's own storage.
    FileInfoClass* AddCopy(const FileInfoClass& entry);

    // Start with index 0 and call until false: each call gives the entry at the index and
    // advances the index (also past the end).
    bool GetNext(FileInfoClass*& entry, int& index);

    int GetCount() const { return iCount; }
    bool IsEmpty() const { return iList == nullptr; }
    bool HasItemAt(int index) const { return index >= 0 && index < iCount; }

    // Byte-wise; a null text finds an empty name.
    FileInfoClass* FindByName(const char* name) const;
    // Exact; entries without a display name never match, nor does a null string.
    FileInfoClass* FindByDisplayName(const QString& name) const;
    FileInfoClass* FindByItemID(uint64_t itemID) const;

    // Destroys the node holding exactly this entry; true when it was found. Either way the
    // cursor goes back to the head.
    bool Remove(const FileInfoClass* entry);
    void RemoveFirst();
    // Destroys every entry for which `drop` answers true, keeping the others in order; the
    // cursor goes back to the head. Answers how many went.
    template <typename Predicate>
    int RemoveWhere(Predicate drop);

    // Gives a leading ".." entry (the listed folder itself) the folder's date.
    void SetFolderDate(const DateRecord& date);

private:
    struct Slot;
    struct Block;

    void ResetCursor() {
        iGetPtr = iList;
        iGetIndex = 0;
    }
    // A node from the free slots or the newest block; its entry is not set.
    SFileInfo* NewNode();
    // Destroys the node's entry and gives its slot back.
    void FreeNode(SFileInfo* node);
    void Append(SFileInfo* node);

    SFileInfo* iList = nullptr;
    SFileInfo* iLast = nullptr;
    SFileInfo* iGetPtr = nullptr; // null at the end, else the node at iGetIndex
    int32_t iCount = 0;
    int32_t iGetIndex = 0;

    Block* iBlocks = nullptr;   // the newest first
    Block* iSpare = nullptr;    // kept by RemoveAllKeepingStorage, the oldest first
    SFileInfo* iFree = nullptr; // slots given back, chained through `next`
};

template <typename Predicate>
int CFileInfoList::RemoveWhere(Predicate drop) {
    int removed = 0;
    SFileInfo* previous = nullptr;
    for (SFileInfo* node = iList; node;) {
        SFileInfo* const next = node->next;
        if (drop(*node->info)) {
            (previous ? previous->next : iList) = next;
            if (iLast == node) iLast = previous;
            FreeNode(node);
            --iCount;
            ++removed;
        } else {
            previous = node;
        }
        node = next;
    }
    ResetCursor();
    return removed;
}
