// mem_test.cpp - the global heap: zero-filled blocks, size limits and the failure seams.
#include "platform/mem/global.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Checks movable memory blocks through the Windows calls: allocate, lock, use, unlock, free. The
// fixture notes how many blocks are in use before a test and expects the same number after it, so
// each test must free what it gets. The failure switches are shared by the whole process and are
// turned off again after each test.
class GlobalHeap : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::mem::failAllocation(0);
        platform::mem::failLock(0);
        EXPECT_EQ(platform::mem::blocksInUse(), startBlocks_) << "blocks leaked";
    }
    // Taken while the fixture is built, before the test body can allocate.
    int startBlocks_ = platform::mem::blocksInUse();
};

// Small blocks come from the heap, large ones (an input ring) straight from the kernel; either
// way every byte reads zero, even where an earlier block was written, and all of it is usable.
TEST_F(GlobalHeap, BlocksAreZeroFilledEvenWhenTheirMemoryWasUsedBefore) {
    for (DWORD size : {DWORD{4096}, DWORD{8191}, DWORD{8192}, DWORD{16384}, DWORD{20000}}) {
        SCOPED_TRACE(size);
        // Later rounds may be given the memory that an earlier round filled with 0xA5, which would
        // show up as nonzero bytes.
        for (int round = 0; round < 3; ++round) {
            HGLOBAL h = GlobalAlloc(GHND, size);
            ASSERT_NE(h, 0);
            auto* p = static_cast<unsigned char*>(GlobalLock(h));
            ASSERT_NE(p, nullptr);
            for (DWORD i = 0; i < size; ++i)
                ASSERT_EQ(p[i], 0) << "round " << round << " byte " << i;
            std::memset(p, 0xA5, size);
            EXPECT_EQ(GlobalUnlock(h), FALSE);
            EXPECT_EQ(GlobalFree(h), 0);
        }
    }
}

TEST_F(GlobalHeap, RefusesEmptyAndOversizedRequests) {
    struct Size {
        const char* label;
        DWORD bytes;
        bool ok;
    };
    // The limit of 16 MB is itself allowed. The sign-extended row works out as -2 * 2 = -4, which
    // as a DWORD is 0xFFFFFFFC and far above it.
    const Size cases[] = {
        {"zero bytes", 0, false},
        {"one byte", 1, true},
        {"16 MB", 16u * 1024 * 1024, true},
        {"16 MB and one", 16u * 1024 * 1024 + 1, false},
        {"negative 16-bit size sign-extended",
         static_cast<DWORD>(static_cast<std::int16_t>(-2) * 2), false},
        {"largest DWORD", 0xFFFFFFFFu, false},
    };
    for (const Size& c : cases) {
        SCOPED_TRACE(c.label);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, c.bytes);
        EXPECT_EQ(h != 0, c.ok);
        if (h != 0) {
            EXPECT_EQ(GlobalFree(h), 0);
        }
    }
}

TEST_F(GlobalHeap, SeamsFailTheChosenCallOnly) {
    // The count starts at the next call: a succeeds, b fails, and c succeeds because the switch
    // fires once.
    platform::mem::failAllocation(2);
    HGLOBAL a = GlobalAlloc(GHND, 16);
    HGLOBAL b = GlobalAlloc(GHND, 16);
    HGLOBAL c = GlobalAlloc(GHND, 16);
    EXPECT_NE(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_NE(c, 0);

    platform::mem::failLock(1);
    EXPECT_EQ(GlobalLock(a), nullptr);
    void* p = GlobalLock(a);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(GlobalLock(a), p) << "a locked block keeps its address";
    // The failed lock did not count, so two locks are held and the second unlock is the one that
    // releases the block.
    EXPECT_EQ(GlobalUnlock(a), TRUE) << "still locked once";
    EXPECT_EQ(GlobalUnlock(a), FALSE);
    EXPECT_EQ(GlobalFree(a), 0);
    EXPECT_EQ(GlobalFree(c), 0);
}

TEST_F(GlobalHeap, StaleAndNullHandlesAreRefused) {
    HGLOBAL h = GlobalAlloc(GHND, 8);
    ASSERT_NE(h, 0);
    EXPECT_EQ(GlobalFree(h), 0);
    // GlobalFree returns 0 on success and the handle itself on failure.
    EXPECT_EQ(GlobalFree(h), h) << "double free";
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GlobalLock(0), nullptr);
}

} // namespace
