// Published RSA vectors, read from their files by one runner per family:
// PKCS #1 v1.5 signatures (made here octet for octet and verified), PKCS #1
// v1.5 and OAEP ciphertexts (decrypted here), and the NIST v1.5 signature
// verification cases with their expected verdicts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "PubkeyTestSupport.h"

using namespace pubkey;
using namespace pktest;

namespace {

const std::string Dir = "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/RSA/";

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The octets of hex digits; an odd count has its leading zero left out.
std::string HexBytes(const std::string& line) {
    std::string digits;
    for (char c : line)
        if (c != ' ') digits += c;
    if (digits.size() % 2) digits.insert(digits.begin(), '0');
    return Bin(digits);
}

bool IsHexLine(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isxdigit(uint8_t(c)) && c != ' ') return false;
    return true;
}

mpint::PMPInteger Int(const std::string& bin) {
    mpint::PMPInteger x = nullptr;
    mpint::UBase256ToMPInt(x, bin.data(), uint32_t(bin.size()));
    return x;
}

// Reads the "# Label:" files: each value is the hex lines after its label.
// Calls Done(label, fields) when a label's value is complete.
void ReadLabelled(const std::string& path, const std::function<void(const std::string&,
                                                                    std::map<std::string, std::string>&)>& Done) {
    std::ifstream f(path);
    ASSERT_TRUE(f) << path;
    std::map<std::string, std::string> fields;
    std::string label, line;
    auto finish = [&] {
        if (!label.empty()) Done(label, fields);
        label.clear();
    };
    while (std::getline(f, line)) {
        line = Trim(line);
        if (line.rfind("#", 0) == 0) {
            std::string t = Trim(line.substr(1));
            if (!t.empty() && t.back() == ':') {
                finish();
                label = Trim(t.substr(0, t.size() - 1));
                fields[label].clear();
            } else if (!t.empty()) {
                finish();
            }
        } else if (IsHexLine(line) && !label.empty()) {
            fields[label] += HexBytes(line);
        } else if (line.empty() && !label.empty() && !fields[label].empty()) {
            finish();
        }
    }
    finish();
}

// A CRT record and its public key from the fields of a key section.
void KeyFrom(std::map<std::string, std::string>& f, TIFPrivateKey& priv, TIFPublicKey& pub) {
    IFDeallocPrivateKey(priv);
    IFDeallocPublicKey(pub);
    priv.Representation = 1;
    priv.P = Int(f["Prime 1"]);
    priv.Q = Int(f["Prime 2"]);
    priv.DP = Int(f["Prime exponent 1"]);
    priv.DQ = Int(f["Prime exponent 2"]);
    priv.QInv = Int(f["Coefficient"]);
    pub.N = Int(f["Modulus"]);
    pub.E = Int(f["Public exponent"]);
}

}  // namespace

TEST(RsaVectors, PKCS1v15SignaturesAreMadeOctetForOctet) {
    TIFPrivateKey priv;
    TIFPublicKey pub;
    int count = 0;
    ReadLabelled(Dir + "pkcs1v15sign-vectors.txt", [&](const std::string& label, auto& f) {
        if (label == "Coefficient") {
            KeyFrom(f, priv, pub);
            EXPECT_TRUE(IFValidatePrivateKey(priv, pub));
        }
        if (label != "Signature") return;
        std::string digest = Digest(crypto::haSHA1, f["Message to be signed"]);
        SCOPED_TRACE(Hex(f["Message to be signed"]).substr(0, 32));
        // Keys of 1025 to 1031 bits included: the signature still has the modulus length.
        EXPECT_EQ(Hex(Sign(priv, ssEMSA3, crypto::haSHA1, digest)), Hex(f["Signature"]));
        EXPECT_TRUE(Verify(pub, ssEMSA3, crypto::haSHA1, digest, f["Signature"]));
        ++count;
    });
    EXPECT_GT(count, 0);
}

TEST(RsaVectors, PKCS1v15AndOaepCiphertextsDecrypt) {
    struct TFile {
        const char* Path;
        uint8_t Scheme;
        crypto::THashAlgorithm Hash;
    } files[] = {
        {"pkcs1v15crypt-vectors.txt", esPKCS1v15, crypto::haSHA1},
        {"pkcs-1v2-1d2-vec/oaep-vect.txt", esEME1, crypto::haSHA1},
        {"oaep-custom/oaep-sha256-sha256.txt", esEME1, crypto::haSHA256},
        {"oaep-custom/oaep-sha384-sha384.txt", esEME1, crypto::haSHA384},
        {"oaep-custom/oaep-sha512-sha512.txt", esEME1, crypto::haSHA512},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.Path);
        TIFPrivateKey priv;
        TIFPublicKey pub;
        int count = 0;
        ReadLabelled(Dir + file.Path, [&](const std::string& label, auto& f) {
            if (label == "Coefficient") {
                KeyFrom(f, priv, pub);
                EXPECT_TRUE(IFValidatePrivateKey(priv, pub));
            }
            if (label != "Encryption") return;
            const std::string& ct = f["Encryption"];
            std::string out(ct.size(), '\0');
            int32_t len = int32_t(out.size());
            bool ok = IFESDecryption(priv, ct.data(), int32_t(ct.size()), nullptr, 0, file.Hash, file.Hash,
                                     file.Scheme, out.data(), len);
            // Vectors whose modulus is too small for the hash are refused, not misread.
            uint32_t hLen = uint32_t(crypto::HashClassOf(file.Hash)->DigestSize());
            if (file.Scheme == esEME1 && ct.size() <= 2 * hLen + 1) {
                EXPECT_FALSE(ok);
                return;
            }
            EXPECT_TRUE(ok);
            EXPECT_EQ(Hex(out.substr(0, size_t(len))), Hex(f["Message"]));
            ++count;
        });
        EXPECT_GT(count, 0);
    }
}

TEST(RsaVectors, NistSignatureVerdicts) {
    std::ifstream in(Dir + "FIPS_186-2/SigVer15_186-3.rsp");
    ASSERT_TRUE(in);
    std::map<std::string, std::string> v;
    TIFPublicKey pub;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        line = Trim(line);
        size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        v[key] = value;
        if (key == "e") {
            IFDeallocPublicKey(pub);
            pub.N = Int(HexBytes(v["n"]));
            pub.E = Int(HexBytes(value));
        }
        if (key != "Result") continue;
        static const std::map<std::string, crypto::THashAlgorithm> hashes = {
            {"SHA1", crypto::haSHA1}, {"SHA256", crypto::haSHA256}, {"SHA384", crypto::haSHA384},
            {"SHA512", crypto::haSHA512}};
        auto h = hashes.find(v["SHAAlg"]);
        if (h == hashes.end()) continue;  // SHA-224 has no DigestInfo prefix in our hash classes
        std::string digest = Digest(h->second, HexBytes(v["Msg"]));
        bool want = value[0] == 'P';
        EXPECT_EQ(Verify(pub, ssEMSA3, h->second, digest, HexBytes(v["S"])), want) << value << " " << v["Msg"].substr(0, 16);
        ++count;
    }
    EXPECT_GT(count, 0);
}
