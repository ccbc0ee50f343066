/*
 * Summarises stored certificates for a list editor. A TCertificateCollection owns its items and
 * reaches the store through ICertificateCollectionOwner. Each item binds to one store certificate
 * by position, and SetCert fills the item's read-only subject, issuer, serial, validity, key and
 * identifier fields from it. While the store is loading from its form, positions and fingerprints
 * are only recorded, and ResolveCertId later turns them into a binding. Changed passes item
 * changes to the store's consumers.
 */
#include "x509/CertificateCollection.h"

#include "crypto/SecUtils.h"
#include "x509/PkixCert.h"

namespace x509 {

using namespace asn1;

std::string CertificateFingerprint(std::string_view Octets) {
    crypto::TMd5State s;
    crypto::Md5Start(s);
    crypto::Md5Add(s, Octets.data(), Octets.size());
    uint8_t digest[16];
    crypto::Md5Finish(s, digest);
    // The 16-byte digest becomes 32 hex characters, the form ResolveCertId decodes when FCertId is
    // not 16 long.
    return OctetsToHex(std::string_view(reinterpret_cast<const char*>(digest), 16), true);
}

// ---- names and validity ----

TMPX501Name::TMPX501Name(INameOwner* AOwner, bool AReadOnly) : FOwner(AOwner), FReadOnly(AReadOnly) {
    // All fourteen attributes get tag 12 before any value is set; SetName or Assign later replaces
    // the whole record.
    for (TX500String* a : {&FName.commonName, &FName.surname, &FName.countryName, &FName.localityName,
                           &FName.stateOrProvinceName, &FName.organizationName, &FName.organizationalUnitName,
                           &FName.title, &FName.name, &FName.givenName, &FName.initials, &FName.generationQualifier,
                           &FName.dnQualifier, &FName.emailAddress})
        a->Tag = 12;  // UTF8String
}

void TMPX501Name::SetValue(TX500String& Attr, std::u16string_view Value) {
    if (FReadOnly) return;
    Attr.Str = Value;
    // A read-only name ignores the write. The owner is told only about a non-empty value, so
    // clearing an attribute is silent.
    if (!Value.empty() && FOwner) FOwner->NameChanged();
}

void TMPX501Name::Assign(const TMPX501Name& Source) {
    FName = Source.FName;
    // Assign ignores FReadOnly and always notifies the owner.
    if (FOwner) FOwner->NameChanged();
}

void TDOR509Validity::Assign(const TDOR509Validity& Source) {
    FNotBefore = Source.FNotBefore;
    FNotAfter = Source.FNotAfter;
    // The read-only flag is copied too, so a read-only source makes the target read-only.
    FReadOnly = Source.FReadOnly;
}

// ---- items ----

TCertificateItem::TCertificateItem(TCertificateCollection* ACollection) : FCollection(ACollection) {}

TCertificateItem::~TCertificateItem() = default;

int32_t TCertificateItem::Index() const {
    if (!FCollection) return -1;
    // Linear search by pointer; the answer is -1 when the item has no collection or is not in it.
    for (int32_t i = 0; i < FCollection->Count(); ++i)
        if (FCollection->Items(i) == this) return i;
    return -1;
}

void TCertificateItem::Changed() {
    if (FCollection && FCollection->Owner()) FCollection->Owner()->NotifyConsumers();
}

namespace {
// A reader of the toolkit that raises on a malformed certificate leaves the
// default in place: a stored certificate is shown, never refused here.
template <class F>
void Guarded(F Read) {
    try {
        Read();
    } catch (const platform::Exception&) {
    }
}

TPublicKeyAlg KeyAlgorithmOf(const std::string& Oid, TKeyUsage Usage) {
    if (Oid == "1.2.840.113549.1.1.1") return pkaRSA;
    if (Oid == "1.2.840.10040.4.1") return pkaDSA;
    if (Oid == "1.2.840.10046.2.1") return pkaDH;
    if (Oid != "1.2.840.10045.2.1") return pkaOther;
    // The elliptic-curve OID is split by usage: any of the four signing bits gives pkaECDSA,
    // keyAgreement alone gives pkaECDH, and no relevant bit gives pkaOther.
    const TKeyUsage signing = KeyUsageBit(digitalSignature) | KeyUsageBit(nonRepudiation) |
                              KeyUsageBit(keyCertSign) | KeyUsageBit(cRLSign);
    if (Usage & signing) return pkaECDSA;
    if (Usage & KeyUsageBit(keyAgreement)) return pkaECDH;
    return pkaOther;
}
}  // namespace

void TCertificateItem::SetCert(TASN1Struct* Value) {
    // Every field is reset first, so a field that fails to extract keeps its empty default, and
    // nullptr leaves the item unbound and blank.
    FCert = platform::TRef<TASN1Struct>(Value);
    FCertId.clear();
    FSubject.SetName(TMPX501Name().Name());
    FIssuer.SetName(TMPX501Name().Name());
    FSerial.clear();
    FValidity.Set(0, 0);
    FKeyUsage = 0;
    FPublicKeyAlg = pkaOther;
    FExtKeyUsage.clear();
    FBasicPathLenConstraint = -1;
    FBasicCA = false;
    FAuthorityKeyIdentifier.clear();
    FSubjectKeyIdentifier.clear();
    if (Value) {
        Guarded([&] { FCertId = CertificateFingerprint(Value->ToDER()); });
        TX501Name n;
        // The extract functions report success as 0; on failure the reset values stay.
        if (ExtractSubjectName(Value, n, false, u'/') == 0) FSubject.SetName(n);
        n = TX501Name();
        if (ExtractIssuerName(Value, n, false, u'/') == 0) FIssuer.SetName(n);
        std::string serial;
        if (ExtractSerialNumber(Value, serial) == 0) FSerial = OctetsToHex(serial, false);
        double nb = 0, na = 0;
        if (ExtractValidity(Value, nb, na) == 0) FValidity.Set(nb, na);
        Guarded([&] { FKeyUsage = ExtractKeyUsage(Value); });
        std::string oid;
        // FKeyUsage must be read before this, because KeyAlgorithmOf classifies elliptic-curve
        // keys by usage.
        if (ExtractPublicKeyAlgorithm(Value, oid) == 0) FPublicKeyAlg = KeyAlgorithmOf(oid, FKeyUsage);
        TX509Extension ext;
        if (FindCertExtension(Value, "2.5.29.37", ext) == 0 && ext.ExtnValue)
            for (int32_t i = 0; i < ext.ExtnValue->ItemCount(); ++i)
                FExtKeyUsage.push_back(Narrow8(ext.ExtnValue->Item(i)->DisplayContent()));
        Guarded([&] { FBasicPathLenConstraint = ExtractBasicConstraints(Value); });
        // Any value other than -1 counts as CA, so a read that raises leaves -1 and false.
        FBasicCA = FBasicPathLenConstraint != -1;
        std::string id;
        // An absent identifier leaves id empty. id is cleared between the two reads so the subject
        // identifier cannot inherit the authority's.
        Guarded([&] { ExtractAuthorityKeyIdentifier(Value, id); });
        FAuthorityKeyIdentifier = OctetsToHex(id, true);
        id.clear();
        Guarded([&] { ExtractSubjectKeyIdentifier(Value, id); });
        FSubjectKeyIdentifier = OctetsToHex(id, true);
    }
}

int32_t TCertificateItem::GetCertIndex() const {
    ICertificateCollectionOwner* store = FCollection ? FCollection->Owner() : nullptr;
    // The store's current position of the bound certificate; -1 when the item is unbound or has no
    // store.
    return FCert && store ? store->IndexOfCert(FCert.Get()) : -1;
}

void TCertificateItem::SetCertIndex(int32_t Value) {
    ICertificateCollectionOwner* store = FCollection ? FCollection->Owner() : nullptr;
    if (Value >= 0 && store) {
        // While loading, or past the store's end, only the position is kept for ResolveCertId;
        // Value 3 with CertCount 2 stores FPendingCertIndex 3.
        if (!store->LoadingFromForm() && Value < store->CertCount()) {
            SetCert(store->Certs(Value));
            Changed();
        } else {
            FPendingCertIndex = Value;
        }
    } else if (FCertId.empty()) {
        SetCert(nullptr);
    }
}

void TCertificateItem::SetGroupIndex(int32_t Value) {
    FGroupIndex = Value;
    Changed();
}

void TCertificateItem::SetCertId(const std::string& Value) {
    ICertificateCollectionOwner* store = FCollection ? FCollection->Owner() : nullptr;
    // Outside loading the call does nothing, and the id follows the bound certificate.
    if (store && store->LoadingFromForm()) FCertId = Value;
}

void TCertificateItem::Assign(const TCertificateItem& Source) {
    // The source's position is looked up in this item's own store.
    SetCertIndex(Source.GetCertIndex());
    SetGroupIndex(Source.GetGroupIndex());
}

std::u16string TCertificateItem::DisplayName() const {
    std::u16string out;
    auto add = [&](std::u16string_view Label, const std::u16string& Value) {
        if (Value.empty()) return;
        out += Label;
        // Example: CN "Root" and O "Org" give CN="Root" O="Org" with a trailing space.
        out += u"\"" + Value + u"\" ";
    };
    add(u"CN=", FSubject.Get_commonName());
    add(u"O=", FSubject.Get_organizationName());
    add(u"OU=", FSubject.Get_organizationalUnitName());
    return out;
}

void TCertificateItem::ResolveCertId() {
    ICertificateCollectionOwner* store = FCollection ? FCollection->Owner() : nullptr;
    // An item that is already bound, or has no store, is left alone.
    if (FCert || !store) return;
    if (!FCertId.empty()) {
        std::string digest;
        // An id 16 long is taken as the raw digest and rewritten as hex; any other length is
        // decoded as hex.
        if (FCertId.size() == 16) {
            digest = FCertId;
            FCertId = OctetsToHex(digest, true);
        } else {
            digest = HexToOctets(FCertId);
        }
        int32_t found = store->IndexOfFingerprint(digest);
        if (found >= 0) FPendingCertIndex = found;
    }
    // A match overrides the recorded position. With no match and no position, this unbinds only if
    // FCertId is empty.
    SetCertIndex(FPendingCertIndex);
}

// ---- the collection ----

TCertificateItem* TCertificateCollection::Add() {
    FItems.push_back(std::make_unique<TCertificateItem>(this));
    TCertificateItem* item = FItems.back().get();
    int32_t position = Count() - 1;
    // A new item binds the stored certificate at its own position, so the third item added gets
    // the third certificate. While loading, or past the end, it only records the position.
    if (FOwner && !FOwner->LoadingFromForm() && position < FOwner->CertCount()) {
        item->SetCert(FOwner->Certs(position));
        item->Changed();
    } else {
        item->SetCertIndex(position);
    }
    return item;
}

void TCertificateCollection::Delete(int32_t Index) { FItems.erase(FItems.begin() + Index); }

void TCertificateCollection::Assign(const TCertificateCollection& Source) {
    // Without this guard, Clear would destroy the source's items before they were copied.
    if (&Source == this) return;
    Clear();
    // Add binds each new item by position first, and Assign then rebinds it to the source's index
    // and group.
    for (int32_t i = 0; i < Source.Count(); ++i) Add()->Assign(*Source.Items(i));
}

const char* TCertificateCollection::AttrName(int32_t Index) {
    static const char* const kNames[AttrCount] = {"GroupIndex", "CertIndex", "commonName", "organizationName",
                                                  "organizationalUnitName"};
    return Index >= 0 && Index < AttrCount ? kNames[Index] : "";
}

std::u16string TCertificateCollection::ItemAttr(int32_t Attr, int32_t Index) const {
    TCertificateItem* item = Items(Index);
    // Columns 0 to 4 follow AttrName's order, and numbers come out as decimal text: an unbound
    // certificate index gives "-1". Items uses at, so a bad Index throws std::out_of_range.
    auto number = [](int32_t v) { return Widen8(std::to_string(v)); };
    switch (Attr) {
        case 0: return number(item->GetGroupIndex());
        case 1: return number(item->GetCertIndex());
        case 2: return item->Subject().Get_commonName();
        case 3: return item->Subject().Get_organizationName();
        case 4: return item->Subject().Get_organizationalUnitName();
        default: return std::u16string();
    }
}

}  // namespace x509
