/*
 * Wraps the revocation-list module's compiled template in typed classes. Each constructor binds
 * field wrappers to numbered components of its data node through Component and TaggedComponent, so
 * an absent component gives an empty field rather than a read past the value. Extensions of
 * entries and of the list are found by the kind their choice value selects. TCertificateList plugs
 * into the signed-object steps: PrepareForIssuer copies the issuer's name, alternative names and
 * key identifier into the list, and CheckIssuer compares the same items. SignCertificateList fills
 * empty algorithm identifiers, types a DER copy of a composed node, signs it and copies the result
 * back.
 */
#include "x509/PkixCrl.h"

#include "asn1/modules/PkixCrl.h"
#include "x509/PkixComponents.h"

namespace x509 {

using namespace asn1;

// Reached only through gModule, which is given its address and keeps it in step with the module's
// start-up and shut-down.
TASN1Struct* ModulePKIXCRL = nullptr;

namespace {

// Ties the module's names and compiled table to the message shown when it is used while unloaded,
// and to the global above.
TCompiledModule gModule{"Pkix_CRL", "PKIX-CRL", modules::PkixCrl,
                        "PKIX_CRL not initialized: Call CorvexInit.InitPKIX_CRL to correct.", &ModulePKIXCRL};

// The value that an OCTET STRING ENCAPSULATES node carries; a new one of the
// module's TypeName when the node is typed and still empty.
TASN1Struct* CrlEncapsulatedValue(TASN1Struct* Node, const char* TypeName) {
    // A carried value already present, whether decoded or made earlier, is returned as it is, so
    // every wrapper over the node shares it.
    if (TASN1Struct* enc = Node->GetEncapsulated()) return enc;
    // An untyped node gets nil, and so does a node whose content did not decode into a carried
    // value, so its raw bytes are never overwritten and the caller binds no fields.
    if (Node->TypeName.empty() || !Node->Contents().empty()) return nullptr;
    TASN1Struct* enc = Node->NewEncapsulated();
    // The new value takes the module's declaration of TypeName, so its components exist for the
    // fields to bind to.
    enc->CopyTypeInfo(gModule.Type(TypeName));
    return enc;
}

// Step one of the list's constructor: nothing is made while the module is not loaded.
TASNCustomWrapper* Checked(TASNCustomWrapper* AOwner) {
    // Runs inside the base-class initializer, so the assertion fires before the TSigned
    // constructor and the TypeNode call in TCertificateList.
    gModule.AssertLoaded();
    return AOwner;
}

}  // namespace

void InitPKIX_CRL() { gModule.Init(); }
void FinalPKIX_CRL() { gModule.Final(); }

void RegisterCrlStartup(platform::TStartupList& List) {
    // The certificate module is added first because the list's types (names, times, algorithm
    // identifiers) come from it, and start-up follows the order of the list.
    RegisterStartup(List);
    List.Add("pkix-crl", InitPKIX_CRL, FinalPKIX_CRL);
}

TASN1Struct* PkixCrlType(const char* TypeName) { return gModule.Type(TypeName); }

// Passes this module to the shared constructor macro, so each record is typed from this module's
// declarations.
#define CRL_CTOR(Name, Base, ...) X509_MODULE_CTOR(Name, Base, &gModule, __VA_ARGS__)

// ---- entries

// The open type's alternatives, in the order of the module's table.
CRL_CTOR(TEntryExtnValue, TModuleChoice, nullptr) {
    AlternativeClasses = {ClassOf<TEnumeratedWrapper>(), ClassOf<TStringWrapper>(), ClassOf<TGeneralizedTime>(),
                          ClassOf<TGeneralNames>()};
    // A decoded value is bound at once, so that lookups by kind can read it.
    if (!DataNode->TypeName.empty()) RefreshFields();
}

CRL_CTOR(TEntryExtension, TModuleRecord, "EntryExtension") {
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TBooleanWrapper>(), Component(DataNode, 1));
    // Field 2 must be a TEntryExtnValue: ExtnValue casts it to that class, and FindExtension calls
    // GetChoice on it for every entry.
    AddFieldWrapper(ClassOf<TEntryExtnValue>(), Component(DataNode, 2), nullptr, Component(DataNode, 2));
}

CRL_CTOR(TEntryExtensions, TModuleList, "EntryExtensions", ClassOf<TEntryExtension>()) {}

TEntryExtension* TEntryExtensions::FindExtension(int32_t Kind) const {
    // The loop returns the first match. For example, with entries of kinds 1, 3 and 3, Kind 3
    // gives the entry at index 1.
    if (Kind == eeveUndefined) return nullptr;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Items(i)->ExtnValue()->GetChoice() == Kind) return Items(i);
    return nullptr;
}

CRL_CTOR(TRevokedCertificate, TModuleRecord, "RevokedCertificate") {
    Bind(ClassOf<TIntegerWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TTime>(), Component(DataNode, 1));
    // Component 2 is optional. When it is absent, the list wraps an empty node of its own, so
    // CrlEntryExtensions reads as an empty list.
    Bind(ClassOf<TEntryExtensions>(), Component(DataNode, 2));
}

// The SEQUENCE OF of TBSCertList is declared inline: its node is typed by its owner.
CRL_CTOR(TSequenceOfRevokedCertificate, TModuleList, nullptr, ClassOf<TRevokedCertificate>()) {}

// ---- list extensions

CRL_CTOR(TIssuingDistPointSyntax, TModuleRecord, "EncapsulatedIssuingDistPointSyntax") {
    // The value is an OCTET STRING that carries an IssuingDistPointSyntax. When no carried value
    // is found or made, nothing is bound and FieldCount stays 0.
    if (TASN1Struct* value = CrlEncapsulatedValue(DataNode, "IssuingDistPointSyntax")) {
        // The CHOICE stands inside its explicit tag; an absent one is wrapped
        // as the optional component itself, which may stay unselected.
        TASN1Struct* name = Component(value, 0);
        if (name && !name->IsEmpty()) {
            // TaggedComponent steps inside the explicit tag. If the node found there has no
            // alternatives but holds an item, that item is taken as the name.
            name = TaggedComponent(value, 0);
            if (name->ChoiceCount() == 0 && !name->IsEmpty() && name->ItemCount() >= 1) name = name->Item(0);
        }
        // Field 0 is added before the flags so that they keep the indexes 1, 2 and 4 that the
        // accessors use.
        AddFieldWrapper(ClassOf<TDistributionPointName>(), name, nullptr, name);
        Bind(ClassOf<TBooleanWrapper>(), Component(value, 1));
        Bind(ClassOf<TBooleanWrapper>(), Component(value, 2));
        Bind(ClassOf<TBitString>(), Component(value, 3));
        Bind(ClassOf<TBooleanWrapper>(), Component(value, 4));
    }
}

bool TIssuingDistPointSyntax::Flag(int32_t i) const {
    // With nothing bound, FieldCount is 0, so every flag reads false. For example, Flag(1) on an
    // undecodable value gives false.
    return i < FieldCount() && Field<TBooleanWrapper>(i)->GetValue();
}

void TIssuingDistPointSyntax::SetFlag(int32_t i, bool Value) {
    // Writes to an unbound value are dropped without notice.
    if (i < FieldCount()) Field<TBooleanWrapper>(i)->SetValue(Value);
}

CRL_CTOR(TCrlextnValue, TModuleChoice, nullptr) {
    TASNWrapperClass number = ClassOf<TIntegerWrapper>();
    // The CRL number and the delta indicator share the integer class, so both As accessors return
    // the same wrapper. Only GetChoice tells them apart.
    AlternativeClasses = {ClassOf<TAuthorityKeyIdentifier>(), ClassOf<TGeneralNames>(), number, number,
                          ClassOf<TIssuingDistPointSyntax>()};
    if (!DataNode->TypeName.empty()) RefreshFields();
}

CRL_CTOR(TCrlextension, TModuleRecord, "CRLExtension") {
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TBooleanWrapper>(), Component(DataNode, 1));
    // Field 2 must be a TCrlextnValue, because ExtnValue and FindExtension rely on it.
    AddFieldWrapper(ClassOf<TCrlextnValue>(), Component(DataNode, 2), nullptr, Component(DataNode, 2));
}

CRL_CTOR(TCrlextensions, TModuleList, "CRLExtensions", ClassOf<TCrlextension>()) {}

TCrlextension* TCrlextensions::FindExtension(int32_t Kind) const {
    if (Kind == cveUndefined) return nullptr;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Items(i)->ExtnValue()->GetChoice() == Kind) return Items(i);
    return nullptr;
}

TCrlextension* TCrlextensions::FindOrAddExtension(int32_t Kind) {
    // An existing extension is returned unchanged. Unlike TExtensions::FindOrAddExtension, a new
    // one gets no criticality set here, only its kind.
    if (TCrlextension* e = FindExtension(Kind)) return e;
    TCrlextension* e = Add();
    e->ExtnValue()->SetChoice(Kind);
    return e;
}

// ---- the list

CRL_CTOR(TTbscertList, TModuleRecord, "TBSCertList") {
    Bind(ClassOf<TIntegerWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TAlgorithmIdentifier>(), Component(DataNode, 1));
    Bind(ClassOf<TName>(), Component(DataNode, 2));
    Bind(ClassOf<TTime>(), Component(DataNode, 3));
    Bind(ClassOf<TTime>(), Component(DataNode, 4));
    Bind(ClassOf<TSequenceOfRevokedCertificate>(), Component(DataNode, 5));
    // Component 6 is the explicit tag around CRLExtensions. The list binds to the value inside it,
    // or to the tag itself when the tag holds nothing.
    Bind(ClassOf<TCrlextensions>(), TaggedComponent(DataNode, 6));
}

ASN_WRAPPER_CLASS_DEFINE(TCertificateList, TSigned)

TCertificateList::TCertificateList(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData)
    : TSigned(Checked(AOwner), ATemplate, AData, nullptr) {
    // Gives DataNode the module's CertificateList type before its components are read for binding.
    gModule.TypeNode(DataNode, "CertificateList");
    Bind(ClassOf<TTbscertList>(), Component(DataNode, 0));
    Bind(ClassOf<TAlgorithmIdentifier>(), Component(DataNode, 1));
    Bind(ClassOf<TBitString>(), Component(DataNode, 2));
}

bool TCertificateList::SignatureAlgorithmsAgree() {
    // Compares the outer algorithm with the copy inside the signed part. PrepareForIssuer sets
    // both to the same identifier.
    return SignatureAlgorithm()->GetAlgorithm() == TbsCertList()->SignatureAlgorithm()->GetAlgorithm();
}

bool TCertificateList::PrepareForIssuer(TSigned*& IssuerCert, const std::string& SignatureOID,
                                        TAlgorithmID*& SignatureParams) {
    // A list is never its own issuer.
    auto* issuer = dynamic_cast<TCertificate*>(IssuerCert);
    // Any signer other than a certificate, including another list, gives false before anything in
    // the list changes.
    if (!issuer) return false;
    TTbscertList* tbs = TbsCertList();
    tbs->SignatureAlgorithm()->SetAlgorithm(SignatureOID);
    SignatureAlgorithm()->SetAlgorithm(SignatureOID);
    // Points SignatureParams at the inner identifier's parameters, which lie inside the part that
    // is signed.
    SignatureParams = tbs->SignatureAlgorithm()->Parameters();
    // The issuer name comes from the certificate's subject; CheckIssuer later requires the two to
    // be equal.
    tbs->Issuer()->Assign(issuer->Subject());
    TExtensions* theirs = issuer->Extensions();
    TCrlextensions* ours = tbs->CrlExtensions();
    if (TExtension* san = theirs->FindExtension(eveIdCeSubjectAltName)) {
        TCrlextension* ian = ours->FindOrAddExtension(cveIdCeIssuerAltName);
        // The copy is skipped when the selected alternative is not a GeneralNames, which leaves
        // the new extension empty.
        if (TGeneralNames* names = ian->ExtnValue()->AsIdCeIssuerAltName())
            names->Assign(san->ExtnValue()->AsSubjectAltName());
    }
    if (TExtension* ski = theirs->FindExtension(eveIdCeSubjectKeyIdentifier)) {
        asn1::TOctetString* id = ski->ExtnValue()->AsSubjectKeyIdentifier();
        TCrlextension* aki = ours->FindOrAddExtension(cveIdCeAuthorityKeyIdentifier);
        // The key identifier is copied only when both the subject key identifier and a bound
        // authority key identifier exist. Otherwise the extension is added but left without an
        // identifier.
        if (TAuthorityKeyIdentifier* a = aki->ExtnValue()->AsIdCeAuthorityKeyIdentifier();
            a && id && a->FieldCount() > 0)
            a->KeyIdentifier()->SetData(id->GetData());
    }
    // Extensions need a version 2 list.
    if (ours->FieldCount() > 0 && tbs->Version()->DataLength() == 0) tbs->Version()->SetValue("1");
    // Runs last, after the name and extensions have been filled in.
    DataNode->SortSetOf();
    return true;
}

bool TCertificateList::CheckIssuer(TSigned* IssuerCert) {
    auto* issuer = dynamic_cast<TCertificate*>(IssuerCert);
    // Checks run in order (key usage, key identifier, name, alternative names), and the first
    // failure returns false.
    if (!issuer) return false;
    TExtensions* theirs = issuer->Extensions();
    TCrlextensions* ours = TbsCertList()->CrlExtensions();
    // The issuer may sign revocation lists.
    if (theirs->FindExtension(eveIdCeKeyUsage) && !(theirs->GetKeyUsage() & KeyUsageBit(cRLSign))) return false;
    // Key identifiers.
    if (TCrlextension* akiExt = ours->FindExtension(cveIdCeAuthorityKeyIdentifier)) {
        // An authority key identifier on the list needs a subject key identifier on the issuer
        // with equal bytes. A missing one on either side fails.
        TExtension* ski = theirs->FindExtension(eveIdCeSubjectKeyIdentifier);
        TAuthorityKeyIdentifier* aki = akiExt->ExtnValue()->AsIdCeAuthorityKeyIdentifier();
        asn1::TOctetString* id = ski ? ski->ExtnValue()->AsSubjectKeyIdentifier() : nullptr;
        if (!id || !aki || aki->FieldCount() < 1 || aki->KeyIdentifier()->GetData() != id->GetData()) return false;
    }
    // Names.
    if (!TbsCertList()->Issuer()->Equals(*issuer->Subject())) return false;
    // Alternative names: both or neither, and equal.
    TCrlextension* ian = ours->FindExtension(cveIdCeIssuerAltName);
    TExtension* san = theirs->FindExtension(eveIdCeSubjectAltName);
    if (!ian && !san) return true;
    // With both absent the check passes, as returned above. With only one present, for example an
    // issuer alternative name but no subject alternative name, it fails.
    if (!ian || !san) return false;
    TGeneralNames* a = ian->ExtnValue()->AsIdCeIssuerAltName();
    TGeneralNames* b = san->ExtnValue()->AsSubjectAltName();
    return a && b && a->Equals(*b);
}

// ---- signing a composed list

bool SignCertificateList(TASN1Struct* CRL, pubkey::IMPPrivateKey* Key, TASN1Struct* Issuer) {
    // Any nil argument gives false and leaves the node untouched.
    if (!CRL || !Key || !Issuer) return false;
    // A composed list leaves its algorithm identifiers empty; the module
    // asks for an identifier, which signing replaces.
    for (TASN1Struct* alg : {Component(Component(CRL, 0), 1), Component(CRL, 1)})
        if (alg && alg->Constructed && alg->ItemCount() == 0)
            (*ASN1AddNewItem(alg, clsUniversal, false, 6))->SetContents(DottedToOID("1.2.840.113549.1.1.11"));
    // Recomputes the lengths after any identifier was added above, so that ToDER encodes the added
    // items.
    CRL->CalculateLength();
    TASN1Struct* plain = nullptr;
    // Signs a DER copy typed as CertificateList and wrapped by the factory as a TCertificateList,
    // so the list's issuer and algorithm overrides apply.
    const bool ok = SignTypedCopy(
        CRL->ToDER(), gModule.Type("CertificateList"),
        [](TASN1Struct* Typed) { return std::make_unique<TCertificateList>(nullptr, nullptr, Typed); }, Issuer, Key,
        plain);
    // Only a successful signing replaces the node's content. On failure the node keeps the
    // identifiers filled in above.
    if (ok) CRL->AssignStruct(plain);
    // The signed node is freed in both outcomes, because its content has already been copied into
    // CRL.
    ASN1FreeAndNil(plain);
    return ok;
}

}  // namespace x509
