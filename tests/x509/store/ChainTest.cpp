// Chains of depth 1 to 6 with one fault each, judged by the store and by
// `openssl verify`, case by case.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <optional>

#include "tests/x509/store/StoreTestUtil.h"
#include "x509/PkixCert.h"
#include "x509/TrustedCertificatesInternal.h"

using namespace x509;
using namespace storetest;

// Adds the certificate store's startup entries to list.
void MaravelTestStartup(platform::TStartupList& list) { x509::RegisterCertStoreStartup(list); }

namespace {

// OpenSSL extension text for a default CA link. It sets a critical cA TRUE with keyCertSign and
// cRLSign, plus key identifiers. It is also used for the foreign issuer and the flood root.
const char* const kCA =
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid";
const char* const kLeaf =
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nsubjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid\nsubjectAltName=DNS:www.example.com";
// Key identifiers only, ending in a newline. Rows append their own basicConstraints or keyUsage
// lines to it, or leave them out entirely.
const std::string kCAKeyIds = "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
const std::string kLeafKeyIds = kCAKeyIds + "basicConstraints=CA:FALSE\n";

// One certificate of a chain. Ext, Start and End go to TPki::Issue, and the flags choose the
// single deliberate break of the row. Rows may brace-initialize it with Ext alone, as in
// {kCAKeyIds + "..."}.
struct TLink {
    std::string Ext;
    std::string Start = TPki::kStart, End = TPki::kEnd;
    bool Corrupt = false;      // one octet of the signature flipped
    bool ForeignIssuer = false;  // issued by another CA of the same name
    // "^" is resolved in the issuing loop to the subject of the link just before this one.
    std::string Subject = "";       // empty: the default; "^": the issuer's (a self-issued certificate)
};

// Extra follows a newline only when it is non-empty. For example,
// CA("nameConstraints=critical,permitted;DNS:example.com") yields kCA, then "\n", then that line.
TLink CA(std::string Extra = "") { return {std::string(kCA) + (Extra.empty() ? "" : "\n" + Extra)}; }
TLink Leaf(std::string Extra = "") { return {std::string(kLeaf) + (Extra.empty() ? "" : "\n" + Extra)}; }
// With, Corrupt, Foreign and Named take the link by value and return the changed copy, so they
// nest, as in Named(CA(...), "^").
TLink With(TLink L, std::string Start, std::string End) {
    L.Start = std::move(Start);
    L.End = std::move(End);
    return L;
}
TLink Corrupt(TLink L) {
    L.Corrupt = true;
    return L;
}
TLink Foreign(TLink L) {
    L.ForeignIssuer = true;
    return L;
}
TLink Named(TLink L, std::string Subject) {
    L.Subject = std::move(Subject);
    return L;
}

// One row of the table. Expected is the store's verdict. Purpose and Host are passed only to
// openssl verify.
struct TCase {
    const char* Title;
    std::vector<TLink> Chain;  // root first, leaf last
    TCertStatusCode Expected;
    const char* Purpose = nullptr;
    const char* Host = nullptr;  // openssl verifies the leaf for this host name too
    // The leaf is stored first (as the TLS import does) and then judged as
    // the end of its path.
    bool StoreLeaf = false;
    // openssl's verdict where it departs from ours on purpose.
    std::optional<bool> OpenSSL = std::nullopt;
};

// Builds a root, then N-1 intermediate CAs, then a leaf: N+1 links in all. Depth(1) is root and
// leaf, and Depth(3) is root, two intermediates and leaf.
std::vector<TLink> Depth(int N) {
    std::vector<TLink> chain{CA()};
    for (int i = 1; i < N; ++i) chain.push_back(CA());
    chain.push_back(Leaf());
    return chain;
}

// All tests share one TPki, created before the first test of the suite and deleted after the last.
class Chains : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Pki = new TPki(); }
    static void TearDownTestSuite() {
        delete Pki;
        Pki = nullptr;
    }
    static TPki* Pki;
};
TPki* Chains::Pki = nullptr;

}  // namespace

// Every certificate below the root is added in order (the intermediates as
// openssl's untrusted ones), the leaf verified; the first status that is not
// crcOK is the store's verdict.
TEST_F(Chains, VerdictsAgreeWithOpenSSLVerify) {
    // Without openssl, TPki reports not Ok and nothing can be issued, so the whole test is
    // skipped.
    if (!Pki->Ok) GTEST_SKIP() << "no openssl";
    // An End in the past makes a link expired, and a Start in the future makes it not yet valid.
    // The store reports both as crcExpired.
    const std::string past = "20210101000000Z", future = "20400101000000Z";
    const TCase cases[] = {
        {"depth 1", Depth(1), crcOK},
        {"depth 2", Depth(2), crcOK},
        {"depth 3", Depth(3), crcOK},
        {"depth 4", Depth(4), crcOK},
        {"depth 5", Depth(5), crcOK},
        {"depth 6", Depth(6), crcOK},
        {"expired leaf", {CA(), CA(), With(Leaf(), TPki::kStart, past)}, crcExpired},
        {"leaf not yet valid", {CA(), CA(), With(Leaf(), future, TPki::kEnd)}, crcExpired},
        {"expired intermediate", {CA(), With(CA(), TPki::kStart, past), Leaf()}, crcExpired},
        {"issuer of the same name, other key", {CA(), CA(), Foreign(Leaf())}, crcCANotTrusted},
        {"bad leaf signature", {CA(), CA(), Corrupt(Leaf())}, crcInvalidSignature},
        {"bad intermediate signature", {CA(), Corrupt(CA()), CA(), Leaf()}, crcInvalidSignature},
        {"root path length 0, one intermediate",
         {{kCAKeyIds + "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign"}, CA(), Leaf()},
         crcConstraintFault},
        {"root path length 1, two intermediates",
         {{kCAKeyIds + "basicConstraints=critical,CA:TRUE,pathlen:1\nkeyUsage=critical,keyCertSign"}, CA(), CA(),
          Leaf()},
         crcConstraintFault},
        {"root path length 1, one intermediate",
         {{kCAKeyIds + "basicConstraints=critical,CA:TRUE,pathlen:1\nkeyUsage=critical,keyCertSign"}, CA(), Leaf()},
         crcOK},
        {"intermediate path length 0 above the leaf",
         {CA(), {kCAKeyIds + "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign"}, Leaf()},
         crcOK},
        {"intermediate without keyCertSign",
         {CA(), {kCAKeyIds + "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature"}, Leaf()},
         crcCANotTrusted},
        {"intermediate that is no CA",
         {CA(), {kCAKeyIds + "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,keyCertSign"}, Leaf()},
         crcConstraintFault},
        {"server certificate under an object-signing CA",
         {CA(), {kCAKeyIds + "nsCertType=objCA"}, Leaf("nsCertType=server")}, crcInvalidKeyUsage, "sslserver"},
        {"permitted subtree holds the name",
         {CA(), CA("nameConstraints=critical,permitted;DNS:example.com"), Leaf()}, crcOK},
        {"permitted subtree only, name outside",
         {CA(), CA("nameConstraints=critical,permitted;DNS:example.com"),
          {kLeafKeyIds + "keyUsage=critical,digitalSignature\nsubjectAltName=DNS:evil.test"}},
         crcConstraintFault},
        {"excluded subtree holds the name",
         {CA(), CA("nameConstraints=critical,excluded;DNS:bad.example"),
          {kLeafKeyIds + "keyUsage=critical,digitalSignature\nsubjectAltName=DNS:x.bad.example"}},
         crcConstraintFault},
        {"permitted above, excluded below, name outside both",
         {CA(), CA("nameConstraints=critical,permitted;DNS:example.com"),
          CA("nameConstraints=critical,excluded;DNS:z.example.com"),
          {kLeafKeyIds + "keyUsage=critical,digitalSignature\nsubjectAltName=DNS:evil.test"}},
         crcConstraintFault},
        // Only a CA may issue: cA TRUE, or keyCertSign without basicConstraints.
        {"server certificate without basic constraints or key usage as an issuer",
         {CA(), {kCAKeyIds + "subjectAltName=DNS:www.example.com"}, Leaf()}, crcConstraintFault},
        {"issuer whose basic constraints hold only a path length",
         {CA(), {kCAKeyIds + "basicConstraints=DER:30:03:02:01:05"}, Leaf()}, crcConstraintFault},
        {"issuer with keyCertSign and without basic constraints",
         {CA(), {kCAKeyIds + "keyUsage=critical,keyCertSign"}, Leaf()}, crcOK, nullptr, nullptr, false, false},
        {"root without basic constraints or key usage is an anchor",
         {{"subjectKeyIdentifier=hash"}, Leaf()}, crcOK, nullptr, nullptr, false, false},
        // The host check falls back to the common name: the DNS constraints judge it.
        {"common name outside the permitted subtree",
         {CA(), CA("nameConstraints=critical,permitted;DNS:example.com"),
          Named({kLeafKeyIds + "keyUsage=critical,digitalSignature"}, "/CN=www.evil.com")},
         crcConstraintFault, nullptr, "www.evil.com"},
        {"common name inside an excluded subtree",
         {CA(), CA("nameConstraints=critical,excluded;DNS:evil.com"),
          Named({kLeafKeyIds + "keyUsage=critical,digitalSignature"}, "/CN=www.evil.com")},
         crcConstraintFault, nullptr, "www.evil.com"},
        {"common name inside the permitted subtree",
         {CA(), CA("nameConstraints=critical,permitted;DNS:example.com"),
          Named({kLeafKeyIds + "keyUsage=critical,digitalSignature"}, "/CN=www.example.com")},
         crcOK, nullptr, "www.example.com"},
        {"CA certificate with a host-like common name, stored, then judged as the end",
         {CA(), CA("nameConstraints=critical,permitted;DNS:example.com"), Named(CA(), "/CN=www.evil.com")},
         crcConstraintFault, nullptr, "www.evil.com", true},
        {"intermediate with a host-like common name outside the subtree",
         {CA(), CA("nameConstraints=critical,permitted;DNS:example.com"), Named(CA(), "/CN=ca.other.test"),
          Leaf()},
         crcOK},
        // Key rollover: a self-issued CA below the constraining one is exempt, not as the end.
        {"self-issued intermediate outside the permitted directory subtree",
         {CA(), Named(CA("nameConstraints=critical,permitted;dirName:web\n[web]\nO=Corp\nOU=Web"), "/O=Corp/CN=Corp CA"),
          Named(CA(), "^"), Named(Leaf(), "/O=Corp/OU=Web/CN=www")},
         crcOK},
        {"self-issued CA certificate outside the permitted directory subtree as the end",
         {CA(), Named(CA("nameConstraints=critical,permitted;dirName:web\n[web]\nO=Corp\nOU=Web"), "/O=Corp/CN=Corp CA"),
          Named(CA(), "^")},
         crcConstraintFault, nullptr, nullptr, true},
        // An empty subject is no directory name; its mailbox still meets the e-mail subtree.
        {"empty subject below a directory and an e-mail subtree",
         {CA(), CA("nameConstraints=critical,permitted;dirName:corp,permitted;email:example.com\n[corp]\nO=Corp"),
          Named({kLeafKeyIds + "subjectAltName=critical,email:bob@example.com"}, "/")},
         crcOK},
        {"empty subject with a mailbox outside the e-mail subtree",
         {CA(), CA("nameConstraints=critical,permitted;dirName:corp,permitted;email:example.com\n[corp]\nO=Corp"),
          Named({kLeafKeyIds + "subjectAltName=critical,email:bob@evil.com"}, "/")},
         crcConstraintFault},
        // Permitted subtrees of one kind permit together.
        {"name inside the second of two permitted subtrees",
         {CA(), CA("nameConstraints=critical,permitted;DNS:example.org,permitted;DNS:example.com"), Leaf()}, crcOK},
        {"name inside neither of two permitted subtrees",
         {CA(), CA("nameConstraints=critical,permitted;DNS:example.org,permitted;DNS:example.net"), Leaf()},
         crcConstraintFault},
    };
    // The row number goes into every certificate name, so each row issues its own files. For
    // example, row 3 link 1 is "c3_1".
    int row = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << row << ": " << c.Title);
        std::vector<std::string> names, subjects;
        std::vector<TCert> certs;
        for (size_t i = 0; i < c.Chain.size(); ++i) {
            const TLink& link = c.Chain[i];
            std::string name = "c" + std::to_string(row) + "_" + std::to_string(i);
            // Default subjects are "/CN=Root CA" for index 0, "/CN=Leaf cert" for the last link,
            // and "/CN=Inter i" between them. In Depth(1), index 1 is already the last, so it
            // becomes the leaf.
            std::string subject = i == 0 ? "/CN=Root CA" : i + 1 == c.Chain.size() ? "/CN=Leaf cert"
                                                                                     : "/CN=Inter " + std::to_string(i);
            // subjects.back() is still the issuer's subject here, because this link's own subject
            // is pushed only afterwards. This makes the certificate self-issued.
            if (link.Subject == "^") subject = subjects.back();
            else if (!link.Subject.empty()) subject = link.Subject;
            subjects.push_back(subject);
            // The root is signed under its own name, and every other link by the link just before
            // it.
            std::string issuer = i == 0 ? name : names.back();
            // A separate CA with the issuer's default subject but key "kx" signs this link
            // instead. For the leaf at index 2, it is named "/CN=Inter 1", exactly like the real
            // intermediate, so only the key tells the two apart.
            if (link.ForeignIssuer) {
                issuer = "c" + std::to_string(row) + "_foreign";
                Pki->Issue(issuer, "/CN=Inter " + std::to_string(i - 1), issuer, kCA, TPki::kStart, TPki::kEnd,
                           "kx");
            }
            std::string der = Pki->Issue(name, subject, issuer, link.Ext, link.Start, link.End,
                                         "k" + std::to_string(i));
            ASSERT_FALSE(der.empty());
            // The last DER octet lies in the signature BIT STRING, so flipping its low bit breaks
            // only the signature. The copy is stored again under the same name so that openssl
            // verifies the same octets.
            if (link.Corrupt) {
                der.back() ^= 0x01;
                Pki->Store(name, der);
            }
            names.push_back(name);
            certs.emplace_back(der);
            ASSERT_TRUE(certs.back().Node);
        }

        // A fresh store for each row. The root is added with the flag set true and must come out
        // crcOK before anything below it is judged.
        TX509TrustedCertificates store;
        TCertStatusCode status = crcOK;
        EXPECT_EQ(store.AddCertificate(certs[0], true, false, status), 0);
        ASSERT_EQ(status, crcOK);
        TCertStatusCode verdict = crcOK;
        // Intermediates are added from the root down. The loop stops at the first status other
        // than crcOK, which then is the verdict. In "bad intermediate signature", the link at
        // index 1 sets crcInvalidSignature, and the leaf is never verified.
        for (size_t i = 1; i + 1 < certs.size() && verdict == crcOK; ++i) store.AddCertificate(certs[i], false, false, verdict);
        // With StoreLeaf, the leaf is added before it is verified, and neither return value is
        // checked. Otherwise VerifyCertificate is expected to return -1 whatever status it sets.
        if (verdict == crcOK && c.StoreLeaf) {
            store.AddCertificate(certs.back(), false, false, verdict);
            store.VerifyCertificate(certs.back(), false, false, verdict);
        } else if (verdict == crcOK) {
            EXPECT_EQ(store.VerifyCertificate(certs.back(), false, false, verdict), -1);
        }

        // Every name between the root and the leaf; empty for a depth-1 chain.
        std::vector<std::string> untrusted(names.begin() + 1, names.end() - 1);
        // Purpose and Host become "-purpose <p>" and " -verify_hostname <h>" on the openssl
        // command line. A row without them passes no options.
        std::string options = c.Purpose ? std::string("-purpose ") + c.Purpose : "";
        if (c.Host) options += std::string(" -verify_hostname ") + c.Host;
        bool openssl = Pki->Verifies({names.front()}, untrusted, names.back(), options);
        EXPECT_EQ(verdict, c.Expected) << "ours: " << CertStatusCodeName(verdict);
        // openssl must agree with the explicit OpenSSL value when a row sets it. Otherwise it must
        // verify exactly when Expected is crcOK. For example, "issuer with keyCertSign and without
        // basic constraints" expects crcOK from the store but false from openssl.
        EXPECT_EQ(openssl, c.OpenSSL.value_or(c.Expected == crcOK)) << "openssl";
        ++row;
    }
}

// Signatures that verified once are not checked again for the same octets
// (each connection copies its trusted certificates anew): what verified must
// not vouch for a certificate whose signature differs by one octet, nor for
// the same certificate under another issuer of the same name.
TEST_F(Chains, RememberedSignaturesCoverOnlyTheSameOctets) {
    if (!Pki->Ok) GTEST_SKIP() << "no openssl";
    // The roots carry no key identifiers, so only subject names and signatures link the leaf to a
    // root.
    const std::string rootExt = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign";
    const std::string rootDer = Pki->Issue("mem_root", "/CN=Memo Root", "mem_root", rootExt, TPki::kStart,
                                           TPki::kEnd, "mem_k_root");
    // Same subject as mem_root but another key. It is a root the leaf's issuer name matches but
    // its signature does not.
    const std::string otherRootDer = Pki->Issue("mem_other", "/CN=Memo Root", "mem_other", rootExt, TPki::kStart,
                                                TPki::kEnd, "mem_k_other");
    const std::string leafDer = Pki->Issue("mem_leaf", "/CN=Memo Leaf", "mem_root",
                                           "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature",
                                           TPki::kStart, TPki::kEnd, "mem_k_leaf");
    ASSERT_FALSE(rootDer.empty() || otherRootDer.empty() || leafDer.empty());
    // Each copy has the low bit of its last octet, a signature octet, flipped. badRootDer no
    // longer verifies under its own key.
    std::string badLeafDer = leafDer, badRootDer = rootDer;
    badLeafDer.back() ^= 0x01;
    badRootDer.back() ^= 0x01;

    // One row of the memory test. A null Leaf means only the root's status is checked.
    struct TRow {
        const char* Title;
        const std::string* Root;
        const std::string* Leaf;
        TCertStatusCode RootStatus, LeafStatus;
    };
    // Each row builds a new store, so anything carried from row to row is held outside the stores.
    // The order matters: "again" repeats a success, and the last row checks that the failed rows
    // did not stop the original pair from verifying.
    const TRow rows[] = {
        {"first time", &rootDer, &leafDer, crcOK, crcOK},
        {"again", &rootDer, &leafDer, crcOK, crcOK},
        {"leaf signature flipped", &rootDer, &badLeafDer, crcOK, crcInvalidSignature},
        {"root of the same name, other key", &otherRootDer, &leafDer, crcOK, crcCANotTrusted},
        {"root signature flipped", &badRootDer, nullptr, crcInvalidSignature, crcOK},
        {"once more after the failures", &rootDer, &leafDer, crcOK, crcOK},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Title);
        // Parsed from the DER. A null Node means parsing failed and the row stops.
        TCert root(*r.Root);
        ASSERT_TRUE(root.Node);
        TX509TrustedCertificates store;
        TCertStatusCode status = crcOK;
        store.AddCertificate(root, true, false, status);
        EXPECT_EQ(status, r.RootStatus);
        // The broken root is not expected to vouch for anything, so no leaf is verified under it.
        if (!r.Leaf) continue;
        TCert leaf(*r.Leaf);
        ASSERT_TRUE(leaf.Node);
        status = crcOK;
        store.VerifyCertificate(leaf, false, false, status);
        EXPECT_EQ(status, r.LeafStatus);
    }
}

namespace {

// Self-signed RSA certificates of about Size octets (the bulk in an
// extension of a private OID), each with its own serial number and subject,
// signed by libcrypto with one 1024-bit key.
class TLargeSelfSigned {
public:
    // One 1024-bit RSA key is generated here and used for every certificate that Make produces.
    // Bulk is built once, as the tag 0x04, the length form 0x83 and three length octets, followed
    // by Size octets of 0x5A. For Size 20000 (0x004E20), that is 04 83 00 4E 20 and then 20000
    // octets. Only the low 24 bits of Size are written, so Size must stay below 2^24.
    explicit TLargeSelfSigned(size_t Size) : Key(EVP_RSA_gen(1024)) {
        // An OCTET STRING of Size octets (a four-octet length).
        Bulk = {0x04, static_cast<unsigned char>(0x83), static_cast<unsigned char>(Size >> 16),
                static_cast<unsigned char>(Size >> 8), static_cast<unsigned char>(Size)};
        Bulk.resize(Bulk.size() + Size, 0x5A);
    }
    ~TLargeSelfSigned() { EVP_PKEY_free(Key); }
    // The destructor frees Key, so a copy would free it a second time. Copying is therefore
    // deleted.
    TLargeSelfSigned(const TLargeSelfSigned&) = delete;
    TLargeSelfSigned& operator=(const TLargeSelfSigned&) = delete;

    // Returns the DER of a self-signed certificate, or an empty string if signing or encoding
    // fails. Subject and issuer are both "Flood <Serial>", so each serial gives a distinct
    // certificate.
    std::string Make(long Serial) {
        X509* x = X509_new();
        // The value 2 selects version 3, the version that may carry extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), Serial);
        // Valid from one hour before now until one day after, so both the plain and the trusting
        // stores judge it as current.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        const std::string cn = "Flood " + std::to_string(Serial);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                   -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509_set_pubkey(x, Key);
        ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.55555.7", 1);
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(value, Bulk.data(), static_cast<int>(Bulk.size()));
        // Not critical (crit 0), so a store that does not know the private OID may still accept
        // the certificate. The value is Bulk, which is already a full OCTET STRING encoding.
        X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value);
        X509_add_ext(x, ext, -1);
        std::string der;
        if (X509_sign(x, Key, EVP_sha256()) > 0) {
            unsigned char* out = nullptr;
            // With out null, i2d_X509 allocates the buffer and returns its length. The buffer is
            // released right after the copy.
            const int n = i2d_X509(x, &out);
            if (n > 0) der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
            OPENSSL_free(out);
        }
        // The extension, value, OID and certificate are freed whether or not signing succeeded.
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(value);
        ASN1_OBJECT_free(oid);
        X509_free(x);
        return der;
    }

private:
    EVP_PKEY* Key;
    std::vector<unsigned char> Bulk;
};

}  // namespace

// A server may send a fresh, large self-signed certificate on every
// connection, and a program that does not verify takes it: none of them is
// remembered, so after 600 of 20 kB what the memory of verified signatures
// holds stays under its bound, and the pairs of a chain accepted before
// them are still remembered.
TEST_F(Chains, SelfSignedFloodNeitherFillsNorEmptiesTheSignatureMemory) {
    if (!Pki->Ok) GTEST_SKIP() << "no openssl";
    const std::string rootDer = Pki->Issue("flood_root", "/CN=Flood Root", "flood_root", kCA);
    const std::string leafDer = Pki->Issue("flood_leaf", "/CN=Flood Leaf", "flood_root", kLeaf);
    ASSERT_FALSE(rootDer.empty() || leafDer.empty());
    {
        TCert root(rootDer), leaf(leafDer);
        TX509TrustedCertificates store;
        // Status starts as crcSyntax, so the asserts prove that each call set crcOK itself.
        TCertStatusCode status = crcSyntax;
        store.AddCertificate(root, true, false, status);
        ASSERT_EQ(status, crcOK);
        store.VerifyCertificate(leaf, false, false, status);
        ASSERT_EQ(status, crcOK);
    }
    // Pairs are (certificate, issuer): the root under itself and the leaf under the root.
    ASSERT_TRUE(store::SignatureRemembered(rootDer, rootDer));
    ASSERT_TRUE(store::SignatureRemembered(leafDer, rootDer));

    TLargeSelfSigned maker(20000);
    // A store without the not-trusted question, and one whose question
    // trusts everything (a connection made without verification).
    TX509TrustedCertificates plain, trusting;
    // Answers the not-trusted question with true, so an unknown self-signed certificate comes back
    // as crcOK instead of crcCANotTrusted.
    trusting.OnCertNotTrusted = [](TCustomX509TrustedCertificates*, asn1::TASN1Struct*, bool& Trust) {
        Trust = true;
    };
    int remembered = 0;
    // 600 certificates in total. The even serials go to trusting and the odd ones to plain, 300
    // each.
    for (long i = 1; i <= 600; ++i) {
        const std::string der = maker.Make(i);
        ASSERT_GT(der.size(), 20000u) << i;
        TCert cert(der);
        ASSERT_TRUE(cert.Node) << i;
        const bool trusted = i % 2 == 0;
        TCertStatusCode status = crcSyntax;
        (trusted ? trusting : plain).VerifyCertificate(cert, false, false, status);
        ASSERT_EQ(status, trusted ? crcOK : crcCANotTrusted) << i;
        // Counts any flood certificate whose self-signature was remembered. It must stay 0 for
        // both stores.
        remembered += store::SignatureRemembered(der, der);
    }
    EXPECT_EQ(remembered, 0);
    const store::TSignatureMemoryUse use = store::SignatureMemoryUse();
    // Had all 600 certificates of about 20 005 octets been kept, the total would be around 12 MB.
    // The bound is checked below to be at most 512 × 1024 = 524 288 bytes.
    EXPECT_LE(use.Bytes, store::kSignatureMemoryBytes);
    EXPECT_LE(store::kSignatureMemoryBytes, 512u * 1024);
    // The pairs remembered before the flood must still be there afterwards.
    EXPECT_TRUE(store::SignatureRemembered(rootDer, rootDer));
    EXPECT_TRUE(store::SignatureRemembered(leafDer, rootDer));
}
