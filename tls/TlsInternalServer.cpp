#include "tls/TlsInternalServer.h"

#include <algorithm>
#include <cctype>

#include "platform/Files.h"
#include "tls/TlsAlerts.h"

namespace tls {

ETLSAlert::ETLSAlert(int32_t Code, bool IsFatal)
    : platform::Exception(AlertDescriptionText(Code)), AlertCode(Code), Fatal(IsFatal) {}

// ------------------------------------------------------------------ PKCS#7 bags

namespace {

// One DER element inside [Pos, End): tag, contents and the element's end.
struct TTlv {
    uint8_t Tag = 0;
    size_t Start = 0, Content = 0, End = 0;
};

bool ReadTlv(std::string_view D, size_t Pos, size_t End, TTlv& T) {
    if (Pos + 2 > End) return false;
    T.Start = Pos;
    T.Tag = uint8_t(D[Pos++]);
    if ((T.Tag & 0x1F) == 0x1F) return false;  // no high tag numbers here
    size_t Len = uint8_t(D[Pos++]);
    if (Len & 0x80) {
        const size_t N = Len & 0x7F;
        if (N == 0 || N > 4 || Pos + N > End) return false;
        Len = 0;
        for (size_t i = 0; i < N; ++i) Len = (Len << 8) | uint8_t(D[Pos++]);
    }
    if (Len > End - Pos) return false;
    T.Content = Pos;
    T.End = Pos + Len;
    return true;
}

constexpr std::string_view kSignedDataOid("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);

}  // namespace

bool CertificatesOfPKCS7(std::string_view D, std::vector<std::string>& Certificates) {
    Certificates.clear();
    TTlv Info, Oid, Explicit, Signed, T;
    if (!ReadTlv(D, 0, D.size(), Info) || Info.Tag != 0x30 || Info.End != D.size()) return false;
    if (!ReadTlv(D, Info.Content, Info.End, Oid) || Oid.Tag != 0x06 ||
        D.substr(Oid.Content, Oid.End - Oid.Content) != kSignedDataOid)
        return false;
    if (!ReadTlv(D, Oid.End, Info.End, Explicit) || Explicit.Tag != 0xA0) return false;
    if (!ReadTlv(D, Explicit.Content, Explicit.End, Signed) || Signed.Tag != 0x30) return false;
    // version, digest algorithms, encapsulated content, then [0] certificates.
    size_t Pos = Signed.Content;
    const uint8_t Expected[3] = {0x02, 0x31, 0x30};
    for (uint8_t Tag : Expected) {
        if (!ReadTlv(D, Pos, Signed.End, T) || T.Tag != Tag) return false;
        Pos = T.End;
    }
    if (Pos == Signed.End) return true;  // a bag without certificates
    if (!ReadTlv(D, Pos, Signed.End, T)) return false;
    if (T.Tag != 0xA0) return true;
    for (size_t P = T.Content; P < T.End;) {
        TTlv C;
        if (!ReadTlv(D, P, T.End, C)) return false;
        if (C.Tag == 0x30) Certificates.emplace_back(D.substr(C.Start, C.End - C.Start));
        P = C.End;
    }
    return true;
}

// ------------------------------------------------------------------ server

namespace {
std::mutex GlobalServerLock;
TCustomTLSInternalServer* GlobalServerPtr = nullptr;
}  // namespace

TCustomTLSInternalServer::TCustomTLSInternalServer() : FCorvexII(std::make_unique<TCorvexII>()) {
    TCorvexII& C = *FCorvexII;
    C.Ring().AllowPlainTextKeys = true;
    C.OnTLSIncomingAlert = [this](void* S, TTLS_ContentLayer* L, bool& F, int32_t A) { DoTLSIncomingAlert(S, L, F, A); };
    C.OnTLSOutgoingAlert = [this](void* S, TTLS_ContentLayer* L, bool& F, int32_t A) { DoTLSOutgoingAlert(S, L, F, A); };
    C.OnCertNotTrusted = [this](x509::TCustomX509TrustedCertificates* Sender, asn1::TASN1Struct* Cert,
                                bool& ExplicitTrust) {
        if (OnCertNotTrusted) OnCertNotTrusted(Sender, Cert, ExplicitTrust);
    };
    FTLSOptions.BeginUpdate();
    FTLSOptions.SetExport40Bit(prNotAllowed);
    FTLSOptions.SetExport56Bit(prNotAllowed);
    FTLSOptions.EndUpdate();
    FTLSOptions.Rebuild();
}

TCustomTLSInternalServer::~TCustomTLSInternalServer() {
    SetIsGlobalServer(false);
    std::vector<ITLSSocket*> Sockets;
    {
        std::lock_guard<std::mutex> G(FSocketsLock);
        Sockets.swap(FSockets);
    }
    for (ITLSSocket* S : Sockets) S->SetTLSServer(nullptr);
}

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
    if (Value)
        GlobalServerPtr = this;
    else if (GlobalServerPtr == this)
        GlobalServerPtr = nullptr;
}

TCustomTLSInternalServer* TCustomTLSInternalServer::GlobalServer() {
    std::lock_guard<std::mutex> G(GlobalServerLock);
    return GlobalServerPtr;
}

// ------------------------------------------------------------------ trust

void TCustomTLSInternalServer::LoadTrustedCertsFromStream(platform::TStream& Stream) {
    std::string Bytes;
    char Buffer[4096];
    for (;;) {
        const int32_t N = Stream.Read(Buffer, int32_t(sizeof Buffer));
        if (N <= 0) break;
        Bytes.append(Buffer, size_t(N));
        if (Bytes.size() > (16u << 20)) break;
    }
    std::vector<std::string> Certificates;
    if (!CertificatesOfPKCS7(Bytes, Certificates) || Certificates.empty()) {
        // One DER certificate.
        TTlv T;
        Certificates.clear();
        if (ReadTlv(Bytes, 0, Bytes.size(), T) && T.Tag == 0x30 && T.End == Bytes.size()) {
            TTLSPublicKey Key;
            if (ReadCertificateKey(Bytes, Key)) Certificates.push_back(Bytes);
        }
    }
    if (Certificates.empty()) {
        FCorvexII->SetTrustedCertificates({});
        throw platform::Exception("TTLSInternalServer.LoadTrustedCertsFromStream: Failure");
    }
    FCorvexII->SetTrustedCertificates(std::move(Certificates));
}

void TCustomTLSInternalServer::LoadTrustedCertsFromFile(const std::string& FileName) {
    std::string Ext = FileName.substr(std::min(FileName.size(), FileName.rfind('.') == std::string::npos
                                                                    ? FileName.size()
                                                                    : FileName.rfind('.')));
    std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::optional<std::string> Bytes = platform::ReadFileBytes(FileName);
    if (!Bytes) throw platform::Exception("Cannot open file \"" + FileName + "\"");
    std::vector<std::string> Certificates;
    bool Ok = false;
    if (Ext == ".cer" || Ext == ".crt") {
        TTLSPublicKey Key;
        Ok = ReadCertificateKey(*Bytes, Key);
        if (Ok) Certificates.push_back(*Bytes);
    } else if (Ext == ".p7b" || Ext == ".p7c") {
        Ok = CertificatesOfPKCS7(*Bytes, Certificates);
    }
    if (!Ok) throw platform::Exception("TTLSInternalServer.LoadTrustedCertsFromFile: Failure");
    FCorvexII->SetTrustedCertificates(std::move(Certificates));
}

// ------------------------------------------------------------------ alerts

void TCustomTLSInternalServer::DoTLSIncomingAlert(void* Sender, TTLS_ContentLayer* Client, bool& Fatal,
                                                  int32_t AlertCode) {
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
    TTLSSessionsLock Guard(*FCorvexII);
    {
        std::lock_guard<std::mutex> G(FSocketsLock);
        if (std::find(FSockets.begin(), FSockets.end(), Socket) == FSockets.end()) FSockets.push_back(Socket);
    }
    Socket->SetSocketID(++FNextSocketID);
}

void TCustomTLSInternalServer::UnregisterSocket(ITLSSocket* Socket) {
    std::lock_guard<std::mutex> G(FSocketsLock);
    FSockets.erase(std::remove(FSockets.begin(), FSockets.end(), Socket), FSockets.end());
}

int32_t TCustomTLSInternalServer::SocketCount() const {
    std::lock_guard<std::mutex> G(FSocketsLock);
    return int32_t(FSockets.size());
}

// ------------------------------------------------------------------ options

void TCustomTLSInternalServer::SetClientOrServer(TClientOrServer Value) {
    FClientOrServer = Value;
    UpdatePublicKeyAlgorithms();
}

void TCustomTLSInternalServer::UpdatePublicKeyAlgorithms() {
    if (FClientOrServer == cosClientSide) {
        FPublicKeyAlgorithms = TPublicKeyAlgs((1u << pkaOther) - 1);
    } else {
        // Serving needs own certificates with their keys, which the server
        // side's credentials bring; until then a server offers nothing.
        FPublicKeyAlgorithms = 0;
        if (!FKeyRingLoaded || !FMyCertsPresent) return;
    }
    UpdateTLSOptions();
}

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

// ------------------------------------------------------------------ simple server

TCustomSimpleTLSInternalServer::TCustomSimpleTLSInternalServer() {
    CorvexII().Ring().AllowPlainTextKeys = false;
    TTLSOptions& O = Options();
    O.BeginUpdate();
    O.SetBulkCipherAES128(prPrefer);
    O.SetBulkCipherAES256(prAllowed);
    O.SetKeyAgreementDHE(prPrefer);
    O.SetKeyAgreementECDHE(prAllowed);
    O.SetEphemeralECDHKeySize(ecs256);
    O.EndUpdate();
    CorvexII().SetTLSOptions(O);
}

void TCustomSimpleTLSInternalServer::SetClientOrServer(TClientOrServer Value) {
    TCustomTLSInternalServer::SetClientOrServer(Value);
}

void TCustomSimpleTLSInternalServer::UpdateTLSOptions() {
    TTLSOptions& O = Options();
    O.OnChange = nullptr;
    O.BeginUpdate();
    O.SetSignatureAnon(prNotAllowed);
    if (O.SignatureDSS() == prNotAllowed) O.SetSignatureDSS(prAllowed);
    if (O.SignatureECDSA() == prNotAllowed) O.SetSignatureECDSA(prAllowed);
    if (O.SignatureRSA() == prNotAllowed) O.SetSignatureRSA(prPrefer);
    TCustomTLSInternalServer::UpdateTLSOptions();
    O.EndUpdate();
    O.OnChange = [this](TTLSOptions*) { UpdateTLSOptions(); };
    CorvexII().SetTLSOptions(O);
}

}  // namespace tls
