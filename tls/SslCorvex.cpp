#include "tls/SslCorvex.h"

#include <algorithm>

#include "asn1/Asn1.h"
#include "crypto/ReadStrm.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "net/kestcode.h"
#include "platform/Ansi1252.h"
#include "platform/Clock.h"
#include "platform/Stream.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsKeyRing.h"
#include "x509/X509Base.h"

namespace tls {

namespace {

std::string Narrow(const std::u16string& W) {
    std::string S;
    S.reserve(W.size());
    for (char16_t C : W) S.push_back(C < 0x100 ? char(C) : '?');
    return S;
}

std::string FormatX501NamePart(const char* Key, const x509::TX500String& Value) {
    std::string S;
    if (Value.Str.empty()) return S;
    S.append("/").append(Key).append("=").append(Narrow(Value.Str));
    return S;
}

std::string FormatX501Name(const x509::TX501Name& N) {
    return FormatX501NamePart("CN", N.commonName) + FormatX501NamePart("C", N.countryName) +
           FormatX501NamePart("L", N.localityName) + FormatX501NamePart("ST", N.stateOrProvinceName) +
           FormatX501NamePart("O", N.organizationName) + FormatX501NamePart("OU", N.organizationalUnitName) +
           FormatX501NamePart("T", N.title) + FormatX501NamePart("N", N.name) +
           FormatX501NamePart("G", N.givenName) + FormatX501NamePart("I", N.initials) +
           FormatX501NamePart("SN", N.surname) + FormatX501NamePart("GQ", N.generationQualifier) +
           FormatX501NamePart("DNQ", N.dnQualifier) + FormatX501NamePart("E", N.emailAddress);
}

}  // namespace

TSSLCorvex::TSSLCorvex(net::TTCPBlockSocket* Owner) : net::TCustomSSL(Owner) {}

TSSLCorvex::~TSSLCorvex() {
    try {
        CloseTlsSession();
    } catch (const std::exception&) {
    }
}

std::string TSSLCorvex::LibraryVersion() { return "CorvexII"; }
std::string TSSLCorvex::LibraryName() { return "ssl_corvex"; }
std::string TSSLCorvex::ProtocolVersion() { return "SSLv3 or TLSv1"; }

bool TSSLCorvex::OpenTlsSession(bool ServerSide) {
    FServerSide = ServerSide;
    FSession = std::make_unique<TMyTLSKestSockSlave>(Socket->Handle);
    FSession->DeadlineSource = Socket;
    FSession->IOTimeout = std::max(Timeout, 1);
    // Sends block at most that long too (the handle's own time-outs, which
    // stay on the shared handle).
    if (Socket->Handle != net::INVALID_SOCKET) {
        FSession->BlockSocket()->SetSendTimeout(FSession->IOTimeout);
        FSession->BlockSocket()->SetReceiveTimeout(FSession->IOTimeout);
    }
    TCustomTLSInternalServer* Server = TLSServer ? TLSServer : TCustomTLSInternalServer::GlobalServer();
    if (!Server) {
        FSessionServer = std::make_unique<TSimpleTLSInternalServer>();
        // This server lives for one session and never saves its ring: a key
        // imported from PFXfile is kept in memory as it is, where the simple
        // server's default would ask for an administrator password first
        // (and, with nobody to answer, drop the key without a word).
        FSessionServer->CorvexII().SetAllowPlainTextKeys(true);
        Server = FSessionServer.get();
    }
    FSession->SetTLSServer(Server);
    Server->SetClientOrServer(ServerSide ? cosServerSide : cosClientSide);
    // Without verification a chain that ends in no trusted certificate passes.
    if (!VerifyCert)
        Server->OnCertNotTrusted = [](x509::TCustomX509TrustedCertificates*, asn1::TASN1Struct*, bool& Trust) {
            Trust = true;
        };
    TTLSOptions& O = Server->Options();
    O.BeginUpdate();
    O.SetVerifyServerName(TVerifyServerName{});
    O.SetExport40Bit(prAllowed);
    O.SetExport56Bit(prAllowed);
    O.SetRequestClientCertificate(ServerSide && VerifyCert);
    O.SetRequireClientCertificate(ServerSide && VerifyCert);
    O.EndUpdate();
    Server->UpdateTLSOptions();
    // The certificate a client verifies must be issued to the host it asked
    // for, before any proxy or redirect.
    Server->CorvexII().ServerHostName = !ServerSide && VerifyCert ? Socket->TargetHost : std::string();
    LoadCredentials(*Server);
    if (ServerSide) {
        O.BeginUpdate();
        O.SetBulkCipherAES128(prPrefer);
        O.SetBulkCipherAES256(prAllowed);
        O.SetEphemeralECDHKeySize(ecs256);
        O.SetSignatureRSA(prPrefer);
        O.SetKeyAgreementRSA(prAllowed);
        O.SetKeyAgreementECDHE(prAllowed);
        O.SetKeyAgreementDHE(prPrefer);
        O.EndUpdate();
        // What the loaded certificates cannot serve is switched off again.
        Server->UpdateTLSOptions();
        Server->ApplyTLSOptions();
    }
    return true;
}

void TSSLCorvex::LoadCredentials(TCustomTLSInternalServer& Server) {
    const crypto::ISecretKeyRef Password = PasswordKey(KeyPassword);
    // A setting given as text reaches its loader as a stream over its bytes.
    const auto FromText = [](const std::string& Text, const auto& Load) {
        if (Text.empty()) return;
        crypto::TReadStream S(Text.data(), int32_t(Text.size()));
        Load(S);
    };
    if (!CertCAFile.empty()) Server.LoadRootCertsFromFile(CertCAFile);
    FromText(CertCA, [&](platform::TStream& S) { Server.LoadRootCertsFromStream(S); });
    // A server of this session alone, with one bundle and no roots to check
    // it against, trusts the bundle every connection shares: parsed once,
    // never changed by a connection.
    const bool ShareTrust = &Server == FSessionServer.get() && Server.RootCertificates().CertCount() == 0 &&
                            TrustCertificateFile.empty() != TrustCertificate.empty();
    if (ShareTrust)
        Server.TrustSharedBundle(TrustCertificate.empty() ? TSharedTrustedBundle::FromFile(TrustCertificateFile)
                                                          : TSharedTrustedBundle::FromBytes(TrustCertificate));
    else if (!TrustCertificateFile.empty())
        Server.LoadTrustedCertsFromFile(TrustCertificateFile);
    if (!ShareTrust) FromText(TrustCertificate, [&](platform::TStream& S) { Server.LoadTrustedCertsFromStream(S); });
    if (!PrivateKeyFile.empty()) Server.LoadPrivateKeyRingFromFile(PrivateKeyFile, Password.Get());
    FromText(PrivateKey, [&](platform::TStream& S) { Server.LoadPrivateKeyRingFromStream(S, Password.Get()); });
    if (!CertificateFile.empty()) Server.LoadMyCertsFromFile(CertificateFile);
    FromText(Certificate, [&](platform::TStream& S) { Server.LoadMyCertsFromStream(S); });
    if (!PFXfile.empty()) Server.ImportFromPKCS12(PFXfile, Password.Get());
}

crypto::ISecretKeyRef TSSLCorvex::PasswordKey(const std::string& Text) {
    // The text's UTF-16 units big-endian, and the terminating zero unit:
    // written straight into the key, so no copy of the password is left.
    crypto::ISecretKeyRef Key(new crypto::TSecretKey);
    Key->SetLength(int32_t((Text.size() + 1) * 2));
    uint8_t* P = Key->KeyBytes();
    for (size_t i = 0; i < Text.size(); ++i) {
        const char16_t U = platform::AnsiCharToUnicode(static_cast<unsigned char>(Text[i]));
        P[2 * i] = uint8_t(U >> 8);
        P[2 * i + 1] = uint8_t(U);
    }
    P[2 * Text.size()] = P[2 * Text.size() + 1] = 0;
    return Key;
}

bool TSSLCorvex::RestartTlsSession(bool ServerSide) {
    CloseTlsSession();
    const bool Ok = OpenTlsSession(ServerSide);
    if (!Ok) CloseTlsSession();
    return Ok;
}

bool TSSLCorvex::CloseTlsSession() {
    if (FSession) {
        FSession->Release();
        FSession.reset();
    }
    FSessionServer.reset();
    SSLEnabled = false;
    return true;
}

void TSSLCorvex::FetchTlsError() {
    LastErrorDesc.clear();
    if (!FSession) return;
    LastError = FSession->LastAlertCode();
    if (LastError != 0) LastErrorDesc = AlertDescriptionText(LastError);
}

bool TSSLCorvex::Handshake(bool ServerSide) {
    if (Socket->Handle == net::INVALID_SOCKET) return false;
    // The socket reads what it holds before anything of the session: bytes
    // it received in the clear would pass for the peer's.
    if (!Socket->LineBuffer.empty()) {
        LastError = -1;
        LastErrorDesc = "Bytes received in the clear before TLS started";
        return false;
    }
    try {
        if (!RestartTlsSession(ServerSide)) return false;
        if (ServerSide)
            FSession->Accept();
        else
            FSession->Connect();
    } catch (const ETLSAlert& E) {
        // The alert ends the request; the caller learns it by value.
        LastError = E.AlertCode;
        LastErrorDesc = E.Message();
        CloseTlsSession();
        return false;
    } catch (const platform::Exception& E) {
        LastError = -1;
        LastErrorDesc = E.Message();
        CloseTlsSession();
        return false;
    }
    FetchTlsError();
    if (LastError != 0) return false;
    // A handshake that ended by time-out or by the peer closing is no success
    // either, though it leaves no alert.
    if (!FSession->Encrypted() || !FSession->Connected()) {
        LastError = -1;
        LastErrorDesc = FSession->TimedOut() ? "TLS handshake timed out" : "Connection closed during the TLS handshake";
        return false;
    }
    SSLEnabled = true;
    return true;
}

bool TSSLCorvex::Connect() { return Handshake(false); }
bool TSSLCorvex::Accept() { return Handshake(true); }
bool TSSLCorvex::Shutdown() { return CloseBothWays(); }
bool TSSLCorvex::CloseBothWays() { return CloseTlsSession(); }

int32_t TSSLCorvex::SendBuffer(const void* Buffer, int32_t Length) {
    if (!FSession) return 0;
    FSession->IOTimeout = std::max(Timeout, 1);
    const int32_t Sent = FSession->TlsSocketWriteData(Buffer, Length, true);
    FetchTlsError();
    return Sent;
}

int32_t TSSLCorvex::ReceiveBuffer(void* Buffer, int32_t Length) {
    if (!FSession) return 0;
    FSession->IOTimeout = std::max(Timeout, 1);
    if (FSession->Buffered() == 0 && FSession->Connected()) FSession->TlsSocketDataAvailable(FSession->IOTimeout);
    const int32_t N = FSession->TlsSocketReadData(Buffer, Length);
    FetchTlsError();
    return N;
}

int32_t TSSLCorvex::PendingByteCount() {
    if (!FSession) return 0;
    int32_t N = FSession->Buffered();
    if (N > 0) return N;
    const int32_t Limit = std::max(Timeout, 1);
    const uint32_t Start = platform::GetTickCount();
    while (FSession->Connected()) {
        const uint32_t Elapsed = platform::GetTickCount() - Start;
        if (Elapsed >= uint32_t(Limit)) break;
        N = FSession->TlsSocketDataAvailable(int32_t(uint32_t(Limit) - Elapsed));
        if (N > 0) break;
    }
    return N;
}

std::string TSSLCorvex::PeerCertificate() const {
    if (!FSession) return std::string();
    return FServerSide ? FSession->GetClientCertificate() : FSession->GetServerCertificate();
}

std::string TSSLCorvex::PeerSubject() {
    TCertNode C(PeerCertificate());
    x509::TX501Name N;
    if (!C.P || x509::ExtractSubjectName(C.P, N, false, 13) < 0) return std::string();
    return FormatX501Name(N);
}

std::string TSSLCorvex::PeerIssuer() {
    TCertNode C(PeerCertificate());
    x509::TX501Name N;
    if (!C.P || x509::ExtractIssuerName(C.P, N, false, 13) < 0) return std::string();
    return FormatX501Name(N);
}

std::string TSSLCorvex::PeerCommonName() {
    TCertNode C(PeerCertificate());
    x509::TX501Name N;
    if (!C.P || x509::ExtractSubjectName(C.P, N, false, 13) < 0) return std::string();
    return Narrow(N.commonName.Str);
}

std::string TSSLCorvex::PeerFingerprint() {
    const std::string Der = PeerCertificate();
    return Der.empty() ? std::string() : net::Md5OfText(Der);
}

std::string TSSLCorvex::PeerCertificateText() {
    TCertNode C(PeerCertificate());
    if (!C.P) return std::string();
    std::vector<std::string> Lines;
    C.P->DumpToStrings(Lines, true, false, 80, 2, true, true);
    std::string Text;
    for (const std::string& L : Lines) Text += L + "\r\n";
    return Text;
}

void RegisterTlsPluginStartup(platform::TStartupList& List) {
    // Ciphers, big integers and the random source (hello randoms, keys).
    crypto::RegisterStartup(List);
    mpint::RegisterStartup(List);
    RegisterKeyRingStartup(List);
    List.Add(
        "tls-plugin", [] { net::TlsPluginClass = &net::MakeTlsPlugin<TSSLCorvex>; },
        [] { net::TlsPluginClass = &net::MakeTlsPlugin<net::TSSLNone>; });
}

}  // namespace tls
