/*
 * Runs the TLS 1.0 / SSL 3.0 connection over a record layer. TTLS_ContentLayer::Decode reads
 * records and routes each by kind: alerts to ProcessIncomingAlert, handshake fragments through
 * FAssembler to TTLS_HandshakeProtocol, ChangeCipherSpec to the record layer's pending state, and
 * application data to the caller. Encode writes application data only after the handshake has
 * finished. On a server every handshake message goes to TServerHandshake. On a client,
 * TTLS_HandshakeProtocol steps from ClientHello through ServerHelloDone, then sends its own
 * flight, ChangeCipherSpec and Finished, and checks the server's Finished. Helpers return an alert
 * code, where a value of 0 or more means failure, and Fail sends it as a fatal alert.
 */
#include "tls/TlsLayer.h"

#include <algorithm>
#include <cstring>

#include "crypto/ConstTime.h"
#include "crypto/SecUtils.h"
#include "mpint/MpECArith.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsServerHandshake.h"

namespace tls {

namespace {

// Warning alerts taken during one handshake before the peer is cut off.
constexpr int32_t kMaxHandshakeWarnings = 4;

// A suite matches an offered one only when both octets are equal.
bool Offered(const TCipherSuites& List, TCipherSuite S) {
    return std::any_of(List.begin(), List.end(), [&](const TCipherSuite& O) { return O.Hi == S.Hi && O.Lo == S.Lo; });
}

bool IsRSAKx(uint8_t Kx) { return Kx == kxRSA || Kx == kxRSAExport || Kx == kxRSAExport1024; }
bool IsEphemeralDHKx(uint8_t Kx) { return Kx == kxDHE || Kx == kxDHEExport || Kx == kxDHEExport1024; }

// The key family the server's certificate must carry for a suite.
uint8_t CertificateFamily(uint8_t Kx, uint8_t Sig) {
    // Fixed exchanges take the family from the exchange itself; every other exchange takes it from
    // the suite's signature. For example, kxDHE with sigRSA gives kfIF.
    switch (Kx) {
        case kxRSA: return kfIF;
        case kxDH: return kfDL;
        case kxECDH: return kfEC;
        default: return Sig == sigRSA ? kfIF : Sig == sigDSS ? kfDL : Sig == sigECDSA ? kfEC : kfNone;
    }
}

// The suite's server sends ServerKeyExchange: ephemeral and anonymous
// exchanges always, the export RSA suites when their key is too long.
bool KeyExchangeRequired(uint8_t Kx, uint8_t Sig) {
    return IsEphemeralDHKx(Kx) || Kx == kxECDHE || (Sig == sigAnon && (Kx == kxDH || Kx == kxECDH));
}

// The export RSA suites may send ServerKeyExchange but need not, so ServerHelloDone does not
// require one for them.
bool KeyExchangeAllowed(uint8_t Kx, uint8_t Sig) {
    return KeyExchangeRequired(Kx, Sig) || Kx == kxRSAExport || Kx == kxRSAExport1024;
}

// A CertificateRequest none of whose types the suite can answer.
constexpr int32_t kNoFittingCertificateType = 0x80028;

// May a client certificate of this requested type answer under the suite?
// Types: 1 rsa_sign, 2 dss_sign, 3 rsa_fixed_dh, 4 dss_fixed_dh, then the
// elliptic-curve ones (ecdsa_sign, rsa_fixed_ecdh, ecdsa_fixed_ecdh) as 5 to 7
// or under their registered codes 64 to 66.
bool CertificateTypeFits(uint8_t Kx, uint8_t Sig, uint8_t Type) {
    // The registered elliptic-curve codes fold onto 5 to 7: 64 becomes 5, 65 becomes 6 and 66
    // becomes 7.
    if (Type >= 64 && Type <= 66) Type = uint8_t(Type - 59);
    switch (Kx) {
        case kxRSA: case kxRSAExport: case kxRSAExport1024:
        case kxDHE: case kxDHEExport: case kxDHEExport1024: return Type == 1 || Type == 2;
        case kxDH: return Type >= 1 && Type <= 4;
        case kxECDH: return Type >= 5 && Type <= 7;
        // Under ECDHE, dss_sign (2) fits only when the suite does not sign with ECDSA.
        case kxECDHE: return Type == 1 || Type == 5 || (Type == 2 && Sig != sigECDSA);
        default: return false;
    }
}

}  // namespace

// ------------------------------------------------------------------ handshake

TTLS_HandshakeProtocol::TTLS_HandshakeProtocol(TTLS_ContentLayer& Connection) : FConnection(Connection) {
    // Only a server gets a TServerHandshake, and every message is handed to it. With FServer null,
    // this object runs the client side.
    if (Connection.FIsServer) FServer = std::make_unique<TServerHandshake>(*this);
}

TTLS_HandshakeProtocol::~TTLS_HandshakeProtocol() {
    // The negotiated parameters are wiped before the handshake state is cleared.
    FParams.Wipe();
    ResetHandshake();
}

// Clears the transcript, flags, chains, client key and any half-assembled message, so that a new
// ClientHello starts from an empty handshake.
void TTLS_HandshakeProtocol::ResetHandshake() {
    FLastType = 0;
    FTranscript.Messages.clear();
    FTranscript.Ssl2Hello.clear();
    FResumed = FExpectCCS = FCCSReceived = FComplete = FCertificateRequested = false;
    FHaveServerKey = FHaveSkeKey = false;
    FServerChain.clear();
    FClientChain.clear();
    FClientKey.reset();
    FKx = FSig = 0;
    FSuite = TCipherSuite{0, 0};
    FConnection.FAssembler.Clear();
    if (FServer) FServer->Reset();
}

// Always returns false. Callers ignore the result and return right after the call.
bool TTLS_HandshakeProtocol::Fail(int32_t Code, TSecret& Response) {
    FConnection.SendAlert(Code, Response, true);
    return false;
}

// Client-side order, judged against the last accepted type. Messages that only a server receives
// are always unexpected here, and a resumed handshake refuses every message from Certificate to
// ServerHelloDone. For example, CertificateRequest right after ServerHello fails, because L must
// be Certificate or ServerKeyExchange.
bool TTLS_HandshakeProtocol::IsUnexpected(uint8_t T) const {
    const uint8_t L = FLastType;
    switch (T) {
        case htClientHello: case htCertificateVerify: case htClientKeyExchange: return true;
        case htServerHello: return L != htClientHello || FComplete;
        case htCertificate: return L != htServerHello || FResumed;
        case htServerKeyExchange: return (L != htServerHello && L != htCertificate) || FResumed;
        case htCertificateRequest: return (L != htCertificate && L != htServerKeyExchange) || FResumed;
        case htServerHelloDone:
            return (L != htServerHello && L != htCertificate && L != htServerKeyExchange &&
                    L != htCertificateRequest) || FResumed;
        // Finished only after the server's ChangeCipherSpec of this handshake.
        case htFinished: return !FCCSReceived || FComplete;
        // HelloRequest never reaches this point. Other unlisted types pass, are added to the
        // transcript, and are then ignored by the dispatch switch.
        default: return false;
    }
}

void TTLS_HandshakeProtocol::ClientSendClientHello(TSecret& Response) {
    ResetHandshake();
    TInternalClientHello Hello;
    FillHelloRandom(Hello.Random);
    // The client random is kept in FParams for deriving keys and computing Finished.
    std::memcpy(FParams.ClientRandom, Hello.Random, 32);
    // A session is offered only when its master secret is at hand: a server
    // that resumed it would otherwise find a client that cannot.
    const std::string& Sid = FConnection.SessionID;
    TSecret Master;
    // Sid refers to FConnection.SessionID. Clearing it therefore also makes the offered id empty,
    // with Length 0.
    if (!Sid.empty() && FConnection.OnResumeSession && FConnection.OnResumeSession(Sid, Master) && Master.size() == 48)
        std::memcpy(FParams.MasterSecret, Master.data(), 48);
    else
        FConnection.SessionID.clear();
    // An id longer than 32 octets is cut to its first 32.
    Hello.SessionID.Length = uint8_t(std::min<size_t>(Sid.size(), 32));
    std::memcpy(Hello.SessionID.Bytes, Sid.data(), Hello.SessionID.Length);
    // Any requested version other than SSL 3.0 is offered as TLS 1.0.
    Hello.VersionMinor = FConnection.OfferedVersionMinor == verSsl30 ? verSsl30 : verTls10;
    Hello.CipherSuites = FConnection.CipherSuites;
    Hello.CompressionMethods = FConnection.CompressionMethods;
    TSecret Msg = EncodeClientHello(Hello);
    // The transcript holds each full encoded message, header included, as Finished and
    // CertificateVerify are computed over it.
    FTranscript.Messages.push_back(Msg);
    FLastType = htClientHello;
    const int32_t Alert = FConnection.FRecordLayer.RecordLayerWriteAll(Msg.data(), int32_t(Msg.size()), rkHandshake, Response);
    if (Alert >= 0) Fail(Alert, Response);
}

void TTLS_HandshakeProtocol::ProcessSsl2Hello(const TSecret& Record, TSecret& Response) {
    if (FServer)
        FServer->ProcessSsl2Hello(Record, Response);
    else
        Fail(alUnexpectedMessage, Response);
}

void TTLS_HandshakeProtocol::ProcessHandshakeMessage(const TSecret& Message, TSecret& Response) {
    // A HelloRequest with an empty body that comes before any handshake message, on an unencrypted
    // connection that allows dual sockets, makes this server switch to the client role.
    if (FServer && Message[0] == htHelloRequest && FConnection.AllowDualSockets && FLastType == 0 &&
        !FConnection.Encrypted() && Message.size() == kHandshakeHeaderSize) {
        // The peer serves this connection: from here on this side is its client.
        FServer.reset();
        FConnection.BecomeClient();
        ClientSendClientHello(Response);
        return;
    }
    if (FServer) {
        FServer->ProcessMessage(Message, Response);
        return;
    }
    const uint8_t T = Message[0];
    // Body skips the handshake header, and L is the length of the body alone.
    const uint8_t* Body = Message.data() + kHandshakeHeaderSize;
    const int32_t L = int32_t(Message.size()) - kHandshakeHeaderSize;
    if (T == htHelloRequest) {
        // Ignored while a handshake runs; a new one on a finished connection
        // is declined with a warning (no renegotiation).
        if (FComplete) FConnection.SendAlert(alNoRenegotiation, Response, false);
        // HelloRequest is never added to the transcript, and a non-empty body is a decode error.
        if (L != 0) Fail(alDecodeError, Response);
        return;
    }
    if (IsUnexpected(T)) {
        Fail(alUnexpectedMessage, Response);
        return;
    }
    // Finished is left out here. ProcessFinished computes the expected value over the messages
    // before it and adds the message only after it matches.
    if (T != htFinished) {
        FTranscript.Messages.push_back(Message);
        FLastType = T;
    }
    switch (T) {
        case htServerHello: ProcessServerHello(Body, L, Response); break;
        case htCertificate: ProcessServerCertificate(Body, L, Response); break;
        case htServerKeyExchange: ProcessServerKeyExchange(Body, L, Response); break;
        case htCertificateRequest: ProcessCertificateRequest(Body, L, Response); break;
        case htServerHelloDone: ProcessServerHelloDone(L, Response); break;
        case htFinished: ProcessFinished(Message, Response); break;
        default: break;
    }
}

void TTLS_HandshakeProtocol::ProcessServerHello(const uint8_t* Body, int32_t Length, TSecret& Response) {
    TInternalClientHello Hello;
    if (int32_t A = DecodeServerHello(Body, Length, Hello); A >= 0) {
        Fail(A, Response);
        return;
    }
    // The server must pick a version, suite and compression of the offer.
    uint8_t Bulk = 0, Mac = 0, Kx = 0, Sig = 0;
    // The server's single chosen suite is decoded into the first list entry.
    const TCipherSuite Suite = Hello.CipherSuites[0];
    // Refused: a major version that differs, a minor version above TLS 1.0, a suite or compression
    // method that was not offered, a suite that cannot be decoded, and a null bulk cipher.
    if (Hello.VersionMajor != verMajor || Hello.VersionMinor > verTls10 ||
        !Offered(FConnection.CipherSuites, Suite) ||
        std::find(FConnection.CompressionMethods.begin(), FConnection.CompressionMethods.end(),
                  Hello.CompressionMethods[0]) == FConnection.CompressionMethods.end() ||
        !DecodeCipherSuite(Suite.Hi, Suite.Lo, Bulk, Mac, Kx, Sig) || Bulk == bcNull) {
        Fail(alIllegalParameter, Response);
        return;
    }
    // SSL 3.0 keys only its old ciphers with MD5 or SHA-1 MACs: any other
    // suite could not be keyed at ChangeCipherSpec.
    if (Hello.VersionMinor == verSsl30) {
        const TBulkCipherInfo* Info = BulkCipherInfo(Bulk);
        if (!Info || !Info->Ssl3 || (Mac != macSHA1 && Mac != macMD5)) {
            Fail(alClientSsl3SuiteNotKeyable, Response);
            return;
        }
    }
    FVersionMinor = Hello.VersionMinor;
    // The record layer takes the negotiated version for later records.
    FConnection.FRecordLayer.VersionMinor = FVersionMinor;
    FParams.Entity = 1;
    std::memcpy(FParams.ServerRandom, Hello.Random, 32);
    FParams.CompressionMethod = Hello.CompressionMethods[0];
    FParams.BulkCipher = Bulk;
    FParams.MacAlgorithm = Mac;
    FKx = Kx;
    FSig = Sig;
    FSuite = Suite;
    const std::string ServerSid(reinterpret_cast<const char*>(Hello.SessionID.Bytes), Hello.SessionID.Length);
    // Resumed when the server repeats the id offered with a known master secret.
    FResumed = !FConnection.SessionID.empty() && ServerSid == FConnection.SessionID;
    FConnection.SessionID = ServerSid;
    // The offer is narrowed to the negotiated suite and compression, so any later ClientHello from
    // this connection offers only these.
    FConnection.CipherSuites = {Suite};
    FConnection.CompressionMethods = {Hello.CompressionMethods[0]};
    // A resumed handshake goes straight to the server's ChangeCipherSpec.
    if (FResumed) FExpectCCS = true;
}

void TTLS_HandshakeProtocol::ProcessServerCertificate(const uint8_t* Body, int32_t Length, TSecret& Response) {
    if (FSig == sigAnon) {
        Fail(alUnexpectedMessage, Response);
        return;
    }
    if (int32_t A = DecodeCertificateList(Body, Length, FServerChain); A >= 0) {
        Fail(A, Response);
        return;
    }
    if (FServerChain.empty()) {
        Fail(alBadCertificate, Response);
        return;
    }
    if (FConnection.OnCheckServerChain) {
        if (int32_t A = FConnection.OnCheckServerChain(FServerChain); A >= 0) {
            Fail(A, Response);
            return;
        }
    }
    std::vector<int32_t> Warnings;
    // With usage checks off, Usage stays -1 and the check passes. Any warnings are sent as warning
    // alerts before a possible fatal one.
    const int32_t Usage = FConnection.CheckCertificateUsage
                              ? CheckServerCertificate(FServerChain[0], FKx, FVersionMinor, FConnection.NamesToCheck,
                                                       Warnings)
                              : -1;
    for (int32_t W : Warnings) FConnection.SendAlert(W, Response, false);
    if (Usage >= 0) {
        Fail(Usage, Response);
        return;
    }
    // The leaf key must be readable and belong to the family the suite needs.
    if (!FConnection.CertificateKeyReader || !FConnection.CertificateKeyReader(FServerChain[0], FServerKey) ||
        FServerKey.Family != CertificateFamily(FKx, FSig)) {
        Fail(alBadCertificate, Response);
        return;
    }
    FHaveServerKey = true;
}

void TTLS_HandshakeProtocol::ProcessServerKeyExchange(const uint8_t* Body, int32_t Length, TSecret& Response) {
    // A suite that signs its exchange needs the certificate to check it with.
    if (!KeyExchangeAllowed(FKx, FSig) || (FSig != sigAnon && !FHaveServerKey)) {
        Fail(alUnexpectedMessage, Response);
        return;
    }
    TInternalServerKeyExchange Ske;
    if (int32_t A = DecodeServerKeyExchange(FKx, Body, Length, Ske); A >= 0) {
        Fail(A, Response);
        return;
    }
    // Checks the exchange's signature with the certificate key. The key FSkeKey taken from it is
    // later preferred over the certificate key for ClientKeyExchange.
    if (int32_t A = VerifyServerKeyExchange(Ske, FSig, FServerKey, FParams); A >= 0) {
        Fail(A, Response);
        return;
    }
    if (int32_t A = ServerKeyFromKeyExchange(Ske, FSkeKey); A >= 0) {
        Fail(A, Response);
        return;
    }
    FHaveSkeKey = true;
}

void TTLS_HandshakeProtocol::ProcessCertificateRequest(const uint8_t* Body, int32_t Length, TSecret& Response) {
    if (FSig == sigAnon) {
        Fail(alUnexpectedMessage, Response);
        return;
    }
    TInternalCertificateRequest Request;
    if (int32_t A = DecodeCertificateRequest(Body, Length, Request); A >= 0) {
        Fail(A, Response);
        return;
    }
    FCertificateRequested = true;
    std::vector<uint8_t> Types;
    // Only the requested types the suite can answer are passed to the selection hook.
    for (uint8_t T : Request.CertificateTypes)
        if (CertificateTypeFits(FKx, FSig, T)) Types.push_back(T);
    // A request that lists types, none of which fit, is fatal. An empty type list passes through
    // with Types empty.
    if (Types.empty() && !Request.CertificateTypes.empty()) {
        Fail(kNoFittingCertificateType, Response);
        return;
    }
    FClientChain.clear();
    FClientKey = std::make_unique<TTLSPrivateKey>();
    // If there is no hook, the hook declines, or it returns an empty chain, no client certificate
    // is used. ServerHelloDone then answers with an empty list or, under SSL 3.0, a no_certificate
    // warning.
    if (!FConnection.OnSelectClientCertificate ||
        !FConnection.OnSelectClientCertificate(Types, Request.CANames, FClientChain, *FClientKey) ||
        FClientChain.empty()) {
        FClientChain.clear();
        FClientKey.reset();
    }
}

void TTLS_HandshakeProtocol::ProcessServerHelloDone(int32_t Length, TSecret& Response) {
    if (Length != 0) {
        Fail(alDecodeError, Response);
        return;
    }
    // Every message the suite needs must have come: the certificate of a
    // signed or static exchange, the key exchange of an ephemeral one.
    const bool NeedsCertificate = FSig != sigAnon || IsRSAKx(FKx);
    if ((NeedsCertificate && !FHaveServerKey) || (KeyExchangeRequired(FKx, FSig) && !FHaveSkeKey)) {
        Fail(alUnexpectedMessage, Response);
        return;
    }
    TSecret Out;
    // With an own certificate: its key either takes part in a fixed exchange
    // (an EC key on the curve of the server's key in a fixed-ECDH suite, a DH
    // key of the server's own domain) or proves itself by CertificateVerify.
    bool Static = false, Verify = false;
    if (FCertificateRequested && FClientKey) {
        TTLSPublicKey Own;
        // The certificate chosen for the client must carry a key of the same family as the private
        // key.
        if (!FConnection.CertificateKeyReader || !FConnection.CertificateKeyReader(FClientChain[0], Own) ||
            Own.Family != FClientKey->Family) {
            Fail(alInternalError, Response);
            return;
        }
        // A fixed exchange happens only when the server sent no ServerKeyExchange.
        Static = FHaveServerKey && !FHaveSkeKey &&
                 ((FKx == kxECDH && Own.Family == kfEC && FServerKey.Family == kfEC &&
                   mpint::ECCurvesEqual(FClientKey->EC.Curve, FServerKey.EC.Curve)) ||
                  (FKx == kxDH && Own.Family == kfDL && FServerKey.Family == kfDL &&
                   pubkey::DLSameDomain(FClientKey->DL.Domain, FServerKey.DL.Domain)));
        // Under SSL 3.0 an EC client key sends no CertificateVerify.
        Verify = !Static && (Own.Family != kfEC || FVersionMinor != verSsl30);
        TSecret Cert = EncodeCertificateList(FClientChain);
        FTranscript.Messages.push_back(Cert);
        Out.insert(Out.end(), Cert.begin(), Cert.end());
    } else if (FCertificateRequested) {
        // No own certificate fits: TLS answers with an empty list, SSL 3.0
        // with its no_certificate warning.
        if (FVersionMinor == verSsl30) {
            FConnection.SendAlert(alNoCertificate, Response, false);
        } else {
            TSecret Empty = EncodeCertificateList({});
            FTranscript.Messages.push_back(Empty);
            Out.insert(Out.end(), Empty.begin(), Empty.end());
        }
    }
    TSecret Cke;
    // An ephemeral key from ServerKeyExchange takes precedence over the certificate key.
    const TTLSPublicKey& Key = FHaveSkeKey ? FSkeKey : FServerKey;
    const int32_t KxAlert = Static ? ClientStaticKeyExchange(*FClientKey, FServerKey, FParams, FVersionMinor, Cke)
                                   : ClientKeyExchange(Key, FParams, FVersionMinor, Cke, FConnection.OfferedVersionMinor);
    if (KxAlert >= 0) {
        Fail(KxAlert, Response);
        return;
    }
    FTranscript.Messages.push_back(Cke);
    FLastType = htClientKeyExchange;
    Out.insert(Out.end(), Cke.begin(), Cke.end());
    if (Verify) {
        // Signed over every message so far, this exchange included.
        TSecret Cv;
        if (SignCertificateVerify(*FClientKey, FParams, FTranscript, FVersionMinor, Cv) >= 0) {
            Fail(alInternalError, Response);
            return;
        }
        FTranscript.Messages.push_back(Cv);
        FLastType = htCertificateVerify;
        Out.insert(Out.end(), Cv.begin(), Cv.end());
    }
    // The client's private key is released as soon as this flight no longer needs it.
    FClientKey.reset();
    // Certificate, ClientKeyExchange and CertificateVerify go out in a single write.
    const int32_t Alert = FConnection.FRecordLayer.RecordLayerWriteAll(Out.data(), int32_t(Out.size()), rkHandshake, Response);
    if (Alert >= 0) {
        Fail(Alert, Response);
        return;
    }
    SendChangeCipherSpecAndFinished(Response);
    // A failed write clears Active, and then no ChangeCipherSpec is expected.
    if (FConnection.Active) FExpectCCS = true;
}

void TTLS_HandshakeProtocol::SendChangeCipherSpecAndFinished(TSecret& Response) {
    TTLS_RecordLayer& Layer = FConnection.FRecordLayer;
    // The negotiated parameters become the pending state before the ChangeCipherSpec record is
    // written.
    Layer.Pending() = FParams;
    Layer.SetPendingReady(true);
    const uint8_t One = 1;
    int32_t Alert = alNone;
    Layer.RecordLayerWrite(&One, 1, rkChangeCipherSpec, Alert, Response);
    if (Alert >= 0) {
        Fail(Alert, Response);
        return;
    }
    const bool IsClient = !FConnection.FIsServer;
    // Finished covers every earlier message of the transcript. It is then added, so that in a full
    // handshake the server's Finished, checked in ProcessFinished, covers the client's Finished
    // too.
    TSecret Fin = FVersionMinor == verSsl30 ? Ssl3Finished(FParams, FTranscript, IsClient)
                                            : TlsFinished(FParams, FTranscript, IsClient);
    FTranscript.Messages.push_back(Fin);
    FLastType = htFinished;
    Alert = Layer.RecordLayerWriteAll(Fin.data(), int32_t(Fin.size()), rkHandshake, Response);
    if (Alert >= 0) Fail(Alert, Response);
}

void TTLS_HandshakeProtocol::ProcessFinished(const TSecret& Message, TSecret& Response) {
    // The message must hold at least the header and 12 octets of verify data.
    if (Message.size() < size_t(kHandshakeHeaderSize + 12)) {
        Fail(alIllegalParameter, Response);
        return;
    }
    const TSecret Expected = FVersionMinor == verSsl30 ? Ssl3Finished(FParams, FTranscript, false)
                                                       : TlsFinished(FParams, FTranscript, false);
    // The whole message, header included, is compared with the expected one in constant time.
    if (Expected.size() != Message.size() || !crypto::CTMemEq(Expected.data(), Message.data(), Expected.size())) {
        Fail(alDecryptError, Response);
        return;
    }
    FTranscript.Messages.push_back(Message);
    FLastType = htFinished;
    // A resumed session: the server finished first, the client follows.
    if (FResumed) SendChangeCipherSpecAndFinished(Response);
    // The handshake is complete only while the connection is still active. The warning count
    // starts again for the next handshake.
    if (!FConnection.Active) return;
    FConnection.FRecordLayer.ClearStateChanged();
    FComplete = true;
    FConnection.FWarnings = 0;
}

// ------------------------------------------------------------------ connection

TTLS_ContentLayer::TTLS_ContentLayer(bool IsServer) : Active(IsServer), FIsServer(IsServer), FRecordLayer(IsServer) {
    // Forwards the record layer's ChangeCipherSpec event to the connection's own hook.
    FRecordLayer.SetChangeCipherSpecEvent([this](TTLS_RecordLayer&) {
        if (OnChangeCipherSpec) OnChangeCipherSpec(*this);
    });
    // Without a hook of the connection the record is internal_error; bytes
    // the hook refuses are a compression fault of their own.
    FRecordLayer.OnCompress = [this](const uint8_t* In, int32_t Count, TSecret& Out) {
        return !OnCompress ? alInternalError : OnCompress(*this, In, Count, Out) ? alNone : alInternalError;
    };
    FRecordLayer.OnDecompress = [this](const uint8_t* In, int32_t Count, TSecret& Out) {
        return !OnDecompress ? alInternalError : OnDecompress(*this, In, Count, Out) ? alNone : alDecompressionFailure;
    };
}

// With no handshake object yet, the parameters keep their defaults.
TTLSSessionParams TTLS_ContentLayer::SessionParams() const {
    TTLSSessionParams P;
    if (!FHandshake) return P;
    const TCipherSuite S = FHandshake->Suite();
    P.SuiteHi = S.Hi;
    P.SuiteLo = S.Lo;
    P.VersionMinor = FHandshake->VersionMinor();
    P.Compression = FHandshake->Params().CompressionMethod;
    return P;
}

TTLS_ContentLayer::~TTLS_ContentLayer() {
    // The hook is moved out and cleared, so it runs at most once.
    if (auto Event = std::move(OnRelease)) {
        OnRelease = nullptr;
        try {
            Event(*this);
        } catch (...) {
            // A destructor raises nothing; the owner is going anyway.
        }
    }
}

// Only a server accepts. It returns the number of octets the HelloRequest added to Response, or -1
// on a client.
int32_t TTLS_ContentLayer::Accept(TSecret& Response) {
    if (!FIsServer) return -1;
    // A bare handshake header with zero body length.
    static constexpr uint8_t kHelloRequest[kHandshakeHeaderSize] = {htHelloRequest, 0, 0, 0};
    const size_t Before = Response.size();
    int32_t Alert = alNone;
    FRecordLayer.RecordLayerWrite(kHelloRequest, kHandshakeHeaderSize, rkHandshake, Alert, Response);
    if (Alert >= 0) SendAlert(Alert, Response, true);
    return int32_t(Response.size() - Before);
}

void TTLS_ContentLayer::BecomeClient() {
    FIsServer = false;
    FRecordLayer.IsServer = false;
}

int32_t TTLS_ContentLayer::Connect(TSecret& Response) {
    if (FIsServer) return -1;
    const size_t Before = Response.size();
    // The handshake object is reused on a later Connect, and ClientSendClientHello resets it.
    if (!FHandshake) FHandshake = std::make_unique<TTLS_HandshakeProtocol>(*this);
    Active = true;
    FWarnings = 0;
    FHandshake->ClientSendClientHello(Response);
    return int32_t(Response.size() - Before);
}

int32_t TTLS_ContentLayer::SendAlert(int32_t Code, TSecret& Response, bool Fatal) {
    // The hook sees every code, negative ones included. A negative code sends nothing.
    if (OnOutgoingAlert) OnOutgoingAlert(*this, Fatal, Code);
    if (Code < 0) return 0;
    // close_notify and the warning-only codes always go at level 1.
    const uint8_t Level = AlertLevelOf(Code) == alWarning ? alWarning : Fatal ? alFatal : alWarning;
    // A fatal alert or close_notify ends the connection for further Decode and Encode.
    if (Level == alFatal || (Code & 0xFF) == alCloseNotify) Active = false;
    LastAlertCode = Code;
    // Only the low octet of Code goes on the wire, so internal codes above 255 are sent by their
    // low octet.
    const uint8_t Bytes[2] = {Level, uint8_t(Code & 0xFF)};
    const size_t Before = Response.size();
    int32_t Alert = alNone;
    FRecordLayer.RecordLayerWrite(Bytes, 2, rkAlert, Alert, Response);
    return int32_t(Response.size() - Before);
}

int32_t TTLS_ContentLayer::Close(TSecret& Response) { return SendAlert(alCloseNotify, Response, false); }

int32_t TTLS_ContentLayer::Encode(const uint8_t* Source, int32_t Count, TSecret& Response) {
    // Application data is written only under a write cipher state, after the handshake, on an
    // active connection, and -1 is returned otherwise.
    if (!FRecordLayer.WriteProtected() || !HandshakeComplete() || !Active) return -1;
    const size_t Before = Response.size();
    const int32_t Alert = FRecordLayer.RecordLayerWriteAll(Source, Count, rkApplicationData, Response);
    if (Alert >= 0) SendAlert(Alert, Response, true);
    return int32_t(Response.size() - Before);
}

void TTLS_ContentLayer::ProcessIncomingAlert(const TSecret& Fragment, TSecret& Response) {
    // An alert record must hold exactly a level octet and a code octet.
    if (Fragment.size() != 2) {
        SendAlert(alDecodeError, Response, true);
        return;
    }
    bool Fatal = Fragment[0] != alWarning;
    LastAlertCode = Fragment[1];
    if (OnIncomingAlert) OnIncomingAlert(*this, Fatal, Fragment[1]);
    // A fatal alert from the peer stops the connection without any reply.
    if (Fragment[0] != alWarning) {
        Active = false;
    } else if (Fragment[1] == alCloseNotify) {
        // The peer closes: answer in kind and stop.
        SendAlert(alCloseNotify, Response, false);
    } else if (FHandshake && FHandshake->Running() && ++FWarnings > kMaxHandshakeWarnings) {
        SendAlert(alUnexpectedMessage, Response, true);
    }
}

void TTLS_ContentLayer::ProcessHandshakeRecord(const TSecret& Fragment, TSecret& Response) {
    // An empty handshake record is accepted only while a message is still being assembled.
    if (Fragment.empty() && !FAssembler.Partial()) {
        SendAlert(alUnexpectedMessage, Response, true);
        return;
    }
    if (int32_t A = FAssembler.Feed(Fragment.data(), int32_t(Fragment.size())); A >= 0) {
        SendAlert(A, Response, true);
        return;
    }
    TSecret Message;
    // Assembling stops as soon as a message leaves the connection inactive.
    while (Active && FAssembler.Next(Message)) {
        // A handshake type with its high bit set is refused.
        if (Message[0] & 0x80) {
            SendAlert(alDecodeError, Response, true);
            return;
        }
        if (!FHandshake) FHandshake = std::make_unique<TTLS_HandshakeProtocol>(*this);
        FHandshake->ProcessHandshakeMessage(Message, Response);
    }
}

int32_t TTLS_ContentLayer::Decode(const uint8_t* Source, int32_t Count, TSecret& Data, TSecret& Response) {
    const size_t DataBefore = Data.size(), ResponseBefore = Response.size();
    TSecret Fragment;
    // Every record kind except application data leaves its plain fragment here for the switch
    // below.
    TRecordSink Sink = [&Fragment](const uint8_t* D, int32_t N) {
        Fragment.assign(D, D + N);
        return N;
    };
    // Application data goes from the decrypted record straight to Data; data
    // before the handshake's end is refused below and kept nowhere.
    bool EarlyData = false;
    TRecordSink AppSink = [this, &Data, &EarlyData](const uint8_t* D, int32_t N) {
        if (HandshakeComplete())
            Data.insert(Data.end(), D, D + N);
        else
            EarlyData = true;
        return N;
    };
    // The sinks are ordered by record kind, with application data last.
    const TRecordSinks Sinks{Sink, Sink, Sink, AppSink};
    while (Active && Count > 0) {
        // A server's first read may be a hello in SSL 2.0 format.
        const bool FirstRead = FIsServer && (!FHandshake || FHandshake->LastType() == 0) && !FAssembler.Partial();
        int32_t Used = 0, Kind = FirstRead ? rkHandshake : rkNone, Alert = alNone;
        Fragment.clear();
        // The records of the first ClientHello may carry any 3.x version.
        FRecordLayer.AcceptAnyRecordVersion(FIsServer && (!FHandshake || FHandshake->LastType() == 0));
        FRecordLayer.RecordLayerRead(Source, Count, Used, Kind, Alert, Sinks);
        Source += Used;
        Count -= Used;
        // The SSL 2.0 hello is handed over whole, and reading goes on with the rest of Source.
        if (Alert == alSsl2Hello) {
            if (!FHandshake) FHandshake = std::make_unique<TTLS_HandshakeProtocol>(*this);
            FHandshake->ProcessSsl2Hello(Fragment, Response);
            continue;
        }
        if (Alert >= 0) {
            // Nothing read and nothing consumed means the input holds no complete record yet, so
            // reading stops without an alert.
            if (Alert != alNothingRead || Used > 0) SendAlert(Alert, Response, true);
            break;
        }
        // A handshake message may not be broken by a record of another type.
        if (Kind != rkNone && Kind != rkHandshake && FAssembler.Partial()) {
            SendAlert(alUnexpectedMessage, Response, true);
            break;
        }
        switch (Kind) {
            case rkChangeCipherSpec:
                // The peer's ChangeCipherSpec must be expected and must consist of the single
                // octet 1. The handshake's parameters then become the pending state, the read side
                // is activated, and the handshake is told, which allows Finished.
                if (!FHandshake || !FHandshake->ChangeCipherSpecExpected()) {
                    SendAlert(alUnexpectedMessage, Response, true);
                } else if (Fragment.size() != 1 || Fragment[0] != 1) {
                    SendAlert(alDecodeError, Response, true);
                } else {
                    FRecordLayer.Pending() = FHandshake->Params();
                    FRecordLayer.SetPendingReady(true);
                    if (int32_t A = FRecordLayer.ActivateCipherState(true); A >= 0)
                        SendAlert(A, Response, true);
                    else
                        FHandshake->ChangeCipherSpecReceived();
                }
                break;
            case rkAlert: ProcessIncomingAlert(Fragment, Response); break;
            case rkHandshake: ProcessHandshakeRecord(Fragment, Response); break;
            case rkApplicationData:
                // Application data that arrives before the handshake is complete is fatal.
                if (EarlyData) SendAlert(alUnexpectedMessage, Response, true);
                break;
            default: break;
        }
    }
    // Returns the number of octets added to Data and Response together.
    return int32_t(Data.size() - DataBefore + Response.size() - ResponseBefore);
}

}  // namespace tls
