// Sharing of content between stores (a consumer mirrors one group of its
// source), clearing and removing certificates.
#include <algorithm>

#include "x509/TrustedCertificates.h"
#include "x509/TrustedCertificatesInternal.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace detail;

// ---------------------------------------------------------------- the sharing relation

TCustomX509TrustedCertificates::TCustomX509TrustedCertificates() = default;

// Teardown runs in two steps: leave the source, then tell every store linked by FreeNotification
// that this one is going, so none keeps a pointer to it.
TCustomX509TrustedCertificates::~TCustomX509TrustedCertificates() {
    SetCertSource(nullptr);
    // Everyone that holds this store as a source, a consumer or an anchor lets go of it.
    std::vector<TCustomX509TrustedCertificates*> others;
    // The list is emptied before the loop, so nothing done during the peers' Notification calls
    // can change the vector being walked.
    others.swap(FFreeNotifies);
    for (TCustomX509TrustedCertificates* other : others) {
        std::erase(other->FFreeNotifies, this);
        other->Notification(this, true);
    }
}

// The link is kept in both lists, so whichever store is destroyed first notifies the other; the
// find checks keep each pointer at most once, and null or self are ignored.
void TCustomX509TrustedCertificates::FreeNotification(TCustomX509TrustedCertificates* Other) {
    if (!Other || Other == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), Other) == FFreeNotifies.end())
        FFreeNotifies.push_back(Other);
    if (std::find(Other->FFreeNotifies.begin(), Other->FFreeNotifies.end(), this) == Other->FFreeNotifies.end())
        Other->FFreeNotifies.push_back(this);
}

void TCustomX509TrustedCertificates::RemoveFreeNotification(TCustomX509TrustedCertificates* Other) {
    if (!Other) return;
    std::erase(FFreeNotifies, Other);
    std::erase(Other->FFreeNotifies, this);
}

void TCustomX509TrustedCertificates::Notification(TCustomX509TrustedCertificates* Component, bool Removing) {
    if (!Removing) return;
    if (Component == FCertSource) FCertSource = nullptr;
    RemoveConsumer(Component);
}

// A store that is this one or lies below it among the consumers is refused, so the sharing graph
// stays free of cycles: if A feeds B, A.SetCertSource(B) leaves A with no source at all.
void TCustomX509TrustedCertificates::SetCertSource(TCustomX509TrustedCertificates* Value) {
    if (Value == FCertSource) return;
    if (FCertSource) FCertSource->RemoveConsumer(this);
    if (Value && !HasConsumer(Value)) {
        // Clear resets the group index in TX509TrustedCertificates, so the group is saved and put
        // back to select what the new source copies.
        int32_t group = FGroupIndex;
        Clear();
        FGroupIndex = group;
        FCertSource = Value;
        // The mutual notice is set up before AddConsumer, which lists this store and, unless the
        // source is loading, copies the group into it at once.
        Value->FreeNotification(this);
        Value->AddConsumer(this);
    } else {
        FCertSource = nullptr;
    }
}

// A non-negative value selects the source group to mirror and re-copies it right away; a negative
// one only clears the contents and is not stored.
void TCustomX509TrustedCertificates::SetGroupIndex(int32_t Value) {
    if (Value == FGroupIndex) return;
    if (Value >= 0) {
        FGroupIndex = Value;
        if (FCertSource && !IsLoading()) FCertSource->CopyToConsumer(this);
    } else {
        Clear();
    }
}

void TCustomX509TrustedCertificates::AddConsumer(TCustomX509TrustedCertificates* Consumer) {
    FConsumers.push_back(Consumer);
    if (!IsLoading()) CopyToConsumer(Consumer);
}

void TCustomX509TrustedCertificates::RemoveConsumer(TCustomX509TrustedCertificates* Consumer) {
    std::erase(FConsumers, Consumer);
}

// Empties the consumer while keeping its group index, and returns that group, which CopyToConsumer
// uses to pick the items.
int32_t TCustomX509TrustedCertificates::ClearConsumer(TCustomX509TrustedCertificates* Consumer) {
    int32_t group = Consumer->FGroupIndex;
    Consumer->Clear();
    Consumer->FGroupIndex = group;
    return group;
}

// Depth-first search of the consumer tree, counting the store itself; it ends because
// SetCertSource never lets a cycle form.
bool TCustomX509TrustedCertificates::HasConsumer(TCustomX509TrustedCertificates* Store) {
    if (Store == this) return true;
    return std::any_of(FConsumers.begin(), FConsumers.end(),
                       [&](TCustomX509TrustedCertificates* c) { return c->HasConsumer(Store); });
}

void TCustomX509TrustedCertificates::NotifyConsumers() {
    // A copy is walked, so changes to FConsumers during the copies do not disturb the loop; each
    // CopyToConsumer ends with the consumer's NotifyConsumers, so content flows down the whole
    // chain.
    std::vector<TCustomX509TrustedCertificates*> consumers = FConsumers;
    for (TCustomX509TrustedCertificates* c : consumers) CopyToConsumer(c);
}

// ---------------------------------------------------------------- the store's side

void TX509TrustedCertificates::Notification(TCustomX509TrustedCertificates* Component, bool Removing) {
    TCustomX509TrustedCertificates::Notification(Component, Removing);
    if (Removing && Component == FTrustedCACertificates) FTrustedCACertificates = nullptr;
}

void TX509TrustedCertificates::CopyToConsumer(TCustomX509TrustedCertificates* Consumer) {
    if (!Consumer || !Consumer->IsConsumerOf(this)) return;
    int32_t group = ClearConsumer(Consumer);
    TCertStatusCode status;
    // Only items of the consumer's group pass: a consumer with group 2 receives just the items
    // whose GetGroupIndex() is 2; the status of each add is not checked.
    for (int32_t i = 0; i < FCertList.Count(); ++i) {
        TCertificateItem* item = FCertList.Items(i);
        // An item still bound to a certificate that left this store passes nothing on.
        if (item->Cert() && item->GetGroupIndex() == group && IndexOfCert(item->Cert()) >= 0)
            Consumer->AddCertificate(item->Cert(), true, false, status);
    }
    // Revocation lists are copied whole, with no group filter.
    for (int32_t i = 0; i < CRLCount(); ++i) Consumer->AddCRL(CRLs(i), status);
    // After the copy, items without a certificate get ResolveCertId, then the consumer passes its
    // new content on to its own consumers.
    Consumer->UpdateCertList();
    Consumer->NotifyConsumers();
}

void TX509TrustedCertificates::UpdateCertList() {
    for (int32_t i = 0; i < FCertList.Count(); ++i)
        if (!FCertList.Items(i)->Cert()) FCertList.Items(i)->ResolveCertId();
}

// Everything runs under the lock, so no lookup sees the sequences emptied while the fingerprint,
// subject and key-id indexes still name removed certificates.
void TX509TrustedCertificates::Clear() {
    TStoreLockGuard lock(FLock);
    for (TASN1Struct* list : {CertSequence(), CRLSequence()}) {
        if (!list) continue;
        // Deleting from the last item keeps the positions of the items still to delete unchanged.
        for (int32_t n = CountOf(list); n > 0; --n) list->DeleteItem(n - 1);
    }
    platform::Assert(CertCount() == 0 && CRLCount() == 0, "Assertion failure", "TrustedCertificates");
    FModified = false;
    FFingerprints.clear();
    FSubjects.clear();
    FKeyIds.clear();
    FFacts.clear();
    ResetGroupIndex();
}

bool TX509TrustedCertificates::RemoveCertificate(TASN1Struct* Cert) {
    TStoreLockGuard lock(FLock);
    // The caller's node may be the stored one: it is compared by its encoding.
    const std::string der = Cert->ToDER(), digest = store::Md5Of(der);
    bool removed = false;
    // Searched again after each deletion because positions shift, so every duplicate of the
    // encoding goes; the index entry is dropped before the item it points at.
    for (int32_t i; (i = IndexOfEncoding(digest, der)) >= 0;) {
        UnindexCertificate(i);
        CertSequence()->DeleteItem(i);
        FModified = true;
        removed = true;
    }
    return removed;
}

// Item 5 of the certificate list node holds entries of a fingerprint and capabilities; the match
// is an OCTET STRING equal to the MD5 of the certificate's DER, with a second item present.
bool TX509TrustedCertificates::GetSMIMECapabilities(TASN1Struct* Cert, TASN1Struct*& Caps) {
    Caps = nullptr;
    TASN1Struct* list = ItemOf(CertListNode(), 5);
    if (!list || !Cert || CountOf(list) <= 0) return false;
    std::string digest = store::Md5Of(Cert->ToDER());
    for (int32_t i = 0; i < CountOf(list); ++i) {
        TASN1Struct* entry = ItemOf(list, i);
        TASN1Struct* fingerprint = ItemOf(entry, 0);
        if (IsUniversal(fingerprint, 4, false) && fingerprint->Contents() == digest && ItemOf(entry, 1)) {
            Caps = ItemOf(entry, 1);
            return true;
        }
    }
    return false;
}

}  // namespace x509
