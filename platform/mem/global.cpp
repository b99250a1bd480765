// global.cpp - the global heap behind 16-bit handles, with its failure seams; the client
// records and rings of the session engine live here.
#include "platform/mem/global.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_HEAP_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_HEAP_CHECKED 1
#endif

namespace {

// Larger requests are refused: a size computed from a negative 16-bit number and sign-extended
// must fail instead of taking gigabytes.
constexpr DWORD kMaxBlock = 16u * 1024u * 1024u;
constexpr std::size_t kHandles = 0x10000; // handle 0 is never given out

// Blocks this large come straight from the kernel, zero-filled without being touched: a page
// costs memory only once it is written, so an idle connection's input ring is resident only as
// far as its peer ever filled it. The sanitizer build keeps every block on its checked heap.
#ifdef TARNWICK_HEAP_CHECKED
constexpr DWORD kMappedFrom = kMaxBlock + 1;
#else
constexpr DWORD kMappedFrom = 8192;
#endif

// Mappings of freed blocks, kept for the next block of the same length: a connection's ring
// then costs no mmap, munmap or page faults. Bounded, so that at most a few dozen spare blocks
// (only their written pages resident) outlive their connections, none larger than a ring.
constexpr std::size_t kSpareMappings = 32;
constexpr std::size_t kSpareLargest = 64 * 1024;

struct Mapping {
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
};

// Never destroyed: blocks still held at exit come back here from the heap's destructor.
std::vector<Mapping>& spares() {
    static auto* s = new std::vector<Mapping>;
    return *s;
}

// Clears a reused mapping page by page, writing only pages that hold something: a page its last
// owner never wrote still reads from the kernel's zero page and costs no memory.
void clearPages(unsigned char* bytes, std::size_t length, std::size_t page) {
    for (std::size_t at = 0; at < length; at += page) {
        // Whole words, or-ed together without an early way out: a page in a few hundred steps.
        std::uint64_t any = 0;
        for (std::size_t i = at; i < at + page; i += sizeof any) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            any |= word;
        }
        if (any != 0) std::memset(bytes + at, 0, page);
    }
}

Mapping takeSpare(std::size_t length, std::size_t page) {
    auto& s = spares();
    auto it =
        std::find_if(s.begin(), s.end(), [&](const Mapping& m) { return m.length == length; });
    if (it == s.end()) return {};
    Mapping m = *it;
    *it = s.back();
    s.pop_back();
    clearPages(m.bytes, m.length, page);
    return m;
}

void releaseMapping(Mapping m) {
    auto& s = spares();
    if (s.size() < kSpareMappings && m.length <= kSpareLargest)
        s.push_back(m);
    else
        (void)munmap(m.bytes, m.length);
}

class Block {
  public:
    explicit Block(DWORD size) {
        if (size >= kMappedFrom) {
            auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            std::size_t length = (size + page - 1) / page * page;
            Mapping m = takeSpare(length, page);
            if (!m.bytes) {
                void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0);
                if (p != MAP_FAILED) m = Mapping{static_cast<unsigned char*>(p), length};
            }
            if (m.bytes) {
                bytes_ = m.bytes;
                mapped_ = m.length;
                return;
            }
        }
        // Every block is zero-filled, GMEM_ZEROINIT or not: nothing stale ever shows through.
        bytes_ = new (std::nothrow) unsigned char[size]();
    }
    ~Block() {
        if (mapped_ != 0)
            releaseMapping(Mapping{bytes_, mapped_});
        else
            delete[] bytes_;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    unsigned char* bytes() const { return bytes_; }
    int locks = 0;

  private:
    unsigned char* bytes_ = nullptr;
    std::size_t mapped_ = 0; // length of the mapping; 0: from the heap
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
    auto block = std::make_unique<Block>(dwBytes);
    if (!block->bytes()) return 0;
    heap().blocks[handle] = std::move(block);
    ++heap().inUse;
    return handle;
}

LPVOID GlobalLock(HGLOBAL hMem) {
    Block* block = find(hMem);
    if (block == nullptr) return nullptr;
    if (seamFires(heap().failLockIn)) return nullptr;
    ++block->locks;
    return block->bytes();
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
