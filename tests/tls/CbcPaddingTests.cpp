// The CBC padding check: every padding byte, room for the MAC, one answer for
// every failure.
#include <gtest/gtest.h>

#include <vector>

#include "tls/TlsCbcPadding.h"

using namespace tls;

namespace {

// CheckCbcPadding returns the padding length counting its length byte (a final 3 gives 4), or 0,
// and sets good to all ones or zero. The padding must leave room for the M-byte MAC: eight bytes
// plus 20 exceed 24, four fit.
TEST(CbcPadding, AcceptsOnlyWholeConsistentPadding) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Tail;  // the last bytes of the fragment
        int32_t L, M;
        int32_t Want;               // 0 = refused
    } Cases[] = {
        {"four bytes of 3", {3, 3, 3, 3}, 32, 20, 4},
        {"one wrong byte inside the padding", {2, 3, 3, 3}, 32, 20, 0},
        {"first padding byte wrong", {9, 3, 3, 3}, 32, 20, 0},
        {"single zero byte", {0}, 24, 20, 1},
        {"padding reaching into the MAC", {7, 7, 7, 7, 7, 7, 7, 7}, 24, 20, 0},
        {"padding filling all behind the MAC", {3, 3, 3, 3}, 24, 20, 4},
        {"padding longer than the fragment", {200}, 24, 0, 0},
        {"maximal padding", std::vector<uint8_t>(256, 255), 300, 20, 256},
        {"maximal padding with one flaw", [] {
             std::vector<uint8_t> v(256, 255);
             v[0] = 254;
             return v;
         }(), 300, 20, 0},
        {"no room for the MAC", {0}, 10, 20, 0},
    };
    for (const Case& c : Cases) {
        // 0xEE fills the bytes before the tail, so no tail can borrow them as padding.
        std::vector<uint8_t> frag(size_t(c.L), 0xEE);
        std::copy(c.Tail.begin(), c.Tail.end(), frag.end() - std::ptrdiff_t(std::min<size_t>(c.Tail.size(), frag.size())));
        // 0xDEAD shows that good is written on every answer, refusals included.
        uint32_t good = 0xDEAD;
        EXPECT_EQ(CheckCbcPadding(frag.data(), c.L, c.M, good), c.Want) << c.Name;
        EXPECT_EQ(good, c.Want ? 0xFFFFFFFFu : 0u) << c.Name;
    }
}

}  // namespace
