// Fuzz target of message and request loading: the bytes decoded as a typed
// ContentInfo and read through the wrapper classes, checked as an untyped
// ContentInfo, and decoded as a typed certification request and read; what
// decoded is written back.
#include <cstddef>
#include <cstdint>

#include "asn1/Asn1.h"
#include "platform/Startup.h"
#include "x509/Cms.h"
#include "x509/Pkcs10.h"

using namespace asn1;
using namespace x509;

namespace {

// Walks a decoded SignedData through its accessors and drops every value, so only what the getters
// do with the input is exercised. Each repeated field is bounded by its own FieldCount.
void ReadSigned(TSignedData* sd) {
    (void)sd->Version()->GetValue();
    for (int32_t i = 0; i < sd->DigestAlgorithms()->FieldCount(); ++i)
        (void)sd->DigestAlgorithms()->Items(i)->GetAlgorithm();
    (void)sd->EncapContentInfo()->GetEContentType();
    (void)sd->EncapContentInfo()->EContent()->GetData();
    for (int32_t i = 0; i < sd->Certificates()->FieldCount(); ++i) (void)sd->Certificates()->Certificate(i)->ToDER();
    for (int32_t i = 0; i < sd->SignerInfos()->FieldCount(); ++i) {
        TSignerInfo* si = sd->SignerInfos()->Items(i);
        // A signer identifier of the other form gives null here, so the issuer and serial are read
        // only when that form is present.
        if (TIssuerAndSerialNumber* ias = si->Sid()->AsIssuerAndSerialNumber()) {
            (void)ias->Issuer()->GetCommonName();
            (void)ias->SerialNumber()->GetValue();
        }
        (void)si->SignatureAlgorithm()->GetAlgorithm();
        (void)si->Signature()->GetData();
        // Each attribute value is re-encoded in turn, and then the set is searched by OID, so both
        // the indexed path and the lookup path run.
        TCmsAttributes* attrs = si->SignedAttrs();
        for (int32_t k = 0; k < attrs->FieldCount(); ++k)
            for (int32_t v = 0; v < attrs->Items(k)->ValueCount(); ++v) (void)attrs->Items(k)->Value(v)->ToDER();
        (void)attrs->Find("1.2.840.113549.1.9.4");
    }
}

// In decoded into a node typed as Type; Read runs over it when it decoded.
// Refusals are exceptions of the library: caught.
template <class F>
void Decoded(std::string_view In, TASN1Struct* Type, F Read) {
    // AddRef comes before the try so that the Release below balances it on both the normal path
    // and the exception path.
    TASN1Struct* node = TASN1Struct::Create();
    node->AddRef();
    try {
        // The type is copied onto the node before decoding, so the decoder follows the module's
        // definition instead of building an untyped tree.
        node->CopyTypeInfo(Type);
        // Any positive count counts as decoded, so input with trailing bytes after the first
        // element still reaches Read and the re-encoding.
        if (ASN1DecodeDER(In, node) > 0) {
            Read(node);
            (void)node->ToDER();
        }
    } catch (const platform::Exception&) {
    }
    node->Release();
}

// The As... checks are independent of one another. Each branch runs only when its accessor returns
// non-null for this content.
void ReadContentInfo(TASN1Struct* Node) {
    TContentInfo info(nullptr, nullptr, Node);
    (void)info.GetContentType();
    TContent* c = info.Content();
    if (TSignedData* sd = c->AsSignedData()) ReadSigned(sd);
    if (TEnvelopedData* ed = c->AsEnvelopedData()) {
        for (int32_t i = 0; i < ed->RecipientInfos()->FieldCount(); ++i)
            if (TKeyTransRecipientInfo* k = ed->RecipientInfos()->Items(i)->AsKtri()) (void)k->EncryptedKey()->GetData();
        (void)ed->EncryptedContentInfo()->ContentEncryptionAlgorithm()->Parameters();
        (void)ed->EncryptedContentInfo()->EncryptedContent()->GetData();
    }
    if (TDigestedData* dd = c->AsDigestedData()) (void)dd->Digest()->GetData();
    if (TEncryptedData* en = c->AsEncryptedData()) (void)en->EncryptedContentInfo()->GetContentType();
    if (asn1::TOctetString* d = c->AsData()) (void)d->GetData();
}

// Decodes with no type: the node starts null and the decoder creates it. ASN1FreeAndNil after the
// try frees it whether the decoding, the check or the re-encoding threw.
void CheckUntyped(std::string_view In) {
    TASN1Struct* node = nullptr;
    try {
        if (ASN1DecodeDER(In, node) > 0) {
            // The ordinal starts at 0 for every input before it is handed to CheckContentInfo.
            int32_t ordinal = 0;
            if (CheckContentInfo(node, ordinal, kAllContentTypes)) (void)node->ToDER();
        }
    } catch (const platform::Exception&) {
    }
    ASN1FreeAndNil(node);
}

void ReadRequest(TASN1Struct* Node) {
    TCertificationRequest req(nullptr, nullptr, Node);
    // The wrapper's fields are refreshed from the node before any accessor reads them.
    req.RefreshFields();
    TCertificationRequestInfo* info = SignedTbsField(&req);
    (void)TbsVersionField(info)->GetValue();
    (void)info->Subject()->GetCommonName();
    (void)info->SubjectPKInfo()->Algorithm()->GetAlgorithm();
    for (int32_t i = 0; i < info->Attributes()->FieldCount(); ++i) {
        TCriAttribute* a = info->Attributes()->Items(i);
        (void)a->GetTypeID();
        // ExtensionRequest is non-null only for an attribute that holds an extension request;
        // other attributes are read only for their type.
        if (TExtensions* e = a->ExtensionRequest())
            for (int32_t k = 0; k < e->FieldCount(); ++k) (void)e->Items(k)->GetCritical();
    }
    (void)req.Signature()->GetData();
}

}  // namespace

// The library start-up runs once per process, in the function-local static, on the first input,
// and its destructor finalises at process exit. Both modules register before Initialize is called.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static struct TStarted {
        platform::TStartupList List;
        TStarted() {
            RegisterCmsStartup(List);
            RegisterPkcs10Startup(List);
            List.Initialize();
        }
        ~TStarted() { List.Finalize(); }
    } started;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // The same bytes go through three independent passes. Each pass catches its own exceptions, so
    // a refusal in one does not skip the others.
    Decoded(in, CmsType("ContentInfo"), ReadContentInfo);
    CheckUntyped(in);
    Decoded(in, Pkcs10Type("CertificationRequest"), ReadRequest);
    return 0;
}
