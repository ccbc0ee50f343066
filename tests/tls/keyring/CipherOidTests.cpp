// The cipher-OID catalogue (edge cases, agreement with the cipher classes'
// own identifiers and with the key-ring module's names) and the password
// derivations of the key ring, against libcrypto's X9.63 and X9.42
// derivations and the X9.63 vector file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "KeyRingTestSupport.h"
#include "asn1/Pkix.h"
#include "crypto/CxDes.h"
#include "crypto/ReadStrm.h"
#include "tls/TlsCipherOids.h"

using namespace tls;
using namespace krtest;
using crypto::ISecretKeyRef;
using crypto::TCipherClass;

namespace {

// Table-driven and differential tests for the key ring's cipher-OID lookups and password
// derivations. CipherClassFromOID is checked against a fixed catalogue and against a sweep of the
// key-and-IV arc range. It is also checked in both directions with CipherOIDFromClass and by
// family with CipherFamilyOID. The Derive helper wraps KDFByScheme so each scheme can be compared
// with the X9.63 vector file, with the support header's X963 and X942 reference derivations, and
// with the crypto module's password KDFs. The closing tests write records with DeriveContentKey,
// send them through DER, and check that DeriveContentKeyFromInfo reproduces the key or answers
// false for broken fields.
struct TCatalogueCase {
    const char* OID;
    const char* ClassName;  // nullptr: names no cipher
    int32_t KeyLength;
    bool KeyAndIV;
};

// Rows with a null ClassName must be refused. They include a leading-zero arc (016), a non-digit
// arc, a trailing dot, an arc wider than 32 bits, neighbouring arcs and the empty string, so the
// lookup is held to exact text rather than prefix or numeric matching. KeyLength is in octets and,
// for key-and-IV rows, includes the IV.
const TCatalogueCase kCatalogue[] = {
    {"2.16.840.1.101.3.4.1.45", "TAES_Wrap", 32, false},
    {"2.16.840.1.101.3.4.1.1", "TRijndael_ECB", 16, false},
    {"2.16.840.1.101.3.4.1.24", "TRijndael_CFB", 24, false},
    {"1.2.840.113549.1.3.7", "T3DES_CBC", 24, false},
    {"1.2.840.113549.3.7", "T3DES_CBC", 24, false},
    {"1.2.840.113549.1.3.4", "TARC4", 32, false},
    {"1.3.6.1.4.1.12847.1.6", "TRijndael_ABC", 64, true},
    {"1.3.6.1.4.1.12847.1.16", "TRijndael_CBC", 32, true},
    {"1.3.6.1.4.1.12847.1.96", "TBlowFish_CTR", 64, true},
    {"1.3.6.1.4.1.12847.1.115", "TBlowFish_CBC", 24, true},
    {"1.3.6.1.4.1.12847.1.132", "TBlowFish_CFB", 64, true},
    {"1.3.6.1.4.1.12847.1.40", "TTwoFish_PipedPCFB", 48, true},
    {"1.3.6.1.4.1.12847.1.62", "T3DES_CTR", 24, true},
    {"1.3.6.1.4.1.12847.1.84", "T3DES_CFB", 32, true},
    {"1.3.6.1.4.1.12847.1.13", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.1.0", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.1.43", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.1.73", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.1.85", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.1.133", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.1.016", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.1.1x", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.1.", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.10", nullptr, 0, false},
    {"1.3.6.1.4.1.12847.1.99999999999", nullptr, 0, false},
    {"1.2.840.113549.3.4", nullptr, 0, false},
    {"", nullptr, 0, false},
};

// The outputs start at sentinels so the test can see which ones the lookup writes. Every failing
// row expects kiv false although it started true, so kiv is always written, while len and cls must
// stay untouched on a miss.
TEST(CipherOidCatalogue, NamesClassKeyLengthAndKeyAndIV) {
    for (const auto& c : kCatalogue) {
        SCOPED_TRACE(c.OID);
        bool kiv = true;
        int32_t len = -7;
        TCipherClass cls = nullptr;
        const bool found = CipherClassFromOID(c.OID, kiv, len, cls);
        // ASSERT rather than EXPECT: a miss where a class was expected leaves cls null, and the
        // dereference below would crash.
        ASSERT_EQ(found, c.ClassName != nullptr);
        EXPECT_EQ(kiv, c.KeyAndIV);
        if (!found) {
            EXPECT_EQ(len, -7);
            EXPECT_EQ(cls, nullptr);
            continue;
        }
        EXPECT_STREQ(cls->ClassName(), c.ClassName);
        EXPECT_EQ(len, c.KeyLength);
    }
}

// Every arc of the key-and-IV range agrees with the private identifier the
// cipher class gives itself, and with the name the key-ring module assigns.
TEST(CipherOidCatalogue, KeyAndIVArcsAgreeWithTheClassesAndTheModuleNames) {
    // Maps each mode byte to the suffix a registered name must end with; at() throws for any mode
    // not listed, which fails the test.
    const std::map<uint8_t, const char*> modeNames = {
        {crypto::cmCTR, "-ctr"}, {crypto::cmABC, "-abc"}, {crypto::cmPCFB, "-pcfb"}, {crypto::cmPipedPCFB, "-ppcfb"},
        {crypto::cmCBC, "-cbc"}, {crypto::cmOFB, "-ofb"}, {crypto::cmCFB, "-cfb"}};
    int named = 0;
    // Every arc from 0 to 140 is tried. Arcs the lookup refuses must not carry an id-corvex- name,
    // and every arc it accepts must round-trip and carry a matching name.
    for (int n = 0; n <= 140; ++n) {
        const std::string oid = "1.3.6.1.4.1.12847.1." + std::to_string(n);
        SCOPED_TRACE(oid);
        bool kiv = false;
        int32_t len = 0;
        TCipherClass cls = nullptr;
        const std::string name = asn1::OIDToRegisteredName(oid);
        if (!CipherClassFromOID(oid, kiv, len, cls)) {
            // rfind with position 0 is a starts-with test; a result of 0 means the prefix is
            // present.
            EXPECT_NE(name.rfind("id-corvex-", 0), 0u) << name;
            continue;
        }
        ++named;
        EXPECT_TRUE(kiv);
        std::string back;
        // Passing true asks for the key-and-IV identifier of the combined length, which must be
        // the swept arc exactly.
        ASSERT_TRUE(CipherOIDFromClass(len, cls, true, back));
        EXPECT_EQ(back, oid);
        // len counts key plus IV, so subtracting one IV (VectorSize blocks of BlockSize octets)
        // leaves the key. For example, a 48-octet length with a 16-octet IV leaves 32 key octets,
        // and the name must then contain "256-".
        const int32_t keyOctets = len - cls->VectorSize() * cls->BlockSize();
        ASSERT_EQ(name.rfind("id-corvex-", 0), 0u) << name;
        const std::string suffix = modeNames.at(cls->Mode());
        EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix) << name;
        // Each DES key octet carries 7 key bits because of its parity bit, so 24 octets name 168
        // bits.
        const int bits = cls->Algorithm() == caDES ? keyOctets * 7 : keyOctets * 8;
        EXPECT_NE(name.find(std::to_string(bits) + "-"), std::string::npos) << name;
    }
    // A fixed count means an arc added to or dropped from the table is noticed.
    EXPECT_EQ(named, 105);
}

// The identifier the key-ring writer picks for a content cipher (largest
// key, plus the IV in the key-and-IV modes) reads back to the same class.
TEST(CipherOidCatalogue, TheWritersChoiceForEveryFamilyReadsBack) {
    int checked = 0;
    for (size_t i = 0; i < crypto::CipherClassCount(); ++i) {
        TCipherClass c = crypto::CipherClassAt(i);
        // Only algorithms whose enumerator lies between caAES and caBlowFish are taken, so this
        // filter relies on the enum's order.
        if (c->Algorithm() < caAES || c->Algorithm() > caBlowFish) continue;
        // Triple-DES ECB names itself by an identifier the key ring never
        // listed; no ring is written with it.
        if (c == crypto::T3DES_ECB::ClassRef()) continue;
        SCOPED_TRACE(c->ClassName());
        const uint8_t m = c->Mode();
        // Block ciphers in PCFB, PipedPCFB, ABC and CTR modes get key-and-IV identifiers; other
        // modes carry the key alone.
        const bool kiv = c->FBlockCipher &&
                         (m == crypto::cmPCFB || m == crypto::cmPipedPCFB || m == crypto::cmABC || m == crypto::cmCTR);
        // Non-block ciphers use 32 octets; block ciphers use their largest key, plus one IV in the
        // key-and-IV modes.
        const int32_t l = !c->FBlockCipher ? 32 : c->MaxKeySize() + (kiv ? c->VectorSize() * c->BlockSize() : 0);
        std::string oid;
        if (!CipherOIDFromClass(l, c, kiv, oid)) continue;  // no identifier: the writer refuses it
        bool kiv2 = false;
        int32_t l2 = 0;
        TCipherClass c2 = nullptr;
        ASSERT_TRUE(CipherClassFromOID(oid, kiv2, l2, c2)) << oid;
        EXPECT_EQ(c2, c);
        EXPECT_EQ(l2, l);
        EXPECT_EQ(kiv2, kiv);
        ++checked;
    }
    // The lower bound stops the loop from passing by skipping every class.
    EXPECT_GE(checked, 20);
}

// CipherFamilyOID maps a class to the family constant of its ancestry. Both the TBlockCipher base
// and null give the empty string.
TEST(CipherOidCatalogue, FamilyByAncestry) {
    const std::pair<std::string, std::string> cases[] = {
        {"2.16.840.1.101.3.4.1.45", idAesOID},          {"1.3.6.1.4.1.12847.1.34", idTwofishOID},
        {"1.3.6.1.4.1.12847.1.91", idBlowfishOID},      {"1.2.840.113549.1.3.7", tripleDESOID},
        {"1.2.840.113549.1.3.4", arcfourOID},
    };
    for (const auto& [oid, family] : cases) {
        bool kiv;
        int32_t len;
        TCipherClass c = nullptr;
        ASSERT_TRUE(CipherClassFromOID(oid, kiv, len, c));
        EXPECT_EQ(CipherFamilyOID(c), family) << oid;
    }
    EXPECT_EQ(CipherFamilyOID(crypto::TBlockCipher::ClassRef()), "");
    EXPECT_EQ(CipherFamilyOID(nullptr), "");
}

// ---------------------------------------------------------------- derivations

std::string Derive(int32_t Scheme, const std::string& Password, int32_t Iterations, int32_t K,
                   const std::string& Salt, const std::string& Supp = "", const std::string& OID = "") {
    // Password and salt go in as secret keys, and the K derived octets come back. A false return
    // is recorded by EXPECT_TRUE rather than stopping the test.
    ISecretKeyRef out;
    ISecretKeyRef p = Key(Password), s = Key(Salt);
    EXPECT_TRUE(KDFByScheme(p.Get(), Scheme, Iterations, out, K, Supp, s.Get(), OID));
    return Octets(out.Get());
}

TEST(KeyRingDerivation, Kdf2SchemesMatchTheX963VectorFile) {
    // The test is skipped rather than failed when the vector file is absent.
    std::ifstream in("/usr/lib/python3/dist-packages/cryptography_vectors/KDF/ansx963_2001.txt");
    if (!in) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    int scheme = -1, checked = 0;
    std::string line, z, info;
    while (std::getline(in, line)) {
        // Stripping a trailing CR lets lines from CRLF files match the prefixes below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A section header picks the scheme: SHA-1 gives 1, SHA-256 gives 4, and any other digest
        // gives -1, so that section's vectors are ignored.
        if (line.rfind("[SHA-", 0) == 0) scheme = line == "[SHA-1]" ? 1 : line == "[SHA-256]" ? 4 : -1;
        if (line.rfind("Z = ", 0) == 0) z = Bin(line.substr(4));
        // "SharedInfo = " is 13 characters, so substr(13) is taken only when hex follows; an empty
        // SharedInfo decodes to no octets.
        if (line.rfind("SharedInfo =", 0) == 0) info = Bin(line.size() > 13 ? line.substr(13) : "");
        // Each key_data line is one vector, built from the latest Z and SharedInfo, with
        // SharedInfo passed as the salt and a single iteration.
        if (line.rfind("key_data = ", 0) == 0 && scheme >= 0) {
            const std::string expect = Bin(line.substr(11));
            EXPECT_EQ(Hex(Derive(scheme, z, 1, int32_t(expect.size()), info)), Hex(expect)) << line;
            ++checked;
        }
    }
    EXPECT_GT(checked, 10);
}

const char* const kWrapOID = "2.16.840.1.101.3.4.1.45";  // id-aes256-wrap, as the key-ring file uses
const std::string kSupp("\0\0\1\0", 4);  // 256 bits, as the writer passes it

// The OID DER with its tag and length octets.
std::string OIDDer(const std::string& Text) {
    // Builds a universal tag-6 OBJECT IDENTIFIER node from the dotted text. ToDER then includes
    // the tag and length octets, and the node is freed before returning.
    asn1::TASN1Struct* n = nullptr;
    asn1::ASN1NewNode(n, 0, false, 6);
    n->SetContentAsText(std::string_view(Text));
    std::string der = n->ToDER();
    asn1::ASN1FreeAndNil(n);
    return der;
}

// Differential runs against libcrypto over random inputs, the iterated
// rounds modelled as the key ring defines them.
TEST(KeyRingDerivation, OtherInfoAndKdf2SchemesMatchLibcrypto) {
    // k cycles through 16, 32 and 48, and the iteration count through 1, 2 and 3. Round 4, for
    // example, runs k 32 with 2 iterations over a 9-octet password.
    for (int round = 0; round < 12; ++round) {
        const int32_t k = (round % 3 == 0) ? 16 : (round % 3 == 1) ? 32 : 48;
        const int32_t iterations = 1 + round % 3;
        const std::string z = RandomBytes(5 + round), salt = RandomBytes(size_t(k)), supp = RandomBytes(4);
        SCOPED_TRACE("round " + std::to_string(round) + " password " + Hex(z));
        for (int32_t scheme : {1, 4, 2, 5, 6, 7}) {
            SCOPED_TRACE("scheme " + std::to_string(scheme));
            // Schemes 1, 2 and 6 use SHA1, and 4, 5 and 7 use SHA256.
            const char* digest = scheme == 1 || scheme == 2 || scheme == 6 ? "SHA1" : "SHA256";
            std::string expect;
            // Schemes 1 and 4 are plain X9.63 with the salt as shared info. Each further iteration
            // feeds the previous output back as the shared info.
            if (scheme == 1 || scheme == 4) {
                expect = X963(z, salt, digest, size_t(k));
                for (int i = 1; i < iterations; ++i) expect = X963(z, expect, digest, size_t(k));
            } else if (scheme == 2 || scheme == 5) {
                std::string s = salt;
                for (int i = 0; i < iterations; ++i) {
                    if (i) s = expect.substr(0, s.size());
                    expect = X963(z + OIDDer(kWrapOID), s + supp, digest, size_t(k));
                }
            } else {
                std::string s = salt;
                for (int i = 0; i < iterations; ++i) {
                    if (i) s = expect.substr(0, s.size());
                    expect = X942(z, "AES-256-WRAP", s, supp, digest, size_t(k));
                }
            }
            EXPECT_EQ(Hex(Derive(scheme, z, iterations, k, salt, supp, kWrapOID)), Hex(expect));
        }
    }
}

TEST(KeyRingDerivation, OidOtherInfoWithoutSaltRunsOnce) {
    const std::string z = RandomBytes(20), supp = RandomBytes(4);
    // With an empty salt, scheme 5 runs only once although 5 iterations are asked for. The result
    // is a single X9.63 pass over the password plus the OID DER, with the supplement alone as
    // shared info.
    const std::string once = X963(z + OIDDer(kWrapOID), supp, "SHA256", 32);
    EXPECT_EQ(Hex(Derive(5, z, 5, 32, "", supp, kWrapOID)), Hex(once));
}

TEST(KeyRingDerivation, PasswordSchemesUseTheirHashes) {
    const std::string pw = "correct horse", salt = RandomBytes(32);
    ISecretKeyRef p = Key(pw), s = Key(salt);
    using TRef = std::function<void(ISecretKeyRef&)>;
    // The closure copies the hash but captures p and s by reference, so it must run while they
    // live.
    auto weak = [&](crypto::THashAlgorithm h) {
        return TRef([&, h](ISecretKeyRef& r) { crypto::WeakPasswordKDFv2FromKeys(p.Get(), s.Get(), 3, h, 40, r); });
    };
    // Each scheme is paired with the crypto call it should match, all at 3 iterations and 40
    // octets.
    const std::pair<int32_t, TRef> cases[] = {
        {0, [&](ISecretKeyRef& r) { crypto::PasswordKDFSHA1FromKeys(p.Get(), s.Get(), 3, 40, r); }},
        {3, [&](ISecretKeyRef& r) { crypto::PasswordKDFSHA256FromKeys(p.Get(), s.Get(), 3, 40, r); }},
        {8, weak(crypto::haSHA1)},     {9, weak(crypto::haMD5)},     {10, weak(crypto::haRipeMD160)},
        {11, weak(crypto::haSHA256)},  {12, weak(crypto::haSHA384)}, {13, weak(crypto::haSHA512)},
    };
    std::set<std::string> seen;
    for (const auto& [scheme, ref] : cases) {
        ISecretKeyRef expect;
        ref(expect);
        const std::string got = Derive(scheme, pw, 3, 40, salt);
        EXPECT_EQ(Hex(got), Hex(expect.Get())) << "scheme " << scheme;
        EXPECT_EQ(got.size(), 40u);
        seen.insert(got);
    }
    // Eight distinct outputs show that no two schemes share a derivation.
    EXPECT_EQ(seen.size(), 8u);
}

TEST(KeyRingDerivation, RefusesSchemesOutOfRangeAndOversizedOtherInfo) {
    ISecretKeyRef out, p = Key("pw"), s = Key(RandomBytes(32));
    // Schemes 14 and -1 are refused, and out stays null.
    EXPECT_FALSE(KDFByScheme(p.Get(), 14, 1, out, 16, "", s.Get(), ""));
    EXPECT_FALSE(KDFByScheme(p.Get(), -1, 1, out, 16, "", s.Get(), ""));
    EXPECT_EQ(out.Get(), nullptr);
    // 9-octet OID, 32-octet salt, 4-octet supplement: 65 octets, accepted.
    EXPECT_EQ(Derive(6, "pw", 1, 32, RandomBytes(32), "abcd", kWrapOID).size(), 32u);
    // A 100-octet salt makes it too large.
    ISecretKeyRef big = Key(RandomBytes(100));
    // Here the OtherInfo is 9 + 100 + 4 = 113 octets. Oversize raises platform::Exception instead
    // of returning false, and ADD_FAILURE marks the case where nothing is thrown.
    try {
        KDFByScheme(p.Get(), 6, 1, out, 100, "abcd", big.Get(), kWrapOID);
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Too large paramater for key derivation function");
    }
}

// A record written by DeriveContentKey, sent through DER and read back,
// gives the same key for every scheme; one iteration leaves kdfIterations
// out of the DER.
TEST(KeyRingDerivation, RecordsRoundTripThroughDer) {
    for (const char* type : {"KEKIdentifier", "KeyValidation"}) {
        for (int32_t scheme = 0; scheme <= 13; ++scheme) {
            std::map<int32_t, size_t> derSize;
            for (int32_t iterations : {1, 3}) {
                SCOPED_TRACE(std::string(type) + " scheme " + std::to_string(scheme) + " iterations " +
                             std::to_string(iterations));
                TValue rec(type);
                ISecretKeyRef pw = Key("ring password"), k1, k2, k3;
                // DeriveContentKey fills rec's kdfScheme, kdfParameter and kdfIterations fields
                // that DeriveContentKeyFromInfo later reads.
                DeriveContentKey(pw.Get(), scheme, iterations, k1, 32, rec.Node, kSupp, kWrapOID);
                ASSERT_EQ(k1->KeyLen(), 32);
                const std::string der = rec.Node->ToDER();
                TValue back(type);
                crypto::TReadStream in(der.data(), int32_t(der.size()));
                back.Node->LoadFromStream(in);
                // Sizes are kept per iteration count. The 3-iteration DER adds an INTEGER of tag,
                // length and one content octet.
                derSize[iterations] = der.size();
                ASSERT_TRUE(DeriveContentKeyFromInfo(pw.Get(), kWrapOID, kSupp, k2, 32, back.Node));
                EXPECT_EQ(Hex(k2.Get()), Hex(k1.Get()));
                // A one-letter change to the password must change the key, so the stored record
                // alone does not fix it.
                ISecretKeyRef other = Key("ring passwork");
                ASSERT_TRUE(DeriveContentKeyFromInfo(other.Get(), kWrapOID, kSupp, k3, 32, back.Node));
                EXPECT_NE(Hex(k3.Get()), Hex(k1.Get()));
            }
            // kdfIterations 1 equals its DEFAULT and is left out.
            EXPECT_EQ(derSize[1] + 3, derSize[3]);
        }
    }
}

TEST(KeyRingDerivation, SaltLengthFollowsTheScheme) {
    // Schemes 1 and 6 store a salt as long as the key (24 octets here); schemes 0 and 8 store 32.
    for (int32_t scheme : {0, 1, 6, 8}) {
        TValue rec("KEKIdentifier");
        ISecretKeyRef pw = Key("pw"), k;
        DeriveContentKey(pw.Get(), scheme, 1, k, 24, rec.Node, "", kWrapOID);
        const size_t want = scheme == 1 || scheme == 6 ? 24u : 32u;
        // The contents of kdfParameter are the stored salt.
        EXPECT_EQ(rec.Node->FindField("kdfParameter")[0]->Contents().size(), want) << scheme;
    }
}

TEST(KeyRingDerivation, StoredRecordsThatCannotDeriveAnswerFalse) {
    struct TCase {
        const char* Name;
        int32_t Scheme;
        std::string Salt;
        int32_t Iterations;  // 0: left out
    };
    // Each row breaks one field of an otherwise valid record; the key must then stay null.
    const TCase cases[] = {
        {"scheme 14", 14, RandomBytes(32), 1},
        {"negative scheme", -1, RandomBytes(32), 1},
        {"empty salt", 8, "", 1},
        {"DER OtherInfo salt of another length", 6, RandomBytes(31), 1},
        {"zero iterations", 8, RandomBytes(32), 0},
        {"negative iterations", 1, RandomBytes(32), -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TValue rec("KEKIdentifier");
        rec.Node->FindField("kdfScheme")[0]->SetContentAsInteger(c.Scheme);
        rec.Node->FindField("kdfParameter")[0]->SetContents(c.Salt);
        rec.Node->FindField("kdfIterations")[0]->SetContentAsInteger(c.Iterations);
        ISecretKeyRef pw = Key("pw"), k;
        EXPECT_FALSE(DeriveContentKeyFromInfo(pw.Get(), kWrapOID, "", k, 32, rec.Node));
        EXPECT_EQ(k.Get(), nullptr);
    }
    // An iteration count wider than four octets is refused, not raised.
    TValue rec("KEKIdentifier");
    rec.Node->FindField("kdfScheme")[0]->SetContentAsInteger(8);
    rec.Node->FindField("kdfParameter")[0]->SetContents(RandomBytes(32));
    // Five content octets are one more than an int32 holds.
    rec.Node->FindField("kdfIterations")[0]->SetContents(std::string("\x01\0\0\0\0", 5));
    ISecretKeyRef pw = Key("pw"), k;
    EXPECT_FALSE(DeriveContentKeyFromInfo(pw.Get(), kWrapOID, "", k, 32, rec.Node));
    // A null record also answers false.
    EXPECT_FALSE(DeriveContentKeyFromInfo(pw.Get(), kWrapOID, "", k, 32, nullptr));
}

}  // namespace
