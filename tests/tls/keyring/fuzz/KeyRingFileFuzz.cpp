// Fuzz target of key-ring files: the bytes read as a key-ring file under the
// password "pw", and read as a ring value whose entries are then looked up
// and loaded as key objects, master secrets included.
#include <cstddef>
#include <cstdint>

#include "crypto/ReadStrm.h"
#include "platform/Startup.h"
#include "tls/TlsKeyRing.h"
#include "tls/TlsKeyRingFile.h"

namespace {

struct TOwner : tls::TKeyRingOwner {
    void GetPassword(crypto::ISecretKeyRef& P) override { P = crypto::TSecretKey::CreateStr("pw", 2); }
};

// Every entry of the ring looked up by its identifier, as a plain and a TLS
// key, and loaded; and every session entry's name tried as a session ID.
void ReadRing(tls::TPrivateKeyRing& Ring) {
    static const char* const kLists[] = {"longTermKeys", "sessionKeys", "signedEncryptedKeys", "encryptedKeys"};
    for (const char* name : kLists) {
        asn1::PASN1Struct list = Ring.Value()->FindField(name);
        if (!list || !*list) continue;
        for (int32_t i = 0; i < (*list)->ItemCount() && i < 16; ++i) {
            asn1::TASN1Struct* item = (*list)->Item(i);
            for (const char* path : {"identifier", "/privateKey/identifier", "/contentEncryptionKey/identifier",
                                     "/recipientInfo/"}) {
                asn1::PASN1Struct id = item ? item->FindField(path) : nullptr;
                if (!id || !*id || (*id)->Constructed) continue;
                const std::string text((*id)->Contents());
                for (bool tls : {false, true}) {
                    tls::TKeyKinds kinds = tls::kkAll;
                    int32_t index = -1;
                    platform::TRef<pubkey::TMPSecretKey> key = Ring.FindKeyByIdentifier(text, tls, kinds, index);
                    if (key) {
                        pubkey::TKeyLock lock(key.Get());
                    }
                }
                int32_t index = -1;
                crypto::ISecretKeyRef secret;
                Ring.FindMasterSecret(text, index, secret);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static struct TStarted {
        platform::TStartupList List;
        TStarted() {
            crypto::RegisterStartup(List);
            tls::RegisterKeyRingStartup(List);
            List.Initialize();
        }
        ~TStarted() { List.Finalize(); }
    } started;
    if (size > (1u << 16)) return 0;
    TOwner owner;
    tls::TPrivateKeyRing ring(&owner);
    try {
        crypto::TReadStream file(data, int32_t(size));
        ring.LoadFromStream(file, crypto::TSecretKey::CreateStr("pw", 2).Get());
    } catch (const platform::Exception&) {
    }
    try {
        crypto::TReadStream der(data, int32_t(size));
        ring.Value()->LoadFromStream(der);
        ReadRing(ring);
    } catch (const platform::Exception&) {
    }
    return 0;
}
