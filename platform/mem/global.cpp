// global.cpp - the global heap behind 16-bit handles, with its failure seams; the client
// records and rings of the session engine live here.
#include "platform/mem/global.h"

#include <memory>
#include <new>
#include <vector>

namespace {

// Larger requests are refused: a size computed from a negative 16-bit number and sign-extended
// must fail instead of taking gigabytes.
constexpr DWORD kMaxBlock = 16u * 1024u * 1024u;
constexpr std::size_t kHandles = 0x10000; // handle 0 is never given out

struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    int locks = 0;
};

struct Heap {
    std::vector<std::unique_ptr<Block>> blocks = std::vector<std::unique_ptr<Block>>(kHandles);
    std::size_t next = 1; // handles are handed out round-robin so a stale one is rarely reused
    int inUse = 0;
    int failAllocIn = 0; // seam countdowns: 0 is off, 1 fails the next call
    int failLockIn = 0;
};

Heap& heap() {
    static Heap h;
    return h;
}

Block* find(HGLOBAL hMem) {
    if (hMem == 0) return nullptr;
    return heap().blocks[hMem].get();
}

// Counts one call against a seam; true when this call is the one chosen to fail.
bool seamFires(int& countdown) {
    if (countdown <= 0) return false;
    return --countdown == 0;
}

HGLOBAL freeHandle() {
    Heap& h = heap();
    for (std::size_t tries = 1; tries < kHandles; ++tries) {
        std::size_t cand = h.next;
        h.next = h.next + 1 < kHandles ? h.next + 1 : 1;
        if (!h.blocks[cand]) return static_cast<HGLOBAL>(cand);
    }
    return 0;
}

} // namespace

HGLOBAL GlobalAlloc(UINT, DWORD dwBytes) {
    if (seamFires(heap().failAllocIn)) return 0;
    if (dwBytes == 0 || dwBytes > kMaxBlock) return 0;
    HGLOBAL handle = freeHandle();
    if (handle == 0) return 0;
    auto block = std::make_unique<Block>();
    // Every block is zero-filled, GMEM_ZEROINIT or not: nothing stale ever shows through.
    block->bytes.reset(new (std::nothrow) unsigned char[dwBytes]());
    if (!block->bytes) return 0;
    heap().blocks[handle] = std::move(block);
    ++heap().inUse;
    return handle;
}

LPVOID GlobalLock(HGLOBAL hMem) {
    Block* block = find(hMem);
    if (block == nullptr) return nullptr;
    if (seamFires(heap().failLockIn)) return nullptr;
    ++block->locks;
    return block->bytes.get();
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    Block* block = find(hMem);
    if (block == nullptr || block->locks == 0) return FALSE;
    --block->locks;
    return block->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    if (find(hMem) == nullptr) return hMem;
    heap().blocks[hMem].reset();
    --heap().inUse;
    return 0;
}

namespace platform::mem {

void failAllocation(int n) {
    heap().failAllocIn = n > 0 ? n : 0;
}
void failLock(int n) {
    heap().failLockIn = n > 0 ? n : 0;
}
int blocksInUse() {
    return heap().inUse;
}

} // namespace platform::mem
