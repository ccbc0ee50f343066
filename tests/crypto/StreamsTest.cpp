// Read-only and secure streams, the wiping string list and the hashed pointer list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/HashList.h"
#include "crypto/ReadStrm.h"
#include "crypto/SecStr.h"

using namespace crypto;

// Memory() is the caller's buffer itself; a 20-byte read returns the 10 there, a read at the end
// returns 0, and Seek(-3, soEnd) sets position 7, leaving "hij".
TEST(ReadStream, ReadsTheCallersBufferAndStopsAtItsEnd) {
    char buf[10];
    for (int i = 0; i < 10; ++i) buf[i] = static_cast<char>('a' + i);
    TReadStream s(buf, 10);
    EXPECT_EQ(s.Memory(), buf);
    char out[20] = {};
    EXPECT_EQ(s.Read(out, 20), 10);
    EXPECT_EQ(std::string(out, 10), "abcdefghij");
    EXPECT_EQ(s.Read(out, 5), 0);
    s.Seek(-3, TSeekOrigin::soEnd);
    EXPECT_EQ(s.Read(out, 5), 3);
    EXPECT_EQ(std::string(out, 3), "hij");
}

// Write raises EReadOnly, while SetSize is ignored: the size stays 4 and the buffer is untouched.
TEST(ReadStream, RefusesWritesAndKeepsItsSize) {
    char buf[4] = {1, 2, 3, 4};
    TReadStream s(buf, 4);
    try {
        s.Write("xy", 2);
        FAIL() << "write accepted";
    } catch (const EReadOnly& e) {
        EXPECT_STREQ(e.what(), "Stream is read only");
    }
    s.SetSize(100);
    EXPECT_EQ(s.Size(), 4);
    EXPECT_EQ(buf[0], 1);
}

// Capacity goes up in whole 8192-byte blocks: one byte needs 8192, 8193 bytes need 16384, and the
// first write's data survives the move.
TEST(SecureMemoryStream, GrowsInBlocksOf8192AndKeepsItsData) {
    TSecureMemoryStream s;
    s.WriteBuffer("x", 1);
    EXPECT_EQ(s.Capacity(), 8192);
    std::string big(8192, 'q');
    s.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
    EXPECT_EQ(s.Size(), 8193);
    EXPECT_EQ(s.Capacity(), 16384);
    EXPECT_EQ(s.View().substr(0, 3), "xqq");
    EXPECT_EQ(s.View().back(), 'q');
}

// Shrinking keeps the block and its capacity, a position past the new size drops to it (50 to 10),
// and a negative size becomes 0.
TEST(SecureMemoryStream, ShrinkingKeepsTheBlockAndMovesThePosition) {
    TSecureMemoryStream s;
    std::string data(100, 'z');
    s.WriteBuffer(data.data(), 100);
    char* block = s.Memory();
    s.SetPosition(50);
    s.SetSize(10);
    EXPECT_EQ(s.Memory(), block);
    EXPECT_EQ(s.Capacity(), 8192);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_EQ(s.Size(), 10);
    s.SetSize(-5);
    EXPECT_EQ(s.Size(), 0);
}

// Clear gives the block back: null memory, capacity 0 and size 0.
TEST(SecureMemoryStream, ClearFreesTheBlock) {
    TSecureMemoryStream s;
    s.WriteBuffer("secret", 6);
    s.Clear();
    EXPECT_EQ(s.Memory(), nullptr);
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.Size(), 0);
}

// Sorted with the default duplicate setting, Add returns the index already held for "abc" and for
// "ABC"; order ignores case, so "b" sorts before "Zed".
TEST(SecureStrings, SortedListWithIgnoredDuplicatesKeepsOneCaseInsensitiveItem) {
    TSecureStrings l;
    l.SetSorted(true);
    int32_t a = l.Add("abc");
    EXPECT_EQ(l.Add("abc"), a);
    EXPECT_EQ(l.Add("ABC"), a);
    EXPECT_EQ(l.Count(), 1);
    l.Add("Zed");
    l.Add("b");
    EXPECT_EQ(l.Get(0), "abc");
    EXPECT_EQ(l.Get(1), "b");
    EXPECT_EQ(l.Get(2), "Zed");
}

// dupError raises even when the duplicate differs only in case; dupAccept stores both copies.
TEST(SecureStrings, DuplicateSettingsDecideWhatAddDoes) {
    TSecureStrings err;
    err.SetSorted(true);
    err.SetDuplicates(TDuplicates::dupError);
    err.Add("x");
    EXPECT_THROW(err.Add("X"), EStringListError);
    TSecureStrings acc;
    acc.SetSorted(true);
    acc.SetDuplicates(TDuplicates::dupAccept);
    acc.Add("x");
    acc.Add("x");
    EXPECT_EQ(acc.Count(), 2);
}

// Get takes 0 to Count-1, and Insert takes 0 to Count, so 2 appends to two items while 3 raises;
// SetSorted(true) then sorts "B2", "a", "c" to put "a" first.
TEST(SecureStrings, SortedListRefusesInsertAndPutAndIndexesAreChecked) {
    TSecureStrings l;
    l.Add("b");
    l.Add("a");
    EXPECT_THROW(l.Get(2), EStringListError);
    EXPECT_THROW(l.Insert(3, "c"), EStringListError);
    l.Insert(2, "c");
    l.Put(0, "B2");
    EXPECT_EQ(l.Get(0), "B2");
    l.SetSorted(true);
    EXPECT_EQ(l.Get(0), "a");
    try {
        l.Insert(0, "x");
        FAIL();
    } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "Operation not allowed on sorted list");
    }
    EXPECT_THROW(l.Put(0, "x"), EStringListError);
    try {
        l.Delete(7);
        FAIL();
    } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (7)");
    }
}

// The steps add 4 while capacity is at most 8, 16 up to 64, and then a quarter rounded down: 76 +
// 19 = 95 and 95 + 23 = 118.
TEST(SecureStrings, CapacityGrowsInTheListSteps) {
    TSecureStrings l;
    std::vector<int32_t> caps;
    for (int i = 0; i < 100; ++i) {
        l.Add(std::to_string(i));
        if (caps.empty() || caps.back() != l.Capacity()) caps.push_back(l.Capacity());
    }
    EXPECT_EQ(caps, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
}

// Add and Delete each fire OnChanging before the change and OnChange after it, one "<>" pair per
// call.
TEST(SecureStrings, ChangeEventsSurroundEveryChange) {
    TSecureStrings l;
    std::string log;
    l.OnChanging = [&](TSecureStrings&) { log += "<"; };
    l.OnChange = [&](TSecureStrings&) { log += ">"; };
    l.Add("a");
    l.Delete(0);
    EXPECT_EQ(log, "<><>");
}

// The comparison returns a negative, zero or positive number, which gives the numeric order 9, 10,
// 100 where text order would put "10" first.
TEST(SecureStrings, CustomSortUsesTheGivenComparison) {
    TSecureStrings l;
    for (const char* s : {"10", "9", "100"}) l.Add(s);
    l.CustomSort([](TSecureStrings& list, int32_t a, int32_t b) {
        return std::stoi(list.Get(a)) - std::stoi(list.Get(b));
    });
    EXPECT_EQ(l.Get(0), "9");
    EXPECT_EQ(l.Get(1), "10");
    EXPECT_EQ(l.Get(2), "100");
}

// Each expected bucket is the XOR of the value's four bytes: 01^02^03^04 = 4, 01^01^01^01 = 0, and
// 0x100 gives 1.
TEST(HashList, BucketIsTheXorOfTheFourOctets) {
    struct Case { uintptr_t p; int32_t bucket; };
    for (Case c : {Case{0, 0}, Case{0x01010101, 0}, Case{0xFF, 255}, Case{0x01020304, 4}, Case{0x100, 1}}) {
        EXPECT_EQ(THashList::BucketOf(reinterpret_cast<void*>(c.p)), c.bucket) << std::hex << c.p;
    }
}

TEST(HashList, OverallIndexCountsLowerBucketsFirst) {
    THashList l;
    // Three pointers in buckets 0..4, then one in bucket 5.
    l.Add(reinterpret_cast<void*>(uintptr_t(0x100)));  // bucket 1
    l.Add(reinterpret_cast<void*>(uintptr_t(0x4)));    // bucket 4
    l.Add(reinterpret_cast<void*>(uintptr_t(0x0)));    // bucket 0
    // Indexes count through buckets in ascending order; 0x5 in bucket 5 follows the three items in
    // buckets 0, 1 and 4, so it is index 3.
    EXPECT_EQ(l.Add(reinterpret_cast<void*>(uintptr_t(0x5))), 3);
    // 0x105 is bucket 1^5 = 4 and goes after 0x4, taking index 3 and pushing 0x5 to 4.
    EXPECT_EQ(l.Add(reinterpret_cast<void*>(uintptr_t(0x105))), 3);  // bucket 4 again: before bucket 5
    EXPECT_EQ(l.Count(), 5);
    EXPECT_EQ(l.Get(0), reinterpret_cast<void*>(uintptr_t(0)));
    EXPECT_EQ(l.Get(5), nullptr);
    EXPECT_EQ(l.IndexOf(reinterpret_cast<void*>(uintptr_t(0x5))), 4);
    // Remove returns the index the item had, 2 after buckets 0 and 1, and -1 once it is gone.
    EXPECT_EQ(l.Remove(reinterpret_cast<void*>(uintptr_t(0x4))), 2);
    EXPECT_EQ(l.Remove(reinterpret_cast<void*>(uintptr_t(0x4))), -1);
    EXPECT_EQ(l.IndexOf(reinterpret_cast<void*>(uintptr_t(0x777))), -1);
    EXPECT_EQ(l.Count(), 4);
}

TEST(HashList, SetCapacitySpreadsOverTheBuckets) {
    THashList l;
    l.SetCapacity(2560);
    EXPECT_EQ(l.Capacity(), 2560);
    // 2560 spread as 10 per bucket means 2560 / 10 = 256 buckets.
    EXPECT_EQ(l.BucketCapacity(7), 10);
    l.SetCapacity(256);
    EXPECT_EQ(l.Capacity(), 256);
}

TEST(ThreadHashList, LockIsReentrantForItsThread) {
    TThreadHashList t;
    // A second LockList on the same thread returns the same list instead of blocking; each lock
    // needs its own UnlockList.
    THashList& a = t.LockList();
    THashList& b = t.LockList();
    EXPECT_EQ(&a, &b);
    a.Add(&t);
    t.UnlockList();
    t.UnlockList();
    EXPECT_EQ(t.LockList().IndexOf(&t), 0);
    t.UnlockList();
}
