// The key-ring file: rings of every key kind carried through a file under
// several content ciphers, wraps and derivations; a wrong password and a
// damaged file leave the ring that reads them as it was; a file is replaced
// only by the ring it belongs to.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "KeyRingTestSupport.h"
#include "crypto/CxArc4.h"
#include "crypto/CxDes.h"
#include "crypto/CxRijndael.h"
#include "crypto/CxTwoFish.h"
#include "crypto/ReadStrm.h"
#include "platform/Files.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"
#include "tls/TlsCipherOids.h"
#include "tls/TlsKeyRingComponent.h"
#include "tls/TlsKeyRingFile.h"
#include "tls/TlsSessionKeys.h"
#include "x509/PkixPublicKeyInfo.h"

using namespace tls;
using namespace krtest;
using platform::TRef;

namespace {

const char* const kAesWrap256 = "2.16.840.1.101.3.4.1.45";
const char* const kAesWrap128 = "2.16.840.1.101.3.4.1.5";
const char* const kTripleDesCbc = "1.2.840.113549.1.3.7";

std::string RingDER(TCxPrivateKeyRingComponent& C) { return C.Ring().Value()->ToDER(); }

// A component whose ring password is Password.
struct TComponent {
    explicit TComponent(std::string Password) : Password(std::move(Password)) {
        C.OnPassword = [this](void*, crypto::ISecretKeyRef& P) { P->SetKey(this->Password.data(), int32_t(this->Password.size()), 0); };
    }
    std::string Password;
    TCxPrivateKeyRingComponent C;
};

std::string Save(TCxPrivateKeyRingComponent& C, const std::string& Password, crypto::TCipherClass Class,
                 const char* Wrap = kAesWrap256, bool Validation = true, int32_t Iterations = 3, int32_t Scheme = 8) {
    crypto::TSecureMemoryStream out;
    C.SavePrivateKeyRingToStream(out, Key(Password).Get(), Class, Wrap, Validation, Iterations, Scheme);
    return out.DataString();
}

bool Load(TCxPrivateKeyRingComponent& C, const std::string& File, const std::string& Password) {
    crypto::TReadStream in(File.data(), int32_t(File.size()));
    return C.LoadPrivateKeyRingFromStream(in, Key(Password).Get());
}

// Signs with the ring's key Name and checks the signature with Info; a
// Diffie-Hellman key, which does not sign, must load.
void ExpectSigns(TCxPrivateKeyRingComponent& C, const std::string& Name, x509::TSubjectPublicKeyInfo& Info,
                 TKeyKinds Kinds) {
    int32_t index = -1;
    TRef<pubkey::TMPSecretKey> found = C.Ring().FindKeyByIdentifier(Name, false, Kinds, index);
    auto* signer = dynamic_cast<pubkey::TMPPrivateKey*>(found.Get());
    ASSERT_NE(signer, nullptr) << Name;
    pubkey::IMPPublicKeyRef pub = pubkey::CreatePublicKeyFromInfo(&Info);
    if (!pub) {
        pubkey::TKeyLock lock(signer);
        EXPECT_TRUE(signer->Loaded) << Name;
        return;
    }
    signer->SetSignatureDigestAlg(crypto::haSHA1);
    pub->SetSignatureDigestAlg(crypto::haSHA1);
    const std::string msg = "signed after the round trip";
    std::string sig(size_t(std::max(signer->GetSignatureLength(), 0)), '\0');
    const int32_t n = signer->SignData(msg.data(), int32_t(msg.size()), sig.data(), int32_t(sig.size()));
    ASSERT_GT(n, 0) << Name;
    // Loading the key may set the digest its record names.
    pub->SetSignatureDigestAlg(signer->GetSignatureDigestAlg());
    EXPECT_TRUE(pub->VerifyData(msg.data(), int32_t(msg.size()), sig.data(), n)) << Name;
}

// A ring holding one key of each kind: RSA, DSA, DH and EC private keys in
// plain and wrapped under the ring password, symmetric session and
// long-term keys, and two master secrets.
class KeyRingFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(owner.C.Ring().EnsureKeyHandlers());
        struct TMake {
            const char* Name;
            std::function<TRef<pubkey::TMPSecretKey>(x509::TSubjectPublicKeyInfo*)> Make;
        } makes[] = {
            {"rsa", [](x509::TSubjectPublicKeyInfo* I) {
                 return TRef<pubkey::TMPSecretKey>(pubkey::TMPIFPrivateKey::CreateNew(
                     pubkey::rsaEncryptionOID, 512, false, I, crypto::haSHA1).Get());
             }},
            {"dsa", [](x509::TSubjectPublicKeyInfo* I) {
                 return TRef<pubkey::TMPSecretKey>(
                     pubkey::TMPDLPrivateKey::CreateNew(pubkey::DSAOID, I, crypto::haSHA1, nullptr, nullptr, 160, 512)
                         .Get());
             }},
            {"dh", [](x509::TSubjectPublicKeyInfo* I) {
                 return TRef<pubkey::TMPSecretKey>(pubkey::TMPDLPrivateKey::CreateNew("1.2.840.10046.2.1", I,
                                                                                      crypto::haSHA1, nullptr,
                                                                                      nullptr, 160, 512)
                                                       .Get());
             }},
            {"ec", [](x509::TSubjectPublicKeyInfo* I) {
                 return TRef<pubkey::TMPSecretKey>(pubkey::TMPECPrivateKey::CreateNew(
                     pubkey::ECPublicKeyOID, I, crypto::haSHA256, nullptr, nullptr, "1.2.840.10045.3.1.7").Get());
             }},
        };
        int32_t index = -1;
        for (const TMake& m : makes) {
            infos.emplace_back(std::make_unique<x509::TSubjectPublicKeyInfo>());
            TRef<pubkey::TMPSecretKey> key = m.Make(infos.back().get());
            key->Identifier = m.Name;
            ASSERT_TRUE(owner.C.Ring().AddKeyToRing(key.Get(), kkLongTerm, index)) << m.Name;
            key->Identifier = std::string(m.Name) + " wrapped";
            ASSERT_TRUE(owner.C.Ring().AddKeyToRing(key.Get(), kkEncrypted, index)) << m.Name;
            names.push_back(m.Name);
        }
        aes = RandomBytes(32);
        ASSERT_EQ(owner.C.AddAESKey(aes.data(), 32, "session aes", false), 0);
        ASSERT_EQ(owner.C.AddTwoFishKey(aes.data(), 16, "long twofish", true), 4);
        masterA = RandomBytes(48);
        masterB = RandomBytes(48);
        ASSERT_EQ(owner.C.AddMasterSecret("session A", masterA), 1);
        ASSERT_EQ(owner.C.AddMasterSecret(std::string(32, 'B'), masterB), 2);
    }

    // Every key of the fixture is found in C and does its work.
    void ExpectKeys(TCxPrivateKeyRingComponent& C) {
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            ExpectSigns(C, names[i], *infos[i], 1u << kkLongTerm);
            ExpectSigns(C, names[i] + " wrapped", *infos[i], 1u << kkEncrypted);
        }
        std::string secret;
        int32_t index = -1;
        EXPECT_TRUE(C.FindTLSMasterSecret("session A", secret, index));
        EXPECT_EQ(Hex(secret), Hex(masterA));
        EXPECT_TRUE(C.FindTLSMasterSecret(std::string(32, 'B'), secret, index));
        EXPECT_EQ(Hex(secret), Hex(masterB));
        // The session key keys a cipher that matches one keyed directly.
        std::string iv;
        bool kiv = false;
        std::unique_ptr<crypto::TCipher> c = C.CreateKeyCipher("session aes", 1, nullptr, iv, kiv, crypto::cmCBC);
        ASSERT_TRUE(c);
        auto direct = crypto::TRijndael_CBC::ClassRef()->Create(aes.data(), 32, 0);
        direct->SetVector(iv);
        std::string a(64, 'p'), b(64, 'p');
        c->Encrypt(a.data(), 64);
        direct->Encrypt(b.data(), 64);
        EXPECT_EQ(Hex(a), Hex(b));
    }

    TComponent owner{"ring password"};
    std::vector<std::unique_ptr<x509::TSubjectPublicKeyInfo>> infos;
    std::vector<std::string> names;
    std::string aes, masterA, masterB;
};

TEST_F(KeyRingFile, EveryKindOfKeyRoundTrips) {
    struct TCase {
        const char* Name;
        crypto::TCipherClass Class;
        const char* Wrap;
        bool Validation;
        int32_t Iterations, Scheme;
    } cases[] = {
        {"aes-256 abc, aes wrap, weak v2 sha-1", crypto::TRijndael_ABC::ClassRef(), kAesWrap256, true, 4, 8},
        {"aes cbc, triple-des wrap, pbkdf sha-1", crypto::TRijndael_CBC::ClassRef(), kTripleDesCbc, false, 1, 0},
        {"twofish ctr, aes-128 wrap, der otherinfo", crypto::TTwoFish_CTR::ClassRef(), kAesWrap128, true, 2, 7},
        {"arc4, aes wrap, kdf2 sha-256", crypto::TARC4::ClassRef(), kAesWrap256, false, 1, 4},
    };
    const std::string before = RingDER(owner.C);
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        const std::string file = Save(owner.C, "ring password", t.Class, t.Wrap, t.Validation, t.Iterations, t.Scheme);
        TComponent other{"ring password"};
        ASSERT_TRUE(Load(other.C, file, "ring password"));
        EXPECT_EQ(Hex(RingDER(other.C)), Hex(before));
        EXPECT_EQ(other.C.Ring().ContentID, owner.C.Ring().ContentID);
        EXPECT_EQ(other.C.Ring().ContentID.size(), 16u);
        ExpectKeys(other.C);
    }
    ExpectKeys(owner.C);
}

TEST_F(KeyRingFile, WrongPasswordLeavesTheRingUntouched) {
    const std::string file = Save(owner.C, "ring password", crypto::TRijndael_ABC::ClassRef());
    const std::string noCheck = Save(owner.C, "ring password", crypto::TRijndael_CBC::ClassRef(), kAesWrap256, false);
    // The reader has a ring of its own under another password.
    TComponent reader{"other password"};
    ASSERT_TRUE(reader.C.Ring().EnsureKeyHandlers());
    const std::string sealed = RandomBytes(32);
    TRef<TMPKeyData> k(new TMPKeyData);
    k->SetAlgorithm(idAesOID);
    k->RecordIdentifier = "sealed";
    k->SetKey(sealed.data(), 32, 0);
    int32_t index = -1;
    ASSERT_TRUE(reader.C.Ring().AddKeyToRing(k.Get(), kkEncrypted, index));
    reader.C.Ring().ContentID = "reader's own id";
    const std::string before = RingDER(reader.C);
    for (const std::string* f : {&file, &noCheck}) {
        EXPECT_FALSE(Load(reader.C, *f, "not the password"));
        EXPECT_EQ(Hex(RingDER(reader.C)), Hex(before));
        EXPECT_EQ(reader.C.Ring().ContentID, "reader's own id");
        // The wrapped key still opens: the handlers keep the old password.
        TKeyKinds kinds = kkAll;
        TRef<pubkey::TMPSecretKey> found = reader.C.Ring().FindKeyByIdentifier("sealed", false, kinds, index);
        ASSERT_NE(dynamic_cast<TMPKeyData*>(found.Get()), nullptr);
        // Copied out into a plain key: the wrapped one holds no clear octets
        // outside its own calls.
        TRef<TMPKeyData> clear(new TMPKeyData);
        ASSERT_TRUE(pubkey::TMPSecretKey::AssignKey(clear.Get(), found.Get()));
        ASSERT_EQ(clear->KeyLen(), 32);
        EXPECT_EQ(Hex(std::string(static_cast<const char*>(clear->Key()), 32)), Hex(sealed));
    }
    crypto::TReadStream in(file.data(), int32_t(file.size()));
    crypto::ISecretKeyRef empty(new crypto::TSecretKey);
    EXPECT_THROW(reader.C.Ring().LoadFromStream(in, empty.Get()), platform::Exception);
}

// Every octet of a small file flipped in turn: the file no longer loads
// (false, or the ASN.1 engine's error for a broken encoding) and the ring
// stays as it was. The content ID is carried in clear and sealed by nothing;
// its octets are left out.
TEST(KeyRingFileDamage, EveryFlippedOctetFailsAndLeavesTheRing) {
    TComponent writer{"pw"};
    const std::string master = RandomBytes(48);
    ASSERT_EQ(writer.C.AddMasterSecret("s", master), 0);
    const std::string file = Save(writer.C, "pw", crypto::TRijndael_CBC::ClassRef(), kAesWrap128, true, 1, 0);
    ASSERT_TRUE(writer.C.Ring().ContentID.size() == 16);
    const size_t idAt = file.find(writer.C.Ring().ContentID);
    ASSERT_NE(idAt, std::string::npos);

    TComponent reader{"pw"};
    const std::string aes = RandomBytes(16);
    ASSERT_EQ(reader.C.AddAESKey(aes.data(), 16, "mine", true), 0);
    const std::string before = RingDER(reader.C);
    int loaded = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        if (i >= idAt && i < idAt + 16) continue;
        std::string damaged = file;
        damaged[i] = char(damaged[i] ^ 0xFF);
        bool ok = false;
        try {
            ok = Load(reader.C, damaged, "pw");
        } catch (const platform::Exception&) {
            ok = false;
        }
        if (ok) ++loaded;
        EXPECT_FALSE(ok) << "octet " << i << " of " << file.size();
        if (ok) {
            reader.C.Ring().ContentID.clear();
            continue;
        }
        ASSERT_EQ(Hex(RingDER(reader.C)), Hex(before)) << "octet " << i;
        ASSERT_TRUE(reader.C.Ring().ContentID.empty()) << "octet " << i;
    }
    EXPECT_EQ(loaded, 0);
    // The file itself loads.
    ASSERT_TRUE(Load(reader.C, file, "pw"));
    std::string secret;
    int32_t index = -1;
    EXPECT_TRUE(reader.C.FindTLSMasterSecret("s", secret, index));
    EXPECT_EQ(Hex(secret), Hex(master));
}

// The layout's own checks: plain content of every length across a few blocks
// round trips (so a content whose encoding fills whole blocks gets a whole
// block of padding and reads back); a file stripped of its hMAC is read with
// the unwrapped key itself and so no longer opens.
TEST(KeyRingFileFormat, EveryLengthRoundTripsAndTheMacCannotBeStripped) {
    const crypto::ISecretKeyRef pw = Key("pw");
    for (size_t n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        const std::string plain = RandomBytes(n);
        crypto::TSecureMemoryStream out;
        std::string id;
        SavePrivateContent(out, plain, crypto::haSHA1, crypto::TRijndael_CBC::ClassRef(), kAesWrap256, true, 1, 3,
                           id, pw.Get());
        EXPECT_EQ(id.size(), 16u);
        const std::string file = out.DataString();
        platform::TSecureBytes back;
        std::string readId;
        crypto::TReadStream in(file.data(), int32_t(file.size()));
        ASSERT_TRUE(LoadPrivateContent(in, back, readId, pw.Get()));
        EXPECT_EQ(Hex(back.str()), Hex(plain));
        EXPECT_EQ(readId, id);
        if (n != 40) continue;
        // The hMAC is the last field: 0x80, its length 20, and the value.
        ASSERT_GE(file.size(), 22u);
        ASSERT_EQ(uint8_t(file[file.size() - 22]), 0x80);
        std::string stripped = file.substr(0, file.size() - 22);
        ASSERT_EQ(uint8_t(stripped[1]), 0x82);
        const size_t len = ((uint8_t(stripped[2]) << 8) | uint8_t(stripped[3])) - 22;
        stripped[2] = char(len >> 8), stripped[3] = char(len);
        crypto::TReadStream in2(stripped.data(), int32_t(stripped.size()));
        bool ok = true;
        try {
            ok = LoadPrivateContent(in2, back, readId, pw.Get());
        } catch (const platform::Exception&) {
            ok = false;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(back.empty());
    }
}

// Saving over a file: only the ring the file belongs to, under its password,
// replaces it; the file is written beside itself and renamed into place.
TEST(KeyRingFileSave, OnlyTheRingOfTheFileReplacesIt) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("keyring-" + Hex(RandomBytes(6)));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "ring.pkr").string();
    const crypto::ISecretKeyRef pw = Key("pw");
    auto save = [&](TCxPrivateKeyRingComponent& C, const crypto::ISecretKey* P) {
        return C.SavePrivateKeyRingToFile(path, P, crypto::TRijndael_ABC::ClassRef(), kAesWrap256, true, 2, 8);
    };
    TComponent a{"pw"}, b{"pw"};
    ASSERT_EQ(a.C.AddMasterSecret("a", RandomBytes(48)), 0);
    ASSERT_TRUE(save(a.C, pw.Get()));
    const std::string first = *platform::ReadFileBytes(path);
    // Another ring, and the right ring under another password, write nothing.
    EXPECT_FALSE(save(b.C, pw.Get()));
    EXPECT_FALSE(save(a.C, Key("not pw").Get()));
    EXPECT_EQ(*platform::ReadFileBytes(path), first);
    // The owning ring replaces it; nothing is left beside it.
    ASSERT_EQ(a.C.AddMasterSecret("a2", RandomBytes(48)), 1);
    ASSERT_TRUE(save(a.C, pw.Get()));
    EXPECT_NE(*platform::ReadFileBytes(path), first);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    TComponent c{"pw"};
    ASSERT_TRUE(c.C.LoadPrivateKeyRingFromFile(path, nullptr));
    EXPECT_EQ(c.C.SessionKeyCount(), 2);
    std::filesystem::remove_all(dir);
}

}  // namespace
