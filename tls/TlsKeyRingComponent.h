#pragma once
// The component through which the rest of the system reaches the private key
// ring: it owns the ring, asks for its password, stores TLS master secrets
// as session keys, and creates and finds private keys.
#include <functional>
#include <memory>

#include "tls/TlsKeyRing.h"

namespace tls {

// Fills Password (a new, empty secret key) with the password asked for.
using TPasswordEvent = std::function<void(void* Sender, crypto::ISecretKeyRef& Password)>;

class TCxPrivateKeyRingComponent : public TKeyRingOwner {
public:
    TCxPrivateKeyRingComponent();
    ~TCxPrivateKeyRingComponent() override;

    TPrivateKeyRing& Ring() { return *FMyPrivateKeyRing; }

    // The ring password from OnPassword (empty when none is given).
    void GetPassword(crypto::ISecretKeyRef& Password) override;

    // A 48-octet master secret named by SessionID (up to 32 octets) as a
    // session key: its index, or -1.
    int32_t AddMasterSecret(std::string_view SessionID, std::string_view Secret);
    // The unexpired master secret of SessionID copied into Secret (48 octets).
    bool FindTLSMasterSecret(std::string_view SessionID, std::string& Secret, int32_t& Index);
    int32_t AddPrivateDLKey(const pubkey::TDLPrivateKeyRecord& Key, const std::string& Identifier, bool LongTerm,
                            bool IsDSA) {
        return FMyPrivateKeyRing->AddDLKey(Key, Identifier, LongTerm, IsDSA);
    }
    int32_t AddPrivateRSAKey(const pubkey::TIFPrivateKey& Key, const std::string& Identifier, bool LongTerm) {
        return FMyPrivateKeyRing->AddRSAKey(Key, Identifier, LongTerm);
    }
    // The key of Identifier among the long-term and session keys; LongTerm
    // tells where it was found.
    platform::TRef<pubkey::TMPSecretKey> FindPrivateKeyByIdentifier(const std::string& Identifier, bool& LongTerm);

    // A new private key of AlgorithmOID (RSA, DSA/DH, EC) stored in the ring
    // (signed and encrypted with an administrator logged in, else in plain
    // when plain keys are allowed), its public key into PublicKeyInfo. False
    // when nothing was made, an algorithm it does not know included.
    bool CreatePrivateKey(pubkey::IPKPublicKeyInfo* PublicKeyInfo, const std::string& AlgorithmOID, int32_t KeyBits,
                          const std::string& CurveOID, bool RSAFlag);

    TPasswordEvent OnPassword;
    TPasswordEvent OnAdminPassword;
    crypto::THashAlgorithm DefaultHashAlgorithm = crypto::haSHA1;
    bool RaiseOnKeyFailure = false;

private:
    std::unique_ptr<TPrivateKeyRing> FMyPrivateKeyRing;
};

}  // namespace tls
