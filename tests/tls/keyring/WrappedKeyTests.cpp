// A key read from a wrapped (encrypted) ring entry: its material exists only
// between the caller's LockKey and UnlockKey, and is handed out only there.
#include <gtest/gtest.h>

#include "KeyRingTestSupport.h"
#include "tls/TlsCipherOids.h"
#include "tls/TlsKeyRingComponent.h"
#include "tls/TlsSessionKeys.h"

using namespace tls;
using namespace krtest;
using platform::TRef;

TEST(WrappedKey, MaterialIsHandedOutOnlyInsideTheCallersBracket) {
    TCxPrivateKeyRingComponent C;
    C.OnPassword = [](void*, crypto::ISecretKeyRef& P) { P->SetKey("ring password", 13, 0); };
    ASSERT_TRUE(C.Ring().EnsureKeyHandlers());
    const std::string Sealed = RandomBytes(32);
    {
        TRef<TMPKeyData> K(new TMPKeyData);
        K->SetAlgorithm(idAesOID);
        K->RecordIdentifier = "sealed";
        K->SetKey(Sealed.data(), 32, 0);
        int32_t Index = -1;
        ASSERT_TRUE(C.Ring().AddKeyToRing(K.Get(), kkEncrypted, Index));
    }
    int32_t Index = -1;
    TKeyKinds Kinds = kkAll;
    TRef<pubkey::TMPSecretKey> Found = C.Ring().FindKeyByIdentifier("sealed", false, Kinds, Index);
    auto* Data = dynamic_cast<TMPKeyData*>(Found.Get());
    ASSERT_NE(Data, nullptr);

    // Outside a bracket: the length is read (it loads and unloads), the
    // material is not handed out.
    EXPECT_EQ(Data->KeyLen(), 32);
    EXPECT_EQ(Data->Key(), nullptr);
    EXPECT_EQ(Data->KeyBytes(), nullptr);
    for (int Round = 0; Round < 2; ++Round) {
        Data->LockKey();
        const uint8_t* P = Data->KeyBytes();
        ASSERT_NE(P, nullptr);
        // Reading other properties inside the bracket leaves the material in place.
        EXPECT_EQ(Data->KeyLen(), 32);
        EXPECT_EQ(Data->VectorSize(), 0);
        EXPECT_EQ(Data->KeyBytes(), P);
        EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(P), 32)), Hex(Sealed));
        Data->UnlockKey();
        EXPECT_FALSE(Data->Loaded) << "wiped at UnlockKey";
        EXPECT_EQ(Data->Key(), nullptr);
    }
}
