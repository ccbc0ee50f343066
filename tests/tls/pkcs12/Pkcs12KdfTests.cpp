// Key derivation and the six password-based encryption schemes, against
// published vectors and libcrypto (PKCS12_key_gen_uni, PKCS12_pbe_crypt).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "tests/tls/pkcs12/Pkcs12TestSupport.h"
#include "tls/Pkcs12.h"
#include "tls/Pkcs12Internal.h"

using namespace tls;
using namespace p12test;
using crypto::ISecretKeyRef;

namespace {

// Runs an already configured KDF over a salt of plain octets; only the password is in BMP form,
// the salt is wrapped as an ordinary secret key. Returns the derived bytes.
std::string Derive(TPKCS12KDF& Kdf, const crypto::ISecretKey* Password, const std::string& Salt, int32_t Iterations,
                   int32_t Length) {
    ISecretKeyRef salt = crypto::TSecretKey::CreateStr(Salt.data(), int32_t(Salt.size()));
    Kdf.DeriveKeyIterated(Password, salt.Get(), Iterations, Length);
    return Octets(&Kdf);
}

// Class N is checked against libcrypto's ID N in MatchesLibcrypto; in PKCS #12, ID 1 derives key
// material, 2 an IV and 3 a MAC key. SHA-1 is the default hash.
std::string Derive(uint8_t Id, const crypto::ISecretKey* Password, const std::string& Salt, int32_t Iterations,
                   int32_t Length, crypto::THashClass Hash = crypto::TSHA1::ClassRef()) {
    platform::TRef<TPKCS12KDF> k;
    if (Id == 1) k = new TPKCS12KDF1;
    if (Id == 2) k = new TPKCS12KDF2;
    if (Id == 3) k = new TPKCS12KDF3;
    k->SetHashClass(Hash);
    return Derive(*k, Password, Salt, Iterations, Length);
}

// Takes the password already in BMP form with its two trailing zero bytes; an empty one is passed
// as a null pointer, which libcrypto treats as no password. A return other than 1 fails the test.
std::string OpenSSLDerive(int Id, const std::string& BmpPassword, const std::string& Salt, int Iterations, int Length,
                          const EVP_MD* Md) {
    std::string out(size_t(Length), '\0');
    EXPECT_EQ(1, PKCS12_key_gen_uni(BmpPassword.empty() ? nullptr : (unsigned char*)BmpPassword.data(),
                                    int(BmpPassword.size()), (unsigned char*)Salt.data(), int(Salt.size()), Id,
                                    Iterations, Length, (unsigned char*)out.data(), Md));
    return out;
}

}  // namespace

// The vectors published with the first implementations of the method.
TEST(Pkcs12Kdf, PublishedVectors) {
    // Salt and Expected are hex; the derived length comes from Expected, e.g. 48 digits give a
    // 24-byte key, 16 an 8-byte IV, 40 a 20-byte MAC key.
    struct {
        const char* Password;
        const char* Salt;
        uint8_t Id;
        int32_t Iterations;
        const char* Expected;
    } cases[] = {
        {"smeg", "0A58CF64530D823F", 1, 1, "8AAAE6297B6CB04642AB5B077851284EB7128F1A2A7FBCA3"},
        {"smeg", "0A58CF64530D823F", 2, 1, "79993DFE048D3B76"},
        {"smeg", "3D83C0E4546AC140", 3, 1, "8D967D88F6CAA9D714800AB3D48051D63F73A312"},
        {"queeg", "05DEC959ACFF72F7", 1, 1000, "ED2034E36328830FF09DF1E1A07DD357185DAC0D4F9EB3D4"},
        {"queeg", "05DEC959ACFF72F7", 2, 1000, "11DEDAD7758D4860"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Password) + " id " + std::to_string(c.Id));
        std::string expected = Bin(c.Expected);
        EXPECT_EQ(Hex(Derive(c.Id, Password(c.Password).Get(), Bin(c.Salt), c.Iterations, int32_t(expected.size()))),
                  Hex(expected));
    }
}

// Random passwords (empty, 31 characters = one whole block, longer), salts
// and lengths (several digest blocks), each hash and purpose, against
// libcrypto.
TEST(Pkcs12Kdf, MatchesLibcrypto) {
    const struct {
        crypto::THashClass Ours;
        const EVP_MD* (*Theirs)();
    } hashes[] = {{crypto::TSHA1::ClassRef(), EVP_sha1}, {crypto::TMD5::ClassRef(), EVP_md5}};
    // 31 ASCII characters become 31*2+2 = 64 BMP bytes, exactly one SHA-1 or MD5 input block; 32
    // gives 66, just over it.
    const size_t passwordLengths[] = {0, 1, 31, 32, 70};
    // Hash follows round%2, purpose round%3 and password length round%5; since lcm(2,3,5) is 30,
    // 40 rounds reach every combination at least once.
    for (int round = 0; round < 40; ++round) {
        const auto& h = hashes[round % 2];
        const uint8_t id = uint8_t(1 + round % 3);
        std::string pw;
        for (size_t i = 0; i < passwordLengths[round % 5]; ++i) pw += char('a' + Rng()() % 26);
        // (libcrypto refuses an empty password with an empty salt.)
        std::string salt = RandomBytes(Rng()() % 80 + (pw.empty() ? 1 : 0));
        const int32_t iterations = int32_t(1 + Rng()() % 40);
        // Up to 70 bytes spans four SHA-1 (20-byte) or five MD5 (16-byte) digest blocks.
        const int32_t length = int32_t(1 + Rng()() % 70);
        // An empty password is an empty secret key rather than the BMP of "", so both sides derive
        // with no password bytes at all.
        ISecretKeyRef ours = pw.empty() ? ISecretKeyRef(new crypto::TSecretKey) : Password(pw);
        SCOPED_TRACE("round " + std::to_string(round) + " password '" + pw + "' salt " + Hex(salt));
        EXPECT_EQ(Hex(Derive(id, ours.Get(), salt, iterations, length, h.Ours)),
                  Hex(OpenSSLDerive(id, Octets(ours.Get()), salt, iterations, length, h.Theirs())));
    }
}

TEST(Pkcs12Kdf, RefusesOtherHashesAndArguments) {
    TPKCS12KDF1 k;
    k.AddRef();
    // A refused hash throws EAssertionFailed with that message and module and leaves the class at
    // SHA-1.
    try {
        k.SetHashClass(crypto::TSHA256::ClassRef());
        ADD_FAILURE() << "SHA-256 accepted";
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), "Hash algorithm not support by this KDF");
        EXPECT_EQ(e.Module(), "Pkcs12");
    }
    EXPECT_EQ(k.GetHashClass(), crypto::TSHA1::ClassRef());
    ISecretKeyRef pw = Password("x"), salt = crypto::TSecretKey::CreateStr("s", 1);
    // Zero iterations, zero length and a null password are each refused by assertion.
    EXPECT_THROW(k.DeriveKeyIterated(pw.Get(), salt.Get(), 0, 8), platform::EAssertionFailed);
    EXPECT_THROW(k.DeriveKeyIterated(pw.Get(), salt.Get(), 1, 0), platform::EAssertionFailed);
    EXPECT_THROW(k.DeriveKeyIterated(nullptr, salt.Get(), 1, 8), platform::EAssertionFailed);
}

// ---------------------------------------------------------------------------
// Encryption schemes

namespace {

// Index N is the last arc of 1.2.840.113549.1.12.1.N, as checked in
// EverySchemeCrossesWithLibcrypto; slot 0 is unused so that N indexes directly.
const int kSchemeNids[7] = {0,
                            NID_pbe_WithSHA1And128BitRC4,
                            NID_pbe_WithSHA1And40BitRC4,
                            NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                            NID_pbe_WithSHA1And2_Key_TripleDES_CBC,
                            NID_pbe_WithSHA1And128BitRC2_CBC,
                            NID_pbe_WithSHA1And40BitRC2_CBC};

// libcrypto's AlgorithmIdentifier of scheme N (DER).
std::string OpenSSLAlgorithm(int N, const std::string& Salt, int Iterations) {
    // Builds the AlgorithmIdentifier with salt and count, then serializes it into a buffer
    // libcrypto allocates, which is freed with OPENSSL_free.
    X509_ALGOR* alg = PKCS5_pbe_set(kSchemeNids[N], Iterations, (const unsigned char*)Salt.data(), int(Salt.size()));
    unsigned char* der = nullptr;
    int len = i2d_X509_ALGOR(alg, &der);
    std::string s((char*)der, size_t(len));
    OPENSSL_free(der);
    X509_ALGOR_free(alg);
    return s;
}

// libcrypto's encryption (Encrypt) or decryption under that identifier;
// false when it refuses (a bad padding among others).
bool OpenSSLCrypt(const std::string& AlgDer, const std::string& Pass, const std::string& In, std::string& Out,
                  bool Encrypt) {
    const unsigned char* p = (const unsigned char*)AlgDer.data();
    // d2i advances p; the identifier is freed before the result is checked, on both paths.
    X509_ALGOR* alg = d2i_X509_ALGOR(nullptr, &p, long(AlgDer.size()));
    unsigned char* data = nullptr;
    int len = 0;
    // The result is also written to data; a null r means refusal, for instance a wrong padding on
    // decryption.
    unsigned char* r = PKCS12_pbe_crypt(alg, Pass.c_str(), int(Pass.size()), (const unsigned char*)In.data(),
                                        int(In.size()), &data, &len, Encrypt ? 1 : 0);
    X509_ALGOR_free(alg);
    if (!r) return false;
    Out.assign((char*)data, size_t(len));
    OPENSSL_free(data);
    return true;
}

// On any failure the cipher is reset to a default one with an empty CipherClass, which is what
// callers test; Reason receives the refusal text.
TPBECipher Parse(const std::string& AlgDer, const std::string& Pass, std::string* Reason = nullptr) {
    asn1test::TNodeHolder alg(tls::detail12::DecodeFront(AlgDer, true));
    TPBECipher c;
    EXPECT_TRUE(alg.Node);
    bool ok = alg.Node && ParsePBEParams(alg.Node, Password(Pass).Get(), c, Reason);
    if (!ok) c = TPBECipher();
    return c;
}

}  // namespace

// Each scheme both ways: what we encrypt libcrypto decrypts (checking the
// padding), what libcrypto encrypts we decrypt.
TEST(Pkcs12Pbe, EverySchemeCrossesWithLibcrypto) {
    // RC2 and RC4 schemes need the legacy provider.
    ASSERT_TRUE(LoadLegacyProviders());
    for (int n = 1; n <= 6; ++n) {
        // Lengths cover empty input, less than one block, exact 8-byte multiples and several
        // blocks.
        for (size_t len : {size_t(0), size_t(7), size_t(8), size_t(16), size_t(100)}) {
            SCOPED_TRACE("scheme " + std::to_string(n) + " length " + std::to_string(len));
            const std::string salt = RandomBytes(8), plain = RandomBytes(len), pass = "pass word";
            const int iterations = n == 3 ? 2000 : 1 + int(Rng()() % 5);
            const std::string algDer = OpenSSLAlgorithm(n, salt, iterations);
            TPBECipher c = Parse(algDer, pass);
            ASSERT_TRUE(c.CipherClass);
            EXPECT_EQ(c.AlgorithmID, "1.2.840.113549.1.12.1." + std::to_string(n));
            platform::TSecureBytes ours = PBEEncrypt(c, plain);
            // Schemes 1 and 2 (RC4) keep the length; the block schemes always add padding, e.g. 0
            // becomes 8, 7 becomes 8, 8 becomes 16.
            EXPECT_EQ(ours.size(), n <= 2 ? len : (len / 8 + 1) * 8);
            std::string back, theirs;
            // Decryption by libcrypto also checks our padding.
            ASSERT_TRUE(OpenSSLCrypt(algDer, pass, ours.str(), back, false));
            EXPECT_EQ(Hex(back), Hex(plain));
            ASSERT_TRUE(OpenSSLCrypt(algDer, pass, plain, theirs, true));
            // Same salt, count and password give the same key and IV, so the ciphertexts match
            // byte for byte.
            EXPECT_EQ(Hex(theirs), Hex(ours.str()));
            // PBEDecrypt leaves the padding in place, hence the cut to len.
            EXPECT_EQ(Hex(PBEDecrypt(c, theirs).str().substr(0, len)), Hex(plain));
        }
    }
}

TEST(Pkcs12Pbe, PadsAWholeBlockAfterExactMultiples) {
    ISecretKeyRef salt = crypto::TSecretKey::CreateStr("12345678", 8);
    TPBECipher c;
    // Three-key 3DES derives a 24-byte key and an 8-byte IV.
    ASSERT_TRUE(PBESetup(pbeSHA1_3DES3, Password("p").Get(), salt.Get(), 1, c));
    EXPECT_EQ(c.Key->KeyLen(), 24);
    EXPECT_EQ(c.IV->KeyLen(), 8);
    platform::TSecureBytes enc = PBEEncrypt(c, std::string(16, 'x'));
    // 16 bytes plus a whole pad block of 8 gives 24.
    ASSERT_EQ(enc.size(), 24u);
    EXPECT_EQ(Hex(PBEDecrypt(c, enc).str().substr(16)), "0808080808080808");
    // Scheme numbers outside 1 to 6 are refused, and a refused setup clears the cipher set up
    // before.
    EXPECT_FALSE(PBESetup(0, Password("p").Get(), salt.Get(), 1, c));
    EXPECT_FALSE(PBESetup(7, Password("p").Get(), salt.Get(), 1, c));
    EXPECT_FALSE(c.CipherClass);
}

// Identifiers of other schemes are refused with their names; parameters
// that are absent mean an empty salt and one iteration.
TEST(Pkcs12Pbe, ParsesOnlyItsOwnIdentifiers) {
    // 16 salt bytes of 0x01 and an iteration count of 0x0800 = 2048, built by hand as PBES2 with
    // PBKDF2, HMAC-SHA-256 and AES-256-CBC.
    const std::string salt16 = Tlv(4, std::string(16, '\1'));
    const std::string pbes2 =
        Tlv(0x30, Oid("1.2.840.113549.1.5.13") +
                      Tlv(0x30, Tlv(0x30, Oid("1.2.840.113549.1.5.12") +
                                              Tlv(0x30, salt16 + Tlv(2, Bin("0800")) +
                                                            Tlv(0x30, Oid("1.2.840.113549.2.9") + Tlv(5, "")))) +
                                    Tlv(0x30, Oid("2.16.840.1.101.3.4.1.42") + salt16)));
    struct {
        std::string Der;
        const char* Reason;
    } refused[] = {
        {pbes2, "PBES2 (PBKDF2 with HMAC-SHA-256, AES-256-CBC)"},
        {Tlv(0x30, Oid("1.2.840.113549.1.5.3") + Tlv(0x30, Tlv(4, "12345678") + Tlv(2, "\x0a"))),
         "pbeWithMD5AndDES-CBC"},
        {Tlv(0x30, Oid("1.2.840.113549.1.12.1.7")), "1.2.840.113549.1.12.1.7"},
        {Tlv(0x30, Oid("1.2.840.113549.1.12.1.10")), "1.2.840.113549.1.12.1.10"},
        {Tlv(0x30, Oid("1.2.840.113549.1.12.1")), "1.2.840.113549.1.12.1"},
    };
    // Known schemes are refused by name, unknown arcs by their dotted identifier.
    for (const auto& r : refused) {
        std::string reason;
        EXPECT_FALSE(Parse(r.Der, "p", &reason).CipherClass);
        EXPECT_NE(reason.find(r.Reason), std::string::npos) << reason;
    }
    // 3DES without parameters: empty salt, one iteration.
    TPBECipher c = Parse(Tlv(0x30, Oid("1.2.840.113549.1.12.1.3")), "p");
    ASSERT_TRUE(c.CipherClass);
    ISecretKeyRef empty(new crypto::TSecretKey);
    TPBECipher d;
    ASSERT_TRUE(PBESetup(3, Password("p").Get(), empty.Get(), 1, d));
    // Parameters left out give the same key as an empty salt and one iteration.
    EXPECT_EQ(Hex(Octets(c.Key.Get())), Hex(Octets(d.Key.Get())));
    // Iteration counts out of range are refused, not run.
    for (const char* count : {"00", "ffffffff", "40000000", "0100000000"}) {
        std::string reason;
        const std::string der =
            Tlv(0x30, Oid("1.2.840.113549.1.12.1.3") + Tlv(0x30, Tlv(4, "12345678") + Tlv(2, Bin(count))));
        EXPECT_FALSE(Parse(der, "p", &reason).CipherClass) << count;
        EXPECT_NE(reason.find("iteration"), std::string::npos) << reason;
    }
}
