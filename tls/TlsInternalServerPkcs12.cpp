// PKCS#12 import and export of the internal server: where the key,
// certificates and CRLs of a file go, and what an export puts into one.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/Files.h"
#include "pubkey/MpIF.h"
#include "pubkey/MpIFKeys.h"
#include "tls/PasswordMain.h"
#include "tls/Pkcs12.h"
#include "tls/Pkcs12Internal.h"
#include "tls/TlsInternalServer.h"
#include "x509/PkixSigned.h"
#include "x509/X509Base.h"

namespace tls {

namespace {

using asn1::TASN1Struct;
using detail12::TNodeHolder;
using x509::TASN1NodeRef;
using x509::TCertStatusCode;

// The iteration count that every export hands to WritePKCS12.
constexpr int32_t kExportIterations = 2000;
// Each export gives the leaf certificate's item and the key, through WritePKCS12, this same local
// key identifier, so the file pairs them. Chain certificates get none.
const std::string kExportLocalKeyID("\1\0\0\0", 4);
// Serves both to name an unreadable RSA key in KeyTypeText and as the only public-key algorithm
// the default export search accepts.
constexpr const char* kRSAEncryption = "1.2.840.113549.1.1.1";

// One certificate of a file: its node (for the stores) and its typed form
// (for the key ring).
struct TFileCert {
    TASN1NodeRef Node;
    std::unique_ptr<x509::TCertificate> Typed;
    // Compared with each key's LocalKeyID to find the certificate that key belongs to.
    std::string LocalKeyID;
};

// Gives an empty reference when DecodeFront yields nothing, and callers treat that as a damaged
// entry.
TASN1NodeRef DecodeWhole(const std::string& Der) {
    TASN1NodeRef ref;
    TASN1Struct* n = detail12::DecodeFront(Der, true);
    if (n) ref = n;
    return ref;
}

// The key ring's identifier of a certificate's key: its subject key
// identifier, else the SHA-1 identifier of its public key.
std::string KeyIdentifierOf(x509::TCertificate& Cert) {
    std::string id = Cert.GetSubjectKeyIdentifier();
    // Used when the certificate has no subject key identifier extension, so every certificate
    // still gets an identifier.
    if (id.empty()) id = Cert.SubjectPublicKeyInfo()->PublicKeyIdentifier();
    return id;
}

// Upper-case hex, one space between octets: the octets 0x0A 0xFF become "0A FF". Used for the
// subject key identifier passed to WritePKCS12.
std::u16string HexWithSpaces(const std::string& Octets) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    for (size_t i = 0; i < Octets.size(); ++i) {
        if (i) out += u' ';
        out += kDigits[uint8_t(Octets[i]) >> 4];
        out += kDigits[uint8_t(Octets[i]) & 15];
    }
    return out;
}

// Local time as "YYYY-MM-DD HH:MM:SS". strftime writes only ASCII here, so copying each char into
// a char16_t keeps the text intact.
std::u16string NowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::u16string(buf, buf + std::strlen(buf));
}

// "an EC key", "a DSA key", ... for the algorithm of a PrivateKeyInfo.
std::string KeyTypeText(TASN1Struct* PrivateKeyInfo) {
    std::string oid;
    try {
        // PrivateKeyInfo: version, AlgorithmIdentifier { algorithm, ... }, key.
        TASN1Struct* alg = PrivateKeyInfo && PrivateKeyInfo->ItemCount() > 1 ? PrivateKeyInfo->Item(1) : nullptr;
        if (alg && alg->ItemCount() > 0 && alg->Item(0)->Tag == 6) oid = alg->Item(0)->ContentAsOID();
    } catch (const platform::Exception&) {
        // A structure that raises while it is read is reported below as a key of unknown type.
        oid.clear();
    }
    if (oid == "1.2.840.10045.2.1") return "an EC key";
    if (oid == "1.2.840.10040.4.1") return "a DSA key";
    if (oid == "1.2.840.10046.2.1" || oid == "1.2.840.113549.1.3.1") return "a Diffie-Hellman key";
    // An RSA key only reaches this text when its extraction or conversion has already failed.
    if (oid == kRSAEncryption) return "an RSA key that cannot be read";
    return oid.empty() ? "a key of unknown type" : "a key of type " + oid;
}

// False when the ring has no key for the certificate, when the key is not an integer-factorisation
// key, or when the export refuses. The callers then retry once after an admin login.
bool ExportKeyOf(TCorvexII& Ring, x509::TCertificate& Cert, TASN1Struct*& RSAPrivateKey) {
    platform::TRef<pubkey::TMPPrivateKey> key = Ring.FindCreatePrivateKey(&Cert);
    auto* rsa = dynamic_cast<pubkey::TMPIFPrivateKey*>(key.Get());
    return rsa && rsa->ExportRSAPrivateKey(RSAPrivateKey, false);
}

}  // namespace

void TCustomTLSInternalServer::ImportFromPKCS12(const std::string& FileName, const crypto::ISecretKey* Password) {
    crypto::ISecretKeyRef asked;
    if (!Password) {
        // A cancelled dialog returns before the file is even read.
        if (!ExecutePasswordDlg(FileName, asked, true)) return;
        Password = asked.Get();
    }
    const std::string cannotOpen = "Could not open " + FileName +
                                   ". Either the file is damaged or not a valid PKCS#12 file or the password is "
                                   "incorrect.";
    std::optional<std::string> bytes = platform::ReadFileBytes(FileName);
    if (!bytes) throw EPKCS12Error(cannotOpen);

    // Everything is read and checked before anything is stored, so a file
    // that does not open (a wrong password among others) changes nothing.
    TPKCS12Contents contents;
    try {
        ReadPKCS12(*bytes, Password, nullptr, contents);
    } catch (const platform::Exception& e) {
        // An empty typed password is the two zero octets of an empty BMP
        // string; a file written with no password at all has its MAC under
        // the empty key, so that is tried next.
        const bool empty = Password && Password->KeyLen() == 2 && Password->KeyBytes()[0] == 0 &&
                           Password->KeyBytes()[1] == 0;
        bool opened = false;
        if (empty) {
            const crypto::ISecretKeyRef none(new crypto::TSecretKey);
            // The first read may have filled contents partway, so it is reset before the retry.
            contents = TPKCS12Contents();
            try {
                ReadPKCS12(*bytes, none.Get(), nullptr, contents);
                opened = true;
            } catch (const platform::Exception&) {
            }
        }
        // Only the first read's message is appended, and the retry's failure is dropped.
        if (!opened) throw EPKCS12Error(cannotOpen + "\n" + e.Message());
    }
    // An empty file stores nothing and leaves the public-key algorithms as they were.
    if (contents.Empty()) return;
    std::vector<TFileCert> certs;
    for (const TPKCS12Certificate& c : contents.Certificates) {
        TFileCert f;
        f.Node = DecodeWhole(c.DER);
        f.LocalKeyID = c.LocalKeyID;
        try {
            f.Typed = std::make_unique<x509::TCertificate>();
            if (f.Node) f.Typed->AssignStruct(f.Node.Get());
        } catch (const platform::Exception&) {
            f.Node = nullptr;
        }
        // One damaged certificate aborts the whole import while nothing has been stored yet.
        if (!f.Node) throw EPKCS12Error(cannotOpen + "\nA certificate of it is damaged.");
        certs.push_back(std::move(f));
    }
    std::vector<TASN1NodeRef> crls;
    for (const std::string& der : contents.CRLs) {
        crls.push_back(DecodeWhole(der));
        if (!crls.back()) throw EPKCS12Error(cannotOpen + "\nA CRL of it is damaged.");
    }

    TCorvexII& ring = CorvexII();
    // Keys: the identifier each is stored under, settled before any is stored.
    struct TPlan {
        const TPKCS12Key* Key;
        std::string Identifier;
        std::unique_ptr<pubkey::TIFPrivateKey> RSA;
    };
    std::vector<TPlan> plan;
    for (const TPKCS12Key& key : contents.Keys) {
        // The friendly name is the fallback identifier, kept only when no certificate of the file
        // shares the key's local key ID.
        std::string identifier = asn1::WideStringToUTF8(key.FriendlyName);
        bool store = true;
        for (TFileCert& c : certs) {
            if (c.LocalKeyID != key.LocalKeyID) continue;
            // ValidateMyCert succeeding means the ring already holds this certificate's key, so
            // the key is not stored again.
            if (ring.ValidateMyCert(c.Typed.get()))
                store = false;
            else
                identifier = KeyIdentifierOf(*c.Typed);
            // Only the first certificate with a matching local key ID counts.
            break;
        }
        // A key the ring holds already needs no identifier.
        if (!store) continue;
        if (identifier.empty()) throw platform::Exception("Import failure: No SubjectKeyIdentifier");
        // Only RSA keys can be stored: a file with another key is refused
        // before anything is stored, never reported imported without it.
        TNodeHolder pki(detail12::DecodeFront(std::string_view(key.PrivateKeyInfo.data(), key.PrivateKeyInfo.size()),
                                              true));
        TNodeHolder rsa;
        auto rsaKey = std::make_unique<pubkey::TIFPrivateKey>();
        if (!pki.Node || !ExtractRSAPrivateKey(pki.Node, rsa.Node) ||
            !pubkey::RSAPrivateKeyToIFPrivateKey(rsa.Node, *rsaKey))
            throw EPKCS12Error("Import failure: The private key in " + FileName + " is " +
                               KeyTypeText(pki.Node) + "; only RSA keys are supported. Nothing was imported.");
        // Key points into contents.Keys, which outlives the plan.
        plan.push_back({&key, std::move(identifier), std::move(rsaKey)});
    }
    for (const TPlan& p : plan) {
        // When an add fails the ring asks for an admin login and tries again. If the login is
        // refused, that key is skipped without error.
        if (ring.AddPrivateRSAKey(*p.RSA, p.Identifier, true) >= 0) continue;
        if (!ring.AdminLogin(nullptr)) continue;
        if (ring.AddPrivateRSAKey(*p.RSA, p.Identifier, true) < 0) throw platform::Exception("The import failed");
    }

    // Certificates: own ones, self-signed roots, CAs under those roots, the
    // rest. A root not trusted explicitly is put to the server's question.
    TCertStatusCode status = x509::crcOK;
    for (TFileCert& c : certs) {
        // Only certificates whose key is now in the ring enter the own store, and FKeyRingLoaded
        // becomes true once any of them does.
        if (!ring.ValidateMyCert(c.Typed.get())) continue;
        if (FMyCerts->AddCertificate(c.Node.Get(), true, true, status) >= 0) FMyCertsPresent = true;
        FKeyRingLoaded = FKeyRingLoaded || FMyCertsPresent;
    }
    for (TFileCert& c : certs)
        if (x509::IsIssuerOf(c.Node.Get(), c.Node.Get()))
            FRootCerts->AddCertificate(c.Node.Get(), ring.Designing, true, status);
    // Each pass adds CAs whose issuer is already a root, so a chain listed leaf-first still loads.
    // With R, then B signed by A, then A signed by R: pass one misses B and adds A, pass two adds
    // B and stops. The loop stops when nothing is missing or a pass added nothing.
    for (;;) {
        bool missing = false, added = false;
        for (TFileCert& c : certs) {
            if (x509::ExtractBasicConstraints(c.Node.Get()) < 0 || FRootCerts->IndexOfCert(c.Node.Get()) >= 0)
                continue;
            TASN1Struct* issuer = nullptr;
            if (!FRootCerts->FindIssuer(c.Node.Get(), issuer)) {
                missing = true;
                continue;
            }
            FRootCerts->AddCertificate(c.Node.Get(), false, true, status);
            if (status == x509::crcOK || status == x509::crcTrusted) added = true;
        }
        if (!missing || !added) break;
    }
    // Whatever neither the own store nor the roots took goes to the security component's collected
    // store, not to the trusted store.
    for (TFileCert& c : certs)
        if (FMyCerts->IndexOfCert(c.Node.Get()) < 0 && FRootCerts->IndexOfCert(c.Node.Get()) < 0)
            ring.CollectedCertificates().AddCertificate(c.Node.Get(), false, true, status);

    // Each CRL goes to the first store that accepts it: own, then roots, then collected.
    for (TASN1NodeRef& crl : crls)
        if (FMyCerts->AddCRL(crl.Get(), status) < 0 && FRootCerts->AddCRL(crl.Get(), status) < 0)
            ring.CollectedCertificates().AddCRL(crl.Get(), status);

    // Refreshed because the own store may have gained certificates whose keys are now in the ring.
    UpdatePublicKeyAlgorithms();
}

void TCustomTLSInternalServer::ExportCertificateToPKCS12(const std::string& FileName,
                                                         const crypto::ISecretKey* Password,
                                                         std::u16string_view CSPName, std::u16string_view FriendlyName,
                                                         TASN1Struct* Certificate) {
    // With no certificate given, the search takes the first own certificate for serverAuth, else
    // for clientAuth. It must have an RSA key, digitalSignature and keyEncipherment usage and one
    // of the listed signature algorithms.
    if (!Certificate) {
        static const std::vector<std::string> kSignatures = {
            "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.5", "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12",
            "1.2.840.113549.1.1.13"};
        const asn1::TKeyUsage usage =
            asn1::KeyUsageBit(asn1::digitalSignature) | asn1::KeyUsageBit(asn1::keyEncipherment);
        for (const char* purpose : {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"}) {
            int32_t index = 0;
            TASN1Struct* slot = nullptr;
            if (FMyCerts->FindCertificate(kSignatures, false, slot, index, {purpose}, usage, {kRSAEncryption})) {
                Certificate = slot;
                break;
            }
        }
        if (!Certificate) throw platform::Exception("Unable to find a rsaEncryption server or client certificate");
    }
    crypto::ISecretKeyRef asked;
    if (!Password) {
        // A cancelled new-password dialog returns without writing a file.
        if (!ExecuteNewPasswordDlg(FileName, asked, true)) return;
        Password = asked.Get();
    }

    x509::TCertificate typed;
    typed.AssignStruct(Certificate);
    TCorvexII& ring = CorvexII();
    TNodeHolder rsa;
    if (!ExportKeyOf(ring, typed, rsa.Node) && (!ring.AdminLogin(nullptr) || !ExportKeyOf(ring, typed, rsa.Node)))
        throw platform::Exception("Could not export private key");

    std::string ski;
    x509::ExtractSubjectKeyIdentifier(Certificate, ski);
    // An empty CSP name or friendly name is replaced by a default, and the friendly name's default
    // carries the local time.
    const std::u16string csp =
        CSPName.empty() ? std::u16string(u"Microsoft RSA SChannel Cryptographic Provider") : std::u16string(CSPName);
    const std::u16string certName =
        FriendlyName.empty() ? u"CorvexII CertMgr " + NowText() : std::u16string(FriendlyName);

    std::vector<TPKCS12WriteItem> items;
    // CRL items are the ones flagged true. A chain certificate falls back to the roots' CRLs when
    // the own store has none for it; the leaf does not.
    auto addCRLs = [&](TASN1Struct* Cert, bool OrRoots) {
        TASN1NodeRef list;
        if (FMyCerts->CollectCRLs(Cert, list) <= 0 && OrRoots) FRootCerts->CollectCRLs(Cert, list);
        for (int32_t i = 0; list && i < list->ItemCount(); ++i) items.push_back({true, list->Item(i)->ToDER(), {}, {}});
    };
    // The leaf goes first and is the only certificate with the local key ID and friendly name.
    // written starts with its DER so the chain walk cannot add it again.
    items.push_back({false, Certificate->ToDER(), kExportLocalKeyID, certName});
    addCRLs(Certificate, false);
    // The chain up to its root; a self-signed certificate ends it (it is its
    // own issuer), and so does any certificate met a second time.
    std::vector<std::string> written = {items.front().DER};
    TASN1Struct* current = Certificate;
    TASN1Struct* issuer = nullptr;
    // The walk looks for issuers in the own store only. A self-signed root finds itself as issuer,
    // and its DER is already in written, so it is written once and ends the loop.
    while (FMyCerts->FindIssuer(current, issuer) && issuer) {
        std::string der = issuer->ToDER();
        if (std::find(written.begin(), written.end(), der) != written.end()) break;
        written.push_back(der);
        items.push_back({false, std::move(der), {}, {}});
        addCRLs(issuer, true);
        current = issuer;
    }

    // The key usage of the exported certificate and its subject key identifier in spaced hex
    // (empty when it has none) go into the file.
    const std::string file = WritePKCS12(rsa.Node, x509::ExtractKeyUsage(Certificate), Password, kExportLocalKeyID,
                                         csp, ski.empty() ? std::u16string() : HexWithSpaces(ski), items,
                                         kExportIterations);
    // The file is written atomically and readable by its owner only, and a failed write raises.
    if (!platform::WriteFileAtomic(FileName, file, platform::TNewFileMode::OwnerOnly))
        throw platform::Exception("Could not write " + FileName);
}

}  // namespace tls
