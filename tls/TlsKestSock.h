#pragma once
// A TLS socket: one TLS connection over one raw connection. It moves bytes
// between the network and its connection object, keeps the decrypted data
// received and the application data to send, runs the handshake loop with
// its time-out, and closes the connection. Every wait is bounded: the
// handshake by Timeout, each read and write by IOTimeout, and all of them by
// the block socket's Deadline.
#include <cstdint>
#include <memory>
#include <string>

#include "net/kestblock.h"
#include "tls/TlsInternalServer.h"

namespace tls {

class TAbstractTLSSocket : public ITLSSocket {
public:
    TAbstractTLSSocket();
    ~TAbstractTLSSocket() override;
    TAbstractTLSSocket(const TAbstractTLSSocket&) = delete;
    TAbstractTLSSocket& operator=(const TAbstractTLSSocket&) = delete;

    // Raw network operations.
    virtual void RawDisconnect() = 0;
    virtual void RawConnect() = 0;
    // Receives what arrives within WaitMs into the front of Buffer (grown as
    // needed); the number of bytes, 0 when none came.
    virtual int32_t RawReceive(TSecret& Buffer, int32_t WaitMs) = 0;
    // Sends all of Data; false when it could not.
    virtual bool RawSend(const TSecret& Data) = 0;

    // The client handshake.
    virtual void Connect();
    virtual void SetContentLayer(TTLSLayerRef Layer);
    // Sends close_notify when connected, then disconnects.
    virtual void Close();
    // Receives and decodes once, waiting at most WaitMs.
    virtual void Receive(int32_t WaitMs);
    // Encodes and sends the send buffer.
    virtual void Send();
    virtual void Lock() {}
    virtual void Unlock() {}

    // End of use by the owner: close_notify when connected, then disconnect.
    void Release();

    // Appends application data; with Flush it is sent now. Result: the bytes
    // of this call that went out (all of them, or 0 when sending failed);
    // without Flush, Count.
    int32_t TlsSocketWriteData(const void* Buffer, int32_t Count, bool Flush);
    // Copies out up to Count decrypted bytes; the number copied.
    int32_t TlsSocketReadData(void* Buffer, int32_t Count);
    // Decrypted bytes waiting; when none, receives once (waiting at most
    // WaitMs) and counts again.
    int32_t TlsSocketDataAvailable(int32_t WaitMs = 0);
    int32_t Buffered() const { return int32_t(FReceived.size() - FReadPos); }

    // The server's certificate (DER) of the last completed handshake; empty
    // when none.
    std::string GetServerCertificate() const;
    // The client's certificate (DER) of the last completed handshake, when
    // it sent one; empty otherwise.
    std::string GetClientCertificate() const;

    // ITLSSocket.
    TCustomTLSInternalServer* GetTLSServer() override { return FTLSServer; }
    void SetSocketID(uint32_t ID) override { SocketID = ID; }
    void SetTLSServer(TCustomTLSInternalServer* Server) override;

    void SetEncrypted(bool Value) { FEncrypted = Value; }
    void SetConnected(bool Value);
    bool Connected() const { return FConnected; }
    bool Encrypted() const { return FEncrypted; }
    int32_t LastAlertCode() const { return FLastAlertCode; }
    bool TimedOut() const { return FTimedOut; }
    TTLS_ContentLayer* ContentLayer() const { return FContentLayer.get(); }

    uint32_t SocketID = 0;
    std::string SessionID;
    TCipherSuites CipherSuites;
    uint8_t ConnectionEnd = 0;
    // Names the peer's certificate must carry (empty: not checked).
    std::string IPToCheck, URIToCheck, DNSNameToCheck;
    // The limit of the handshake loop, ms.
    uint32_t Timeout = 20000;
    // The limit of each wait for the peer while reading or writing, ms.
    int32_t IOTimeout = 60000;

protected:
    void TlsSocketConnect();
    void TlsSocketReceive(int32_t WaitMs);
    void TlsSocketSend();
    void TlsSocketClose();
    void TlsSocketRefreshState();
    // The wait left of a handshake begun at Start (bounded by IOTimeout);
    // false, with the connection dropped, once Timeout has passed.
    bool HandshakeWait(uint32_t Start, int32_t& Wait);

    TCustomTLSInternalServer* FTLSServer = nullptr;
    TTLSLayerRef FContentLayer;
    TSecret FReceived;  // decrypted data; FReadPos bytes of it taken
    size_t FReadPos = 0;
    TSecret FSendBuffer;
    TSecret FRaw;       // bytes received, not yet decoded
    TSecret FResponse;  // bytes to send
    bool FFlush = false;
    bool FEncrypted = false;
    bool FConnected = false;
    bool FTimedOut = false;
    bool FEstablished = false;  // the security component has been told
    int32_t FLastAlertCode = 0;
    std::string FPeerCertificate;
    std::string FClientCertificate;
};

// The raw operations over a block socket of the socket library.
class TCustomTLSKestSock : public TAbstractTLSSocket {
public:
    explicit TCustomTLSKestSock(net::TBlockSocket* Socket);
    void RawDisconnect() override;
    void RawConnect() override;
    int32_t RawReceive(TSecret& Buffer, int32_t WaitMs) override;
    bool RawSend(const TSecret& Data) override;

    net::TBlockSocket* BlockSocket() const { return FBlockSocket; }
    uint32_t Port = 0;
    std::string HostName, Service, RemoteIP;
    // Another block socket whose deadline and interruption bound every wait
    // of this one (the owner's, when the handle is shared).
    net::TBlockSocket* DeadlineSource = nullptr;

protected:
    // Bounds WaitMs by the deadline; false once it has passed.
    bool WithinDeadline(int32_t& WaitMs) const;
    net::TBlockSocket* FBlockSocket;
};

// A TLS socket over an existing socket handle. Its own block socket shares
// the handle without owning it: the socket that made the handle closes it.
class TTLSKestSockSlave : public TCustomTLSKestSock {
public:
    explicit TTLSKestSockSlave(net::TSocket Handle);
    ~TTLSKestSockSlave() override;
    // The server handshake.
    virtual void Accept();

private:
    std::unique_ptr<net::TBlockSocket> FOwnSocket;
};

// The session socket of the socket plug-in.
class TMyTLSKestSockSlave : public TTLSKestSockSlave {
public:
    using TTLSKestSockSlave::TTLSKestSockSlave;
    void SetTLSServer(TCustomTLSInternalServer* Server) override { TTLSKestSockSlave::SetTLSServer(Server); }
    TCustomTLSInternalServer* GetTLSServer() override { return TTLSKestSockSlave::GetTLSServer(); }
};

}  // namespace tls
