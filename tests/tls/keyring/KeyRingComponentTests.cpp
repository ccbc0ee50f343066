// The key-ring component: master secrets found by the session that stored
// them, and private keys created into the ring by algorithm, an unknown
// algorithm reported as a failure.
#include <gtest/gtest.h>

#include "KeyRingTestSupport.h"
#include "tls/TlsKeyRingComponent.h"
#include "x509/PkixPublicKeyInfo.h"

using namespace tls;
using namespace krtest;

namespace {

TEST(KeyRingComponent, MasterSecretsAreFoundByTheirOwnSession) {
    TCxPrivateKeyRingComponent c;
    const std::string a = RandomBytes(48), b = RandomBytes(48);
    const std::string sa(32, 'A'), sb = "session b";
    EXPECT_EQ(c.AddMasterSecret(sa, a), 0);
    EXPECT_EQ(c.AddMasterSecret(sb, b), 1);
    struct TCase {
        std::string ID;
        bool Found;
        std::string Secret;
        int32_t Index;
    } cases[] = {{sa, true, a, 0}, {sb, true, b, 1}, {"session c", false, "", -1}, {sa.substr(0, 31), false, "", -1}};
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.ID);
        std::string got = "untouched";
        int32_t index = 7;
        EXPECT_EQ(c.FindTLSMasterSecret(t.ID, got, index), t.Found);
        EXPECT_EQ(index, t.Index);
        EXPECT_EQ(Hex(got), Hex(t.Found ? t.Secret : std::string("untouched")));
    }
    // A session ID over 32 octets or a secret of another length is refused.
    EXPECT_EQ(c.AddMasterSecret(std::string(33, 'x'), a), -1);
    EXPECT_EQ(c.AddMasterSecret("short", a.substr(0, 47)), -1);
    EXPECT_EQ(c.Ring().SessionKeyCount(), 2);
}

TEST(KeyRingComponent, CreatePrivateKeyByAlgorithm) {
    TCxPrivateKeyRingComponent c;
    TPrivateKeyRing& ring = c.Ring();
    auto longTermCount = [&] {
        asn1::PASN1Struct list = ring.Value()->FindField("longTermKeys");
        return list && *list ? (*list)->ItemCount() : -1;
    };
    x509::TSubjectPublicKeyInfo ec;
    EXPECT_TRUE(c.CreatePrivateKey(&ec, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false));
    EXPECT_EQ(ec.AlgorithmOID(), pubkey::ECPublicKeyOID);
    EXPECT_EQ(longTermCount(), 1);
    x509::TSubjectPublicKeyInfo other;
    EXPECT_FALSE(c.CreatePrivateKey(&other, "1.2.3.4", 1024, "", false)) << "unknown algorithm";
    EXPECT_EQ(longTermCount(), 1);
    ring.SetAllowPlainTextKeys(false);
    EXPECT_FALSE(c.CreatePrivateKey(&other, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false));
    c.RaiseOnKeyFailure = true;
    EXPECT_THROW(c.CreatePrivateKey(&other, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false),
                 platform::Exception);
    EXPECT_EQ(longTermCount(), 1);
}

}  // namespace
