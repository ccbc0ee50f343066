// The security component's own certificates and keys: the server credentials
// and CertificateRequest names it prepares, the client certificate it answers
// a CertificateRequest with, the private keys it takes from the key ring, and
// the ephemeral keys its generator threads store there.
#include <algorithm>

#include "asn1/Asn1.h"
#include "platform/Exceptions.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"
#include "tls/CorvexII.h"
#include "tls/TlsHandshakeMessages.h"
#include "x509/PkixSigned.h"
#include "x509/X509Base.h"

namespace tls {

namespace {

constexpr const char* kModule = "CorvexIIServer.cpp";

// The ring's lock for a scope (taken whatever the thread).
class TRingGuard {
public:
    // Locks in the constructor and unlocks in the destructor with the same argument. The ring is
    // therefore released on every return and when a guarded call throws. Copying is deleted, so no
    // second object can unlock the same lock again.
    explicit TRingGuard(TCxPrivateKeyRingComponent& C) : FC(C) { FC.LockKeyRing(true); }
    ~TRingGuard() { FC.UnlockKeyRing(true); }
    TRingGuard(const TRingGuard&) = delete;
    TRingGuard& operator=(const TRingGuard&) = delete;

private:
    TCxPrivateKeyRingComponent& FC;
};

// The ring keeps an RSA key in its CRT form (p, q, dP, dQ, qInv): the modulus
// and the public exponent (dP's inverse modulo p - 1, which is e for every e
// below p) are made again for the handshake, which sends and checks them.
void CompleteRSAKey(pubkey::TIFPrivateKey& Key) {
    // N is made only when it is absent and both primes are present. E is made only when it is
    // absent and P and DP are present. For E, a copy of P is decremented and used as the modulus,
    // so Key.P is not changed, and the copy is freed at once. For example, with p = 11 and dP = 7,
    // P1 = 10 and 7 * 3 = 21 ≡ 1 (mod 10), so E = 3.
    if (!Key.N && Key.P && Key.Q) mpint::MPMul2(Key.P, Key.Q, Key.N);
    if (!Key.E && Key.P && Key.DP) {
        mpint::PMPInteger P1 = mpint::MPCopy(Key.P);
        mpint::MPDec(P1);
        mpint::MPInvMod(Key.DP, P1, Key.E);
        mpint::MPDealloc(P1);
    }
}

// A copy of the key a key object of the ring holds, in the records the
// handshake works on; false when the key does not load. The object keeps no
// clear key afterwards.
bool CopyKeyRecord(pubkey::TMPPrivateKey& Object, TTLSPrivateKey& Out) {
    pubkey::TKeyLock Lock(&Object);
    bool Copied = false;
    if (Object.Loaded) {
        // The families are tried in the order IF, DL, EC. An object of another class, or one that
        // is not loaded, leaves Out untouched and yields false. Each branch first releases what
        // Out's record of that family held. For DL and EC, only the flags, domain and X, or the
        // kind, scheme, curve and S, are copied, and a null X or S stays null.
        if (auto* IF = dynamic_cast<pubkey::TMPIFPrivateKey*>(&Object)) {
            pubkey::IFDeallocPrivateKey(Out.RSA);
            pubkey::IFCopyPrivateKey(IF->Record(), Out.RSA);
            CompleteRSAKey(Out.RSA);
            Out.Family = kfIF;
            Copied = true;
        } else if (auto* DL = dynamic_cast<pubkey::TMPDLPrivateKey*>(&Object)) {
            const pubkey::TDLPrivateKeyRecord& R = DL->Record();
            pubkey::DLDeallocPrivateKey(Out.DL);
            Out.DL.Flags = R.Flags;
            pubkey::DLCopyDomain(Out.DL.Domain, R.Domain);
            Out.DL.X = R.X ? mpint::MPCopy(R.X) : nullptr;
            Out.Family = kfDL;
            Copied = true;
        } else if (auto* EC = dynamic_cast<pubkey::TMPECPrivateKey*>(&Object)) {
            const pubkey::TECPrivateKeyRecord& R = EC->Record();
            pubkey::ECDeallocPrivateKey(Out.EC);
            Out.EC.KeyKind = R.KeyKind;
            Out.EC.Scheme = R.Scheme;
            mpint::ECCopyCurve(R.Curve, Out.EC.Curve);
            Out.EC.S = R.S ? mpint::MPCopy(R.S) : nullptr;
            Out.Family = kfEC;
            Copied = true;
        }
    }
    Object.UnloadKey();
    return Copied;
}

// Gives the option's curve size in bits for ECDHKeySize, so ecs384 gives 384. Any size not listed
// gives 0.
uint32_t CurveBits(TECKeySize Size) {
    switch (Size) {
        case ecs192: return 192;
        case ecs224: return 224;
        case ecs256: return 256;
        case ecs384: return 384;
        case ecs521: return 521;
        default: return 0;
    }
}

}  // namespace

// ------------------------------------------------------------------ keys

bool TCorvexII::RingKeyForCertificate(asn1::TASN1Struct* Certificate, TTLSPrivateKey& Key) {
    // Only the ring is searched. A platform exception while wrapping the structure as a typed
    // certificate answers false instead of propagating. Key is written only by a successful copy.
    if (!Certificate) return false;
    x509::TCertificate Typed;
    try {
        Typed.AssignStruct(Certificate);
    } catch (const platform::Exception&) {
        return false;
    }
    platform::TRef<pubkey::TMPPrivateKey> Found = FindCreatePrivateKey(&Typed);
    return Found && CopyKeyRecord(*Found, Key);
}

// The prepared credentials are searched before the ring. Der is made once, before the sessions
// lock, and compared with the first chain element of each of the six listed roles. A match returns
// that role's key object, which is shared with ServerCredentials. The ring path instead builds a
// new object on every call.
std::shared_ptr<TTLSPrivateKey> TCorvexII::PrivateKeyForCertificate(asn1::TASN1Struct* Certificate) {
    if (!Certificate) return nullptr;
    if (ServerCredentials) {
        const std::string Der = Certificate->ToDER();
        TTLSSessionsLock Guard(*this);
        for (int32_t R : {scRSA, scDSA, scDHSignedDSS, scDHSignedRSA, scECDH, scECDHSignedRSA}) {
            TServerCredential C;
            if (ServerCredentials->Get(R, C) && C.Chain.front() == Der) return C.Key;
        }
    }
    auto Key = std::make_shared<TTLSPrivateKey>();
    return RingKeyForCertificate(Certificate, *Key) ? Key : nullptr;
}

std::shared_ptr<TTLSPrivateKey> TCorvexII::PrivateKeyForCertificate(const std::string& CertificateDer) {
    TCertNode Node(CertificateDer);
    return PrivateKeyForCertificate(Node.P);
}

// ------------------------------------------------------------------ serving

void TCorvexII::TLSSetupServer() {
    const TTLSOptions& O = FTLSOptions;
    // Setup is refused when every signature scheme, or every key agreement scheme, is
    // prNotAllowed. One allowed scheme in each group is enough to go on.
    if (O.SignatureDSS() == prNotAllowed && O.SignatureECDSA() == prNotAllowed && O.SignatureRSA() == prNotAllowed &&
        O.SignatureAnon() == prNotAllowed)
        throw platform::Exception(Name + ".TLSSetupServer: All signatures schemes are disabled.");
    if (O.KeyAgreementRSA() == prNotAllowed && O.KeyAgreementECDH() == prNotAllowed &&
        O.KeyAgreementDHE() == prNotAllowed && O.KeyAgreementDH() == prNotAllowed)
        throw platform::Exception(Name + ".TLSSetupServer: All key agreement schemes are disabled.");

    // An existing credentials object is updated in place, so anyone already holding this shared
    // pointer sees the new sizes and callback. A new object is made only when none exists.
    std::shared_ptr<TServerCredentials> Credentials = ServerCredentials;
    if (!Credentials) Credentials = std::make_shared<TServerCredentials>();
    // Negative option sizes are clamped to 0 before the unsigned cast, so -1 gives 0 rather than a
    // huge size.
    Credentials->DHKeySize = uint32_t(std::max(O.EphemeralDHKeySize(), 0));
    Credentials->DHQSize = uint32_t(std::max(O.EphemeralDHQSize(), 0));
    Credentials->ECDHKeySize = CurveBits(O.EphemeralECDHKeySize());
    // The callback holds only a weak reference to FAlive. Once FAlive's last owner is gone, lock()
    // yields null and the callback answers false without calling EphemeralKey on this. While the
    // callback runs, Living keeps the flag alive.
    std::weak_ptr<bool> Alive = FAlive;
    Credentials->EphemeralKey = [this, Alive](const std::string& Identifier, TTLSPrivateKey& Key) {
        const std::shared_ptr<bool> Living = Alive.lock();
        return Living && EphemeralKey(Identifier, Key);
    };

    TTLSSessionsLock Guard(*this);
    if (FMyCertificates) {
        // Each certificate's key is taken from the ring directly, not through
        // PrivateKeyForCertificate. The credentials being rebuilt are therefore never consulted
        // for their own keys.
        Credentials->Setup(*FMyCertificates, [this](const std::string& Der) -> std::shared_ptr<TTLSPrivateKey> {
            TCertNode Node(Der);
            auto Key = std::make_shared<TTLSPrivateKey>();
            return RingKeyForCertificate(Node.P, *Key) ? Key : nullptr;
        });
    } else {
        for (int32_t R = 0; R < scCount; ++R) Credentials->Set(R, {}, nullptr);
    }
    FCANames.clear();
    // FHaveCANames records only whether a CA list exists. A list whose certificates yield no
    // subject still makes SelectCertificateRequestNames answer true, with an empty Names.
    FHaveCANames = FCACertificates != nullptr;
    if (FCACertificates) {
        for (int32_t i = 0; i < FCACertificates->CertCount(); ++i) {
            asn1::TASN1Struct* Subject = nullptr;
            asn1::TASN1Struct* Cert = FCACertificates->Certs(i);
            if (Cert && x509::LocateSubjectField(Cert, Subject) == x509::E_OK && Subject)
                FCANames.push_back(Subject->ToDER());
        }
    }
    ServerCredentials = std::move(Credentials);
}

bool TCorvexII::SelectCertificateRequestNames(uint8_t Kx, std::vector<uint8_t>& Types,
                                              std::vector<std::string>& Names) {
    TTLSSessionsLock Guard(*this);
    if (!FHaveCANames) return false;
    // The certificate types depend only on Kx: kxDH gives four, kxECDH three, and any other
    // exchange two. Names receives a copy of the list built at the last setup.
    if (Kx == kxDH)
        Types = {1, 2, 3, 4};
    else if (Kx == kxECDH)
        Types = {5, 6, 7};
    else
        Types = {1, 2};
    Names = FCANames;
    return true;
}

// ------------------------------------------------------------------ client certificate

bool TCorvexII::SelectClientCertificate(const std::vector<uint8_t>& Types, const std::vector<std::string>& CANames,
                                        std::vector<std::string>& Chain, TTLSPrivateKey& Key) {
    // Every early exit returns before Chain is touched, and Chain is assigned only after the key
    // is found. A false answer therefore leaves the caller's Chain as it was.
    if (!FMyCertificates || Types.empty()) return false;
    x509::TX501Names Names;
    for (const std::string& Der : CANames) {
        TCertNode Node(Der);
        x509::TX501Name Name;
        // Authority names that fail to decode or interpret are dropped. If none is left, no
        // certificate is offered, even when own certificates exist.
        if (Node.P && x509::InterpretName(Node.P, Name, true, 13) >= 0) Names.push_back(std::move(Name));
    }
    if (Names.empty()) return false;
    std::string Message;
    asn1::TASN1Struct* Slot = nullptr;
    if (!FMyCertificates->SelectCertificateForRequest(Message, Names, x509::TCertificateTypes(Types.begin(), Types.end()),
                                                      Slot) ||
        !Slot || Message.size() <= 4)
        return false;
    std::vector<std::string> List;
    // The first four octets of Message are passed over. The list that follows becomes Chain and
    // must hold at least one certificate. The private key is then looked up for Slot itself, not
    // for the decoded list.
    if (DecodeCertificateList(reinterpret_cast<const uint8_t*>(Message.data()) + 4, int32_t(Message.size() - 4),
                              List) >= 0 ||
        List.empty())
        return false;
    if (!RingKeyForCertificate(Slot, Key)) return false;
    Chain = std::move(List);
    return true;
}

// ------------------------------------------------------------------ ephemeral keys

void TCorvexII::StartEphemeralKeyGen(const std::vector<int32_t>& RSASizes, bool RunOnce,
                                     const std::vector<int32_t>& DHSizes, const std::vector<int32_t>& QSizes) {
    // DHSizes and QSizes are paired by index, so they must be equally long.
    platform::Assert(DHSizes.size() == QSizes.size(), "Assertion failure", kModule);
    // Sizes no key can have would keep a generator searching for ever.
    for (int32_t Bits : RSASizes) platform::Assert(Bits >= 64, "Assertion failure", kModule);
    // Each DH pair needs a Q of at least 32 bits and a modulus more than 16 bits longer. For
    // example, Q = 160 allows DH sizes from 177 up.
    for (size_t i = 0; i < DHSizes.size(); ++i)
        platform::Assert(QSizes[i] >= 32 && DHSizes[i] > QSizes[i] + 16, "Assertion failure", kModule);
    const uint32_t Period = EphemeralKeyPeriod(GetSessionKeyLifeSpan());
    for (int32_t Bits : RSASizes) {
        // Each generator is stored before it is started, so StopEphemeralKeyGen can reach every
        // started one. The callbacks capture this, so the generators must be stopped while this
        // object still exists. A second call adds generators beside those already running.
        auto G = std::make_unique<TRSAKeyGen>(uint32_t(Bits), Period, RunOnce);
        G->SetOnKeyGenerated([this](TKeyGenThread& Sender, const std::string& Id) { StoreEphemeralRSAKey(Sender, Id); });
        FKeyGenerators.push_back(std::move(G));
        FKeyGenerators.back()->Start();
    }
    for (size_t i = 0; i < DHSizes.size(); ++i) {
        auto G = std::make_unique<TDHKeyGen>(uint32_t(DHSizes[i]), uint32_t(QSizes[i]), Period, RunOnce);
        G->SetOnKeyGenerated([this](TKeyGenThread& Sender, const std::string& Id) { StoreEphemeralDHKey(Sender, Id); });
        FKeyGenerators.push_back(std::move(G));
        FKeyGenerators.back()->Start();
    }
}

void TCorvexII::StopEphemeralKeyGen() {
    while (!FKeyGenerators.empty()) {
        FKeyGenerators.back()->Stop();
        FKeyGenerators.pop_back();
    }
}

// Both run in the generator's thread: the key's integers are made, stored and
// released there.
void TCorvexII::StoreEphemeralRSAKey(TKeyGenThread& Sender, const std::string& Identifier) {
    TTLSPrivateKey Key;
    // A key that cannot be taken, or is of the wrong family, is dropped. Otherwise the key is
    // added with Identifier while the ring lock is held.
    if (!Sender.TakeKey(Key) || Key.Family != kfIF) return;
    TRingGuard Guard(*this);
    AddPrivateRSAKey(Key.RSA, Identifier, false);
}

void TCorvexII::StoreEphemeralDHKey(TKeyGenThread& Sender, const std::string& Identifier) {
    TTLSPrivateKey Key;
    if (!Sender.TakeKey(Key) || Key.Family != kfDL) return;
    TRingGuard Guard(*this);
    AddPrivateDLKey(Key.DL, Identifier, false, false);
}

bool TCorvexII::EphemeralKey(const std::string& Identifier, TTLSPrivateKey& Key) {
    // Called by the EphemeralKey callback installed in TLSSetupServer. The ring lock spans both
    // the lookup and the copy, so a generator thread storing a key cannot interleave with them.
    // LongTerm is not used afterwards. A key that is not found, or is a secret key but not a
    // private key, gives false.
    TRingGuard Guard(*this);
    bool LongTerm = false;
    platform::TRef<pubkey::TMPSecretKey> Found = FindPrivateKeyByIdentifier(Identifier, LongTerm);
    auto* Private = dynamic_cast<pubkey::TMPPrivateKey*>(Found.Get());
    return Private && CopyKeyRecord(*Private, Key);
}

}  // namespace tls
