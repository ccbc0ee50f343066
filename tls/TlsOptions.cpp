/*
 * Turns a table of per-algorithm preferences into an ordered cipher suite list with a matching
 * list of names, and tells OnChange when they change. Every setter stores only a changed value and
 * then calls Rebuild. Rebuild takes the list from a process-wide cache keyed on the preferences,
 * or builds it by weighting every code of the two ranges. It then fills the names from a shared
 * catalogue and signals a change. BeginUpdate/EndUpdate hold that signal until the outermost
 * EndUpdate, which AssignTo relies on when it copies every setting at once.
 */
#include "tls/TlsOptions.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

namespace tls {

namespace {

// The catalogue of the two ranges (0x00,xx and 0xFF,xx), decoded and named
// once for the process: it never changes, and every connection's options
// would otherwise decode all 512 codes again at each change.
struct TCatalogueEntry {
    // False when the code does not decode under its range's rule; such codes never get a weight.
    bool Known = false;
    uint8_t Bulk = 0, Mac = 0, Kx = 0, Sig = 0;
    std::string Name;
};

const TCatalogueEntry& CatalogueEntry(uint8_t Hi, uint8_t Lo) {
    // Built on first use; a function-local static is initialised once even when threads race.
    // Entries 0..255 are the 0x00 range and 256..511 the 0xFF range.
    static const std::array<TCatalogueEntry, 512> Entries = [] {
        std::array<TCatalogueEntry, 512> E;
        for (int Range = 0; Range < 2; ++Range) {
            const uint8_t H = Range ? 0xFF : 0x00;
            for (int L = 0; L < 256; ++L) {
                TCatalogueEntry& C = E[size_t(Range * 256 + L)];
                C.Known = Range ? DecodePrivateCipherSuite(H, uint8_t(L), C.Bulk, C.Mac, C.Kx, C.Sig)
                                : DecodeStandardCipherSuite(H, uint8_t(L), C.Bulk, C.Mac, C.Kx, C.Sig);
                C.Name = CipherSuiteName(H, uint8_t(L));
            }
        }
        return E;
    }();
    // Any Hi other than 0xFF reads the 0x00 half, so callers must pass only codes of these two
    // ranges.
    return Entries[size_t((Hi == 0xFF ? 256 : 0) + Lo)];
}

}  // namespace

TTLSOptions::TTLSOptions(TTLSOptionsOwner* Owner) : FOwner(Owner) {
    // Everything starts not allowed; only the lines below open algorithms. RC4, SHA1, DHE and RSA
    // signatures are preferred, and 3DES, DH, RSA key exchange and DSS are allowed.
    FPreferences.fill(prNotAllowed);
    FPreferences[poBulkCipherARC4] = prPrefer;
    FPreferences[poBulkCipherTripleDES] = prAllowed;
    FPreferences[poHashAlgorithmSHA1] = prPrefer;
    FPreferences[poKeyAgreementDH] = prAllowed;
    FPreferences[poKeyAgreementDHE] = prPrefer;
    FPreferences[poKeyAgreementRSA] = prAllowed;
    FPreferences[poSignatureDSS] = prAllowed;
    FPreferences[poSignatureRSA] = prPrefer;
}

void TTLSOptions::SetPreference(TPreferenceId Id, TPreference Value) {
    // Out-of-range ids and values throw before anything is stored, so a failed call changes
    // nothing.
    if (Id >= poCount) throw platform::EConvertError("Invalid preference");
    if (Value > prPrefer) throw platform::EConvertError("Invalid property value");
    // An unchanged value returns early, so repeated assignments do not rebuild or signal.
    if (FPreferences[Id] == Value) return;
    FPreferences[Id] = Value;
    Rebuild();
}

void TTLSOptions::SetSize(int32_t& Field, int32_t Value) {
    if (Field == Value) return;
    Field = Value;
    Rebuild();
}

void TTLSOptions::SetFlag(bool& Field, bool Value) {
    if (Field == Value) return;
    Field = Value;
    Rebuild();
}

void TTLSOptions::SetEphemeralDHKeySize(int32_t Value) { SetSize(FEphemeralDHKeySize, Value); }
void TTLSOptions::SetEphemeralDHQSize(int32_t Value) { SetSize(FEphemeralDHQSize, Value); }
void TTLSOptions::SetEphemeralRSAKeySize(int32_t Value) { SetSize(FEphemeralRSAKeySize, Value); }

void TTLSOptions::SetEphemeralECDHKeySize(TECKeySize Value) {
    if (Value > ecs521) throw platform::EConvertError("Invalid property value");
    if (FEphemeralECDHKeySize == Value) return;
    FEphemeralECDHKeySize = Value;
    Rebuild();
}

void TTLSOptions::SetOnlyStandardCipherSuites(bool Value) { SetFlag(FOnlyStandardCipherSuites, Value); }
void TTLSOptions::SetRequestClientCertificate(bool Value) { SetFlag(FRequestClientCertificate, Value); }
void TTLSOptions::SetRequireClientCertificate(bool Value) { SetFlag(FRequireClientCertificate, Value); }

void TTLSOptions::EndUpdate() {
    // The count never goes below zero, so a stray EndUpdate cannot hide the next BeginUpdate.
    if (FUpdateCount == 0) return;  // an unbalanced end leaves the count alone
    // A change signalled inside the bracket fires OnChange once, on the end that brings the count
    // to zero.
    if (--FUpdateCount == 0 && FChanged) {
        FChanged = false;
        if (OnChange) OnChange(this);
    }
}

void TTLSOptions::Changed() {
    // Inside an update bracket the notice is only recorded and is fired later by EndUpdate.
    if (FUpdateCount > 0)
        FChanged = true;
    else if (OnChange)
        OnChange(this);
}

void TTLSOptions::Rebuild() {
    // While the owner is loading, the list and names are left as they are and no change is
    // signalled.
    if (FOwner && FOwner->IsLoading()) return;
    FCipherSuites = CipherSuiteListBuild();
    CipherSuiteNamesBuild();
}

int32_t TTLSOptions::Lower(TPreferenceId a, TPreferenceId b) const {
    // The export variants rank no higher than the lower of the base algorithm's preference and the
    // export size's preference.
    return std::min<int32_t>(FPreferences[a], FPreferences[b]);
}

int32_t TTLSOptions::BulkWeight(uint8_t Bulk) const {
    switch (Bulk) {
    case bcRC4_128: return FPreferences[poBulkCipherARC4];
    case bcRC4_40: return Lower(poBulkCipherARC4, poExport40Bit);
    case bcRC4_56: return Lower(poBulkCipherARC4, poExport56Bit);
    case bcDES: return FPreferences[poBulkCipherDES];
    case bc3DES: return FPreferences[poBulkCipherTripleDES];
    case bcDES40: return Lower(poBulkCipherDES, poExport40Bit);
    case bcDES56: return Lower(poBulkCipherDES, poExport56Bit);
    case bcAES128: return FPreferences[poBulkCipherAES128];
    case bcAES256: return FPreferences[poBulkCipherAES256];
    case bcAES192: return FPreferences[poBulkCipherAES192];
    case bcAES128CTR: return FPreferences[poBulkCipherAES128CTR];
    case bcAES192CTR: return FPreferences[poBulkCipherAES192CTR];
    case bcAES256CTR: return FPreferences[poBulkCipherAES256CTR];
    case bcTwoFish128: return FPreferences[poBulkCipherTwoFish128];
    case bcTwoFish192: return FPreferences[poBulkCipherTwoFish192];
    case bcTwoFish256: return FPreferences[poBulkCipherTwoFish256];
    case bcTwoFish128CTR: return FPreferences[poBulkCipherTwoFish128CTR];
    case bcTwoFish192CTR: return FPreferences[poBulkCipherTwoFish192CTR];
    case bcTwoFish256CTR: return FPreferences[poBulkCipherTwoFish256CTR];
    case bcBlowFish128: return FPreferences[poBulkCipherBlowFish128];
    case bcBlowFish128CTR: return FPreferences[poBulkCipherBlowFish128CTR];
    case bcHelix: return FPreferences[poBulkCipherHelix];
    // A suite with a bulk cipher not listed here is never eligible.
    default: return prNotAllowed;  // NULL and anything unknown
    }
}

int32_t TTLSOptions::MacWeight(uint8_t Mac) const {
    switch (Mac) {
    case macSHA1: return FPreferences[poHashAlgorithmSHA1];
    case macMD5: return FPreferences[poHashAlgorithmMD5];
    case macRipeMD160: return FPreferences[poHashAlgorithmRipeMD160];
    case macSHA256: return FPreferences[poHashAlgorithmSHA256];
    case macSHA384: return FPreferences[poHashAlgorithmSHA384];
    case macSHA512: return FPreferences[poHashAlgorithmSHA512];
    default: return prNotAllowed;
    }
}

int32_t TTLSOptions::KeyExchangeWeight(uint8_t Kx) const {
    switch (Kx) {
    case kxRSA: return FPreferences[poKeyAgreementRSA];
    case kxDH: return FPreferences[poKeyAgreementDH];
    case kxDHE: return FPreferences[poKeyAgreementDHE];
    case kxRSAExport: return Lower(poKeyAgreementRSA, poExport40Bit);
    case kxDHEExport: return Lower(poKeyAgreementDHE, poExport40Bit);
    case kxRSAExport1024: return Lower(poKeyAgreementRSA, poExport56Bit);
    case kxDHEExport1024: return Lower(poKeyAgreementDHE, poExport56Bit);
    case kxECDH: return FPreferences[poKeyAgreementECDH];
    case kxECDHE: return FPreferences[poKeyAgreementECDHE];
    default: return prNotAllowed;
    }
}

int32_t TTLSOptions::SignatureWeight(uint8_t Sig) const {
    switch (Sig) {
    case sigAnon: return FPreferences[poSignatureAnon];
    case sigRSA: return FPreferences[poSignatureRSA];
    case sigDSS: return FPreferences[poSignatureDSS];
    case sigECDSA: return FPreferences[poSignatureECDSA];
    default: return prNotAllowed;
    }
}

// Returns a copy, so a caller may keep or change its list without touching the cache.
TCipherSuites TTLSOptions::CipherSuiteListBuild() const {
    // The list follows from the preferences alone: lists made once are shared
    // by every options object of the process (a few dozen at the most).
    static std::mutex Lock;
    static std::map<std::string, TCipherSuites> Made;
    // The raw bytes of the whole preference array plus the standard-only flag form the key; these
    // are the only inputs CipherSuiteListMake reads.
    std::string Key(reinterpret_cast<const char*>(FPreferences.data()), sizeof FPreferences);
    Key += char(FOnlyStandardCipherSuites);
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (auto It = Made.find(Key); It != Made.end()) return It->second;
    }
    // The lock is not held while the list is made, so two threads may build the same list. emplace
    // then keeps the first entry, and both lists are equal.
    TCipherSuites List = CipherSuiteListMake();
    std::lock_guard<std::mutex> Guard(Lock);
    // Bounds the cache: reaching 64 entries drops them all rather than choosing one to evict.
    if (Made.size() >= 64) Made.clear();
    Made.emplace(std::move(Key), List);
    return List;
}

TCipherSuites TTLSOptions::CipherSuiteListMake() const {
    // The weight of every code of both ranges, 0 when it does not decode or
    // is not eligible.
    auto Weight = [this](uint8_t Hi, uint8_t Lo) -> int32_t {
        const TCatalogueEntry& C = CatalogueEntry(Hi, Lo);
        if (!C.Known) return 0;
        const uint8_t Bulk = C.Bulk, Mac = C.Mac, Kx = C.Kx, Sig = C.Sig;
        const int32_t b = BulkWeight(Bulk);
        // For Helix the bulk weight stands in for the MAC weight, so the MAC code of its entry is
        // never looked at.
        const int32_t m = Bulk == bcHelix ? b : MacWeight(Mac);
        const int32_t k = KeyExchangeWeight(Kx);
        const int32_t s = SignatureWeight(Sig);
        // One part that is not allowed shuts out the whole suite, whatever the other three weigh.
        if (b == prNotAllowed || m == prNotAllowed || k == prNotAllowed || s == prNotAllowed) return 0;
        // The sum of four parts orders the list. With the defaults, RC4_128+SHA1+DHE+RSA has all
        // four parts preferred and ranks above 3DES+SHA1+DHE+RSA, whose bulk part is only allowed.
        return b + m + k + s;
    };
    std::array<int32_t, 256> Private{}, Standard{};
    for (int Lo = 0; Lo < 256; ++Lo) {
        // With only standard suites wanted, every private code weighs 0 and is never listed.
        Private[Lo] = FOnlyStandardCipherSuites ? 0 : Weight(0xFF, uint8_t(Lo));
        Standard[Lo] = Weight(0x00, uint8_t(Lo));
    }
    TCipherSuites List;
    std::array<bool, 256> Used{};
    // Only sums from 8 down to 4 are taken, highest first, so a code weighing 0 is skipped. At
    // equal weight the 0xFF range is tried before the 0x00 range, and within a range codes go in
    // ascending order.
    for (int32_t W = 2 * 4; W >= 4; --W) {
        for (uint8_t Hi : {uint8_t(0xFF), uint8_t(0x00)}) {
            const std::array<int32_t, 256>& Weights = Hi == 0xFF ? Private : Standard;
            for (int Lo = 0; Lo < 256; ++Lo) {
                // Used is indexed by the low byte alone. Once a code is listed from one range, the
                // same low byte of the other range is skipped.
                if (Used[Lo] || Weights[Lo] != W) continue;
                List.push_back({Hi, uint8_t(Lo)});
                Used[Lo] = true;
            }
        }
    }
    return List;
}

void TTLSOptions::CipherSuiteNamesBuild() {
    // The names are rebuilt from scratch, so their positions always match FCipherSuites.
    FCipherSuiteNames.clear();
    for (const TCipherSuite& S : FCipherSuites) {
        // Only codes of the two ranges the list takes reach here, each
        // decoded by the rule of its own range.
        FCipherSuiteNames.push_back(CatalogueEntry(S.Hi, S.Lo).Name);
    }
    // Each rebuild ends in exactly one call to Changed, which either fires or records the notice.
    Changed();
}

void TTLSOptions::AssignTo(platform::TPersistent* Dest) {
    auto* D = dynamic_cast<TTLSOptions*>(Dest);
    // Targets of any other type are left to the base class.
    if (!D) {
        platform::TPersistent::AssignTo(Dest);
        return;
    }
    static constexpr TPreferenceId kFirst[] = {
        poExport40Bit,   poBulkCipherAES128, poSignatureECDSA, poKeyAgreementRSA, poBulkCipherDES,
        poSignatureDSS,  poExport56Bit,      poBulkCipherARC4, poBulkCipherTripleDES, poKeyAgreementECDH,
        poKeyAgreementDH, poSignatureRSA,    poSignatureAnon,  poKeyAgreementDHE, poKeyAgreementECDHE,
    };
    static constexpr TPreferenceId kHashes[] = {
        poHashAlgorithmSHA1, poHashAlgorithmSHA256, poHashAlgorithmSHA384,
        poHashAlgorithmSHA512, poHashAlgorithmMD5, poHashAlgorithmRipeMD160,
    };
    static constexpr TPreferenceId kRemainingBulk[] = {
        poBulkCipherAES192,        poBulkCipherAES256,        poBulkCipherAES128CTR,  poBulkCipherAES192CTR,
        poBulkCipherAES256CTR,     poBulkCipherTwoFish128,    poBulkCipherTwoFish192, poBulkCipherTwoFish256,
        poBulkCipherTwoFish128CTR, poBulkCipherTwoFish192CTR, poBulkCipherTwoFish256CTR,
        poBulkCipherBlowFish128,   poBulkCipherBlowFish128CTR, poBulkCipherHelix,
    };
    // Every setter below may rebuild and signal. The bracket gathers those signals into at most
    // one OnChange when the outermost EndUpdate runs.
    D->BeginUpdate();
    try {
        for (TPreferenceId Id : kFirst) D->SetPreference(Id, FPreferences[Id]);
        D->SetEphemeralDHQSize(FEphemeralDHQSize);
        D->SetEphemeralDHKeySize(FEphemeralDHKeySize);
        D->SetEphemeralRSAKeySize(FEphemeralRSAKeySize);
        D->SetRequireClientCertificate(FRequireClientCertificate);
        D->SetRequestClientCertificate(FRequestClientCertificate);
        for (TPreferenceId Id : kHashes) D->SetPreference(Id, FPreferences[Id]);
        for (TPreferenceId Id : kRemainingBulk) D->SetPreference(Id, FPreferences[Id]);
        D->SetOnlyStandardCipherSuites(FOnlyStandardCipherSuites);
        D->SetVerifyServerName(FVerifyServerName);
    } catch (...) {
        // Closes the bracket before rethrowing, so a failed copy leaves the destination's update
        // count balanced.
        D->EndUpdate();
        throw;
    }
    D->EndUpdate();
}

}  // namespace tls
