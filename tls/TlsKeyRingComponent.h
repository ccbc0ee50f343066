#pragma once
// The component through which the rest of the system reaches the private key
// ring: it owns a ring (or shares another component's), asks for the ring and
// administrator passwords, loads and saves the ring's file, stores symmetric
// keys and TLS master secrets, creates and finds private keys, signs
// certificates, purges expired session keys and serialises the threads that
// use it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tls/TlsKeyRing.h"

namespace x509 {
class TResourceFile;
class TSigned;
}  // namespace x509

namespace tls {

// Fills Password (a new, empty secret key) with the password asked for.
using TPasswordEvent = std::function<void(void* Sender, crypto::ISecretKeyRef& Password)>;
// The modal password prompt of the program (installed by the windows; none
// in a program without them): fills Password, asked under Name.
using TPasswordPrompt = std::function<void(const std::string& Name, crypto::ISecretKeyRef& Password)>;
void SetPasswordPrompt(TPasswordPrompt Prompt);

// Days, as a floating-point count.
using TCorvexIITime = double;

enum TOperation { opInsert, opRemove };

// The operations every key-ring component offers.
class TCxKeyRingComponent {
public:
    virtual ~TCxKeyRingComponent() = default;
    // Symmetric keys of KeyLen octets by cipher family, among the long-term
    // or the session keys: the entry's index, or -1 when an entry of that
    // identifier exists. A size the family does not take is an assertion.
    virtual int32_t AddAESKey(const void* Key, int32_t KeyLen, const std::string& Identifier, bool LongTerm) = 0;
    virtual int32_t AddTripleDESKey(const void* Key, int32_t KeyLen, const std::string& Identifier,
                                    bool LongTerm) = 0;
    virtual int32_t AddARC4Key(const void* Key, int32_t KeyLen, const std::string& Identifier, bool LongTerm) = 0;
    virtual int32_t AddTwoFishKey(const void* Key, int32_t KeyLen, const std::string& Identifier,
                                  bool LongTerm) = 0;
    virtual int32_t AddBlowFishKey(const void* Key, int32_t KeyLen, const std::string& Identifier,
                                   bool LongTerm) = 0;
    // A cipher keyed with the symmetric key Identifier (see the component).
    virtual std::unique_ptr<crypto::TCipher> CreateKeyCipher(const std::string& Identifier, uint8_t Algorithm,
                                                             crypto::ISecretKey* SaltKey, std::string& IV,
                                                             bool& KeyAndIV, uint8_t Mode) = 0;
};

class TCxPrivateKeyRingComponent : public TCxKeyRingComponent, public TKeyRingOwner {
public:
    // Made on the creator thread; the component owns a new ring.
    TCxPrivateKeyRingComponent();
    ~TCxPrivateKeyRingComponent() override;
    TCxPrivateKeyRingComponent(const TCxPrivateKeyRingComponent&) = delete;
    TCxPrivateKeyRingComponent& operator=(const TCxPrivateKeyRingComponent&) = delete;

    // The ring every operation uses: the own ring, or the chained one's.
    TPrivateKeyRing& Ring() { return *FPrivateKeyRing; }

    // ---- component state ----
    // Design state: the ring password is cached, the administrator event is not asked.
    bool Designing = false;
    // Set while the component's properties are read; Loaded ends it and loads the ring.
    bool Loading = false;
    virtual void Loaded();
    // A component this one refers to (the chained component or the resource
    // file) goes away: the link is dropped.
    virtual void Notification(const void* AComponent, TOperation Operation);

    // ---- passwords ----
    // The ring password: the cached one (design state), else OnPassword,
    // else the prompt "Private Key Ring".
    void GetPassword(crypto::ISecretKeyRef& Password) override;
    // The administrator password: OnAdminPassword (not in design state), else
    // the prompt "Private Key Ring Admin". Never cached.
    void GetAdminPassword(crypto::ISecretKeyRef& Password) override;
    bool RaisesOnKeyFailure() const override { return RaiseOnKeyFailure; }

    // ---- symmetric keys and master secrets ----
    int32_t AddAESKey(const void* Key, int32_t KeyLen, const std::string& Identifier, bool LongTerm) override;
    int32_t AddTripleDESKey(const void* Key, int32_t KeyLen, const std::string& Identifier, bool LongTerm) override;
    int32_t AddARC4Key(const void* Key, int32_t KeyLen, const std::string& Identifier, bool LongTerm) override;
    int32_t AddTwoFishKey(const void* Key, int32_t KeyLen, const std::string& Identifier, bool LongTerm) override;
    int32_t AddBlowFishKey(const void* Key, int32_t KeyLen, const std::string& Identifier, bool LongTerm) override;
    // Algorithm: 0 any family (from the entry), 1 AES, 2 DES, 3 Twofish,
    // 4 ARC4, 5 Blowfish; Mode a cipher mode ordinal. The entry is looked up
    // among the long-term, then the session keys. An empty IV of a block
    // cipher becomes BlockSize random octets. Nil when there is no such key,
    // family or class, or the stored length does not fit the cipher.
    std::unique_ptr<crypto::TCipher> CreateKeyCipher(const std::string& Identifier, uint8_t Algorithm,
                                                     crypto::ISecretKey* SaltKey, std::string& IV, bool& KeyAndIV,
                                                     uint8_t Mode) override;
    // A 48-octet master secret named by SessionID (up to 32 octets) as a
    // session key: its index, or -1. Params (when given) stay in memory
    // beside it. Expired session keys are purged first (at most once a
    // minute), and the ring keeps its master secrets within their bounds.
    int32_t AddMasterSecret(std::string_view SessionID, std::string_view Secret,
                            const TTLSSessionParams* Params = nullptr);
    // The unexpired master secret of SessionID copied into Secret (48 octets).
    bool FindTLSMasterSecret(std::string_view SessionID, std::string& Secret, int32_t& Index);
    // The suite, version and compression the session of SessionID was made
    // with; false when they are not known.
    bool FindTLSSessionParams(std::string_view SessionID, TTLSSessionParams& Params) {
        return FPrivateKeyRing->FindSessionParams(SessionID, Params);
    }
    int32_t AddPrivateDLKey(const pubkey::TDLPrivateKeyRecord& Key, const std::string& Identifier, bool LongTerm,
                            bool IsDSA) {
        return FPrivateKeyRing->AddDLKey(Key, Identifier, LongTerm, IsDSA);
    }
    int32_t AddPrivateRSAKey(const pubkey::TIFPrivateKey& Key, const std::string& Identifier, bool LongTerm) {
        return FPrivateKeyRing->AddRSAKey(Key, Identifier, LongTerm);
    }
    int32_t SessionKeyCount() { return FPrivateKeyRing->SessionKeyCount(); }
    asn1::TASN1Struct* SessionKeys(int32_t Index) { return FPrivateKeyRing->SessionKeys(Index); }
    void DeleteSessionKey(int32_t Index) { FPrivateKeyRing->DeleteSessionKey(Index); }
    // Deletes every session key that expired before now (GMT); one that
    // expires exactly now stays.
    virtual void ClearExpiredSessionKeys();

    // ---- administrator ----
    // With a password the ring's AdminLogin, without one its EnsureAdminLogin.
    bool AdminLogin(const crypto::ISecretKey* Password);
    void AdminLogout();

    // ---- private keys ----
    // A new private key of AlgorithmOID (RSA, DSA/DH, EC) stored in the ring
    // (signed and encrypted with an administrator logged in, else in plain
    // when plain keys are allowed), its public key into PublicKeyInfo. False
    // when nothing was made, an algorithm it does not know included.
    bool CreatePrivateKey(pubkey::IPKPublicKeyInfo* PublicKeyInfo, const std::string& AlgorithmOID, int32_t KeyBits,
                          const std::string& CurveOID, bool RSAFlag);
    // The key of Identifier among the long-term and session keys; LongTerm
    // tells where it was found.
    platform::TRef<pubkey::TMPSecretKey> FindPrivateKeyByIdentifier(const std::string& Identifier, bool& LongTerm);
    // The private key of a certificate, from any list (not for TLS).
    platform::TRef<pubkey::TMPPrivateKey> FindCreatePrivateKey(x509::TCertificate* Certificate);
    // True when the ring holds the certificate's private key and that key
    // takes the certificate's public key.
    bool ValidateMyCert(x509::TCertificate* Certificate);
    // Signs Cert with the private key of CACert ("Cannot sign without a CA
    // certificate" without one); false when that key is not in the ring.
    bool SignCertificate(x509::TCertificate* Cert, x509::TCertificate* CACert, crypto::THashAlgorithm Hash);
    // Signs Signed with the long-term or signed-encrypted key whose identifier
    // KeyInfo (the object's own key) reports, as its own issuer.
    bool SelfSign(x509::TSigned* Signed, pubkey::IPKPublicKeyInfo* KeyInfo, crypto::THashAlgorithm Hash);

    // ---- threads ----
    // True on the creator thread. When the creator is not the main thread,
    // any other thread raises "TCorvexII.CheckThreadID: Called from the wrong
    // thread."; otherwise other threads answer false.
    bool CheckThreadID();
    // The ring's lock, except on the creator thread (unless NoCheck).
    void LockKeyRing(bool NoCheck = false);
    void UnlockKeyRing(bool NoCheck = false);

    // ---- the key-ring file ----
    bool LoadPrivateKeyRingFromFile(const std::string& FileName, const crypto::ISecretKey* Password);
    // Without a password, GetPassword first.
    bool LoadPrivateKeyRingFromStream(platform::TStream& Stream, const crypto::ISecretKey* Password);
    void SavePrivateKeyRingToStream(platform::TStream& Stream, const crypto::ISecretKey* Password,
                                    crypto::TCipherClass CipherClass, const std::string& KeyWrapOID,
                                    bool KeyValidation, int32_t Iterations, int32_t KDFScheme);
    // Writes over an existing file only when it opens with Password and is
    // this ring's file (same content ID); else writes nothing and answers
    // false. The file is written beside itself and renamed into place.
    bool SavePrivateKeyRingToFile(const std::string& FileName, const crypto::ISecretKey* Password,
                                  crypto::TCipherClass CipherClass, const std::string& KeyWrapOID,
                                  bool KeyValidation, int32_t Iterations, int32_t KDFScheme);
    bool LoadPrivateContentFromStream(platform::TStream& Source, platform::TStream& Dest, std::string& ContentID,
                                      const crypto::ISecretKey* Password) override;
    void SavePrivateContentToStream(platform::TStream& Dest, platform::TStream& Source,
                                    crypto::TCipherClass CipherClass, const std::string& KeyWrapOID,
                                    bool KeyValidation, int32_t Iterations, int32_t KDFScheme,
                                    std::string& ContentID, const crypto::ISecretKey* Password) override;

    // ---- properties ----
    bool GetAllowPlainTextKeys() const { return FPrivateKeyRing->AllowPlainTextKeys; }
    void SetAllowPlainTextKeys(bool Value) { FPrivateKeyRing->SetAllowPlainTextKeys(Value); }
    bool GetCacheKeyInterfaces() const { return FPrivateKeyRing->CacheKeyInterfaces; }
    void SetCacheKeyInterfaces(bool Value) { FPrivateKeyRing->SetCacheKeyInterfaces(Value); }
    double GetHoursOffsetFromGMT() const { return FPrivateKeyRing->HoursOffsetFromGMT; }
    void SetHoursOffsetFromGMT(double Value) { FPrivateKeyRing->SetHoursOffsetFromGMT(Value); }
    TCorvexIITime GetSessionKeyLifeSpan() const { return FPrivateKeyRing->SessionKeyLifeSpan; }
    void SetSessionKeyLifeSpan(TCorvexIITime Value) { FPrivateKeyRing->SetSessionKeyLifeSpan(Value); }
    // Chaining: this component uses Value's ring (the root of Value's chain).
    TCxPrivateKeyRingComponent* GetPrivateKeyRing() const { return FPrivateKeyRingComponent; }
    void SetPrivateKeyRing(TCxPrivateKeyRingComponent* Value);
    const std::string& GetPrivateKeyRingFileName() const { return FPrivateKeyRingFileName; }
    void SetPrivateKeyRingFileName(const std::string& Value);
    x509::TResourceFile* GetPrivateKeyRingFile() const { return FPrivateKeyRingFile; }
    void SetPrivateKeyRingFile(x509::TResourceFile* Value);
    // How many components share this component's ring.
    int32_t ChainCount() const { return FChainCount.load(); }

    TPasswordEvent OnPassword;
    TPasswordEvent OnAdminPassword;
    crypto::THashAlgorithm DefaultHashAlgorithm = crypto::haSHA1;
    bool RaiseOnKeyFailure = false;

private:
    int32_t AddSymmetricKey(const char* KeyTypeOID, const void* Key, int32_t KeyLen, const std::string& Identifier,
                            bool LongTerm);
    bool LoadFromResource();
    static void ResourceLoaded(void* Self, x509::TResourceFile* Sender);
    void Unchain();

    TPrivateKeyRing* FPrivateKeyRing;
    std::unique_ptr<TPrivateKeyRing> FMyPrivateKeyRing;
    TCxPrivateKeyRingComponent* FPrivateKeyRingComponent = nullptr;
    std::string FPrivateKeyRingFileName;
    x509::TResourceFile* FPrivateKeyRingFile = nullptr;
    crypto::ISecretKeyRef FCachedPassword;
    uint32_t FCreatorThread;
    bool FCreatedOnMainThread;
    std::atomic<int32_t> FChainCount{0};
    // When expired session keys are next purged by AddMasterSecret (days).
    double FNextSessionPurge = 0;
    // The components chained to this one, told when it goes.
    std::vector<TCxPrivateKeyRingComponent*> FChainedHere;
};

}  // namespace tls
