// The user's TLS preferences: one three-valued preference per bulk cipher,
// MAC hash, key agreement and signature, the ephemeral key sizes, the
// client-certificate policy and the server-name checks, and the ordered list
// of cipher suites (with a printable name each) derived from them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Persistent.h"
#include "tls/TlsCipherSuites.h"

namespace tls {

// The weight of a preference is its ordinal.
enum TPreference : uint8_t { prNotAllowed = 0, prAllowed = 1, prPrefer = 2 };

enum TECKeySize : uint8_t { ecsAuto, ecs192, ecs224, ecs256, ecs384, ecs521 };

enum TVerifyServerNameEnum : uint8_t { vsnIP, vsnDNS, vsnURI };

// A set of TVerifyServerNameEnum.
struct TVerifyServerName {
    uint8_t Bits = 0;
    constexpr TVerifyServerName() = default;
    constexpr TVerifyServerName(std::initializer_list<TVerifyServerNameEnum> Items) {
        for (TVerifyServerNameEnum e : Items) Bits |= uint8_t(1u << e);
    }
    constexpr bool Contains(TVerifyServerNameEnum e) const { return (Bits >> e) & 1u; }
    friend constexpr bool operator==(TVerifyServerName a, TVerifyServerName b) { return a.Bits == b.Bits; }
};

// The component that owns a TTLSOptions. While it is being loaded from a
// stream the options store their values without building the suite list;
// the owner rebuilds it (Rebuild) once loading ends.
class TTLSOptionsOwner {
public:
    virtual ~TTLSOptionsOwner() = default;
    virtual bool IsLoading() const = 0;
};

class TTLSOptions : public platform::TPersistent {
public:
    using TNotifyEvent = std::function<void(TTLSOptions* Sender)>;

    // The preferences, in the order of their storage.
    enum TPreferenceId : uint8_t {
        poBulkCipherAES128, poBulkCipherAES192, poBulkCipherAES256,
        poBulkCipherAES128CTR, poBulkCipherAES192CTR, poBulkCipherAES256CTR,
        poBulkCipherTwoFish128, poBulkCipherTwoFish192, poBulkCipherTwoFish256,
        poBulkCipherTwoFish128CTR, poBulkCipherTwoFish192CTR, poBulkCipherTwoFish256CTR,
        poBulkCipherBlowFish128, poBulkCipherBlowFish128CTR,
        poBulkCipherARC4, poBulkCipherDES, poBulkCipherTripleDES, poBulkCipherHelix,
        poExport40Bit, poExport56Bit,
        poHashAlgorithmMD5, poHashAlgorithmSHA1, poHashAlgorithmRipeMD160,
        poHashAlgorithmSHA256, poHashAlgorithmSHA384, poHashAlgorithmSHA512,
        poKeyAgreementDH, poKeyAgreementDHE, poKeyAgreementECDH, poKeyAgreementECDHE, poKeyAgreementRSA,
        poSignatureAnon, poSignatureDSS, poSignatureECDSA, poSignatureRSA,
        poCount
    };

    explicit TTLSOptions(TTLSOptionsOwner* Owner = nullptr);

    TTLSOptionsOwner* Owner() const { return FOwner; }

    // Every preference by id. A value outside prNotAllowed..prPrefer is
    // refused with EConvertError and leaves the options unchanged.
    TPreference Preference(TPreferenceId Id) const { return FPreferences[Id]; }
    void SetPreference(TPreferenceId Id, TPreference Value);

#define TLS_OPTIONS_PREFERENCE(Name)                                 \
    TPreference Name() const { return FPreferences[po##Name]; }      \
    void Set##Name(TPreference Value) { SetPreference(po##Name, Value); }
    TLS_OPTIONS_PREFERENCE(BulkCipherAES128)
    TLS_OPTIONS_PREFERENCE(BulkCipherAES192)
    TLS_OPTIONS_PREFERENCE(BulkCipherAES256)
    TLS_OPTIONS_PREFERENCE(BulkCipherAES128CTR)
    TLS_OPTIONS_PREFERENCE(BulkCipherAES192CTR)
    TLS_OPTIONS_PREFERENCE(BulkCipherAES256CTR)
    TLS_OPTIONS_PREFERENCE(BulkCipherTwoFish128)
    TLS_OPTIONS_PREFERENCE(BulkCipherTwoFish192)
    TLS_OPTIONS_PREFERENCE(BulkCipherTwoFish256)
    TLS_OPTIONS_PREFERENCE(BulkCipherTwoFish128CTR)
    TLS_OPTIONS_PREFERENCE(BulkCipherTwoFish192CTR)
    TLS_OPTIONS_PREFERENCE(BulkCipherTwoFish256CTR)
    TLS_OPTIONS_PREFERENCE(BulkCipherBlowFish128)
    TLS_OPTIONS_PREFERENCE(BulkCipherBlowFish128CTR)
    TLS_OPTIONS_PREFERENCE(BulkCipherARC4)
    TLS_OPTIONS_PREFERENCE(BulkCipherDES)
    TLS_OPTIONS_PREFERENCE(BulkCipherTripleDES)
    TLS_OPTIONS_PREFERENCE(BulkCipherHelix)
    TLS_OPTIONS_PREFERENCE(Export40Bit)
    TLS_OPTIONS_PREFERENCE(Export56Bit)
    TLS_OPTIONS_PREFERENCE(HashAlgorithmMD5)
    TLS_OPTIONS_PREFERENCE(HashAlgorithmSHA1)
    TLS_OPTIONS_PREFERENCE(HashAlgorithmRipeMD160)
    TLS_OPTIONS_PREFERENCE(HashAlgorithmSHA256)
    TLS_OPTIONS_PREFERENCE(HashAlgorithmSHA384)
    TLS_OPTIONS_PREFERENCE(HashAlgorithmSHA512)
    TLS_OPTIONS_PREFERENCE(KeyAgreementDH)
    TLS_OPTIONS_PREFERENCE(KeyAgreementDHE)
    TLS_OPTIONS_PREFERENCE(KeyAgreementECDH)
    TLS_OPTIONS_PREFERENCE(KeyAgreementECDHE)
    TLS_OPTIONS_PREFERENCE(KeyAgreementRSA)
    TLS_OPTIONS_PREFERENCE(SignatureAnon)
    TLS_OPTIONS_PREFERENCE(SignatureDSS)
    TLS_OPTIONS_PREFERENCE(SignatureECDSA)
    TLS_OPTIONS_PREFERENCE(SignatureRSA)
#undef TLS_OPTIONS_PREFERENCE

    bool AllowDualSockets() const { return FAllowDualSockets; }
    void SetAllowDualSockets(bool Value) { FAllowDualSockets = Value; }
    int32_t EphemeralDHKeySize() const { return FEphemeralDHKeySize; }
    void SetEphemeralDHKeySize(int32_t Value);
    int32_t EphemeralDHQSize() const { return FEphemeralDHQSize; }
    void SetEphemeralDHQSize(int32_t Value);
    // A value outside ecsAuto..ecs521 is refused with EConvertError.
    TECKeySize EphemeralECDHKeySize() const { return FEphemeralECDHKeySize; }
    void SetEphemeralECDHKeySize(TECKeySize Value);
    int32_t EphemeralRSAKeySize() const { return FEphemeralRSAKeySize; }
    void SetEphemeralRSAKeySize(int32_t Value);
    bool OnlyStandardCipherSuites() const { return FOnlyStandardCipherSuites; }
    void SetOnlyStandardCipherSuites(bool Value);
    bool RequestClientCertificate() const { return FRequestClientCertificate; }
    void SetRequestClientCertificate(bool Value);
    bool RequireClientCertificate() const { return FRequireClientCertificate; }
    void SetRequireClientCertificate(bool Value);
    TVerifyServerName VerifyServerName() const { return FVerifyServerName; }
    void SetVerifyServerName(TVerifyServerName Value) { FVerifyServerName = Value; }

    // The derived suite list and one "NAME (%x,%x)" line per suite.
    const TCipherSuites& CipherSuites() const { return FCipherSuites; }
    const std::vector<std::string>& CipherSuiteNames() const { return FCipherSuiteNames; }

    TNotifyEvent OnChange;

    // A batch of changes: OnChange fires once, at the end of the outermost
    // batch, when something changed inside it.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    // Builds the suite list and its names (unless the owner is loading),
    // then reports the change.
    void Rebuild();

protected:
    void AssignTo(platform::TPersistent* Dest) override;

private:
    void Changed();
    int32_t Lower(TPreferenceId a, TPreferenceId b) const;
    int32_t BulkWeight(uint8_t Bulk) const;
    int32_t MacWeight(uint8_t Mac) const;
    int32_t KeyExchangeWeight(uint8_t Kx) const;
    int32_t SignatureWeight(uint8_t Sig) const;
    TCipherSuites CipherSuiteListBuild() const;
    TCipherSuites CipherSuiteListMake() const;
    void CipherSuiteNamesBuild();
    void SetSize(int32_t& Field, int32_t Value);
    void SetFlag(bool& Field, bool Value);

    TTLSOptionsOwner* FOwner;
    int32_t FUpdateCount = 0;
    bool FChanged = false;
    std::array<TPreference, poCount> FPreferences{};
    bool FAllowDualSockets = false;
    int32_t FEphemeralDHKeySize = 1024;
    int32_t FEphemeralDHQSize = 160;
    TECKeySize FEphemeralECDHKeySize = ecsAuto;
    int32_t FEphemeralRSAKeySize = 512;
    bool FOnlyStandardCipherSuites = true;
    bool FRequestClientCertificate = true;
    bool FRequireClientCertificate = true;
    TVerifyServerName FVerifyServerName{vsnIP, vsnDNS, vsnURI};
    TCipherSuites FCipherSuites;
    std::vector<std::string> FCipherSuiteNames;
};

}  // namespace tls
