/*
 * Checks the platform layer's building blocks one at a time: reference counting through TRef, a
 * critical section its owner may re-enter, byte strings that can be wiped, a startup list that
 * unwinds after a failed step, work handed to the main thread, atomic file writes with their
 * modes, and calendar day numbers. Tests that touch the disk work in a fresh folder made by
 * mkdtemp and remove it at the end. The mode test sets the umask and restores it, so the expected
 * modes do not depend on the caller's mask.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MainThreadQueue.h"
#include "platform/RefCounted.h"
#include "platform/SecureBytes.h"
#include "platform/Startup.h"

using namespace platform;

namespace {
// Each destruction bumps the counter Deleted points to, so the test sees exactly when the last
// reference goes.
struct Counted : TRefCounted {
    explicit Counted(int* d) : Deleted(d) {}
    ~Counted() override { ++*Deleted; }
    int* Deleted;
};
}  // namespace

TEST(RefCounting, ObjectDiesWithLastReference) {
    int deleted = 0;
    {
        TRef<Counted> a = MakeRef<Counted>(&deleted);
        TRef<Counted> b = a;
        EXPECT_EQ(a->RefCount(), 2);
        // Dropping a leaves b's reference, so the count falls to 1 and nothing is deleted.
        a = nullptr;
        EXPECT_EQ(deleted, 0);
        // A move hands over the reference without changing the count and leaves b empty.
        TRef<Counted> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(c->RefCount(), 1);
        c = c;  // self-assignment keeps the object
        EXPECT_EQ(deleted, 0);
    }
    // Leaving the scope releases c, the last reference, so the destructor has run exactly once.
    EXPECT_EQ(deleted, 1);
}

TEST(CriticalSection, OwningThreadMayEnterAgainOthersWait) {
    TCriticalSection cs;
    cs.Enter();
    // The owner enters twice and must leave twice; until then TryEnter from another thread fails.
    // join orders the worker's write to gotIt before the check.
    cs.Enter();
    bool gotIt = true;
    std::thread t([&] { gotIt = cs.TryEnter(); if (gotIt) cs.Leave(); });
    t.join();
    EXPECT_FALSE(gotIt);
    cs.Leave();
    cs.Leave();
    std::thread t2([&] { gotIt = cs.TryEnter(); if (gotIt) cs.Leave(); });
    t2.join();
    EXPECT_TRUE(gotIt);
}

TEST(SecureBytes, BehavesAsByteStringAndWipes) {
    TSecureBytes s("secret");
    // The embedded NUL is kept: 6 + 2 gives 8 bytes, and substr(6, 10) stops at the end, giving
    // the last 2.
    s += std::string_view("\0x", 2);
    EXPECT_EQ(s.size(), 8u);
    EXPECT_EQ(s.substr(6, 10).str(), std::string("\0x", 2));
    // Wipe zeroes the bytes but keeps the size at 8.
    s.Wipe();
    EXPECT_EQ(s.str(), std::string(8, '\0'));
}

TEST(StartupList, RunsInOrderAndShutsDownInReverseAfterFailure) {
    std::string trace;
    TStartupList list;
    list.Add("a", [&] { trace += "A"; }, [&] { trace += "a"; });
    list.Add("b", [&] { trace += "B"; }, [&] { trace += "b"; });
    list.Add("a", [&] { trace += "X"; });  // ignored duplicate
    list.Add("c", [&] { throw Exception("boom"); }, [&] { trace += "c"; });
    // c's start throws, so the finalizers of a and b run in reverse, b then a. c's finalizer never
    // runs, giving "ABba".
    EXPECT_THROW(list.Initialize(), Exception);
    EXPECT_EQ(trace, "ABba");
}

TEST(MainThreadQueue, WorkerWaitsForMainThreadToRunWork) {
    // The worker blocks in SynchronizeWithMainThread until the loop below pumps its work on this
    // thread; ran records that it ran on the main thread.
    SetMainThread();
    std::atomic<bool> ran{false}, done{false};
    std::thread worker([&] {
        SynchronizeWithMainThread([&] { ran = IsMainThread(); });
        done = true;
    });
    while (!done) {
        PumpMainThreadQueue();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_TRUE(ran);
}

TEST(Files, AtomicWriteReplacesWholeFileAndReadsBack) {
    // A folder of its own: the suite may run several times at once on a machine.
    std::string tmpl = (std::filesystem::temp_directory_path() / "maravel_files_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer of tmpl.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    std::string path = (dir / "f.bin").string();
    std::string data("a\0b\xff", 4);
    ASSERT_TRUE(WriteFileAtomic(path, data));
    EXPECT_EQ(ReadFileBytes(path).value(), data);
    EXPECT_FALSE(ReadFileBytes((dir / "missing").string()).has_value());
    EXPECT_FALSE(WriteFileAtomic((dir / "no/such/dir/f").string(), data));
    // Only the last component's extension changes: the dot in folder "a.b" is left alone, and a
    // name without an extension gets one added.
    EXPECT_EQ(ChangeFileExt("a.b/c.ini", ".acc"), "a.b/c.acc");
    EXPECT_EQ(ChangeFileExt("a.b/c", ".acc"), "a.b/c.acc");
    // Both '\\' and '/' separate folders.
    EXPECT_EQ(ExtractFileName("x\\y/z.txt"), "z.txt");
    std::filesystem::remove_all(dir);
}

TEST(Clock, DayNumbersMatchCalendar) {
    struct Case { int y, m, d; double day; } cases[] = {
        {1899, 12, 30, 0}, {1900, 1, 1, 2}, {1970, 1, 1, 25569}, {2000, 2, 29, 36585},
        {2026, 12, 12, 46368}};
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        // Day 0 is 1899-12-30, so 1900-01-01 is day 2. The added .75 is a time of day, and only
        // the whole part decides the date.
        DecodeDate(c.day + 0.75, y, m, d);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    int h, mi, s, ms;
    DecodeTime(EncodeTime(23, 59, 59, 999), h, mi, s, ms);
    // Packing the four fields into one number compares them in a single check.
    EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235959999);
    EXPECT_FALSE(IsValidDate(2023, 2, 29));
    EXPECT_TRUE(IsValidDate(2024, 2, 29));
}

// Files holding secrets are created private; a replaced file keeps its mode;
// nothing is left beside the target, whether the write worked or not.
TEST(Files, AtomicWriteModesOfNewAndReplacedFiles) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "maravel_modes_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    // With umask 027, a Shared new file gets 0666 & ~027 = 0640; OwnerOnly gives 0600.
    const mode_t savedMask = ::umask(027);
    const struct {
        const char* Name;
        int Before;  // -1: no file yet
        TNewFileMode NewMode;
        int After;
    } cases[] = {
        {"new shared", -1, TNewFileMode::Shared, 0640},
        {"new private", -1, TNewFileMode::OwnerOnly, 0600},
        {"private kept", 0600, TNewFileMode::Shared, 0600},
        {"other mode kept", 0644, TNewFileMode::OwnerOnly, 0644},
    };
    for (const auto& k : cases) {
        const std::string path = (dir / k.Name).string();
        // An existing file is written first and given the Before mode, which the replacement must
        // keep whatever NewMode asks.
        if (k.Before >= 0) {
            ASSERT_TRUE(WriteFileAtomic(path, "old"));
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(k.Before)), 0);
        }
        ASSERT_TRUE(WriteFileAtomic(path, "new contents", k.NewMode)) << k.Name;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(k.After)) << k.Name;
        EXPECT_EQ(ReadFileBytes(path).value(), "new contents");
    }
    ::umask(savedMask);
    // A target that cannot be replaced (a folder) leaves no temporary behind.
    std::filesystem::create_directory(dir / "taken");
    EXPECT_FALSE(WriteFileAtomic((dir / "taken").string(), "x"));
    // Four case files plus "taken": any temporary left by the failed write would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(std::size(cases)) + 1);
    // /proc refuses new files, while the fresh folder takes them.
    EXPECT_FALSE(DirectoryWritable("/proc"));
    EXPECT_TRUE(DirectoryWritable(dir.string()));
    std::filesystem::remove_all(dir);
}
