// The key-ring component: master secrets found by the session that stored
// them; private keys created into the ring by algorithm (an unknown one
// reported as a failure), under the administrator's key, and found for their
// certificates; symmetric keys by family and the ciphers they key; chaining,
// passwords, the purge of expired session keys and the thread check.
#include <gtest/gtest.h>

#include <thread>

#include "KeyRingTestSupport.h"
#include "crypto/CxDes.h"
#include "crypto/CxRijndael.h"
#include "crypto/ReadStrm.h"
#include "platform/Clock.h"
#include "tls/TlsCipherOids.h"
#include "tls/TlsKeyRingComponent.h"
#include "x509/PkixPublicKeyInfo.h"
#include "x509/PkixSigned.h"
#include "x509/ResourceFile.h"
#include <filesystem>
#include <fstream>

using namespace tls;
using namespace krtest;
using platform::TRef;

namespace {

// Each AddMasterSecret returns the new session key's index, counting from 0, and a lookup succeeds
// only on an exact match of the whole session ID.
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
        // The values "untouched" and 7 are sentinels: a miss must leave the secret buffer as it
        // was but set index to -1.
        std::string got = "untouched";
        int32_t index = 7;
        EXPECT_EQ(c.FindTLSMasterSecret(t.ID, got, index), t.Found);
        EXPECT_EQ(index, t.Index);
        EXPECT_EQ(Hex(got), Hex(t.Found ? t.Secret : std::string("untouched")));
    }
    // A session ID over 32 octets or a secret of another length is refused.
    EXPECT_EQ(c.AddMasterSecret(std::string(33, 'x'), a), -1);
    EXPECT_EQ(c.AddMasterSecret("short", a.substr(0, 47)), -1);
    // The two refused additions left no record, so the count stays at the 2 added above.
    EXPECT_EQ(c.Ring().SessionKeyCount(), 2);
}

TEST(KeyRingComponent, CreatePrivateKeyByAlgorithm) {
    TCxPrivateKeyRingComponent c;
    TPrivateKeyRing& ring = c.Ring();
    // Reads the count straight from the ring's ASN.1 value, giving -1 when the "longTermKeys"
    // field or its node is absent, so the test checks what was stored, not what the component
    // reports.
    auto longTermCount = [&] {
        asn1::PASN1Struct list = ring.Value()->FindField("longTermKeys");
        return list && *list ? (*list)->ItemCount() : -1;
    };
    x509::TSubjectPublicKeyInfo ec;
    // The key is created into ec, which receives the public key and its algorithm OID (checked on
    // the next line).
    EXPECT_TRUE(c.CreatePrivateKey(&ec, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false));
    EXPECT_EQ(ec.AlgorithmOID(), pubkey::ECPublicKeyOID);
    EXPECT_EQ(longTermCount(), 1);
    x509::TSubjectPublicKeyInfo other;
    // An unknown algorithm returns false rather than throwing while RaiseOnKeyFailure is off, and
    // adds no key: the count stays 1.
    EXPECT_FALSE(c.CreatePrivateKey(&other, "1.2.3.4", 1024, "", false)) << "unknown algorithm";
    EXPECT_EQ(longTermCount(), 1);
    // The same EC request that succeeded above now fails, so this failure comes from the ring
    // setting that forbids plain-text keys, not from the algorithm.
    ring.SetAllowPlainTextKeys(false);
    EXPECT_FALSE(c.CreatePrivateKey(&other, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false));
    // With RaiseOnKeyFailure set, the false return becomes a platform::Exception, and still no key
    // is stored.
    c.RaiseOnKeyFailure = true;
    EXPECT_THROW(c.CreatePrivateKey(&other, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false),
                 platform::Exception);
    EXPECT_EQ(longTermCount(), 1);
}

TEST(KeyRingComponent, SymmetricKeySizesByFamily) {
    TCxPrivateKeyRingComponent c;
    using TAdd = int32_t (TCxPrivateKeyRingComponent::*)(const void*, int32_t, const std::string&, bool);
    struct TCase {
        TAdd Add;
        int32_t Bad, Good;
        const char* Message;
    } cases[] = {
        {&TCxPrivateKeyRingComponent::AddAESKey, 20, 48, "Wrong key size for AES"},
        {&TCxPrivateKeyRingComponent::AddTripleDESKey, 12, 40, "Wrong key size for DES"},
        {&TCxPrivateKeyRingComponent::AddARC4Key, 257, 5, "Wrong key size for ARC4"},
        {&TCxPrivateKeyRingComponent::AddTwoFishKey, 66, 64, "Wrong key size for TwoFish"},
        {&TCxPrivateKeyRingComponent::AddBlowFishKey, 12, 72, "Wrong key size for BlowFish"},
    };
    // Three hundred octets cover the largest size tried, 257 for ARC4.
    const std::string octets = RandomBytes(300);
    int32_t n = 0;
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Message);
        // Each family gets its own name, so the n-th family adds the n-th session key.
        const std::string name = "key " + std::to_string(n);
        // A wrong size raises EAssertionFailed carrying the family's message instead of returning
        // -1.
        try {
            (c.*t.Add)(octets.data(), t.Bad, name, false);
            ADD_FAILURE() << "no assertion";
        } catch (const platform::EAssertionFailed& e) {
            EXPECT_EQ(e.AssertMessage(), t.Message);
        }
        // Returns n because each earlier family added exactly one session key, so AES lands at 0
        // and BlowFish at 4.
        EXPECT_EQ((c.*t.Add)(octets.data(), t.Good, name, false), n);
        // The same name again among the session keys is refused; among the
        // long-term keys it is a first.
        EXPECT_EQ((c.*t.Add)(octets.data(), t.Good, name, false), -1);
        // Long-term keys are indexed apart from session keys, and each earlier family also added
        // one long-term key, so this index equals n too.
        EXPECT_EQ((c.*t.Add)(octets.data(), t.Good, name, true), n);
        ++n;
    }
    // The long-term additions do not count here: five families give five session keys.
    EXPECT_EQ(c.SessionKeyCount(), n);
}

TEST(KeyRingComponent, KeyCipherByFamilyAndMode) {
    TCxPrivateKeyRingComponent c;
    const std::string aes = RandomBytes(32), des = RandomBytes(24);
    // The long-term and session lists each start at 0, so both keys get index 0.
    ASSERT_EQ(c.AddAESKey(aes.data(), 32, "aes", true), 0);
    ASSERT_EQ(c.AddTripleDESKey(des.data(), 24, "des", false), 0);
    // Algorithm chooses the family. Per the cases, 0 follows the stored key (AES or triple DES), 1
    // gives AES, 2 gives triple DES and refuses an AES key, and 6 gives nothing. Mode chooses the
    // chaining.
    struct TCase {
        const char* Name;
        uint8_t Algorithm, Mode;
        crypto::TCipherClass Expected;  // nil: no cipher
        const std::string* Key;
    } cases[] = {
        {"aes", 0, crypto::cmCBC, crypto::TRijndael_CBC::ClassRef(), &aes},
        {"aes", 1, crypto::cmOFB, crypto::TRijndael_OFB::ClassRef(), &aes},
        {"des", 2, crypto::cmCBC, crypto::T3DES_CBC::ClassRef(), &des},
        {"des", 0, crypto::cmCBC, crypto::T3DES_CBC::ClassRef(), &des},
        {"aes", 2, crypto::cmCBC, nullptr, nullptr},  // not a DES key
        {"nothing", 0, crypto::cmCBC, nullptr, nullptr},
        {"aes", 6, crypto::cmCBC, nullptr, nullptr},  // no such family
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(std::string(t.Name) + " " + std::to_string(t.Algorithm));
        std::string iv;
        bool kiv = false;
        std::unique_ptr<crypto::TCipher> got = c.CreateKeyCipher(t.Name, t.Algorithm, nullptr, iv, kiv, t.Mode);
        if (!t.Expected) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->ClassType(), t.Expected);
        ASSERT_EQ(int32_t(iv.size()), t.Expected->BlockSize()) << "an empty IV is made";
        // A reference cipher is keyed directly with the same octets and the IV the component
        // produced. Equal ciphertext over 48 octets (three AES blocks or six DES blocks) shows the
        // ring cipher used that key, that IV and that mode.
        auto direct = t.Expected->Create(t.Key->data(), int32_t(t.Key->size()), 0);
        direct->SetVector(iv);
        std::string a(48, 'p'), b(48, 'p');
        got->Encrypt(a.data(), 48);
        direct->Encrypt(b.data(), 48);
        EXPECT_EQ(Hex(a), Hex(b));
    }
}

TEST(KeyRingComponent, ChainingSharesTheRootsRing) {
    auto a = std::make_unique<TCxPrivateKeyRingComponent>();
    TCxPrivateKeyRingComponent b, c, d;
    int asked = 0;
    a->OnPassword = [&](void*, crypto::ISecretKeyRef&) { ++asked; };
    b.SetPrivateKeyRing(a.get());
    // Chaining to a component that is itself chained resolves to its root, so chains stay one
    // level deep and a counts both b and c.
    c.SetPrivateKeyRing(&b);  // b is chained itself: c links to a
    EXPECT_EQ(c.GetPrivateKeyRing(), a.get());
    EXPECT_EQ(a->ChainCount(), 2);
    // All three share one ring object, so a secret added through c is found through a and b.
    EXPECT_EQ(&c.Ring(), &a->Ring());
    ASSERT_EQ(c.AddMasterSecret("shared", RandomBytes(48)), 0);
    std::string secret;
    int32_t index = -1;
    EXPECT_TRUE(a->FindTLSMasterSecret("shared", secret, index));
    EXPECT_TRUE(b.FindTLSMasterSecret("shared", secret, index));
    crypto::ISecretKeyRef p;
    c.GetPassword(p);
    EXPECT_EQ(asked, 1) << "the events come from the root";
    // A root with components on it cannot chain; nothing chains to itself.
    for (auto [from, to, message] :
         {std::tuple{a.get(), &d, "TCxPrivateKeyRingComponent.SetPrivateKeyRing: Multiple chaining not allowed"},
          std::tuple{&d, &d, "TCxPrivateKeyRingComponent.SetPrivateKeyRing: Circular reference not allowed"}}) {
        // Case one: a already has components chained to it and may not chain. Case two: d may not
        // chain to itself. Either way the link stays null.
        try {
            from->SetPrivateKeyRing(to);
            ADD_FAILURE() << message;
        } catch (const platform::Exception& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_EQ(from->GetPrivateKeyRing(), nullptr);
    }
    // The root goes: the others have their own rings again.
    a.reset();
    EXPECT_EQ(b.GetPrivateKeyRing(), nullptr);
    EXPECT_FALSE(b.FindTLSMasterSecret("shared", secret, index));
    EXPECT_EQ(c.SessionKeyCount(), 0);
    // Now b is a root with one chained component; chaining to nullptr removes that link again.
    c.SetPrivateKeyRing(&b);
    EXPECT_EQ(b.ChainCount(), 1);
    c.SetPrivateKeyRing(nullptr);
    EXPECT_EQ(b.ChainCount(), 0);
}

TEST(KeyRingComponent, ExpiredSessionKeysArePurged) {
    TCxPrivateKeyRingComponent c;
    // With the offset at zero, the expiry times written below are compared with platform::Now as
    // they stand.
    c.SetHoursOffsetFromGMT(0);
    const double now = platform::Now();
    // platform::Now counts in days here, so one second is 1/86400.
    const double second = 1.0 / 86400;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(c.AddMasterSecret("s" + std::to_string(i), RandomBytes(48)), i);
    // s0 expired 2 seconds ago, s1 ends in a minute, s2 expired an hour ago, s3 ends in an hour,
    // so only s1 and s3 survive the purge.
    const double expires[4] = {now - 2 * second, now + 60 * second, now - 3600 * second, now + 3600 * second};
    // Each session key's "expires" field is overwritten directly in its ASN.1 record after it was
    // added.
    for (int i = 0; i < 4; ++i) (*c.SessionKeys(i)->FindField("expires"))->SetContentAsDateTime(expires[i]);
    c.ClearExpiredSessionKeys();
    ASSERT_EQ(c.SessionKeyCount(), 2);
    std::string secret;
    int32_t index = -1;
    EXPECT_TRUE(c.FindTLSMasterSecret("s1", secret, index));
    // The purge compacts the list: s1 moves from index 1 to index 0.
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(c.FindTLSMasterSecret("s3", secret, index));
    EXPECT_FALSE(c.FindTLSMasterSecret("s0", secret, index));
}

// Master secrets stay within a count and a byte bound, the oldest dropped
// first; their suite, version and compression stay in memory beside them.
TEST(KeyRingComponent, MasterSecretsStayWithinTheirBounds) {
    struct TCase {
        const char* Name;
        size_t MaxCount;
        size_t MaxEntriesByBytes;  // 0: no byte bound
        size_t Kept;
    } const cases[] = {{"count", 6, 0, 6}, {"bytes", 1000, 4, 4}, {"both, bytes first", 5, 3, 3}};
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        TCxPrivateKeyRingComponent c;
        // A probe secret measures how many bytes one 48-octet master secret costs. That cost
        // exceeds 48, so the byte bound counts more than the secret's own octets.
        ASSERT_EQ(c.AddMasterSecret("probe", RandomBytes(48)), 0);
        const size_t one = c.Ring().MasterSecretBytes();
        ASSERT_GT(one, 48u);
        // Deleting the probe must bring both counters back to zero before the bounds are set.
        c.DeleteSessionKey(0);
        EXPECT_EQ(c.Ring().MasterSecretCount(), 0u);
        EXPECT_EQ(c.Ring().MasterSecretBytes(), 0u);
        c.Ring().MaxMasterSecrets = t.MaxCount;
        // The bound sits at N and a half records. For "bytes" that is 4.5, so 4 fit and a fifth
        // pushes the total over. For "both" it is 3.5, which beats the count bound of 5.
        if (t.MaxEntriesByBytes) c.Ring().MaxMasterSecretBytes = t.MaxEntriesByBytes * one + one / 2;
        std::vector<std::string> secrets;
        for (int i = 0; i < 20; ++i) {
            secrets.push_back(RandomBytes(48));
            // The second field, SuiteLo, carries i, so each kept entry's parameters can be matched
            // to the secret they came with.
            const TTLSSessionParams params{0, uint8_t(i), 1, 0};
            EXPECT_GE(c.AddMasterSecret("s" + std::to_string(i), secrets.back(), &params), 0);
            // The bound holds after every addition, not just at the end.
            EXPECT_LE(c.Ring().MasterSecretCount(), t.Kept);
        }
        EXPECT_EQ(c.Ring().MasterSecretCount(), t.Kept);
        EXPECT_EQ(c.SessionKeyCount(), int32_t(t.Kept));
        EXPECT_LE(c.Ring().MasterSecretBytes(), t.Kept * one);
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            // The oldest entries are dropped first. With Kept at 4, only s16 to s19 remain.
            const bool kept = i >= int(20 - t.Kept);
            std::string got;
            int32_t index = -1;
            EXPECT_EQ(c.FindTLSMasterSecret("s" + std::to_string(i), got, index), kept);
            TTLSSessionParams params;
            EXPECT_EQ(c.FindTLSSessionParams("s" + std::to_string(i), params), kept);
            if (!kept) continue;
            // Survivors keep their order from index 0, so with Kept at 4, s16 is at 0 and s19 at
            // 3.
            EXPECT_EQ(index, i - int(20 - t.Kept));
            EXPECT_EQ(Hex(got), Hex(secrets[size_t(i)]));
            EXPECT_EQ(params.SuiteLo, uint8_t(i));
        }
    }
}

// Adding a master secret purges the expired session keys (other session
// keys too), and a ring read from its file finds its master secrets again,
// without the suites it never stored.
TEST(KeyRingComponent, ExpiredSecretsGoAndFileRingsFindTheirSecrets) {
    TCxPrivateKeyRingComponent c;
    c.SetHoursOffsetFromGMT(0);
    // Three master secrets take indices 0 to 2, and the AES session key takes 3.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c.AddMasterSecret("old" + std::to_string(i), RandomBytes(48)), i);
    ASSERT_GE(c.AddAESKey(RandomBytes(16).data(), 16, "session aes", false), 0);
    // All four session keys, the AES key included, are set to have expired an hour (1/24 day) ago.
    for (int i = 0; i < 4; ++i)
        (*c.SessionKeys(i)->FindField("expires"))->SetContentAsDateTime(platform::Now() - 1.0 / 24);
    TCxPrivateKeyRingComponent fresh;  // its first addition purges
    fresh.SetHoursOffsetFromGMT(0);
    crypto::TSecureMemoryStream file;
    c.SavePrivateKeyRingToStream(file, Key("ring").Get(), crypto::TRijndael_ABC::ClassRef(),
                                 "2.16.840.1.101.3.4.1.45", true, 2, 8);
    file.SetPosition(0);
    ASSERT_TRUE(fresh.LoadPrivateKeyRingFromStream(file, Key("ring").Get()));
    EXPECT_EQ(fresh.SessionKeyCount(), 4);
    const std::string secret = RandomBytes(48);
    const TTLSSessionParams params{0, 0x2F, 1, 0};
    // Adding a master secret purges every expired session key, the AES one too, so "new" takes
    // index 0 and the count drops to 1.
    EXPECT_EQ(fresh.AddMasterSecret("new", secret, &params), 0);
    EXPECT_EQ(fresh.SessionKeyCount(), 1);

    // Saved and read again: found by its ID, its suite unknown.
    crypto::TSecureMemoryStream again;
    fresh.SavePrivateKeyRingToStream(again, Key("ring").Get(), crypto::TRijndael_ABC::ClassRef(),
                                     "2.16.840.1.101.3.4.1.45", true, 2, 8);
    TCxPrivateKeyRingComponent read;
    again.SetPosition(0);
    ASSERT_TRUE(read.LoadPrivateKeyRingFromStream(again, Key("ring").Get()));
    std::string got;
    int32_t index = -1;
    ASSERT_TRUE(read.FindTLSMasterSecret("new", got, index));
    EXPECT_EQ(Hex(got), Hex(secret));
    TTLSSessionParams back;
    // The suite parameters live only in memory beside the secret and are not written to the file,
    // so the reread ring has the secret but no parameters.
    EXPECT_FALSE(read.FindTLSSessionParams("new", back));
    EXPECT_EQ(read.Ring().MasterSecretCount(), 1u);
}

TEST(KeyRingComponent, PasswordIsCachedOnlyInDesignState) {
    TCxPrivateKeyRingComponent c;
    int asked = 0;
    c.OnPassword = [&](void*, crypto::ISecretKeyRef& P) {
        ++asked;
        P->SetKeyStr("secret", false);
    };
    crypto::ISecretKeyRef p;
    // Outside design state nothing is cached, so each call asks the handler: two calls, two asks.
    c.GetPassword(p);
    c.GetPassword(p);
    EXPECT_EQ(asked, 2);
    c.Designing = true;
    // In design state this call asks once (the third ask) and caches the answer.
    c.GetPassword(p);
    crypto::ISecretKeyRef given(new crypto::TSecretKey);
    // This call is answered from the cache without asking, and the cached octets are copied into
    // the caller's own key.
    c.GetPassword(given);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(Octets(given.Get()), "secret") << "the cache is copied into the caller's key";
    // The administrator password is never cached, and not asked in design state.
    int admin = 0;
    c.OnAdminPassword = [&](void*, crypto::ISecretKeyRef&) { ++admin; };
    // In design state the administrator password is not asked at all. After that, each of the two
    // calls asks, so the total is 2.
    c.GetAdminPassword(p);
    c.Designing = false;
    c.GetAdminPassword(p);
    c.GetAdminPassword(p);
    EXPECT_EQ(admin, 2);
}

TEST(KeyRingComponent, ThreadCheckFollowsTheCreator) {
    TCxPrivateKeyRingComponent onMain;
    // On the creating thread the check passes.
    EXPECT_TRUE(onMain.CheckThreadID());
    bool other = true;
    // Called from another thread, the check on a component created on the main thread returns
    // false and does not throw.
    std::thread([&] { other = onMain.CheckThreadID(); }).join();
    EXPECT_FALSE(other) << "created on the main thread: other threads pass, unlocked only for the creator";
    std::unique_ptr<TCxPrivateKeyRingComponent> onWorker;
    // This component is created on a worker thread, so checking it from the main thread throws
    // instead.
    std::thread([&] { onWorker = std::make_unique<TCxPrivateKeyRingComponent>(); }).join();
    try {
        onWorker->CheckThreadID();
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "TCorvexII.CheckThreadID: Called from the wrong thread.");
    }
    // Another thread takes the ring lock; the creator does not need it.
    onMain.LockKeyRing();
    bool locked = false;
    // The creator holds its lock here. If that were the real lock, this thread would block and the
    // join would never return; locked being true shows it did not.
    std::thread([&] {
        onMain.LockKeyRing();
        locked = true;
        onMain.UnlockKeyRing();
    }).join();
    EXPECT_TRUE(locked);
    onMain.UnlockKeyRing();
}

// Keys made under the administrator's key are stored signed and wrapped;
// they load wherever the ring is read, and only the administrator password
// unlocks the key-sign key.
TEST(KeyRingComponent, AdministratorKeySignsStoredKeys) {
    TCxPrivateKeyRingComponent c;
    c.OnPassword = [](void*, crypto::ISecretKeyRef& P) { P->SetKeyStr("ring", false); };
    c.OnAdminPassword = [](void*, crypto::ISecretKeyRef& P) { P->SetKeyStr("admin", false); };
    // The key handlers must exist before the administrator key is created.
    ASSERT_TRUE(c.Ring().EnsureKeyHandlers());
    // A second key-sign key is refused once the ring has one.
    ASSERT_TRUE(c.Ring().CreateAdminKey(Key("admin").Get(), 768, false));
    EXPECT_FALSE(c.Ring().CreateAdminKey(Key("admin").Get(), 768, false)) << "one key-sign key per ring";
    x509::TSubjectPublicKeyInfo info;
    ASSERT_TRUE(c.CreatePrivateKey(&info, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false));
    const std::string id = info.PublicKeyIdentifier();
    // Finds the key by its public key identifier across all kinds and narrows kinds to the kind it
    // was found in. It then signs "m" and verifies the signature with the public key built from
    // info.
    auto signs = [&](TCxPrivateKeyRingComponent& R) {
        TKeyKinds kinds = kkAll;
        int32_t index = -1;
        TRef<pubkey::TMPSecretKey> key = R.Ring().FindKeyByIdentifier(id, false, kinds, index);
        EXPECT_EQ(kinds, 1u << kkSignedEncrypted);
        auto* signer = dynamic_cast<pubkey::TMPPrivateKey*>(key.Get());
        if (!signer) return false;
        // A negative signature length is clamped to 0, giving an empty buffer rather than a huge
        // size_t.
        std::string sig(size_t(std::max(signer->GetSignatureLength(), 0)), '\0');
        const int32_t n = signer->SignData("m", 1, sig.data(), int32_t(sig.size()));
        pubkey::IMPPublicKeyRef pub = pubkey::CreatePublicKeyFromInfo(&info);
        // The verifier takes the signer's digest so both sides hash the same way.
        pub->SetSignatureDigestAlg(signer->GetSignatureDigestAlg());
        return n > 0 && pub->VerifyData("m", 1, sig.data(), n);
    };
    EXPECT_TRUE(signs(c));
    // After logout a wrong administrator key is refused and the right one accepted.
    c.AdminLogout();
    EXPECT_FALSE(c.AdminLogin(Key("wrong").Get()));
    EXPECT_TRUE(c.AdminLogin(Key("admin").Get()));
    c.AdminLogout();

    crypto::TSecureMemoryStream file;
    c.SavePrivateKeyRingToStream(file, Key("ring").Get(), crypto::TRijndael_ABC::ClassRef(),
                                 "2.16.840.1.101.3.4.1.45", true, 2, 8);
    TCxPrivateKeyRingComponent other;
    int adminAsked = 0;
    other.OnAdminPassword = [&](void*, crypto::ISecretKeyRef&) { ++adminAsked; };
    file.SetPosition(0);
    ASSERT_TRUE(other.LoadPrivateKeyRingFromStream(file, Key("ring").Get()));
    // The stored key-sign public key lets other verify the signed keys without asking for the
    // administrator password.
    EXPECT_EQ(adminAsked, 0) << "the key-sign key's public key comes with the file";
    ASSERT_NE(other.Ring().AdminPublicKey(), nullptr);
    EXPECT_EQ(Hex(other.Ring().AdminPublicKey()->DataNode->ToDER()), Hex(c.Ring().AdminPublicKey()->DataNode->ToDER()));
    EXPECT_TRUE(signs(other)) << "verified by the key-sign key without a login";
    // A changed signature is refused.
    asn1::TASN1Struct* sig = *other.Ring().Value()->FindField("signedEncryptedKeys");
    asn1::TASN1Struct* s = *sig->Item(0)->FindField("signature");
    std::string bad(s->Contents());
    // One bit in the middle of the first signed key's signature is flipped.
    bad[bad.size() / 2] ^= 1;
    s->SetContents(bad);
    // With interface caching off, the key is rebuilt from the altered record rather than served
    // from an earlier lookup.
    other.SetCacheKeyInterfaces(false);
    EXPECT_FALSE(signs(other));

    // A file whose key-sign key has no public key asks for the administrator
    // password once while loading, and the key's public key is made from it.
    x509::TSubjectPublicKeyInfo none;
    asn1::PASN1Struct ksk = c.Ring().Value()->FindField("keySignKey");
    ASSERT_TRUE(ksk && *ksk);
    asn1::PASN1Struct pub = (*ksk)->FindField("publicKey");
    ASSERT_TRUE(pub && *pub);
    // The field's name is saved here and put back after AssignStruct, so FindField("publicKey")
    // still reaches the emptied node.
    const auto name = (*pub)->VarName;
    (*pub)->AssignStruct(none.DataNode);
    (*pub)->VarName = name;
    crypto::TSecureMemoryStream noPublic;
    c.SavePrivateKeyRingToStream(noPublic, Key("ring").Get(), crypto::TRijndael_ABC::ClassRef(),
                                 "2.16.840.1.101.3.4.1.45", true, 2, 8);
    TCxPrivateKeyRingComponent third;
    adminAsked = 0;
    third.OnAdminPassword = [&](void*, crypto::ISecretKeyRef& P) {
        ++adminAsked;
        P->SetKeyStr("admin", false);
    };
    noPublic.SetPosition(0);
    ASSERT_TRUE(third.LoadPrivateKeyRingFromStream(noPublic, Key("ring").Get()));
    // Loading asked for the administrator password once, rebuilt the public key from it, then
    // logged out.
    EXPECT_EQ(adminAsked, 1);
    ASSERT_NE(third.Ring().AdminPublicKey(), nullptr);
    EXPECT_FALSE(third.Ring().AdminLoggedIn) << "logged out again after the check";
    EXPECT_TRUE(signs(third));
}

// A certificate's private key is found by its key identifier, accepts the
// certificate, signs it and the certificates it issues.
TEST(KeyRingComponent, CertificateKeysSignAndValidate) {
    TCxPrivateKeyRingComponent c;
    x509::TCertificate ca, leaf, stranger;
    // Gives each certificate a subject, serial number and UTC validity dates before any signing.
    auto fill = [](x509::TCertificate& C, const char16_t* Name) {
        C.Subject()->SetCommonName(Name);
        C.SerialNumber()->SetValue("5");
        for (x509::TTime* t : {C.Validity()->NotBefore(), C.Validity()->NotAfter()}) {
            t->SetChoice(x509::teUtcTime);
            static_cast<asn1::TUTCTime*>(t->GetSelected())->SetValue("260101000000Z");
        }
    };
    fill(ca, u"Ring CA");
    fill(leaf, u"Leaf");
    // The CA gets critical basic constraints marking it a CA, plus the keyCertSign and
    // digitalSignature usages.
    x509::TExtension* bc = ca.Extensions()->FindOrAddExtension(x509::eveIdCeBasicConstraints);
    bc->SetCritical(true);
    bc->ExtnValue()->AsBasicConstraints()->SetCA(true);
    ca.Extensions()->SetKeyUsage(asn1::KeyUsageBit(asn1::keyCertSign) | asn1::KeyUsageBit(asn1::digitalSignature));
    // Each key is created into its certificate, which receives the public key that the ring later
    // finds it by.
    ASSERT_TRUE(c.CreatePrivateKey(&ca, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false));
    ASSERT_TRUE(c.CreatePrivateKey(&leaf, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false));
    TCxPrivateKeyRingComponent elsewhere;
    // The stranger's private key sits in a different ring, so c can neither find it nor sign with
    // it.
    ASSERT_TRUE(elsewhere.CreatePrivateKey(&stranger, pubkey::ECPublicKeyOID, 256, "1.2.840.10045.3.1.7", false));

    EXPECT_NE(c.FindCreatePrivateKey(&ca), nullptr);
    EXPECT_EQ(c.FindCreatePrivateKey(&stranger), nullptr);
    EXPECT_TRUE(c.ValidateMyCert(&ca));
    EXPECT_FALSE(c.ValidateMyCert(&stranger));
    // A self-signed CA verifies with a null issuer, that is, against its own key.
    ASSERT_TRUE(c.SelfSign(&ca, &ca, crypto::haSHA256));
    EXPECT_TRUE(ca.VerifyWithKeyInfo(nullptr));
    ASSERT_TRUE(c.SignCertificate(&leaf, &ca, crypto::haSHA256));
    EXPECT_TRUE(leaf.VerifyWithKeyInfo(&ca));
    EXPECT_FALSE(c.SignCertificate(&leaf, &stranger, crypto::haSHA256)) << "no key for that CA";
    // A null issuer throws instead of returning false.
    EXPECT_THROW(c.SignCertificate(&leaf, nullptr, crypto::haSHA256), platform::Exception);
}

// A ring comes from the resource that carries it (again whenever the
// resource's data changes) or from a named file; a load that fails leaves
// the name empty, and a failing resource is reported by its name.
TEST(KeyRingComponent, RingFromResourceOrFileName) {
    // Builds a ring file under the password "pw" that holds one master secret with the given ID.
    auto ringFile = [](const std::string& SessionID) {
        TCxPrivateKeyRingComponent w;
        EXPECT_EQ(w.AddMasterSecret(SessionID, RandomBytes(48)), 0);
        crypto::TSecureMemoryStream out;
        w.SavePrivateKeyRingToStream(out, Key("pw").Get(), crypto::TRijndael_CBC::ClassRef(),
                                     "2.16.840.1.101.3.4.1.5", true, 1, 0);
        return out.DataString();
    };
    auto holds = [](TCxPrivateKeyRingComponent& C, const std::string& SessionID) {
        std::string secret;
        int32_t index = -1;
        return C.FindTLSMasterSecret(SessionID, secret, index);
    };
    // The lambda captures P, a pointer to a string literal, which outlives the component.
    auto withPassword = [](TCxPrivateKeyRingComponent& C, const char* P) {
        C.OnPassword = [P](void*, crypto::ISecretKeyRef& K) { K->SetKeyStr(P, false); };
    };
    x509::TResourceFile res, bad;
    res.EnsureData();
    res.GetData()->SetDataString(ringFile("first"));
    bad.EnsureData();
    bad.GetData()->SetDataString("not a key ring");
    {
        TCxPrivateKeyRingComponent c;
        withPassword(c, "pw");
        // Assigning the resource loads its ring at once, using the password from OnPassword.
        c.SetPrivateKeyRingFile(&res);
        EXPECT_TRUE(holds(c, "first"));
        res.GetData()->SetDataString(ringFile("second"));
        // After the resource's data changes, NotifyLoad makes the component reload: "second"
        // replaces "first".
        res.NotifyLoad();
        EXPECT_TRUE(holds(c, "second"));
        EXPECT_FALSE(holds(c, "first"));
        try {
            // Data that is not a ring makes the assignment throw, with the message naming the
            // resource's file name.
            c.SetPrivateKeyRingFile(&bad);
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            // At run time a resource keeps no file name to add.
            EXPECT_EQ(std::string(e.what()), "Unable to load private key ring from " + bad.GetFileName());
        }
    }
    // Leaving the block destroyed the component, which removed its entry from res's notification
    // list.
    EXPECT_TRUE(res.LoadNotifyList().empty()) << "the component left its notification";

    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("keyring-" + Hex(RandomBytes(6)) + ".pkr");
    std::ofstream(path, std::ios::binary) << ringFile("from file");
    TCxPrivateKeyRingComponent byName, wrong, later;
    withPassword(byName, "pw");
    byName.SetPrivateKeyRingFileName(path.string());
    EXPECT_EQ(byName.GetPrivateKeyRingFileName(), path.string());
    EXPECT_TRUE(holds(byName, "from file"));
    withPassword(wrong, "not pw");
    // A wrong password makes the load fail without throwing, and the stored name is cleared.
    wrong.SetPrivateKeyRingFileName(path.string());
    EXPECT_EQ(wrong.GetPrivateKeyRingFileName(), "");
    // While the component is read, the file waits for Loaded.
    withPassword(later, "pw");
    // While Loading is set, naming the file only records it; Loaded then reads the ring.
    later.Loading = true;
    later.SetPrivateKeyRingFileName(path.string());
    EXPECT_FALSE(holds(later, "from file"));
    later.Loaded();
    EXPECT_TRUE(holds(later, "from file"));
    std::filesystem::remove(path);
}

}  // namespace
