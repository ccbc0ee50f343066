/*
 * Runs TLS sessions over raw connections: TAbstractTLSSocket drives the handshake, decoding and
 * encoding through a connection object obtained from the TLS server it is registered with.
 * TCustomTLSKestSock supplies the raw connect, receive, send and shutdown over a block socket, and
 * TTLSKestSockSlave runs the server-side handshake over an existing handle. Network bytes land in
 * FRaw and are decoded into FReceived, which is read out through FReadPos. Reply bytes in
 * FResponse are sent back at once, and application data gathers in FSendBuffer until a flush
 * encodes and sends it. Every SetConnected(false) also unlinks the server, so a dropped connection
 * never stays registered.
 */
#include "tls/TlsKestSock.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace tls {

namespace {
// Most bytes taken from the network in one receive.
constexpr int32_t kReceiveChunk = 256 * 1024;
}  // namespace

// ------------------------------------------------------------------ abstract socket

TAbstractTLSSocket::TAbstractTLSSocket() = default;

// The connection object is released first so that SetTLSServer finds no layer to take and asks the
// old server to close this SocketID with TLSClose before unregistering.
TAbstractTLSSocket::~TAbstractTLSSocket() {
    // The derived classes have gone: only the server link is undone here.
    FContentLayer.reset();
    SetTLSServer(nullptr);
}

// FEncrypted is cleared only when the flag actually changes to false, but every false call unlinks
// the server, even when the socket was already disconnected.
void TAbstractTLSSocket::SetConnected(bool Value) {
    if (Value != FConnected) {
        if (!Value) FEncrypted = false;
        FConnected = Value;
    }
    if (!Value) SetTLSServer(nullptr);
}

void TAbstractTLSSocket::SetTLSServer(TCustomTLSInternalServer* Server) {
    // The layer is moved out even when Server equals FTLSServer, so any call releases the current
    // connection object on return.
    TTLSLayerRef Taken = std::move(FContentLayer);
    if (Server != FTLSServer) {
        FEncrypted = false;
        if (FTLSServer) {
            FTLSServer->UnregisterSocket(this);
            // With no connection object held, the server still keeps its own state for this
            // SocketID, so it is closed there.
            if (!Taken) {
                int32_t Alert = 0;
                FTLSServer->TLSClose(SocketID, nullptr, Alert);
            }
        } else {
            SocketID = 0;
        }
        FTLSServer = Server;
        if (Server) Server->RegisterSocket(this);
    }
    // The connection object taken out is released.
}

// A null layer clears the session ID and suites, so the next TlsSocketConnect does a full
// handshake instead of a resume; otherwise role, suites and session ID are copied from the layer.
void TAbstractTLSSocket::SetContentLayer(TTLSLayerRef Layer) {
    FContentLayer = std::move(Layer);
    if (!FContentLayer) {
        SessionID.clear();
        CipherSuites.clear();
        return;
    }
    ConnectionEnd = FContentLayer->SecurityParams().Entity;
    CipherSuites = FContentLayer->CipherSuites;
    SessionID = FContentLayer->SessionID;
}

void TAbstractTLSSocket::Connect() {
    // After the handshake the socket keeps receiving, each wait being Timeout, until it is
    // encrypted, dropped or timed out.
    TlsSocketConnect();
    while (FConnected && !FEncrypted && !FTimedOut) TlsSocketReceive(int32_t(Timeout));
}

void TAbstractTLSSocket::Close() { TlsSocketClose(); }
void TAbstractTLSSocket::Receive(int32_t WaitMs) { TlsSocketReceive(WaitMs); }
void TAbstractTLSSocket::Send() { TlsSocketSend(); }

// Each step swallows std::exception, so a failing close still reaches the raw disconnect and the
// unlinking. The second FConnected check matters because TlsSocketClose normally drops the
// connection itself.
void TAbstractTLSSocket::Release() {
    if (FConnected) {
        try {
            TlsSocketClose();
        } catch (const std::exception&) {
        }
    }
    if (FConnected) {
        try {
            RawDisconnect();
        } catch (const std::exception&) {
        }
        SetConnected(false);
    }
    SetTLSServer(nullptr);
}

// Reads the connection object's state after each decode or encode, and a missing or inactive
// object drops the connection. FEncrypted needs both encryption and a completed handshake. The
// first switch to encrypted while registered records the leading certificates and tells CorvexII,
// once per handshake because of FEstablished.
void TAbstractTLSSocket::TlsSocketRefreshState() {
    if (!FContentLayer) {
        SetConnected(false);
        RawDisconnect();
        return;
    }
    if (FContentLayer->Active) {
        const bool Was = FEncrypted;
        FEncrypted = FContentLayer->Encrypted() && FContentLayer->HandshakeComplete();
        SessionID = FContentLayer->SessionID;
        if (FEncrypted && !Was && !FEstablished && FTLSServer) {
            FEstablished = true;
            const std::vector<std::string> Chain = FContentLayer->ServerChain();
            FPeerCertificate = Chain.empty() ? std::string() : Chain.front();
            const std::vector<std::string>& Client = FContentLayer->ClientCertificates;
            FClientCertificate = Client.empty() ? std::string() : Client.front();
            FTLSServer->CorvexII().SessionEstablished(*FContentLayer);
        }
    } else {
        SetConnected(false);
        RawDisconnect();
    }
}

bool TAbstractTLSSocket::HandshakeWait(uint32_t Start, int32_t& Wait) {
    // Unsigned subtraction keeps Elapsed right across a wrap of the tick counter.
    const uint32_t Elapsed = platform::GetTickCount() - Start;
    if (Elapsed > Timeout) {
        RawDisconnect();
        SetConnected(false);
        FTimedOut = true;
        return false;
    }
    // Example: Timeout 20000, IOTimeout 60000 and 5000 ms elapsed give Wait = min(15000, 60000) =
    // 15000. An IOTimeout of 0 or less counts as 1, and Elapsed equal to Timeout still passes with
    // a wait of 0.
    Wait = int32_t(std::min<uint32_t>(Timeout - Elapsed, uint32_t(std::max(IOTimeout, 1))));
    return true;
}

// Resets the per-handshake state and connects raw. It then has the server produce the first
// handshake bytes, as a resume when a session ID and exactly one suite remain. It fetches the
// connection object created for SocketID, fills in the names to check per the VerifyServerName
// options, and sends.
void TAbstractTLSSocket::TlsSocketConnect() {
    FContentLayer.reset();
    FPeerCertificate.clear();
    FClientCertificate.clear();
    FTimedOut = false;
    FEstablished = false;
    FLastAlertCode = 0;
    RawConnect();
    if (!FConnected || !FTLSServer) return;
    try {
        FResponse.clear();
        if (!SessionID.empty() && CipherSuites.size() == 1)
            FTLSServer->TLSConnectResume(SocketID, SessionID, FLastAlertCode, FResponse, CipherSuites);
        else
            FTLSServer->TLSConnect(SocketID, FResponse, FLastAlertCode);
        // The socket drives its connection object itself from here on.
        TTLSLayerRef Layer;
        FTLSServer->CorvexII().FindTLSClient(SocketID, Layer);
        if (!Layer) {
            SetConnected(false);
            return;
        }
        const TVerifyServerName Kinds = FTLSServer->Options().VerifyServerName();
        Layer->NamesToCheck.IPAddress = Kinds.Contains(vsnIP) ? IPToCheck : std::string();
        Layer->NamesToCheck.DNSName = Kinds.Contains(vsnDNS) ? DNSNameToCheck : std::string();
        Layer->NamesToCheck.URI = Kinds.Contains(vsnURI) ? URIToCheck : std::string();
        FContentLayer = std::move(Layer);
    } catch (...) {
        SetConnected(false);
        throw;
    }
    if (!RawSend(FResponse)) {
        SetConnected(false);
        return;
    }
    const uint32_t Start = platform::GetTickCount();
    bool Done = false;
    int32_t Wait = 0;
    // Empty receives just loop back, so HandshakeWait ends the loop once Timeout has passed.
    while (FConnected && !Done && HandshakeWait(Start, Wait)) {
        const int32_t N = RawReceive(FRaw, Wait);
        if (N <= 0) continue;
        try {
            FResponse.clear();
            FContentLayer->Decode(FRaw.data(), N, FReceived, FResponse);
            FLastAlertCode = FContentLayer->LastAlertCode;
            if (!FResponse.empty()) {
                // A reply produced while an alert code is set is still sent, and then the loop
                // ends.
                Done = FLastAlertCode != 0;
                RawSend(FResponse);
            }
            TlsSocketRefreshState();
        } catch (...) {
            SetConnected(false);
            throw;
        }
        Done = Done || FEncrypted || !FConnected;
    }
    // A handshake ending with an alert on a still-open connection discards the session, so the
    // next connect does not try to resume it.
    if (FConnected && FLastAlertCode != 0) {
        SetContentLayer(nullptr);
        RawDisconnect();
        SetConnected(false);
    }
}

void TAbstractTLSSocket::TlsSocketReceive(int32_t WaitMs) {
    if (!FConnected || !FContentLayer) return;
    const int32_t N = RawReceive(FRaw, WaitMs);
    if (N <= 0) return;
    try {
        // Everything taken: the buffer starts afresh, keeping its storage.
        if (FReadPos >= FReceived.size()) {
            FReceived.clear();
            FReadPos = 0;
        }
        FResponse.clear();
        FContentLayer->Decode(FRaw.data(), N, FReceived, FResponse);
        FLastAlertCode = FContentLayer->LastAlertCode;
        if (!FResponse.empty()) RawSend(FResponse);
        TlsSocketRefreshState();
    } catch (...) {
        SetConnected(false);
        throw;
    }
}

// The whole send buffer is encoded as one piece. When the layer is missing, inactive or not yet
// encrypted, FResponse stays empty and the connection is dropped.
void TAbstractTLSSocket::TlsSocketSend() {
    bool Ran = false;
    while (FConnected && !FSendBuffer.empty()) {
        Ran = true;
        FResponse.clear();
        try {
            if (FContentLayer && FContentLayer->Active && FEncrypted) {
                FContentLayer->Encode(FSendBuffer.data(), int32_t(FSendBuffer.size()), FResponse);
                FLastAlertCode = FContentLayer->LastAlertCode;
            }
        } catch (...) {
            SetConnected(false);
            throw;
        }
        if (FResponse.empty() || !RawSend(FResponse)) {
            // Nothing could be encoded or sent: the data stays unsent.
            SetConnected(false);
            break;
        }
        FSendBuffer.clear();
        FFlush = false;
    }
    if (Ran && FConnected) TlsSocketRefreshState();
}

void TAbstractTLSSocket::TlsSocketClose() {
    if (FConnected && FContentLayer) {
        FResponse.clear();
        // The layer is moved out before Close, so the later SetTLSServer skips TLSClose on the
        // server, the layer having produced its own closing bytes.
        TTLSLayerRef Layer = std::move(FContentLayer);
        try {
            Layer->Close(FResponse);
            FLastAlertCode = Layer->LastAlertCode;
        } catch (const std::exception&) {
            // An alert handler that raises does not keep the socket open.
        }
        if (!FResponse.empty()) RawSend(FResponse);
        SetConnected(false);
        RawDisconnect();
    }
    SetTLSServer(nullptr);
}

int32_t TAbstractTLSSocket::TlsSocketWriteData(const void* Buffer, int32_t Count, bool Flush) {
    // A negative Count is treated as 0. Example: 100 bytes with Flush send everything buffered,
    // earlier unflushed data included, and return 100 only if the buffer empties and the
    // connection stays up, else 0.
    if (Count < 0) Count = 0;
    const auto* P = static_cast<const uint8_t*>(Buffer);
    FSendBuffer.insert(FSendBuffer.end(), P, P + Count);
    FFlush = FFlush || Flush;
    if (!Flush) return Count;
    Send();
    return FSendBuffer.empty() && FConnected ? Count : 0;
}

int32_t TAbstractTLSSocket::TlsSocketReadData(void* Buffer, int32_t Count) {
    // Example: with 10 bytes held and FReadPos 0, Count 4 copies 4 and leaves FReadPos at 4. A
    // Count of 0 or less copies nothing, and taking the last byte empties the buffer.
    const size_t Available = FReceived.size() - FReadPos;
    const size_t N = std::min<size_t>(Available, size_t(std::max(Count, 0)));
    if (N > 0) std::memcpy(Buffer, FReceived.data() + FReadPos, N);
    FReadPos += N;
    if (FReadPos >= FReceived.size()) {
        FReceived.clear();
        FReadPos = 0;
    }
    return int32_t(N);
}

int32_t TAbstractTLSSocket::TlsSocketDataAvailable(int32_t WaitMs) {
    int32_t N = Buffered();
    // A receive happens only when nothing is buffered and a server is linked; otherwise the
    // buffered count is returned without waiting.
    if (N == 0 && FTLSServer) {
        Receive(WaitMs);
        N = Buffered();
    }
    return N;
}

std::string TAbstractTLSSocket::GetServerCertificate() const { return FPeerCertificate; }
std::string TAbstractTLSSocket::GetClientCertificate() const { return FClientCertificate; }

// ------------------------------------------------------------------ over a block socket

TCustomTLSKestSock::TCustomTLSKestSock(net::TBlockSocket* Socket) : FBlockSocket(Socket) {}

bool TCustomTLSKestSock::WithinDeadline(int32_t& WaitMs) const {
    // The source's deadline is copied onto this socket's block socket before checking, so a shared
    // owner's deadline bounds these waits, and its interruption ends them at once.
    const net::TBlockSocket* S = DeadlineSource ? DeadlineSource : FBlockSocket;
    if (S->Interrupted()) return false;
    FBlockSocket->Deadline = S->Deadline;
    return FBlockSocket->WithinDeadline(WaitMs);
}

void TCustomTLSKestSock::RawDisconnect() {
    // The handle belongs to the socket that made it: it is shut down here
    // and closed by its owner, so no other handle of the same number is hit.
    if (FBlockSocket->Handle != net::INVALID_SOCKET && net::SocketSlots.pshutdown)
        net::SocketSlots.pshutdown(FBlockSocket->Handle, net::WS_SD_BOTH);
}

void TCustomTLSKestSock::RawConnect() {
    if (FConnected) return;
    if (RemoteIP.empty() && !HostName.empty()) {
        std::vector<std::string> List;
        FBlockSocket->LookupAddresses(HostName, List);
        if (!List.empty() && List.front() != "0.0.0.0") RemoteIP = List.front();
    }
    if (RemoteIP.empty()) return;
    // A zero Port falls back to the port looked up for Service, and success is judged by LastError
    // alone.
    const uint32_t P = Port != 0 ? Port : FBlockSocket->LookupPort(Service);
    FBlockSocket->Connect(RemoteIP, std::to_string(P));
    if (FBlockSocket->LastError == 0) SetConnected(true);
}

int32_t TCustomTLSKestSock::RawReceive(TSecret& Data, int32_t WaitMs) {
    if (FBlockSocket->Handle == net::INVALID_SOCKET) {
        SetConnected(false);
        return 0;
    }
    if (!WithinDeadline(WaitMs)) {
        // Past the deadline (or interrupted) the session is over.
        FTimedOut = true;
        RawDisconnect();
        SetConnected(false);
        return 0;
    }
    // The socket waits only when nothing is pending. A wait that ends by time-out keeps the
    // connection, while any other error drops it.
    if (FBlockSocket->PendingByteCount() < 1) {
        if (!FBlockSocket->WaitReadable(WaitMs)) {
            if (FBlockSocket->LastError != 0 && FBlockSocket->LastError != net::WSAETIMEDOUT) SetConnected(false);
            return 0;
        }
    }
    // Data grows to kReceiveChunk once and is reused, so callers must use the returned count, not
    // Data.size().
    if (Data.size() < size_t(kReceiveChunk)) Data.resize(size_t(kReceiveChunk));
    const int32_t N = net::RecvRaw(FBlockSocket->Handle, Data.data(), kReceiveChunk, 0);
    if (N <= 0) {
        // Readable with nothing to read: the peer has closed.
        SetConnected(false);
        return 0;
    }
    return N;
}

bool TCustomTLSKestSock::RawSend(const TSecret& Data) {
    // Empty data counts as sent, while a short send or any LastError counts as failure.
    if (Data.empty()) return true;
    if (FBlockSocket->Handle == net::INVALID_SOCKET) return false;
    if ((DeadlineSource ? DeadlineSource : FBlockSocket)->Interrupted()) return false;
    const int32_t Sent = FBlockSocket->SendBuffer(Data.data(), int32_t(Data.size()));
    return FBlockSocket->LastError == 0 && Sent == int32_t(Data.size());
}

// ------------------------------------------------------------------ slave

TTLSKestSockSlave::TTLSKestSockSlave(net::TSocket Handle)
    : TCustomTLSKestSock(nullptr), FOwnSocket(std::make_unique<net::TBlockSocket>()) {
    // FBlockSocket must point at the owned block socket before the handle is attached and
    // SetConnected runs.
    FBlockSocket = FOwnSocket.get();
    if (Handle != net::INVALID_SOCKET) FOwnSocket->AttachHandle(Handle);
    SetConnected(Handle != net::INVALID_SOCKET);
}

TTLSKestSockSlave::~TTLSKestSockSlave() {
    // The server is unlinked while the object is still whole, before the handle is cleared.
    FContentLayer.reset();
    SetTLSServer(nullptr);
    // The handle is not this socket's to close.
    FOwnSocket->Handle = net::INVALID_SOCKET;
}

// Until a connection object exists, bytes go to the server's TLSDecodeData under SocketID. After
// each pass the server is asked for the object it created, and from then on it decodes directly.
// The loop ends once encrypted, dropped or past Timeout.
void TTLSKestSockSlave::Accept() {
    SetConnected(FBlockSocket->Handle != net::INVALID_SOCKET);
    const uint32_t Start = platform::GetTickCount();
    int32_t Wait = 0;
    while (FConnected && !FEncrypted && HandshakeWait(Start, Wait)) {
        const int32_t N = RawReceive(FRaw, Wait);
        // Empty receives and an unlinked server just loop, so HandshakeWait still bounds the
        // handshake.
        if (N <= 0 || !FTLSServer) continue;
        try {
            FResponse.clear();
            if (FContentLayer) {
                FContentLayer->Decode(FRaw.data(), N, FReceived, FResponse);
                FLastAlertCode = FContentLayer->LastAlertCode;
            } else {
                FTLSServer->TLSDecodeData(SocketID, FRaw.data(), N, FLastAlertCode, FResponse, FReceived);
            }
            if (!FResponse.empty()) RawSend(FResponse);
            if (!FContentLayer && FTLSServer) {
                TTLSLayerRef Layer;
                FTLSServer->CorvexII().FindTLSClient(SocketID, Layer);
                FContentLayer = std::move(Layer);
            }
            TlsSocketRefreshState();
        } catch (...) {
            SetConnected(false);
            throw;
        }
    }
}

}  // namespace tls
