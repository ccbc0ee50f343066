// RSA and Rabin-Williams key records: generation, validation, the private
// operation in every representation, recovery of the public key and the
// PKCS #1 conversion both ways with libcrypto and the openssl command.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <fstream>
#include <functional>

#include "PubkeyTestSupport.h"
#include "asn1/Asn1.h"

using namespace pubkey;
using namespace pktest;
using mpint::PMPInteger;

namespace {

// The index of the highest set bit, taken as the bit length: the tests expect 1024 for a 1024-bit
// modulus.
uint32_t Bits(PMPInteger x) { return mpint::MPMSB(x); }

// The same key in representations 0 and 2, made from a CRT record.
void OtherRepresentations(const TIFPrivateKey& crt, const TIFPublicKey& pub, TIFPrivateKey& rep0,
                          TIFPrivateKey& rep2) {
    // Computes (p - 1)(q - 1) / gcd(p - 1, q - 1) into quot, the modulus for the private exponent.
    TInt p1, q1, lambda, g, prod, quot;
    mpint::MPDec2(crt.P, p1.P);
    mpint::MPDec2(crt.Q, q1.P);
    mpint::MPBinaryGCD(p1.P, q1.P, g.P);
    mpint::MPMul2(p1.P, q1.P, prod.P);
    mpint::LargeDiv(prod.P, g.P, quot.P);
    // Rabin-Williams records halve that value before inverting the exponent.
    if (crt.PType == ifRW) mpint::MPShr(quot.P, 1);
    PMPInteger d = nullptr;
    // d = e^-1 modulo the value above, shared by both records built here.
    mpint::MPInvMod(pub.E, quot.P, d);
    rep0.PType = rep2.PType = crt.PType;
    rep0.Representation = 0;
    // Representation 0 holds n and d, representation 2 holds p, q and d; rep0 gets a copy of d and
    // rep2 takes d itself, so each record owns one.
    rep0.N = mpint::MPCopy(pub.N);
    rep0.D = mpint::MPCopy(d);
    rep2.Representation = 2;
    rep2.P = mpint::MPCopy(crt.P);
    rep2.Q = mpint::MPCopy(crt.Q);
    rep2.D = d;
}

std::string WriteFile(const asn1test::TTempDir& dir, const std::string& name, const std::string& data) {
    std::string path = (dir.Path / name).string();
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(RsaKeys, GeneratedKeysHaveTheirSizeAndValidate) {
    struct TRow {
        uint32_t Bits;
        bool ExactHalves;
    } rows[] = {{1024, true}, {1024, false}, {1027, true}, {768, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Bits);
        TIFPublicKey pub;
        TIFPrivateKey priv;
        IFGenerateKey(row.Bits, 1, false, row.ExactHalves, pub, priv);
        TInt n;
        mpint::MPMul2(priv.P, priv.Q, n.P);
        // The product of the primes has exactly the requested length, not one bit less.
        EXPECT_EQ(Bits(n.P), row.Bits);
        EXPECT_EQ(Bits(pub.N), row.Bits);
        EXPECT_EQ(Bits(priv.P), (row.Bits + 1) / 2);
        if (row.ExactHalves) {
            EXPECT_EQ(Bits(priv.Q), row.Bits / 2);
        }
        // The public exponent is 65537.
        EXPECT_EQ(mpint::MPIntToHexStr(pub.E), "10001");
        EXPECT_TRUE(IFValidatePrivateKey(priv, pub));
    }
}

TEST(RsaKeys, EveryRepresentationSignsAndDecryptsAlike) {
    TKeyPair& k = OpenSSLKey(1024);
    TIFPrivateKey rep0, rep2;
    OtherRepresentations(k.Priv, k.Pub, rep0, rep2);
    EXPECT_TRUE(IFValidatePrivateKey(rep0, k.Pub));
    EXPECT_TRUE(IFValidatePrivateKey(rep2, k.Pub));
    std::string digest = Digest(crypto::haSHA1, "every representation");
    std::string want = Sign(k.Priv, ssEMSA3, crypto::haSHA1, digest);
    std::string ct = Encrypt(k.Pub, esEME1, crypto::haSHA1, "", "secret");
    for (TIFPrivateKey* key : {&k.Priv, &rep0, &rep2}) {
        SCOPED_TRACE(int(key->Representation));
        // Blinded afresh every time, the result is still the one deterministic signature.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Hex(Sign(*key, ssEMSA3, crypto::haSHA1, digest)), Hex(want));
        // 16 octets of room for the 6-octet plaintext; the returned length trims the buffer.
        std::string out(16, '\0');
        int32_t len = 16;
        EXPECT_TRUE(IFESDecryption(*key, ct.data(), int32_t(ct.size()), crypto::haSHA1, esEME1, out.data(), len));
        EXPECT_EQ(out.substr(0, size_t(len)), "secret");
    }
    // A key whose record carries no public exponent finds it for its blinding.
    TIFPrivateKey bare;
    // A copy whose public exponent is removed; signing must recover e, and the checks after it
    // expect the record to hold 65537.
    IFCopyPrivateKey(k.Priv, bare);
    mpint::MPDealloc(bare.E);
    bare.E = nullptr;
    EXPECT_EQ(Hex(Sign(bare, ssEMSA3, crypto::haSHA1, digest)), Hex(want));
    ASSERT_NE(bare.E, nullptr);
    EXPECT_EQ(mpint::MPIntToHexStr(bare.E), "10001");
}

TEST(RsaKeys, PrivateOperationOnTheModulusHasNoResult) {
    TKeyPair& k = OpenSSLKey(1024);
    TInt m;
    // The modulus as input: the CRT and p, q, d records return false, while the n, d record
    // asserts.
    EXPECT_FALSE(IFDP_RSA(k.Priv, k.Pub.N, m.P));
    TIFPrivateKey rep0, rep2;
    OtherRepresentations(k.Priv, k.Pub, rep0, rep2);
    EXPECT_FALSE(IFDP_RSA(rep2, k.Pub.N, m.P));
    EXPECT_EQ(AssertionOf([&] { IFDP_RSA(rep0, k.Pub.N, m.P); }), "Input must be smaller than the modulus");
    // The same modulus as a 128-octet ciphertext for the decryption loop below.
    std::string n(128, '\0');
    mpint::MPIntToUBase256Buf(k.Pub.N, n.data(), 128);
    std::string out(128, '\0');
    int32_t len = 128;
    // Decryption refuses it for every representation, the one that asserts included.
    for (TIFPrivateKey* key : {&k.Priv, &rep0, &rep2})
        EXPECT_FALSE(IFESDecryption(*key, n.data(), 128, crypto::haSHA1, esPKCS1v15, out.data(), len));
}

TEST(RsaKeys, Rsa2AndRabinWilliamsKeysSignAndVerify) {
    // Rabin-Williams: p = 3 and q = 7 (mod 8), e = 2; every representation validates and signs alike.
    TIFPublicKey rwPub;
    TIFPrivateKey rw;
    // A 1024-bit Rabin-Williams key with exponent 2.
    IFGenerateKeyRW(1024, 1, false, rwPub, rw);
    EXPECT_EQ(rw.PType, ifRW);
    EXPECT_EQ(mpint::MPModWord(rw.P, 8), 3u);
    EXPECT_EQ(mpint::MPModWord(rw.Q, 8), 7u);
    EXPECT_EQ(mpint::MPIntToHexStr(rwPub.E), "2");
    EXPECT_EQ(Bits(rwPub.N), 1024u);
    TIFPrivateKey rw0, rw2;
    OtherRepresentations(rw, rwPub, rw0, rw2);
    TIFPublicKey rsa2Pub;
    TIFPrivateKey rsa2;
    // A copy of the cached libcrypto key retyped to RSA2; the public key derived from it carries
    // the same type.
    IFCopyPrivateKey(OpenSSLKey(1024).Priv, rsa2);
    rsa2.PType = ifRSA2;
    IFPublicKeyFromPrivate(rsa2, rsa2Pub, false);
    EXPECT_EQ(rsa2Pub.PType, ifRSA2);
    struct TRow {
        const char* Name;
        TIFPrivateKey* Key;
        const TIFPublicKey* Pub;
    } rows[] = {{"RW CRT", &rw, &rwPub}, {"RW n, d", &rw0, &rwPub}, {"RW p, q, d", &rw2, &rwPub},
                {"RSA2", &rsa2, &rsa2Pub}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_TRUE(IFValidatePrivateKey(*row.Key, *row.Pub));
        // Six messages per row, enough to meet both Jacobi symbols as the comment below says.
        for (int i = 0; i < 6; ++i) {
            // Messages of either Jacobi symbol, and both schemes these keys may use.
            std::string sha1 = Digest(crypto::haSHA1, std::to_string(i) + row.Name);
            std::string x931 = Sign(*row.Key, ssEMSA2, crypto::haSHA1, sha1);
            EXPECT_TRUE(Verify(*row.Pub, ssEMSA2, crypto::haSHA1, sha1, x931));
            EXPECT_FALSE(Verify(*row.Pub, ssEMSA2, crypto::haSHA1, Digest(crypto::haSHA1, "other"), x931));
            std::string sha256 = Digest(crypto::haSHA256, std::to_string(i));
            std::string pss = Sign(*row.Key, ssEMSA4, crypto::haSHA256, sha256);
            EXPECT_TRUE(Verify(*row.Pub, ssEMSA4, crypto::haSHA256, sha256, pss));
            // Only the CRT row compares its X9.31 signatures with the other two records, since
            // that scheme adds no randomness.
            if (row.Key != &rw) continue;
            EXPECT_EQ(Hex(Sign(rw0, ssEMSA2, crypto::haSHA1, sha1)), Hex(x931));
            EXPECT_EQ(Hex(Sign(rw2, ssEMSA2, crypto::haSHA1, sha1)), Hex(x931));
        }
        // These primitive types take no v1.5 signature.
        EXPECT_EQ(AssertionOf([&] { Sign(*row.Key, ssEMSA3, crypto::haSHA1, Digest(crypto::haSHA1, "")); }),
                  "Assertion failure");
    }
    // A RW record whose primes break the residues does not validate.
    TIFPrivateKey swapped;
    IFCopyPrivateKey(rw2, swapped);
    // After the swap P is 7 and Q is 3 modulo 8, so the residue check fails.
    std::swap(swapped.P, swapped.Q);
    EXPECT_FALSE(IFValidatePrivateKey(swapped, rwPub));
}

TEST(RsaKeys, ValidationRefusesForeignAndDamagedRecords) {
    TKeyPair& k = OpenSSLKey(1024);
    TKeyPair& other = OurKey(1024);
    TIFPrivateKey rep0, rep2;
    OtherRepresentations(k.Priv, k.Pub, rep0, rep2);
    // Each representation is refused against the public key of a different pair.
    EXPECT_FALSE(IFValidatePrivateKey(k.Priv, other.Pub));
    EXPECT_FALSE(IFValidatePrivateKey(rep0, other.Pub));
    EXPECT_FALSE(IFValidatePrivateKey(rep2, other.Pub));
    struct TDamage {
        const char* Name;
        // A member pointer lets one loop damage each CRT field of a fresh copy in turn.
        PMPInteger TIFPrivateKey::*Field;
    } damages[] = {{"exponent mod p - 1", &TIFPrivateKey::DP},
                   {"exponent mod q - 1", &TIFPrivateKey::DQ},
                   {"coefficient", &TIFPrivateKey::QInv}};
    for (const auto& d : damages) {
        TIFPrivateKey key;
        IFCopyPrivateKey(k.Priv, key);
        // Adding one to a single field is enough for validation to refuse the record.
        mpint::MPInc(key.*d.Field);
        EXPECT_FALSE(IFValidatePrivateKey(key, k.Pub)) << d.Name;
    }
    TIFPrivateKey badD;
    IFCopyPrivateKey(rep0, badD);
    // A private exponent off by one in the n, d record is refused as well.
    mpint::MPInc(badD.D);
    EXPECT_FALSE(IFValidatePrivateKey(badD, k.Pub));
}

TEST(RsaKeys, PublicKeyIsRecoveredFromThePrivateRecord) {
    // A 2048-bit key from libcrypto and a 1024-bit key made here.
    for (TKeyPair* k : {&OpenSSLKey(2048), &OurKey(1024)}) {
        TIFPrivateKey rep0, rep2;
        OtherRepresentations(k->Priv, k->Pub, rep0, rep2);
        for (const TIFPrivateKey* key : {&k->Priv, &rep2}) {
            TIFPublicKey pub;
            // Recovery works from the CRT record and from p, q, d, giving back n and e = 65537.
            IFPublicKeyFromPrivate(*key, pub, false);
            EXPECT_EQ(mpint::MPCompare(pub.N, k->Pub.N), 0);
            EXPECT_EQ(mpint::MPIntToHexStr(pub.E), "10001");
        }
        // The n, d record alone asserts when asked for its public key.
        EXPECT_EQ(AssertionOf([&] {
                      TIFPublicKey pub;
                      IFPublicKeyFromPrivate(rep0, pub, false);
                  }),
                  "Assertion failure");
    }
}

TEST(RsaKeys, PKCS1KeysOfTheOpensslCommandLoadAndOursLoadThere) {
    if (!asn1test::HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed";
    asn1test::TTempDir dir;
    std::string d = dir.Path.string();
    for (int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        bool ok = false;
        // -traditional writes a PKCS #1 RSAPrivateKey instead of PKCS #8; the second command
        // converts that PEM to DER for LoadPKCS1.
        asn1test::RunCommand("openssl genrsa -traditional -out " + d + "/k.pem " + std::to_string(bits) +
                                 " && openssl rsa -traditional -in " + d + "/k.pem -outform DER -out " + d + "/k.der",
                             &ok);
        ASSERT_TRUE(ok);
        TIFPrivateKey key;
        ASSERT_TRUE(LoadPKCS1(ReadFile(d + "/k.der"), key));
        // Our signature with the loaded key verifies under the command.
        std::string msg = "signed by the loaded key";
        // 512 octets of room cover moduli up to 4096 bits; the signature is trimmed to the
        // returned length.
        std::string sig(512, '\0');
        // Hashes the message with SHA-256 and signs it with v1.5, the pair that openssl dgst
        // -sha256 -verify checks.
        int32_t n = IFSSASignatureGeneration(key, msg.data(), int32_t(msg.size()), 512, sig.data(), ssEMSA3,
                                             crypto::haSHA256, crypto::haSHA256);
        sig.resize(size_t(n));
        WriteFile(dir, "msg", msg);
        WriteFile(dir, "sig", sig);
        asn1test::RunCommand("openssl rsa -in " + d + "/k.pem -pubout -out " + d + "/pub.pem", &ok);
        std::string out = asn1test::RunCommand("openssl dgst -sha256 -verify " + d + "/pub.pem -signature " + d + "/sig " + d +
                                   "/msg");
        EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
        // Written back (private exponent modulo phi), it is still the command's key.
        WriteFile(dir, "back.der", SavePKCS1(key));
        // -check prints RSA key ok for a consistent key; the modulus line must equal the one
        // printed from the original PEM.
        std::string mod = asn1test::RunCommand("openssl rsa -inform DER -in " + d + "/back.der -check -modulus -noout");
        std::string theirs = asn1test::RunCommand("openssl rsa -in " + d + "/k.pem -modulus -noout");
        EXPECT_NE(mod.find("RSA key ok"), std::string::npos) << mod;
        EXPECT_NE(mod.find(theirs), std::string::npos) << mod;
    }
    for (uint32_t bits : {1024u, 2048u}) {
        // Keys made here must pass the command's own consistency check.
        WriteFile(dir, "ours.der", OurKey(bits).Der);
        std::string out = asn1test::RunCommand("openssl rsa -inform DER -in " + d + "/ours.der -check -noout");
        EXPECT_NE(out.find("RSA key ok"), std::string::npos) << bits << ": " << out;
    }
}

TEST(RsaKeys, PKCS1StructuresThatDoNotHoldAKeyAreRefusedAndChangeNothing) {
    TKeyPair& k = OpenSSLKey(1024);
    asn1::TASN1Struct* good = nullptr;
    // Encoded once; each case below decodes a fresh copy and changes one thing.
    ASSERT_TRUE(IFPrivateKeyToRSAPrivateKey(k.Priv, good));
    std::string der = good->ToDER();
    asn1::ASN1FreeAndNil(good);
    // Rewrites one item of the structure (index, new INTEGER contents) or its shape.
    auto withItem = [&](int index, const std::function<void(asn1::TASN1Struct*)>& change) {
        asn1::TASN1Struct* node = nullptr;
        asn1::ASN1DecodeDER(der, node);
        change(index < 0 ? node : node->Item(index));
        std::string out = node->ToDER();
        asn1::ASN1FreeAndNil(node);
        return out;
    };
    auto setInt = [](int32_t v) { return [v](asn1::TASN1Struct* n) { n->SetContentAsInteger(v); }; };
    // Adding 2 keeps odd values odd, so a bumped prime or modulus is caught by value checks rather
    // than by parity.
    auto bumped = [](asn1::TASN1Struct* n) {
        PMPInteger x = nullptr;
        n->ContentAsMPInt(x);
        mpint::MPInc(x);
        mpint::MPInc(x);
        n->SetContentAsMPInt(x, false);
        mpint::MPDealloc(x);
    };
    auto negated = [](asn1::TASN1Struct* n) {
        PMPInteger x = nullptr;
        n->ContentAsMPInt(x);
        x->Sign = -1;
        n->SetContentAsMPInt(x, false);
        mpint::MPDealloc(x);
    };
    struct TCase {
        const char* Name;
        std::string Der;
    } cases[] = {
        {"version 1", withItem(0, setInt(1))},
        {"8 items", withItem(-1, [](asn1::TASN1Struct* n) { n->DeleteItem(8); })},
        {"10 items", withItem(-1, [](asn1::TASN1Struct* n) { asn1::ASN1AddNewItem(n, 0, false, 2); })},
        {"modulus changed", withItem(1, bumped)},
        {"public exponent changed", withItem(2, bumped)},
        {"prime1 not a prime", withItem(4, bumped)},
        {"exponent1 changed", withItem(6, bumped)},
        {"exponent2 changed", withItem(7, bumped)},
        {"coefficient changed", withItem(8, bumped)},
        {"negative prime2", withItem(5, negated)},
        {"an OCTET STRING in place of an INTEGER", withItem(3, [](asn1::TASN1Struct* n) { n->SetTag(4); })},
        {"cut short", der.substr(0, der.size() - 1)},
        {"not a SEQUENCE", "\x02\x01\x00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TIFPrivateKey key;
        // A record preset to RSA2, representation 0 and n = 77 (hex 4D) shows that a refused load
        // leaves every field as it was.
        key.PType = ifRSA2;
        key.Representation = 0;
        key.N = mpint::MPIntFromInt(77);
        EXPECT_FALSE(LoadPKCS1(c.Der, key));
        EXPECT_EQ(key.Representation, 0);
        EXPECT_EQ(key.PType, ifRSA2);
        EXPECT_EQ(mpint::MPIntToHexStr(key.N), "4D");
        EXPECT_EQ(key.P, nullptr);
    }
    // The unchanged structure loads, keeping the record's primitive type.
    TIFPrivateKey key;
    key.PType = ifRSA2;
    // The intact structure loads into a CRT record while the preset RSA2 type is kept.
    EXPECT_TRUE(LoadPKCS1(der, key));
    EXPECT_EQ(key.PType, ifRSA2);
    EXPECT_EQ(key.Representation, 1);
    // Only CRT records with primes of one size are written.
    TIFPrivateKey rep0, rep2;
    OtherRepresentations(k.Priv, k.Pub, rep0, rep2);
    asn1::TASN1Struct* node = nullptr;
    // Records in representation 0 or 2 are refused and node stays null, which the last check
    // confirms.
    EXPECT_FALSE(IFPrivateKeyToRSAPrivateKey(rep0, node));
    EXPECT_FALSE(IFPrivateKeyToRSAPrivateKey(rep2, node));
    TIFPublicKey pub;
    TIFPrivateKey uneven;
    // Without exact halves a 1027-bit key may get primes of different sizes; the refusal is
    // checked only when they differ.
    IFGenerateKey(1027, 1, false, false, pub, uneven);
    if (Bits(uneven.P) != Bits(uneven.Q)) {
        EXPECT_FALSE(IFPrivateKeyToRSAPrivateKey(uneven, node));
    }
    EXPECT_EQ(node, nullptr);
}
