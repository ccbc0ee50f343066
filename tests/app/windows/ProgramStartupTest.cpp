// The program's start-up list: every module once, in the order in which
// they build on one another, the application's routines last.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/windows/AppWindows.h"
#include "platform/Startup.h"

TEST(ProgramStartup, ModulesStartOnceInDependencyOrderWithTheApplicationLast) {
    platform::TStartupList list;
    app::RegisterProgramStartup(list);
    const std::vector<std::string> names = list.Names();
    const std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());

    auto at = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    // Each module after what it builds on.
    const char* const order[] = {"cipher-registry", "small-primes", "mp-pool",      "MpYarrow", "asn1-pool",
                                 "oid-registry",    "asn1-modules", "tls-plugin", "sockets",      "app",      "requests",
                                 "history",         "spend"};
    for (const char* name : order) EXPECT_LT(at(name), long(names.size())) << name << " is missing";
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i - 1] << " before " << order[i];
    EXPECT_LT(at("requests"), at("registration"));
    EXPECT_LT(at("registration"), long(names.size())) << "registration is missing";
    // The application's routines close the list.
    EXPECT_TRUE((std::set<std::string>{"spend", "registration"}.count(names.back()))) << names.back();
    EXPECT_LT(at("CxRijndael"), at("small-primes")) << "the ciphers register right after their registry";
}
