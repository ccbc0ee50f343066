// Symmetric key objects of the key ring: master secrets named by their
// session ID, bulk-cipher entries decoded into keyed ciphers (libcrypto's AES
// as the oracle), key material read and changed through the secret-key
// operations, and records carried through DER.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "KeyRingTestSupport.h"
#include "crypto/ReadStrm.h"
#include "tls/TlsCipherOids.h"
#include "tls/TlsSessionKeys.h"

using namespace tls;
using namespace krtest;
using asn1::TASN1Struct;

namespace {

// A record of the symmetric layout, held by one reference.
struct TRecord {
    // The AddRef gives the record the one reference that the destructor's Release gives back, and
    // BuildTemplate lays out the fields that Set and FindField reach by path afterwards.
    TRecord() {
        Node = TASN1Struct::Create();
        Node->AddRef();
        TCipherKeyHandler().BuildTemplate(Node);
    }
    // The same layout read back from DER.
    explicit TRecord(const std::string& Der) : TRecord() {
        // The DER is loaded over a freshly built template, so a record read back answers the same
        // field paths as one filled in by Set.
        crypto::TReadStream in(Der.data(), int32_t(Der.size()));
        Node->LoadFromStream(in);
    }
    // Release balances the constructor's AddRef; copying and assignment are deleted so that no two
    // TRecords release the same node.
    ~TRecord() { Node->Release(); }
    TRecord(const TRecord&) = delete;
    TRecord& operator=(const TRecord&) = delete;
    // Fills the four fields of an entry. A null Alg leaves privateKeyAlg as the template built it,
    // which the unloadable-key test relies on. CalculateLength runs after all four writes, so it
    // covers each of them.
    void Set(const char* Type, const char* Alg, const std::string& Key, const std::string& Id = "entry") {
        Node->FindField("privateKeyType")[0]->SetContentAsText(std::string_view(Type));
        if (Alg) Node->FindField("privateKeyAlg")[0]->SetContentAsText(std::string_view(Alg));
        Node->FindField("identifier")[0]->SetContents(Id);
        Node->FindField("/privateKey/")[0]->SetContents(Key);
        Node->CalculateLength();
    }
    TASN1Struct* Node = nullptr;
};

// Reads the first match of Path as a byte string; the path must exist, since the result of
// FindField is indexed at 0 unchecked.
std::string Field(TASN1Struct* Rec, const char* Path) { return std::string(Rec->FindField(Path)[0]->Contents()); }

// Reference encryption for the AES entries. With padding off, a whole-block plaintext comes back
// at its own length, so 64 bytes give 64. The buffer has 32 spare bytes and is cut to the n + m
// bytes actually written.
std::string LibcryptoCbc(const EVP_CIPHER* Cipher, const std::string& Key, const std::string& IV,
                         const std::string& Plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(Plain.size() + 32, '\0');
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, Cipher, nullptr, reinterpret_cast<const unsigned char*>(Key.data()),
                       reinterpret_cast<const unsigned char*>(IV.data()));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(Plain.data()), int(Plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

// The identifier takes only the first 32 of the 40 session-ID bytes. The secret is then copied by
// AssignKey, carried through DER, and decoded again through a TMPKeyData.
TEST(MasterSecret, NamedBySessionIdAndReadBackFromItsRecord) {
    const std::string secret = RandomBytes(48), sid = RandomBytes(40);
    platform::TRef<TMPMasterSecret> ms(new TMPMasterSecret);
    ms->SetLength(48);
    ms->SetKey(secret.data(), 48, 0);
    ms->SetSessionID(sid);
    EXPECT_EQ(ms->GetIdentifier(), "TLS MasterSecret " + sid.substr(0, 32));
    EXPECT_EQ(ms->AlgorithmName(), idTlsOID);

    // Copied into a fresh record as the ring adds it, then read back.
    platform::TRef<TMPMasterSecret> copy(new TMPMasterSecret);
    ASSERT_TRUE(pubkey::TMPSecretKey::AssignKey(copy.Get(), ms.Get()));
    TRecord back(copy->KeyStruct()->ToDER());
    EXPECT_EQ(Field(back.Node, "identifier"), "TLS MasterSecret " + sid.substr(0, 32));
    EXPECT_EQ(back.Node->FindField("privateKeyType")[0]->ContentAsOID(), idTlsOID);

    // A plain key object over the record read back must give the same 48 secret bytes, identifier
    // and type OID as the master secret itself.
    platform::TRef<TMPKeyData> read(new TMPKeyData(back.Node, new TCipherKeyHandler));
    ASSERT_EQ(read->KeyLen(), 48);
    EXPECT_EQ(Hex(std::string(static_cast<const char*>(read->Key()), 48)), Hex(secret));
    EXPECT_EQ(read->GetIdentifier(), "TLS MasterSecret " + sid.substr(0, 32));
    EXPECT_EQ(read->AlgorithmName(), idTlsOID);
}

// An AES-typed entry with empty key material and no privateKeyAlg cannot load, so both lengths
// answer -1 and both pointers answer null instead of failing.
TEST(KeyData, UnloadableKeyAnswersMinusOneAndNil) {
    TRecord rec;
    rec.Set(idAesOID, nullptr, "");
    platform::TRef<TMPKeyData> k(new TMPKeyData(rec.Node, new TCipherKeyHandler));
    EXPECT_EQ(k->KeyLen(), -1);
    EXPECT_EQ(k->VectorSize(), -1);
    EXPECT_EQ(k->Key(), nullptr);
    EXPECT_EQ(k->KeyBytes(), nullptr);
}

// SetKeyStr with true stores "ab" as 00 61 00 62 00 00: each character takes two octets, high
// octet first, followed by two zero octets. With false, "xyz" is stored as its three raw bytes.
TEST(KeyData, ChangesAreWrittenIntoTheRecord) {
    platform::TRef<TMPKeyData> k(new TMPKeyData);
    k->SetAlgorithm(idTwofishOID);
    k->RecordIdentifier = "bulk";
    k->SetKeyStr("ab", true);
    EXPECT_EQ(Hex(Field(k->KeyStruct(), "/privateKey/")), "006100620000");
    EXPECT_EQ(Field(k->KeyStruct(), "identifier"), "bulk");
    k->SetKeyStr("xyz", false);
    EXPECT_EQ(Field(k->KeyStruct(), "/privateKey/"), "xyz");
    // A forwarded change works on the material and is stored too.
    crypto::ISecretKeyRef one = Key(std::string("\x01\x01\x01", 3));
    // XOR with 01 01 01 turns x, y, z into y, x, {, and the record holds the changed bytes.
    k->XORKeyAt(one.Get(), 0);
    EXPECT_EQ(Field(k->KeyStruct(), "/privateKey/"), "yx{");
    // SetLength is not stored.
    k->SetLength(5);
    EXPECT_EQ(k->KeyLen(), 5);
    EXPECT_EQ(Field(k->KeyStruct(), "/privateKey/"), "yx{");
    // Reads come back the same from the DER.
    TRecord back(k->KeyStruct()->ToDER());
    platform::TRef<TMPKeyData> read(new TMPKeyData(back.Node, new TCipherKeyHandler));
    EXPECT_EQ(read->KeyLen(), 3);
    EXPECT_EQ(read->GetIdentifier(), "bulk");
    EXPECT_EQ(read->AlgorithmName(), idTwofishOID);
}

// 64 octets under an algorithm with two IV blocks give VectorSize 2. A later family-only OID
// changes neither the vector size nor the 64-octet length.
TEST(KeyData, KeyAndIVAlgorithmGivesTheMaterialItsVectorSize) {
    platform::TRef<TMPKeyData> k(new TMPKeyData);
    k->SetKey(RandomBytes(64).data(), 64, 0);
    k->SetAlgorithm("1.3.6.1.4.1.12847.1.6");  // AES-256 ABC: two IV blocks
    EXPECT_EQ(k->VectorSize(), 2);
    EXPECT_EQ(k->KeyLen(), 64);
    k->SetAlgorithm(idAesOID);
    EXPECT_EQ(k->VectorSize(), 2);  // a family OID leaves the material alone
}

// Loads is the expected result of both Encrypt and CipherOID: CipherOID is expected to be the mode
// OID when the entry loads and empty when it does not.
struct TEntryCase {
    const char* Name;
    const char* Type;
    const char* Alg;
    size_t KeyOctets;
    bool Loads;
};

// Each case decodes a random key of KeyOctets octets. For the key-and-IV OID, 32 octets load and
// 16 are refused; for the AES-128 CBC OID, 16 load and 24 are refused. A Twofish type with an AES
// mode is refused, as is the case named no cipher.
TEST(CipherEntry, DecodesOnlyWhenOidLengthAndFamilyAgree) {
    const TEntryCase cases[] = {
        {"AES-128 CBC", idAesOID, "2.16.840.1.101.3.4.1.2", 16, true},
        {"AES-128 CBC with 24 octets", idAesOID, "2.16.840.1.101.3.4.1.2", 24, false},
        {"AES-128 CBC key and IV", idAesOID, "1.3.6.1.4.1.12847.1.16", 32, true},
        {"key and IV without the IV", idAesOID, "1.3.6.1.4.1.12847.1.16", 16, false},
        {"Twofish type, AES mode", idTwofishOID, "2.16.840.1.101.3.4.1.2", 16, false},
        {"triple DES CBC", tripleDESOID, "1.2.840.113549.1.3.7", 24, true},
        {"ARC4", arcfourOID, "1.2.840.113549.1.3.4", 32, true},
        {"Blowfish-448 CTR", idBlowfishOID, "1.3.6.1.4.1.12847.1.96", 64, true},
        {"no cipher", idAesOID, "1.3.6.1.4.1.12847.1.13", 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecord rec;
        rec.Set(c.Type, c.Alg, RandomBytes(c.KeyOctets));
        platform::TRef<TMPCipher> k(new TMPCipher(rec.Node, new TCipherKeyHandler));
        // A 16-byte block of 'p' shows both results: on success it must change, and on refusal it
        // must stay untouched.
        std::string block(16, 'p');
        EXPECT_EQ(k->Encrypt(block.data(), 16), c.Loads);
        EXPECT_EQ(k->CipherOID(), c.Loads ? c.Alg : "");
        if (c.Loads) {
            EXPECT_EQ(k->AlgorithmName(), c.Type);
            EXPECT_NE(block, std::string(16, 'p'));
        } else {
            EXPECT_EQ(block, std::string(16, 'p'));
            EXPECT_EQ(k->BlockSize(), 0);
            EXPECT_EQ(k->Mode(), 0);
            EXPECT_EQ(k->EncryptString("abc"), "");
        }
    }
}

// Libcrypto is the oracle here. An entry under the standard OID carries no IV, so its output must
// match CBC with a 16-byte all-zero IV.
TEST(CipherEntry, AesEntriesEncryptAsLibcrypto) {
    const std::string key = RandomBytes(16), iv = RandomBytes(16), plain = RandomBytes(64);
    {
        TRecord rec;  // standard OID: no IV from the entry
        rec.Set(idAesOID, "2.16.840.1.101.3.4.1.2", key);
        platform::TRef<TMPCipher> k(new TMPCipher(rec.Node, new TCipherKeyHandler));
        std::string buf = plain;
        ASSERT_TRUE(k->Encrypt(buf.data(), int32_t(buf.size())));
        EXPECT_EQ(Hex(buf), Hex(LibcryptoCbc(EVP_aes_128_cbc(), key, std::string(16, '\0'), plain)));
        EXPECT_EQ(k->Mode(), crypto::cmCBC);
        EXPECT_EQ(k->BlockSize(), 16);
        EXPECT_EQ(k->CipherAlgorithm(), caAES);
    }
    {
        TRecord rec;  // key and IV: the IV block (in front, as every keyed cipher reads it) starts the chain
        // The material is the IV followed by the key, 16 + 16 = 32 octets, matching the 32 that
        // the key-and-IV case needs to load.
        rec.Set(idAesOID, "1.3.6.1.4.1.12847.1.16", iv + key);
        platform::TRef<TMPCipher> k(new TMPCipher(rec.Node, new TCipherKeyHandler));
        std::string buf = plain;
        ASSERT_TRUE(k->Encrypt(buf.data(), int32_t(buf.size())));
        EXPECT_EQ(Hex(buf), Hex(LibcryptoCbc(EVP_aes_128_cbc(), key, iv, plain)));
    }
}

// A pending 64-octet key with vector size 2 is encoded by StoreKey: the record gets the family
// type and the mode as privateKeyAlg. A second cipher decoded from that DER must decrypt what the
// first encrypted.
TEST(CipherEntry, PendingKeyIsEncodedOnceAndDecodesElsewhere) {
    const std::string material = RandomBytes(64), plain = RandomBytes(48);
    crypto::ISecretKeyRef pending(new crypto::TSecretKey("1.3.6.1.4.1.12847.1.6"));
    pending->SetKey(material.data(), 64, 2);
    platform::TRef<TMPCipher> k(new TMPCipher);
    k->RecordIdentifier = "content";
    k->SetPendingKey(pending.Get());
    ASSERT_TRUE(k->StoreKey());
    EXPECT_EQ(k->KeyStruct()->FindField("privateKeyType")[0]->ContentAsOID(), idAesOID);
    EXPECT_EQ(k->KeyStruct()->FindField("privateKeyAlg")[0]->ContentAsOID(), "1.3.6.1.4.1.12847.1.6");
    std::string sealed = plain;
    ASSERT_TRUE(k->Encrypt(sealed.data(), int32_t(sealed.size())));

    TRecord back(k->KeyStruct()->ToDER());
    platform::TRef<TMPCipher> other(new TMPCipher(back.Node, new TCipherKeyHandler));
    ASSERT_TRUE(other->Decrypt(sealed.data(), int32_t(sealed.size())));
    EXPECT_EQ(Hex(sealed), Hex(plain));
    EXPECT_EQ(other->GetIdentifier(), "content");
    // The pending key went with the first encoding.
    EXPECT_FALSE(k->StoreKey());
}

// 24 octets under the AES-128 CBC OID do not fit that mode, so StoreKey refuses it, just as a
// 24-octet entry fails to decode.
TEST(CipherEntry, PendingKeyOfTheWrongLengthIsRefused) {
    crypto::ISecretKeyRef pending(new crypto::TSecretKey("2.16.840.1.101.3.4.1.2"));
    pending->SetKey(RandomBytes(24).data(), 24, 0);
    platform::TRef<TMPCipher> k(new TMPCipher);
    k->SetPendingKey(pending.Get());
    EXPECT_FALSE(k->StoreKey());
}

// A record without a handler fails an assertion at construction instead of producing a key object.
TEST(CipherKeyRecord, RecordWithoutHandlerIsAnAssertion) {
    TRecord rec;
    EXPECT_THROW(platform::TRef<TMPKeyData>(new TMPKeyData(rec.Node, nullptr)), platform::EAssertionFailed);
}

}  // namespace
