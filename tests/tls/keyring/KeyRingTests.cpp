// The private key ring: master secrets found by the session that stored
// them until they expire, the ring value carried through DER, identifiers
// unique per list, the key-object cache, and the encrypted lists that need
// the ring password.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "KeyRingTestSupport.h"
#include "crypto/ReadStrm.h"
#include "tls/TlsCipherOids.h"
#include "tls/TlsKeyRing.h"
#include "tls/TlsSessionKeys.h"
#include "pubkey/MpIFKeys.h"

using namespace tls;
using namespace krtest;
using platform::TRef;

namespace {

// Owner whose password is whatever Password holds (empty by default); Asked counts how often the
// ring asked for it.
struct TOwner : TKeyRingOwner {
    std::string Password;
    int Asked = 0;
    void GetPassword(crypto::ISecretKeyRef& P) override {
        ++Asked;
        P = Key(Password);
    }
};

// Secret must hold at least 48 bytes, since SetKey reads exactly 48 from it. The session ID is
// what FindMasterSecret matches, and the stored identifier becomes "TLS MasterSecret " followed by
// it.
TRef<TMPMasterSecret> MasterSecret(const std::string& Secret, const std::string& SessionID) {
    TRef<TMPMasterSecret> ms(new TMPMasterSecret);
    ms->SetLength(48);
    ms->SetKey(Secret.data(), 48, 0);
    ms->SetSessionID(SessionID);
    return ms;
}

// RecordIdentifier is the name FindKeyEntry and FindKeyByIdentifier match. The algorithm defaults
// to AES, which FindKeyEntry can filter on.
TRef<TMPKeyData> Bulk(const std::string& Name, const std::string& Octets, const char* Type = idAesOID) {
    TRef<TMPKeyData> k(new TMPKeyData);
    k->SetAlgorithm(Type);
    k->SetLength(int32_t(Octets.size()));
    k->RecordIdentifier = Name;
    k->SetKey(Octets.data(), int32_t(Octets.size()), 0);
    return k;
}

// A ring whose owner gives Password; index and kinds for the calls.
class KeyRing : public ::testing::Test {
protected:
    // Declared before ring, so it is built before the ring that keeps its address and destroyed
    // after it.
    TOwner owner;
    TPrivateKeyRing ring{&owner};
    int32_t index = -1;
    // index and kinds are in/out arguments. A successful search narrows kinds to the bit of the
    // list it found the key in (for example 1u << kkLongTerm), so tests reset kinds to kkAll
    // before searching again.
    TKeyKinds kinds = kkAll;
};

// The octets of a symmetric key object (it loads under its own lock).
std::string DataOctets(pubkey::TMPSecretKey* K) {
    // A key object that is not a TMPKeyData gives an empty string.
    auto* data = dynamic_cast<TMPKeyData*>(K);
    if (!data || data->KeyLen() <= 0) return {};
    return std::string(static_cast<const char*>(data->Key()), size_t(data->KeyLen()));
}

std::string SecretOf(crypto::ISecretKey* K) {
    return K && K->KeyLen() > 0 ? std::string(static_cast<const char*>(K->Key()), size_t(K->KeyLen())) : "";
}

TEST_F(KeyRing, MasterSecretIsFoundBySessionIdAndSurvivesDer) {
    const std::string s1 = RandomBytes(48), id1 = RandomBytes(32), s2 = RandomBytes(48), id2 = RandomBytes(16);
    // Indexes count within the session list in order of adding: 0, then 1.
    ASSERT_TRUE(ring.AddKeyToRing(MasterSecret(s1, id1).Get(), kkSession, index));
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(ring.AddKeyToRing(MasterSecret(s2, id2).Get(), kkSession, index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ring.SessionKeyCount(), 2);

    crypto::ISecretKeyRef found;
    ring.FindMasterSecret(id2, index, found);
    ASSERT_EQ(index, 1);
    EXPECT_EQ(Hex(SecretOf(found.Get())), Hex(s2));
    EXPECT_EQ(found->AlgorithmName(), idTlsOID);
    // An unknown session ID sets index to -1.
    ring.FindMasterSecret(RandomBytes(32), index, found);
    EXPECT_EQ(index, -1);

    // Another ring reads the same value back from its DER.
    const std::string der = ring.Value()->ToDER();
    TPrivateKeyRing other(&owner);
    crypto::TReadStream in(der.data(), int32_t(der.size()));
    // The second ring takes its whole content from the DER. Finding id1 at index 0 and re-encoding
    // to the same bytes show that nothing was lost or reordered.
    other.Value()->LoadFromStream(in);
    crypto::ISecretKeyRef again;
    other.FindMasterSecret(id1, index, again);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(Hex(SecretOf(again.Get())), Hex(s1));
    EXPECT_EQ(dynamic_cast<TMPMasterSecret*>(again.Get())->GetIdentifier(), "TLS MasterSecret " + id1);
    EXPECT_EQ(Hex(der), Hex(other.Value()->ToDER()));
}

// The ring's value, read after master secrets were added, purged and
// deleted (and other keys added between them), carries lengths that match
// its contents: encoded as it stands, without a new length pass, it gives
// its DER.
TEST_F(KeyRing, RingValueHasCurrentLengthsAfterMasterSecretsComeAndGo) {
    // With a cap of 3, the eight additions push out older master secrets. After the delete at i ==
    // 5 the count still ends at 3.
    ring.MaxMasterSecrets = 3;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ring.AddKeyToRing(MasterSecret(RandomBytes(48), RandomBytes(32)).Get(), kkSession, index));
        if (i == 4) {
            ASSERT_TRUE(ring.AddKeyToRing(Bulk("bulk", RandomBytes(16)).Get(), kkLongTerm, index));
        }
        if (i == 5) ring.DeleteSessionKey(0);
        // Skipping even i means each check follows two additions, plus the bulk key at i == 4 or
        // the delete at i == 5.
        if (i % 2 == 0) continue;  // two changes between reads
        asn1::TASN1Struct* value = ring.Value();
        crypto::TSecureMemoryStream asIs;
        value->EncodeToStream(asIs);
        EXPECT_EQ(Hex(std::string(asIs.View())), Hex(value->ToDER()));
    }
    EXPECT_EQ(ring.SessionKeyCount(), 3);
    ring.DeleteSessionKey(1);
    crypto::TSecureMemoryStream asIs;
    ring.Value()->EncodeToStream(asIs);
    EXPECT_EQ(Hex(std::string(asIs.View())), Hex(ring.Value()->ToDER()));
}

// Two rings take keys on two threads at once: the entries of both are made
// from the same compiled templates of the ring's module, which neither may
// change (the ThreadSanitizer run of scripts/tsan.sh runs this one).
TEST_F(KeyRing, TwoRingsTakeKeysOnTwoThreadsAtOnce) {
    constexpr int kKeys = 24;
    TOwner otherOwner;
    TPrivateKeyRing other{&otherOwner};
    struct TInputs {
        std::vector<std::string> Secrets, Ids, Bulks;
    } inputs[2];
    // All inputs are drawn before the threads start, so the shared, unsynchronised generator
    // behind RandomBytes is never used by two threads.
    for (TInputs& in : inputs)
        for (int i = 0; i < kKeys; ++i) {
            in.Secrets.push_back(RandomBytes(48));
            in.Ids.push_back(RandomBytes(32));
            in.Bulks.push_back(RandomBytes(16));
        }
    auto fill = [](TPrivateKeyRing& Ring, const TInputs& In, int& Added) {
        int32_t at = -1;
        for (int i = 0; i < kKeys; ++i) {
            // A bool result adds 1 on success, so a full run counts 2 * kKeys.
            Added += Ring.AddKeyToRing(MasterSecret(In.Secrets[i], In.Ids[i]).Get(), kkSession, at);
            Added += Ring.AddKeyToRing(Bulk("bulk " + std::to_string(i), In.Bulks[i]).Get(), kkLongTerm, at);
        }
    };
    int added[2] = {0, 0};
    std::thread a(fill, std::ref(ring), std::cref(inputs[0]), std::ref(added[0]));
    std::thread b(fill, std::ref(other), std::cref(inputs[1]), std::ref(added[1]));
    a.join();
    b.join();
    TPrivateKeyRing* rings[2] = {&ring, &other};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(added[r], 2 * kKeys);
        EXPECT_EQ(rings[r]->SessionKeyCount(), kKeys);
        for (int i = 0; i < kKeys; ++i) {
            crypto::ISecretKeyRef found;
            rings[r]->FindMasterSecret(inputs[r].Ids[i], index, found);
            EXPECT_EQ(Hex(SecretOf(found.Get())), Hex(inputs[r].Secrets[i])) << i;
        }
    }
}

TEST_F(KeyRing, ExpiredMasterSecretIsNoLongerFoundButStays) {
    const std::string id = RandomBytes(32);
    // A negative life span makes the entry expire as soon as it is added.
    ring.SetSessionKeyLifeSpan(-1.0 / 24);
    ASSERT_TRUE(ring.AddKeyToRing(MasterSecret(RandomBytes(48), id).Get(), kkSession, index));
    crypto::ISecretKeyRef found;
    ring.FindMasterSecret(id, index, found);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(found.Get(), nullptr);
    EXPECT_EQ(ring.SessionKeyCount(), 1);
    // An expired entry found first hides a later live one of the same session.
    ring.SetSessionKeyLifeSpan(1.0 / 48);
    TRef<TMPMasterSecret> live = MasterSecret(RandomBytes(48), id);
    // The expired entry still holds the identifier, so the live one is refused until the entry is
    // deleted.
    EXPECT_FALSE(ring.AddKeyToRing(live.Get(), kkSession, index));  // same identifier, same list
    ring.DeleteSessionKey(0);
    ASSERT_TRUE(ring.AddKeyToRing(live.Get(), kkSession, index));
    ring.FindMasterSecret(id, index, found);
    EXPECT_EQ(index, 0);
}

TEST_F(KeyRing, IdentifiersAreUniquePerList) {
    ASSERT_TRUE(ring.AddKeyToRing(Bulk("bulk", RandomBytes(16)).Get(), kkLongTerm, index));
    const std::string before = ring.Value()->ToDER();
    // A duplicate in the same list is refused and leaves the ring's DER unchanged.
    EXPECT_FALSE(ring.AddKeyToRing(Bulk("bulk", RandomBytes(32)).Get(), kkLongTerm, index));
    EXPECT_EQ(Hex(ring.Value()->ToDER()), Hex(before));
    // The same name in a different list is accepted.
    EXPECT_TRUE(ring.AddKeyToRing(Bulk("bulk", RandomBytes(32)).Get(), kkSession, index));
    asn1::TASN1Struct* rec = nullptr;
    ASSERT_TRUE(ring.FindKeyEntry("bulk", kinds, index, rec));
    // With every kind allowed, the long-term entry is the one reported.
    EXPECT_EQ(kinds, 1u << kkLongTerm);
    kinds = 1u << kkSession;
    ASSERT_TRUE(ring.FindKeyEntry("bulk", kinds, index, rec, idAesOID));
    // The algorithm filter rejects the AES entry when Twofish is asked for.
    EXPECT_FALSE(ring.FindKeyEntry("bulk", kinds, index, rec, idTwofishOID));
}

TEST_F(KeyRing, CachedKeyObjectsPerTlsFlag) {
    const std::string octets = RandomBytes(24);
    ASSERT_TRUE(ring.AddKeyToRing(Bulk("k", octets).Get(), kkLongTerm, index));
    TRef<pubkey::TMPSecretKey> a = ring.FindKeyByIdentifier("k", false, kinds, index);
    kinds = kkAll;
    TRef<pubkey::TMPSecretKey> b = ring.FindKeyByIdentifier("k", false, kinds, index);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.Get(), b.Get());  // no cache: a new object each time
    ring.SetCacheKeyInterfaces(true);
    kinds = kkAll;
    TRef<pubkey::TMPSecretKey> c = ring.FindKeyByIdentifier("k", false, kinds, index);
    kinds = kkAll;
    TRef<pubkey::TMPSecretKey> d = ring.FindKeyByIdentifier("k", false, kinds, index);
    kinds = kkAll;
    // Asking with the TLS flag set gives a separate cached object, not the plain one.
    TRef<pubkey::TMPSecretKey> e = ring.FindKeyByIdentifier("k", true, kinds, index);
    EXPECT_EQ(c.Get(), d.Get());
    EXPECT_NE(c.Get(), e.Get());
    EXPECT_EQ(Hex(DataOctets(c.Get())), Hex(octets));
    kinds = kkAll;
    EXPECT_FALSE(ring.FindKeyByIdentifier("nothing", false, kinds, index));
}

TEST_F(KeyRing, EncryptedListNeedsThePasswordAndHoldsNoClearKey) {
    const std::string octets = RandomBytes(32);
    // Without key handlers the encrypted list refuses keys.
    EXPECT_FALSE(ring.AddKeyToRing(Bulk("sealed", octets).Get(), kkEncrypted, index));
    EXPECT_FALSE(ring.EnsureKeyHandlers());  // the owner gives an empty password
    owner.Password = "ring password";
    ASSERT_TRUE(ring.EnsureKeyHandlers());
    ASSERT_TRUE(ring.AddKeyToRing(Bulk("sealed", octets).Get(), kkEncrypted, index));
    // The key's octets must not appear anywhere in the ring's DER.
    EXPECT_EQ(ring.Value()->ToDER().find(octets), std::string::npos);
    TRef<pubkey::TMPSecretKey> k = ring.FindKeyByIdentifier("sealed", false, kinds, index);
    EXPECT_EQ(kinds, 1u << kkEncrypted);
    auto* data = dynamic_cast<TMPKeyData*>(k.Get());
    ASSERT_NE(data, nullptr);
    // The encrypted handler unloads after each use: copy the key out into a
    // plain record to read its octets.
    EXPECT_EQ(data->KeyLen(), 32);
    TRef<TMPKeyData> plain(new TMPKeyData);
    ASSERT_TRUE(pubkey::TMPSecretKey::AssignKey(plain.Get(), data));
    EXPECT_EQ(Hex(std::string(plain->KeyStruct()->FindField("/privateKey/")[0]->Contents())), Hex(octets));
    // A ring with another password cannot read it.
    TPrivateKeyRing other(&owner);
    const std::string der = ring.Value()->ToDER();
    crypto::TReadStream in(der.data(), int32_t(der.size()));
    other.Value()->LoadFromStream(in);
    crypto::ISecretKeyRef wrong = Key("wrong password");
    other.SetPassword(wrong.Get());
    kinds = kkAll;
    TRef<pubkey::TMPSecretKey> x = other.FindKeyByIdentifier("sealed", false, kinds, index);
    ASSERT_TRUE(x);
    // The wrong password still yields an object, but its key could not be loaded, so KeyLen
    // reports -1.
    EXPECT_EQ(dynamic_cast<TMPKeyData*>(x.Get())->KeyLen(), -1);
}

TEST_F(KeyRing, DeletingASessionKeyDropsItsCachedObject) {
    ring.SetCacheKeyInterfaces(true);
    ASSERT_TRUE(ring.AddKeyToRing(Bulk("eph", RandomBytes(16)).Get(), kkSession, index));
    TRef<pubkey::TMPSecretKey> first = ring.FindKeyByIdentifier("eph", false, kinds, index);
    ring.DeleteSessionKey(index);
    const std::string fresh = RandomBytes(16);
    ASSERT_TRUE(ring.AddKeyToRing(Bulk("eph", fresh).Get(), kkSession, index));
    kinds = kkAll;
    TRef<pubkey::TMPSecretKey> second = ring.FindKeyByIdentifier("eph", false, kinds, index);
    ASSERT_TRUE(second);
    // Deleting the entry also dropped its cached object, so the new entry under the same name
    // gives a new object holding the fresh octets.
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(Hex(DataOctets(second.Get())), Hex(fresh));
}

}  // namespace

namespace {

TEST_F(KeyRing, EphemeralRsaKeyIsStoredFoundAndSigns) {
    auto made = pubkey::TMPIFPrivateKey::CreateNew(pubkey::rsaEncryptionOID, 512, true, nullptr, crypto::haSHA1);
    int32_t first = -1;
    {
        // The lock keeps the generated key loaded while Record() is read.
        pubkey::TKeyLock lock(made.Get());
        ASSERT_TRUE(made->Loaded);
        first = ring.AddRSAKey(made->Record(), "RSA key 512", false);
        ASSERT_EQ(first, 0);
        // The same name again writes over the entry.
        EXPECT_EQ(ring.AddRSAKey(made->Record(), "RSA key 512", false), 0);
        EXPECT_EQ(ring.SessionKeyCount(), 1);
        // Long-term keys in plain need permission or an administrator.
        ring.SetAllowPlainTextKeys(false);
        EXPECT_EQ(ring.AddRSAKey(made->Record(), "long", true), -1);
        ring.SetAllowPlainTextKeys(true);
        // Index 0 because "long" is the first entry of its own list.
        EXPECT_EQ(ring.AddRSAKey(made->Record(), "long", true), 0);
    }
    TRef<pubkey::TMPSecretKey> found = ring.FindKeyByIdentifier("RSA key 512", false, kinds, index);
    EXPECT_EQ(kinds, 1u << kkSession);
    auto* plain = dynamic_cast<pubkey::TMPIFPrivateKey*>(found.Get());
    ASSERT_NE(plain, nullptr);
    const std::string msg = "signed by the ring's key";
    std::string a(64, '\0'), b(64, '\0');
    ASSERT_EQ(made->SignData(msg.data(), int32_t(msg.size()), a.data(), 64), 64);
    ASSERT_EQ(plain->SignData(msg.data(), int32_t(msg.size()), b.data(), 64), 64);
    // Equal signatures from the original and the stored key show they are the same private key;
    // this relies on signing with this key being deterministic.
    EXPECT_EQ(Hex(a), Hex(b));
    kinds = kkAll;
    TRef<pubkey::TMPSecretKey> tls = ring.FindKeyByIdentifier("RSA key 512", true, kinds, index);
    // The TLS flag gives the TLS subclass of the RSA key.
    EXPECT_NE(dynamic_cast<pubkey::TMPIFPrivateKeyTLS*>(tls.Get()), nullptr);
}

}  // namespace

#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "x509/PkixPublicKeyInfo.h"

namespace {

// DSA and EC keys copied into the plain and the encrypted list come back as
// key objects of their class that sign for the original's public key.
TEST_F(KeyRing, DlAndEcKeysAreStoredFoundAndSign) {
    owner.Password = "ring password";
    // Handlers are set up first, because two of the cases use the encrypted list.
    ASSERT_TRUE(ring.EnsureKeyHandlers());
    struct TCase {
        const char* Name;
        TKeyKind Kind;
        bool EC;
    };
    const TCase cases[] = {{"dsa plain", kkLongTerm, false},
                           {"dsa wrapped", kkEncrypted, false},
                           {"ec plain", kkLongTerm, true},
                           {"ec wrapped", kkEncrypted, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // CreateNew fills info with the new key's public key, which is later used to verify.
        x509::TSubjectPublicKeyInfo info;
        TRef<pubkey::TMPSecretKey> made;
        if (c.EC)
            made = pubkey::TMPECPrivateKey::CreateNew(pubkey::ECPublicKeyOID, &info, crypto::haSHA256, nullptr,
                                                      nullptr, "1.2.840.10045.3.1.7");
        else
            made = pubkey::TMPDLPrivateKey::CreateNew(pubkey::DSAOID, &info, crypto::haSHA1, nullptr, nullptr, 160,
                                                      512);
        made->Identifier = c.Name;
        ASSERT_TRUE(ring.AddKeyToRing(made.Get(), c.Kind, index));
        kinds = kkAll;
        TRef<pubkey::TMPSecretKey> found = ring.FindKeyByIdentifier(c.Name, false, kinds, index);
        EXPECT_EQ(kinds, 1u << c.Kind);
        if (c.EC)
            EXPECT_NE(dynamic_cast<pubkey::TMPECPrivateKey*>(found.Get()), nullptr);
        else
            EXPECT_NE(dynamic_cast<pubkey::TMPDLPrivateKey*>(found.Get()), nullptr);
        auto* signer = dynamic_cast<pubkey::TMPPrivateKey*>(found.Get());
        ASSERT_NE(signer, nullptr);
        const std::string msg = "signed by the ring's key";
        signer->SetSignatureDigestAlg(c.EC ? crypto::haSHA256 : crypto::haSHA1);
        std::string sig(size_t(signer->GetSignatureLength()), '\0');
        const int32_t n = signer->SignData(msg.data(), int32_t(msg.size()), sig.data(), int32_t(sig.size()));
        ASSERT_GT(n, 0);
        pubkey::IMPPublicKeyRef pub = pubkey::CreatePublicKeyFromInfo(&info);
        ASSERT_TRUE(pub);
        pub->SetSignatureDigestAlg(c.EC ? crypto::haSHA256 : crypto::haSHA1);
        // DSA and EC signatures differ from one signing to the next, so the stored key is checked
        // by verifying against the original's public key rather than by comparing bytes.
        EXPECT_TRUE(pub->VerifyData(msg.data(), int32_t(msg.size()), sig.data(), n));
        // Only the DSA cases check the TLS subclass.
        if (!c.EC) {
            kinds = kkAll;
            TRef<pubkey::TMPSecretKey> tls = ring.FindKeyByIdentifier(c.Name, true, kinds, index);
            EXPECT_NE(dynamic_cast<pubkey::TMPDLPrivateKeyTLS*>(tls.Get()), nullptr);
        }
    }
}

// A DSA record stored as an ephemeral session key signs for the original's
// public key, and the same name again writes over the entry.
TEST_F(KeyRing, EphemeralDsaRecordIsStoredFoundAndSigns) {
    x509::TSubjectPublicKeyInfo info;
    auto made = pubkey::TMPDLPrivateKey::CreateNew(pubkey::DSAOID, &info, crypto::haSHA1, nullptr, nullptr, 160, 512);
    {
        pubkey::TKeyLock lock(made.Get());
        ASSERT_TRUE(made->Loaded);
        EXPECT_EQ(ring.AddDLKey(made->Record(), "dsa key", false, true), 0);
        // Adding the same name again overwrites entry 0 and leaves a single session key.
        EXPECT_EQ(ring.AddDLKey(made->Record(), "dsa key", false, true), 0);
        EXPECT_EQ(ring.SessionKeyCount(), 1);
        ring.SetAllowPlainTextKeys(false);
        // With plain keys not allowed, the long-term add is refused and returns -1.
        EXPECT_EQ(ring.AddDLKey(made->Record(), "long", true, true), -1);
    }
    TRef<pubkey::TMPSecretKey> found = ring.FindKeyByIdentifier("dsa key", false, kinds, index);
    auto* signer = dynamic_cast<pubkey::TMPDLPrivateKey*>(found.Get());
    ASSERT_NE(signer, nullptr);
    const std::string msg = "signed by the ring's key";
    std::string sig(size_t(signer->GetSignatureLength()), '\0');
    const int32_t n = signer->SignData(msg.data(), int32_t(msg.size()), sig.data(), int32_t(sig.size()));
    ASSERT_GT(n, 0);
    pubkey::IMPPublicKeyRef pub = pubkey::CreatePublicKeyFromInfo(&info);
    ASSERT_TRUE(pub);
    EXPECT_TRUE(pub->VerifyData(msg.data(), int32_t(msg.size()), sig.data(), n));
    // The key loaded from the ring keeps the DSA algorithm OID.
    EXPECT_EQ(signer->GetAlgorithm(), pubkey::DSAOID);
}

}  // namespace
