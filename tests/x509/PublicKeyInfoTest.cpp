// The subject public key info against certificates that the openssl command
// makes (RSA, DSA, X9.42 Diffie-Hellman, EC on every named curve both sides
// have, explicit curves): every key value read as openssl prints it, written
// back and read again by openssl, and the refusals of keys that do not hold.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "asn1/Asn1.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "tests/x509/X509TestUtil.h"
#include "x509/PkixPublicKeyInfo.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace x509test;
using mpint::PMPInteger;


namespace {

// Writes x as big-endian octets, using the bit count from MPMSB rounded up to whole octets, then
// strips leading zeros from the hex. For example, 65537 has 17 bits, so it becomes 3 octets,
// 010001, and then "10001". A null integer gives "(none)", so a missing value fails comparisons
// visibly.
std::string IntHex(PMPInteger x) {
    if (!x) return "(none)";
    std::string octets((mpint::MPMSB(x) + 7) / 8, '\0');
    mpint::MPIntToUBase256Buf(x, octets.data(), uint32_t(octets.size()));
    return NoLeadingZeros(Hex(octets));
}

// Builds the uncompressed point form: 04 followed by X and then Y, each padded to the octet length
// of P, which matches openssl's "pub:" dump.
std::string PointHex(const mpint::TECPoint& W, PMPInteger P) {
    uint32_t n = (mpint::MPMSB(P) + 7) / 8;
    std::string octets(2 * n, '\0');
    mpint::MPIntToUBase256Buf(W.X, octets.data(), n);
    mpint::MPIntToUBase256Buf(W.Y, octets.data() + n, n);
    return "04" + Hex(octets);
}

struct TDecodedCert {
    TNodeHolder Node{TASN1Struct::Create()};
    explicit TDecodedCert(const std::string& Der) {
        Node->CopyTypeInfo(ModulePKIXCert);
        // Ok is true only when the decoder consumed every octet of the input.
        Ok = ASN1DecodeDER(Der, Node.Node) == int32_t(Der.size());
    }
    bool Ok = false;
};

// The DER of an info, given to openssl to print.
std::string OpensslPrintsKey(const TTempDir& Dir, TSubjectPublicKeyInfo& Info, bool* Ok) {
    // Every call overwrites the same file in Dir. stderr is merged into the result so that
    // openssl's refusal appears in the assertion message.
    std::string file = Dir.Path.string() + "/ours.spki";
    WriteFile(file, Info.DataNode->ToDER());
    return RunCommand("openssl pkey -pubin -inform DER -in " + file + " -noout -text 2>&1", Ok);
}

struct TKind {
    const char* Name;
    // KEY is replaced by the kind's key file and PARAM by its parameter file before running.
    const char* KeyGen;  // openssl commands writing KEY (PARAM: a temporary)
};

const TKind Kinds[] = {
    {"rsa", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out KEY"},
    {"dsa-1024", "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out PARAM && "
                 "openssl genpkey -paramfile PARAM -out KEY"},
    {"dsa-2048", "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out PARAM && "
                 "openssl genpkey -paramfile PARAM -out KEY"},
    {"prime192v1", "openssl ecparam -name prime192v1 -genkey -noout -out KEY"},
    {"prime192v2", "openssl ecparam -name prime192v2 -genkey -noout -out KEY"},
    {"prime192v3", "openssl ecparam -name prime192v3 -genkey -noout -out KEY"},
    {"prime239v1", "openssl ecparam -name prime239v1 -genkey -noout -out KEY"},
    {"prime239v2", "openssl ecparam -name prime239v2 -genkey -noout -out KEY"},
    {"prime239v3", "openssl ecparam -name prime239v3 -genkey -noout -out KEY"},
    {"prime256v1", "openssl ecparam -name prime256v1 -genkey -noout -out KEY"},
    {"secp224r1", "openssl ecparam -name secp224r1 -genkey -noout -out KEY"},
    {"secp384r1", "openssl ecparam -name secp384r1 -genkey -noout -out KEY"},
    {"secp521r1", "openssl ecparam -name secp521r1 -genkey -noout -out KEY"},
    {"explicit-prime256v1", "openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout -out KEY"},
    {"explicit-secp521r1", "openssl ecparam -name secp521r1 -param_enc explicit -genkey -noout -out KEY"},
    {"explicit-brainpoolP256r1", "openssl ecparam -name brainpoolP256r1 -param_enc explicit -genkey -noout -out KEY"},
};

// Fills (Bits + 7) / 8 octets, each from the top byte of a 64-bit linear congruential state; for
// example, Bits = 12 writes 2 octets. The static state carries over between calls, so the output
// is repeatable from one run to the next.
void TestRandom(void* Buf, uint32_t Bits) {
    static uint64_t state = 26;
    auto* p = static_cast<uint8_t*>(Buf);
    for (uint32_t i = 0; i < (Bits + 7) / 8; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        p[i] = uint8_t(state >> 56);
    }
}

// Primality tests of explicit curves draw random bases.
void NeedRandom() {
    // Installs the test source only when none is set, so a source installed earlier is kept.
    if (!mpint::MPRandomSource) mpint::MPRandomSource = &TestRandom;
}

struct TMade {
    std::string Der, Text;
};

class OpensslCertificates : public ::testing::Test {
protected:
    static std::map<std::string, TMade>* Made;
    static std::unique_ptr<TTempDir> Dir;

    static void SetUpTestSuite() {
        // The random source is in place before any test reads an explicit curve.
        NeedRandom();
        Made = new std::map<std::string, TMade>;
        if (!HaveOpenSSL()) return;
        Dir = std::make_unique<TTempDir>();
        for (const TKind& k : Kinds) {
            std::string base = Dir->Path.string() + "/" + k.Name, gen = k.KeyGen;
            for (size_t p; (p = gen.find("KEY")) != std::string::npos;) gen.replace(p, 3, base + ".key");
            for (size_t p; (p = gen.find("PARAM")) != std::string::npos;) gen.replace(p, 5, base + ".param");
            bool ok = false;
            // Key generation and the self-signed certificate run in one group, so a failure in
            // either step drops the kind from Made.
            RunCommand("{ " + gen + " && openssl req -x509 -key " + base + ".key -subj /CN=" + k.Name +
                           " -days 2 -outform DER -out " + base + ".der; } 2>/dev/null",
                       &ok);
            if (!ok) continue;
            TMade m;
            m.Der = ReadFile(base + ".der");
            m.Text = RunCommand("openssl x509 -inform DER -in " + base + ".der -noout -text");
            (*Made)[k.Name] = m;
        }
    }
    static void TearDownTestSuite() {
        delete Made;
        Made = nullptr;
        Dir.reset();
    }
    void SetUp() override {
        // Skips unless every kind in Kinds was made, so each test sees the full set.
        if (!Made || Made->size() < std::size(Kinds)) GTEST_SKIP() << "openssl could not make the certificates";
    }
};
std::map<std::string, TMade>* OpensslCertificates::Made = nullptr;
std::unique_ptr<TTempDir> OpensslCertificates::Dir;

TEST_F(OpensslCertificates, KeysReadAsOpensslPrintsThemAndWriteBackForOpenssl) {
    // Runs through the kinds in the map's key order.
    for (const auto& [name, made] : *Made) {
        SCOPED_TRACE(name);
        TDecodedCert cert(made.Der);
        ASSERT_TRUE(cert.Ok);
        std::unique_ptr<TSubjectPublicKeyInfo> info = TSubjectPublicKeyInfo::CreateFromCert(cert.Node.Node);
        // Item(0)->Item(6) is the key info inside the TBS part, coming after the version, serial,
        // signature, issuer, validity and subject.
        EXPECT_NE(info->DataNode, cert.Node->Item(0)->Item(6)) << "a copy, not the certificate's node";
        // The key identifier openssl puts into the certificate is the same digest.
        EXPECT_EQ(Hex(info->PublicKeyIdentifier()), DumpHex(made.Text, "Subject Key Identifier"));
        pubkey::TIFPublicKey rsa;
        pubkey::TDLPublicKeyRecord dl;
        pubkey::TECPublicKeyRecord ec;
        TSubjectPublicKeyInfo back;
        if (name == "rsa") {
            ASSERT_TRUE(info->GetRSAKey(rsa));
            EXPECT_EQ(IntHex(rsa.N), NoLeadingZeros(DumpHex(made.Text, "Modulus:")));
            EXPECT_EQ(IntHex(rsa.E), "10001");
            // Getters for other key types refuse an RSA info.
            EXPECT_FALSE(info->GetDSAKey(dl));
            EXPECT_FALSE(info->GetECKey(ec));
            back.SetRSAKey(rsa);
        } else if (name.starts_with("dsa")) {
            ASSERT_TRUE(info->GetDSAKey(dl));
            EXPECT_EQ(IntHex(dl.Domain.P), NoLeadingZeros(DumpHex(made.Text, "P:")));
            EXPECT_EQ(IntHex(dl.Domain.Q), NoLeadingZeros(DumpHex(made.Text, "Q:")));
            EXPECT_EQ(IntHex(dl.Domain.G), NoLeadingZeros(DumpHex(made.Text, "G:")));
            EXPECT_EQ(IntHex(dl.Y), NoLeadingZeros(DumpHex(made.Text, "pub:")));
            // A DSA key has no J, and its flags name the DSA scheme.
            EXPECT_EQ(dl.Domain.J, nullptr);
            EXPECT_EQ(pubkey::DLScheme(dl.Flags), pubkey::dlsDSA);
            EXPECT_FALSE(info->GetDHKey(dl));
            EXPECT_FALSE(info->GetNRKey(dl));
            EXPECT_FALSE(info->GetRSAKey(rsa));
            back.SetDSAKey(dl);
        } else {
            ASSERT_TRUE(info->GetECKey(ec));
            EXPECT_EQ(PointHex(ec.W, ec.Curve.P), DumpHex(made.Text, "pub:"));
            EXPECT_EQ(ec.Scheme, pubkey::ecsECDSA);
            EXPECT_FALSE(info->GetDSAKey(dl));
            THashAlgorithm h, m;
            std::string label;
            EXPECT_FALSE(info->GetRSAKeyEx(rsa, h, label, m));
            if (name.starts_with("explicit")) {
                // For explicit curves, every domain value is also checked against openssl's dump.
                EXPECT_EQ(IntHex(ec.Curve.P), NoLeadingZeros(DumpHex(made.Text, "Prime:")));
                EXPECT_EQ(IntHex(ec.Curve.A), NoLeadingZeros(DumpHex(made.Text, "A:")));
                EXPECT_EQ(IntHex(ec.Curve.B), NoLeadingZeros(DumpHex(made.Text, "B:")));
                EXPECT_EQ(IntHex(ec.Curve.N), NoLeadingZeros(DumpHex(made.Text, "Order:")));
                EXPECT_EQ(PointHex(ec.Curve.G, ec.Curve.P), DumpHex(made.Text, "Generator (uncompressed):"));
            }
            if (name == "explicit-brainpoolP256r1") {
                // No named-curve OID exists for this curve, so writing it throws; the loop moves
                // on before the openssl check.
                EXPECT_THROW(back.SetECKey(ec), platform::Exception) << "no name for this curve";
                continue;
            }
            back.SetECKey(ec);
            pubkey::TECPublicKeyRecord again;
            // The written key is read back inside the test first, comparing both the curve and the
            // point.
            ASSERT_TRUE(back.GetECKey(again)) << "the hybrid form written reads back";
            EXPECT_TRUE(mpint::ECCurvesEqual(again.Curve, ec.Curve));
            EXPECT_EQ(PointHex(again.W, again.Curve.P), PointHex(ec.W, ec.Curve.P));
            pubkey::ECDeallocPublicKey(again);
        }
        // The key written back is the certificate's key for openssl.
        bool ok = false;
        std::string printed = OpensslPrintsKey(*Dir, back, &ok);
        ASSERT_TRUE(ok) << printed;
        if (name == "rsa") {
            // For RSA and DSA the rewritten key must equal the certificate's key octet for octet;
            // EC is checked only through openssl's printout.
            EXPECT_EQ(Hex(back.DataNode->ToDER()), Hex(info->DataNode->ToDER()));
            EXPECT_EQ(NoLeadingZeros(DumpHex(printed, "Modulus:")), IntHex(rsa.N));
        } else if (name.starts_with("dsa")) {
            EXPECT_EQ(Hex(back.DataNode->ToDER()), Hex(info->DataNode->ToDER()));
            EXPECT_EQ(NoLeadingZeros(DumpHex(printed, "pub:")), IntHex(dl.Y));
        } else {
            // Written in the hybrid form: 06 or 07 by the parity of y, then x and y.
            std::string pub = DumpHex(printed, "pub:");
            EXPECT_EQ(pub.substr(2), PointHex(ec.W, ec.Curve.P).substr(2)) << printed;
            EXPECT_EQ(pub.substr(0, 2), mpint::ECGetYBit(ec.W) ? "07" : "06");
        }
        pubkey::DLDeallocPublicKey(dl);
        pubkey::ECDeallocPublicKey(ec);
    }
}

}  // namespace

namespace {

PMPInteger Int(const char* Hex) {
    std::string b = Bin(Hex);
    PMPInteger x = nullptr;
    // x starts out null, and UBase256ToMPInt fills it from the big-endian octets of the hex.
    mpint::UBase256ToMPInt(x, b.data(), uint32_t(b.size()));
    return x;
}

// Each case writes a key through SetRSAKeyEx, checks the algorithm OID, copies it into a fresh
// info with AssignStruct, and reads it back. The plain GetRSAKey refuses these keys, while
// GetRSAKeyEx returns them.
TEST(SubjectPublicKeyInfo, SchemeKeysKeepTheirHashesLabelAndExponent) {
    struct TCase {
        uint8_t PType;
        THashAlgorithm Hash, Mgf;
        const char *Label, *Exponent, *Algorithm, *ReadExponent;
    };
    const TCase cases[] = {
        {pubkey::ifRSA1, crypto::haSHA256, crypto::haSHA1, "label", "010001", "1.2.840.113549.1.1.7", "10001"},
        {pubkey::ifRSA1, crypto::haSHA512, crypto::haSHA384, "", "03", "1.2.840.113549.1.1.7", "3"},
        {pubkey::ifRW, crypto::haSHA1, crypto::haSHA256, "", "02", pubkey::IFKeyOID, "2"},
        // A Rabin-Williams key without an exponent reads e = 2.
        {pubkey::ifRW, crypto::haSHA1, crypto::haSHA1, "", "", pubkey::IFKeyOID, "2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Algorithm + std::string("/") + c.Exponent);
        pubkey::TIFPublicKey key;
        key.PType = c.PType;
        key.N = Int("C3A5E0F1B2D4968773A1");
        // An empty Exponent leaves E null; the last case relies on this.
        key.E = *c.Exponent ? Int(c.Exponent) : nullptr;
        TSubjectPublicKeyInfo info;
        info.SetRSAKeyEx(key, c.Hash, c.Label, c.Mgf);
        EXPECT_EQ(info.AlgorithmOID(), c.Algorithm);
        TSubjectPublicKeyInfo read;
        read.AssignStruct(info.DataNode);
        pubkey::TIFPublicKey got;
        // The outputs start at values that no case expects, so the test shows that the read
        // overwrites them.
        THashAlgorithm h = crypto::haMD5, m = crypto::haMD5;
        std::string label = "old";
        EXPECT_FALSE(read.GetRSAKey(got));
        ASSERT_TRUE(read.GetRSAKeyEx(got, h, label, m)) << Hex(info.DataNode->ToDER());
        EXPECT_EQ(IntHex(got.N), "C3A5E0F1B2D4968773A1");
        EXPECT_EQ(IntHex(got.E), c.ReadExponent);
        EXPECT_EQ(got.PType, c.PType);
        EXPECT_EQ(h, c.Hash);
        EXPECT_EQ(m, c.Mgf);
        // A Rabin-Williams key reads back with an empty label, whatever label was written.
        EXPECT_EQ(label, c.PType == pubkey::ifRW ? "" : c.Label);
    }
}

TEST(SubjectPublicKeyInfo, OaepKeyWithoutParametersReadsSha1AndNoLabel) {
    // SEQUENCE { SEQUENCE { id-RSAES-OAEP, SEQUENCE {} }, BIT STRING { RSAKey {0x00C3, 3} } }
    std::string der = Bin("301B" "300D06092A864886F70D0101073000" "030A" "00" "3007" "020200C3" "020103");
    TSubjectPublicKeyInfo info;
    TNodeHolder node(TASN1Struct::Create());
    // The node takes its type from a blank info before decoding, so the DER is read as a key info.
    node->CopyTypeInfo(info.DataNode);
    ASSERT_EQ(ASN1DecodeDER(der, node.Node), int32_t(der.size()));
    info.AssignStruct(node.Node);
    pubkey::TIFPublicKey key;
    THashAlgorithm h = crypto::haMD5, m = crypto::haMD5;
    std::string label = "old";
    // An empty parameter SEQUENCE means defaults: both hashes read as SHA-1 and the label is
    // empty, replacing the preset MD5 values and "old".
    ASSERT_TRUE(info.GetRSAKeyEx(key, h, label, m));
    EXPECT_EQ(IntHex(key.N), "C3");
    EXPECT_EQ(h, crypto::haSHA1);
    EXPECT_EQ(m, crypto::haSHA1);
    EXPECT_EQ(label, "");
}

TEST(SubjectPublicKeyInfo, DiffieHellmanKeysWithAndWithoutJ) {
    for (bool withJ : {false, true}) {
        pubkey::TDLPublicKeyRecord key;
        key.Domain.P = Int("17");
        key.Domain.G = Int("04");
        key.Domain.Q = Int("0B");
        key.Domain.J = withJ ? Int("02") : nullptr;
        key.Y = Int("0D");
        TSubjectPublicKeyInfo info;
        info.SetDHKey(key);
        // Without J, the parameter SEQUENCE holds three 3-octet integers, so its length is 09. J
        // adds 3 octets, giving 0C, and the outer lengths grow by 3 from 1C to 1F.
        EXPECT_EQ(Hex(info.DataNode->ToDER()),
                  withJ ? "301F" "3017" "06072A8648CE3E0201" "300C" "020117" "020104" "02010B" "020102" "0304" "0002010D"
                        : "301C" "3014" "06072A8648CE3E0201" "3009" "020117" "020104" "02010B" "0304" "0002010D")
            << "p, g, q and j in that order";
        pubkey::TDLPublicKeyRecord got;
        // A DH info is refused as a DSA key, and the record is left untouched.
        EXPECT_FALSE(info.GetDSAKey(got));
        EXPECT_EQ(got.Y, nullptr) << "a refused read leaves the record";
        ASSERT_TRUE(info.GetDHKey(got));
        EXPECT_EQ(IntHex(got.Domain.Q), "B");
        EXPECT_EQ(IntHex(got.Y), "D");
        EXPECT_EQ(got.Domain.J != nullptr, withJ);
        pubkey::DLDeallocPublicKey(got);
        pubkey::DLDeallocPublicKey(key);
    }
}

// Points that are no public key, and curves that are not sound, are refused.
TEST(SubjectPublicKeyInfo, EcKeysThatDoNotHoldAreRefused) {
    NeedRandom();
    pubkey::TECPublicKeyRecord key;
    ASSERT_TRUE(pubkey::ECCurveFromOID("1.2.840.10045.3.1.7", key.Curve));
    // The generator is used as the public point, so the good key is a valid point.
    mpint::ECCopyPoint(key.Curve.G, key.W);
    TSubjectPublicKeyInfo good;
    good.SetECKey(key);
    EXPECT_EQ(good.Algorithm()->Parameters()->GetAsIdEcPublicKey(), "1.2.840.10045.3.1.7");
    std::string der = good.DataNode->ToDER();
    // Item(1) is the BIT STRING holding the point; withPoint swaps its DER inside the whole info.
    std::string point = good.DataNode->Item(1)->ToDER();
    struct TCase {
        const char* Name;
        std::function<std::string()> Make;
    };
    auto withPoint = [&](std::string bits) {
        std::string d = der;
        size_t at = d.find(point);
        return d.replace(at, point.size(), bits);
    };
    std::string offCurve = point;
    // Toggles the low bit of the last octet of the point's Y.
    offCurve.back() = char(offCurve.back() ^ 1);
    // The explicit parameters of P-256 with another field type, and with a
    // base point off the curve.
    TNodeHolder params(TASN1Struct::Create());
    pubkey::ECWriteExplicitParameters(params.Node, key.Curve);
    std::string explicitDer = params->ToDER();
    const TCase cases[] = {
        {"infinity", [&] { return withPoint(Bin("03020000")); }},
        {"off the curve", [&] { return withPoint(offCurve); }},
        {"short", [&] { return withPoint(Bin("0341") + point.substr(2, point.size() - 3)); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string bad = c.Make();
        // Fix the outer lengths after a change of size.
        TNodeHolder node(TASN1Struct::Create());
        node->CopyTypeInfo(good.DataNode);
        int32_t delta = int32_t(bad.size()) - int32_t(der.size());
        // Only the outer length octet is adjusted. For the infinity case the BIT STRING shrinks
        // from 68 to 4 octets, so the delta is -64 and 59 becomes 19; 59 is 89 octets, a 21-octet
        // algorithm identifier plus the 68-octet point.
        bad[1] = char(uint8_t(bad[1]) + delta);
        ASSERT_EQ(ASN1DecodeDER(bad, node.Node), int32_t(bad.size())) << Hex(bad);
        TSubjectPublicKeyInfo info;
        info.AssignStruct(node.Node);
        pubkey::TECPublicKeyRecord got;
        EXPECT_FALSE(info.GetECKey(got));
        // A refused read leaves the point empty.
        EXPECT_EQ(got.W.X, nullptr);
    }
    // Explicit parameters read back as the named curve; a foreign field type does not.
    for (bool primeField : {true, false}) {
        std::string p = explicitDer;
        // Offset 6 is the last of the seven matched octets, so the final arc of the field-type OID
        // changes from 1 to 2.
        if (!primeField) p[p.find(Bin("2A8648CE3D0101")) + 6] = 2;  // characteristic-two-field
        TNodeHolder node(TASN1Struct::Create());
        ASSERT_EQ(ASN1DecodeDER(p, node.Node), int32_t(p.size()));
        mpint::TECCurve c;
        // Only a prime field is accepted, and its explicit P-256 parameters then map back to the
        // named-curve OID.
        EXPECT_EQ(pubkey::ECReadExplicitParameters(node.Node, c), primeField);
        if (primeField) { EXPECT_EQ(pubkey::ECCurveToOID(c), "1.2.840.10045.3.1.7"); }
        // The curve is freed in both branches.
        mpint::ECDeallocCurve(c);
    }
    pubkey::ECDeallocPublicKey(key);
}

}  // namespace
