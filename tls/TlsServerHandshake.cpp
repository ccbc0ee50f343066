/*
 * Runs the server side of a TLS 1.0 or SSL 3.0 handshake for one connection, message by message.
 * ProcessMessage checks each message against H.FLastType and the flags in IsUnexpected, records it
 * in the transcript, and dispatches it by type. ProcessClientHello (also reached from an SSL
 * 2.0-format hello) fixes version, compression and suite, then either resumes, sending
 * ServerHello, ChangeCipherSpec and Finished at once, or sends the full flight ending in
 * ServerHelloDone. The certificate record FOwn, the ephemeral key FEphemeral and the client's key
 * FClientKey are held between messages and released once the key exchange is processed. Every
 * failure goes through Fail, which queues a fatal alert into Response.
 */
#include "tls/TlsServerHandshake.h"

#include <algorithm>
#include <cstring>

#include "asn1/Pkix.h"
#include "crypto/ConstTime.h"
#include "crypto/RandomHook.h"
#include "platform/Exceptions.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "x509/X509Base.h"

namespace tls {

namespace {

bool Accepted(const TCipherSuites& List, TCipherSuite S) {
    return std::any_of(List.begin(), List.end(), [&](const TCipherSuite& A) { return A.Hi == S.Hi && A.Lo == S.Lo; });
}

// Frees all three key parts regardless of Family, so a key filled partly by a failed reader is
// also released.
void ClearKey(TTLSPrivateKey& Key) {
    pubkey::IFDeallocPrivateKey(Key.RSA);
    pubkey::DLDeallocPrivateKey(Key.DL);
    pubkey::ECDeallocPrivateKey(Key.EC);
    Key.Family = kfNone;
}

void ClearKey(TTLSPublicKey& Key) {
    pubkey::IFDeallocPublicKey(Key.RSA);
    pubkey::DLDeallocPublicKey(Key.DL);
    pubkey::ECDeallocPublicKey(Key.EC);
    Key.Family = kfNone;
}

// Credentials of a connection that has none: no record, no ephemeral key.
const TServerCredentials& NoCredentials() {
    // Select on this object always fails and it has no EphemeralKey. Only anonymous exchanges
    // without stored keys can then proceed.
    static const TServerCredentials None;
    return None;
}

// The exchange value of a ClientKeyExchange is empty: the client's static
// key (from its certificate) takes part instead.
bool EmptyExchangeValue(uint8_t Kx, const uint8_t* Body, int32_t Length) {
    // A zero length prefix (two bytes for DH, one for ECDH) with nothing after it.
    if (Kx == kxDH) return Length == 2 && Body[0] == 0 && Body[1] == 0;
    if (Kx == kxECDH) return Length == 1 && Body[0] == 0;
    return false;
}

// The client's certificate may take part in a key agreement: its key usage
// (all usages when the extension is absent) names keyAgreement.
bool AllowsKeyAgreement(const std::string& Der) {
    TCertNode Cert(Der);
    if (!Cert.P) return false;
    try {
        return (x509::ExtractKeyUsage(Cert.P) & asn1::KeyUsageBit(asn1::keyAgreement)) != 0;
    } catch (const platform::Exception&) {
        return false;
    }
}

// The hello's list of suites has an odd length (the decoder drops the odd
// byte; a server refuses such a hello).
bool OddSuiteList(const uint8_t* Body, int32_t Length) {
    if (Length < 35) return false;
    // Byte 34 holds the session id length, after the 2 version bytes and the 32-byte random. The
    // two-byte suite list length follows at At. A hello shorter than At+2 is left to the decoder.
    const int32_t At = 35 + Body[34];
    return Length >= At + 2 && (Body[At + 1] & 1) != 0;
}

}  // namespace

TServerHandshake::TServerHandshake(TTLS_HandshakeProtocol& Handshake)
    : H(Handshake), C(Handshake.FConnection) {}

// Reset releases the keys, so destroying the handler frees them even mid-handshake.
TServerHandshake::~TServerHandshake() { Reset(); }

void TServerHandshake::Reset() {
    FRequested = FNeedVerify = FHaveClientKey = false;
    FOwn = TServerCredential();
    ClearKey(FEphemeral);
    ClearKey(FClientKey);
}

bool TServerHandshake::Fail(int32_t Code, TSecret& Response) {
    // Passing true makes the alert fatal, in contrast to the warning sent for renegotiation. The
    // false result lets callers return straight away.
    C.SendAlert(Code, Response, true);
    return false;
}

bool TServerHandshake::Write(const TSecret& Messages, TSecret& Response) {
    const int32_t Alert =
        C.FRecordLayer.RecordLayerWriteAll(Messages.data(), int32_t(Messages.size()), rkHandshake, Response);
    // A negative result from the record layer means success.
    return Alert < 0 || Fail(Alert, Response);
}

bool TServerHandshake::IsUnexpected(uint8_t T) const {
    // A FLastType of 0 means nothing has been received in this handshake yet, so a ClientHello is
    // only accepted first.
    const uint8_t L = H.FLastType;
    switch (T) {
        case htClientHello: return L != 0;
        case htCertificate: return L != htServerHelloDone || !FRequested;
        // A resumed handshake has no key exchange. Without a CertificateRequest, a client
        // Certificate is refused, so the exchange follows ServerHelloDone directly.
        case htClientKeyExchange: return (L != htServerHelloDone && L != htCertificate) || H.FResumed;
        case htCertificateVerify: return L != htClientKeyExchange || !FNeedVerify;
        // Finished only after the client's ChangeCipherSpec of this handshake.
        case htFinished: return !H.FCCSReceived || H.FComplete;
        default: return true;
    }
}

void TServerHandshake::ProcessMessage(const TSecret& Message, TSecret& Response) {
    const uint8_t T = Message[0];
    const uint8_t* Body = Message.data() + kHandshakeHeaderSize;
    const int32_t L = int32_t(Message.size()) - kHandshakeHeaderSize;
    if (T == htClientHello && H.FComplete) {
        // A new handshake on a finished connection is declined with a warning.
        C.SendAlert(alNoRenegotiation, Response, false);
        return;
    }
    if (IsUnexpected(T)) {
        Fail(alUnexpectedMessage, Response);
        return;
    }
    // CertificateVerify and Finished are checked against the messages
    // before them and recorded afterwards.
    if (T != htFinished && T != htCertificateVerify) {
        // The transcript gets the message before it is processed, so the ServerHello and the later
        // flights follow it in order.
        H.FTranscript.Messages.push_back(Message);
        H.FLastType = T;
    }
    switch (T) {
        case htClientHello: {
            TInternalClientHello Hello;
            // The decoder returns a negative value on success. A hello whose suite list has an odd
            // length is refused even when it decodes.
            if (DecodeClientHello(Body, L, Hello) >= 0 || OddSuiteList(Body, L)) {
                Fail(alServerHelloUndecodable, Response);
                return;
            }
            ProcessClientHello(Hello, Response);
            break;
        }
        case htCertificate: ProcessClientCertificate(Body, L, Response); break;
        case htClientKeyExchange: ProcessClientKeyExchange(Body, L, Response); break;
        case htCertificateVerify: ProcessCertificateVerify(Message, Response); break;
        case htFinished: ProcessFinished(Message, Response); break;
        default: break;
    }
}

void TServerHandshake::ProcessSsl2Hello(const TSecret& Record, TSecret& Response) {
    if (H.FLastType != 0) {
        Fail(alUnexpectedMessage, Response);
        return;
    }
    TInternalClientHello Hello;
    if (DecodeSSLv2ClientHello(Record.data(), int32_t(Record.size()), Hello) >= 0) {
        Fail(alServerHelloUndecodable, Response);
        return;
    }
    // The SSL 2.0 record is kept apart from the handshake messages, because the transcript hashes
    // it in its own form.
    H.FTranscript.Ssl2Hello.assign(Record.begin(), Record.end());
    H.FLastType = htClientHello;
    ProcessClientHello(Hello, Response);
}

void TServerHandshake::ProcessClientHello(const TInternalClientHello& Hello, TSecret& Response) {
    SecurityParameters& P = H.FParams;
    FClientMajor = Hello.VersionMajor;
    FClientMinor = Hello.VersionMinor;
    // 3.0 only for a client offering exactly 3.0; never above 3.1.
    const uint8_t Minor = (Hello.VersionMajor == verMajor && Hello.VersionMinor == verSsl30) ? verSsl30 : verTls10;
    H.FVersionMinor = Minor;
    P.Wipe();
    P.Entity = 0;
    std::memcpy(P.ClientRandom, Hello.Random, 32);

    // Compression: none unless the event picks one; always one the client offered.
    uint8_t Method = 0;
    // The event is asked only when at least two methods are offered. Otherwise Method stays 0, and
    // an offer of {1} alone is then refused.
    if (C.OnSelectCompression && Hello.CompressionMethods.size() >= 2) Method = C.OnSelectCompression(Hello.CompressionMethods);
    const TCompressionMethods& Offered = Hello.CompressionMethods;
    // An empty offer accepts only method 0. In every other case the chosen method must appear in
    // the offer.
    if (Offered.empty() ? Method != 0 : std::find(Offered.begin(), Offered.end(), Method) == Offered.end()) {
        Fail(alServerCompression, Response);
        return;
    }

    // The client's first suite that this server accepts and can serve now;
    // SSL 3.0 knows only the standard suites below 0x1C. When none can be
    // served, the first accepted one is taken and fails as it must.
    const TServerCredentials& Serving = C.ServerCredentials ? *C.ServerCredentials : NoCredentials();
    const TCipherSuite* Suite = nullptr;
    const TCipherSuite* FirstAccepted = nullptr;
    for (const TCipherSuite& S : Hello.CipherSuites) {
        // Under SSL 3.0, suites with a non-zero high byte or a low byte of 0x1C and above are
        // skipped before any other test.
        if (Minor == verSsl30 && (S.Hi != 0 || S.Lo >= 0x1C)) continue;
        if (!Accepted(C.CipherSuites, S)) continue;
        if (!FirstAccepted) FirstAccepted = &S;
        uint8_t B = 0, M = 0, K = 0, G = 0;
        if (DecodeCipherSuite(S.Hi, S.Lo, B, M, K, G) && ServerSuiteReady(Serving, K, G)) {
            Suite = &S;
            break;
        }
    }
    // Falling back to the first accepted suite makes Select or BuildServerKeyExchange later fail
    // with a specific alert, instead of no_common_suite.
    if (!Suite) Suite = FirstAccepted;
    if (!Suite) {
        Fail(alServerNoCommonSuite, Response);
        return;
    }
    uint8_t Bulk = 0, Mac = 0, Kx = 0, Sig = 0;
    if (!DecodeCipherSuite(Suite->Hi, Suite->Lo, Bulk, Mac, Kx, Sig)) {
        Fail(alServerSuiteUndecodable, Response);
        return;
    }
    P.BulkCipher = Bulk;
    P.MacAlgorithm = Mac;
    P.CompressionMethod = Method;
    H.FKx = Kx;
    H.FSig = Sig;
    // FSuite, the version and the compression must be set before FindResumableSession, because a
    // stored session is compared against them.
    H.FSuite = *Suite;

    TInternalClientHello Sh;
    Sh.VersionMinor = Minor;
    Sh.CipherSuites = {*Suite};
    Sh.CompressionMethods = {Method};
    FillHelloRandom(Sh.Random);
    std::memcpy(P.ServerRandom, Sh.Random, 32);
    TTLS_RecordLayer& Layer = C.FRecordLayer;

    if (Hello.SessionID.Length > 0 && FindResumableSession(Hello.SessionID)) {
        H.FResumed = true;
        Sh.SessionID = Hello.SessionID;
        C.SessionID.assign(reinterpret_cast<const char*>(Hello.SessionID.Bytes), Hello.SessionID.Length);
        const TSecret Msg = EncodeServerHello(Sh);
        H.FTranscript.Messages.push_back(Msg);
        H.FLastType = htServerHello;
        Layer.VersionMinor = Minor;
        if (!Write(Msg, Response)) return;
        // A resumed server sends its ChangeCipherSpec and Finished right after the ServerHello. It
        // then waits for the client's ChangeCipherSpec.
        H.SendChangeCipherSpecAndFinished(Response);
        if (C.Active) H.FExpectCCS = true;
        return;
    }

    // A new session: its id is 32 random bytes.
    Sh.SessionID.Length = 32;
    // The session id comes from the random hook, which must be installed.
    platform::Assert(crypto::RandomHook != nullptr, "Assertion failure", "TlsServerHandshake.cpp");
    crypto::RandomHook(Sh.SessionID.Bytes, 256);
    C.SessionID.assign(reinterpret_cast<const char*>(Sh.SessionID.Bytes), 32);

    const TServerCredentials& Credentials = C.ServerCredentials ? *C.ServerCredentials : NoCredentials();
    std::vector<TSecret> Flight{EncodeServerHello(Sh)};
    if (Sig != sigAnon) {
        if (!Credentials.Select(Kx, Sig, FOwn)) {
            Fail(alServerNoCertificate, Response);
            return;
        }
        Flight.push_back(EncodeCertificateList(FOwn.Chain));
    }
    TSecret Ske;
    // FEphemeral receives any temporary key here; ProcessClientKeyExchange uses it and then frees
    // it.
    if (!BuildServerKeyExchange(Credentials, FOwn, Kx, Sig, P, Ske, FEphemeral)) {
        Fail(alServerNoKeyExchangeKey, Response);
        return;
    }
    if (!Ske.empty()) Flight.push_back(std::move(Ske));
    // Anonymous suites never ask for a client certificate. FRequested is what allows a client
    // Certificate message in IsUnexpected.
    if ((C.RequestClientCertificate || C.RequireClientCertificate) && Sig != sigAnon) {
        Flight.push_back(BuildCertificateRequest());
        FRequested = true;
    }
    Flight.push_back(EncodeHandshake(htServerHelloDone, nullptr, 0));
    TSecret Out;
    // The flight is written as one buffer. Each message is appended to the transcript in the order
    // sent.
    for (TSecret& M : Flight) {
        Out.insert(Out.end(), M.begin(), M.end());
        H.FTranscript.Messages.push_back(std::move(M));
    }
    H.FLastType = htServerHelloDone;
    // The record version is set before writing, so the flight's records carry the negotiated
    // version.
    Layer.VersionMinor = Minor;
    Write(Out, Response);
}

bool TServerHandshake::FindResumableSession(const TSessionID& ID) {
    const std::string Id(reinterpret_cast<const char*>(ID.Bytes), ID.Length);
    const SecurityParameters& Current = C.SecurityParams();
    const SecurityParameters& P = H.FParams;
    // The connection's own current session is resumable when the id matches, it is encrypted, and
    // its bulk cipher, MAC and compression equal the ones just chosen. Its master secret is copied
    // in directly.
    if (Id == C.SessionID && C.Encrypted() && Current.BulkCipher == P.BulkCipher &&
        Current.MacAlgorithm == P.MacAlgorithm && Current.CompressionMethod == P.CompressionMethod) {
        std::memcpy(H.FParams.MasterSecret, Current.MasterSecret, 48);
        return true;
    }
    if (!C.OnResumeSession) return false;
    // A session is resumed only under the suite, version and compression it
    // was made with; any other choice starts a full handshake.
    if (C.OnSessionParams) {
        TTLSSessionParams Made;
        const TTLSSessionParams Now{H.FSuite.Hi, H.FSuite.Lo, H.FVersionMinor, P.CompressionMethod};
        if (!C.OnSessionParams(Id, Made) || !(Made == Now)) return false;
    }
    TSecret Master;
    // The stored master secret must be exactly 48 bytes; anything else means a full handshake.
    if (!C.OnResumeSession(Id, Master) || Master.size() != 48) return false;
    std::memcpy(H.FParams.MasterSecret, Master.data(), 48);
    return true;
}

TSecret TServerHandshake::BuildCertificateRequest() const {
    TInternalCertificateRequest Request;
    // The certificate types offered depend on the key exchange and, for ECDHE, on the signature.
    if (H.FKx == kxDH)
        Request.CertificateTypes = {1, 2, 3, 4};
    else if (H.FKx == kxECDH)
        Request.CertificateTypes = {5, 6, 7};
    else if (H.FKx == kxECDHE && H.FSig == sigECDSA)
        Request.CertificateTypes = {5};
    else
        Request.CertificateTypes = {1, 2};
    Request.CANames = C.CANames;
    return EncodeCertificateRequest(Request);
}

void TServerHandshake::ProcessClientCertificate(const uint8_t* Body, int32_t Length, TSecret& Response) {
    std::vector<std::string> Chain;
    // A negative result from the decoder means success. Any other value makes the message a bad
    // certificate.
    if (DecodeCertificateList(Body, Length, Chain) >= 0) {
        Fail(alBadCertificate, Response);
        return;
    }
    if (Chain.empty()) {
        // None given: accepted unless one is required.
        if (C.RequireClientCertificate) Fail(alBadCertificate, Response);
        return;
    }
    ClearKey(FClientKey);
    // The key of the leaf (Chain[0]) is read into FClientKey. Without a reader, any non-empty
    // certificate is refused.
    if (!C.CertificateKeyReader || !C.CertificateKeyReader(Chain[0], FClientKey)) {
        Fail(alBadCertificate, Response);
        return;
    }
    FHaveClientKey = true;
    C.ClientCertificates = std::move(Chain);
}

void TServerHandshake::ProcessClientKeyExchange(const uint8_t* Body, int32_t Length, TSecret& Response) {
    if (C.RequireClientCertificate && !FHaveClientKey) {
        Fail(alHandshakeFailure, Response);
        return;
    }
    SecurityParameters& P = H.FParams;
    const uint8_t Kx = H.FKx, Minor = H.FVersionMinor;
    const TTLSPublicKey* ClientKey = FHaveClientKey ? &FClientKey : nullptr;
    // The certificate's own key for fixed exchanges, else the ephemeral one.
    auto KeyOf = [&](uint8_t Family, bool Fixed) -> TTLSPrivateKey* {
        // A fixed exchange uses the certificate record's key, otherwise the ephemeral one. A
        // family mismatch gives null.
        TTLSPrivateKey* K = Fixed ? FOwn.Key.get() : &FEphemeral;
        return K && K->Family == Family ? K : nullptr;
    };
    // An empty exchange value: the client certificate's key is the client's
    // value, when the certificate allows key agreement (the exchange checks
    // the key's curve or domain against the server's key).
    const bool Static = ClientKey && EmptyExchangeValue(Kx, Body, Length);
    const bool Usable = !Static || !C.CheckCertificateUsage ||
                        (!C.ClientCertificates.empty() && AllowsKeyAgreement(C.ClientCertificates[0]));
    int32_t Alert = alHandshakeFailure;
    if (Usable) switch (Kx) {
        case kxDH: case kxDHE: case kxDHEExport: case kxDHEExport1024: {
            TTLSPrivateKey* Key = KeyOf(kfDL, Kx == kxDH && H.FSig != sigAnon);
            if (!Key) {
                Fail(alServerNoExchangeKey, Response);
                return;
            }
            Alert = ServerDHKeyExchange(Body, Length, ClientKey, *Key, P, Minor);
            break;
        }
        case kxECDH: case kxECDHE: {
            TTLSPrivateKey* Key = KeyOf(kfEC, Kx == kxECDH && H.FSig != sigAnon);
            if (!Key) {
                Fail(alServerNoExchangeKey, Response);
                return;
            }
            // ECDH suites are refused under SSL 3.0.
            Alert = Minor == verSsl30 ? alHandshakeFailure : ServerECDHKeyExchange(Body, Length, ClientKey, *Key, P);
            break;
        }
        case kxRSA: case kxRSAExport: case kxRSAExport1024: {
            // The temporary key of an export suite when one was sent.
            TTLSPrivateKey* Key = KeyOf(kfIF, FEphemeral.Family != kfIF);
            Alert = Key ? ServerRSAKeyExchange(Body, Length, *Key, P, Minor, FClientMajor, FClientMinor)
                        : alHandshakeFailure;
            break;
        }
        default: Alert = alHandshakeFailure; break;
    }
    // The key references of this exchange are not kept.
    ClearKey(FEphemeral);
    FOwn.Key.reset();
    if (Alert >= 0) {
        Fail(alServerKeyExchangeFailed, Response);
        return;
    }
    // A client certificate proves itself by CertificateVerify unless its key
    // took part in the exchange.
    FNeedVerify = FHaveClientKey && !Static;
    if (!FNeedVerify) H.FExpectCCS = true;
}

void TServerHandshake::ProcessCertificateVerify(const TSecret& Message, TSecret& Response) {
    // A client key of kfNone gets here when no certificate was read.
    if (FClientKey.Family != kfIF && FClientKey.Family != kfDL && FClientKey.Family != kfEC) {
        Fail(alUnsupportedCertificate, Response);
        return;
    }
    const int32_t Alert = VerifyCertificateVerify(Message.data() + kHandshakeHeaderSize,
                                                  int32_t(Message.size()) - kHandshakeHeaderSize, FClientKey,
                                                  H.FParams, H.FTranscript, H.FVersionMinor);
    if (Alert >= 0) {
        // Decode errors are reported as they are. Every other verification failure becomes
        // decrypt_error.
        Fail(Alert == alDecodeError ? alDecodeError : alDecryptError, Response);
        return;
    }
    // The message is recorded only after verification, since its signature covers just the
    // messages before it.
    H.FTranscript.Messages.push_back(Message);
    H.FLastType = htCertificateVerify;
    FNeedVerify = false;
    H.FExpectCCS = true;
}

void TServerHandshake::ProcessFinished(const TSecret& Message, TSecret& Response) {
    // The body must hold at least the 12 verify bytes.
    if (Message.size() < size_t(kHandshakeHeaderSize + 12)) {
        Fail(alIllegalParameter, Response);
        return;
    }
    const TSecret Expected = H.FVersionMinor == verSsl30 ? Ssl3Finished(H.FParams, H.FTranscript, true)
                                                         : TlsFinished(H.FParams, H.FTranscript, true);
    // The whole message, header included, is compared in constant time. A length mismatch fails
    // before the compare.
    if (Expected.size() != Message.size() || !crypto::CTMemEq(Expected.data(), Message.data(), Expected.size())) {
        Fail(alDecryptError, Response);
        return;
    }
    H.FTranscript.Messages.push_back(Message);
    H.FLastType = htFinished;
    TTLS_RecordLayer& Layer = C.FRecordLayer;
    // A full handshake: the server answers with its own ChangeCipherSpec and
    // Finished (a resumed one sent them after its ServerHello).
    if (C.Active && !Layer.WriteStateChanged()) H.SendChangeCipherSpecAndFinished(Response);
    if (!C.Active) return;
    // The handshake is now complete. Both directions are marked switched, which makes a later
    // ClientHello draw the no_renegotiation warning, and the warning count starts again.
    Layer.ClearStateChanged();
    H.FComplete = true;
    C.FWarnings = 0;
}

}  // namespace tls
