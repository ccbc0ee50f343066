// The certificate module's wrapper classes over certificates that the openssl
// command makes: every field read as openssl prints it, written back octet for
// octet, and the classes' own rules (typing, selection, encodings, casts).
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "asn1/Asn1.h"
#include "crypto/MpYarrow.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "tests/x509/X509TestUtil.h"
#include "x509/PkixCert.h"
#include "x509/PkixExtensions.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace x509test;

// The toolkit's checks of received key domains test primality, which draws
// on the random source.
void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterRandomStartup(list);
    x509::RegisterStartup(list);
}

namespace {

// Holds one generated certificate's DER together with openssl's full text dump, its serial line
// and its modulus line.
struct TGenerated {
    std::string Name, Der, Text, Serial, Modulus;
};

// The certificates of the whole program, made once into a temporary folder.
class GeneratedCertificates : public ::testing::Test {
protected:
    // The map is shared by every test in the fixture. It is built once in SetUpTestSuite and freed
    // in TearDownTestSuite.
    static std::map<std::string, TGenerated>* Certs;
    static std::unique_ptr<TTempDir> Dir;

    static void SetUpTestSuite() {
        // The map is created before the openssl check, so SetUp can always read its size even when
        // openssl is missing.
        Certs = new std::map<std::string, TGenerated>;
        if (!HaveOpenSSL()) return;
        Dir = std::make_unique<TTempDir>();
        std::string d = Dir->Path.string() + "/";
        struct TKind {
            const char *Name, *KeyGen, *Req;
        };
        // Req holds extra flags for openssl req. The value -x509v1 is never passed to openssl; it
        // selects the two-step v1 path below.
        const TKind kinds[] = {
            {"rsa-v3", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024",
             "-addext 'basicConstraints=critical,CA:TRUE' -addext 'subjectAltName=DNS:a.example'"},
            {"rsa-v1", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024", "-x509v1"},
            {"dsa-v3", "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out PARAM && "
             "openssl genpkey -paramfile PARAM",
             ""},
            {"ec-v3", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256", "-addext 'keyUsage=digitalSignature'"},
        };
        for (const TKind& k : kinds) {
            std::string key = d + k.Name + ".key", crt = d + k.Name + ".der", param = d + k.Name + ".param";
            std::string gen = k.KeyGen;
            // Replaces every PARAM placeholder with this kind's parameter file, so the DSA
            // parameter step and the key step use the same file.
            for (size_t p = gen.find("PARAM"); p != std::string::npos; p = gen.find("PARAM")) gen.replace(p, 5, param);
            bool ok = false;
            // The braces group the commands, so 2>/dev/null silences stderr from all of them. A
            // kind whose step fails is skipped and left out of Certs.
            RunCommand("{ " + gen + " -out " + key + "; } 2>/dev/null", &ok);
            if (!ok) continue;
            std::string extra = k.Req;
            bool v1 = extra == "-x509v1";
            if (v1) extra.clear();
            // A v1 certificate: a request signed without any extension section.
            std::string cmd = v1 ? "openssl req -new -key " + key + " -subj '/CN=v one/C=DE' -out " + d + k.Name +
                                       ".csr && openssl x509 -req -in " + d + k.Name + ".csr -signkey " + key +
                                       " -days 10 -set_serial 0x0102030405060708090A0B0C0D0E0F -outform DER -out " +
                                       crt
                                 : "openssl req -x509 -key " + key + " -subj '/CN=" + k.Name +
                                       "/O=Maravel/C=DE' -days 30 -outform DER -out " + crt + " " + extra;
            RunCommand("{ " + cmd + "; } 2>/dev/null", &ok);
            if (!ok) continue;
            TGenerated g;
            g.Name = k.Name;
            g.Der = ReadFile(crt);
            g.Text = RunCommand("openssl x509 -inform DER -noout -text -in " + crt);
            g.Serial = RunCommand("openssl x509 -inform DER -noout -serial -in " + crt);
            // The modulus line is compared only for the RSA kinds; its stderr is discarded.
            g.Modulus = RunCommand("openssl x509 -inform DER -noout -modulus -in " + crt + " 2>/dev/null");
            (*Certs)[k.Name] = g;
        }
    }
    static void TearDownTestSuite() {
        delete Certs;
        Certs = nullptr;
        Dir.reset();
    }
    // Throws for a kind that was not generated, instead of handing out a reference to nothing.
    const TGenerated& Cert(const std::string& Name) {
        auto it = Certs->find(Name);
        if (it == Certs->end()) throw std::runtime_error("not generated: " + Name);
        return it->second;
    }
    void SetUp() override {
        // Skips every test unless all four kinds were made, so a test body may call Cert with any
        // of the four names.
        if (Certs->size() < 4) GTEST_SKIP() << "openssl could not make the certificates";
    }
};
std::map<std::string, TGenerated>* GeneratedCertificates::Certs = nullptr;
std::unique_ptr<TTempDir> GeneratedCertificates::Dir;

// A certificate node typed from the module and decoded from Der.
struct TDecoded {
    // The node is typed from the module before decoding. Tbs is built only when the decoder
    // consumed every octet; otherwise it stays null, which the test asserts against.
    TNodeHolder Node{TASN1Struct::Create()};
    std::unique_ptr<TTbscertificate> Tbs;
    explicit TDecoded(const std::string& Der) {
        Node->CopyTypeInfo(ModulePKIXCert);
        Decoded = ASN1DecodeDER(Der, Node.Node);
        if (Decoded == static_cast<int32_t>(Der.size())) {
            Tbs = std::make_unique<TTbscertificate>(nullptr, nullptr, Node->Item(0));
            Tbs->RefreshFields();
        }
    }
    // This initializer runs before the constructor body, which then overwrites Decoded with the
    // decoder's octet count.
    int32_t Decoded = 0;
};

// Returns the text after the first Start up to the next End, or "" when Start is absent. If End is
// missing, npos - p makes substr take the rest; for example, Between("serial=0A\n", "serial=")
// gives "0A".
std::string Between(const std::string& Text, const std::string& Start, const std::string& End = "\n") {
    size_t p = Text.find(Start);
    if (p == std::string::npos) return "";
    p += Start.size();
    return Text.substr(p, Text.find(End, p) - p);
}

// Raises openssl's serial to the upper-case digits that Hex produces. The unsigned char cast keeps
// toupper's argument non-negative.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(GeneratedCertificates, CoreFieldsReadAsOpenSSLPrintsThemAndWriteBackUnchanged) {
    for (const char* name : {"rsa-v3", "rsa-v1", "dsa-v3", "ec-v3"}) {
        SCOPED_TRACE(name);
        const TGenerated& g = Cert(name);
        TDecoded c(g.Der);
        ASSERT_TRUE(c.Tbs);
        TTbscertificate& tbs = *c.Tbs;
        // openssl prints "Version: 3 (0x2)", so the text up to the space is "3". The field holds
        // the value one lower, and an absent field (v1) is read as "0", giving 1.
        std::string version = Between(g.Text, "Version: ", " ");
        EXPECT_EQ(std::to_string(std::stoi(tbs.Version()->GetValue().empty() ? "0" : tbs.Version()->GetValue()) + 1),
                  version);
        // The serial, compared through its hex without leading zeros.
        EXPECT_EQ(NoLeadingZeros(Hex(tbs.SerialNumber()->GetData())), NoLeadingZeros(Upper(Between(g.Serial, "serial="))));
        std::string sigAlg = tbs.Signature()->GetAlgorithm();
        if (std::string(name).starts_with("rsa")) { EXPECT_EQ(sigAlg, "1.2.840.113549.1.1.11"); }
        // For DSA only the OID prefix is compared, so the exact hash arc does not matter.
        if (std::string(name).starts_with("dsa")) { EXPECT_EQ(sigAlg.substr(0, 16), "2.16.840.1.101.3"); }
        if (std::string(name).starts_with("ec")) { EXPECT_EQ(sigAlg, "1.2.840.10045.4.3.2"); }
        // Validity: openssl prints "Not Before: Jan  2 03:04:05 2026 GMT".
        TTime* nb = tbs.Validity()->NotBefore();
        EXPECT_EQ(nb->GetChoice(), teUtcTime);
        auto* utc = static_cast<TUTCTime*>(nb->GetSelected());
        char buf[32];
        // Only the time of day and the year are formatted; find then looks for them inside
        // openssl's Not Before line.
        snprintf(buf, sizeof buf, "%02u:%02u:%02u %u GMT", utc->GetHour(), utc->GetMinutes(), utc->GetSeconds(),
                 utc->GetYear());
        EXPECT_NE(Between(g.Text, "Not Before: ").find(buf), std::string::npos) << buf;
        // Names: the subject's attributes in order.
        TRdnsequence* subject = tbs.Subject()->RdnSequence();
        ASSERT_NE(subject, nullptr);
        ASSERT_GE(subject->ItemCount(), 2);
        // The subject is checked as first RDN CN and last RDN C, matching the -subj order used for
        // every kind.
        EXPECT_EQ(subject->Items(0)->Items(0)->GetAttrType(), "2.5.4.3");
        EXPECT_EQ(subject->Items(subject->ItemCount() - 1)->Items(0)->GetAttrType(), "2.5.4.6");
        // Public keys.
        TSubjectPublicKeyInfo* spki = tbs.SubjectPublicKeyInfo();
        std::string alg = spki->Algorithm()->GetAlgorithm();
        if (std::string(name).starts_with("rsa")) {
            EXPECT_EQ(alg, "1.2.840.113549.1.1.1");
            EXPECT_EQ(spki->Algorithm()->Parameters()->GetChoice(), aideRsaEncryption);
            TRsakey* key = spki->SubjectPublicKey()->AsRsaEncryption();
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(NoLeadingZeros(Hex(key->Modulus()->GetData())), NoLeadingZeros(Between(g.Modulus, "Modulus=")));
            EXPECT_EQ(key->PublicExponent()->GetValue(), "65537");
        } else if (std::string(name).starts_with("dsa")) {
            EXPECT_EQ(alg, "1.2.840.10040.4.1");
            TDss_Params* p = spki->Algorithm()->Parameters()->AsIdDsa();
            ASSERT_NE(p, nullptr);
            // The DSA domain values are compared with the hex openssl dumps under P:, Q: and G:.
            // The cast to Diffie-Hellman parameters throws because the DSA alternative is the one
            // selected.
            EXPECT_EQ(Hex(p->P()->GetData()), DumpHex(g.Text, "P:"));
            EXPECT_EQ(Hex(p->Q()->GetData()), DumpHex(g.Text, "Q:"));
            EXPECT_EQ(Hex(p->G()->GetData()), DumpHex(g.Text, "G:"));
            asn1::TIntegerWrapper* y = spki->SubjectPublicKey()->AsIdDsa();
            ASSERT_NE(y, nullptr);
            EXPECT_EQ(Hex(y->GetData()), DumpHex(g.Text, "pub:")) << g.Text;
            EXPECT_THROW(spki->Algorithm()->Parameters()->AsDhpublicnumber(), EInvalidCast);
        } else {
            EXPECT_EQ(alg, "1.2.840.10045.2.1");
            // EC parameters are read as a named-curve OID, not as explicit parameters.
            EXPECT_EQ(spki->Algorithm()->Parameters()->GetAsIdEcPublicKey(), "1.2.840.10045.3.1.7");
            asn1::TBitString* pub = spki->SubjectPublicKey()->AsIdEcPublicKey();
            ASSERT_NE(pub, nullptr);
            EXPECT_EQ(Hex(pub->GetData()), DumpHex(g.Text, "pub:"));
        }
        // Extensions as openssl lists them, with their criticality.
        TExtensions* exts = tbs.Extensions();
        if (std::string(name) == "rsa-v1") {
            // The v1 certificate was signed without an extension section.
            EXPECT_LE(exts->ItemCount(), 0);
        } else {
            ASSERT_GT(exts->ItemCount(), 0);
            for (int32_t i = 0; i < exts->ItemCount(); ++i) {
                // Only basic constraints and the subject key identifier are checked; any other
                // extensions are passed over.
                if (exts->Items(i)->GetExtnID() == "2.5.29.19") {
                    EXPECT_TRUE(exts->Items(i)->GetCritical());
                    EXPECT_NE(g.Text.find("Basic Constraints: critical"), std::string::npos);
                }
                if (exts->Items(i)->GetExtnID() == "2.5.29.14") { EXPECT_FALSE(exts->Items(i)->GetCritical()); }
            }
        }
        // Re-encoding the whole decoded node must reproduce openssl's DER octet for octet.
        EXPECT_EQ(c.Node->ToDER(), g.Der);
    }
}

// A fresh Validity carries its type name and two time fields, each with no alternative selected.
TEST(PkixCertClasses, NewValidityIsTypedWithTwoEmptyTimes) {
    TValidity v;
    EXPECT_EQ(v.DataNode->TypeName, "Validity");
    ASSERT_EQ(v.FieldCount(), 2);
    EXPECT_EQ(v.NotBefore()->GetChoice(), teUndefined);
    EXPECT_EQ(v.NotAfter()->GetChoice(), teUndefined);
    // Selecting and clearing an alternative.
    v.NotBefore()->SetChoice(teGeneralTime);
    EXPECT_EQ(v.NotBefore()->GetChoice(), teGeneralTime);
    // Selecting 0 clears the choice back to teUndefined.
    v.NotBefore()->SetChoice(0);
    EXPECT_EQ(v.NotBefore()->GetChoice(), teUndefined);
    // The value is masked to its low seven bits.
    v.NotAfter()->SetChoice(0x80 | teUtcTime);
    EXPECT_EQ(v.NotAfter()->GetChoice(), teUtcTime);
}

TEST(PkixCertClasses, VersionOneLeavesOutTheVersionFieldAndVersionThreeCarriesIt) {
    struct TCase {
        const char* Version;
        bool Present;
    };
    // Version 0 is left out of the DER, while 2 is written as the explicit tagged integer
    // A003020102; an encoded 0 (A003020100) must never appear.
    for (TCase c : {TCase{"0", false}, TCase{"2", true}}) {
        TTbscertificate tbs;
        tbs.Version()->SetValue(c.Version);
        tbs.SerialNumber()->SetValue("1");
        std::string der = Hex(tbs.DataNode->ToDER());
        EXPECT_EQ(der.find("A003020102") != std::string::npos, c.Present) << der;
        EXPECT_EQ(der.find("A003020100"), std::string::npos) << der;
    }
}

TEST(PkixCertClasses, ExtensionNotCriticalIsWrittenWithoutTheBoolean) {
    // Both cases require that a false criticality is never written as 010100; only a critical
    // extension carries 0101FF.
    for (bool critical : {false, true}) {
        TExtensions exts;
        TExtension* e = exts.Add();
        e->SetExtnID("2.5.29.19");
        e->SetCritical(critical);
        std::string der = Hex(exts.DataNode->ToDER());
        EXPECT_EQ(der.find("0101FF") != std::string::npos, critical) << der;
        EXPECT_EQ(der.find("010100"), std::string::npos) << der;
    }
}

TEST(PkixCertClasses, AlgorithmParametersFollowTheIdentifier) {
    TAlgorithmIdentifier a;
    a.SetAlgorithm("1.2.840.10040.4.1");
    a.Parameters()->SetChoice(aideIdDsa);
    TDss_Params* dss = a.Parameters()->AsIdDsa();
    ASSERT_NE(dss, nullptr);
    // SetValue takes decimal text: 23, 11 and 4 are written as 17, 0B and 04, as the expected DER
    // shows.
    dss->P()->SetValue("23");
    dss->Q()->SetValue("11");
    dss->G()->SetValue("4");
    // The length 14 is 20 octets: a 9-octet OID plus an 11-octet parameter SEQUENCE.
    EXPECT_EQ(Hex(a.DataNode->ToDER()), "3014" "06072A8648CE380401" "3009020117" "02010B" "020104");
    EXPECT_THROW(a.Parameters()->AsDhpublicnumber(), EInvalidCast);
    // The named-curve alternative stores its text.
    TAlgorithmIdentifier ec;
    ec.SetAlgorithm("1.2.840.10045.2.1");
    ec.Parameters()->SetAsIdEcPublicKey("1.2.840.10045.3.1.7");
    EXPECT_EQ(ec.Parameters()->GetAsIdEcPublicKey(), "1.2.840.10045.3.1.7");
    // The named curve is written as a bare OID where the DSA case has its parameter SEQUENCE.
    EXPECT_EQ(Hex(ec.DataNode->ToDER()), "3013" "06072A8648CE3D0201" "06082A8648CE3D030107");
}

TEST(PkixCertClasses, RsaKeyOfAnUntypedPublicKeySelectsRsaEncryption) {
    TSubjectPublicKeyInfo spki;
    // On a blank info, asking for the RSA key selects the RSA alternative and also sets the
    // algorithm OID.
    TRsakey* key = spki.SubjectPublicKey()->AsRsaEncryption();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(spki.Algorithm()->GetAlgorithm(), "1.2.840.113549.1.1.1");
    EXPECT_EQ(spki.SubjectPublicKey()->GetChoice(), epkeRsaEncryption);
}

TEST(PkixCertClasses, ConstructorsRefuseWhileTheModuleIsNotLoaded) {
    // After release, every constructor throws. The message names the init call to make.
    ReleasePKIXCertModule();
    EXPECT_THROW(TValidity(), platform::EAssertionFailed);
    EXPECT_THROW(TName(), platform::EAssertionFailed);
    try {
        TAlgorithmIdentifier a;
    } catch (const platform::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("PKIX_Cert not initialized: Call CorvexInit.InitPKIX_Cert to correct."),
                  std::string::npos);
    }
    // The module is loaded again so that later tests in the same process can still construct these
    // classes.
    LoadPKIXCertModule();
    EXPECT_NO_THROW(TValidity());
}

// Certificates cut short, lengthened or garbled end in the decoder's refusal,
// never in a read past the data; whatever decodes can be wrapped.
TEST_F(GeneratedCertificates, DamagedCertificatesAreRefusedOrWrappedSafely) {
    const std::string& der = Cert("rsa-v3").Der;
    std::vector<std::string> inputs;
    // Truncates to 0, 1 and 4 octets, to half the data, and to all but the last octet.
    for (size_t n : {size_t(0), size_t(1), size_t(4), der.size() / 2, der.size() - 1}) inputs.push_back(der.substr(0, n));
    std::string longer = der;
    // Octet 2 is the first octet of the outer long-form length, so 0x7F there claims far more
    // octets than exist.
    longer[2] = static_cast<char>(0x7F);  // outer length far beyond the data
    inputs.push_back(longer);
    // A fixed seed makes the same 200 garbled inputs recur on every run. Each input has three
    // octets changed, with positions and values taken from the upper bits of a linear congruential
    // state.
    uint32_t seed = 25;
    for (int i = 0; i < 200; ++i) {
        std::string g = der;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            g[(seed >> 8) % g.size()] = static_cast<char>(seed >> 24);
        }
        inputs.push_back(g);
    }
    for (const std::string& in : inputs) {
        TNodeHolder node(TASN1Struct::Create());
        node->CopyTypeInfo(ModulePKIXCert);
        try {
            // A result of zero or less means the decoder refused the input. The wrapper is only
            // built on success, and any platform::Exception it raises is accepted.
            if (ASN1DecodeDER(in, node.Node) <= 0) continue;
            TTbscertificate tbs(nullptr, nullptr, node->Item(0));
            tbs.RefreshFields();
            (void)tbs.SerialNumber()->GetValue();
            (void)tbs.SubjectPublicKeyInfo()->SubjectPublicKey()->GetChoice();
        } catch (const platform::Exception&) {
        }
    }
}

}  // namespace
