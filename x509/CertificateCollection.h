#pragma once
// Stored certificates listed and described as collection items: each item is
// bound to one certificate of its owner store and shows a summary of it
// (names, serial, validity, key algorithm and usages, identifiers); the
// persistent values that show a name and a validity period.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/Pkix.h"
#include "x509/X509Base.h"

namespace x509 {

enum TPublicKeyAlg : uint8_t { pkaRSA, pkaDSA, pkaECDSA, pkaDH, pkaECDH, pkaOther };
using TPublicKeyAlgs = uint8_t;  // bit n for element n

// What a collection needs of the store that owns it (the trusted store
// implements it).
class ICertificateCollectionOwner {
public:
    virtual ~ICertificateCollectionOwner() = default;
    virtual int32_t IndexOfCert(TASN1Struct* Cert) = 0;
    virtual int32_t CertCount() = 0;
    virtual TASN1Struct* Certs(int32_t Index) = 0;
    // The store is being loaded from its form.
    virtual bool LoadingFromForm() = 0;
    // The position of the certificate whose DER has this MD5 digest; -1 when none.
    virtual int32_t IndexOfFingerprint(const std::string& Digest) = 0;
    virtual void NotifyConsumers() = 0;
};

// Told when a value of a name it owns was set or assigned.
class INameOwner {
public:
    virtual ~INameOwner() = default;
    virtual void NameChanged() = 0;
};

class TMPX501Name {
public:
    explicit TMPX501Name(INameOwner* AOwner = nullptr, bool AReadOnly = false);
    const TX501Name& Name() const { return FName; }
    bool ReadOnly() const { return FReadOnly; }
    // The whole record (values and tags), also into a read-only object.
    void Assign(const TMPX501Name& Source);
    // Used by the item that owns the name (the setters below do nothing on a read-only name).
    void SetName(const TX501Name& Value) { FName = Value; }

#define X509_NAME_PROPERTY(Attr)                                  \
    std::u16string Get_##Attr() const { return FName.Attr.Str; } \
    void Set_##Attr(std::u16string_view Value) { SetValue(FName.Attr, Value); }
    X509_NAME_PROPERTY(commonName)
    X509_NAME_PROPERTY(surname)
    X509_NAME_PROPERTY(countryName)
    X509_NAME_PROPERTY(localityName)
    X509_NAME_PROPERTY(stateOrProvinceName)
    X509_NAME_PROPERTY(organizationName)
    X509_NAME_PROPERTY(organizationalUnitName)
    X509_NAME_PROPERTY(title)
    X509_NAME_PROPERTY(name)
    X509_NAME_PROPERTY(givenName)
    X509_NAME_PROPERTY(initials)
    X509_NAME_PROPERTY(generationQualifier)
    X509_NAME_PROPERTY(dnQualifier)
    X509_NAME_PROPERTY(emailAddress)
#undef X509_NAME_PROPERTY

private:
    void SetValue(TX500String& Attr, std::u16string_view Value);
    TX501Name FName;
    INameOwner* FOwner;
    bool FReadOnly;
};

class TDOR509Validity {
public:
    explicit TDOR509Validity(bool AReadOnly = false) : FReadOnly(AReadOnly) {}
    double GetNotBefore() const { return FNotBefore; }
    double GetNotAfter() const { return FNotAfter; }
    void SetNotBefore(double Value) {
        if (!FReadOnly) FNotBefore = Value;
    }
    void SetNotAfter(double Value) {
        if (!FReadOnly) FNotAfter = Value;
    }
    bool ReadOnly() const { return FReadOnly; }
    // Both dates and the flag.
    void Assign(const TDOR509Validity& Source);
    // Used by the item that owns it.
    void Set(double NotBefore, double NotAfter) {
        FNotBefore = NotBefore;
        FNotAfter = NotAfter;
    }

private:
    double FNotBefore = 0, FNotAfter = 0;
    bool FReadOnly;
};

class TCertificateCollection;

class TCertificateItem : public INameOwner {
public:
    // Made by the collection's Add, which owns it.
    explicit TCertificateItem(TCertificateCollection* ACollection);
    ~TCertificateItem() override;
    TCertificateItem(const TCertificateItem&) = delete;
    TCertificateItem& operator=(const TCertificateItem&) = delete;

    TASN1Struct* Cert() const { return FCert.Get(); }
    // Rebinds the item (nil unbinds) and recomputes the summary.
    void SetCert(TASN1Struct* Value);

    int32_t GetCertIndex() const;
    void SetCertIndex(int32_t Value);
    int32_t GetGroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int32_t Value);
    const std::string& GetCertId() const { return FCertId; }
    // Stored only while the owner store is being loaded.
    void SetCertId(const std::string& Value);
    int32_t PendingCertIndex() const { return FPendingCertIndex; }
    // Copies CertIndex and GroupIndex.
    void Assign(const TCertificateItem& Source);
    std::u16string DisplayName() const;
    void ResolveCertId();

    TPublicKeyAlg PublicKeyAlg() const { return FPublicKeyAlg; }
    asn1::TKeyUsage KeyUsage() const { return FKeyUsage; }
    const std::vector<std::string>& ExtKeyUsage() const { return FExtKeyUsage; }
    bool BasicCA() const { return FBasicCA; }
    int32_t BasicPathLenConstraint() const { return FBasicPathLenConstraint; }
    const std::string& Serial() const { return FSerial; }
    TMPX501Name& Subject() { return FSubject; }
    TMPX501Name& Issuer() { return FIssuer; }
    TDOR509Validity& Validity() { return FValidity; }
    const std::string& AuthorityKeyIdentifier() const { return FAuthorityKeyIdentifier; }
    const std::string& SubjectKeyIdentifier() const { return FSubjectKeyIdentifier; }
    TCertificateCollection* Collection() const { return FCollection; }
    int32_t Index() const;

    void NameChanged() override {}

private:
    friend class TCertificateCollection;
    // Lets the owner store notify its consumers.
    void Changed();
    TCertificateCollection* FCollection;
    platform::TRef<TASN1Struct> FCert;
    TPublicKeyAlg FPublicKeyAlg = pkaOther;
    asn1::TKeyUsage FKeyUsage = 0;
    std::vector<std::string> FExtKeyUsage;
    bool FBasicCA = false;
    int32_t FBasicPathLenConstraint = 0;
    int32_t FGroupIndex = 0;
    int32_t FPendingCertIndex = -1;
    std::string FCertId;
    TMPX501Name FSubject{this, true};
    TMPX501Name FIssuer{this, true};
    std::string FSerial;
    TDOR509Validity FValidity{true};
    std::string FAuthorityKeyIdentifier, FSubjectKeyIdentifier;
};

class TCertificateCollection {
public:
    explicit TCertificateCollection(ICertificateCollectionOwner* AOwner = nullptr) : FOwner(AOwner) {}
    ICertificateCollectionOwner* Owner() const { return FOwner; }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TCertificateItem* Items(int32_t i) const { return FItems.at(static_cast<size_t>(i)).get(); }
    TCertificateItem* Add();
    void Delete(int32_t Index);
    void Clear() { FItems.clear(); }
    // Clears and adds a copy of every item.
    void Assign(const TCertificateCollection& Source);
    // The editor's columns.
    static constexpr int32_t AttrCount = 5;
    static const char* AttrName(int32_t Index);
    std::u16string ItemAttr(int32_t Attr, int32_t Index) const;

private:
    friend class TCertificateItem;
    ICertificateCollectionOwner* FOwner;
    std::vector<std::unique_ptr<TCertificateItem>> FItems;
};

// MD5 of Octets, upper-case hexadecimal without spaces.
std::string CertificateFingerprint(std::string_view Octets);

}  // namespace x509
