// The store's exchange forms: PKCS#7 certificate bags (DER or Base64, with
// or without armour) imported and exported, the body of a TLS Certificate
// message imported, and the signed certificate-list file loaded and saved.
#include <algorithm>
#include <cstring>

#include "crypto/CxBase64.h"
#include "platform/Files.h"
#include "asn1/modules/CertStore.h"
#include "x509/Cms.h"
#include "x509/PkixComponents.h"
#include "x509/PkixModule.h"
#include "x509/TrustedCertificates.h"
#include "x509/TrustedCertificatesInternal.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace detail;
using store::Guarded;

namespace {

// Bags larger than this are refused before they are decoded.
constexpr int64_t kMaxBundleSize = 16 << 20;

constexpr std::string_view kSignedDataOid("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);
constexpr std::string_view kDataOid("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 9);

// The SignedData (or SignedAndEnvelopedData) value of a decoded ContentInfo
// of one of those two types; nil for anything else.
TASN1Struct* BagContent(TASN1Struct* ContentInfo) {
    if (!ContentInfo || !IsUniversal(ContentInfo, 16, true) || CountOf(ContentInfo) < 2) return nullptr;
    TASN1Struct* id = ItemOf(ContentInfo, 0);
    TASN1Struct* outer = ItemOf(ContentInfo, 1);
    if (!id || !IsUniversal(id, 6, false)) return nullptr;
    int32_t ordinal = 0;
    ContentTypeToOrdinal(id->ContentAsOID(), ordinal);
    if (ordinal != ctoSignedData && ordinal != ctoSignedAndEnvelopedData) return nullptr;
    if (!outer || !IsContext(outer, 0) || CountOf(outer) != 1) return nullptr;
    TASN1Struct* content = ItemOf(outer, 0);
    return content && IsUniversal(content, 16, true) ? content : nullptr;
}

// The [Tag] IMPLICIT field (certificates 0, crls 1) of a bag's content; nil when absent.
TASN1Struct* BagField(TASN1Struct* Content, uint32_t Tag) {
    for (int32_t i = 0; i < CountOf(Content); ++i)
        if (TASN1Struct* item = ItemOf(Content, i); item && IsContext(item, Tag)) return item;
    return nullptr;
}

// Removes every item of a constructed node (Clear would keep them, emptied).
void RemoveItems(TASN1Struct* Node) {
    for (int32_t i = CountOf(Node); i-- > 0;) Node->DeleteItem(i);
}

int32_t Get24(const uint8_t* P) { return (P[0] << 16) | (P[1] << 8) | P[2]; }

// DER order of a SET OF: the encodings compared octet by octet.
void SortEncodings(std::vector<std::string>& Items) { std::sort(Items.begin(), Items.end()); }

// Fills the [Tag] field of Content from the encodings (removed when none).
void SetBagField(TASN1Struct* Content, uint32_t Tag, const std::vector<std::string>& Items) {
    for (int32_t i = CountOf(Content) - 1; i >= 0; --i)
        if (IsContext(ItemOf(Content, i), Tag)) Content->DeleteItem(i);
    if (Items.empty()) return;
    // After version, digest algorithms, content (and the certificates for the CRLs).
    TASN1Struct* field = nullptr;
    asn1::ASN1NewNode(field, asn1::clsContextSpecific, true, Tag);
    for (const std::string& der : Items) {
        asn1::PASN1Struct slot = asn1::ASN1AddNewItem(field, asn1::clsUniversal, true, 16);
        asn1::ASN1DecodeDER(der, *slot);
    }
    // Insert before the signer infos (the last item): rebuild the item order.
    TASN1Struct* signers = nullptr;
    const int32_t n = CountOf(Content);
    if (n > 0 && IsUniversal(ItemOf(Content, n - 1), 17, true)) {
        asn1::ASN1CopyViaDER(signers, ItemOf(Content, n - 1));
        Content->DeleteItem(n - 1);
    }
    asn1::ASN1AddItemCopy(Content, field);
    asn1::ASN1FreeAndNil(field);
    if (signers) {
        asn1::ASN1AddItemCopy(Content, signers);
        asn1::ASN1FreeAndNil(signers);
    }
}

// A fresh ContentInfo of signedData: version 1, no digest algorithms,
// content type id-data without content, no signer infos.
TASN1NodeRef NewBag() {
    TASN1Struct* root = nullptr;
    asn1::ASN1NewNode(root, asn1::clsUniversal, true, 16);
    TASN1NodeRef holder(root);
    AddPrimitive(root, asn1::clsUniversal, 6, kSignedDataOid);
    TASN1Struct* outer = AddConstructed(root, asn1::clsContextSpecific, 0);
    TASN1Struct* content = AddConstructed(outer, asn1::clsUniversal, 16);
    AddPrimitive(content, asn1::clsUniversal, 2, std::string_view("\x01", 1));
    AddConstructed(content, asn1::clsUniversal, 17);
    TASN1Struct* encap = AddConstructed(content, asn1::clsUniversal, 16);
    AddPrimitive(encap, asn1::clsUniversal, 6, kDataOid);
    AddConstructed(content, asn1::clsUniversal, 17);
    return holder;
}

// Reads the rest of Stream; false when it holds more than Limit octets.
bool ReadAll(platform::TStream& Stream, std::string& Out, int64_t Limit) {
    Out.clear();
    char buffer[8192];
    for (;;) {
        const int32_t n = Stream.Read(buffer, static_cast<int32_t>(sizeof buffer));
        if (n <= 0) return true;
        if (static_cast<int64_t>(Out.size()) + n > Limit) return false;
        Out.append(buffer, static_cast<size_t>(n));
    }
}

void Include(TCertStatusCodes& Statuses, TCertStatusCode Status) { Statuses |= CertStatusBit(Status); }

// A bulk import holds the ASN.1 engine's global lock throughout, with the
// node pool made ready for Nodes more instances; it takes the store's own
// lock per certificate (the engine's lock comes first).
struct TBulkImportLock {
    explicit TBulkImportLock(int32_t Nodes) {
        asn1::ASN1Lock();
        asn1::ASN1PreallocatePool(Nodes);
    }
    ~TBulkImportLock() { asn1::ASN1Unlock(); }
    TBulkImportLock(const TBulkImportLock&) = delete;
    TBulkImportLock& operator=(const TBulkImportLock&) = delete;
};

}  // namespace

// ---------------------------------------------------------------- PKCS#7 bags

bool TX509TrustedCertificates::ImportPKCS7File(const std::string& FileName, bool ExplicitTrust, bool AllowExpired,
                                               TCertStatusCodes& Statuses) {
    Statuses = 0;
    std::optional<std::string> bytes = platform::ReadFileBytes(FileName);
    if (!bytes) throw platform::Exception("Cannot open file \"" + FileName + "\"");
    platform::TMemoryStream stream;
    stream.SetDataString(*bytes);
    return ImportPKCS7Stream(stream, ExplicitTrust, AllowExpired, Statuses);
}

bool TX509TrustedCertificates::ImportPKCS7Stream(platform::TStream& Stream, bool ExplicitTrust, bool AllowExpired,
                                                 TCertStatusCodes& Statuses) {
    Statuses = 0;
    std::string bytes;
    if (!ReadAll(Stream, bytes, kMaxBundleSize) || bytes.empty()) return false;
    if (bytes[0] != '\x30') {
        // Base64 text, armoured or bare.
        std::string header, footer, der;
        crypto::Base64Unarmour(header, footer, bytes, der);
        bytes = der.empty() ? crypto::Base64Decode(bytes) : std::move(der);
    }
    TASN1NodeRef bag(DecodeWhole(bytes));
    if (!bag) return false;
    return ImportPKCS7(bag.Get(), ExplicitTrust, AllowExpired, Statuses);
}

bool TX509TrustedCertificates::ImportPKCS7(TASN1Struct* ContentInfo, bool ExplicitTrust, bool AllowExpired,
                                           TCertStatusCodes& Statuses) {
    Statuses = 0;
    TASN1Struct* content = BagContent(ContentInfo);
    if (!content) return false;
    TBulkImportLock engine(ContentInfo->NodeCountHint());
    BeginUpdate();
    try {
        if (TASN1Struct* certs = BagField(content, 0)) {
            // Issuers before the certificates they issued, unless each is trusted as it stands.
            std::vector<TASN1Struct*> pending;
            for (int32_t i = 0; i < CountOf(certs); ++i) {
                TASN1Struct* cert = ItemOf(certs, i);
                if (!cert || !IsUniversal(cert, 16, true)) continue;  // other certificate choices
                auto at = pending.end();
                if (!ExplicitTrust && !Guarded([&] { return IsIssuerOf(cert, cert); }, false))
                    at = std::find_if(pending.begin(), pending.end(), [&](TASN1Struct* p) {
                        return Guarded([&] { return IsIssuerOf(p, cert); }, false);
                    });
                pending.insert(at, cert);
            }
            // Passes from the last entry to the first; a certificate whose
            // issuer is not stored yet waits for the next pass.
            while (!pending.empty()) {
                bool progress = false;
                for (size_t i = pending.size(); i-- > 0;) {
                    TCertStatusCode status = crcSyntax;
                    const int32_t index = AddCertificate(pending[i], ExplicitTrust, AllowExpired, status);
                    if (index < 0 && status == crcCANotTrusted) continue;
                    Include(Statuses, status);
                    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                    progress = true;
                }
                if (!progress) {
                    Include(Statuses, crcCANotTrusted);
                    break;
                }
            }
        }
        if (TASN1Struct* crls = BagField(content, 1))
            for (int32_t i = 0; i < CountOf(crls); ++i) {
                TASN1Struct* crl = ItemOf(crls, i);
                if (!crl || !IsUniversal(crl, 16, true)) continue;
                TCertStatusCode status = crcSyntax;
                AddCRL(crl, status);
                Include(Statuses, status);
            }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return true;
}

int32_t TX509TrustedCertificates::ExportPKCS7Chain(TASN1NodeRef& ContentInfo, int32_t Index, bool IncludeRoot,
                                                   bool Sort) {
    if (!ContentInfo) ContentInfo = NewBag();
    TASN1Struct* content = BagContent(ContentInfo.Get());
    if (!content) throw platform::Exception("ExportPKCS7Chain: the ContentInfo is not signed data");
    std::vector<std::string> certs, crls;
    auto addCRLs = [&](TASN1Struct* Issuer) {
        TASN1NodeRef list;
        CollectCRLs(Issuer, list);
        for (int32_t i = 0; i < CountOf(list.Get()); ++i) crls.push_back(ItemOf(list.Get(), i)->ToDER());
    };
    TASN1Struct* current = Certs(Index);
    if (current) {
        std::vector<const void*> visited{current};
        TASN1Struct* issuer = nullptr;
        auto nextIssuer = [&] {
            // A certificate never counts as its own issuer, and a loop ends the walk.
            if (!FindIssuer(current, issuer) || issuer == current) return false;
            if (std::find(visited.begin(), visited.end(), issuer) != visited.end()) return false;
            visited.push_back(issuer);
            return true;
        };
        if (IncludeRoot) {
            certs.push_back(current->ToDER());
            while (nextIssuer()) {
                certs.push_back(issuer->ToDER());
                addCRLs(issuer);
                current = issuer;
            }
        } else {
            bool found = false;
            while (!IsIssuerOf(current, current) && nextIssuer()) {
                found = true;
                certs.push_back(current->ToDER());
                addCRLs(issuer);
                current = issuer;
            }
            if (!found) certs.push_back(current->ToDER());
        }
    }
    if (Sort) {
        SortEncodings(certs);
        SortEncodings(crls);
    }
    SetBagField(content, 0, certs);
    SetBagField(content, 1, crls);
    return static_cast<int32_t>(ContentInfo->ToDER().size());
}

// ---------------------------------------------------------------- TLS certificate lists

bool TX509TrustedCertificates::ImportTLSCertificateList(const uint8_t* Data, int32_t Length,
                                                        TCertStatusCodes& Statuses, TASN1Struct*& PeerSlot) {
    Statuses = 0;
    PeerSlot = nullptr;
    if (!Data || Length < 3) return false;
    const int32_t total = Get24(Data);
    if (total == 0 || total > Length - 3) return false;
    TBulkImportLock engine(0);
    std::vector<TASN1NodeRef> chain;
    for (int32_t pos = 3, end = 3 + total; end - pos > 3;) {
        const int32_t size = Get24(Data + pos);
        pos += 3;
        if (size == 0 || size > end - pos) return false;
        TASN1NodeRef cert(DecodeWhole(std::string_view(reinterpret_cast<const char*>(Data + pos), size)));
        if (!cert || !IsUniversal(cert.Get(), 16, true)) return false;
        chain.push_back(std::move(cert));
        pos += size;
    }
    if (chain.empty()) return false;

    bool explicitTrust = false, allowExpired = false;
    TASN1Struct* peer = chain.front().Get();
    if (BeforeImportTLSCert) BeforeImportTLSCert(this, peer, explicitTrust, allowExpired);

    BeginUpdate();
    bool result = false;
    int32_t peerIndex = -1;
    try {
        peerIndex = IndexOfCert(peer);
        if (peerIndex >= 0 && (allowExpired || CheckValidityNow(peer, HoursOffsetFromGMT()))) {
            Statuses = CertStatusBit(crcTrusted);
            result = true;
        } else {
            TCertStatusCode status = crcSyntax;
            peerIndex = AddCertificate(peer, explicitTrust, allowExpired, status);
            Include(Statuses, status);
            result = peerIndex >= 0;
            if (!result) {
                // The issuers from the top down, the peer last.
                result = true;
                for (size_t i = chain.size(); i-- > 0;) {
                    status = crcSyntax;
                    const int32_t index = AddCertificate(chain[i].Get(), explicitTrust, allowExpired, status);
                    Include(Statuses, status);
                    if (index < 0) result = false;
                    if (i == 0) peerIndex = index;
                }
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    if (result && peerIndex >= 0) PeerSlot = Certs(peerIndex);
    EndUpdate();
    return result;
}

// ---------------------------------------------------------------- the signed list

namespace {

// Lists larger than this are refused before they are decoded.
constexpr int64_t kMaxListSize = 64 << 20;

// The item of certList with the context tag; nil when absent.
TASN1Struct* ListItem(TASN1Struct* CertList, uint32_t Tag) {
    for (int32_t i = 0; i < CountOf(CertList); ++i)
        if (TASN1Struct* item = ItemOf(CertList, i); item && IsContext(item, Tag)) return item;
    return nullptr;
}

// A decoded list of the store node's shape: certList (signer, certificates,
// CRLs, then the optional policy and capability items), the signature's
// algorithm and value. The signer's certificate, or nil.
TASN1Struct* SignerOf(TASN1Struct* Node) {
    if (!Node || !IsUniversal(Node, 16, true) || CountOf(Node) != 3) return nullptr;
    TASN1Struct* list = ItemOf(Node, 0);
    if (!IsUniversal(list, 16, true) || CountOf(list) < 3 || CountOf(list) > 6) return nullptr;
    if (!IsUniversal(ItemOf(Node, 1), 16, true) || !IsUniversal(ItemOf(Node, 2), 3, false)) return nullptr;
    TASN1Struct* signer = ItemOf(list, 0);
    if (!IsContext(signer, 0) || CountOf(signer) != 1 || !IsUniversal(ItemOf(signer, 0), 16, true)) return nullptr;
    if (!IsUniversal(ItemOf(list, 1), 16, true) || !IsUniversal(ItemOf(list, 2), 16, true)) return nullptr;
    for (int32_t i = 3; i < CountOf(list); ++i)
        if (!IsContext(ItemOf(list, i), static_cast<uint32_t>(i - 2))) return nullptr;
    return ItemOf(signer, 0);
}

TCompiledModule gCertStoreModule{"TrustedCertificates", "CertStore", asn1::modules::CertStore,
                                "DOR509 not initialized: Call CorvexInit.InitDOR509 to correct.",
                                &ModuleCertStore};

// Signs the store node's certList with Key for the signer certificate
// Signer: the node is typed as a CertStore aside, signed through TCertStore,
// and the signature's algorithm and value are copied back, so that the
// stored certificates keep their nodes. False when the key cannot sign.
bool SignStoreNode(TASN1Struct* Node, TASN1Struct* Signer, pubkey::IMPPrivateKey* Key) {
    // A list never signed has an empty algorithm identifier, which the
    // module refuses: the copy to be signed gets one that signing replaces.
    std::string der = Node->ToDER();
    if (CountOf(ItemOf(Node, 1)) == 0) {
        TASN1NodeRef copy(DecodeWhole(der));
        if (!copy) return false;
        AddPrimitive(ItemOf(copy.Get(), 1), asn1::clsUniversal, 6, asn1::DottedToOID("1.2.840.113549.1.1.11"));
        der = copy->ToDER();
    }
    TASN1Struct* plain = nullptr;
    bool ok = SignTypedCopy(
        der, gCertStoreModule.Type("CertStore"),
        [](TASN1Struct* Typed) { return std::make_unique<TCertStore>(nullptr, nullptr, Typed); }, Signer, Key, plain);
    ok = ok && CountOf(plain) == 3 && ItemOf(plain, 0)->ToDER() == ItemOf(Node, 0)->ToDER();
    if (ok)
        for (int32_t i : {1, 2}) ItemOf(Node, i)->AssignStruct(ItemOf(plain, i));
    asn1::ASN1FreeAndNil(plain);
    return ok;
}

void FillPolicies(TASN1Struct* Item, const TPolicyList& Policies) {
    RemoveItems(Item);
    for (const std::string& oid : Policies) AddPrimitive(Item, asn1::clsUniversal, 6, asn1::DottedToOID(oid));
}

void AddPolicies(TASN1Struct* Item, TPolicyList& Policies) {
    for (int32_t i = 0; i < CountOf(Item); ++i)
        if (TASN1Struct* oid = ItemOf(Item, i); oid && IsUniversal(oid, 6, false))
            Policies.push_back(oid->ContentAsOID());
}

}  // namespace

TASN1Struct* ModuleCertStore = nullptr;

void InitDOR509() { gCertStoreModule.Init(); }
void FinalDOR509() { gCertStoreModule.Final(); }

void RegisterCertStoreStartup(platform::TStartupList& List) {
    RegisterStartup(List);
    List.Add("cert-store", InitDOR509, FinalDOR509);
}

ASN_WRAPPER_CLASS_DEFINE(TCertStore, TSigned)

TCertStore::TCertStore(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData)
    : TSigned((gCertStoreModule.AssertLoaded(), AOwner), ATemplate, AData, nullptr) {
    gCertStoreModule.TypeNode(DataNode, "CertStore");
    // certList has no wrapper of its own: a plain one keeps the field positions.
    Bind(asn1::ClassOf<asn1::TASNCustomFieldWrapper>(), Component(DataNode, 0));
    Bind(asn1::ClassOf<TAlgorithmIdentifier>(), Component(DataNode, 1));
    Bind(asn1::ClassOf<asn1::TBitString>(), Component(DataNode, 2));
}

bool TCertStore::PrepareForIssuer(TSigned*&, const std::string&, TAlgorithmID*& SignatureParams) {
    SignatureParams = nullptr;
    return true;
}

TASN1Struct* TX509TrustedCertificates::SignerCertificate() const {
    TASN1Struct* signer = ItemOf(CertListNode(), 0);
    return CountOf(signer) > 0 ? ItemOf(signer, 0) : nullptr;
}

void TX509TrustedCertificates::UpdateListAttributes() {
    TASN1Struct* list = CertListNode();
    if (TASN1Struct* item = ListItem(list, 1)) FillPolicies(item, FRequiredPolicies);
    if (TASN1Struct* item = ListItem(list, 2)) FillPolicies(item, FAcceptedPolicies);
}

void TX509TrustedCertificates::LoadSCLFile(const std::string& FileName) {
    std::optional<std::string> bytes = platform::ReadFileBytes(FileName);
    if (!bytes) throw platform::Exception("Cannot open file \"" + FileName + "\"");
    platform::TMemoryStream stream;
    stream.SetDataString(*bytes);
    LoadSCLStream(stream);
}

void TX509TrustedCertificates::LoadSCLStream(platform::TStream& Stream) {
    // Decoded and verified aside: a list that fails leaves the store as it was.
    std::string bytes;
    if (!ReadAll(Stream, bytes, kMaxListSize)) throw platform::Exception("Invalid format / List too large");
    TBulkImportLock engine(0);
    TASN1NodeRef node(DecodeWhole(bytes));
    TASN1Struct* signer = SignerOf(node.Get());
    if (!signer) throw platform::Exception("Invalid format / Not a signed certificate list");
    if (!VerifyCRLSignature(node.Get(), signer, false)) throw platform::Exception("Invalid format / No valid signature");
    // The optional items the store keeps, added where the list left them out.
    TASN1Struct* list = ItemOf(node.Get(), 0);
    for (uint32_t tag = 1; tag <= 3; ++tag)
        if (!ListItem(list, tag)) AddConstructed(list, asn1::clsContextSpecific, tag);
    if (!IsLoading()) CertList().Clear();
    ReplaceStoreNode(node);
    FModified = false;
    AddPolicies(ListItem(list, 1), FRequiredPolicies);
    AddPolicies(ListItem(list, 2), FAcceptedPolicies);
    UpdateCertList();
    NotifyConsumers();
}

bool TX509TrustedCertificates::SaveSCLStream(platform::TStream& Stream, TASN1Struct* SignerCert,
                                             pubkey::IMPPrivateKey* PrivateKey) {
    if (!SignerCert || !PrivateKey) return false;
    std::string der;
    {
        TStoreLockGuard lock(FLock);
        UpdateListAttributes();
        TASN1Struct* signer = ItemOf(CertListNode(), 0);
        RemoveItems(signer);
        asn1::PASN1Struct slot = asn1::ASN1AddNewItem(signer, asn1::clsUniversal, true, 16);
        asn1::ASN1DecodeDER(SignerCert->ToDER(), *slot);
        if (!SignStoreNode(FStore.Get(), SignerCert, PrivateKey)) return false;
        FModified = false;
        der = FStore->ToDER();
    }
    Stream.WriteString(der);
    return true;
}

// ---------------------------------------------------------------- the sources of the content

void TX509TrustedCertificates::SCLFileLoaded(void* Self, TResourceFile* Sender) {
    auto* store = static_cast<TX509TrustedCertificates*>(Self);
    if (Sender == store->FSCLFile) store->LoadSCLResource(Sender);
}

void TX509TrustedCertificates::SCLFileFreed(void* Self, TResourceFile* Sender) {
    auto* store = static_cast<TX509TrustedCertificates*>(Self);
    if (Sender != store->FSCLFile) return;
    Sender->RemoveLoadNotify(store, {SCLFileLoaded, store});
    store->FSCLFile = nullptr;
}

void TX509TrustedCertificates::LoadSCLResource(TResourceFile* File) {
    platform::TMemoryStream* data = File ? File->GetData() : nullptr;
    if (!data || data->Size() <= 0) return;
    LoadSCLStream(*data);
}

void TX509TrustedCertificates::DetachSCLFile() {
    if (!FSCLFile) return;
    FSCLFile->RemoveLoadNotify(this, {SCLFileLoaded, this});
    FSCLFile->RemoveFreeNotify(this, {SCLFileFreed, this});
    FSCLFile = nullptr;
}

void TX509TrustedCertificates::SetSCLFile(TResourceFile* Value) {
    if (Value == FSCLFile) return;
    // Loaded first: a list that fails raises before anything changed.
    if (Value && !IsLoading()) LoadSCLResource(Value);
    DetachSCLFile();
    if (!Value) return;
    FSCLFile = Value;
    Value->AddFreeNotify(this, {SCLFileFreed, this});
    Value->AddLoadNotify(this, {SCLFileLoaded, this});
    FSCLFileName.clear();
    SetCertSource(nullptr);
}

void TX509TrustedCertificates::SetSCLFileName(const std::string& Value) {
    if (Value == FSCLFileName) return;
    if (Value.empty() || IsLoading()) {
        FSCLFileName = Value;
        return;
    }
    LoadSCLFile(Value);
    FSCLFileName = Value;
    DetachSCLFile();
    SetCertSource(nullptr);
}

void TX509TrustedCertificates::Loaded() {
    TCustomX509TrustedCertificates::Loaded();
    if (!FSCLFileName.empty())
        LoadSCLFile(FSCLFileName);
    else if (FSCLFile && FSCLFile->GetData() && FSCLFile->GetData()->Size() > 0)
        LoadSCLResource(FSCLFile);
    else if (CertSource())
        UpdateCertList();
}

}  // namespace x509
