#include "tls/TlsKeyRingComponent.h"

#include "tls/TlsSessionKeys.h"

namespace tls {

TCxPrivateKeyRingComponent::TCxPrivateKeyRingComponent() : FMyPrivateKeyRing(new TPrivateKeyRing(this)) {}

TCxPrivateKeyRingComponent::~TCxPrivateKeyRingComponent() = default;

void TCxPrivateKeyRingComponent::GetPassword(crypto::ISecretKeyRef& Password) {
    crypto::ISecretKeyRef asked(new crypto::TSecretKey);
    if (OnPassword) OnPassword(this, asked);
    Password = asked;
}

int32_t TCxPrivateKeyRingComponent::AddMasterSecret(std::string_view SessionID, std::string_view Secret) {
    if (SessionID.size() > 32 || Secret.size() != 48) return -1;
    platform::TRef<TMPMasterSecret> ms(new TMPMasterSecret);
    ms->SetLength(48);
    ms->SetKey(Secret.data(), 48, 0);
    ms->SetSessionID(SessionID);
    int32_t index = -1;
    return FMyPrivateKeyRing->AddKeyToRing(ms.Get(), kkSession, index) ? index : -1;
}

bool TCxPrivateKeyRingComponent::FindTLSMasterSecret(std::string_view SessionID, std::string& Secret,
                                                     int32_t& Index) {
    crypto::ISecretKeyRef found;
    FMyPrivateKeyRing->FindMasterSecret(SessionID, Index, found);
    if (Index < 0 || !found || found->KeyLen() != 48) return false;
    Secret.assign(static_cast<const char*>(found->Key()), 48);
    return true;
}

platform::TRef<pubkey::TMPSecretKey> TCxPrivateKeyRingComponent::FindPrivateKeyByIdentifier(
    const std::string& Identifier, bool& LongTerm) {
    TKeyKinds kinds = (1u << kkLongTerm) | (1u << kkSession);
    int32_t index = -1;
    platform::TRef<pubkey::TMPSecretKey> key = FMyPrivateKeyRing->FindKeyByIdentifier(Identifier, false, kinds, index);
    LongTerm = kinds == (1u << kkLongTerm);
    return key;
}

bool TCxPrivateKeyRingComponent::CreatePrivateKey(pubkey::IPKPublicKeyInfo* PublicKeyInfo,
                                                  const std::string& AlgorithmOID, int32_t KeyBits,
                                                  const std::string& CurveOID, bool RSAFlag) {
    TPrivateKeyRing& ring = *FMyPrivateKeyRing;
    const TKeyKind kind = ring.AdminLoggedIn ? kkSignedEncrypted : kkLongTerm;
    if (kind == kkLongTerm && !ring.AllowPlainTextKeys) {
        if (RaiseOnKeyFailure)
            throw platform::Exception("Could not login as admin and plain text keys are forbidden");
        return false;
    }
    const crypto::THashAlgorithm hash = DefaultHashAlgorithm;
    if (IsRSAOID(AlgorithmOID)) {
        if (!dynamic_cast<pubkey::IIFPublicKeyInfo*>(PublicKeyInfo)) return false;
        return ring.CreateRSAKey(AlgorithmOID, uint32_t(KeyBits), RSAFlag, hash, kind, PublicKeyInfo);
    }
    if (IsDLOID(AlgorithmOID)) {
        if (!dynamic_cast<pubkey::IDLPublicKeyInfo*>(PublicKeyInfo)) return false;
        const uint32_t qBits = KeyBits < 2048 ? 160 : KeyBits < 3072 ? 256 : KeyBits < 4096 ? 384 : 512;
        return ring.CreateDLKey(AlgorithmOID, uint32_t(KeyBits), qBits, hash, kind, PublicKeyInfo);
    }
    if (IsECOID(AlgorithmOID)) {
        if (!dynamic_cast<pubkey::IECPublicKeyInfo*>(PublicKeyInfo)) return false;
        return ring.CreateECKey(AlgorithmOID, CurveOID, hash, kind, PublicKeyInfo);
    }
    // An algorithm it does not know makes nothing, and says so.
    return false;
}

}  // namespace tls
