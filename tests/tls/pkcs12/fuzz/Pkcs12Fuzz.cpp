// Fuzz target of PKCS #12 loading: the bytes read as a whole file with the
// password "fuzz" (and every key found read as an RSA key), and decoded as
// one element that is opened as a content info, a safe bag, a PrivateKeyInfo
// and an encryption algorithm. The fix-up recomputes a file's MAC, so that
// mutations reach the contents behind it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "asn1/Asn1.h"
#include "platform/Startup.h"
#include "tls/Pkcs12.h"
#include "tls/Pkcs12Internal.h"
#include "x509/PkixCert.h"

using namespace asn1;
using namespace tls;

namespace {

crypto::ISecretKeyRef FuzzPassword() {
    static const char16_t pw[] = u"fuzz";
    return crypto::TSecretKey::CreateBMPStr(pw, 4);
}

void Start() {
    static struct TStarted {
        platform::TStartupList List;
        TStarted() {
            x509::RegisterStartup(List);
            List.Initialize();
        }
        ~TStarted() { List.Finalize(); }
    } started;
}

void OpenElement(std::string_view In, const crypto::ISecretKey* Password) {
    detail12::TNodeHolder node(detail12::DecodeFront(In, false));
    if (!node.Node) return;
    detail12::TNodeHolder out, rsa;
    std::string id, reason;
    std::u16string name;
    (void)VerifyPFX(node.Node, Password, out.Node, &reason);
    (void)ContentInfoToSafeContents(node.Node, Password, out.Node, &reason);
    (void)ExtractPrivateKeyInfo(node.Node, Password, out.Node, id, name, &reason);
    (void)ExtractCertificate(node.Node, out.Node, id);
    (void)ExtractCRL(node.Node, out.Node);
    (void)ExtractRSAPrivateKey(node.Node, rsa.Node);
    TPBECipher c;
    if (ParsePBEParams(node.Node, Password, c, &reason)) (void)PBEDecrypt(c, In);
    (void)PKCS12SchemeName(node.Node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Start();
    std::string_view in(reinterpret_cast<const char*>(data), size);
    crypto::ISecretKeyRef pw = FuzzPassword();
    TPKCS12Contents contents;
    try {
        ReadPKCS12(in, pw.Get(), nullptr, contents);
    } catch (const EPKCS12Error&) {
    }
    for (const TPKCS12Key& k : contents.Keys) {
        detail12::TNodeHolder pki(detail12::DecodeFront(k.PrivateKeyInfo.view(), true)), rsa;
        if (pki.Node) (void)ExtractRSAPrivateKey(pki.Node, rsa.Node);
    }
    OpenElement(in, pw.Get());
    return 0;
}

// The MAC of a file recomputed with the fuzz password (files with at most 4
// MAC iterations), so that the contents are read beyond it.
void FuzzDriverFixUp(std::string& Input) {
    Start();
    using namespace detail12;
    TNodeHolder pfx(DecodeFront(Input, true));
    TASN1Struct* macData = Item(pfx.Node, 2);
    TASN1Struct* digest = Item(Item(macData, 0), 1);
    std::string content, salt;
    int32_t iterations = 1;
    if (!digest || digest->Constructed || digest->Contents().size() != 20 ||
        !ReadOctets(Item(Item(Item(pfx.Node, 1), 1), 0), content) || !ReadOctets(Item(macData, 1), salt))
        return;
    if (Count(macData) > 2 && (!ReadIterations(Item(macData, 2), iterations, nullptr) || iterations > 4)) return;
    std::string old(digest->Contents());
    size_t at = Input.find(old);
    if (at == std::string::npos) return;
    crypto::ISecretKeyRef pw = FuzzPassword();
    crypto::ISecretKeyRef s = crypto::TSecretKey::CreateStr(salt.data(), int32_t(salt.size()));
    platform::TRef<TPKCS12KDF3> key(new TPKCS12KDF3);
    key->DeriveKeyIterated(pw.Get(), s.Get(), iterations, 20);
    uint8_t mac[20];
    crypto::HMACBuf(key->Key(), key->KeyLen(), content.data(), int32_t(content.size()), crypto::haSHA1, mac, 20);
    std::memcpy(&Input[at], mac, 20);
}
