// The internal servers: trust, roots and own certificates loaded from signed
// lists, PKCS#7 bags and single certificates (streams and files); where a
// certificate goes; the key ring loaded and saved; the public-key algorithms
// a server side offers; the simple server's files and the certificates and
// requests it creates, checked by the openssl command.
#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "platform/Registry.h"
#include "platform/Startup.h"
#include "pubkey/MpPK.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "tests/tls/OpenSslPki.h"
#include "tls/CertMgrDialogs.h"
#include "tls/CxCertMgrUtils.h"
#include "tls/TlsInternalServer.h"
#include "tls/TlsKeyRing.h"
#include "x509/Cms.h"
#include "x509/Pkcs10.h"
#include "x509/PkixSigned.h"

// Adds the registration steps of the crypto, multiprecision arithmetic, CMS, PKCS #10 and key-ring
// units to the startup list, in that order.
void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    mpint::RegisterStartup(list);
    x509::RegisterCmsStartup(list);
    x509::RegisterPkcs10Startup(list);
    tls::RegisterKeyRingStartup(list);
}

namespace {

using asn1test::ReadFile;
using asn1test::RunCommand;
using asn1test::WriteFile;
using namespace tls;

using tlstest::Password;

// A root, an intermediate and an RSA serverAuth leaf made by openssl; the
// leaf with its chain in a PKCS #12 file; bags of the CAs in DER and PEM.
struct TPki : tlstest::TOpenSslDir {
    // When the openssl directory is not usable, no file is made and no command runs.
    TPki() {
        if (!Usable()) return;
        // Extension file for signing the intermediate: a critical CA:true basic constraint and
        // certificate and CRL signing as its key usage.
        WriteFile(Path("ca.ext"), "basicConstraints=critical,CA:true\nkeyUsage=keyCertSign,cRLSign\n"
                                  "subjectKeyIdentifier=hash\n");
        // Extension file for the leaf: signature and key encipherment usage and serverAuth, so the
        // leaf can be an RSA server certificate.
        WriteFile(Path("leaf.ext"), "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                                    "subjectKeyIdentifier=hash\n");
        // All three generated keys are 1024-bit RSA; only the request made last uses an EC key.
        const std::string newKey = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ";
        // The && chain stops at the first failing command, so Ok is true only when every file was
        // made. The order matters: the root must exist before it signs the intermediate, and the
        // intermediate before it signs the leaf. chain.pem (intermediate, then root) feeds both
        // the PKCS #12 file and the two bags. other.p10 is a P-256 request with a key of its own,
        // unrelated to this chain.
        Ok = Step(newKey + "root.key") && Step(newKey + "int.key") && Step(newKey + "leaf.key") &&
             Step("openssl req -x509 -key root.key -subj /CN=Root -days 30 -addext "
                  "basicConstraints=critical,CA:true -addext subjectKeyIdentifier=hash -out root.pem") &&
             Step("openssl req -new -key int.key -subj /CN=Intermediate -out int.csr") &&
             Step("openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 "
                  "-extfile ca.ext -out int.pem") &&
             Step("openssl req -new -key leaf.key -subj /CN=leaf.test -out leaf.csr") &&
             Step("openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -set_serial 3 -days 30 "
                  "-extfile leaf.ext -out leaf.pem") &&
             Step("cat int.pem root.pem > chain.pem") &&
             Step("openssl pkcs12 -export -legacy -inkey leaf.key -in leaf.pem -certfile chain.pem -name leaf "
                  "-passout pass:secret -out leaf.p12") &&
             Step("openssl x509 -in root.pem -outform DER -out root.cer") &&
             Step("openssl x509 -in leaf.pem -outform DER -out leaf.cer") &&
             Step("openssl crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out cas.p7b") &&
             Step("openssl crl2pkcs7 -nocrl -certfile chain.pem -out cas.p7c") &&
             Step("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other.key "
                  "-subj /CN=Requester -outform DER -out other.p10");
    }
    // Returns the whole contents of a generated file.
    std::string Bytes(const std::string& Name) const { return ReadFile(Path(Name)); }
};

// A function-local static, so the openssl commands run once, on first use, and every test shares
// the same files.
TPki& Pki() {
    static TPki p;
    return p;
}

// Skips the calling test when any generation step failed. The do/while(0) wrapper lets the macro
// stand as a single statement.
#define NEED_PKI()                                                         \
    do {                                                                   \
        if (!Pki().Ok) GTEST_SKIP() << "the openssl command is not usable"; \
    } while (0)

// A memory stream that already holds Data and is rewound, so reads start at its first byte. Empty
// Data writes nothing and leaves an empty stream.
struct TBytes : platform::TMemoryStream {
    explicit TBytes(const std::string& Data = std::string()) {
        if (!Data.empty()) WriteBuffer(Data.data(), int32_t(Data.size()));
        SetPosition(0);
    }
};

// Returns a node only when the decoder consumed exactly every byte of Der. A valid certificate
// followed by one extra byte, or a truncated one, gives an empty reference, and any partly built
// node is freed.
x509::TASN1NodeRef Node(const std::string& Der) {
    asn1::TASN1Struct* n = nullptr;
    if (asn1::ASN1DecodeDER(Der, n) == int32_t(Der.size())) return x509::TASN1NodeRef(n);
    if (n) asn1::ASN1FreeAndNil(n);
    return x509::TASN1NodeRef();
}

// False for bytes that do not decode; otherwise asks the store itself whether it holds an equal
// certificate.
bool Holds(x509::TX509TrustedCertificates& Store, const std::string& Der) {
    x509::TASN1NodeRef n = Node(Der);
    return n && Store.IndexOfCert(n.Get()) >= 0;
}

// A simple server whose key ring answers "pw" and keeps keys in plain,
// accepting every root it is asked about.
struct TServer : TSimpleTLSInternalServer {
    // Plain-text keys let the ring be written and read without protecting each key.
    TServer() {
        CorvexII().SetAllowPlainTextKeys(true);
        // Every key-ring password prompt is answered with "pw", so two TServer instances can read
        // each other's rings.
        SetOnPassword([](void*, crypto::ISecretKeyRef& K) { K->SetKeyStr("pw", false); });
        // Any untrusted root is accepted, so signed lists made here load without prompting.
        OnCertNotTrusted = [](x509::TCustomX509TrustedCertificates*, asn1::TASN1Struct*, bool& Trust) {
            Trust = true;
        };
        // Lowers key derivation to 4 bits; the simple server defaults to 10, as
        // SimpleServer.DefaultsAndClientOptions checks.
        SetKeyDerivationBits(4);
    }
};

// The new-certificate dialog as CreateNewCertificate sees it.
struct TFakeDlg : INewCertDlg {
    // Store for certificates issued from requests; left null, a nccCertFromReq creation fails with
    // "No IssuedCerts component assigned".
    x509::TX509TrustedCertificates* Issued = nullptr;
    // Where the created object is written as DER; left null, it goes to the export dialog instead.
    platform::TStream* Output = nullptr;
    // Signer of the new certificate; a root points it at its own Cert.
    x509::TCertificate* Issuer = nullptr;
    x509::TCertificate Cert;
    x509::TSignedCertificationRequest Request;
    TNewCertCreateEnum Type = nccRoot;
    // EC by default, with Bits choosing the key size; a size no curve has is rejected.
    std::string Algorithm = pubkey::ECPublicKeyOID;
    int32_t Bits = 256;
    std::unique_ptr<x509::TSubjectPublicKeyInfo> RequestKey;
    // Whatever the server hands back through SetRootCertificate; stays null until then.
    asn1::TASN1Struct* Root = nullptr;

    // Fills in the subject common name, a fixed UTCTime validity and key usage. A CA gets a
    // critical CA:true basic constraint plus certificate signing, CRL signing and digital
    // signature; anything else gets digital signature only. The request's subject takes the same
    // name.
    TFakeDlg(TNewCertCreateEnum T, const char16_t* Name, bool CA) : Type(T) {
        Cert.Subject()->SetCommonName(Name);
        const char* Times[] = {"260101000000Z", "361231000000Z"};
        x509::TTime* Fields[] = {Cert.Validity()->NotBefore(), Cert.Validity()->NotAfter()};
        for (int i = 0; i < 2; ++i) {
            Fields[i]->SetChoice(x509::teUtcTime);
            static_cast<asn1::TUTCTime*>(Fields[i]->GetSelected())->SetValue(Times[i]);
        }
        if (CA) {
            x509::TExtension* bc = Cert.Extensions()->FindOrAddExtension(x509::eveIdCeBasicConstraints);
            bc->SetCritical(true);
            bc->ExtnValue()->AsBasicConstraints()->SetCA(true);
            Cert.Extensions()->SetKeyUsage(asn1::KeyUsageBit(asn1::keyCertSign) | asn1::KeyUsageBit(asn1::cRLSign) |
                                           asn1::KeyUsageBit(asn1::digitalSignature));
        } else {
            Cert.Extensions()->SetKeyUsage(asn1::KeyUsageBit(asn1::digitalSignature));
        }
        Request.CertificationRequestInfo()->Subject()->SetCommonName(Name);
        // A root issues itself, so its issuer is the certificate being built.
        if (T == nccRoot) Issuer = &Cert;
    }
    x509::TX509TrustedCertificates* IssuedCertificates() override { return Issued; }
    platform::TStream* OutputStream() override { return Output; }
    x509::TCertificate* IssuingCertificate() override { return Issuer; }
    x509::TCertificate* Certificate() override { return &Cert; }
    x509::TSignedCertificationRequest* CertificateRequest() override { return &Request; }
    TNewCertCreateEnum CreateType() override { return Type; }
    crypto::THashAlgorithm HashAlgorithm() override { return crypto::haSHA256; }
    std::string PublicKeyAlgorithm() override { return Algorithm; }
    int32_t KeySize() override { return Bits; }
    bool RSAPrimeFormat() override { return false; }
    x509::TSubjectPublicKeyInfo* RequestPublicKeyInfo() override { return RequestKey.get(); }
    // Records the node so tests can check it is the new root's own DataNode.
    void SetRootCertificate(asn1::TASN1Struct* Cert) override { Root = Cert; }
};

// A server with a root of its own (EC, its key in the ring) in the own store.
struct TServerWithRoot : TServer {
    // Members are built after the TServer base and before the body runs, so the dialog is complete
    // when CreateNewCertificate reads it.
    TFakeDlg RootDlg{nccRoot, u"Own Root", true};
    // Creates the root; its key goes into the ring and the certificate into the own store.
    TServerWithRoot() { CreateNewCertificate(&RootDlg); }
    // DER of the root exactly as created and stored.
    std::string RootDer() { return RootDlg.Cert.DataNode->ToDER(); }
};

// An own store's signed list and the ring that holds its keys.
struct TSaved {
    std::string List, Ring;
};

// Returns the message of the first std::exception that Run throws, or "no exception" if it returns
// normally. Exceptions of other types are not caught here.
std::string ExpectFailure(const std::function<void()>& Run) {
    try {
        Run();
    } catch (const std::exception& E) {
        return E.what();
    }
    return "no exception";
}

// ------------------------------------------------------------------ loaders

// Roots and trusted certificates come from a signed list, a PKCS#7 bag in
// DER or text, or one DER certificate; whatever fails leaves the store
// empty with the loader's message.
TEST(InternalServerLoaders, RootAndTrustedStoresFromEveryForm) {
    // Needs the openssl files: the chain, the bags and the leaf.
    NEED_PKI();
    // Supplies the root and ring key that sign the list loaded in the first case.
    TServerWithRoot Signer;
    // A signed list of the openssl chain, signed by the server's own root.
    x509::TX509TrustedCertificates Chain;
    x509::TCertStatusCodes Statuses = 0;
    // Reads the DER bag of intermediate and root into a standalone store, which becomes the
    // payload of the signed list.
    ASSERT_TRUE(Chain.ImportPKCS7File(Pki().Path("cas.p7b"), true, false, Statuses));
    x509::TCertificate RootTyped;
    // Wraps the root's node so the key ring can find its private key.
    RootTyped.AssignStruct(Signer.RootDlg.Cert.DataNode);
    TBytes Scl;
    // Writes the chain as a signed list, signed by the server's own root with that key.
    ASSERT_TRUE(Chain.SaveSCLStream(Scl, Signer.RootDlg.Cert.DataNode,
                                    Signer.CorvexII().FindCreatePrivateKey(&RootTyped).Get()));

    // Only the root is checked for the three multi-certificate forms; the single-certificate case
    // checks the leaf.
    const std::string Root = Pki().Bytes("root.cer"), Leaf = Pki().Bytes("leaf.cer");
    struct TCase {
        const char* Name;
        std::string Bytes;
        std::vector<std::string> Expected;  // DER certificates that must be there
    } Cases[] = {
        {"signed list", Scl.DataString(), {Root}},
        {"DER bag", Pki().Bytes("cas.p7b"), {Root}},
        {"text bag", Pki().Bytes("cas.p7c"), {Root}},
        {"one certificate", Leaf, {Leaf}},
    };
    // Each form is loaded into a fresh server twice, once as trusted certificates and once as
    // roots.
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (bool Trusted : {true, false}) {
            TServer S;
            // Something before the data: loading starts at the stream's position.
            TBytes In("xyz" + C.Bytes);
            In.SetPosition(3);
            if (Trusted)
                S.LoadTrustedCertsFromStream(In);
            else
                S.LoadRootCertsFromStream(In);
            // The store that matches the loader just used.
            x509::TX509TrustedCertificates& Store = Trusted ? S.TrustedCertificates() : S.RootCertificates();
            for (const std::string& Der : C.Expected) EXPECT_TRUE(Holds(Store, Der));
            // Only trusted loads are checked against the security component's collected store,
            // which the handshake reads.
            if (Trusted) {
                for (const std::string& Der : C.Expected)
                    EXPECT_TRUE(Holds(S.CorvexII().CollectedCertificates(), Der)) << "the handshake's store";
            }
        }
    }
    // Three failing inputs: bytes that are not DER, the first 40 bytes of a valid bag, and an
    // empty stream.
    const std::string Bad[] = {"garbage", Pki().Bytes("cas.p7b").substr(0, 40), std::string()};
    for (const std::string& Bytes : Bad) {
        for (bool Trusted : {true, false}) {
            TServer S;
            TBytes In(Bytes);
            const std::string Message = ExpectFailure([&] {
                // Both branches are void calls, so the ternary only chooses which loader runs.
                Trusted ? S.LoadTrustedCertsFromStream(In) : S.LoadRootCertsFromStream(In);
            });
            // Each loader throws its own name followed by ": Failure".
            EXPECT_EQ(Message, Trusted ? "TTLSInternalServer.LoadTrustedCertsFromStream: Failure"
                                       : "TTLSInternalServer.LoadRootCertsFromStream: Failure");
            // A failed load leaves the store it targeted empty.
            EXPECT_EQ((Trusted ? S.TrustedCertificates() : S.RootCertificates()).CertCount(), 0);
        }
    }
}

// Files go by their extension, in any case of letters.
TEST(InternalServerLoaders, FilesByExtension) {
    NEED_PKI();
    asn1test::TTempDir Dir;
    const std::string Root = Pki().Bytes("root.cer");
    // Upper-case .CRT and .P7B show that matching the extension ignores letter case.
    const std::string Cer = Dir.Path.string() + "/root.CRT", P7 = Dir.Path.string() + "/cas.P7B",
                      Text = Dir.Path.string() + "/cas.p7c", Scl = Dir.Path.string() + "/not-a-list.scl";
    WriteFile(Cer, Root);
    WriteFile(P7, Pki().Bytes("cas.p7b"));
    WriteFile(Text, Pki().Bytes("cas.p7c"));
    // A DER bag under a .scl name is parsed as a signed list, so loading it must fail.
    WriteFile(Scl, Pki().Bytes("cas.p7b"));  // a bag named as a list is read as a list
    // Each file is loaded as trusted certificates into one server and as roots into another.
    for (const std::string& F : {Cer, P7, Text}) {
        TServer S;
        S.LoadTrustedCertsFromFile(F);
        EXPECT_TRUE(Holds(S.TrustedCertificates(), Root)) << F;
        EXPECT_TRUE(Holds(S.CorvexII().CollectedCertificates(), Root)) << F;
        TServer R;
        R.LoadRootCertsFromFile(F);
        EXPECT_TRUE(Holds(R.RootCertificates(), Root)) << F;
    }
    TServer S;
    // The misnamed file raises, and the trusted store stays empty.
    EXPECT_THROW(S.LoadTrustedCertsFromFile(Scl), platform::Exception);
    EXPECT_EQ(S.TrustedCertificates().CertCount(), 0);
}

// An own certificate enters only with its key in the ring; then the server
// side offers what that certificate supports.
TEST(InternalServerLoaders, OwnCertificatesNeedTheirKeys) {
    NEED_PKI();
    TServer Source;
    // Importing the PKCS #12 file with password "secret" puts the leaf's key into Source's ring.
    Source.ImportFromPKCS12(Pki().Path("leaf.p12"), Password("secret").Get());
    TBytes Ring;
    // The ring is written to memory; S and F each rewind it before loading it.
    Source.SavePrivateKeyRingToStream(Ring);

    const std::string Leaf = Pki().Bytes("leaf.cer");
    TServer NoKey;
    TBytes In(Leaf);
    // Without the leaf's key in a ring, loading it as an own certificate raises and stores
    // nothing.
    EXPECT_EQ(ExpectFailure([&] { NoKey.LoadMyCertsFromStream(In); }),
              "TTLSInternalServer.LoadMyCertsFromStream: Failure");
    EXPECT_EQ(NoKey.MyCertificates().CertCount(), 0);

    TServer S;
    S.SetClientOrServer(cosServerSide);
    // A server side with no ring and no own certificate offers no public-key algorithm.
    EXPECT_EQ(S.PublicKeyAlgorithms(), 0) << "no key ring yet";
    // Saving left the position at the end, so the stream is rewound before it is read.
    Ring.SetPosition(0);
    S.LoadPrivateKeyRingFromStream(Ring, nullptr);
    TBytes Cert(Leaf);
    S.LoadMyCertsFromStream(Cert);
    EXPECT_TRUE(Holds(S.MyCertificates(), Leaf));
    // Only the RSA bit is set, because the sole own certificate carries an RSA key.
    EXPECT_EQ(S.PublicKeyAlgorithms(), TPublicKeyAlgs(1u << pkaRSA));
    // What an RSA certificate cannot serve is turned off, and the security
    // component has the same options.
    for (TTLSOptions* O : {&S.Options(), &S.CorvexII().TLSOptions()}) {
        EXPECT_EQ(O->KeyAgreementDH(), prNotAllowed);
        EXPECT_EQ(O->KeyAgreementECDH(), prNotAllowed);
        EXPECT_EQ(O->SignatureDSS(), prNotAllowed);
        EXPECT_EQ(O->SignatureECDSA(), prNotAllowed);
        EXPECT_NE(O->KeyAgreementRSA(), prNotAllowed);
        EXPECT_NE(O->SignatureRSA(), prNotAllowed);
    }
    // The same from a ".cer" file.
    asn1test::TTempDir Dir;
    WriteFile(Dir.Path / "leaf.cer", Leaf);
    TServer F;
    Ring.SetPosition(0);
    F.LoadPrivateKeyRingFromStream(Ring, nullptr);
    F.LoadMyCertsFromFile((Dir.Path / "leaf.cer").string());
    // The ring-then-certificate order works for a .cer file as well as for a stream.
    EXPECT_TRUE(F.MyCertsPresent());

    // A client side offers every algorithm, whatever it holds.
    S.SetClientOrServer(cosClientSide);
    // (1u << pkaOther) - 1 sets every bit below pkaOther, so a client side offers every listed
    // algorithm whatever it holds.
    EXPECT_EQ(S.PublicKeyAlgorithms(), TPublicKeyAlgs((1u << pkaOther) - 1));
}

// Serving: the security component sets up its credentials and starts the
// ephemeral key generators the options call for; stopping ends them.
TEST(InternalServerLoaders, ServingStartsTheKeyGeneratorsTheOptionsNeed) {
    NEED_PKI();
    TServer S;
    S.SetClientOrServer(cosServerSide);
    S.ImportFromPKCS12(Pki().Path("leaf.p12"), Password("secret").Get());
    // After a direct PKCS #12 import, the server side offers RSA only.
    ASSERT_EQ(S.PublicKeyAlgorithms(), TPublicKeyAlgs(1u << pkaRSA));
    // Reading the table: DHE adds one generator, and export adds one only when the ephemeral RSA
    // key size is nonzero. So DHE plus export with size 512 gives 2, the same with size 0 gives 1,
    // and neither gives 0.
    struct TCase {
        TPreference DHE, Export;
        int32_t RSASize;
        size_t Generators;
    } Cases[] = {
        {prPrefer, prNotAllowed, 512, 1},
        {prNotAllowed, prAllowed, 512, 1},
        {prPrefer, prAllowed, 512, 2},
        {prPrefer, prAllowed, 0, 1},
        {prNotAllowed, prNotAllowed, 512, 0},
    };
    for (const TCase& C : Cases) {
        TTLSOptions& O = S.Options();
        // Changes made between BeginUpdate and EndUpdate are applied together; ApplyTLSOptions
        // then pushes them to the component, and the server is serving afterwards.
        O.BeginUpdate();
        O.SetKeyAgreementDHE(C.DHE);
        O.SetExport40Bit(C.Export);
        O.SetEphemeralRSAKeySize(C.RSASize);
        O.EndUpdate();
        S.ApplyTLSOptions();
        EXPECT_TRUE(S.Serving());
        EXPECT_EQ(S.CorvexII().EphemeralKeyGenerators().size(), C.Generators);
        // Stopping empties the generator list, so each case starts from none.
        S.StopEphemeralKeyGen();
        EXPECT_TRUE(S.CorvexII().EphemeralKeyGenerators().empty());
    }
}

// ------------------------------------------------------------------ routing and stores

TEST(InternalServerStores, AddCertificateRoutesByKeyAndKind) {
    NEED_PKI();
    TServer S;
    S.ImportFromPKCS12(Pki().Path("leaf.p12"), Password("secret").Get());
    // Neither holds the leaf's key, so the leaf can only enter their stores by explicit trust.
    TServer Other, Third;  // without the leaf's key
    struct TCase {
        TServer* Server;
        std::string Der;
        bool ExplicitTrust;
        int32_t Result;
        // Pointer to the member function that returns the store the certificate should land in;
        // null when it should land nowhere.
        x509::TX509TrustedCertificates& (TCustomTLSInternalServer::*Store)();
    } Cases[] = {
        {&S, Pki().Bytes("leaf.cer"), false, 0, &TCustomTLSInternalServer::MyCertificates},
        {&Other, Pki().Bytes("root.cer"), false, 0, &TCustomTLSInternalServer::RootCertificates},
        {&Other, Pki().Bytes("leaf.cer"), true, 0, &TCustomTLSInternalServer::TrustedCertificates},
        {&Third, Pki().Bytes("leaf.cer"), false, -1, nullptr},
    };
    // The leaf with its key goes to the own store and the self-signed root to the roots. The leaf
    // trusted explicitly goes to the trusted store. The leaf with neither key nor trust returns
    // -1.
    for (const TCase& C : Cases) {
        x509::TASN1NodeRef N = Node(C.Der);
        x509::TCertStatusCode Status = x509::crcOK;
        const int32_t Result = C.Server->AddCertificate(N.Get(), C.ExplicitTrust, false, Status);
        EXPECT_EQ(Result, C.Result);
        if (C.Store) {
            EXPECT_TRUE(Holds((C.Server->*C.Store)(), C.Der));
        } else {
            // The rejected leaf is reported as having an invalid key usage and is not in the
            // trusted store.
            EXPECT_EQ(Status, x509::crcInvalidKeyUsage);
            EXPECT_FALSE(Holds(C.Server->TrustedCertificates(), C.Der));
        }
    }
    // The explicitly trusted leaf is also copied into the component's collected store.
    EXPECT_TRUE(Holds(Other.CorvexII().CollectedCertificates(), Pki().Bytes("leaf.cer")))
        << "a trusted certificate is also collected";
    // Three collections with index 0 being the own store's list; index 3 is past the end and gives
    // null.
    EXPECT_EQ(S.CollectionCount(), 3);
    EXPECT_EQ(S.GetCollection(0), &S.MyCertificates().CertList());
    EXPECT_EQ(S.GetCollection(3), nullptr);

    // Signing certificates: the leaf signs; only a CA of one's own issues.
    x509::TASN1NodeRef Found;
    // The leaf counts as a signing certificate because its key is in the ring.
    EXPECT_TRUE(S.HasPrivateSignCert(Found));
    EXPECT_EQ(Found->ToDER(), Pki().Bytes("leaf.cer"));
    x509::TASN1NodeRef CA;
    // The leaf is no CA, so there is no own issuing certificate; the root made by TServerWithRoot
    // is one.
    EXPECT_FALSE(S.HasPrivateCACert(CA));
    TServerWithRoot R;
    EXPECT_TRUE(R.HasPrivateCACert(CA));
    EXPECT_EQ(CA->ToDER(), R.RootDer());
}

// A store that takes the server as its source mirrors the listed own and
// root certificates of its group, explicitly trusted; trusted ones stay out.
TEST(InternalServerStores, ConsumersMirrorOwnAndRootCertificates) {
    NEED_PKI();
    TServerWithRoot S;
    x509::TCertStatusCode Status;
    const std::string OtherRoot = Pki().Bytes("root.cer"), Inter = Pki().Bytes("leaf.cer");
    // Another root goes into the root store and the leaf into the trusted store, both explicitly
    // trusted.
    S.RootCertificates().AddCertificate(Node(OtherRoot).Get(), true, false, Status);
    S.TrustedCertificates().AddCertificate(Node(Inter).Get(), true, false, Status);
    struct TItem {
        x509::TX509TrustedCertificates* Store;
        std::string Der;
        int32_t Group;
    } Items[] = {{&S.MyCertificates(), S.RootDer(), 0}, {&S.RootCertificates(), OtherRoot, 1},
                 {&S.TrustedCertificates(), Inter, 0}};
    // Each certificate gets an entry in its store's list carrying a group index: the own root and
    // the trusted leaf in group 0, the other root in group 1.
    for (const TItem& I : Items) {
        x509::TCertificateItem* Item = I.Store->CertList().Add();
        Item->SetCert(I.Store->Certs(I.Store->IndexOfCert(Node(I.Der).Get())));
        Item->SetGroupIndex(I.Group);
    }
    x509::TX509TrustedCertificates Mirror;
    // Mirror takes its certificates from S.
    Mirror.SetCertSource(&S);
    EXPECT_EQ(Mirror.CertCount(), 0) << "no group yet";
    // Group 0 shows only the own root and group 1 only the other root. The trusted leaf appears in
    // neither, although it is listed in group 0.
    for (int32_t Group : {0, 1}) {
        Mirror.SetGroupIndex(Group);
        EXPECT_EQ(Holds(Mirror, S.RootDer()), Group == 0);
        EXPECT_EQ(Holds(Mirror, OtherRoot), Group == 1);
        EXPECT_FALSE(Holds(Mirror, Inter));
    }
    // S counts as a consumer of its own store but not of its trusted store.
    EXPECT_TRUE(S.IsConsumerOf(&S.MyCertificates()));
    EXPECT_FALSE(S.IsConsumerOf(&S.TrustedCertificates()));
    Mirror.SetCertSource(nullptr);
}

TEST(InternalServerStores, LeastKeyBitSizeReachesEveryStore) {
    TServer S;
    // One setting on the server reaches all four stores, including the component's collected
    // store.
    S.SetLeastKeyBitSize(2048);
    for (x509::TX509TrustedCertificates* Store : {&S.MyCertificates(), &S.RootCertificates(),
                                                  &S.TrustedCertificates(), &S.CorvexII().CollectedCertificates()})
        EXPECT_EQ(Store->LeastKeyBitSize(), 2048);
}

// Destruction detaches the sockets still attached, the last one first; a
// socket that raises is reported by the step's name.
TEST(InternalServerStores, DestructionDetachesSocketsLastFirst) {
    // A socket stub that appends its Id to Order when it is detached (server set to null), and
    // socket 2 then raises.
    struct TSocket : ITLSSocket {
        std::vector<int>* Order;
        int Id;
        uint32_t Key = 0;
        TCustomTLSInternalServer* Server = nullptr;
        TSocket(std::vector<int>* O, int I) : Order(O), Id(I) {}
        TCustomTLSInternalServer* GetTLSServer() override { return Server; }
        void SetSocketID(uint32_t ID) override { Key = ID; }
        void SetTLSServer(TCustomTLSInternalServer* S) override {
            Server = S;
            if (!S) Order->push_back(Id);
            // It raises only after being recorded, so Order still shows that socket 2 was reached.
            if (!S && Id == 2) throw platform::Exception("socket 2 refuses");
        }
    };
    std::vector<int> Order;
    // Declared outside the inner scope so the sockets outlive the server being destroyed.
    TSocket A(&Order, 1), B(&Order, 2), C(&Order, 3);
    {
        TServer S;
        for (TSocket* X : {&A, &B, &C}) {
            X->Server = &S;
            S.RegisterSocket(X);
        }
        // Registering B again adds no entry: the count stays 3, but B gets a fresh key one above
        // C's.
        S.RegisterSocket(&B);  // once only, with a fresh key
        EXPECT_EQ(S.SocketCount(), 3);
        EXPECT_EQ(B.Key, C.Key + 1);
        // A is unregistered here, so destruction never tells it.
        S.UnregisterSocket(&A);
        // The raised message is prefixed with the class, method and step name, then a newline.
        EXPECT_EQ(ExpectFailure([&] { S.Destroy(); }),
                  "TCustomTLSInternalServer.Destroy: FreeSocketList\nsocket 2 refuses");
    }
    // C is detached before B; A, which left earlier, is absent.
    EXPECT_EQ(Order, (std::vector<int>{3, 2})) << "a socket that left is not told; one that raised stops nothing";
}

// ------------------------------------------------------------------ key ring

TEST(InternalServerKeyRing, SavedRingLoadsAgainAndFailuresAreNamed) {
    TServerWithRoot S;
    asn1test::TTempDir Dir;
    const std::string Base = (Dir.Path / "ring").string();
    // The name has no extension, so the ring file gets .pkr appended.
    S.SavePrivateKeyRing(Base);
    ASSERT_TRUE(std::filesystem::exists(Base + ".pkr")) << "a name without extension gets .pkr";

    TServer Again;
    // Again answers "pw" like S, so the ring opens.
    Again.LoadPrivateKeyRingFromFile(Base + ".pkr", nullptr);
    EXPECT_TRUE(Again.KeyRingLoaded());
    TBytes Root(S.RootDer());
    // The root enters Again's own store only because its key came with the ring.
    Again.LoadMyCertsFromStream(Root);
    EXPECT_EQ(Again.MyCertificates().CertCount(), 1) << "the root's key came with the ring";

    TServer Wrong;
    // A server answering a different password.
    Wrong.SetOnPassword([](void*, crypto::ISecretKeyRef& K) { K->SetKeyStr("not pw", false); });
    // The real ring under the wrong password and bytes that are no ring give the same message, and
    // neither leaves a ring loaded.
    for (const std::string& Bytes : {ReadFile(Base + ".pkr"), std::string("no ring")}) {
        TBytes In(Bytes);
        EXPECT_EQ(ExpectFailure([&] { Wrong.LoadPrivateKeyRingFromStream(In, nullptr); }),
                  "Unable to load private key ring");
        EXPECT_FALSE(Wrong.KeyRingLoaded());
    }
    // The parent directory does not exist, so saving raises with the full path in the message.
    const std::string Nowhere = (Dir.Path / "missing" / "ring.pkr").string();
    EXPECT_EQ(ExpectFailure([&] { S.SavePrivateKeyRing(Nowhere); }),
              "Unable to save private key ring to file " + Nowhere);
}

// ------------------------------------------------------------------ the simple server

TEST(SimpleServer, DefaultsAndClientOptions) {
    TSimpleTLSInternalServer S;
    // Default key derivation is 10 bits; -1 and 31 are rejected with a conversion error and the
    // value stays 10.
    EXPECT_EQ(S.KeyDerivationBits(), 10);
    for (int32_t Bad : {-1, 31}) EXPECT_THROW(S.SetKeyDerivationBits(Bad), platform::EConvertError);
    EXPECT_EQ(S.KeyDerivationBits(), 10);
    // Plain-text keys are off unless enabled, as TServer does.
    EXPECT_FALSE(S.CorvexII().GetAllowPlainTextKeys());
    // Switching to the client side sets these defaults on the component's options.
    S.SetClientOrServer(cosClientSide);
    const TTLSOptions& O = S.CorvexII().TLSOptions();
    EXPECT_EQ(O.SignatureECDSA(), prAllowed);
    EXPECT_EQ(O.SignatureAnon(), prNotAllowed);
    EXPECT_EQ(O.KeyAgreementDHE(), prPrefer);
    EXPECT_EQ(S.Options().EphemeralECDHKeySize(), ecs256);
    EXPECT_EQ(O.Export40Bit(), prNotAllowed);
    // A later change of an option reaches the security component.
    S.Options().SetBulkCipherAES256(prPrefer);
    EXPECT_EQ(S.CorvexII().TLSOptions().BulkCipherAES256(), prPrefer);
}

// The own store and the ring written to their files, read back by another
// server; a store without a signer saves nothing and changes no file.
TEST(SimpleServer, SavedStoresOpenElsewhere) {
    NEED_PKI();
    TServerWithRoot S;
    TBytes List;
    // The own store is saved as a list signed by the server's own root.
    ASSERT_TRUE(S.SaveMyCertsToStream(List));
    const std::string Ring = [&] {
        TBytes R;
        // The ring file object already holds the ring, so its image can be read without saving
        // anything.
        S.PrivateKeyRingFile().WriteImage(R);
        return R.DataString();
    }();
    ASSERT_FALSE(Ring.empty()) << "the ring went into its file";

    TServer Other;
    TBytes RingIn(Ring);
    // Other answers the same password, so it can open S's ring.
    Other.LoadPrivateKeyRingFromStream(RingIn, nullptr);
    // The list stream is rewound before it is read back.
    List.SetPosition(0);
    Other.LoadMyCertsFromStream(List);
    EXPECT_TRUE(Holds(Other.MyCertificates(), S.RootDer()));

    // Roots and trusted certificates: signed by the own root.
    x509::TASN1NodeRef Root = Node(Pki().Bytes("root.cer"));
    x509::TCertStatusCode Status;
    // Adds the openssl root to S's roots, explicitly trusted, so the saved root list has something
    // in it.
    S.RootCertificates().AddCertificate(Root.Get(), true, false, Status);
    asn1test::TTempDir Dir;
    const std::string RootFile = (Dir.Path / "Root.scl").string();
    // S's own root signs the root list written to the file.
    ASSERT_TRUE(S.SaveRootCertsToFile(RootFile));
    TServer Reader;
    // Reader, like every TServer, accepts any root it is asked about, so the list signed by S's
    // root loads.
    Reader.LoadRootCertsFromFile(RootFile);
    EXPECT_TRUE(Holds(Reader.RootCertificates(), Pki().Bytes("root.cer")));

    // Without a certificate that may sign: false, and no file changes.
    TServer NoSigner;
    NoSigner.RootCertificates().AddCertificate(Root.Get(), true, false, Status);
    NoSigner.TrustedCertificates().AddCertificate(Node(Pki().Bytes("leaf.cer")).Get(), true, false, Status);
    WriteFile(RootFile, "before");
    EXPECT_FALSE(NoSigner.SaveRootCertsToFile(RootFile));
    EXPECT_EQ(ReadFile(RootFile), "before");
    TBytes Nothing;
    EXPECT_FALSE(NoSigner.SaveTrustedCertsToStream(Nothing));
    EXPECT_EQ(Nothing.Size(), 0);
}

// The binary properties as a form stores them: each one that is stored
// reads back into a new server.
TEST(SimpleServer, BinaryPropertiesRoundTrip) {
    NEED_PKI();
    TServerWithRoot S;
    x509::TCertStatusCode Status;
    S.TrustedCertificates().AddCertificate(Node(Pki().Bytes("leaf.cer")).Get(), true, false, Status);
    const std::vector<std::string> All = {"InternalRootCerts", "InternalPrivateKeyRing", "InternalMyCerts",
                                          "InternalTrustedCerts"};
    // The names of the stored binary properties, in the order they are reported.
    EXPECT_EQ(S.StoredBinaryProperties(), All);
    TServer Copy;
    // The ring is read first, because own certificates load only when their keys are already in
    // the ring. Root certificates are not copied.
    for (const char* Name : {"InternalPrivateKeyRing", "InternalMyCerts", "InternalTrustedCerts"}) {
        TBytes Form;
        S.WriteBinaryProperty(Name, Form);
        ASSERT_GT(Form.Size(), 0) << Name;
        Form.SetPosition(0);
        Copy.ReadBinaryProperty(Name, Form);
    }
    // Loaded finishes the read; afterwards the trusted leaf also appears in the component's
    // collected store.
    Copy.Loaded();
    EXPECT_TRUE(Holds(Copy.TrustedCertificates(), Pki().Bytes("leaf.cer")));
    EXPECT_TRUE(Holds(Copy.CorvexII().CollectedCertificates(), Pki().Bytes("leaf.cer")));
    EXPECT_TRUE(Holds(Copy.MyCertificates(), S.RootDer()));

    // A store whose certificates come from elsewhere is not stored.
    TServer Source;
    TServer Consumer;
    // Once the root store takes its certificates from another server, InternalRootCerts is no
    // longer among the stored properties.
    Consumer.RootCertificates().SetCertSource(&Source);
    const std::vector<std::string> Rest = {"InternalPrivateKeyRing", "InternalMyCerts", "InternalTrustedCerts"};
    EXPECT_EQ(Consumer.StoredBinaryProperties(), Rest);
    Consumer.RootCertificates().SetCertSource(nullptr);
}

TEST(SimpleServer, UserListMustKeepIssuedCertificates) {
    // TPlain lacks the issued-certificates interface; TIssued provides it and returns itself.
    struct TPlain : x509::TX509TrustedCertificates {};
    struct TIssued : x509::TX509TrustedCertificates, IIssuedCertificates {
        x509::TX509TrustedCertificates* IssuedCertificates() override { return this; }
    };
    TSimpleTLSInternalServer S;
    TPlain Plain;
    TIssued Issued;
    // A list with the interface is kept; one without it leaves the user list null.
    S.SetUserList(&Issued);
    EXPECT_NE(S.UserList(), nullptr);
    S.SetUserList(&Plain);
    EXPECT_EQ(S.UserList(), nullptr);
}

TEST(SimpleServer, RegisteredPathNameIsForDesignTime) {
    asn1test::TTempDir Dir;
    // The registry is kept in the temporary directory, so the test writes nothing outside it.
    platform::SetRegistryFolder(Dir.Path.string());
    {
        platform::TRegistry Reg;
        // Creates the certificate-manager paths key and maps the name "Office" to a folder.
        ASSERT_TRUE(TCxCertMgrPaths::Create(Reg));
        Reg.WriteString("Office", "/srv/certs");
    }
    TSimpleTLSInternalServer S;
    // Outside design time the setter raises and the name stays empty.
    EXPECT_EQ(ExpectFailure([&] { S.SetRegisteredPathName("Office"); }),
              "This property can be set at design time only");
    EXPECT_EQ(S.RegisteredPathName(), "");
    S.SetDesigning(true);
    // An unknown name raises even at design time and leaves the name empty.
    EXPECT_EQ(ExpectFailure([&] { S.SetRegisteredPathName("Elsewhere"); }),
              "The file path for Elsewhere could not be found");
    EXPECT_EQ(S.RegisteredPathName(), "");
    // "office" finds "Office", so the lookup ignores letter case. The three store files are then
    // Root.scl, User.scl and Collected.scl in the mapped folder.
    S.SetRegisteredPathName("office");
    EXPECT_EQ(S.RootCertsFileName(), "/srv/certs/Root.scl");
    EXPECT_EQ(S.MyCertsFileName(), "/srv/certs/User.scl");
    EXPECT_EQ(S.TrustedCertsFileName(), "/srv/certs/Collected.scl");
}

// ------------------------------------------------------------------ new certificates

struct TDerFile {
    // Writes Der to Name inside Dir when built; a second object with the same name overwrites the
    // file.
    std::string Path;
    TDerFile(const asn1test::TTempDir& Dir, const std::string& Name, const std::string& Der)
        : Path((Dir.Path / Name).string()) {
        WriteFile(Path, Der);
    }
};

// Roots, certificates, requests and certificates from requests made here
// are read, and verified, by openssl.
TEST(NewCertificates, OpenSSLAcceptsWhatIsMade) {
    NEED_PKI();
    asn1test::TTempDir Dir;
    // Runs openssl inside Dir with stderr merged into the output. The test fails when the command
    // fails, and the output is returned either way.
    auto openssl = [&](const std::string& Command) {
        bool ok = false;
        const std::string Out = RunCommand("cd " + Dir.Path.string() + " && openssl " + Command + " 2>&1", &ok);
        EXPECT_TRUE(ok) << Command << "\n" << Out;
        return Out;
    };
    TServerWithRoot S;
    TDerFile Root(Dir, "root.cer", S.RootDer());
    // The server handed the dialog the node of the root it stored.
    EXPECT_EQ(S.RootDlg.Root, S.RootDlg.Cert.DataNode) << "the dialog is given the new root";
    EXPECT_TRUE(Holds(S.MyCertificates(), S.RootDer()));
    openssl("x509 -inform DER -in root.cer -out root.pem");
    // The root verifies against itself, so openssl takes it as a self-signed CA.
    openssl("verify -CAfile root.pem root.pem");

    // Certificates under the root, RSA and EC, with serials from the store.
    struct TCase {
        const char* Algorithm;
        int32_t Bits;
    } Cases[] = {{"1.2.840.113549.1.1.1", 1024}, {pubkey::ECPublicKeyOID, 384}};
    std::vector<std::string> Serials;
    for (const TCase& C : Cases) {
        TFakeDlg D(nccCert, u"Member", false);
        D.Algorithm = C.Algorithm;
        D.Bits = C.Bits;
        D.Issuer = &S.RootDlg.Cert;
        TBytes Out;
        D.Output = &Out;
        // With an output stream set, the DER goes to the stream and no dialog is shown.
        S.CreateNewCertificate(&D);
        // member.cer is overwritten in each round, and each round's certificate must verify under
        // the root.
        TDerFile F(Dir, "member.cer", Out.DataString());
        openssl("x509 -inform DER -in member.cer -out member.pem");
        openssl("verify -CAfile root.pem member.pem");
        EXPECT_TRUE(Holds(S.MyCertificates(), Out.DataString()));
        // Each certificate's serial is kept so the two can be compared below.
        Serials.push_back(D.Cert.SerialNumber()->GetValue());
    }
    EXPECT_NE(Serials[0], Serials[1]) << "each certificate gets the next serial";

    // A request: version 0, signed by its own new key.
    TFakeDlg Q(nccCertReq, u"Asking", false);
    TBytes Req;
    Q.Output = &Req;
    S.CreateNewCertificate(&Q);
    TDerFile R(Dir, "ask.p10", Req.DataString());
    // -verify checks the request's signature against the public key it carries.
    openssl("req -inform DER -in ask.p10 -verify -noout");
    // openssl prints version 0 as "Version: 1 (0x0)".
    EXPECT_NE(openssl("req -inform DER -in ask.p10 -noout -text").find("Version: 1 (0x0)"), std::string::npos);

    // A certificate for openssl's request (its key as a subject public key
    // info), kept among the issued ones.
    const std::string TheirKey =
        Pki().Run("openssl req -inform DER -in other.p10 -noout -pubkey | openssl pkey -pubin -outform DER");
    ASSERT_FALSE(TheirKey.empty());
    x509::TSubjectPublicKeyInfo Theirs;
    TBytes TheirStream(TheirKey);
    Theirs.LoadFromStream(TheirStream);
    // Signs with S's root and copies the requester's key into the dialog.
    auto ForTheirRequest = [&](TFakeDlg& D) {
        D.Issuer = &S.RootDlg.Cert;
        D.RequestKey = std::make_unique<x509::TSubjectPublicKeyInfo>();
        D.RequestKey->Assign(&Theirs);
    };
    TFakeDlg FromReq(nccCertFromReq, u"Requester", false);
    ForTheirRequest(FromReq);
    x509::TX509TrustedCertificates Issued;
    // The issued store trusts the CAs in S's own store; it receives the certificate made from the
    // request.
    Issued.SetTrustedCACertificates(&S.MyCertificates());
    FromReq.Issued = &Issued;
    TBytes Granted;
    FromReq.Output = &Granted;
    S.CreateNewCertificate(&FromReq);
    TDerFile G(Dir, "granted.cer", Granted.DataString());
    openssl("x509 -inform DER -in granted.cer -out granted.pem");
    openssl("verify -CAfile root.pem granted.pem");
    // The granted certificate carries exactly the requester's public key, not a new one.
    EXPECT_EQ(openssl("x509 -in granted.pem -noout -pubkey"), openssl("req -inform DER -in " + Pki().Path("other.p10") + " -noout -pubkey"));
    EXPECT_EQ(Issued.CertCount(), 1);

    // Without a store of issued certificates that fails.
    TFakeDlg Orphan(nccCertFromReq, u"Requester", false);
    ForTheirRequest(Orphan);
    EXPECT_NE(ExpectFailure([&] { S.CreateNewCertificate(&Orphan); }).find("No IssuedCerts component assigned"),
              std::string::npos);
    // A key size no curve has makes no key.
    TFakeDlg Odd(nccCert, u"Odd", false);
    // No curve matches a 200-bit size, so key creation fails an assertion.
    Odd.Bits = 200;
    Odd.Issuer = &S.RootDlg.Cert;
    EXPECT_THROW(S.CreateNewCertificate(&Odd), platform::EAssertionFailed);
}

// Without an output stream the object is shown armoured; "Save File" asks
// for a name and writes the DER there.
TEST(NewCertificates, ShownInTheExportFormAndSaved) {
    asn1test::TTempDir Dir;
    struct TSeen {
        std::string Text, Title, Filter, Ext;
    } Seen;
    // Answer is what the export dialog returns; mrFile leads on to the save dialog.
    int Answer = mrFile;
    SetExportDialog([&](const std::string& Text) {
        Seen.Text = Text;
        return Answer;
    });
    // Records what it was asked and names the file saved.<Ext> inside Dir, returning true as if
    // confirmed.
    SetSaveFileDialog([&](const std::string& Title, const std::string& Filter, const std::string& Ext,
                          std::string& FileName) {
        Seen.Title = Title;
        Seen.Filter = Filter;
        Seen.Ext = Ext;
        FileName = (Dir.Path / ("saved." + Ext)).string();
        return true;
    });
    // A request and a template need no issuer, so a server without a root is enough.
    TServer S;
    struct TCase {
        TNewCertCreateEnum Type;
        const char* Begin;
        const char* Title;
        const char* Filter;
        const char* Ext;
    } Cases[] = {
        {nccCertReq, "-----BEGIN CERTIFICATE REQUEST-----", "Save Certificate Request",
         "PKCS#10 Request (*.p10)|*.p10", "p10"},
        {nccTemplate, "-----BEGIN CERTIFICATE TEMPLATE-----", "Save Certificate", "Certificate (*.cer)|*.cer", "cer"},
    };
    for (const TCase& C : Cases) {
        TFakeDlg D(C.Type, u"Shown", false);
        // Both the record and the answer are reset so each case sees only its own calls.
        Seen = {};
        Answer = mrFile;
        S.CreateNewCertificate(&D);
        // rfind at position 0 checks that the shown text starts with the armour header.
        EXPECT_EQ(Seen.Text.rfind(C.Begin, 0), 0u) << Seen.Text;
        EXPECT_EQ(Seen.Title, C.Title);
        EXPECT_EQ(Seen.Filter, C.Filter);
        EXPECT_EQ(Seen.Ext, C.Ext);
        // A request case saves the request node; a template saves the certificate node.
        const asn1::TASN1Struct* Made = C.Type == nccCertReq ? D.Request.DataNode : D.Cert.DataNode;
        // The saved file holds the created object's DER.
        EXPECT_EQ(ReadFile(Dir.Path / (std::string("saved.") + C.Ext)), const_cast<asn1::TASN1Struct*>(Made)->ToDER());
        // Closed otherwise: nothing is asked or saved.
        std::filesystem::remove(Dir.Path / (std::string("saved.") + C.Ext));
        Seen = {};
        // With mrOk the export form just closes: no save dialog and no file.
        Answer = mrOk;
        TFakeDlg Again(C.Type, u"Shown", false);
        S.CreateNewCertificate(&Again);
        EXPECT_TRUE(Seen.Title.empty());
        EXPECT_FALSE(std::filesystem::exists(Dir.Path / (std::string("saved.") + C.Ext)));
    }
    // A template is neither signed nor stored.
    TFakeDlg T(nccTemplate, u"Template", false);
    // Cancelling the export leaves the template neither signed nor put into the own store.
    Answer = mrCancel;
    S.CreateNewCertificate(&T);
    EXPECT_EQ(S.MyCertificates().CertCount(), 0);
    EXPECT_EQ(T.Cert.Signature()->DataLength(), 0);
    // The hooks are cleared so later tests do not call into this test's lambdas.
    SetExportDialog(nullptr);
    SetSaveFileDialog(nullptr);
}

// The certificate manager's export goes through the server's PKCS #12 export.
TEST(NewCertificates, CertificateManagerExportsToPKCS12) {
    NEED_PKI();
    TServer S;
    S.ImportFromPKCS12(Pki().Path("leaf.p12"), Password("secret").Get());
    // The export is called through the certificate-manager interface the server implements.
    ICertMgrServer& Mgr = S;
    asn1test::TTempDir Dir;
    const std::string File = (Dir.Path / "out.p12").string();
    // The new file is protected with "again", not the password it was imported with.
    Mgr.ExportCertificateToPKCS12(File, Password("again").Get(), u"", u"", nullptr);
    bool ok = false;
    const std::string Out =
        RunCommand("openssl pkcs12 -legacy -in " + File + " -passin pass:again -nokeys -clcerts 2>/dev/null", &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(Out.find("CN = leaf.test"), std::string::npos) << Out;
}

}  // namespace
