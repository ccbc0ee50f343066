// Published discrete-logarithm and elliptic-curve vectors, read from their
// files by one runner per family: the NIST DSA and ECDSA signature
// verification cases and the NIST Diffie-Hellman and ECDH validity cases
// (static keys, shared secret Z and its hash), each with its expected
// verdict.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <functional>
#include <map>

#include "PubkeyTestSupport.h"
#include "pubkey/MpDL.h"
#include "pubkey/MpEC.h"

using namespace pubkey;
using namespace pktest;

namespace {

const std::string Dir = "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/";

using TFields = std::map<std::string, std::string>;

// Reads "name = value" files; calls Case(section, fields) at every "Result"
// line, with the fields read since the last section header ("[...]") kept.
void ReadCases(const std::string& path, const std::function<void(const std::string&, TFields&)>& Case) {
    // Opening the file is asserted. On failure the assertion returns from this function, so no
    // case is reported and the test's count check then fails.
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    TFields f;
    std::string section, line;
    // Fields are never cleared between cases. Values given once under a section header (such as a
    // DSA domain's P, Q and G) stay visible to every later case until the file sets them again.
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // A line that starts with "[" becomes the section passed to every following case. It is
        // not itself treated as a field.
        if (line.rfind("[", 0) == 0) {
            section = line;
            continue;
        }
        size_t eq = line.find(" = ");
        // Blank lines, comment lines and anything without " = " carry no field and are skipped.
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        f[key] = value;
        // The whole case is complete once its Result line is read, so the callback runs only then,
        // with the map it may read freely.
        if (key == "Result") Case(section, f);
    }
}

// The octets of hex digits (an odd count has a leading zero).
std::string Octets(std::string hex) {
    // For example, "abc" becomes "0abc" and decodes to the two octets 0a bc, keeping the value's
    // big-endian meaning.
    if (hex.size() % 2) hex.insert(hex.begin(), '0');
    return Bin(hex);
}

// Reads hex as an unsigned big-endian integer. The result is stored into key records and released
// with them, or through TInt or MPDealloc.
mpint::PMPInteger Int(const std::string& hex) {
    std::string b = Octets(hex);
    mpint::PMPInteger x = nullptr;
    mpint::UBase256ToMPInt(x, b.data(), uint32_t(b.size()));
    return x;
}

// The fixed form r || s of a signature, each in QOct octets.
std::string Fixed(const std::string& r, const std::string& s, uint32_t qOct) {
    std::string out;
    for (const std::string* v : {&r, &s}) {
        std::string b = Octets(*v);
        // Each half is left-padded with zeros to qOct octets; a half already longer is kept
        // unpadded. For example, with a 160-bit q (qOct 20), a 19-octet r gets one zero, and the
        // whole comes to 40 octets.
        out += std::string(qOct > b.size() ? qOct - b.size() : 0, '\0') + b;
    }
    return out;
}

bool HashNamed(std::string name, crypto::THashAlgorithm& h) {
    // Hyphens are dropped, so the files' "SHA-256" and "SHA256" both match. An unknown name
    // returns false and leaves h untouched.
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    static const std::map<std::string, crypto::THashAlgorithm> hashes = {
        {"SHA1", crypto::haSHA1},     {"SHA224", crypto::haSHA224}, {"SHA256", crypto::haSHA256},
        {"SHA384", crypto::haSHA384}, {"SHA512", crypto::haSHA512}};
    auto it = hashes.find(name);
    if (it == hashes.end()) return false;
    h = it->second;
    return true;
}

// Maps the curve names used in the vector files to the OIDs that ECCurveFromOID accepts. Names not
// listed here are treated as curves this code does not handle.
const std::map<std::string, std::string> CurveOids = {{"P-192", "1.2.840.10045.3.1.1"}, {"P-224", "1.3.132.0.33"},
                                                      {"P-256", "1.2.840.10045.3.1.7"}, {"P-384", "1.3.132.0.34"},
                                                      {"P-521", "1.3.132.0.35"}};

// Byte length from bit length: a 160-bit q gives (160 + 7) / 8 = 20, and a 521-bit field gives 66.
uint32_t OctetLength(mpint::PMPInteger x) { return (mpint::MPMSB(x) + 7) / 8; }

}  // namespace

TEST(DlEcVectors, NistDsaSignatureVerdicts) {
    int count = 0, passes = 0;
    TDLPublicKeyRecord key;
    ReadCases(Dir + "DSA/FIPS_186-3/SigVer.rsp", [&](const std::string& section, TFields& f) {
        // "[mod = L=1024, N=160, SHA-1]"
        crypto::THashAlgorithm h;
        // Takes the text after the last space, minus the closing bracket. For "[mod = L=1024,
        // N=160, SHA-1]" that is "SHA-1", which HashNamed reads as SHA-1.
        ASSERT_TRUE(HashNamed(section.substr(section.rfind(' ') + 1, section.size() - section.rfind(' ') - 2), h));
        // The key is rebuilt for every case, so the previous case's integers are released first.
        // The same call after the loop frees the last case's.
        DLDeallocPublicKey(key);
        // P, Q and G usually come from lines read earlier under the same section; only Y, Msg, R
        // and S change per case.
        key.Domain.P = Int(f["P"]), key.Domain.Q = Int(f["Q"]), key.Domain.G = Int(f["G"]), key.Y = Int(f["Y"]);
        key.Flags = DLWithScheme(0, dlsDSAEMSA1);
        std::string digest = Digest(h, Octets(f["Msg"]));
        // The vectors give R and S as separate hex numbers, so they are joined into the fixed
        // form, with each half padded to q's octet length.
        std::string sig = Fixed(f["R"], f["S"], OctetLength(key.Domain.Q));
        // A result beginning with 'P' is a pass; anything else (an 'F' with its reason) must be
        // refused.
        bool want = f["Result"][0] == 'P';
        EXPECT_EQ(DLSSASignatureVerificationFromDigest(key, digest.data(), int32_t(digest.size()), h, false,
                                                       int32_t(sig.size()), sig.data()),
                  want)
            << section << " " << f["Msg"].substr(0, 16) << " " << f["Result"];
        ++count;
        // Counting passes guards against a verifier that refuses everything, which would still
        // match every failing case.
        passes += want;
    });
    DLDeallocPublicKey(key);
    EXPECT_EQ(count, 300);
    EXPECT_GT(passes, 0);
}

TEST(DlEcVectors, NistEcdsaSignatureVerdicts) {
    int count = 0;
    TECPublicKeyRecord key;
    ReadCases(Dir + "ECDSA/FIPS_186-3/SigVer.rsp", [&](const std::string& section, TFields& f) {
        // "[P-256,SHA-384]"; the binary-field curves are not ours.
        size_t comma = section.find(',');
        // The curve name lies between the opening bracket and the comma, as in "P-256" from
        // "[P-256,SHA-384]".
        auto curve = CurveOids.find(section.substr(1, comma - 1));
        // Cases on curves outside CurveOids are skipped before counting, so the expected total
        // covers only the prime curves.
        if (curve == CurveOids.end()) return;
        crypto::THashAlgorithm h;
        // The hash name runs from after the comma to before the closing bracket.
        ASSERT_TRUE(HashNamed(section.substr(comma + 1, section.size() - comma - 2), h));
        ECDeallocPublicKey(key);
        ASSERT_TRUE(ECCurveFromOID(curve->second, key.Curve));
        key.W.X = Int(f["Qx"]), key.W.Y = Int(f["Qy"]);
        std::string digest = Digest(h, Octets(f["Msg"]));
        std::string sig = Fixed(f["R"], f["S"], OctetLength(key.Curve.N));
        bool want = f["Result"][0] == 'P';
        EXPECT_EQ(ECSSASignatureVerificationFromDigest(key, digest.data(), int32_t(digest.size()), h, false,
                                                       int32_t(sig.size()), sig.data()),
                  want)
            << section << " " << f["Msg"].substr(0, 16) << " " << f["Result"];
        ++count;
    });
    ECDeallocPublicKey(key);
    // Each ECDSA case reloads key in place, so a single release here frees what the last case
    // left.
    EXPECT_EQ(count, 375);
}

// A static key pair and a peer's public key: the verdict is whether both
// public keys are sound, the pair belongs together and the agreed Z (and its
// hash, KDF1 with an empty parameter) are the ones given.
TEST(DlEcVectors, NistEcdhValidityVerdicts) {
    int count = 0;
    // h lives outside the callback and is reset from every section before use; SHA-1 is only its
    // starting value.
    crypto::THashAlgorithm h = crypto::haSHA1;
    ReadCases(Dir + "ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_resp.fax", [&](const std::string& section,
                                                                                      TFields& f) {
        // "[EC - SHA256]": the parameter sets EA to EE are P-192 to P-521.
        static const char* const curves[] = {"P-192", "P-224", "P-256", "P-384", "P-521"};
        ASSERT_TRUE(section.size() > 8 && section[1] == 'E' && section[2] >= 'A' && section[2] <= 'E') << section;
        // The letter after "E" picks the curve: A is P-192, and so on up to E for P-521.
        const char* curve = curves[section[2] - 'A'];
        // "[EC - " is six characters long, so the hash name starts at index 6 and stops before the
        // closing bracket.
        ASSERT_TRUE(HashNamed(section.substr(6, section.size() - 7), h)) << section;
        TECPrivateKeyRecord priv;
        TECPublicKeyRecord own, peer;
        ASSERT_TRUE(ECCurveFromOID(CurveOids.at(curve), priv.Curve));
        mpint::ECCopyCurve(priv.Curve, own.Curve);
        priv.S = Int(f["dsIUT"]);
        own.W.X = Int(f["QsIUTx"]), own.W.Y = Int(f["QsIUTy"]);
        peer.W.X = Int(f["QsCAVSx"]), peer.W.Y = Int(f["QsCAVSy"]);
        std::string z = Octets(f["Z"]);
        uint32_t zLen = OctetLength(priv.Curve.P);
        // Z's hex may drop leading zeros, so it is left-padded to the field's octet length, the
        // form that agreement hashes.
        z = std::string(zLen > z.size() ? zLen - z.size() : 0, '\0') + z;
        std::string hashZ(size_t(crypto::HashClassOf(h)->DigestSize()), '\0');
        // The && chain stops at the first failed check. Agreement is then never run, hashZ stays
        // all zeros, and the case counts as refused.
        bool agreed = mpint::ECIsOnCurve(own.W, own.Curve) && ECValidateKeyPair(priv, own) &&
                      ECKeyAgreement(priv, peer.W, nullptr, nullptr, int32_t(hashZ.size()), hashZ.data(), kdfKDF1, h,
                                     false, 0);
        bool want = f["Result"][0] == 'P';
        // The verdict needs both a successful agreement and a hash equal to the hash of the given
        // Z.
        EXPECT_EQ(agreed && hashZ == Digest(h, z), want) << f["COUNT"] << " " << f["Result"];
        if (want) {
            // For passing cases the hash is also checked against the vector's own expected value,
            // not just against our hash of Z.
            EXPECT_EQ(Hex(hashZ), Hex(Octets(f["CAVSHashZZ"])));
        }
        ECDeallocPrivateKey(priv);
        ECDeallocPublicKey(own);
        // Only the peer's point was filled, so only the point is released.
        mpint::ECDeallocPoint(peer.W);
        ++count;
    });
    EXPECT_EQ(count, 150);
}

TEST(DlEcVectors, NistDiffieHellmanValidityVerdicts) {
    int count = 0;
    TDLDomain domain;
    std::string lastP;
    ReadCases(Dir + "DH/KASValidityTest_FFCStatic_NOKC_ZZOnly_resp.fax", [&](const std::string&, TFields& f) {
        // Cases sharing a domain reuse the loaded one; it is rebuilt only when P changes, and
        // lastP remembers which P is loaded.
        if (f["P"] != lastP) {
            lastP = f["P"];
            DLDeallocDomain(domain);
            domain.P = Int(f["P"]), domain.Q = Int(f["Q"]), domain.G = Int(f["G"]);
        }
        TDLPrivateKeyRecord priv;
        TDLPublicKeyRecord own;
        // Each key gets its own copy of the domain, so releasing the keys below leaves the shared
        // domain intact for the next case.
        DLCopyDomain(priv.Domain, domain);
        DLCopyDomain(own.Domain, domain);
        priv.X = Int(f["XstatIUT"]);
        own.Y = Int(f["YstatIUT"]);
        mpint::PMPInteger peer = Int(f["YstatCAVS"]);
        // The raw secret is requested in p's full octet length. The expected Z is padded to the
        // same length, so the two compare octet for octet.
        std::string z(OctetLength(domain.P), '\0');
        bool agreed = DLValidateKeyPair(priv, own) &&
                      DLKeyAgreement(priv, peer, nullptr, int32_t(z.size()), z.data(), kdfRaw, crypto::haSHA1, false,
                                     0, nullptr);
        std::string want = Octets(f["Z"]);
        want = std::string(z.size() > want.size() ? z.size() - want.size() : 0, '\0') + want;
        EXPECT_EQ(agreed && z == want, f["Result"][0] == 'P') << f["COUNT"] << " " << f["Result"];
        DLDeallocPrivateKey(priv);
        DLDeallocPublicKey(own);
        mpint::MPDealloc(peer);
        ++count;
    });
    DLDeallocDomain(domain);
    EXPECT_EQ(count, 72);
}
