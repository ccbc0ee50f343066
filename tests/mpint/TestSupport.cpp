#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mpint/SmallPrimes.h"
#include "platform/Exceptions.h"
#include "platform/Startup.h"

namespace {
// Every test must give back every record it took from the global pool.
class TPoolLeakCheck : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        auto* pool = mpint::GlobalPool();
        if (pool && pool->InUse())
            ADD_FAILURE() << info.test_suite_name() << "." << info.name() << " left records in the pool";
    }
};
}  // namespace

void MaravelTestStartup(platform::TStartupList& list) {
    mpint::RegisterStartup(list);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TPoolLeakCheck);
    mptest::UseTestRandomSource();
    std::printf("mpint tests: random starting value %llu (set MPINT_TEST_START to repeat)\n",
                (unsigned long long)mptest::TestRngStart());
}

namespace mptest {

uint64_t TestRngStart() {
    // Fixed, so every run sees the same operands; MPINT_TEST_START picks another.
    static uint64_t start = [] {
        if (const char* e = std::getenv("MPINT_TEST_START")) return uint64_t(std::strtoull(e, nullptr, 0));
        return uint64_t(0x6d70696e74);
    }();
    return start;
}

std::mt19937_64& TestRng() {
    static std::mt19937_64 rng(TestRngStart());
    return rng;
}

namespace {
void TestSource(void* buf, uint32_t bits) {
    auto* p = static_cast<unsigned char*>(buf);
    for (uint32_t i = 0; i < (bits + 7) / 8; ++i) p[i] = uint8_t(TestRng()());
}

}  // namespace

void UseTestRandomSource() { mpint::MPRandomSource = &TestSource; }

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

std::string AssertMessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::EAssertionFailed& e) {
        return e.AssertMessage();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

}  // namespace mptest
