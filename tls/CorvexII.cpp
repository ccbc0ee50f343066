/*
 * Runs TLS for a key-ring component. Each connection object is owned by FTLSSessionsUD, sorted by
 * its 32-bit key. TLSConnect and TLSConnectResume create client objects; TLSAccept creates server
 * objects, and TLSDecodeData reaches it for an unknown key. SetupLayer wires each object to the
 * component's options and events. After a decode, a completed handshake is filed by session id in
 * FTLSSessionsID with its master secret stored in the key ring, and an inactive object is dropped.
 * A server chain is checked against ServerHostName, then imported into and verified by the
 * collected store, which receives the trusted certificates.
 */
#include "tls/CorvexII.h"

#include <algorithm>

#include "asn1/Asn1.h"
#include "platform/MainThreadQueue.h"
#include "tls/TlsAlerts.h"
#include "x509/X509Base.h"

namespace tls {

namespace {

// CheckChain returns these when the leaf is not issued to ServerHostName: the first when that name
// parses as IPv4, the second for any other name.
constexpr int32_t kWrongIPAddress = 0x1002E, kWrongHostName = 0x3002E;

char Lower(char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; }

bool SameName(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (Lower(A[i]) != Lower(B[i])) return false;
    return true;
}

// Pattern is a DNS name of a certificate, possibly "*.rest".
bool HostMatches(std::string_view Pattern, std::string_view Host) {
    // A trailing root dot on the certificate's name is ignored, as the caller does for the host.
    if (!Pattern.empty() && Pattern.back() == '.') Pattern.remove_suffix(1);
    if (Pattern.empty() || Host.empty()) return false;
    // Without a leading "*.", the name must equal the host; a "*" anywhere else is compared as a
    // literal character.
    if (!Pattern.starts_with("*.")) return SameName(Pattern, Host);
    const std::string_view Rest = Pattern.substr(2);
    // The wildcard covers one label, and what it is applied to has at least
    // two labels of its own.
    if (Rest.find('.') == std::string_view::npos || Rest.find('*') != std::string_view::npos) return false;
    const size_t Dot = Host.find('.');
    if (Dot == std::string_view::npos || Dot == 0) return false;
    return SameName(Host.substr(Dot + 1), Rest);
}

// The four octets of a dotted IPv4 text, or false.
bool ParseIPv4(std::string_view Text, uint8_t Out[4]) {
    int Part = 0;
    size_t i = 0;
    for (; Part < 4; ++Part) {
        if (i >= Text.size() || Text[i] < '0' || Text[i] > '9') return false;
        int V = 0, Digits = 0;
        while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && Digits < 4) V = V * 10 + (Text[i++] - '0'), ++Digits;
        if (V > 255 || Digits > 3) return false;
        Out[Part] = uint8_t(V);
        if (Part < 3) {
            if (i >= Text.size() || Text[i] != '.') return false;
            ++i;
        }
    }
    return i == Text.size();
}

std::string Narrow(const std::u16string& W) {
    std::string S;
    for (char16_t C : W) S.push_back(C < 0x80 ? char(C) : '?');
    return S;
}

}  // namespace

bool CertificateIssuedToHost(const std::string& Der, const std::string& HostIn) {
    std::string_view Host = HostIn;
    // Brackets around an address literal are stripped: "[::1]" becomes "::1", which contains ':'
    // and so matches nothing below. A trailing root dot is dropped, and an empty host is never
    // issued to.
    if (Host.size() > 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
    if (!Host.empty() && Host.back() == '.') Host.remove_suffix(1);
    if (Host.empty()) return false;
    TCertNode Node(Der);
    asn1::TASN1Struct* Cert = Node.P;
    if (!Cert) return false;
    bool Result = false;
    try {
        x509::TX509Extension Ext;
        x509::TX509GeneralNames Names;
        const int32_t Found = x509::FindCertExtension(Cert, "2.5.29.17", Ext);
        // A name extension that cannot be read names nothing.
        const bool Readable = Found == x509::E_NOT_PRESENT || Found == x509::E_NOT_SUPPORTED ||
                              (Found == x509::E_OK && x509::InterpretGeneralNames(Ext.ExtnValue.Get(), Names) >= 0);
        // An extension that is present but unreadable blanks Host, so the result is false with no
        // fallback to the common name. An absent or unsupported extension leaves Names empty
        // instead.
        if (!Readable) Host = std::string_view();
        uint8_t Address[4];
        if (Host.empty()) {
            Result = false;
        } else if (ParseIPv4(Host, Address)) {
            // An address compares only with IP address entries, octet by octet, and never with the
            // common name. A host containing ':' takes neither branch and stays false.
            for (const x509::TX509GeneralName& G : Names)
                if (G.kind == x509::gnIPAddress && std::equal(Address, Address + 4, G.iPAddress)) Result = true;
        } else if (Host.find(':') == std::string_view::npos) {
            bool AnyDNS = false;
            for (const x509::TX509GeneralName& G : Names) {
                if (G.kind != x509::gnDNSName) continue;
                AnyDNS = true;
                if (HostMatches(G.dNSName, Host)) Result = true;
            }
            // The common name is tried only when there is no DNS entry at all; a single
            // non-matching DNS entry rules it out.
            if (!AnyDNS) {
                x509::TX501Name Subject;
                if (x509::ExtractSubjectName(Cert, Subject, false, 13) >= 0) {
                    const std::string CN = Narrow(Subject.commonName.Str);
                    // A name of several values (or lines) names no one host.
                    if (CN.find_first_of("\r\n") == std::string::npos) Result = HostMatches(CN, Host);
                }
            }
        }
    } catch (const platform::Exception&) {
        Result = false;
    }
    return Result;
}

// FOwnedCollected is declared before FCollected, so the pointer comes from a store that is already
// built. The creating thread and whether it is the main thread are fixed here and decide, for the
// object's whole life, how LockTLSSessions behaves.
TCorvexII::TCorvexII()
    : FOwnedCollected(std::make_unique<x509::TX509TrustedCertificates>()),
      FCollected(FOwnedCollected.get()),
      FCreatorThread(platform::GetCurrentThreadId()),
      FCreatedOnMainThread(platform::IsMainThread()) {
    HookOwnCollected();
    FTLSOptions.Rebuild();
}

TCorvexII::~TCorvexII() {
    // FAlive is released before Destroy runs, so the time in which credentials made here ask the
    // component ends before any teardown.
    FAlive.reset();
    try {
        Destroy();
    } catch (const std::exception&) {
        // Nothing can leave a destructor; the members go all the same.
    }
}

void TCorvexII::Destroy() {
    // Only platform exceptions are rewrapped with the step name; others pass unchanged. A step
    // that raises stops the steps after it, so a failure in StopEphemeralKeyGen leaves the
    // sessions in place.
    auto Step = [](const char* Name, const std::function<void()>& Run) {
        try {
            Run();
        } catch (const platform::Exception& E) {
            throw platform::Exception(std::string("TCorvexII.Destroy: ") + Name + "\n" + E.Message());
        }
    };
    Step("StopEphemeralKeyGen", [this] { StopEphemeralKeyGen(); });
    Step("ClearTLSSessions", [this] { ClearTLSSessions(); });
}

void TCorvexII::HookOwnCollected() {
    FOwnedCollected->OnCertNotTrusted = [this](x509::TCustomX509TrustedCertificates* Sender, asn1::TASN1Struct* Cert,
                                               bool& ExplicitTrust) {
        if (OnCertNotTrusted) OnCertNotTrusted(Sender, Cert, ExplicitTrust);
    };
}

void TCorvexII::SetTLSOptions(const TTLSOptions& Source) {
    FTLSOptions.Assign(const_cast<TTLSOptions*>(&Source));
}

// ------------------------------------------------------------------ threads

void TCorvexII::LockTLSSessions() {
    // The creating thread never enters FTLSLock and never waits on it, even while another thread
    // holds it.
    if (platform::GetCurrentThreadId() == FCreatorThread) return;
    if (!FCreatedOnMainThread) throw platform::Exception("TCorvexII.CheckThreadID: Called from the wrong thread.");
    FTLSLock.Enter();
}

void TCorvexII::UnlockTLSSessions() {
    if (platform::GetCurrentThreadId() == FCreatorThread) return;
    // Leaves only in the case where Lock entered. A thread that Lock refused threw inside the
    // TTLSSessionsLock constructor, so no destructor calls this for it.
    if (FCreatedOnMainThread) FTLSLock.Leave();
}

// ------------------------------------------------------------------ lists

size_t TCorvexII::LowerBound(uint32_t Key) const {
    // Binary search for the first entry whose key is not below Key; callers hold the sessions
    // lock. With keys {3, 7, 9}, Key 7 gives 1 (a hit), and Key 8 gives 2, where 8 would be
    // inserted.
    return size_t(std::lower_bound(FTLSSessionsUD.begin(), FTLSSessionsUD.end(), Key,
                                   [](const TEntry& E, uint32_t K) { return E.Key < K; }) -
                  FTLSSessionsUD.begin());
}

int32_t TCorvexII::FindTLSClient(uint32_t Key, TTLS_ContentLayer*& Client) {
    TTLSSessionsLock Guard(*this);
    const size_t I = LowerBound(Key);
    if (I < FTLSSessionsUD.size() && FTLSSessionsUD[I].Key == Key) {
        Client = FTLSSessionsUD[I].Layer.get();
        return int32_t(I);
    }
    Client = nullptr;
    return -1;
}

int32_t TCorvexII::FindTLSClient(uint32_t Key, TTLSLayerRef& Taken) {
    TTLSSessionsLock Guard(*this);
    const size_t I = LowerBound(Key);
    if (I >= FTLSSessionsUD.size() || FTLSSessionsUD[I].Key != Key) {
        Taken.reset();
        return -1;
    }
    // Ownership moves to Taken first, and the same pointer then leaves the session-id list, so
    // neither list refers to the object any more.
    Taken = std::move(FTLSSessionsUD[I].Layer);
    FTLSSessionsUD.erase(FTLSSessionsUD.begin() + std::ptrdiff_t(I));
    FTLSSessionsID.erase(std::remove(FTLSSessionsID.begin(), FTLSSessionsID.end(), Taken.get()), FTLSSessionsID.end());
    return int32_t(I);
}

void TCorvexII::ClearTLSSessions() {
    TTLSSessionsLock Guard(*this);
    // The session-id list holds raw pointers, so it is emptied before the owning list destroys the
    // objects, last key first.
    FTLSSessionsID.clear();
    while (!FTLSSessionsUD.empty()) FTLSSessionsUD.pop_back();
    // Every credential slot is emptied and the CA names are forgotten, so serving again needs
    // TLSSetupServer to refill them.
    if (ServerCredentials)
        for (int32_t R = 0; R < scCount; ++R) ServerCredentials->Set(R, {}, nullptr);
    FCANames.clear();
    FHaveCANames = false;
}

void TCorvexII::ReleaseInactive(uint32_t Key) {
    TTLSSessionsLock Guard(*this);
    const size_t I = LowerBound(Key);
    // Unknown keys and active objects are left alone. The raw pointer leaves the session-id list
    // before erasing the entry destroys the object.
    if (I >= FTLSSessionsUD.size() || FTLSSessionsUD[I].Key != Key || FTLSSessionsUD[I].Layer->Active) return;
    TTLS_ContentLayer* L = FTLSSessionsUD[I].Layer.get();
    FTLSSessionsID.erase(std::remove(FTLSSessionsID.begin(), FTLSSessionsID.end(), L), FTLSSessionsID.end());
    FTLSSessionsUD.erase(FTLSSessionsUD.begin() + std::ptrdiff_t(I));
}

// ------------------------------------------------------------------ objects

void TCorvexII::SetupLayer(TTLS_ContentLayer& L) {
    L.CipherSuites = FTLSOptions.CipherSuites();
    // Only method 0 (none) is offered; another method runs only when OnTLSSelectCompression picks
    // it, and without handlers compression reports failure.
    L.CompressionMethods = {0};
    L.NamesToCheck = NamesToCheck;
    L.OnIncomingAlert = [this](TTLS_ContentLayer& C, bool& Fatal, int32_t Code) {
        if (OnTLSIncomingAlert) OnTLSIncomingAlert(this, &C, Fatal, Code);
    };
    L.OnOutgoingAlert = [this](TTLS_ContentLayer& C, bool& Fatal, int32_t Code) {
        if (OnTLSOutgoingAlert) OnTLSOutgoingAlert(this, &C, Fatal, Code);
    };
    // The hooks keep P rather than a reference into the list. Because the object lives behind a
    // unique_ptr, inserting or erasing other entries never moves it.
    TTLS_ContentLayer* P = &L;
    L.OnResumeSession = [this, P](const std::string& SessionID, TSecret& MasterSecret) {
        return ResumeSession(*P, SessionID, MasterSecret);
    };
    L.OnCheckServerChain = [this, P](const std::vector<std::string>& Chain) { return CheckChain(*P, Chain); };
    L.OnCompress = [this](TTLS_ContentLayer& C, const uint8_t* In, int32_t Count, TSecret& Out) {
        return OnTLSCompress && OnTLSCompress(this, &C, In, Count, Out);
    };
    L.OnDecompress = [this](TTLS_ContentLayer& C, const uint8_t* In, int32_t Count, TSecret& Out) {
        return OnTLSDecompress && OnTLSDecompress(this, &C, In, Count, Out);
    };
    L.OnSelectCompression = [this, P](const TCompressionMethods& Offered) {
        return OnTLSSelectCompression ? OnTLSSelectCompression(this, P, Offered) : uint8_t(0);
    };
}

TTLS_ContentLayer* TCorvexII::NewClientLayer(uint32_t Key) {
    auto L = std::make_unique<TTLS_ContentLayer>(false);
    SetupLayer(*L);
    L->OnSelectClientCertificate = [this](const std::vector<uint8_t>& Types, const std::vector<std::string>& CANames,
                                          std::vector<std::string>& Chain, TTLSPrivateKey& Key) {
        return SelectClientCertificate(Types, CANames, Chain, Key);
    };
    TTLS_ContentLayer* P = L.get();
    // The object is set up before the lock is taken, then inserted at LowerBound to keep the list
    // sorted. Callers look the key up first, because an existing key would get a second entry
    // placed before it.
    TTLSSessionsLock Guard(*this);
    FTLSSessionsUD.insert(FTLSSessionsUD.begin() + std::ptrdiff_t(LowerBound(Key)), TEntry{Key, std::move(L)});
    return P;
}

TTLS_ContentLayer* TCorvexII::NewServerLayer(uint32_t Key) {
    auto L = std::make_unique<TTLS_ContentLayer>(true);
    SetupLayer(*L);
    L->ServerCredentials = ServerCredentials;
    L->OnSessionParams = [this](const std::string& SessionID, TTLSSessionParams& Params) {
        TTLSSessionsLock Guard(*this);
        return FindTLSSessionParams(SessionID, Params);
    };
    L->RequestClientCertificate = FTLSOptions.RequestClientCertificate();
    L->RequireClientCertificate = FTLSOptions.RequireClientCertificate();
    L->AllowDualSockets = FTLSOptions.AllowDualSockets();
    TTLS_ContentLayer* P = L.get();
    TTLSSessionsLock Guard(*this);
    // The CA names are copied under the lock because ClearTLSSessions empties FCANames under that
    // same lock.
    L->CANames = FCANames;
    FTLSSessionsUD.insert(FTLSSessionsUD.begin() + std::ptrdiff_t(LowerBound(Key)), TEntry{Key, std::move(L)});
    return P;
}

int32_t TCorvexII::CheckChain(TTLS_ContentLayer&, const std::vector<std::string>& Chain) {
    if (!ServerHostName.empty() && !CertificateIssuedToHost(Chain.front(), ServerHostName)) {
        uint8_t Address[4];
        return ParseIPv4(ServerHostName, Address) ? kWrongIPAddress : kWrongHostName;
    }
    return VerifyServerChain(Chain);
}

// ------------------------------------------------------------------ stores

void TCorvexII::CopyTrustedIntoCollected() {
    x509::TCertStatusCode Status = x509::crcOK;
    if (FTrustedStore) {
        // The store may be a bundle other connections read at the same time.
        // Its lock comes after the engine's and before the collected store's,
        // as everywhere else.
        x509::TStoreLockGuard G(FTrustedStore->Lock());
        for (int32_t i = 0; i < FTrustedStore->CertCount(); ++i)
            if (asn1::TASN1Struct* Cert = FTrustedStore->Certs(i)) FCollected->AddCertificate(Cert, true, false, Status);
        // The chain is judged by the collected store alone: the trusted
        // store's revocation lists go with its certificates, or a revoked
        // server certificate would pass.
        for (int32_t i = 0; i < FTrustedStore->CRLCount(); ++i)
            if (asn1::TASN1Struct* Crl = FTrustedStore->CRLs(i)) FCollected->AddCRL(Crl, Status);
        return;
    }
    // Without a store, only the DER list is copied: explicit trust, no revocation lists, and
    // entries without a parsed certificate are skipped.
    for (const std::string& Der : FTrustedCertificates) {
        TCertNode Node(Der);
        if (Node.P) FCollected->AddCertificate(Node.P, true, false, Status);
    }
}

void TCorvexII::SetTrustedCertificates(std::vector<std::string> Certificates) {
    // The store is forgotten first so the copy uses the new list; certificates copied earlier stay
    // in the collected store.
    FTrustedStore = nullptr;
    FTrustedCertificates = std::move(Certificates);
    CopyTrustedIntoCollected();
}

void TCorvexII::SetTrustedCertificates(x509::TX509TrustedCertificates* Store) {
    FTrustedStore = Store;
    FTrustedCertificates.clear();
    if (!Store) return;
    SetHoursOffsetFromGMT(Store->HoursOffsetFromGMT());
    // FTrustedCertificates mirrors the store as DER for TrustedCertificates(). The copy into the
    // collected store still reads the store itself, revocation lists included.
    x509::TStoreLockGuard G(Store->Lock());
    for (int32_t i = 0; i < Store->CertCount(); ++i)
        if (asn1::TASN1Struct* Cert = Store->Certs(i)) FTrustedCertificates.push_back(Cert->ToDER());
    CopyTrustedIntoCollected();
}

void TCorvexII::SetCACertificates(x509::TX509TrustedCertificates* Store) {
    // The old store is unlinked only while the collected store still points at it. With nullptr, a
    // CA store the collected store already holds is adopted, e.g. an X that the component never
    // set becomes FCACertificates.
    if (FCACertificates && FCollected->TrustedCACertificates() == FCACertificates)
        FCollected->SetTrustedCACertificates(nullptr);
    FCACertificates = Store;
    if (Store)
        FCollected->SetTrustedCACertificates(Store);
    else if (FCollected->TrustedCACertificates())
        FCACertificates = FCollected->TrustedCACertificates();
}

void TCorvexII::SetCollectedCertificates(x509::TX509TrustedCertificates* Store) {
    // Assigning the current store again does nothing, but nullptr always makes a fresh own store,
    // even when the current one is already its own. An assigned store replaces the own one, which
    // is destroyed only after FCollected points elsewhere.
    if (Store && Store == FCollected) return;
    if (!Store) {
        FOwnedCollected = std::make_unique<x509::TX509TrustedCertificates>();
        HookOwnCollected();
        FCollected = FOwnedCollected.get();
    } else {
        FCollected = Store;
        FOwnedCollected.reset();
    }
    // The CA stores are linked one way or the other.
    if (FCollected->TrustedCACertificates())
        FCACertificates = FCollected->TrustedCACertificates();
    else if (FCACertificates)
        FCollected->SetTrustedCACertificates(FCACertificates);
    CopyTrustedIntoCollected();
}

void TCorvexII::Notification(const void* AComponent, TOperation Operation) {
    TCxPrivateKeyRingComponent::Notification(AComponent, Operation);
    if (Operation != opRemove || !AComponent) return;
    if (AComponent == FTrustedStore) FTrustedStore = nullptr;
    if (AComponent == FMyCertificates) FMyCertificates = nullptr;
    if (AComponent == FCACertificates) FCACertificates = nullptr;
    // The CA reference is cleared before a replacement collected store is made, so the new store
    // is not linked to a CA store that is going away. An own collected store is never replaced
    // here.
    if (AComponent == FCollected && !FOwnedCollected) SetCollectedCertificates(nullptr);
}

// ------------------------------------------------------------------ verification

namespace {

// The alert for the statuses of a chain that did not verify.
int32_t AlertForStatuses(x509::TCertStatusCodes Statuses) {
    auto Has = [&](x509::TCertStatusCode C) { return (Statuses & x509::CertStatusBit(C)) != 0; };
    // Checks run in priority order, and several statuses give the first match. Revoked with
    // expired gives alCertificateRevoked, and expired with an untrusted CA gives
    // alCertificateExpired. No status at all counts as a bad certificate.
    if (Has(x509::crcRevoked)) return alCertificateRevoked;
    if (Has(x509::crcExpired)) return alCertificateExpired;
    if (Statuses == 0 || Has(x509::crcInvalidSignature) || Has(x509::crcSyntax)) return alBadCertificate;
    if (Has(x509::crcCANotTrusted)) return alUnknownCA;
    return alCertificateUnknown;
}

}  // namespace

int32_t TCorvexII::VerifyServerChain(const std::vector<std::string>& Chain) {
    if (Chain.empty()) return alBadCertificate;
    x509::TCertStatusCodes Statuses = 0;
    try {
        const TSecret M = EncodeCertificateList(Chain);
        asn1::TASN1Struct* Peer = nullptr;
        // Only the bytes after the first four of the encoding are imported. If the import fails or
        // yields no leaf, its reported statuses choose the alert; with none reported, the result
        // is alBadCertificate.
        if (M.size() > 4 && FCollected->ImportTLSCertificateList(M.data() + 4, int32_t(M.size() - 4), Statuses, Peer) &&
            Peer) {
            // Status starts at crcSyntax, so a verification that sets nothing counts as bad
            // syntax. A failing status replaces everything the import reported, e.g. crcExpired
            // alone yields alCertificateExpired.
            x509::TCertStatusCode Status = x509::crcSyntax;
            FCollected->VerifyCertificate(Peer, false, false, Status);
            if (Status == x509::crcOK || Status == x509::crcTrusted) return -1;
            Statuses = x509::CertStatusBit(Status);
        }
    } catch (const platform::Exception&) {
        return alBadCertificate;
    }
    return AlertForStatuses(Statuses);
}

bool TCorvexII::ResumeSession(TTLS_ContentLayer& Client, const std::string& SessionID, TSecret& MasterSecret) {
    std::string Secret;
    int32_t Index = -1;
    bool Allow = false;
    {
        // The key ring is searched under the lock, but OnTLSRenegotiate runs after release and may
        // veto by clearing Allow. It is not asked when no secret was found, and the local copy is
        // wiped in every case.
        TTLSSessionsLock Guard(*this);
        Allow = FindTLSMasterSecret(SessionID, Secret, Index);
    }
    if (Allow && OnTLSRenegotiate) OnTLSRenegotiate(this, &Client, SessionID, Allow);
    if (Allow) MasterSecret.assign(Secret.begin(), Secret.end());
    platform::SecureZero(Secret.data(), Secret.size());
    return Allow;
}

void TCorvexII::SessionEstablished(TTLS_ContentLayer& Client) {
    {
        TTLSSessionsLock Guard(*this);
        const SecurityParameters& P = Client.SecurityParams();
        const TTLSSessionParams Made = Client.SessionParams();
        // Only a non-empty session id gets its master secret and parameters stored; an object
        // without one is still filed below.
        if (!Client.SessionID.empty())
            AddMasterSecret(Client.SessionID,
                            std::string_view(reinterpret_cast<const char*>(P.MasterSecret), sizeof P.MasterSecret),
                            &Made);
        const bool Listed = std::any_of(FTLSSessionsUD.begin(), FTLSSessionsUD.end(),
                                        [&](const TEntry& E) { return E.Layer.get() == &Client; });
        // An object already taken out of FTLSSessionsUD is not filed. Each addition re-sorts the
        // list by session id with std::sort, so equal ids keep no fixed order.
        if (Listed && std::find(FTLSSessionsID.begin(), FTLSSessionsID.end(), &Client) == FTLSSessionsID.end()) {
            FTLSSessionsID.push_back(&Client);
            std::sort(FTLSSessionsID.begin(), FTLSSessionsID.end(),
                      [](const TTLS_ContentLayer* A, const TTLS_ContentLayer* B) { return A->SessionID < B->SessionID; });
        }
    }
    if (OnTLSChangeCipherSpec) OnTLSChangeCipherSpec(this, &Client);
}

void TCorvexII::NoteEstablished(TTLS_ContentLayer& Client) {
    // Incomplete and already filed objects are skipped, so SessionEstablished and
    // OnTLSChangeCipherSpec run once for a filed object however many decodes follow.
    if (!Client.HandshakeComplete()) return;
    {
        TTLSSessionsLock Guard(*this);
        if (std::find(FTLSSessionsID.begin(), FTLSSessionsID.end(), &Client) != FTLSSessionsID.end()) return;
    }
    SessionEstablished(Client);
}

// ------------------------------------------------------------------ operations

int32_t TCorvexII::TLSConnect(uint32_t Key, TSecret& Response, int32_t& AlertCode) {
    TTLS_ContentLayer* L = nullptr;
    if (FindTLSClient(Key, L) < 0) L = NewClientLayer(Key);
    const int32_t R = L->Connect(Response);
    AlertCode = L->LastAlertCode;
    return R;
}

int32_t TCorvexII::TLSConnectResume(uint32_t Key, const std::string& SessionID, int32_t& AlertCode,
                                    TSecret& Response, const TCipherSuites& Suites) {
    TTLS_ContentLayer* L = nullptr;
    // SessionID and Suites apply only to a newly created object; an object already under Key
    // connects with its own settings.
    if (FindTLSClient(Key, L) < 0) {
        L = NewClientLayer(Key);
        L->SessionID = SessionID;
        L->CipherSuites = Suites;
    }
    const int32_t R = L->Connect(Response);
    AlertCode = L->LastAlertCode;
    return R;
}

int32_t TCorvexII::TLSDecodeData(uint32_t Key, const uint8_t* Source, int32_t Count, int32_t& AlertCode,
                                 TSecret& Response, TSecret& Data) {
    TTLS_ContentLayer* L = nullptr;
    // An unknown key is taken as a new incoming connection, and TLSAccept creates a server object
    // for it.
    if (FindTLSClient(Key, L) < 0) return TLSAccept(Key, Source, Count, AlertCode, Response, Data);
    const int32_t R = L->Decode(Source, Count, Data, Response);
    AlertCode = L->LastAlertCode;
    // Completion is filed before an inactive object is dropped, so a session that finishes and
    // ends within one decode still has its secret stored.
    NoteEstablished(*L);
    ReleaseInactive(Key);
    return R;
}

int32_t TCorvexII::TLSAccept(uint32_t Key, const uint8_t* Source, int32_t Count, int32_t& AlertCode,
                             TSecret& Response, TSecret& Data) {
    TTLS_ContentLayer* L = nullptr;
    if (FindTLSClient(Key, L) < 0) L = NewServerLayer(Key);
    int32_t R = 0;
    try {
        R = L->Decode(Source, Count, Data, Response);
    } catch (...) {
        AlertCode = L->LastAlertCode;
        ReleaseInactive(Key);
        throw;
    }
    AlertCode = L->LastAlertCode;
    NoteEstablished(*L);
    ReleaseInactive(Key);
    return R;
}

int32_t TCorvexII::TLSEncodeData(uint32_t Key, const uint8_t* Source, int32_t Count, int32_t& AlertCode,
                                 TSecret& Response) {
    TTLS_ContentLayer* L = nullptr;
    if (FindTLSClient(Key, L) < 0) return 0;
    const int32_t R = L->Encode(Source, Count, Response);
    AlertCode = L->LastAlertCode;
    return R;
}

int32_t TCorvexII::TLSClose(uint32_t Key, TSecret* Response, int32_t& AlertCode) {
    TTLSLayerRef L;
    // The object leaves both lists in every case and is destroyed on return. With a null Response,
    // no close record is produced, 0 is returned and AlertCode is untouched.
    if (FindTLSClient(Key, L) < 0) return 0;
    int32_t R = 0;
    if (Response) {
        R = L->Close(*Response);
        AlertCode = L->LastAlertCode;
    }
    return R;
}

}  // namespace tls
