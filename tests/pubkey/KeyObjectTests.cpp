// Key objects behind their interfaces and the three key handlers: records
// stored plain, wrapped and signed-wrapped, unlocked only around their use,
// refused under a wrong password or a changed signature with nothing changed.
#include <gtest/gtest.h>

#include <thread>

#include "PubkeyTestSupport.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"

using namespace pubkey;
using namespace pktest;
using platform::TRef;

namespace {

// A certificate's subject public key as the key classes see it.
class TTestInfo : public IIFPublicKeyInfo {
public:
    explicit TTestInfo(std::string alg = "", std::string id = "key id") : Alg(std::move(alg)), Id(std::move(id)) {}
    std::string AlgorithmOID() override { return Alg; }
    std::string PublicKeyIdentifier() override { return Id; }
    // Answers only for rsaEncryption and only once a key has been set. GetRSAKeyEx covers every
    // other named algorithm, so no info answers through both.
    bool GetRSAKey(TIFPublicKey& k) override {
        if (Alg != rsaEncryptionOID || !Key.N) return false;
        Copy(Key, k);
        return true;
    }
    // Also hands back the stored hash, parameters and mask hash; used for any non-empty algorithm
    // other than rsaEncryption.
    bool GetRSAKeyEx(TIFPublicKey& k, THashAlgorithm& h, std::string& p, THashAlgorithm& m) override {
        if (Alg.empty() || Alg == rsaEncryptionOID || !Key.N) return false;
        Copy(Key, k);
        h = Hash, p = Params, m = MGF;
        return true;
    }
    // Receiving a plain RSA key always relabels the info as rsaEncryption. This is how an info
    // created with an empty algorithm gets one.
    void SetRSAKey(const TIFPublicKey& k) override {
        Alg = rsaEncryptionOID;
        Copy(k, Key);
    }
    // Keeps any algorithm given to the constructor and falls back to PSS only when none was set.
    void SetRSAKeyEx(const TIFPublicKey& k, THashAlgorithm h, const std::string& p, THashAlgorithm m) override {
        if (Alg.empty()) Alg = RSASSAPSSOID;
        Copy(k, Key);
        Hash = h, Params = p, MGF = m;
    }
    // Frees the destination's integers before copying, so setting a key twice releases the first.
    // The integers are copied with MPCopy, not shared with the caller's key.
    static void Copy(const TIFPublicKey& from, TIFPublicKey& to) {
        IFDeallocPublicKey(to);
        to.PType = from.PType;
        to.N = mpint::MPCopy(from.N);
        to.E = mpint::MPCopy(from.E);
    }
    std::string Alg, Id, Params;
    TIFPublicKey Key;
    // GetRSAKeyEx returns these defaults until SetRSAKeyEx changes them.
    THashAlgorithm Hash = crypto::haSHA256, MGF = crypto::haSHA256;
};

// A signable object that signs a fixed text with the key it is given.
class TTestSigned : public ISignedObject {
public:
    // Records the path taken as text, writing the hash as its enum's integer, then signs. Calls
    // keeps growing across calls on one object.
    bool SignRSA(IMPPrivateKey* Key, THashAlgorithm Hash, ISignedObject* Issuer) override {
        Calls += "RSA/" + std::to_string(Hash) + (Issuer ? "/issuer" : "/self") + " ";
        return Sign(Key);
    }
    bool SignRSAPSS(IMPPrivateKey* Key, ISignedObject* Issuer) override {
        Calls += std::string("PSS") + (Issuer ? "/issuer" : "/self") + " ";
        return Sign(Key);
    }
    // The buffer is sized by the key's signature length. Success is any positive length returned
    // by SignData over the three octets of "tbs".
    bool Sign(IMPPrivateKey* Key) {
        Signature.assign(size_t(Key->GetSignatureLength()), '\0');
        int32_t n = Key->SignData("tbs", 3, Signature.data(), int32_t(Signature.size()));
        return n > 0;
    }
    std::string Calls, Signature;
};

crypto::ISecretKeyRef Password(const std::string& text) { return crypto::TSecretKey::CreateStr(text.data(), int32_t(text.size())); }

// Defaults to an empty algorithm, which a key's SetPublicKeyInfo fills in.
TRef<TTestInfo> NewInfo(const std::string& alg = "") { return TRef<TTestInfo>(new TTestInfo(alg)); }

// The octets of a key's record, to see that a failed operation changed nothing.
std::string RecordOf(TMPSecretKey* key) { return key->KeyStruct()->ToDER(); }

}  // namespace

TEST(KeyObjects, KeysStoredUnderEachHandlerSignVerifyAndDecrypt) {
    auto secret = Password("correct horse");
    // Used only by the signed handler to sign stored records. SetPublicKeyInfo fills its info so
    // the verifier below can be built from it.
    TRef<TMPPrivateKey> signer = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA256);
    auto signerInfo = NewInfo();
    signer->SetPublicKeyInfo(signerInfo.Get());
    ASSERT_EQ(signer->GetPublicKeyInfo().Get(), signerInfo.Get());
    auto signed_ = TSignedEncryptedKeyHandler::CreateFromPassword("Wrap Label", secret.Get());
    signed_->SetSigningKey(signer.Get());
    // Verification key for the signed handler, built from the info that now holds the signer's
    // public key.
    IMPPublicKeyRef verifier = CreatePublicKeyFromInfo(signerInfo.Get());
    verifier->SetSignatureDigestAlg(crypto::haSHA256);
    signed_->SetVerificationKey(verifier.Get());
    struct TRow {
        const char* Name;
        IKeyHandlerRef Handler;
        // Whether the clear key stays in the object after creation and after each use; true only
        // for the plain handler.
        bool StaysLoaded;
    } rows[] = {
        {"plain", IKeyHandlerRef(new TKeyHandler), true},
        {"encrypted", IKeyHandlerRef(TEncryptedKeyHandler::CreateFromPassword("Wrap Label", secret.Get()).Get()),
         false},
        {"signed encrypted", IKeyHandlerRef(signed_.Get()), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        auto info = NewInfo();
        // New 1024-bit key stored through the row's handler; the info it is given receives its
        // public key.
        auto key = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, info.Get(), crypto::haSHA256,
                                              row.Handler.Get());
        EXPECT_EQ(key->Loaded, row.StaysLoaded) << "the clear key outlives the store";
        IMPPublicKeyRef pub = CreatePublicKeyFromInfo(info.Get());
        ASSERT_TRUE(pub);
        pub->SetSignatureDigestAlg(crypto::haSHA256);  // as a certificate's signature algorithm would say
        std::string sig = SignWith(key.Get(), "message");
        // A 1024-bit modulus gives a 128-octet signature.
        ASSERT_EQ(sig.size(), 128u);
        EXPECT_EQ(key->Loaded, row.StaysLoaded);
        EXPECT_TRUE(pub->VerifyData("message", 7, sig.data(), int32_t(sig.size())));
        EXPECT_FALSE(pub->VerifyData("massage", 7, sig.data(), int32_t(sig.size())));
        // A v1.5 ciphertext of 47 octets decrypts only when 47 are expected.
        std::string ct(128, '\0');
        int32_t ctLen = 128;
        // ctLen goes in as the buffer size and comes back as the ciphertext length.
        ASSERT_TRUE(pub->Encrypt(std::string(47, 'p').data(), 47, ct.data(), ctLen));
        std::string out(48, '\0');
        EXPECT_FALSE(key->Decrypt(ct.data(), ctLen, out.data(), 48));
        EXPECT_TRUE(key->Decrypt(ct.data(), ctLen, out.data(), 47));
        EXPECT_EQ(out.substr(0, 47), std::string(47, 'p'));
        // Decryption, like signing, leaves an encrypted key unloaded again.
        EXPECT_EQ(key->Loaded, row.StaysLoaded);
        // The record alone, in a new key object under the same handler, gives the same key.
        TRef<TMPIFPrivateKey> again(new TMPIFPrivateKey(key->KeyStruct(), row.Handler.Get()));
        again->SetSignatureDigestAlg(crypto::haSHA256);  // these layouts do not carry the hash
        // The rebuilt key's signature is checked against the public key of the original key.
        EXPECT_TRUE(pub->VerifyData("other", 5, SignWith(again.Get(), "other").data(), 128));
        EXPECT_EQ(again->GetAlgorithm(), rsaEncryptionOID);
    }
}

TEST(KeyObjects, WrongPasswordsAndDamagedRecordsLoadNothingAndChangeNothing) {
    // The record is stored under password "right" and label "Wrap Label"; each handler below
    // changes one of the two.
    auto handler = TEncryptedKeyHandler::CreateFromPassword("Wrap Label", Password("right").Get());
    auto key = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA1, handler.Get());
    std::string record = RecordOf(key.Get());
    auto wrongHandler = TEncryptedKeyHandler::CreateFromPassword("Wrap Label", Password("wrong").Get());
    auto otherLabel = TEncryptedKeyHandler::CreateFromPassword("Other Label", Password("right").Get());
    // A wrong password and a wrong label are refused in the same way.
    for (auto* h : {wrongHandler.Get(), otherLabel.Get()}) {
        // A second key object over the same record. A failed unlock must not alter the record that
        // the original key still uses.
        TRef<TMPIFPrivateKey> k(new TMPIFPrivateKey(key->KeyStruct(), h));
        // SignWith gives an empty string when SignData fails.
        EXPECT_EQ(SignWith(k.Get(), "x"), "");
        EXPECT_FALSE(k->Loaded);
        std::string out(16, '\0');
        EXPECT_FALSE(k->Decrypt("c", 1, out.data(), 1));
        EXPECT_EQ(Hex(RecordOf(key.Get())), Hex(record));
    }
    // Damaged "encryptedKey" values: too short, not whole blocks, one bit changed.
    asn1::TASN1Struct* enc = *key->KeyStruct()->FindField("encryptedKey");
    std::string good = enc->ContentAsOctets();
    std::string flipped = good;
    // One bit changed in octet 20 of the wrapped key.
    flipped[20] ^= 1;
    for (const std::string& bad : {good.substr(0, 8), good.substr(0, 5), good.substr(0, good.size() - 3), flipped,
                                   std::string()}) {
        enc->SetContents(bad);
        // Built fresh for each value so that nothing loaded earlier is reused.
        TRef<TMPIFPrivateKey> k(new TMPIFPrivateKey(key->KeyStruct(), handler.Get()));
        EXPECT_EQ(SignWith(k.Get(), "x"), "") << bad.size();
        EXPECT_FALSE(k->Loaded);
    }
    // With the original octets back, the first key object signs again, so the failures left no
    // state behind.
    enc->SetContents(good);
    EXPECT_EQ(SignWith(key.Get(), "x").size(), 128u);
}

TEST(KeyObjects, SignedRecordsNeedTheirSignatureAndBothKeys) {
    auto signer = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA1);
    auto signerInfo = NewInfo();
    signer->SetPublicKeyInfo(signerInfo.Get());
    auto handler = TSignedEncryptedKeyHandler::CreateFromPassword("Wrap Label", Password("pw").Get());
    // No signing key: the new key cannot be stored.
    EXPECT_EQ(MessageOf([&] { TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA1, handler.Get()); }),
              "TMPIFPrivateKey.CreateNew: Could not encode key");
    handler->SetSigningKey(signer.Get());
    // Storing succeeds once a signing key is set.
    auto key = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA1, handler.Get());
    // No verification key: nothing is loaded.
    EXPECT_EQ(SignWith(key.Get(), "x"), "");
    // With the signer's public key set for verification, the record loads for the signature and is
    // unloaded again afterwards.
    handler->SetVerificationKey(CreatePublicKeyFromInfo(signerInfo.Get()).Get());
    EXPECT_EQ(SignWith(key.Get(), "x").size(), 128u);
    EXPECT_FALSE(key->Loaded);
    asn1::TASN1Struct* sig = *key->KeyStruct()->FindField("signature");
    std::string good = sig->ContentAsOctets();
    std::string bad = good;
    // One bit changed in octet 60 of the record's signature makes loading fail; restoring the
    // octets makes the key usable again.
    bad[60] ^= 0x10;
    sig->SetContents(bad);
    EXPECT_EQ(SignWith(key.Get(), "x"), "");
    sig->SetContents(good);
    EXPECT_EQ(SignWith(key.Get(), "x").size(), 128u);
}

TEST(KeyObjects, PlainRecordWithoutPublicKeyIdentifierDoesNotLoad) {
    auto key = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA1,
                                          IKeyHandlerRef(new TKeyHandler).Get());
    // Path form of FindField, reaching the private-key part of the record.
    asn1::TASN1Struct* inner = *key->KeyStruct()->FindField("/privateKey/");
    ASSERT_NE(inner, nullptr);
    // Before the edit, a second object over the same record and handler can sign, so the later
    // failure comes from the edit alone.
    TRef<TMPIFPrivateKey> same(new TMPIFPrivateKey(key->KeyStruct(), key->KeyHandler()));
    EXPECT_EQ(SignWith(same.Get(), "x").size(), 128u);
    // Removes the field from the shared record in place.
    inner->DeleteItem(inner->IndexOfItem(*inner->FindField("publicKeyIdentifier")));
    TRef<TMPIFPrivateKey> broken(new TMPIFPrivateKey(key->KeyStruct(), key->KeyHandler()));
    EXPECT_EQ(SignWith(broken.Get(), "x"), "");
}

TEST(KeyObjects, CloneAssignAndHashOfTheCall) {
    auto handler = TEncryptedKeyHandler::CreateFromPassword("Wrap Label", Password("pw").Get());
    auto info = NewInfo();
    auto key = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, info.Get(), crypto::haSHA256, handler.Get());
    IMPPublicKeyRef pub = CreatePublicKeyFromInfo(info.Get());
    pub->SetSignatureDigestAlg(crypto::haSHA256);
    // A clone of an encrypted key has its record in clear form under a plain handler.
    IMPPrivateKeyRef clone = key->Clone();
    auto* c = dynamic_cast<TMPIFPrivateKey*>(clone.Get());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(dynamic_cast<TKeyHandler*>(c->KeyHandler()), nullptr);
    EXPECT_EQ(dynamic_cast<TEncryptedKeyHandler*>(c->KeyHandler()), nullptr);
    EXPECT_EQ(c->KeyStruct()->FindField("encryptedKey"), nullptr);
    std::string sig = SignWith(clone.Get(), "cloned");
    EXPECT_TRUE(pub->VerifyData("cloned", 6, sig.data(), int32_t(sig.size())));
    // Keys of another class are not assigned, and the destination stays as it was.
    TRef<TMPIFPrivateKeyTLS> tls(new TMPIFPrivateKeyTLS);
    std::string before = RecordOf(tls.Get());
    EXPECT_FALSE(TMPSecretKey::AssignKey(tls.Get(), key.Get()));
    EXPECT_EQ(Hex(RecordOf(tls.Get())), Hex(before));
    // SignDigest: haDefault signs with the key's hash; another hash leaves the key's hash as it was.
    std::string d256 = Digest(crypto::haSHA256, "d"), d1 = Digest(crypto::haSHA1, "d");
    std::string out(128, '\0');
    // haDefault takes the key's SHA-256, which matches the 32-octet digest.
    EXPECT_EQ(key->SignDigest(d256.data(), 32, crypto::haDefault, out.data(), 128), 128);
    EXPECT_TRUE(pub->VerifyDigest(d256.data(), 32, out.data(), 128));
    // A 20-octet SHA-1 digest, signed with SHA-1 named for this call only.
    EXPECT_EQ(key->SignDigest(d1.data(), 20, crypto::haSHA1, out.data(), 128), 128);
    EXPECT_EQ(key->GetSignatureDigestAlg(), crypto::haSHA256);
    // The public key must be told SHA-1 before it can check that signature.
    pub->SetSignatureDigestAlg(crypto::haSHA1);
    EXPECT_TRUE(pub->VerifyDigest(d1.data(), 20, out.data(), 128));
    // A public key that names MD5 verifies nothing (and asserts nothing).
    pub->SetSignatureDigestAlg(crypto::haMD5);
    EXPECT_FALSE(pub->VerifyDigest(d1.data(), 20, out.data(), 128));
}

TEST(KeyObjects, InfosAttachOnlyWhenTheyHoldTheKey) {
    auto key = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA1);
    auto other = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA1);
    auto otherInfo = NewInfo();
    other->SetPublicKeyInfo(otherInfo.Get());
    ASSERT_EQ(otherInfo->Alg, rsaEncryptionOID) << "an empty info receives the key";
    // otherInfo now holds the other key's public key, which does not match key, so it is dropped.
    key->SetPublicKeyInfo(otherInfo.Get());
    EXPECT_FALSE(key->GetPublicKeyInfo()) << "another key's info is dropped";
    auto ownInfo = NewInfo();
    key->SetPublicKeyInfo(ownInfo.Get());
    EXPECT_EQ(key->GetPublicKeyInfo().Get(), ownInfo.Get());
    // The identifier comes from the attached info, whose default Id is "key id".
    EXPECT_EQ(key->GetIdentifier(), "key id");
    TIFPublicKey pub;
    EXPECT_TRUE(key->GetPublicKey(pub));
    EXPECT_TRUE(key->MatchesPublicKey(pub));
    // otherInfo->Key is the other key's public key, stored there by SetPublicKeyInfo above.
    EXPECT_FALSE(key->MatchesPublicKey(otherInfo->Key));
    // 1024 bits of key give 128 octets of signature, the size of the modulus.
    EXPECT_EQ(key->GetKeySize(), 1024);
    EXPECT_EQ(key->GetSignatureLength(), 128);
}

TEST(KeyObjects, PssAndTlsKeysSignWithTheirSchemes) {
    // A PSS key signs signed objects through SignRSAPSS; an rsaEncryption key through SignRSA.
    auto pssInfo = NewInfo(RSASSAPSSOID);
    // The PSS key's info already carries RSASSAPSSOID, so SetRSAKeyEx keeps that algorithm.
    auto pss = TMPIFPrivateKey::CreateNew(RSASSAPSSOID, 1024, true, pssInfo.Get(), crypto::haSHA256);
    EXPECT_EQ(pss->SignatureScheme(), ssEMSA4);
    EXPECT_EQ(pss->EncryptionScheme(), esEME1);
    TRef<TTestSigned> obj(new TTestSigned);
    // A null issuer makes the object record a self-signature.
    EXPECT_TRUE(pss->SignSigned(obj.Get(), nullptr));
    IMPPublicKeyRef pssPub = CreatePublicKeyFromInfo(pssInfo.Get());
    // The signature over "tbs" verifies under the public key read back from the PSS info.
    EXPECT_TRUE(pssPub->VerifyData("tbs", 3, obj->Signature.data(), int32_t(obj->Signature.size())));
    auto rsa = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA256);
    // The object is passed as its own issuer, so the call records the issuer path.
    EXPECT_TRUE(rsa->SignSigned(obj.Get(), obj.Get()));
    // The hash shows as the integer value of haSHA256, as to_string printed it.
    EXPECT_EQ(obj->Calls, "PSS/self RSA/3/issuer ");
    // A key under IFKeyOID has no encryption scheme; it signs no signed objects and decrypts
    // nothing.
    auto rw = TMPIFPrivateKey::CreateNew(IFKeyOID, 1024, true, nullptr, crypto::haSHA1);
    EXPECT_EQ(rw->GetAlgorithm(), IFKeyOID);
    EXPECT_EQ(rw->EncryptionScheme(), esNone);
    EXPECT_FALSE(rw->SignSigned(obj.Get(), nullptr));
    std::string out(128, '\0');
    EXPECT_FALSE(rw->Decrypt("x", 1, out.data(), 1));
    // The TLS class signs the MD5 and SHA-1 digest pair with the TLS block.
    auto tlsInfo = NewInfo();
    auto tls = TMPIFPrivateKeyTLS::CreateNew(rsaEncryptionOID, 1024, true, tlsInfo.Get(), crypto::haSHA1);
    EXPECT_FALSE(TMPSecretKey::AssignKey(tls.Get(), rsa.Get()));  // another class
    // 36 octets: a 16-octet MD5 digest followed by a 20-octet SHA-1 digest.
    std::string digest = Digest(crypto::haMD5, "hello") + Digest(crypto::haSHA1, "hello");
    EXPECT_EQ(tls->SignDigest(digest.data(), 36, crypto::haDefault, out.data(), 128), 128);
    // Checked with the support Verify helper under the TLS scheme, against the public key that the
    // info received.
    EXPECT_TRUE(Verify(tlsInfo->Key, ssTLS, crypto::haSHA1, digest, out));
    // Cloning keeps the TLS class.
    EXPECT_TRUE(dynamic_cast<TMPIFPrivateKeyTLS*>(tls->Clone().Get()) != nullptr);
}

TEST(KeyObjects, FactoryPicksTheClassByAlgorithm) {
    struct TRow {
        const char* OID;
        const char* Class;  // "" for none
    } rows[] = {{rsaEncryptionOID, "IF"}, {RSAESOAEPOID, "IF"},        {RSASSAPSSOID, "IF"},
                {IFKeyOID, "IF"},         {DSAOID, "DL"},              {DLKeyOID, "DL"},
                {ECPublicKeyOID, "EC"},   {ECKeyOID, "EC"},            {"1.2.840.10046.2.1", ""},
                {"1.2.3", ""},            {"", ""}};
    // Each OID gets a fresh info without a key, so the test covers only the factory's choice of
    // class by algorithm.
    for (const auto& r : rows) {
        auto info = NewInfo(r.OID);
        IMPPublicKeyRef key = CreatePublicKeyFromInfo(info.Get());
        // Classifies the object by dynamic_cast; "?" marks an object of none of the three classes.
        std::string got = !key                                              ? ""
                          : dynamic_cast<TMPIFPublicKey*>(key.Get())        ? "IF"
                          : dynamic_cast<TMPDLPublicKey*>(key.Get())        ? "DL"
                          : dynamic_cast<TMPECPublicKey*>(key.Get())        ? "EC"
                                                                            : "?";
        EXPECT_EQ(got, r.Class) << r.OID;
    }
    // A key that cannot be read from its info answers false.
    auto empty = NewInfo(rsaEncryptionOID);
    IMPPublicKeyRef key = CreatePublicKeyFromInfo(empty.Get());
    int32_t len = 64;
    std::string out(64, '\0');
    EXPECT_FALSE(key->VerifyData("x", 1, "s", 1));
    EXPECT_FALSE(key->Encrypt("x", 1, out.data(), len));
    // With no key there is no signature length.
    EXPECT_EQ(key->GetSignatureLength(), 0);
}

TEST(KeyObjects, LifetimeRules) {
    // Destroying a key that an interface reference still holds is an assertion naming the count.
    auto key = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, nullptr, crypto::haSHA1);
    // key holds the only reference, so the count in the message is 1.
    EXPECT_EQ(AssertionOf([&] { TMPPK::Destroy(key.Get()); }), "TMPPK.Destroy: RefCount = 1");
    // A public key object without an info has no algorithm.
    TRef<TMPIFPublicKey> bare(new TMPIFPublicKey(nullptr));
    // Asking for the algorithm throws with the message shown.
    EXPECT_EQ(MessageOf([&] { bare->GetAlgorithm(); }), "Abstract Error");
    EXPECT_FALSE(bare->VerifyData("x", 1, "s", 1));
    // A record given without a handler is a programming error.
    asn1::TASN1Struct* rec = asn1::TASN1Struct::Create();
    // The test holds its own reference so the record outlives the failed constructor, and gives
    // the reference back afterwards.
    rec->AddRef();
    EXPECT_EQ(AssertionOf([&] { TRef<TMPIFPrivateKey> k(new TMPIFPrivateKey(rec, nullptr)); }), "Assertion failure");
    rec->Release();
}

TEST(KeyObjects, KeysOfOneHandlerAreUsedOneAtATime) {
    auto handler = TEncryptedKeyHandler::CreateFromPassword("Wrap Label", Password("pw").Get());
    auto info = NewInfo();
    auto key = TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, info.Get(), crypto::haSHA1, handler.Get());
    IMPPublicKeyRef pub = CreatePublicKeyFromInfo(info.Get());
    // Reference signature, made before the threads start.
    std::string sig = SignWith(key.Get(), "shared");
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // Three threads each sign four times through the same key and handler. Every result must equal
    // the reference, so an unlock or release interleaved by another thread shows up as a mismatch.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i)
                if (SignWith(key.Get(), "shared") != sig) ++bad;
        });
    for (auto& t : threads) t.join();
    // The count of mismatches is kept atomically across threads.
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(pub->VerifyData("shared", 6, sig.data(), int32_t(sig.size())));
}
