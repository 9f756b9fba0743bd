/*
 * Keeps a singly linked list whose nodes sit in blocks, each beside the room for one entry. A new
 * node comes from the freed slots, then the newest block, then a spare block, and only then from a
 * fresh allocation. Nothing records whether an entry lives in its node's room or on the heap; the
 * code that destroys it compares addresses to find out. Removals, swaps and insertions at the
 * front send the cursor back to the head, while appending lets a running walk go on.
 */
#include "engine/records/CFileInfoList.h"

#include <QLatin1StringView>
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

// A node and the room for an entry made by the list.
struct CFileInfoList::Slot {
    // Has to stay the first member, because Of turns a node's address straight into its slot's.
    SFileInfo node;
    alignas(FileInfoClass) unsigned char room[sizeof(FileInfoClass)];

    static Slot* Of(SFileInfo* node) { return reinterpret_cast<Slot*>(node); }
    FileInfoClass* Room() { return reinterpret_cast<FileInfoClass*>(room); }
};

// Slots made at once. Blocks grow from a few slots (a command's item list) to 64 KiB (about 215
// listing lines), which the allocator keeps in its heap like any small allocation: a listing
// freed before the next one leaves its memory there for the next to reuse.
struct CFileInfoList::Block {
    static constexpr size_t kFirstSlots = 2;
    static constexpr size_t kMostBytes = size_t(64) << 10;
    // The three fields below, rounded up so that the first slot is aligned. With 8-byte fields and
    // an alignment of 8 this is (24 + 7) / 8 * 8 = 24.
    static constexpr size_t kHeader =
        (sizeof(Block*) + 2 * sizeof(size_t) + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot);
    static constexpr size_t kMostSlots = (kMostBytes - kHeader) / sizeof(Slot);

    Block* next;
    size_t capacity;
    size_t used;

    Slot* Slots() { return reinterpret_cast<Slot*>(reinterpret_cast<char*>(this) + kHeader); }

    static Block* Make(size_t capacity, Block* next) {
        void* memory = ::operator new(kHeader + capacity * sizeof(Slot), std::align_val_t(alignof(Slot)));
        return new (memory) Block{next, capacity, 0};
    }
    // Names the same alignment as Make, as aligned memory must go back through the matching
    // delete. The entries have to be destroyed before.
    static void Free(Block* block) { ::operator delete(block, std::align_val_t(alignof(Slot))); }
};

CFileInfoList::~CFileInfoList() {
    RemoveAll();
}

SFileInfo* CFileInfoList::NewNode() {
    if (SFileInfo* node = iFree) {
        iFree = node->next;
        node->next = nullptr;
        return node;
    }
    // Only the newest block can have unused slots; a block gets another in front of it only once
    // it is full.
    if (!iBlocks || iBlocks->used == iBlocks->capacity) {
        if (Block* spare = iSpare) {
            iSpare = spare->next;
            spare->next = iBlocks;
            // The count still stands from the block's former entries, so it starts over.
            spare->used = 0;
            iBlocks = spare;
        } else {
            // Sizes double from 2 to 4 to 8 slots and so on, until kMostSlots caps them.
            const size_t capacity =
                iBlocks ? std::min(iBlocks->capacity * 2, Block::kMostSlots) : Block::kFirstSlots;
            iBlocks = Block::Make(capacity, iBlocks);
        }
    }
    Slot* slot = new (&iBlocks->Slots()[iBlocks->used++]) Slot;
    return &slot->node;
}

void CFileInfoList::FreeNode(SFileInfo* node) {
    FileInfoClass* entry = node->info;
    // An entry in the slot's own room gets only its destructor, since its memory belongs to the
    // block. One handed over by Add or AddFirst is a heap object of its own and must be deleted.
    if (entry == Slot::Of(node)->Room())
        entry->~FileInfoClass();
    else
        delete entry;
    node->info = nullptr;
    node->next = iFree;
    iFree = node;
}

void CFileInfoList::Append(SFileInfo* node) {
    node->next = nullptr;
    if (iLast)
        iLast->next = node;
    else
        iList = node;
    iLast = node;
    // A cursor standing at the end now stands on the new node, so the loop that reached the
    // end finds the new entry at its next index.
    if (!iGetPtr && iGetIndex == iCount) iGetPtr = node;
    ++iCount;
}

void CFileInfoList::Assign(const CFileInfoList& other) {
    // Without this check RemoveAll would destroy the source before it is copied.
    if (&other == this) return;
    RemoveAll();
    for (const SFileInfo* node = other.iList; node; node = node->next)
        AddCopy(*node->info);
    ResetCursor();
}

void CFileInfoList::Swap(CFileInfoList& other) noexcept {
    std::swap(iList, other.iList);
    std::swap(iLast, other.iLast);
    std::swap(iCount, other.iCount);
    // The storage has to travel with the entries, which lie inside it; otherwise one list would
    // free blocks that the other still uses.
    std::swap(iBlocks, other.iBlocks);
    std::swap(iSpare, other.iSpare);
    std::swap(iFree, other.iFree);
    ResetCursor();
    other.ResetCursor();
}

void CFileInfoList::RemoveAll() {
    RemoveAllKeepingStorage();
    ReleaseSpareStorage();
}

void CFileInfoList::RemoveAllKeepingStorage() {
    // The entries made here are only destroyed; their memory stays with the blocks.
    for (SFileInfo* node = iList; node; node = node->next) {
        FileInfoClass* entry = node->info;
        if (entry == Slot::Of(node)->Room())
            entry->~FileInfoClass();
        else
            delete entry;
    }
    // The blocks become spares, oldest first, in front of those not taken since.
    while (Block* block = iBlocks) {
        iBlocks = block->next;
        block->next = iSpare;
        // Blocks of 8, 4 and 2 slots, newest first, become spares of 2, 4 and 8. A refill thus
        // ends on the largest block, and further growth doubles from there.
        iSpare = block;
    }
    // The freed slots lie in blocks that will be filled from the start again; keeping the chain
    // would hand out the same slot twice.
    iFree = nullptr;
    iList = iLast = iGetPtr = nullptr;
    iCount = iGetIndex = 0;
}

void CFileInfoList::ReleaseSpareStorage() {
    while (Block* block = iSpare) {
        iSpare = block->next;
        Block::Free(block);
    }
}

bool CFileInfoList::Add(std::unique_ptr<FileInfoClass> entry) {
    if (!entry) return false;
    // This can throw, so it comes before the release: until then the unique_ptr still owns the
    // entry.
    SFileInfo* node = NewNode();
    node->info = entry.release();
    Append(node);
    return true;
}

bool CFileInfoList::AddFirst(std::unique_ptr<FileInfoClass> entry) {
    if (!entry) return false;
    SFileInfo* node = NewNode();
    node->info = entry.release();
    node->next = iList;
    iList = node;
    if (!iLast) iLast = node;
    ++iCount;
    ResetCursor();
    return true;
}

FileInfoClass* CFileInfoList::AddNew() {
    SFileInfo* node = NewNode();
    try {
        node->info = new (Slot::Of(node)->Room()) FileInfoClass();
    } catch (...) {
        // The node is not linked yet, so giving its slot back leaves the entries as they were.
        node->next = iFree;
        iFree = node;
        throw;
    }
    Append(node);
    return node->info;
}

FileInfoClass* CFileInfoList::AddCopy(const FileInfoClass& entry) {
    SFileInfo* node = NewNode();
    try {
        // The source may be an entry of this very list, because blocks never move when the list
        // grows.
        node->info = new (Slot::Of(node)->Room()) FileInfoClass(entry);
    } catch (...) {
        node->next = iFree;
        iFree = node;
        throw;
    }
    Append(node);
    return node->info;
}

bool CFileInfoList::GetNext(FileInfoClass*& entry, int& index) {
    const int at = index++;
    entry = nullptr;
    if (at < 0 || at >= iCount) return false;
    // The usual step of a walk. After the last entry the cursor is null and its index equals the
    // count, the state that Append looks for.
    if (iGetPtr && at == iGetIndex) {
        entry = iGetPtr->info;
        iGetPtr = iGetPtr->next;
        ++iGetIndex;
        return true;
    }
    // The index is one ahead of the cursor. With the cursor at 3 and index 4 wanted, it moves to 4
    // and stays on the entry it gives, so the next call, for 5, is again one ahead and lands here
    // too.
    if (iGetPtr && iGetPtr->next && at == iGetIndex + 1) {
        iGetPtr = iGetPtr->next;
        ++iGetIndex;
        entry = iGetPtr->info;
        return true;
    }
    // Elsewhere (a walk that started over, or one that another walk interrupted): the cursor
    // moves here, so that the walk goes on from here in constant steps.
    SFileInfo* node = iList;
    // The range check above guarantees that the node exists.
    for (int i = 0; i < at; ++i)
        node = node->next;
    entry = node->info;
    iGetPtr = node->next;
    iGetIndex = at + 1;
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
        const FileDisplayName& shown = node->info->iDisplayName;
        if (!shown.IsNull() && shown.IsEqualCFString(name)) return node->info;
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
        // Compares addresses, not contents, so an equal copy is not found.
        if (node->info != entry) continue;
        (previous ? previous->next : iList) = node->next;
        if (iLast == node) iLast = previous;
        // Must follow the unlinking, because FreeNode reuses `next` for the chain of free slots.
        FreeNode(node);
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
        FreeNode(head);
        --iCount;
    }
    ResetCursor();
}

void CFileInfoList::SetFolderDate(const DateRecord& date) {
    // Without a leading ".." nothing changes, and a date that cannot be converted leaves the
    // entry's time alone.
    if (!iList || !iList->info->iName.IsEqual("..")) return;
    UTCDateTime time;
    if (DateRecordToUTCDateTime(time, date)) iList->info->iTime = time;
}
