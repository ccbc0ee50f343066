// Signing and checking signed objects, and the certificate's issuer tests.
#include "x509/PkixSigned.h"

#include <algorithm>
#include <vector>

#include "asn1/Pkix.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"

namespace x509 {

using asn1::ClassOf;
using asn1::TBitString;
using asn1::TIntegerWrapper;
using crypto::haSHA1;

namespace {

constexpr const char* kRsassaPss = pubkey::RSASSAPSSOID;
constexpr const char* kMgf1 = "1.2.840.113549.1.1.8";
constexpr const char* kDsaWithSha1 = "1.2.840.10040.4.3";
constexpr const char* kNrWithSha1 = "1.3.6.1.4.1.12847.4.1.2.1";
constexpr const char* kEcdsaWithSha1 = "1.2.840.10045.4.1";
// Capacity of the scratch buffer that every signing lambda writes into. The same value is passed
// to each generator as its output limit, so no signature longer than this can be produced.
constexpr int32_t kSignatureBufferSize = 8192;

// Any OID that the lookup does not know as a hash gives SHA-1. This includes the empty string that
// MgfDigestOID returns. h is set again after a failed lookup, so the result never depends on what
// the lookup left in h.
THashAlgorithm DigestOf(const std::string& OID) {
    THashAlgorithm h = haSHA1;
    if (!asn1::OIDToHashAlgorithm(OID, h)) h = haSHA1;
    return h;
}

// The digest inside an MGF1 identifier's parameters.
std::string MgfDigestOID(TMgfAlgorithmIdentifier* Mgf) {
    // AsIdMgf1 is null when the parameters do not hold an MGF1 digest. The empty result then falls
    // back to SHA-1 in DigestOf.
    TDigestAlgorithmIdentifier* d = Mgf->Parameters()->AsIdMgf1();
    return d ? d->GetAlgorithm() : std::string();
}

// A pathLenConstraint as an integer; -1 when absent (any length). A value
// that is not an INTEGER of 1 to 4 octets, or a negative one, raises.
int32_t PathLength(TBasicConstraintsSyntax* Bc) {
    // With fewer than two fields, only cA is encoded. An INTEGER with no content octets also
    // counts as absent. For example, a pathLenConstraint of 0 returns 0, and none returns -1.
    if (Bc->FieldCount() < 2) return -1;
    TIntegerWrapper* len = Bc->PathLenConstraint();
    if (len->DataLength() == 0) return -1;
    int32_t n = len->DataNode->ContentAsInteger();
    if (n < 0) throw asn1::EASN1Error("Could not interpret contents");
    return n;
}

}  // namespace

// ---------------------------------------------------------------- TSigned

// Abstract: no wrapper of this class is made by class record.
const asn1::TASNWrapperClassInfo TSigned::ClassInfo{
    "TSigned", &TPkixRecord::ClassInfo,
    [](TASNCustomWrapper*, TASN1Struct*, TASN1Struct*) -> TASNCustomWrapper* { return nullptr; }};

// The self-reference means that references which other objects take and drop never destroy this
// object. Freeing stays with the owner, such as the unique_ptr in WithNodeIssuer.
TSigned::TSigned(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName)
    : TPkixRecord(AOwner, ATemplate, AData, TypeName) {
    AddRef();
}

// Without an issuer, the object is checked as self-signed against its own key, and CheckIssuer is
// not run. With an issuer, the issuer rules must pass before the issuer's key is read. A missing
// key view gives false either way.
bool TSigned::VerifyWithKeyInfo(TSigned* IssuerCert) {
    if (!IssuerCert) {
        IPublicKeyInfoView* own = PublicKeyInfoView();
        return own && VerifySignature(own);
    }
    if (!CheckIssuer(IssuerCert)) return false;
    IPublicKeyInfoView* view = IssuerCert->PublicKeyInfoView();
    return view && VerifySignature(view);
}

// Encoding 1 marks an RSA PKCS#1 OID (EMSA3 when signing), and 2 marks RSASSA-PSS (EMSA4). For any
// other OID the outputs are left untouched and the result is still true, so callers fill in
// defaults first. PSS without readable parameters uses SHA-1 for both the hash and MGF1.
bool TSigned::GetSignatureHash(THashAlgorithm& Hash, THashAlgorithm& MGFHash, uint8_t& Encoding) {
    std::string oid = SignatureAlgorithm()->GetAlgorithm();
    THashAlgorithm h;
    if (pubkey::HashFromRSASignatureOID(oid, h)) {
        Hash = h;
        Encoding = 1;
    } else if (oid == kRsassaPss) {
        Encoding = 2;
        TRsassaPssParams* params = SignatureAlgorithm()->Parameters()->AsIdRsassaPss();
        Hash = params ? DigestOf(params->HashFunc()->GetAlgorithm()) : haSHA1;
        MGFHash = params ? DigestOf(MgfDigestOID(params->MgfFunc())) : haSHA1;
    }
    return true;
}

// The steps are: the algorithms must agree, then the hashes are chosen from the OID, then the
// bit-string contents and the DER of the to-be-signed part are read, then the key is tried as RSA,
// DSA and EC in that order. The first kind the view answers decides the verifier.
bool TSigned::VerifySignature(IPublicKeyInfoView* KeyInfo) {
    if (!SignatureAlgorithmsAgree()) return false;
    THashAlgorithm hash = haSHA1, mgfHash = haSHA1;
    uint8_t encoding = 1;
    std::string oid = SignatureAlgorithm()->GetAlgorithm();
    // For DSA and ECDSA the hash stays SHA-1 and the encoding stays 1, because only SHA-1 variants
    // of these are signed here.
    if (oid != kDsaWithSha1 && oid != kEcdsaWithSha1) GetSignatureHash(hash, mgfHash, encoding);

    // The first call with a null buffer gives the length, and a negative length is treated as
    // empty. The contents include the leading unused-bits octet that SignWith writes.
    std::string contents(static_cast<size_t>(std::max(Signature()->GetBuffer(nullptr, 0), 0)), '\0');
    Signature()->GetBuffer(contents.data(), static_cast<int32_t>(contents.size()));
    // The signature covers exactly the DER of the first element, the to-be-signed part.
    std::string tbs = DataNode->Item(0)->ToDER();
    const int32_t tbsLen = static_cast<int32_t>(tbs.size());

    pubkey::TIFPublicKey rsa;
    // A PSS signature is made only by an issuer with an RSAES-OAEP or
    // RSASSA-PSS key, which GetRSAKey does not answer: read it with its parameters.
    THashAlgorithm keyHash, keyMgfHash;
    std::string label;
    // Each key record that is read is released with its matching Dealloc call before returning,
    // whatever the verification result.
    if (KeyInfo->GetRSAKey(rsa) || (encoding == 2 && KeyInfo->GetRSAKeyEx(rsa, keyHash, label, keyMgfHash))) {
        bool ok = pubkey::IFSSASignatureVerification(rsa, tbs.data(), tbsLen, encoding, mgfHash, hash,
                                                     static_cast<int32_t>(contents.size()), contents.data());
        pubkey::IFDeallocPublicKey(rsa);
        return ok;
    }
    // DSA and EC signatures are the value after the unused-bits octet.
    const char* sig = contents.empty() ? contents.data() : contents.data() + 1;
    // For 41 octets of contents, sig starts at the second octet and sigLen is 40. Empty contents
    // give length 0 rather than -1.
    const int32_t sigLen = contents.empty() ? 0 : static_cast<int32_t>(contents.size() - 1);
    pubkey::TDLPublicKeyRecord dl;
    if (KeyInfo->GetDSAKey(dl)) {
        bool ok = pubkey::DLSSASignatureVerification(dl, tbs.data(), tbsLen, hash, true, sigLen, sig);
        pubkey::DLDeallocPublicKey(dl);
        return ok;
    }
    pubkey::TECPublicKeyRecord ec;
    if (KeyInfo->GetECKey(ec)) {
        bool ok = pubkey::ECSSASignatureVerification(ec, tbs.data(), tbsLen, hash, true, sigLen, sig);
        pubkey::ECDeallocPublicKey(ec);
        return ok;
    }
    // The view answered none of the three key kinds.
    return false;
}

// The order of steps matters. PrepareForIssuer first fills the to-be-signed part (inner algorithm,
// issuer name, extensions). Then the outer algorithm is set, and lengths are recalculated so the
// DER that is signed matches the final encoding. Only then is the signature written into the bit
// string.
template <class F>
bool TSigned::SignWith(pubkey::ISignedObject* Issuer, const std::string& OID, bool Pss, F Sign) {
    TSigned* issuer = dynamic_cast<TSigned*>(Issuer);
    // A non-null issuer that is not a TSigned fails. A null issuer is passed on, and certificates
    // treat it as self-signing.
    if (Issuer && !issuer) return false;
    TAlgorithmID* params = nullptr;
    if (!PrepareForIssuer(issuer, OID, params)) return false;
    SignatureAlgorithm()->SetAlgorithm(OID);
    THashAlgorithm hash = haSHA1, mgfHash = haSHA1;
    // For PSS, the inner algorithm's parameters are copied into the outer identifier, and the
    // hashes used for signing are read back from them. RefreshFields rebuilds the parameter
    // wrapper over the copied node before it is read as PSS parameters.
    if (Pss && params) {
        SignatureAlgorithm()->Parameters()->DataNode->AssignStruct(params->DataNode);
        SignatureAlgorithm()->Parameters()->RefreshFields();
        if (TRsassaPssParams* p = SignatureAlgorithm()->Parameters()->AsIdRsassaPss()) {
            hash = DigestOf(p->HashFunc()->GetAlgorithm());
            mgfHash = DigestOf(MgfDigestOID(p->MgfFunc()));
        }
    }
    DataNode->CalculateLength();
    std::string tbs = DataNode->Item(0)->ToDER();
    std::vector<char> sig(kSignatureBufferSize);
    // A negative count from the generator means failure. Otherwise n is the number of signature
    // bytes in sig.
    int32_t n = Sign(tbs, sig.data(), hash, mgfHash);
    if (n < 0) return false;
    // A zero octet first, meaning no unused bits in the BIT STRING, followed by the signature
    // bytes.
    std::string contents(1, '\0');
    contents.append(sig.data(), static_cast<size_t>(n));
    Signature()->SetBuffer(contents.data(), static_cast<int32_t>(contents.size()));
    // Lengths are recalculated again because the signature changed size.
    DataNode->CalculateLength();
    return true;
}

// Only IF (RSA) private keys are accepted. The OID lookup may throw or return empty for a hash
// with no RSA OID, and both cases give false. The lambda ignores the hashes that SignWith passes
// in and uses Hash for both hash arguments under EMSA3.
bool TSigned::SignRSA(pubkey::IMPPrivateKey* Key, THashAlgorithm Hash, pubkey::ISignedObject* Issuer) {
    auto* key = dynamic_cast<pubkey::TMPIFPrivateKey*>(Key);
    if (!key) return false;
    std::string oid;
    try {
        oid = pubkey::RSASignatureOIDFromHash(Hash);
    } catch (const platform::Exception&) {
        return false;
    }
    if (oid.empty()) return false;
    return SignWith(Issuer, oid, false, [&](const std::string& Tbs, char* Sig, THashAlgorithm, THashAlgorithm) {
        return pubkey::IFSSASignatureGeneration(key->Record(), Tbs.data(), static_cast<int32_t>(Tbs.size()),
                                                kSignatureBufferSize, Sig, pubkey::ssEMSA3, Hash, Hash);
    });
}

// The hashes come from SignWith, which reads them from the PSS parameters copied from the issuer's
// key, or uses SHA-1 otherwise. MGFHash is passed before Hash, in the same order that verification
// uses.
bool TSigned::SignRSAPSS(pubkey::IMPPrivateKey* Key, pubkey::ISignedObject* Issuer) {
    auto* key = dynamic_cast<pubkey::TMPIFPrivateKey*>(Key);
    if (!key) return false;
    return SignWith(Issuer, kRsassaPss, true,
                    [&](const std::string& Tbs, char* Sig, THashAlgorithm Hash, THashAlgorithm MGFHash) {
                        return pubkey::IFSSASignatureGeneration(key->Record(), Tbs.data(),
                                                                static_cast<int32_t>(Tbs.size()),
                                                                kSignatureBufferSize, Sig, pubkey::ssEMSA4,
                                                                MGFHash, Hash);
                    });
}

// The key's DL scheme picks the OID: 0 for DSA and 1 for Nyberg-Rueppel. Either way the signature
// is made with SHA-1.
bool TSigned::SignDL(pubkey::IMPPrivateKey* Key, pubkey::ISignedObject* Issuer) {
    auto* key = dynamic_cast<pubkey::TMPDLPrivateKey*>(Key);
    if (!key) return false;
    uint8_t scheme = pubkey::DLScheme(key->Record().Flags);
    std::string oid = scheme == 0 ? kDsaWithSha1 : scheme == 1 ? kNrWithSha1 : "";
    return SignWith(Issuer, oid, false, [&](const std::string& Tbs, char* Sig, THashAlgorithm, THashAlgorithm) {
        return pubkey::DLSSASignatureGeneration(key->Record(), Tbs.data(), static_cast<int32_t>(Tbs.size()),
                                                kSignatureBufferSize, Sig, true, haSHA1);
    });
}

// EC keys always sign as ECDSA with SHA-1, matching the SHA-1 default that verification keeps for
// this OID.
bool TSigned::SignEC(pubkey::IMPPrivateKey* Key, pubkey::ISignedObject* Issuer) {
    auto* key = dynamic_cast<pubkey::TMPECPrivateKey*>(Key);
    if (!key) return false;
    return SignWith(Issuer, kEcdsaWithSha1, false,
                    [&](const std::string& Tbs, char* Sig, THashAlgorithm, THashAlgorithm) {
                        return pubkey::ECSSASignatureGeneration(key->Record(), Tbs.data(),
                                                                static_cast<int32_t>(Tbs.size()),
                                                                kSignatureBufferSize, Sig, true, haSHA1);
                    });
}

// A raw issuer node is copied into a temporary certificate wrapper that exists only for the call.
// A null node runs with a null issuer, which means self-signing.
template <class F>
bool TSigned::WithNodeIssuer(TASN1Struct* Issuer, F Run) {
    if (!Issuer) return Run(nullptr);
    std::unique_ptr<TCertificate> cert = std::make_unique<TCertificate>();
    cert->DataNode->SetKeepEncoding(false);
    cert->AssignStruct(Issuer);
    bool ok = Run(cert.get());
    return ok;
}

bool TSigned::SignRSA(pubkey::IMPPrivateKey* Key, THashAlgorithm Hash, TASN1Struct* Issuer) {
    // The cast selects the ISignedObject* overload, so the call does not come back into this node
    // overload.
    return WithNodeIssuer(Issuer, [&](TSigned* I) { return SignRSA(Key, Hash, static_cast<ISignedObject*>(I)); });
}
bool TSigned::SignRSAPSS(pubkey::IMPPrivateKey* Key, TASN1Struct* Issuer) {
    return WithNodeIssuer(Issuer, [&](TSigned* I) { return SignRSAPSS(Key, static_cast<ISignedObject*>(I)); });
}
bool TSigned::SignDL(pubkey::IMPPrivateKey* Key, TASN1Struct* Issuer) {
    return WithNodeIssuer(Issuer, [&](TSigned* I) { return SignDL(Key, static_cast<ISignedObject*>(I)); });
}
bool TSigned::SignEC(pubkey::IMPPrivateKey* Key, TASN1Struct* Issuer) {
    return WithNodeIssuer(Issuer, [&](TSigned* I) { return SignEC(Key, static_cast<ISignedObject*>(I)); });
}

// The DER is decoded into a fresh node typed like Type, wrapped, and signed by the key against a
// certificate built from Issuer. The result is then re-encoded and decoded into Signed. On any
// failure or platform exception, Signed is freed and set to null. The extra reference on typed
// keeps it alive until the final Release.
bool SignTypedCopy(const std::string& Der, TASN1Struct* Type,
                   const std::function<std::unique_ptr<TSigned>(TASN1Struct* Typed)>& Wrap, TASN1Struct* Issuer,
                   pubkey::IMPPrivateKey* Key, TASN1Struct*& Signed) {
    Signed = nullptr;
    TASN1Struct* typed = TASN1Struct::Create();
    typed->AddRef();
    bool ok = false;
    try {
        typed->CopyTypeInfo(Type);
        // The decode must consume every byte, so trailing data after the value fails.
        if (asn1::ASN1DecodeDER(Der, typed) == static_cast<int32_t>(Der.size())) {
            std::unique_ptr<TSigned> object = Wrap(typed);
            TCertificate issuer;
            issuer.DataNode->SetKeepEncoding(false);
            issuer.AssignStruct(Issuer);
            ok = Key->SignSigned(object.get(), &issuer);
        }
        if (ok) {
            // Signed is a separate node decoded from the signed copy's DER, so it outlives the
            // Release of typed.
            const std::string signedDer = typed->ToDER();
            ok = asn1::ASN1DecodeDER(signedDer, Signed) == static_cast<int32_t>(signedDer.size());
        }
    } catch (const platform::Exception&) {
        ok = false;
    }
    if (!ok) asn1::ASN1FreeAndNil(Signed);
    typed->Release();
    return ok;
}

// ---------------------------------------------------------------- TCertificate

ASN_WRAPPER_CLASS_DEFINE(TCertificate, TSigned)

TCertificate::TCertificate(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData)
    : TSigned(AOwner, ATemplate, AData, "Certificate") {
    // These binds follow the certificate SEQUENCE in order: the to-be-signed certificate, the
    // signature algorithm, then the signature BIT STRING.
    Bind(ClassOf<TTbscertificate>(), DataNode->Item(0));
    Bind(ClassOf<TAlgorithmIdentifier>(), DataNode->Item(1));
    Bind(ClassOf<TBitString>(), DataNode->Item(2));
    // A new certificate starts at its DEFAULT version (1), which is not encoded.
    if (!AData) SetVersion(1);
}

// The version is stored zero-based and may be absent. Absent gives 1, and a stored value of 2
// gives 3.
int32_t TCertificate::GetVersion() const {
    TIntegerWrapper* v = TbsCertificate()->Version();
    int32_t n = v->DataLength() == 0 ? 0 : v->DataNode->ContentAsInteger();
    return n + 1;
}

void TCertificate::SetVersion(int32_t Value) {
    // Values outside 1 to 3 are ignored. For example, 3 stores "2".
    if (Value < 1 || Value > 3) return;
    TbsCertificate()->Version()->SetValue(std::to_string(Value - 1));
}

// The result is empty when the extension is absent or its value does not read as a key identifier.
std::string TCertificate::GetSubjectKeyIdentifier() const {
    TExtension* e = Extensions()->FindExtension(eveIdCeSubjectKeyIdentifier);
    asn1::TOctetString* id = e ? e->ExtnValue()->AsSubjectKeyIdentifier() : nullptr;
    return id ? id->GetData() : std::string();
}

// Only the OIDs are compared, not the parameters.
bool TCertificate::SignatureAlgorithmsAgree() {
    return SignatureAlgorithm()->GetAlgorithm() == TbsCertificate()->Signature()->GetAlgorithm();
}

bool TCertificate::PrepareForIssuer(TSigned*& IssuerCert, const std::string& SignatureOID,
                                    TAlgorithmID*& SignatureParams) {
    // A null issuer means self-signing, so this certificate's own basicConstraints must mark it as
    // a CA.
    if (!IssuerCert) IssuerCert = this;
    auto* issuer = dynamic_cast<TCertificate*>(IssuerCert);
    if (!issuer) return false;
    TExtension* bc = issuer->Extensions()->FindExtension(eveIdCeBasicConstraints);
    TBasicConstraintsSyntax* bcs = bc ? bc->ExtnValue()->AsBasicConstraints() : nullptr;
    if (!bcs || bcs->FieldCount() < 1 || !bcs->GetCA()) return false;
    // keyUsage is checked only when it is present. If it is present, it must allow keyCertSign.
    if (issuer->Extensions()->FindExtension(eveIdCeKeyUsage) &&
        !(issuer->Extensions()->GetKeyUsage() & asn1::KeyUsageBit(asn1::keyCertSign)))
        return false;

    TAlgorithmIdentifier* sigAlg = TbsCertificate()->Signature();
    sigAlg->SetAlgorithm(SignatureOID);
    SignatureParams = sigAlg->Parameters();
    // For PSS, the issuer's key must carry OAEP or PSS parameters. Their hash is copied, and the
    // MGF is set to MGF1 with the issuer's MGF digest.
    if (SignatureOID == kRsassaPss) {
        TAlgorithmID* keyParams = issuer->SubjectPublicKeyInfo()->Algorithm()->Parameters();
        int32_t choice = keyParams->GetChoice();
        if (choice != aideIdRsaesOaep && choice != aideIdRsassaPss) return false;
        TRsassaPssParams* from = choice == aideIdRsaesOaep ? keyParams->AsIdRsaesOaep() : keyParams->AsIdRsassaPss();
        TRsassaPssParams* to = SignatureParams->AsIdRsassaPss();
        if (!from || !to) return false;
        to->HashFunc()->SetAlgorithm(from->HashFunc()->GetAlgorithm());
        to->MgfFunc()->SetAlgorithm(kMgf1);
        // The parameters are rebuilt after the MGF OID changes, so that AsIdMgf1 sees the MGF1
        // form.
        to->MgfFunc()->Parameters()->RefreshFields();
        if (TDigestAlgorithmIdentifier* d = to->MgfFunc()->Parameters()->AsIdMgf1())
            d->SetAlgorithm(MgfDigestOID(from->MgfFunc()));
    }

    // The issuer name becomes the issuer's subject, which CheckIssuer later compares for equality.
    TbsCertificate()->Issuer()->Assign(issuer->Subject());

    // The issuer's subjectAltName becomes this certificate's issuerAltName, so the
    // alternative-name test in CheckIssuer can match.
    if (TExtension* san = issuer->Extensions()->FindExtension(eveIdCeSubjectAltName)) {
        TExtension* ian = Extensions()->FindOrAddExtension(eveIdCeIssuerAltName);
        ian->ExtnValue()->SetAsIssuerAltName(san->ExtnValue()->AsSubjectAltName());
    }
    if (TExtension* ski = issuer->Extensions()->FindExtension(eveIdCeSubjectKeyIdentifier)) {
        asn1::TOctetString* id = ski->ExtnValue()->AsSubjectKeyIdentifier();
        TExtension* aki = Extensions()->FindOrAddExtension(eveIdCeAuthorityKeyIdentifier);
        // The authorityKeyIdentifier extension is added even when the issuer's identifier cannot
        // be read. In that case its keyIdentifier is left unset.
        if (TAuthorityKeyIdentifier* a = aki->ExtnValue()->AsAuthorityKeyIdentifier(); a && id)
            a->KeyIdentifier()->SetData(id->GetData());
    }
    // Extensions require version 3.
    if (Extensions()->ItemCount() > 0) SetVersion(3);
    // SET OF values are sorted before signing, as DER requires.
    DataNode->SortSetOf();
    return true;
}

bool TCertificate::CheckIssuer(TSigned* IssuerCert) {
    auto* issuer = dynamic_cast<TCertificate*>(IssuerCert);
    if (!issuer) return false;
    TExtensions* theirs = issuer->Extensions();
    TExtensions* ours = Extensions();
    // 1, 2: the issuer may sign certificates and is a CA by a critical basicConstraints.
    if (theirs->FindExtension(eveIdCeKeyUsage) && !(theirs->GetKeyUsage() & asn1::KeyUsageBit(asn1::keyCertSign)))
        return false;
    TExtension* bc = theirs->FindExtension(eveIdCeBasicConstraints);
    TBasicConstraintsSyntax* bcs = bc ? bc->ExtnValue()->AsBasicConstraints() : nullptr;
    if (!bcs || !bc->GetCritical() || bcs->FieldCount() < 1 || !bcs->GetCA()) return false;
    // 3: a CA below must stay within the issuer's path length. A missing
    // constraint allows any length on the issuer's side and asks for one
    // more level than a CA of length 0 on this side.
    if (TExtension* own = ours->FindExtension(eveIdCeBasicConstraints)) {
        TBasicConstraintsSyntax* obs = own->ExtnValue()->AsBasicConstraints();
        if (obs && obs->FieldCount() >= 1 && obs->GetCA()) {
            int32_t limit = PathLength(bcs);
            int32_t mine = PathLength(obs);
            // Examples: an issuer with pathLen 1 over a CA with pathLen 0 passes, because 1 > 0.
            // An issuer with pathLen 2 over a CA with pathLen 2 fails. An issuer with pathLen 0
            // over a CA with no constraint fails, because the missing constraint counts as 0 here.
            if (limit >= 0 && limit <= std::max(mine, 0)) return false;
        }
    }
    // 4: name constraints.
    if (TExtension* nc = theirs->FindExtension(eveIdCeNameConstraints)) {
        TExtension* san = ours->FindExtension(eveIdCeSubjectAltName);
        TNameConstraintsSyntax* c = nc->ExtnValue()->AsNameConstraints();
        // The check receives the subject, and the subjectAltName when there is one, or null when
        // there is none.
        if (!c || !c->Check(Subject(), san ? san->ExtnValue()->AsSubjectAltName() : nullptr)) return false;
    }
    // 5: key identifiers.
    if (TExtension* akiExt = ours->FindExtension(eveIdCeAuthorityKeyIdentifier)) {
        TExtension* ski = theirs->FindExtension(eveIdCeSubjectKeyIdentifier);
        TAuthorityKeyIdentifier* aki = akiExt->ExtnValue()->AsAuthorityKeyIdentifier();
        asn1::TOctetString* id = ski ? ski->ExtnValue()->AsSubjectKeyIdentifier() : nullptr;
        // When this certificate names an authority key, the issuer must have a subject key
        // identifier. Its first field must be present, and its keyIdentifier must match that
        // identifier byte for byte.
        if (!id || !aki || aki->FieldCount() < 1 || aki->KeyIdentifier()->GetData() != id->GetData()) return false;
    }
    // 6: names.
    if (!Issuer()->Equals(*issuer->Subject())) return false;
    // 7: alternative names.
    TExtension* ian = ours->FindExtension(eveIdCeIssuerAltName);
    TExtension* san = theirs->FindExtension(eveIdCeSubjectAltName);
    // Alternative names pass when both are absent. Otherwise both must be present and equal.
    if (!ian && !san) return true;
    if (!ian || !san) return false;
    TGeneralNames* a = ian->ExtnValue()->AsIssuerAltName();
    TGeneralNames* b = san->ExtnValue()->AsSubjectAltName();
    return a && b && a->Equals(*b);
}

void TCertificate::StoreKeyIdentifier() {
    // The identifier is the SHA-1 of the current key bits. It replaces any stored identifier.
    std::string id = SubjectPublicKeyInfo()->PublicKeyIdentifier();
    TExtension* e = Extensions()->FindOrAddExtension(eveIdCeSubjectKeyIdentifier);
    if (asn1::TOctetString* o = e->ExtnValue()->AsSubjectKeyIdentifier()) o->SetData(id);
}

void TCertificate::SetRSAKey(const pubkey::TIFPublicKey& Key) {
    // Every key setter rewrites the subject key identifier afterwards, so it always matches the
    // new key.
    SubjectPublicKeyInfo()->SetRSAKey(Key);
    StoreKeyIdentifier();
}
void TCertificate::SetRSAKeyEx(const pubkey::TIFPublicKey& Key, THashAlgorithm Hash, const std::string& Label,
                               THashAlgorithm MGFHash) {
    SubjectPublicKeyInfo()->SetRSAKeyEx(Key, Hash, Label, MGFHash);
    StoreKeyIdentifier();
}
void TCertificate::SetDHKey(const pubkey::TDLPublicKeyRecord& Key) {
    SubjectPublicKeyInfo()->SetDHKey(Key);
    StoreKeyIdentifier();
}
void TCertificate::SetDSAKey(const pubkey::TDLPublicKeyRecord& Key) {
    SubjectPublicKeyInfo()->SetDSAKey(Key);
    StoreKeyIdentifier();
}
void TCertificate::SetNRKey(const pubkey::TDLPublicKeyRecord& Key) {
    SubjectPublicKeyInfo()->SetNRKey(Key);
    StoreKeyIdentifier();
}
void TCertificate::SetECKey(const pubkey::TECPublicKeyRecord& Key) {
    SubjectPublicKeyInfo()->SetECKey(Key);
    StoreKeyIdentifier();
}

}  // namespace x509
