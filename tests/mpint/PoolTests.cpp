// The record routines and the pools: placement, growth in place, exhaustion,
// foreign and double releases, wiping and the thread rules.
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "mpint/MpArith.h"
#include "platform/Exceptions.h"

using namespace mpint;
using namespace mptest;

namespace {

// A thread pool of its own for the test's duration.
struct TOwnPool {
    // Gives the calling thread its own pool of the given number of blocks. The destructor passes 0
    // to drop that pool, so later tests are back on the shared one.
    explicit TOwnPool(uint32_t blocks) { MPSetPoolSize(blocks, 0); }
    ~TOwnPool() { MPSetPoolSize(0, 0); }
};

TEST(MPRecord, ReallocOfNilGivesZeroRecordOfRequestedSize) {
    PMPInteger x = nullptr;
    // Reallocating nil allocates a fresh record, even for size 0.
    MPRealloc(x, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Size, 0u);
    EXPECT_EQ(x->Sign, 0);
    MPDealloc(x);
}

TEST(MPRecord, GrowingKeepsValueInPlaceWithinBlockAndMovesAcrossBlocks) {
    struct Case {
        uint32_t from, to;
        bool inPlace;
    } cases[] = {{29, 30, true}, {30, 31, false}, {3, 1, true}, {62, 63, false}, {1, 30, true}};
    // A block holds the record header and up to 30 limbs, and two blocks hold 62. So 29→30, 3→1
    // and 1→30 stay inside the first block, while 30→31 and 62→63 need another block and move.
    for (auto c : cases) {
        PMPInteger x = nullptr;
        MPRealloc(x, c.from);
        x->Sign = 1;
        for (uint32_t i = 0; i < c.from; ++i) x->Limbs[i] = 0x1000 + i;
        PMPInteger before = x;
        MPRealloc(x, c.to);
        EXPECT_EQ(x == before, c.inPlace) << c.from << "->" << c.to;
        ASSERT_EQ(x->Size, c.to);
        // Limbs are stored most significant first, so the kept low limbs sit at the end: index
        // c.to-1-k holds the old c.from-1-k, and growth adds zero high limbs at the front.
        for (uint32_t k = 0; k < std::min(c.from, c.to); ++k)
            EXPECT_EQ(x->Limbs[c.to - 1 - k], 0x1000 + c.from - 1 - k) << "low limbs kept";
        for (uint32_t k = c.from; k < c.to; ++k) EXPECT_EQ(x->Limbs[c.to - 1 - k], 0u) << "new limbs zero";
        EXPECT_EQ(x->Sign, 1);
        MPDealloc(x);
    }
}

TEST(MPRecord, ReallocWithoutReleaseMakesIndependentCopy) {
    TMP a(MPIntFromInt(77));
    PMPInteger b = a.P;
    // With release false the old record stays valid and b is a separate copy, so a still reads 77
    // and b needs its own MPDealloc.
    MPRealloc(b, 4, false);
    EXPECT_NE(b, a.P);
    EXPECT_EQ(ToDec(b), "77");
    EXPECT_EQ(ToDec(a), "77");
    MPDealloc(b);
}

TEST(MPRecord, IntFromIntCoversSignsAndExtremes) {
    struct Case {
        int32_t v;
        int32_t sign;
        uint32_t limb;
    } cases[] = {{-1, -1, 1}, {0, 0, 0}, {5, 1, 5}, {INT32_MIN, -1, 0x80000000u}, {INT32_MAX, 1, 0x7FFFFFFFu}};
    // INT32_MIN becomes sign -1 with magnitude 0x80000000. Zero has sign 0 but still one zero
    // limb.
    for (auto c : cases) {
        TMP x(c.v);
        EXPECT_EQ(x->Size, 1u);
        EXPECT_EQ(x->Sign, c.sign);
        EXPECT_EQ(x->Limbs[0], c.limb);
    }
}

TEST(MPRecord, AssignToItselfGivesEqualValueInNewRecord) {
    TMP x(MPIntFromInt(-12345));
    PMPInteger before = x.P;
    // Assigning a record to itself gives a new record holding the same value.
    MPAssign(x.P, x.P);
    EXPECT_NE(x.P, before);
    EXPECT_EQ(ToDec(x), "-12345");
}

TEST(MPPool, ExhaustionIsAClearErrorAndAReleasedBlockIsReused) {
    TOwnPool pool(1024);
    std::vector<PMPInteger> held;
    // All 1024 blocks are filled with one-limb records, so the allocation in the lambda fails and
    // nothing is allocated.
    for (int i = 0; i < 1024; ++i) held.push_back(MPIntFromInt(i));
    EXPECT_EQ(MessageOf([] { MPDealloc(MPIntFromInt(1)); }), "TMPPool.Obtain: Out of memory");
    PMPInteger freed = held[500];
    MPDealloc(freed);
    PMPInteger again = MPIntFromInt(9);
    // Allocation takes the lowest free block, so the block just released at index 500 comes back.
    EXPECT_EQ(again, freed) << "the lowest free block is taken";
    held[500] = again;
    for (auto p : held) MPDealloc(p);
}

TEST(MPPool, RecordFillingLastBlocksFitsWhenAllOthersAreUsed) {
    TOwnPool pool(64);
    std::vector<PMPInteger> held;
    for (int i = 0; i < 62; ++i) held.push_back(MPIntFromInt(i));
    PMPInteger big = nullptr;
    // 62 one-block records plus this two-block record fill all 64 blocks. The two-block run must
    // still fit at the end, and the pool is then full.
    MPRealloc(big, 62);  // two blocks, the last two of the pool
    EXPECT_EQ(MessageOf([] { MPDealloc(MPIntFromInt(1)); }), "TMPPool.Obtain: Out of memory");
    MPDealloc(big);
    for (auto p : held) MPDealloc(p);
}

TEST(MPPool, DoubleReleaseAndForeignPointersAreRefused) {
    TOwnPool pool(64);
    PMPInteger x = MPIntFromInt(3);
    MPDealloc(x);
    // The second release is caught by the block check. A pointer from outside the pool is caught
    // at an earlier stage, with another message.
    EXPECT_EQ(MessageOf([&] { MPDealloc(x); }), "TMPPool.InternalCheck: Invalid pointer");
    alignas(16) uint32_t foreign[4] = {1, 1, 5, 0};
    EXPECT_EQ(MessageOf([&] { MPDealloc(reinterpret_cast<PMPInteger>(foreign)); }), "TMPPool.Cache: Invalid pointer");
    PMPInteger y = nullptr;
    MPRealloc(y, 40);  // two blocks
    // Size 10 fits one block while the pool recorded a run of two, so release is refused;
    // restoring 40 lets it go.
    y->Size = 10;      // now claims one block: the recorded run differs
    EXPECT_EQ(MessageOf([&] { MPDealloc(y); }), "TMPPool.InternalCheck: Invalid pointer");
    y->Size = 40;
    MPDealloc(y);
}

TEST(MPPool, ReleasedRecordsAreWiped) {
    PMPInteger x = nullptr;
    MPRealloc(x, 20);
    for (uint32_t i = 0; i < 20; ++i) x->Limbs[i] = 0xA5A5A5A5u;
    x->Sign = 1;
    // raw keeps the address for reading after the release; 32 words cover the whole one-block
    // record. The Contains check makes sure the record came from the pool being inspected.
    const uint32_t* raw = reinterpret_cast<const uint32_t*>(x);
    ASSERT_TRUE(GlobalPool()->Contains(x));
    MPDealloc(x);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(raw[i], 0u) << "word " << i;
    // Shrinking across blocks wipes the old record too.
    PMPInteger y = nullptr;
    MPRealloc(y, 40);
    for (uint32_t i = 0; i < 40; ++i) y->Limbs[i] = 0x5A5A5A5Au;
    const uint32_t* old = reinterpret_cast<const uint32_t*>(y);
    // 40 limbs span two blocks (64 words). Shrinking to 2 moves the record, and both old blocks
    // must read all zero.
    MPRealloc(y, 2);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(old[i], 0u) << "word " << i;
    MPDealloc(y);
}

TEST(MPPool, PoolSizeRulesOfThreadPools) {
    // Thread pools take no block size of their own: a non-zero value is refused.
    EXPECT_EQ(MessageOf([] { MPSetPoolSize(64, 16); }), "Cannot change pool block size");
    EXPECT_EQ(ThreadPoolCount.load(), 0);
    MPSetPoolSize(64, 0);
    PMPInteger x = MPIntFromInt(1);
    // Resizing while a record is live is refused. After the release, size 0 removes the pool, and
    // the thread-pool count returns to 0.
    EXPECT_EQ(MessageOf([] { MPSetPoolSize(128, 0); }), "Cannot change pool size while the pool is in use.");
    MPDealloc(x);
    MPSetPoolSize(0, 0);
    EXPECT_EQ(ThreadPoolCount.load(), 0);
}

TEST(MPPool, DestroyingPoolWithRecordsFailsAfterWiping) {
    // A pool created directly, with one record still allocated when it is deleted; the destructor
    // reports this as an assertion failure.
    auto* pool = new TMPPool(32, DefaultBlockSize);
    PMPInteger p = pool->Allocate(3);
    p->Size = 3;
    std::string message;
    try {
        delete pool;
    } catch (const platform::EAssertionFailed& e) {
        message = e.AssertMessage();
    }
    EXPECT_EQ(message, "There are still allocated PMPIntegers in the pool.");
}

TEST(MPPool, MainThreadAndWorkersShareTheGlobalPoolUnderItsLock) {
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    // Four workers and the main thread allocate, resize and free on the shared pool at the same
    // time. Each value is read back after resizing, so a record clobbered by another thread counts
    // as a failure.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&failures] {
            for (int i = 0; i < 2000; ++i) {
                PMPInteger x = MPIntFromInt(i);
                MPRealloc(x, 1 + i % 70);
                if (ToDec(x) != std::to_string(i)) ++failures;
                MPDealloc(x);
            }
        });
    for (int i = 0; i < 2000; ++i) {  // the main thread at the same time
        PMPInteger x = MPIntFromInt(-i);
        MPRealloc(x, 1 + i % 40);
        if (ToDec(x) != std::to_string(-i)) ++failures;
        MPDealloc(x);
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(MPPool, ThreadPoolOwnedByAWorkerRefusesOtherThreads) {
    TMPPool* pool = nullptr;
    // The pool is created on a worker thread that then ends, so a call made from this thread is
    // refused.
    std::thread([&] { pool = new TMPPool(32, DefaultBlockSize); }).join();
    EXPECT_EQ(MessageOf([&] { pool->Allocate(1); }), "TMPPool.CheckThreadID: Called from the wrong thread.");
    delete pool;
}

}  // namespace
