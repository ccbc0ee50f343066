/*
 * Implements a TLS server component that owns a security engine (FCorvexII) and three certificate
 * stores: own certificates with keys, root CA certificates and explicitly trusted certificates.
 * The constructor links the stores into the engine and forwards engine and store events to the
 * component's own handlers. Certificates and key rings arrive through the loaders, and
 * AddCertificate routes each certificate by whether its key is held, whether it carries basic
 * constraints, or whether trust is explicit. After own certificates or the key ring change,
 * UpdatePublicKeyAlgorithms recomputes which public-key algorithms can be served, and
 * UpdateTLSOptions disallows options whose algorithm is missing before handing the options to the
 * engine. Trusted certificates can also come from a process-wide cache of parsed bundles shared by
 * several servers, and one server at a time can be registered as the global server.
 */
#include "tls/TlsInternalServer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "crypto/CxRijndael.h"
#include "crypto/ReadStrm.h"
#include "platform/Files.h"
#include "tls/CxCertMgrUtils.h"
#include "x509/X509Base.h"
#include "tls/TlsAlerts.h"

namespace tls {

// The exception message is the text of the alert code; the code and its fatality stay on the
// exception for handlers.
ETLSAlert::ETLSAlert(int32_t Code, bool IsFatal)
    : platform::Exception(AlertDescriptionText(Code)), AlertCode(Code), Fatal(IsFatal) {}

// ------------------------------------------------------------------ server

namespace {
// Guards GlobalServerPtr, the single process-wide server slot read and written by IsGlobalServer,
// SetIsGlobalServer and GlobalServer.
std::mutex GlobalServerLock;
TCustomTLSInternalServer* GlobalServerPtr = nullptr;

// Extended key usage that UpdatePublicKeyAlgorithms requires of an own certificate before counting
// its algorithm as servable.
constexpr const char* kServerAuth = "1.3.6.1.5.5.7.3.1";

// Compares byte by byte, ignoring ASCII case; strings of different length never match, so "Root"
// equals "ROOT" but not "Root ".
bool SameTextAscii(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

// A node decoded from the start of Der; empty when it does not decode.
x509::TASN1NodeRef DecodeNode(const std::string& Der) {
    asn1::TASN1Struct* N = nullptr;
    try {
        // Only a positive decoded length counts, and an empty input is never handed to the
        // decoder.
        if (!Der.empty() && asn1::ASN1DecodeDER(Der, N) > 0) return x509::TASN1NodeRef(N);
    } catch (const platform::Exception&) {
    }
    // A struct the decoder allocated before failing or raising is freed here, so only a fully
    // decoded node ever escapes.
    if (N) asn1::ASN1FreeAndNil(N);
    return x509::TASN1NodeRef();
}

// The rest of a stream from its position.
std::string ReadRest(platform::TStream& Stream) {
    std::string Bytes;
    char Buffer[8192];
    // Reads in 8 KiB chunks until Read returns zero or a negative count; whatever was read before
    // that is kept.
    for (int32_t N; (N = Stream.Read(Buffer, int32_t(sizeof Buffer))) > 0;) Bytes.append(Buffer, size_t(N));
    return Bytes;
}

std::string LowerExtension(const std::string& FileName) {
    const size_t Slash = FileName.find_last_of('/');
    const size_t Dot = FileName.rfind('.');
    // Only '/' counts as a separator, so a dot in a directory name is no extension: "certs.d/root"
    // gives an empty string while "a/Root.CER" gives ".cer", dot included.
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return std::string();
    std::string Ext = FileName.substr(Dot);
    std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return Ext;
}

// Tells whether the engine holds the private key of Cert by wrapping it in a typed certificate;
// any platform exception during the check reads as no key.
bool HoldsKeyOf(TCorvexII& C, asn1::TASN1Struct* Cert) {
    try {
        x509::TCertificate Typed;
        Typed.AssignStruct(Cert);
        return C.ValidateMyCert(&Typed);
    } catch (const platform::Exception&) {
        return false;
    }
}
}  // namespace

TCustomTLSInternalServer::TCustomTLSInternalServer() : FCorvexII(std::make_unique<TCorvexII>()) {
    TCorvexII& C = *FCorvexII;
    // The own and trusted stores both take the root store as their CA source, and the engine then
    // gets the own and root stores, so certificates added later through any of them see the same
    // roots.
    FMyCerts->SetTrustedCACertificates(FRootCerts.get());
    FTrustedCerts->SetTrustedCACertificates(FRootCerts.get());
    C.SetMyCertificates(FMyCerts.get());
    C.SetCACertificates(FRootCerts.get());
    C.SetAllowPlainTextKeys(true);
    C.SetCacheKeyInterfaces(true);
    // Engine events are routed into this object. Alerts go through DoTLS*Alert, which raises on a
    // nonzero code when no handler is set. The other events fall back to defaults when unhandled:
    // compression and decompression report false and compression selection returns 0.
    C.OnTLSIncomingAlert = [this](void* S, TTLS_ContentLayer* L, bool& F, int32_t A) { DoTLSIncomingAlert(S, L, F, A); };
    C.OnTLSOutgoingAlert = [this](void* S, TTLS_ContentLayer* L, bool& F, int32_t A) { DoTLSOutgoingAlert(S, L, F, A); };
    C.OnTLSChangeCipherSpec = [this](void* S, TTLS_ContentLayer* L) {
        if (OnTLSChangeCipherSpec) OnTLSChangeCipherSpec(S, L);
    };
    C.OnTLSCompress = [this](void* S, TTLS_ContentLayer* L, const uint8_t* In, int32_t Count, TSecret& Out) {
        return OnTLSCompress && OnTLSCompress(S, L, In, Count, Out);
    };
    C.OnTLSDecompress = [this](void* S, TTLS_ContentLayer* L, const uint8_t* In, int32_t Count, TSecret& Out) {
        return OnTLSDecompress && OnTLSDecompress(S, L, In, Count, Out);
    };
    C.OnTLSSelectCompression = [this](void* S, TTLS_ContentLayer* L, const TCompressionMethods& Offered) {
        return OnTLSSelectCompression ? OnTLSSelectCompression(S, L, Offered) : uint8_t(0);
    };
    C.OnTLSRenegotiate = [this](void* S, TTLS_ContentLayer* L, const std::string& SessionID, bool& Allow) {
        if (OnTLSRenegotiate) OnTLSRenegotiate(S, L, SessionID, Allow);
    };
    // The process-wide generator is slow-reseeded at start-up; a reseed per
    // server would start an entropy-gathering thread for every TLS session.
    try {
        FYarrow = std::make_unique<crypto::TMPYarrow>();
    } catch (const platform::Exception&) {
        // No global generator runs (a test's own random source): no view.
    }
    x509::TX509TrustedCertificates& Collected = C.CollectedCertificates();
    // Hooks the engine's collected store as well as the three own stores, so a certificate
    // rejected in any of them reaches the same OnCert* handlers.
    for (x509::TX509TrustedCertificates* S : {&Collected, FMyCerts.get(), FRootCerts.get(), FTrustedCerts.get()})
        HookStoreEvents(*S);
    // Hands the own trusted store to the engine now; TrustSharedBundle and each trusted load pass
    // it again later.
    PassTrustedCertificates();
    // Goes through SetLeastKeyBitSize rather than the field alone, so the 1024-bit minimum reaches
    // all four stores.
    SetLeastKeyBitSize(1024);
    // Both export levels start disallowed. They are set inside one BeginUpdate/EndUpdate pair and
    // followed by Rebuild. ApplyTLSOptions starts ephemeral RSA key generation only while one of
    // them is allowed again.
    FTLSOptions.BeginUpdate();
    FTLSOptions.SetExport40Bit(prNotAllowed);
    FTLSOptions.SetExport56Bit(prNotAllowed);
    FTLSOptions.EndUpdate();
    FTLSOptions.Rebuild();
    // The default GMT offset goes to the engine and to the collected, root and own stores; the
    // trusted store is not given it here.
    const double Offset = x509::HoursOffsetFromGMTDefault();
    C.SetHoursOffsetFromGMT(Offset);
    for (x509::TX509TrustedCertificates* S : {&Collected, FRootCerts.get(), FMyCerts.get()})
        S->SetHoursOffsetFromGMT(Offset);
}

// Each store event is forwarded to the component's handler of the same name only when one is set;
// otherwise the by-reference ExplicitTrust and Accept are left as the store passed them.
void TCustomTLSInternalServer::HookStoreEvents(x509::TX509TrustedCertificates& Store) {
    Store.OnCertNotTrusted = [this](x509::TCustomX509TrustedCertificates* Sender, asn1::TASN1Struct* Cert,
                                    bool& ExplicitTrust) {
        if (OnCertNotTrusted) OnCertNotTrusted(Sender, Cert, ExplicitTrust);
    };
    Store.OnCertNotAccepted = [this](x509::TCustomX509TrustedCertificates* Sender, asn1::TASN1Struct* Cert,
                                     x509::TCertStatusCode Status) {
        if (OnCertNotAccepted) OnCertNotAccepted(Sender, Cert, Status);
    };
    Store.OnCertPolicy = [this](x509::TCustomX509TrustedCertificates* Sender, asn1::TASN1Struct* Cert,
                                const x509::TPolicyMappings& Accepted, bool& Accept) {
        if (OnCertPolicy) OnCertPolicy(Sender, Cert, Accepted, Accept);
    };
}

// Runs one teardown step and catches any std::exception so later steps still run. Only the first
// failure is recorded, as prefix plus step name, a newline and the exception text.
void TCustomTLSInternalServer::DestroyStep(const char* Prefix, const char* Step, const std::function<void()>& Run) {
    try {
        Run();
    } catch (const std::exception& E) {
        if (FDestroyFailure.empty()) FDestroyFailure = std::string(Prefix) + Step + "\n" + E.what();
    }
}

// Runs three teardown steps in order: stop ephemeral key generation, detach sockets, free the
// random generator view. It raises once at the end with the first recorded failure, so a failing
// step never skips the rest.
void TCustomTLSInternalServer::Destroy() {
    static constexpr const char* kPrefix = "TCustomTLSInternalServer.Destroy: ";
    FDestroyFailure.clear();
    DestroyStep(kPrefix, "StopEphemeralKeyGen", [this] { StopEphemeralKeyGen(); });
    DestroyStep(kPrefix, "FreeSocketList", [this] { FreeSocketList(); });
    DestroyStep(kPrefix, "FYarrow.Free", [this] { FYarrow.reset(); });
    if (!FDestroyFailure.empty()) throw platform::Exception(FDestroyFailure);
}

TCustomTLSInternalServer::~TCustomTLSInternalServer() {
    // Drops the global registration first; SetIsGlobalServer(false) clears the slot only when it
    // still names this server and IsLoading() is false.
    SetIsGlobalServer(false);
    // A destructor cannot raise: a failure goes to the error output, and the
    // parts are freed all the same.
    try {
        Destroy();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
    }
    // The stores go before the engine; StopEphemeralKeyGen checks FCorvexII for null, so a call
    // after this reset does nothing.
    FMyCerts.reset();
    FRootCerts.reset();
    FTrustedCerts.reset();
    FCorvexII.reset();
}

// The list is swapped out under FSocketsLock, leaving FSockets null. From then on RegisterSocket
// ignores new sockets, and UnregisterSocket and SocketCount see no list. SetTLSServer is called
// without the lock held.
void TCustomTLSInternalServer::FreeSocketList() {
    std::unique_ptr<std::vector<ITLSSocket*>> Sockets;
    {
        std::lock_guard<std::mutex> G(FSocketsLock);
        Sockets.swap(FSockets);
    }
    // A second call, or a call on a server whose list was never created, finds null and returns.
    if (!Sockets) return;
    // Every socket is detached, even after one that raised.
    std::exception_ptr Failure;
    // Walks from the last registered socket to the first.
    for (auto It = Sockets->rbegin(); It != Sockets->rend(); ++It) {
        try {
            (*It)->SetTLSServer(nullptr);
        } catch (...) {
            if (!Failure) Failure = std::current_exception();
        }
    }
    if (Failure) std::rethrow_exception(Failure);
}

// Assign takes a non-const pointer, hence the cast. The copied options are then filtered by
// UpdateTLSOptions against the algorithms currently available.
void TCustomTLSInternalServer::SetOptions(const TTLSOptions& Source) {
    FTLSOptions.Assign(const_cast<TTLSOptions*>(&Source));
    UpdateTLSOptions();
}

bool TCustomTLSInternalServer::IsGlobalServer() const {
    std::lock_guard<std::mutex> G(GlobalServerLock);
    return GlobalServerPtr == this;
}

void TCustomTLSInternalServer::SetIsGlobalServer(bool Value) {
    std::lock_guard<std::mutex> G(GlobalServerLock);
    // Setting always takes the slot, even from another server. Clearing releases it only when this
    // server holds it and is not loading, so a server being loaded keeps its registration.
    if (Value)
        GlobalServerPtr = this;
    else if (GlobalServerPtr == this && !IsLoading())
        GlobalServerPtr = nullptr;
}

TCustomTLSInternalServer* TCustomTLSInternalServer::GlobalServer() {
    std::lock_guard<std::mutex> G(GlobalServerLock);
    return GlobalServerPtr;
}

// The value is stored and also given to the engine's collected store, not just the three own
// stores.
void TCustomTLSInternalServer::SetLeastKeyBitSize(int32_t Value) {
    FLeastKeyBitSize = Value;
    for (x509::TX509TrustedCertificates* S :
         {FMyCerts.get(), FRootCerts.get(), FTrustedCerts.get(), &FCorvexII->CollectedCertificates()})
        S->SetLeastKeyBitSize(Value);
}

void TCustomTLSInternalServer::SetKeyDerivationBits(int32_t Value) {
    // Accepted range is 0 to 30. The value is used as a shift, 1 << bits, when the key ring is
    // saved, so 30 keeps the result within int32_t; e.g. 10 gives 1024.
    if (Value < 0 || Value > 30) throw platform::EConvertError("Invalid property value");
    FKeyDerivationBits = Value;
}

// A shared bundle, when set, replaces the own trusted store as what the engine is given;
// TrustSharedBundle with null reverts to FTrustedCerts.
void TCustomTLSInternalServer::PassTrustedCertificates() {
    // The security component copies them into its collected store.
    FCorvexII->SetTrustedCertificates(FSharedTrust ? &FSharedTrust->Store() : FTrustedCerts.get());
}

// ------------------------------------------------------------------ the store the server is

x509::TCertificateCollection* TCustomTLSInternalServer::GetCollection(int32_t Index) {
    // Index 0 is the own store, 1 the root store, 2 the trusted store; any other index yields
    // null, which SetCollection treats as nothing to assign.
    switch (Index) {
        case 0: return &FMyCerts->CertList();
        case 1: return &FRootCerts->CertList();
        case 2: return &FTrustedCerts->CertList();
        default: return nullptr;
    }
}

void TCustomTLSInternalServer::SetCollection(int32_t Index, const x509::TCertificateCollection& Value) {
    if (x509::TCertificateCollection* C = GetCollection(Index)) C->Assign(Value);
}

// Only the own and root stores draw on this server as their certificate source; the trusted store
// does not.
bool TCustomTLSInternalServer::IsConsumerOf(x509::TCustomX509TrustedCertificates* Store) {
    return Store == FMyCerts.get() || Store == FRootCerts.get();
}

// Refills a consumer store that names this server as its source and has a non-negative group
// index. ClearConsumer yields the group, and every own and root item of that group still indexed
// in its store is added with explicit trust. Every CRL of both stores follows, regardless of
// group, and the consumer then rebuilds its list and notifies its own consumers.
void TCustomTLSInternalServer::CopyToConsumer(x509::TCustomX509TrustedCertificates* Consumer) {
    if (!Consumer || Consumer->CertSource() != this || Consumer->GroupIndex() < 0) return;
    const int32_t Group = ClearConsumer(Consumer);
    x509::TCertStatusCode Status = x509::crcOK;
    for (x509::TX509TrustedCertificates* S : {FMyCerts.get(), FRootCerts.get()}) {
        for (int32_t i = 0; i < S->CertList().Count(); ++i) {
            x509::TCertificateItem* Item = S->CertList().Items(i);
            if (Item->Cert() && Item->GetGroupIndex() == Group && S->IndexOfCert(Item->Cert()) >= 0)
                Consumer->AddCertificate(Item->Cert(), true, false, Status);
        }
    }
    for (x509::TX509TrustedCertificates* S : {FMyCerts.get(), FRootCerts.get()})
        for (int32_t i = 0; i < S->CRLCount(); ++i) Consumer->AddCRL(S->CRLs(i), Status);
    Consumer->UpdateCertList();
    Consumer->NotifyConsumers();
}

// Routes a certificate by what it is. One whose key the engine holds goes to the own store and
// marks own certificates present. Otherwise one with basic constraints (ExtractBasicConstraints
// not -1) goes to the root store. Otherwise an explicitly trusted one goes to the trusted store
// and, on success, also to the engine's collected store. Anything else is refused with
// crcInvalidKeyUsage and -1. A non-negative store result collapses to 0; a negative one passes
// through.
int32_t TCustomTLSInternalServer::AddCertificate(asn1::TASN1Struct* Cert, bool ExplicitTrust, bool AllowExpired,
                                                 x509::TCertStatusCode& Status) {
    int32_t Result = 0;
    if (HoldsKeyOf(*FCorvexII, Cert)) {
        Result = FMyCerts->AddCertificate(Cert, ExplicitTrust, AllowExpired, Status);
        if (Result >= 0) FMyCertsPresent = true;
    } else if (x509::ExtractBasicConstraints(Cert) != -1) {
        Result = FRootCerts->AddCertificate(Cert, ExplicitTrust, AllowExpired, Status);
    } else if (ExplicitTrust) {
        Result = FTrustedCerts->AddCertificate(Cert, true, AllowExpired, Status);
        if (Result >= 0) FCorvexII->CollectedCertificates().AddCertificate(Cert, true, AllowExpired, Status);
    } else {
        Status = x509::crcInvalidKeyUsage;
        return -1;
    }
    return Result < 0 ? Result : 0;
}

// CRLs are added only to the root store.
int32_t TCustomTLSInternalServer::AddCRL(asn1::TASN1Struct* CRL, x509::TCertStatusCode& Status) {
    return FRootCerts->AddCRL(CRL, Status);
}

// Asks the root, own and trusted stores in that order and returns the first positive count, or 0
// when none has any.
int32_t TCustomTLSInternalServer::CollectCRLs(asn1::TASN1Struct* Cert, x509::TASN1NodeRef& List) {
    for (x509::TX509TrustedCertificates* S : {FRootCerts.get(), FMyCerts.get(), FTrustedCerts.get()})
        if (int32_t N = S->CollectCRLs(Cert, List); N > 0) return N;
    return 0;
}

bool TCustomTLSInternalServer::FindRevocation(asn1::TASN1Struct* Cert, x509::TX509RevokedCertificate& Entry) {
    for (x509::TX509TrustedCertificates* S : {FRootCerts.get(), FMyCerts.get(), FTrustedCerts.get()})
        if (S->FindRevocation(Cert, Entry)) return true;
    return false;
}

// Asks the trusted store first, then own, then root; the first store that answers fills Caps.
bool TCustomTLSInternalServer::GetSMIMECapabilities(asn1::TASN1Struct* Cert, asn1::TASN1Struct*& Caps) {
    for (x509::TX509TrustedCertificates* S : {FTrustedCerts.get(), FMyCerts.get(), FRootCerts.get()})
        if (S->GetSMIMECapabilities(Cert, Caps)) return true;
    return false;
}

bool TCustomTLSInternalServer::RevokeCertificate(asn1::TASN1Struct* Cert, uint8_t Reason, asn1::TASN1Struct* CACert,
                                                 pubkey::IMPPrivateKey* PrivateKey, double NextUpdate,
                                                 double InvalidityDate, const std::string& HoldInstruction) {
    // With no CA given, the issuer is looked up in the root store; a failed lookup leaves CACert
    // null.
    if (!CACert && !FRootCerts->FindIssuer(Cert, CACert)) CACert = nullptr;
    platform::TRef<pubkey::TMPPrivateKey> Found;
    // Without a key given, the engine finds or creates the CA certificate's private key, and Found
    // keeps that reference for the rest of the call.
    if (CACert && !PrivateKey) {
        x509::TCertificate Typed;
        Typed.AssignStruct(CACert);
        Found = FCorvexII->FindCreatePrivateKey(&Typed);
        PrivateKey = Found.Get();
    }
    // Revocation happens only with both a CA certificate and its key; otherwise the result is
    // false and nothing changes.
    if (!CACert || !PrivateKey) return false;
    return FRootCerts->RevokeCertificate(Cert, Reason, CACert, PrivateKey, NextUpdate, InvalidityDate,
                                         HoldInstruction);
}

// Returns the first own certificate that has any bit of Usage and whose key the engine holds. An
// existing node in Cert is overwritten in place; an empty Cert gets a fresh node decoded from the
// certificate's DER.
bool TCustomTLSInternalServer::HasPrivateCert(asn1::TKeyUsage Usage, x509::TASN1NodeRef& Cert) {
    for (int32_t i = 0; i < FMyCerts->CertCount(); ++i) {
        asn1::TASN1Struct* C = FMyCerts->Certs(i);
        if (!C || !(x509::ExtractKeyUsage(C) & Usage) || !HoldsKeyOf(*FCorvexII, C)) continue;
        if (Cert)
            Cert->AssignStruct(C);
        else
            Cert = DecodeNode(C->ToDER());
        return true;
    }
    return false;
}

bool TCustomTLSInternalServer::HasPrivateCACert(x509::TASN1NodeRef& Cert) {
    return HasPrivateCert(asn1::KeyUsageBit(asn1::keyCertSign), Cert);
}

bool TCustomTLSInternalServer::HasPrivateSignCert(x509::TASN1NodeRef& Cert) {
    return HasPrivateCert(asn1::KeyUsageBit(asn1::digitalSignature), Cert);
}

// ------------------------------------------------------------------ loaders

x509::TX509TrustedCertificates& TCustomTLSInternalServer::StoreOf(TStoreKind Kind) {
    // skMy and skRoot select their stores; any other kind falls to the trusted store.
    return Kind == skMy ? *FMyCerts : Kind == skRoot ? *FRootCerts : *FTrustedCerts;
}

int32_t TCustomTLSInternalServer::AddLoadedCertificate(TStoreKind Kind, asn1::TASN1Struct* Cert) {
    // An own certificate is of use only with its key.
    if (Kind == skMy && !HoldsKeyOf(*FCorvexII, Cert)) return -1;
    x509::TCertStatusCode Status = x509::crcOK;
    // Loaded certificates are added with explicit trust and without accepting expired ones.
    return StoreOf(Kind).AddCertificate(Cert, true, false, Status);
}

// After a trusted load, the engine is handed the trusted store again. After an own load,
// FMyCertsPresent is reset from the store's count and the servable algorithms are recomputed. Root
// loads need neither.
void TCustomTLSInternalServer::AfterLoad(TStoreKind Kind) {
    if (Kind == skTrusted) {
        PassTrustedCertificates();
    } else if (Kind == skMy) {
        FMyCertsPresent = FMyCerts->CertCount() > 0;
        UpdatePublicKeyAlgorithms();
    }
}

namespace {
// Reads certificates into Store from the stream's position: a signed
// certificate list, else a PKCS#7 bag (an own bag without its trust), else
// one DER certificate, which AddOne adds. False, with the store emptied,
// when none of them loads.
bool ReadCertsFromStream(x509::TX509TrustedCertificates& Store, platform::TStream& Stream, bool Own,
                         const std::function<int32_t(asn1::TASN1Struct*)>& AddOne) {
    // Each attempt starts again from Start, and the store is cleared between attempts, so a partly
    // read format leaves nothing behind.
    const int64_t Start = Stream.Position();
    try {
        Store.LoadSCLStream(Stream);
        return true;
    } catch (const platform::Exception&) {
    }
    Store.Clear();
    Stream.SetPosition(Start);
    x509::TCertStatusCodes Statuses = 0;
    bool Imported = false;
    if (Own) {
        // For own certificates the rest of the stream is decoded first and the bag is imported
        // from that node with its first flag false; other stores import straight from the stream
        // with it true.
        x509::TASN1NodeRef Bag = DecodeNode(ReadRest(Stream));
        Imported = Bag && Store.ImportPKCS7(Bag.Get(), false, false, Statuses);
    } else {
        Imported = Store.ImportPKCS7Stream(Stream, true, false, Statuses);
    }
    if (Imported) return true;
    Store.Clear();
    Stream.SetPosition(Start);
    x509::TASN1NodeRef Cert = DecodeNode(ReadRest(Stream));
    // Last resort: the whole rest is read as one DER certificate, accepted when AddOne returns a
    // non-negative index.
    if (Cert && AddOne(Cert.Get()) >= 0) return true;
    Store.Clear();
    return false;
}

// Reads the file into Store by its extension: ".cer"/".crt" one DER
// certificate (added by AddOne), ".p7b"/".p7c" a bag, anything else a signed
// certificate list. False when the certificate or the bag does not load; a
// file that does not open raises.
bool ReadCertsFromFile(x509::TX509TrustedCertificates& Store, const std::string& FileName, bool Own,
                       const std::function<int32_t(asn1::TASN1Struct*)>& AddOne) {
    // The extension is lower-cased first, so "ROOT.CRT" is read as one certificate.
    const std::string Ext = LowerExtension(FileName);
    if (Ext == ".cer" || Ext == ".crt") {
        std::optional<std::string> Bytes = platform::ReadFileBytes(FileName);
        if (!Bytes) throw platform::Exception("Cannot open file \"" + FileName + "\"");
        x509::TASN1NodeRef Cert = DecodeNode(*Bytes);
        return Cert && AddOne(Cert.Get()) >= 0;
    }
    if (Ext == ".p7b" || Ext == ".p7c") {
        x509::TCertStatusCodes Statuses = 0;
        // The first flag is the inverse of Own, matching the stream reader's choice.
        return Store.ImportPKCS7File(FileName, !Own, false, Statuses);
    }
    // Any other or missing extension is read as a signed list; its failures raise from LoadSCLFile
    // rather than returning false.
    Store.LoadSCLFile(FileName);
    return true;
}

bool IsSingleCertFile(const std::string& FileName) {
    const std::string Ext = LowerExtension(FileName);
    return Ext == ".cer" || Ext == ".crt";
}
}  // namespace

void TCustomTLSInternalServer::LoadCertsFromStream(TStoreKind Kind, platform::TStream& Stream) {
    // Indexed by Kind, so the messages follow the order skMy, skRoot, skTrusted.
    static const char* const kFailure[] = {"TTLSInternalServer.LoadMyCertsFromStream: Failure",
                                           "TTLSInternalServer.LoadRootCertsFromStream: Failure",
                                           "TTLSInternalServer.LoadTrustedCertsFromStream: Failure"};
    const bool Loaded = ReadCertsFromStream(StoreOf(Kind), Stream, Kind == skMy,
                                            [&](asn1::TASN1Struct* Cert) { return AddLoadedCertificate(Kind, Cert); });
    // AfterLoad runs before the failure is raised, so an emptied store is still passed on or
    // counted. The file loader raises before AfterLoad instead.
    AfterLoad(Kind);
    if (!Loaded) throw platform::Exception(kFailure[Kind]);
}

void TCustomTLSInternalServer::LoadCertsFromFile(TStoreKind Kind, const std::string& FileName) {
    static const char* const kFailure[] = {"TTLSInternalServer.LoadMyCertsFromFile: Failure",
                                           "TTLSInternalServer.LoadRootCertsFromFile: Failure",
                                           "TTLSInternalServer.LoadTrustedCertsFromFile: Failure"};
    if (!ReadCertsFromFile(StoreOf(Kind), FileName, Kind == skMy,
                           [&](asn1::TASN1Struct* Cert) { return AddLoadedCertificate(Kind, Cert); }))
        throw platform::Exception(kFailure[Kind]);
    // A single own certificate file also sets FKeyRingLoaded, which the UpdatePublicKeyAlgorithms
    // call in AfterLoad requires before counting any algorithm.
    if (Kind == skMy && IsSingleCertFile(FileName)) FKeyRingLoaded = true;
    AfterLoad(Kind);
}

// ------------------------------------------------------------------ shared trust

namespace {
// Guards SharedBundles, the parsed bundles held in insertion order, oldest first.
std::mutex SharedBundlesLock;
// The bundles parsed lately, by key; a few distinct bundles at the most are
// kept (a program trusts one or two).
constexpr size_t kSharedBundlesKept = 8;
using TSharedBundles = std::vector<std::pair<std::string, std::shared_ptr<const TSharedTrustedBundle>>>;
// Never freed: a store torn down at exit may outlive the parts it needs.
TSharedBundles& SharedBundles = *new TSharedBundles;

}  // namespace

// Returns the cached bundle for Key when present; otherwise Parse fills a new bundle, which is
// then stored. A Parse that raises propagates and caches nothing.
std::shared_ptr<const TSharedTrustedBundle> TSharedTrustedBundle::Cached(
    const std::string& Key, const std::function<void(x509::TX509TrustedCertificates&)>& Parse) {
    {
        std::lock_guard<std::mutex> G(SharedBundlesLock);
        for (auto& [K, B] : SharedBundles)
            if (K == Key) return B;
    }
    // Parsed outside the lock; two threads racing on a new bundle both parse
    // it and the first one kept wins.
    auto Bundle = std::shared_ptr<TSharedTrustedBundle>(new TSharedTrustedBundle);
    Parse(Bundle->Store());
    std::lock_guard<std::mutex> G(SharedBundlesLock);
    for (auto& [K, B] : SharedBundles)
        if (K == Key) return B;
    // When full, the oldest entry is dropped: with 8 kept, a ninth distinct key evicts the first
    // one added. Servers still holding the evicted bundle keep it through their shared_ptr.
    if (SharedBundles.size() >= kSharedBundlesKept) SharedBundles.erase(SharedBundles.begin());
    SharedBundles.emplace_back(Key, Bundle);
    return Bundle;
}

namespace {
int32_t AddTrusted(x509::TX509TrustedCertificates& Store, asn1::TASN1Struct* Cert) {
    x509::TCertStatusCode Status = x509::crcOK;
    return Store.AddCertificate(Cert, true, false, Status);
}
}  // namespace

TSharedTrustedBundle::TSharedTrustedBundle() : FStore(std::make_unique<x509::TX509TrustedCertificates>()) {}
TSharedTrustedBundle::~TSharedTrustedBundle() = default;

std::shared_ptr<const TSharedTrustedBundle> TSharedTrustedBundle::FromBytes(const std::string& Bytes) {
    // The key carries the whole byte content, so equal bytes share one parse. A failed parse
    // raises the same message as the trusted-stream loader.
    return Cached("bytes:" + Bytes, [&](x509::TX509TrustedCertificates& Store) {
        crypto::TReadStream S(Bytes.data(), int32_t(Bytes.size()));
        if (!ReadCertsFromStream(Store, S, false, [&](asn1::TASN1Struct* C) { return AddTrusted(Store, C); }))
            throw platform::Exception("TTLSInternalServer.LoadTrustedCertsFromStream: Failure");
    });
}

std::shared_ptr<const TSharedTrustedBundle> TSharedTrustedBundle::FromFile(const std::string& FileName) {
    std::error_code Error;
    // Size and last write time go into the key, so a file rewritten with another size or time
    // parses anew. Time is read only after the size lookup succeeded.
    const auto Size = std::filesystem::file_size(FileName, Error);
    const auto Time = Error ? std::filesystem::file_time_type() : std::filesystem::last_write_time(FileName, Error);
    // A file that cannot be looked at is read as the loader reads it, and
    // not kept.
    const auto Parse = [&](x509::TX509TrustedCertificates& Store) {
        if (!ReadCertsFromFile(Store, FileName, false, [&](asn1::TASN1Struct* C) { return AddTrusted(Store, C); }))
            throw platform::Exception("TTLSInternalServer.LoadTrustedCertsFromFile: Failure");
    };
    if (Error) {
        auto Bundle = std::shared_ptr<TSharedTrustedBundle>(new TSharedTrustedBundle);
        Parse(Bundle->Store());
        return Bundle;
    }
    // The key is "file:", the size, ':', the write-time count, ':', then the name, so the same
    // file reached by another path spelling is a separate entry.
    return Cached("file:" + std::to_string(Size) + ":" +
                            std::to_string(Time.time_since_epoch().count()) + ":" + FileName,
                        Parse);
}

// Holding the bundle here keeps it alive even after the cache evicts it; the engine is then handed
// the bundle's store.
void TCustomTLSInternalServer::TrustSharedBundle(std::shared_ptr<const TSharedTrustedBundle> Bundle) {
    FSharedTrust = std::move(Bundle);
    PassTrustedCertificates();
}

void TCustomTLSInternalServer::LoadMyCertsFromStream(platform::TStream& Stream) { LoadCertsFromStream(skMy, Stream); }
void TCustomTLSInternalServer::LoadRootCertsFromStream(platform::TStream& Stream) {
    LoadCertsFromStream(skRoot, Stream);
}
void TCustomTLSInternalServer::LoadTrustedCertsFromStream(platform::TStream& Stream) {
    LoadCertsFromStream(skTrusted, Stream);
}
void TCustomTLSInternalServer::LoadMyCertsFromFile(const std::string& FileName) { LoadCertsFromFile(skMy, FileName); }
void TCustomTLSInternalServer::LoadRootCertsFromFile(const std::string& FileName) {
    LoadCertsFromFile(skRoot, FileName);
}
void TCustomTLSInternalServer::LoadTrustedCertsFromFile(const std::string& FileName) {
    LoadCertsFromFile(skTrusted, FileName);
}

// Any platform exception from the engine becomes the same "Unable to load private key ring" error.
// On success the ring is marked loaded and the servable algorithms are recomputed.
void TCustomTLSInternalServer::LoadPrivateKeyRingFromStream(platform::TStream& Stream,
                                                            const crypto::ISecretKey* Password) {
    bool Loaded = false;
    try {
        Loaded = FCorvexII->LoadPrivateKeyRingFromStream(Stream, Password);
    } catch (const platform::Exception&) {
        Loaded = false;
    }
    if (!Loaded) throw platform::Exception("Unable to load private key ring");
    FKeyRingLoaded = true;
    UpdatePublicKeyAlgorithms();
}

void TCustomTLSInternalServer::LoadPrivateKeyRingFromFile(const std::string& FileName,
                                                          const crypto::ISecretKey* Password) {
    // An unreadable file raises the same message as a failed load; the bytes are then read through
    // a memory stream.
    std::optional<std::string> Bytes = platform::ReadFileBytes(FileName);
    if (!Bytes) throw platform::Exception("Unable to load private key ring");
    crypto::TReadStream Stream(Bytes->data(), int32_t(Bytes->size()));
    LoadPrivateKeyRingFromStream(Stream, Password);
}

namespace {
// The ring password, asked of the key ring's password source.
crypto::ISecretKeyRef RingPassword(TCorvexII& C) {
    // The password starts as an empty secret key and is filled in by the engine's GetPassword.
    crypto::ISecretKeyRef Password(new crypto::TSecretKey);
    C.GetPassword(Password);
    return Password;
}
}  // namespace

void TCustomTLSInternalServer::SavePrivateKeyRing(const std::string& FileName) {
    std::string Name = FileName;
    // A name without an extension gets ".pkr": "keys" becomes "keys.pkr", while "keys.bak" stays
    // as it is.
    if (LowerExtension(Name).empty()) Name += ".pkr";
    crypto::ISecretKeyRef Password = RingPassword(*FCorvexII);
    bool Saved = false;
    try {
        // The ring is wrapped with the Rijndael class and kKeyRingWrapOID, with a count of 1 <<
        // FKeyDerivationBits. Unlike the stream saver, a failure here is caught and turned into
        // one error naming the file.
        Saved = FCorvexII->SavePrivateKeyRingToFile(Name, Password.Get(), crypto::TRijndael_ABC::ClassRef(),
                                                    kKeyRingWrapOID, true, 1 << FKeyDerivationBits, 8);
    } catch (const platform::Exception&) {
        Saved = false;
    }
    if (!Saved) throw platform::Exception("Unable to save private key ring to file " + Name);
}

void TCustomTLSInternalServer::SavePrivateKeyRingToStream(platform::TStream& Stream) {
    crypto::ISecretKeyRef Password = RingPassword(*FCorvexII);
    FCorvexII->SavePrivateKeyRingToStream(Stream, Password.Get(), crypto::TRijndael_ABC::ClassRef(), kKeyRingWrapOID,
                                          true, 1 << FKeyDerivationBits, 8);
}

// ------------------------------------------------------------------ design-time paths

void TCustomTLSInternalServer::SetRegisteredPathName(const std::string& Value) {
    // The value is stored first. Outside design time a non-empty value is cleared again and raises
    // unless loading, so only an empty name sticks.
    if (Value == FRegisteredPathName) return;
    FRegisteredPathName = Value;
    if (!FDesigning) {
        if (Value.empty()) return;
        FRegisteredPathName.clear();
        if (!IsLoading()) throw platform::Exception("This property can be set at design time only");
        return;
    }
    if (Value.empty()) return;
    std::vector<std::string> Paths;
    TCxCertMgrPaths::GetPaths(Paths);
    std::string Path;
    bool Found = false;
    // Each line has the form "name=path"; the first line whose name matches Value, ignoring ASCII
    // case, wins.
    for (const std::string& Line : Paths) {
        const size_t Eq = Line.find('=');
        if (Eq == std::string::npos || !SameTextAscii(Line.substr(0, Eq), Value)) continue;
        Path = Line.substr(Eq + 1);
        Found = true;
        break;
    }
    if (!Found) {
        FRegisteredPathName.clear();
        throw platform::Exception("The file path for " + Value + " could not be found");
    }
    // A trailing '/' is added when missing so the file names join cleanly: "/etc/pki" gives
    // "/etc/pki/User.pkr".
    if (!Path.empty() && Path.back() != '/') Path += '/';
    FCorvexII->SetPrivateKeyRingFileName(Path + "User.pkr");
    FRootCertsFileName = Path + "Root.scl";
    FMyCertsFileName = Path + "User.scl";
    FTrustedCertsFileName = Path + "Collected.scl";
}

// ------------------------------------------------------------------ loading from a form

void TCustomTLSInternalServer::Loaded() {
    // Runs once; later calls return at once.
    if (FLoadedOnce) return;
    FLoadedOnce = true;
    TCustomX509TrustedCertificates::Loaded();
    LoadedSetup();
}

void TCustomTLSInternalServer::LoadMyCertsFromNamedFile() {
    if (!FMyCertsFileName.empty()) LoadMyCertsFromFile(FMyCertsFileName);
}

void TCustomTLSInternalServer::LoadedSetup() {
    // From here on, every option change is refiltered through UpdateTLSOptions.
    FTLSOptions.OnChange = [this](TTLSOptions*) { UpdateTLSOptions(); };
    FCorvexII->Loaded();
    // The named own-certificate file is loaded only when no own certificate was added before.
    if (!FMyCertsPresent) LoadMyCertsFromNamedFile();
    PassTrustedCertificates();
    // Any one of a ring object, a ring file or a ring file name counts as a loaded key ring.
    FKeyRingLoaded = FCorvexII->GetPrivateKeyRing() != nullptr || FCorvexII->GetPrivateKeyRingFile() != nullptr ||
                     !FCorvexII->GetPrivateKeyRingFileName().empty();
    UpdatePublicKeyAlgorithms();
    // Only a server already serving reapplies options; ApplyTLSOptions is what sets FServing.
    if (FServing) ApplyTLSOptions();
}

// ------------------------------------------------------------------ alerts

void TCustomTLSInternalServer::DoTLSIncomingAlert(void* Sender, TTLS_ContentLayer* Client, bool& Fatal,
                                                  int32_t AlertCode) {
    // A set handler takes the alert and may change Fatal. Without one, any nonzero code raises,
    // and code 0 passes silently.
    if (OnTLSIncomingAlert)
        OnTLSIncomingAlert(Sender, Client, Fatal, AlertCode);
    else if (AlertCode != 0)
        throw EIncomingTLSAlert(AlertCode, Fatal);
}

void TCustomTLSInternalServer::DoTLSOutgoingAlert(void* Sender, TTLS_ContentLayer* Client, bool& Fatal,
                                                  int32_t AlertCode) {
    if (OnTLSOutgoingAlert)
        OnTLSOutgoingAlert(Sender, Client, Fatal, AlertCode);
    else if (AlertCode != 0)
        throw EOutgoingTLSAlert(AlertCode, Fatal);
}

// ------------------------------------------------------------------ forwarders

int32_t TCustomTLSInternalServer::TLSConnect(uint32_t Key, TSecret& Response, int32_t& AlertCode) {
    // Each TLS call passes straight to the engine with the session Key; results and alert code
    // come back unchanged.
    return FCorvexII->TLSConnect(Key, Response, AlertCode);
}

int32_t TCustomTLSInternalServer::TLSConnectResume(uint32_t Key, const std::string& SessionID, int32_t& AlertCode,
                                                   TSecret& Response, const TCipherSuites& Suites) {
    return FCorvexII->TLSConnectResume(Key, SessionID, AlertCode, Response, Suites);
}

int32_t TCustomTLSInternalServer::TLSDecodeData(uint32_t Key, const uint8_t* Source, int32_t Count,
                                                int32_t& AlertCode, TSecret& Response, TSecret& Data) {
    return FCorvexII->TLSDecodeData(Key, Source, Count, AlertCode, Response, Data);
}

int32_t TCustomTLSInternalServer::TLSEncodeData(uint32_t Key, const uint8_t* Source, int32_t Count,
                                                int32_t& AlertCode, TSecret& Response) {
    return FCorvexII->TLSEncodeData(Key, Source, Count, AlertCode, Response);
}

int32_t TCustomTLSInternalServer::TLSClose(uint32_t Key, TSecret* Response, int32_t& AlertCode) {
    return FCorvexII->TLSClose(Key, Response, AlertCode);
}

// ------------------------------------------------------------------ sockets

void TCustomTLSInternalServer::RegisterSocket(ITLSSocket* Socket) {
    // Takes the engine's sessions lock first, then FSocketsLock. The ID is issued after the inner
    // lock is released but still under the sessions lock, so each call raises it by one. A socket
    // already listed is not added twice but still gets a new ID.
    TTLSSessionsLock Guard(*FCorvexII);
    {
        std::lock_guard<std::mutex> G(FSocketsLock);
        if (!FSockets) return;
        if (std::find(FSockets->begin(), FSockets->end(), Socket) == FSockets->end()) FSockets->push_back(Socket);
    }
    Socket->SetSocketID(++FNextSocketID);
}

void TCustomTLSInternalServer::UnregisterSocket(ITLSSocket* Socket) {
    std::lock_guard<std::mutex> G(FSocketsLock);
    // Removes every occurrence; once FreeSocketList has run, the list is null and this does
    // nothing.
    if (FSockets) std::erase(*FSockets, Socket);
}

int32_t TCustomTLSInternalServer::SocketCount() const {
    std::lock_guard<std::mutex> G(FSocketsLock);
    return FSockets ? int32_t(FSockets->size()) : 0;
}

// ------------------------------------------------------------------ options

void TCustomTLSInternalServer::SetClientOrServer(TClientOrServer Value) {
    FClientOrServer = Value;
    UpdatePublicKeyAlgorithms();
}

// On the client side every algorithm bit below pkaOther is set, as (1u << pkaOther) - 1, without
// looking at any certificate.
void TCustomTLSInternalServer::UpdatePublicKeyAlgorithms() {
    if (FClientOrServer == cosClientSide) {
        FPublicKeyAlgorithms = TPublicKeyAlgs((1u << pkaOther) - 1);
        UpdateTLSOptions();
        return;
    }
    FPublicKeyAlgorithms = 0;
    // Serving needs own certificates with their keys.
    if (!FKeyRingLoaded || !FMyCertsPresent) return;
    using asn1::KeyUsageBit;
    struct TNeed {
        TPublicKeyAlg Alg;
        const char* KeyAlgorithm;
        bool RSASignatures;
        asn1::TKeyUsage Usage;
    };
    // Each algorithm needs an own certificate with the listed key algorithm and key usage. ECDSA
    // and ECDH look for the same key algorithm and differ only in usage, and only RSA also filters
    // by signature algorithm.
    const TNeed Needs[] = {
        {pkaRSA, "1.2.840.113549.1.1.1", true, KeyUsageBit(asn1::digitalSignature) | KeyUsageBit(asn1::keyEncipherment)},
        {pkaDSA, "1.2.840.10040.4.1", false, KeyUsageBit(asn1::digitalSignature)},
        {pkaECDSA, "1.2.840.10045.2.1", false, KeyUsageBit(asn1::digitalSignature)},
        {pkaDH, "1.2.840.10046.2.1", false, KeyUsageBit(asn1::keyAgreement)},
        {pkaECDH, "1.2.840.10045.2.1", false, KeyUsageBit(asn1::keyAgreement)},
    };
    static const std::vector<std::string> kRSASignatures = {"1.2.840.113549.1.1.2", "1.2.840.113549.1.1.5",
                                                            "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12",
                                                            "1.2.840.113549.1.1.13"};
    for (const TNeed& N : Needs) {
        const std::vector<std::string> Signatures = N.RSASignatures ? kRSASignatures : std::vector<std::string>();
        asn1::TASN1Struct* Slot = nullptr;
        // FindCertificate is called with a rising Index to walk successive matches. The algorithm
        // counts as soon as one match has a private key in the engine, and the loop ends when no
        // further match is found.
        for (int32_t Index = 0; FMyCerts->FindCertificate(Signatures, false, Slot, Index, {kServerAuth}, N.Usage,
                                                          {N.KeyAlgorithm});
             ++Index) {
            if (FCorvexII->PrivateKeyForCertificate(Slot)) {
                FPublicKeyAlgorithms |= TPublicKeyAlgs(1u << N.Alg);
                break;
            }
        }
    }
    UpdateTLSOptions();
}

// Only lowers preferences: each one whose algorithm bit is missing is set to prNotAllowed, and
// none is raised back. The RSA bit governs both RSA key agreement and RSA signatures. The filtered
// options then go to the engine.
void TCustomTLSInternalServer::UpdateTLSOptions() {
    struct TNeed {
        TTLSOptions::TPreferenceId Id;
        TPublicKeyAlg Alg;
    };
    static constexpr TNeed kNeeds[] = {
        {TTLSOptions::poKeyAgreementDH, pkaDH},     {TTLSOptions::poKeyAgreementECDH, pkaECDH},
        {TTLSOptions::poKeyAgreementRSA, pkaRSA},   {TTLSOptions::poSignatureDSS, pkaDSA},
        {TTLSOptions::poSignatureECDSA, pkaECDSA},  {TTLSOptions::poSignatureRSA, pkaRSA},
    };
    FTLSOptions.BeginUpdate();
    for (const TNeed& N : kNeeds)
        if (!(FPublicKeyAlgorithms & (1u << N.Alg)) && FTLSOptions.Preference(N.Id) != prNotAllowed)
            FTLSOptions.SetPreference(N.Id, prNotAllowed);
    FTLSOptions.EndUpdate();
    FCorvexII->SetTLSOptions(FTLSOptions);
}

void TCustomTLSInternalServer::ApplyTLSOptions() {
    // Serving starts only outside design time.
    FServing = !FDesigning;
    TCorvexII& C = *FCorvexII;
    // Key generation is stopped before the new options and server setup take effect, then
    // restarted for whatever the options allow.
    C.StopEphemeralKeyGen();
    C.SetTLSOptions(FTLSOptions);
    C.TLSSetupServer();
    const TTLSOptions& O = FTLSOptions;
    // DHE generation uses the options' ephemeral DH key and Q sizes.
    if (O.KeyAgreementDHE() != prNotAllowed)
        C.StartEphemeralKeyGen({}, false, {O.EphemeralDHKeySize()}, {O.EphemeralDHQSize()});
    // Ephemeral RSA keys are generated only when RSA key agreement is allowed, a positive size is
    // set, and at least one export level is allowed. The constructor disallows both levels, so
    // this needs SetOptions or an option change to allow one.
    if (O.KeyAgreementRSA() != prNotAllowed && O.EphemeralRSAKeySize() > 0 &&
        (O.Export40Bit() != prNotAllowed || O.Export56Bit() != prNotAllowed))
        C.StartEphemeralKeyGen({O.EphemeralRSAKeySize()}, false, {}, {});
}

void TCustomTLSInternalServer::StopEphemeralKeyGen() {
    // Also works after the destructor has reset the engine.
    if (FCorvexII) FCorvexII->StopEphemeralKeyGen();
}

}  // namespace tls
