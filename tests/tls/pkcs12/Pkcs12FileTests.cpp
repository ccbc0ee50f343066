// PKCS #12 files both ways with the openssl command: files it writes with
// the schemes we have open here, files we write open there, files with
// schemes we lack are refused with their names; damaged files and wrong
// passwords fail cleanly and leave the caller's lists as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "pubkey/MpIF.h"
#include "tests/tls/pkcs12/Pkcs12TestSupport.h"
#include "tls/Pkcs12.h"
#include "tls/Pkcs12Internal.h"

using namespace tls;
using namespace p12test;
using asn1::TASN1Struct;
using asn1test::ReadFile;
using asn1test::RunCommand;
using asn1test::WriteFile;
using crypto::ISecretKeyRef;
using Holder = asn1test::TNodeHolder;

namespace {

// A small PKI made once: root, intermediate and leaf (RSA), a CRL of the
// root, and the leaf key as a PKCS #1 RSAPrivateKey.
struct TPki {
    // Null when the openssl command is missing; otherwise every file is written and every command
    // is run inside this directory.
    std::unique_ptr<asn1test::TTempDir> Dir;
    // True only when all keys, certificates and the CRL were made and each DER export came back
    // non-empty.
    bool Ok = false;
    std::string Root, Intermediate, Leaf, Crl, LeafKey;  // DER

    std::string Path(const std::string& Name) const { return Dir->Path.string() + "/" + Name; }
    // Runs Command from inside the PKI directory, so relative file names resolve there, and
    // reports only whether it succeeded.
    bool Run(const std::string& Command) {
        bool ok = false;
        RunCommand("cd " + Dir->Path.string() + " && " + Command, &ok);
        return ok;
    }
    // Returns the command's output, or an empty string on failure; each caller checks for
    // emptiness to detect errors.
    std::string Der(const std::string& Command) {
        bool ok = false;
        std::string out = RunCommand("cd " + Dir->Path.string() + " && " + Command, &ok);
        return ok ? out : std::string();
    }

    TPki() {
        // Without openssl the PKI stays empty with Ok false, and every test using REQUIRE_PKI is
        // skipped.
        if (!asn1test::HaveOpenSSL()) return;
        Dir = std::make_unique<asn1test::TTempDir>();
        WriteFile(Path("ca.ext"), "basicConstraints=critical,CA:true\nsubjectKeyIdentifier=hash\n");
        WriteFile(Path("leaf.ext"), "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
        // openssl ca -gencrl needs the database file and CRL-number file this config names, so
        // both are created before the chain runs.
        WriteFile(Path("ca.cnf"), "[ca]\ndefault_ca=c\n[c]\ndatabase=index.txt\ncrlnumber=crlnumber\n"
                                  "default_md=sha256\ndefault_crl_days=30\n");
        WriteFile(Path("index.txt"), "");
        WriteFile(Path("crlnumber"), "01\n");
        const std::string newKey = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ";
        // The chain of && stops at the first failing command: three keys, a self-signed root, an
        // intermediate signed by the root, a leaf signed by the intermediate, the chain file and
        // the root's CRL.
        Ok = Run(newKey + "root.key") && Run(newKey + "int.key") && Run(newKey + "leaf.key") &&
             Run("openssl req -x509 -key root.key -subj /CN=Root -days 30 -addext "
                 "basicConstraints=critical,CA:true -out root.pem") &&
             Run("openssl req -new -key int.key -subj /CN=Intermediate -out int.csr") &&
             Run("openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 "
                 "-extfile ca.ext -out int.pem") &&
             Run("openssl req -new -key leaf.key -subj /CN=Leaf -out leaf.csr") &&
             Run("openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -set_serial 3 -days 30 "
                 "-extfile leaf.ext -out leaf.pem") &&
             Run("cat int.pem root.pem > chain.pem") &&
             Run("openssl ca -gencrl -config ca.cnf -keyfile root.key -cert root.pem -out root.crl");
        if (!Ok) return;
        Root = Der("openssl x509 -in root.pem -outform DER");
        Intermediate = Der("openssl x509 -in int.pem -outform DER");
        Leaf = Der("openssl x509 -in leaf.pem -outform DER");
        Crl = Der("openssl crl -in root.crl -outform DER");
        // -traditional makes openssl write the key as PKCS #1 RSAPrivateKey, the form RSAKeyOf
        // returns, so the two can be compared byte for byte.
        LeafKey = Der("openssl rsa -in leaf.key -traditional -outform DER");
        Ok = !Root.empty() && !Intermediate.empty() && !Leaf.empty() && !Crl.empty() && !LeafKey.empty();
    }

    // openssl pkcs12 -export of the leaf with its chain; empty when refused.
    std::string Export(const std::string& Options, const std::string& Pass) {
        // The key and leaf are the same for every export; only Options and the password change. A
        // refusal by openssl returns an empty string, which the callers assert against.
        if (!Run("openssl pkcs12 -export " + Options + " -inkey leaf.key -in leaf.pem -certfile chain.pem "
                 "-name Leaf -passout pass:'" + Pass + "' -out export.p12"))
            return {};
        return ReadFile(Path("export.p12"));
    }
};

// Built once, on first use, and shared by every test, so the key generation and openssl calls
// happen only once per run.
TPki& Pki() {
    static TPki p;
    return p;
}

// Skips when there is no PKI; otherwise the legacy providers must load, since the -legacy schemes
// depend on them.
#define REQUIRE_PKI()                                                     \
    if (!Pki().Ok) GTEST_SKIP() << "the openssl command is not available"; \
    ASSERT_TRUE(LoadLegacyProviders())

// Decodes the PrivateKeyInfo, extracts the RSA key, and checks that it converts into a usable IF
// private key before freeing it. Returns the RSAPrivateKey DER, or an empty string if decoding or
// extraction fails.
std::string RSAKeyOf(const TPKCS12Key& Key) {
    Holder pki(detail12::DecodeFront(Key.PrivateKeyInfo.view(), true)), rsa;
    if (!pki.Node || !ExtractRSAPrivateKey(pki.Node, rsa.Node)) return {};
    pubkey::TIFPrivateKey usable;
    usable.PType = pubkey::ifRSA1;
    EXPECT_TRUE(pubkey::RSAPrivateKeyToIFPrivateKey(rsa.Node, usable));
    pubkey::IFDeallocPrivateKey(usable);
    return rsa.Node->ToDER();
}

// Expects the file to open; a failure is recorded by EXPECT, and the contents read so far are
// still returned.
TPKCS12Contents Read(const std::string& File, const std::string& Pass) {
    TPKCS12Contents c;
    EXPECT_TRUE(ReadPKCS12(File, Password(Pass).Get(), nullptr, c));
    return c;
}

// The message of the refusal; empty when the file opened.
std::string Refusal(const std::string& File, const std::string& Pass) {
    TPKCS12Contents c;
    try {
        ReadPKCS12(File, Password(Pass).Get(), nullptr, c);
    } catch (const EPKCS12Error& e) {
        EXPECT_TRUE(c.Empty());
        return e.what();
    }
    return {};
}

// Writes the leaf key with local key ID 01 00 00 00. The leaf certificate carries that same ID and
// the name Leaf; the item flagged true is the CRL; the other two certificates carry no attributes.
std::string OurFile(const std::string& Pass, int32_t Iterations) {
    Holder rsa(detail12::DecodeFront(Pki().LeafKey, true));
    std::vector<TPKCS12WriteItem> items = {{false, Pki().Leaf, std::string("\1\0\0\0", 4), u"Leaf"},
                                           {true, Pki().Crl, {}, {}},
                                           {false, Pki().Intermediate, {}, {}},
                                           {false, Pki().Root, {}, {}}};
    return WritePKCS12(rsa.Node, 0xA0, Password(Pass).Get(), std::string("\1\0\0\0", 4),
                       u"Microsoft RSA SChannel Cryptographic Provider", u"AB CD", items, Iterations);
}

}  // namespace

// Every scheme of ours that openssl writes, with its MAC variants.
TEST(Pkcs12File, FilesOfOpensslOpenHere) {
    REQUIRE_PKI();
    const char* rows[] = {
        "-legacy",
        "-legacy -certpbe PBE-SHA1-RC4-128 -keypbe PBE-SHA1-RC4-40",
        "-legacy -certpbe PBE-SHA1-RC2-128 -keypbe PBE-SHA1-2DES",
        "-legacy -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-RC2-40 -iter 1",
        "-legacy -nomaciter -noiter",
        "-legacy -macalg md5",
        "-legacy -keypbe NONE -certpbe NONE",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        // Each row gets its own password from the row's first 12 characters; "-legacy" is shorter
        // than 12 and is used whole, so "pass -legacy".
        const std::string pass = "pass " + std::string(row).substr(0, 12);
        std::string file = Pki().Export(row, pass);
        ASSERT_FALSE(file.empty());
        TPKCS12Contents c = Read(file, pass);
        // Exactly one key must come back, with the same PKCS #1 bytes openssl was given, and the
        // leaf certificate must share that key's local key ID.
        ASSERT_EQ(c.Keys.size(), 1u);
        EXPECT_EQ(Hex(RSAKeyOf(c.Keys[0])), Hex(Pki().LeafKey));
        EXPECT_EQ(c.Keys[0].FriendlyName, u"Leaf");
        ASSERT_EQ(c.Certificates.size(), 3u);
        EXPECT_EQ(c.Certificates[0].DER, Pki().Leaf);
        EXPECT_EQ(c.Certificates[0].LocalKeyID, c.Keys[0].LocalKeyID);
        EXPECT_FALSE(c.Keys[0].LocalKeyID.empty());
        // The order of the root and intermediate after the leaf is not fixed, so each must appear
        // exactly once among the two.
        std::vector<std::string> chain = {c.Certificates[1].DER, c.Certificates[2].DER};
        EXPECT_TRUE(std::count(chain.begin(), chain.end(), Pki().Root) == 1 &&
                    std::count(chain.begin(), chain.end(), Pki().Intermediate) == 1);
        // Appending one character to the password must be refused with the wrong-password message.
        EXPECT_NE(Refusal(file, pass + "x").find("password is wrong"), std::string::npos);
    }
}

// Schemes we lack are refused by name, before anything is decrypted.
TEST(Pkcs12File, SchemesWeLackAreRefusedByName) {
    REQUIRE_PKI();
    const struct {
        const char* Options;
        const char* Named;
    } rows[] = {
        {"", "SHA-256"},  // OpenSSL 3's default: PBES2 with AES-256, SHA-256 MAC
        {"-macalg sha1", "PBES2 (PBKDF2 with HMAC-SHA-256, AES-256-CBC)"},
        {"-legacy -macalg sha256", "SHA-256"},
        {"-legacy -macalg sha512", "SHA-512"},
        {"-macalg sha1 -certpbe PBE-SHA1-3DES -keypbe AES-128-CBC", "AES-128-CBC"},
        {"-legacy -nomac", "no integrity MAC"},
    };
    // Each refusal must start with the common prefix and must name the scheme or MAC that is not
    // supported.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Options);
        std::string file = Pki().Export(row.Options, "pw");
        ASSERT_FALSE(file.empty());
        std::string why = Refusal(file, "pw");
        EXPECT_NE(why.find(row.Named), std::string::npos) << why;
        EXPECT_EQ(why.rfind("Could not open the PKCS #12 file: ", 0), 0u) << why;
    }
}

// The files published with python3-cryptography-vectors, where installed.
TEST(Pkcs12File, PublishedFiles) {
    // Skipped unless the vector package is installed at this path. One file must open and the
    // other must be refused by name.
    const std::string dir = "/usr/lib/python3/dist-packages/cryptography_vectors/pkcs12/";
    if (!std::filesystem::exists(dir + "cert-rc2-key-3des.p12")) GTEST_SKIP() << "vectors not installed";
    TPKCS12Contents c = Read(ReadFile(dir + "cert-rc2-key-3des.p12"), "cryptography");
    EXPECT_EQ(c.Keys.size(), 1u);
    EXPECT_EQ(c.Certificates.size(), 1u);
    std::string why = Refusal(ReadFile(dir + "cert-key-aes256cbc.p12"), "cryptography");
    EXPECT_NE(why.find("PBES2 (PBKDF2 with HMAC-SHA-1, AES-256-CBC)"), std::string::npos) << why;
}

// What we write opens in openssl with the schemes and attributes we chose.
TEST(Pkcs12File, OurFilesOpenInOpenssl) {
    REQUIRE_PKI();
    const std::string pass = "s3cret pass";
    // 2000 iterations make the count visible in openssl's -info output for the MAC and for both
    // encryption schemes checked below.
    WriteFile(Pki().Path("ours.p12"), OurFile(pass, 2000));
    bool ok = false;
    std::string info = RunCommand("cd " + Pki().Dir->Path.string() +
                                      " && { openssl pkcs12 -in ours.p12 -legacy -info -nodes -passin pass:'" + pass +
                                      "' -out ours.pem 2>&1; }",
                                  &ok);
    ASSERT_TRUE(ok) << info;
    EXPECT_NE(info.find("MAC: sha1, Iteration 2000"), std::string::npos) << info;
    EXPECT_NE(info.find("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2000"), std::string::npos)
        << info;
    EXPECT_NE(info.find("PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2000"), std::string::npos)
        << info;
    std::string pem = ReadFile(Pki().Path("ours.pem"));
    EXPECT_NE(pem.find("friendlyName: AB CD"), std::string::npos) << pem;
    EXPECT_NE(pem.find("friendlyName: Leaf"), std::string::npos) << pem;
    EXPECT_NE(pem.find("localKeyID: 01 00 00 00"), std::string::npos) << pem;
    std::vector<std::string> certs = asn1test::PemBlocks(pem, "CERTIFICATE");
    EXPECT_EQ(certs, (std::vector<std::string>{Pki().Leaf, Pki().Intermediate, Pki().Root}));
    // Both keys are passed through openssl pkey, so the comparison does not depend on the PEM form
    // each side uses.
    EXPECT_EQ(Hex(Pki().Der("openssl pkey -in ours.pem -outform DER")),
              Hex(Pki().Der("openssl pkey -in leaf.key -outform DER")));
    // The oracle itself refuses a wrong password.
    EXPECT_FALSE(Pki().Run("openssl pkcs12 -in ours.p12 -legacy -nodes -passin pass:wrong -out x.pem"));
}

// Written and read here: the same key, certificates, CRL and attributes;
// the CRL bag carries the CRL type, and a bag with the certificate type
// (files of older versions) reads as well.
TEST(Pkcs12File, RoundTripAndCrlBagType) {
    // Three iterations are enough for a round trip. The key's friendly name is AB CD, and the leaf
    // certificate's name is Leaf.
    REQUIRE_PKI();
    std::string file = OurFile("pw", 3);
    TPKCS12Contents c = Read(file, "pw");
    ASSERT_EQ(c.Keys.size(), 1u);
    EXPECT_EQ(Hex(RSAKeyOf(c.Keys[0])), Hex(Pki().LeafKey));
    EXPECT_EQ(c.Keys[0].LocalKeyID, std::string("\1\0\0\0", 4));
    EXPECT_EQ(c.Keys[0].FriendlyName, u"AB CD");
    ASSERT_EQ(c.Certificates.size(), 3u);
    EXPECT_EQ(c.Certificates[0].LocalKeyID, std::string("\1\0\0\0", 4));
    EXPECT_EQ(c.CRLs, std::vector<std::string>{Pki().Crl});

    // The CRL type OID in the bag's DER is overwritten with the certificate type OID. Extracting
    // the changed bag must still give back the original CRL.
    Holder crl(detail12::DecodeFront(Pki().Crl, true)), bag, back;
    BuildCRLBag(crl.Node, bag.Node);
    std::string der = bag.Node->ToDER();
    const std::string crlType = asn1::DottedToOID(id_x509CRL), certType = asn1::DottedToOID(id_x509Certificate);
    size_t at = der.find(crlType);
    ASSERT_NE(at, std::string::npos);
    der.replace(at, crlType.size(), certType);
    Holder old(detail12::DecodeFront(der, true));
    ASSERT_TRUE(ExtractCRL(old.Node, back.Node));
    EXPECT_EQ(back.Node->ToDER(), Pki().Crl);
    // A certificate bag of the SDSI type is no X.509 certificate.
    Holder cert(detail12::DecodeFront(Pki().Leaf, true)), certBag;
    BuildCertBag(cert.Node, "id", u"", certBag.Node);
    std::string sdsi = certBag.Node->ToDER();
    const std::string sdsiType = asn1::DottedToOID(id_sdsiCertificate);
    // Here the certificate type OID becomes the SDSI type: the changed bag is refused, while the
    // unchanged bag still gives its certificate and the ID "id".
    sdsi.replace(sdsi.find(certType), certType.size(), sdsiType);
    Holder sdsiBag(detail12::DecodeFront(sdsi, true));
    std::string id;
    EXPECT_FALSE(ExtractCertificate(sdsiBag.Node, back.Node, id));
    EXPECT_TRUE(ExtractCertificate(certBag.Node, back.Node, id));
    EXPECT_EQ(id, "id");
}

// A wrong password, for the MAC or only for a key inside, leaves the
// caller's lists as they were; the password may come from a prompt.
TEST(Pkcs12File, WrongPasswordAndPrompt) {
    REQUIRE_PKI();
    std::string file = OurFile("right", 1);
    TPKCS12Contents c;
    // A pre-filled entry shows that a failed read neither clears nor appends to the caller's
    // lists.
    c.CRLs.push_back("kept");
    EXPECT_THROW(ReadPKCS12(file, Password("wrong").Get(), nullptr, c), EPKCS12Error);
    EXPECT_EQ(c.CRLs, std::vector<std::string>{"kept"});

    // MAC under one password, the key under another.
    Holder rsa(detail12::DecodeFront(Pki().LeafKey, true)), pki, bag, safe, ci, pfx;
    BuildRSAPrivateKeyInfo(rsa.Node, 0xA0, pki.Node);
    // The key bag is encrypted under "other", its content info is left unencrypted (pbeNone), and
    // the PFX MAC uses "right". So the MAC verifies but decrypting the key fails.
    BuildKeyBag(pki.Node, Password("other").Get(), "k", bag.Node, pbeSHA1_3DES3, 1, u"csp", u"");
    asn1::ASN1NewNode(safe.Node, asn1::clsUniversal, true, 16);
    asn1::ASN1AddItemCopy(safe.Node, bag.Node);
    SafeContentsToContentInfo(safe.Node, nullptr, 1, ci.Node, pbeNone);
    asn1::ASN1NewNode(safe.Node, asn1::clsUniversal, true, 16);
    asn1::ASN1AddItemCopy(safe.Node, ci.Node);
    BuildPFX(safe.Node, Password("right").Get(), 1, pfx.Node);
    try {
        ReadPKCS12(pfx.Node->ToDER(), Password("right").Get(), nullptr, c);
        ADD_FAILURE() << "opened";
    } catch (const EPKCS12Error& e) {
        EXPECT_NE(std::string(e.what()).find("password is wrong"), std::string::npos) << e.what();
    }
    EXPECT_EQ(c.CRLs, std::vector<std::string>{"kept"});

    int asked = 0;
    // Builds a prompt that counts its calls and sets a password only when Given is non-null. A
    // prompt that sets none makes the read return false, without an exception.
    auto prompt = [&](const char* Given) {
        return [&asked, Given](void*, ISecretKeyRef& Pw) {
            ++asked;
            if (Given) Pw = Password(Given);
        };
    };
    EXPECT_FALSE(ReadPKCS12(file, nullptr, prompt(nullptr), c));
    EXPECT_EQ(c.CRLs, std::vector<std::string>{"kept"});
    EXPECT_TRUE(ReadPKCS12(file, nullptr, prompt("right"), c));
    // One call per prompted read: the read that got no password and the read that got "right".
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(c.Certificates.size(), 3u);
    // Neither a password nor a prompt is given, and that read throws.
    EXPECT_THROW(ReadPKCS12(file, nullptr, nullptr, c), EPKCS12Error);
}

// The MAC's own edge cases: none without a password, a digest whose length
// does not fit its hash, an iteration count left out (one iteration).
TEST(Pkcs12File, MacEdgeCases) {
    Holder safe, pfx, out;
    asn1::ASN1NewNode(safe.Node, asn1::clsUniversal, true, 16);
    // Without a password the PFX has only two items, with no MAC data, and verification refuses it
    // as having no integrity MAC.
    BuildPFX(safe.Node, nullptr, 1, pfx.Node);
    EXPECT_EQ(detail12::Count(pfx.Node), 2);
    std::string why;
    EXPECT_FALSE(VerifyPFX(pfx.Node, Password("x").Get(), out.Node, &why));
    EXPECT_NE(why.find("no integrity MAC"), std::string::npos) << why;

    BuildPFX(safe.Node, Password("x").Get(), 1, pfx.Node);
    // With one iteration the MAC data holds only two items, because the iteration count is left
    // out.
    EXPECT_EQ(detail12::Count(detail12::Item(pfx.Node, 2)), 2);  // no iterations written for 1
    EXPECT_TRUE(VerifyPFX(pfx.Node, Password("x").Get(), out.Node, &why)) << why;
    ASSERT_TRUE(out.Node);
    EXPECT_FALSE(VerifyPFX(pfx.Node, Password("y").Get(), out.Node, &why));

    // The same authenticated safe under an MD5 MAC of 20 bytes.
    Holder md(nullptr);
    // A PFX built by hand from version 3, the same authenticated safe and an MD5 MAC of 20 bytes.
    // MD5 digests are 16 bytes, so the length is refused.
    asn1::ASN1NewNode(md.Node, asn1::clsUniversal, true, 16);
    detail12::AddInteger(md.Node, 3);
    detail12::AddCopy(md.Node, detail12::Item(pfx.Node, 1));
    TASN1Struct* macData = detail12::AddSequence(md.Node);
    TASN1Struct* mac = detail12::AddSequence(macData);
    detail12::AddOID(detail12::AddSequence(mac), "1.2.840.113549.2.5");
    detail12::AddOctets(mac, std::string(20, 'm'));
    detail12::AddOctets(macData, "salt");
    EXPECT_FALSE(VerifyPFX(md.Node, Password("x").Get(), out.Node, &why));
    EXPECT_NE(why.find("wrong length for MD5"), std::string::npos) << why;
}

// An attribute whose value is not a SET makes the whole bag unreadable.
TEST(Pkcs12File, BadAttributeRefusesBag) {
    REQUIRE_PKI();
    Holder cert(detail12::DecodeFront(Pki().Leaf, true)), bag, back;
    BuildCertBag(cert.Node, "id", u"Name", bag.Node);
    std::string der = bag.Node->ToDER();
    const std::string oid = asn1::DottedToOID(id_friendlyName);
    size_t at = der.find(oid);
    ASSERT_NE(at, std::string::npos);
    // The byte after the friendly-name OID must be the SET tag 0x31; changing it to the SEQUENCE
    // tag 0x30 breaks only that attribute's value.
    ASSERT_EQ(der[at + oid.size()], '\x31');
    der[at + oid.size()] = '\x30';
    Holder bad(detail12::DecodeFront(der, true));
    std::string id;
    EXPECT_FALSE(ExtractCertificate(bad.Node, back.Node, id));
    EXPECT_TRUE(ExtractCertificate(bag.Node, back.Node, id));
}

// Hand-made structures that break the layout at one place each are refused
// by the routine that reads them.
TEST(Pkcs12File, MalformedStructuresAreRefused) {
    // An algorithm identifier with an eight-byte salt and one iteration, shared by the shrouded
    // bags and the encrypted content infos below.
    const std::string pbe3 = Tlv(0x30, Oid("1.2.840.113549.1.12.1.3") + Tlv(0x30, Tlv(4, "saltsalt") + Tlv(2, "\x01")));
    const std::string shrouded = Oid(id_pkcs8ShroudedKeyBag);
    const struct {
        const char* What;
        std::string Bag;
    } bags[] = {
        {"no encrypted key", Tlv(0x30, shrouded + Tlv(0xA0, Tlv(0x30, pbe3)))},
        {"encrypted key not whole blocks", Tlv(0x30, shrouded + Tlv(0xA0, Tlv(0x30, pbe3 + Tlv(4, "1234567"))))},
        {"encrypted key garbage", Tlv(0x30, shrouded + Tlv(0xA0, Tlv(0x30, pbe3 + Tlv(4, "12345678"))))},
        {"algorithm not a sequence", Tlv(0x30, shrouded + Tlv(0xA0, Tlv(0x30, Tlv(4, "x") + Tlv(4, "12345678"))))},
        {"key bag of an INTEGER", Tlv(0x30, Oid(id_keyBag) + Tlv(0xA0, Tlv(2, "\x01")))},
        {"empty value", Tlv(0x30, Oid(id_keyBag) + Tlv(0xA0, ""))},
        {"value not tagged", Tlv(0x30, Oid(id_keyBag) + Tlv(0x30, ""))},
        {"certificate bag without octets", Tlv(0x30, Oid(id_certBag) + Tlv(0xA0, Tlv(0x30, Oid(id_x509Certificate))))},
        {"attributes not a set", Tlv(0x30, Oid(id_keyBag) + Tlv(0xA0, Tlv(0x30, "")) + Tlv(4, "x"))},
    };
    // Each malformed bag must be refused by all three extractors. The key extractor must give a
    // reason, and no output node may be left behind.
    for (const auto& b : bags) {
        Holder bag(detail12::DecodeFront(b.Bag, true)), out;
        ASSERT_TRUE(bag.Node) << b.What;
        std::string id, why;
        std::u16string name;
        EXPECT_FALSE(ExtractPrivateKeyInfo(bag.Node, Password("p").Get(), out.Node, id, name, &why)) << b.What;
        EXPECT_FALSE(why.empty()) << b.What;
        EXPECT_FALSE(ExtractCertificate(bag.Node, out.Node, id)) << b.What;
        EXPECT_FALSE(ExtractCRL(bag.Node, out.Node)) << b.What;
        EXPECT_FALSE(out.Node) << b.What;
    }
    const std::string encrypted = Oid("1.2.840.113549.1.7.6");
    const std::string infos[] = {
        Tlv(0x30, encrypted + Tlv(0xA0, Tlv(0x30, Tlv(2, "\x00")))),
        Tlv(0x30, encrypted + Tlv(0xA0, Tlv(0x30, Tlv(2, "\x00") + Tlv(0x30, Oid("1.2.840.113549.1.7.1") + pbe3)))),
        Tlv(0x30, encrypted +
                      Tlv(0xA0, Tlv(0x30, Tlv(2, "\x00") +
                                              Tlv(0x30, Oid("1.2.840.113549.1.7.1") + pbe3 + Tlv(0x80, "1234567"))))),
        Tlv(0x30, Oid("1.2.840.113549.1.7.1") + Tlv(0xA0, Tlv(0x30, ""))),
        Tlv(0x30, Oid("1.2.840.113549.1.7.1") + Tlv(0xA0, Tlv(4, "\x02\x01\x00"))),
        Tlv(0x30, Oid("1.2.840.113549.1.7.3") + Tlv(0xA0, Tlv(0x30, ""))),
        Tlv(0x30, Oid("1.2.840.113549.1.7.1")),
    };
    // Each content info breaks one place of the encrypted or data layout; the conversion must fail
    // with a reason and leave no output.
    for (const std::string& info : infos) {
        Holder ci(detail12::DecodeFront(info, true)), out;
        ASSERT_TRUE(ci.Node) << Hex(info);
        std::string why;
        EXPECT_FALSE(ContentInfoToSafeContents(ci.Node, Password("p").Get(), out.Node, &why)) << Hex(info);
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(out.Node);
    }
}

// Truncated files, flipped bytes and oversized lengths end in EPKCS12Error
// (or, for a byte the MAC does not cover, in the same contents), nothing else.
TEST(Pkcs12File, DamagedFilesFailCleanly) {
    REQUIRE_PKI();
    const std::string file = OurFile("pw", 1);
    const TPKCS12Contents good = Read(file, "pw");
    // A damaged file either opens with the good file's certificate count and CRLs, or throws
    // EPKCS12Error with nothing added. Any other exception escapes and fails the test.
    auto check = [&](const std::string& Damaged, const std::string& What) {
        TPKCS12Contents c;
        try {
            if (ReadPKCS12(Damaged, Password("pw").Get(), nullptr, c)) {
                EXPECT_EQ(c.Certificates.size(), good.Certificates.size()) << What;
                EXPECT_EQ(c.CRLs, good.CRLs) << What;
            }
        } catch (const EPKCS12Error&) {
            EXPECT_TRUE(c.Empty()) << What;
        }
    };
    // Prefixes at about 150 evenly spaced lengths: a 3000-byte file, for example, is cut every 1 +
    // 3000 / 150 = 21 bytes.
    for (size_t n = 0; n < file.size(); n += 1 + file.size() / 150) check(file.substr(0, n), "cut at " + std::to_string(n));
    for (int i = 0; i < 300; ++i) {
        std::string d = file;
        size_t at = Rng()() % d.size();
        // XOR with a value from 1 to 255 always changes the chosen byte.
        d[at] = char(d[at] ^ (1 + Rng()() % 255));
        check(d, "flip at " + std::to_string(at));
    }
    // Every length field made huge: the outer one and the nested ones.
    for (size_t at : {size_t(1), size_t(5), size_t(9), size_t(20), file.size() - 40}) {
        // One byte at each offset is replaced by a five-byte long-form length; the last offset
        // lies near the file's end, inside nested content.
        std::string d = file.substr(0, at) + "\x84\x7f\xff\xff\xff" + file.substr(at + 1);
        check(d, "length at " + std::to_string(at));
    }
}
