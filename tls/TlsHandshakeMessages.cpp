/*
 * Builds and parses handshake messages in their wire layout. Encoders start a buffer with a type
 * byte and a zero length, append fields big-endian with PutNum, PutBytes and PutVector, then let
 * Finish patch the 3-byte body length. Decoders wrap a body in a TCursor whose reads fail once too
 * few bytes remain; they return alNone on success, and callers treat any non-negative value as an
 * alert code. THandshakeAssembler sits in front of the decoders: it cuts the record stream into
 * whole messages by their header lengths and queues them for Next in arrival order.
 */
#include "tls/TlsHandshakeMessages.h"

#include <chrono>
#include <cstring>

#include "crypto/RandomHook.h"
#include "crypto/SecUtils.h"
#include "platform/Exceptions.h"
#include "tls/TlsAlerts.h"

namespace tls {

namespace {

// A bounded cursor over a message body: every read checks what remains.
struct TCursor {
    // P moves past every byte read, and Left counts what is still readable; a failed read leaves
    // both as they were, except inside Vector.
    const uint8_t* P;
    int32_t Left;

    // Reads Bytes octets as an unsigned big-endian number; for example 0x01 0x02 with Bytes 2
    // gives 258.
    bool Num(int32_t Bytes, uint32_t& V) {
        if (Left < Bytes) return false;
        V = 0;
        for (int32_t i = 0; i < Bytes; ++i) V = (V << 8) | *P++;
        Left -= Bytes;
        return true;
    }
    // N below zero is refused because lengths read as uint32_t are cast to int32_t before they
    // reach here.
    bool Take(int32_t N, std::string& Out) {
        if (N < 0 || Left < N) return false;
        Out.assign(reinterpret_cast<const char*>(P), size_t(N));
        P += N;
        Left -= N;
        return true;
    }
    // If the length prefix is read but its bytes are short, the prefix stays consumed.
    bool Vector(int32_t LenBytes, std::string& Out) {
        uint32_t N = 0;
        return Num(LenBytes, N) && Take(int32_t(N), Out);
    }
};

// Only the low Bytes octets of V are written; for example V 0x12345 with Bytes 2 writes 0x23 0x45.
void PutNum(TSecret& Out, uint32_t V, int32_t Bytes) {
    for (int32_t i = Bytes - 1; i >= 0; --i) Out.push_back(uint8_t(V >> (8 * i)));
}

void PutBytes(TSecret& Out, const void* Data, size_t N) {
    const auto* B = static_cast<const uint8_t*>(Data);
    Out.insert(Out.end(), B, B + N);
}

void PutVector(TSecret& Out, const std::string& V, int32_t LenBytes) {
    PutNum(Out, uint32_t(V.size()), LenBytes);
    PutBytes(Out, V.data(), V.size());
}

// Rewrites the 3-byte body length of a message built in Out.
TSecret Finish(TSecret& Out) {
    // L counts everything after the 4-byte header; for example a 42-byte buffer gives 38, written
    // as 00 00 26.
    const uint32_t L = uint32_t(Out.size() - kHandshakeHeaderSize);
    Out[1] = uint8_t(L >> 16);
    Out[2] = uint8_t(L >> 8);
    Out[3] = uint8_t(L);
    return std::move(Out);
}

// The three zero bytes reserve the body length that Finish fills in.
TSecret Start(uint8_t Type) { return TSecret{Type, 0, 0, 0}; }

// The major version is always verMajor, whatever H holds, and extensions are never written. A
// client hello lists every suite and method; a server hello carries only the first of each, or
// zeros when the list is empty.
TSecret EncodeHello(uint8_t Type, const TInternalClientHello& H, bool Client) {
    TSecret M = Start(Type);
    M.push_back(verMajor);
    M.push_back(H.VersionMinor);
    PutBytes(M, H.Random, 32);
    // Capping at 32 keeps the read within the 32-byte Bytes array.
    const uint8_t SidLen = std::min<uint8_t>(H.SessionID.Length, 32);
    M.push_back(SidLen);
    PutBytes(M, H.SessionID.Bytes, SidLen);
    if (Client) {
        // Each suite takes two bytes, so three suites give the length 00 06.
        PutNum(M, uint32_t(2 * H.CipherSuites.size()), 2);
        for (const TCipherSuite& S : H.CipherSuites) M.push_back(S.Hi), M.push_back(S.Lo);
        M.push_back(uint8_t(H.CompressionMethods.size()));
        PutBytes(M, H.CompressionMethods.data(), H.CompressionMethods.size());
    } else {
        const TCipherSuite S = H.CipherSuites.empty() ? TCipherSuite{0, 0} : H.CipherSuites[0];
        M.push_back(S.Hi);
        M.push_back(S.Lo);
        M.push_back(H.CompressionMethods.empty() ? 0 : H.CompressionMethods[0]);
    }
    return Finish(M);
}

// Version, random and session id, common to both hellos.
int32_t DecodeHelloStart(TCursor& C, TInternalClientHello& H) {
    // Success returns alNone with the cursor just past the session id. Only a major version below
    // 3 is refused; any minor version is accepted.
    uint32_t Major = 0, Minor = 0, SidLen = 0;
    if (!C.Num(1, Major) || !C.Num(1, Minor)) return alDecodeError;
    if (Major < 3) return alProtocolVersion;
    H.VersionMajor = uint8_t(Major);
    H.VersionMinor = uint8_t(Minor);
    if (C.Left < 32) return alDecodeError;
    std::memcpy(H.Random, C.P, 32);
    C.P += 32;
    C.Left -= 32;
    // A session id longer than 32 bytes would overflow TSessionID::Bytes, so it is refused before
    // the copy.
    if (!C.Num(1, SidLen) || SidLen > 32 || C.Left < int32_t(SidLen)) return alDecodeError;
    H.SessionID.Length = uint8_t(SidLen);
    std::memcpy(H.SessionID.Bytes, C.P, SidLen);
    C.P += SidLen;
    C.Left -= int32_t(SidLen);
    return alNone;
}

// The extension block after the compression methods: absent, or a 2-byte
// length that takes exactly the rest, made of whole extensions.
int32_t DecodeExtensions(TCursor& C, TInternalClientHello& H) {
    // Clearing first means that a hello without extensions never keeps the ones from an earlier
    // decode. With Left 10 and a declared total of 8, the result is a decode error.
    H.Extensions.clear();
    if (C.Left == 0) return alNone;
    uint32_t Total = 0;
    if (!C.Num(2, Total) || int32_t(Total) != C.Left) return alDecodeError;
    while (C.Left > 0) {
        uint32_t Type = 0;
        THelloExtension E;
        if (!C.Num(2, Type) || !C.Vector(2, E.Data)) return alDecodeError;
        E.Type = uint16_t(Type);
        H.Extensions.push_back(std::move(E));
    }
    return alNone;
}

// One DER structure of tag SEQUENCE whose whole encoding is Length bytes.
bool IsOneDerSequence(const uint8_t* P, int32_t Length) {
    // In the short form P[1] is the content length. In the long form 0x80|N is followed by N
    // length bytes, with N from 1 to 3. For example 30 82 01 00 gives Header 4 and Content 256, so
    // Length must be 260.
    if (Length < 2 || P[0] != 0x30) return false;
    int32_t Header = 2;
    uint32_t Content = P[1];
    if (P[1] & 0x80) {
        const int32_t N = P[1] & 0x7F;
        if (N == 0 || N > 3 || Length < 2 + N) return false;
        Content = 0;
        for (int32_t i = 0; i < N; ++i) Content = (Content << 8) | P[2 + i];
        Header += N;
    }
    return int64_t(Header) + Content == Length;
}

}  // namespace

// The time is the seconds since the Unix epoch, truncated to 32 bits. The hook is passed 224 bits,
// which fill the remaining 28 bytes.
void FillHelloRandom(uint8_t* Random) {
    const auto Now = std::chrono::system_clock::now().time_since_epoch();
    const uint32_t T = uint32_t(std::chrono::duration_cast<std::chrono::seconds>(Now).count());
    Random[0] = uint8_t(T >> 24);
    Random[1] = uint8_t(T >> 16);
    Random[2] = uint8_t(T >> 8);
    Random[3] = uint8_t(T);
    platform::Assert(crypto::RandomHook != nullptr, "Assertion failure", "TlsHandshakeMessages.cpp");
    crypto::RandomHook(Random + 4, 224);
}

// A Length of zero or below gives a header-only message with body length 0.
TSecret EncodeHandshake(uint8_t Type, const uint8_t* Body, int32_t Length) {
    TSecret M = Start(Type);
    if (Length > 0) PutBytes(M, Body, size_t(Length));
    return Finish(M);
}

TSecret EncodeClientHello(const TInternalClientHello& Hello) { return EncodeHello(htClientHello, Hello, true); }
TSecret EncodeServerHello(const TInternalClientHello& Hello) { return EncodeHello(htServerHello, Hello, false); }

// Runs the common start, then the suite list, the compression methods and the extensions, in wire
// order.
int32_t DecodeClientHello(const uint8_t* Body, int32_t Length, TInternalClientHello& Hello) {
    TCursor C{Body, Length};
    if (int32_t A = DecodeHelloStart(C, Hello); A >= 0) return A;
    uint32_t SuiteBytes = 0, Methods = 0;
    if (!C.Num(2, SuiteBytes) || int32_t(SuiteBytes) > C.Left) return alDecodeError;
    Hello.CipherSuites.clear();
    // An odd suite length drops the last byte but still consumes it; for example 5 bytes give two
    // suites.
    for (uint32_t i = 0; i + 1 < SuiteBytes; i += 2) Hello.CipherSuites.push_back({C.P[i], C.P[i + 1]});
    C.P += SuiteBytes;
    C.Left -= int32_t(SuiteBytes);
    std::string M;
    if (!C.Num(1, Methods) || !C.Take(int32_t(Methods), M)) return alDecodeError;
    Hello.CompressionMethods.assign(M.begin(), M.end());
    return DecodeExtensions(C, Hello);
}

// Reads exactly one suite and one method; for example Suite 0x1234 is stored as {0x12, 0x34}.
int32_t DecodeServerHello(const uint8_t* Body, int32_t Length, TInternalClientHello& Hello) {
    TCursor C{Body, Length};
    if (int32_t A = DecodeHelloStart(C, Hello); A >= 0) return A;
    uint32_t Suite = 0, Method = 0;
    if (!C.Num(2, Suite) || !C.Num(1, Method)) return alDecodeError;
    Hello.CipherSuites = {{uint8_t(Suite >> 8), uint8_t(Suite)}};
    Hello.CompressionMethods = {uint8_t(Method)};
    return DecodeExtensions(C, Hello);
}

// Expects two header bytes with the top bit set and a 15-bit length. Then come message type 1, the
// version, and three 2-byte lengths: specs S, session id Sid and challenge Ch, with the data after
// byte 10.
int32_t DecodeSSLv2ClientHello(const uint8_t* R, int32_t Length, TInternalClientHello& Hello) {
    if (Length < 11 || !(R[0] & 0x80)) return alDecodeError;
    const int32_t RecLen = ((R[0] & 0x7F) << 8) | R[1];
    if (Length < RecLen + 2) return alDecodeError;
    if (R[2] != 1) return alUnexpectedMessage;
    if (R[3] < 3) return alProtocolVersion;
    const int32_t S = (R[5] << 8) | R[6], Sid = (R[7] << 8) | R[8], Ch = (R[9] << 8) | R[10];
    // Requiring 9 + S + Ch to equal RecLen, together with the check against Length, keeps every
    // later read inside the record.
    if (Sid != 0 || Ch < 16 || 9 + S + Ch != RecLen || S % 3 != 0) return alDecodeError;
    Hello.VersionMajor = R[3];
    Hello.VersionMinor = R[4];
    Hello.CipherSuites.clear();
    for (int32_t i = 0; i < S; i += 3)
        if (R[11 + i] == 0) Hello.CipherSuites.push_back({R[12 + i], R[13 + i]});
    Hello.CompressionMethods = {0};
    Hello.Extensions.clear();
    Hello.SessionID = TSessionID{};
    const uint8_t* Challenge = R + 11 + S;
    std::memset(Hello.Random, 0, 32);
    // The challenge is right-aligned in Random. A 16-byte challenge fills bytes 16 to 31 and
    // leaves 0 to 15 zero; a challenge longer than 32 bytes keeps only its last 32.
    if (Ch < 32)
        std::memcpy(Hello.Random + 32 - Ch, Challenge, size_t(Ch));
    else
        std::memcpy(Hello.Random, Challenge + Ch - 32, 32);
    return alNone;
}

// The outer length counts each certificate's 3-byte prefix; certificates of 500 and 700 bytes give
// 1206.
TSecret EncodeCertificateList(const std::vector<std::string>& Chain) {
    TSecret M = Start(htCertificate);
    size_t Total = 0;
    for (const std::string& C : Chain) Total += 3 + C.size();
    PutNum(M, uint32_t(Total), 3);
    for (const std::string& C : Chain) PutVector(M, C, 3);
    return Finish(M);
}

// With Available 10, bytes 00 00 07 give 7, while 00 00 08 give -1 because only 7 bytes follow.
int32_t DecodeCertificateListLength(const uint8_t* Buffer, int32_t Available) {
    if (Available < 3) return -1;
    const int32_t L = (Buffer[0] << 16) | (Buffer[1] << 8) | Buffer[2];
    return L > Available - 3 ? -1 : L;
}

// The list must fill the body exactly, and each certificate must be non-empty. An empty list is
// accepted with an empty chain. On any error the chain is cleared, so no partial chain is left.
int32_t DecodeCertificateList(const uint8_t* Body, int32_t Length, std::vector<std::string>& Chain) {
    Chain.clear();
    const int32_t L = DecodeCertificateListLength(Body, Length);
    if (L < 0 || L != Length - 3) return alDecodeError;
    TCursor C{Body + 3, L};
    while (C.Left > 0) {
        std::string Der;
        if (!C.Vector(3, Der) || Der.empty()) {
            Chain.clear();
            return alDecodeError;
        }
        Chain.push_back(std::move(Der));
    }
    return alNone;
}

// Walks the parameters without keeping them, only to find where they end. Every RSA and DH value
// must be non-empty. EC parameters take either a named curve from a fixed set of ids or seven
// explicit 1-byte vectors, of which only the seed may be empty, and then a non-empty public point.
int32_t ParseServerKeyExchangeParams(uint8_t Kx, const uint8_t* Body, int32_t Length, int32_t& ParamsLength) {
    ParamsLength = 0;
    TCursor C{Body, Length};
    std::string Skip;
    switch (Kx) {
        case kxRSA: case kxRSAExport: case kxRSAExport1024:
            if (!C.Vector(2, Skip) || Skip.empty() || !C.Vector(2, Skip) || Skip.empty()) return alDecodeError;
            break;
        case kxDH: case kxDHE: case kxDHEExport: case kxDHEExport1024:
            for (int i = 0; i < 3; ++i)
                if (!C.Vector(2, Skip) || Skip.empty()) return alDecodeError;
            break;
        case kxECDH: case kxECDHE: {
            uint32_t Type = 0, Id = 0;
            if (!C.Num(1, Type)) return alDecodeError;
            if (Type == 3) {
                if (!C.Num(2, Id)) return alDecodeError;
                if (Id != 19 && Id != 21 && Id != 23 && Id != 24 && Id != 25) return alIllegalParameter;
            } else if (Type == 1) {
                // p, a, b, seed, base point, order, cofactor
                for (int i = 0; i < 7; ++i)
                    if (!C.Vector(1, Skip) || (Skip.empty() && i != 3)) return alDecodeError;
            } else {
                return alIllegalParameter;
            }
            if (!C.Vector(1, Skip) || Skip.empty()) return alDecodeError;
            break;
        }
        default: return alUnexpectedMessage;
    }
    // For example, with Length 300 and 30 bytes left after the parameters, ParamsLength is 270.
    ParamsLength = Length - C.Left;
    return alNone;
}

// The parse runs first, so the rereads below stay within ParamsLength and can ignore their
// results. The default branch sees only DH kinds, because the parse refused every other unknown
// kind.
int32_t DecodeServerKeyExchange(uint8_t Kx, const uint8_t* Body, int32_t Length, TInternalServerKeyExchange& Ske) {
    Ske = TInternalServerKeyExchange{};
    int32_t ParamsLength = 0;
    if (int32_t A = ParseServerKeyExchangeParams(Kx, Body, Length, ParamsLength); A >= 0) return A;
    TCursor C{Body, ParamsLength};
    Ske.KeyExchange = Kx;
    switch (Kx) {
        case kxRSA: case kxRSAExport: case kxRSAExport1024:
            C.Vector(2, Ske.RSAModulus), C.Vector(2, Ske.RSAExponent);
            break;
        case kxECDH: case kxECDHE: {
            uint32_t Type = 0, Id = 0;
            C.Num(1, Type);
            Ske.CurveType = uint8_t(Type);
            if (Type == 3) {
                C.Num(2, Id);
                Ske.CurveID = uint8_t(Id);
            } else {
                std::string Seed;
                C.Vector(1, Ske.ECPrime), C.Vector(1, Ske.ECA), C.Vector(1, Ske.ECB), C.Vector(1, Seed);
                C.Vector(1, Ske.ECBasePoint), C.Vector(1, Ske.ECOrder), C.Vector(1, Ske.ECCofactor);
            }
            C.Vector(1, Ske.PublicPoint);
            break;
        }
        default:
            C.Vector(2, Ske.DHP), C.Vector(2, Ske.DHG), C.Vector(2, Ske.DHYs);
            break;
    }
    // The raw parameter bytes are kept as they were signed, so a signature can be checked over
    // them.
    Ske.Params.assign(reinterpret_cast<const char*>(Body), size_t(ParamsLength));
    // The signature takes exactly the rest: absent when anonymous, or as
    // two zero bytes.
    if (Length == ParamsLength) return alNone;
    // A signature of 00 00 is accepted as empty; any bytes after the signature vector are a decode
    // error.
    TCursor S{Body + ParamsLength, Length - ParamsLength};
    if (!S.Vector(2, Ske.Signature) || S.Left != 0) return alDecodeError;
    return alNone;
}

// Writes the same layout that ParseServerKeyExchangeParams walks. Explicit curves are always
// written with an empty seed.
std::string EncodeServerKeyExchangeParams(const TInternalServerKeyExchange& Ske) {
    TSecret P;
    switch (Ske.KeyExchange) {
        case kxRSA: case kxRSAExport: case kxRSAExport1024:
            PutVector(P, Ske.RSAModulus, 2), PutVector(P, Ske.RSAExponent, 2);
            break;
        case kxECDH: case kxECDHE:
            P.push_back(Ske.CurveType);
            if (Ske.CurveType == 3) {
                PutNum(P, Ske.CurveID, 2);
            } else {
                for (const std::string* V : {&Ske.ECPrime, &Ske.ECA, &Ske.ECB}) PutVector(P, *V, 1);
                P.push_back(0);  // no seed
                for (const std::string* V : {&Ske.ECBasePoint, &Ske.ECOrder, &Ske.ECCofactor}) PutVector(P, *V, 1);
            }
            PutVector(P, Ske.PublicPoint, 1);
            break;
        default:
            PutVector(P, Ske.DHP, 2), PutVector(P, Ske.DHG, 2), PutVector(P, Ske.DHYs, 2);
            break;
    }
    return std::string(P.begin(), P.end());
}

TSecret EncodeServerKeyExchange(const TInternalServerKeyExchange& Ske) {
    TSecret M = Start(htServerKeyExchange);
    // Stored Params are sent verbatim so they match what was signed; without them the parameters
    // are rebuilt from the fields.
    const std::string P = Ske.Params.empty() ? EncodeServerKeyExchangeParams(Ske) : Ske.Params;
    PutBytes(M, P.data(), P.size());
    // The signature is always written, so an empty one goes out as 00 00.
    PutVector(M, Ske.Signature, 2);
    return Finish(M);
}

// Both list lengths are sums; two names of 10 and 20 bytes give a names total of 34.
TSecret EncodeCertificateRequest(const TInternalCertificateRequest& Request) {
    TSecret M = Start(htCertificateRequest);
    M.push_back(uint8_t(Request.CertificateTypes.size()));
    PutBytes(M, Request.CertificateTypes.data(), Request.CertificateTypes.size());
    size_t Total = 0;
    for (const std::string& N : Request.CANames) Total += 2 + N.size();
    PutNum(M, uint32_t(Total), 2);
    for (const std::string& N : Request.CANames) PutVector(M, N, 2);
    return Finish(M);
}

int32_t DecodeCertificateRequest(const uint8_t* Body, int32_t Length, TInternalCertificateRequest& Request) {
    Request = TInternalCertificateRequest{};
    TCursor C{Body, Length};
    std::string Types, Names;
    // The two vectors must fill the body exactly.
    if (Length < 7 || !C.Vector(1, Types) || !C.Vector(2, Names) || C.Left != 0) return alDecodeError;
    Request.CertificateTypes.assign(Types.begin(), Types.end());
    TCursor N{reinterpret_cast<const uint8_t*>(Names.data()), int32_t(Names.size())};
    while (N.Left > 0) {
        std::string Name;
        // Each name must be exactly one DER SEQUENCE. An empty name list is refused, and on
        // failure no partial list is kept.
        if (!N.Vector(2, Name) || !IsOneDerSequence(reinterpret_cast<const uint8_t*>(Name.data()), int32_t(Name.size()))) {
            Request.CANames.clear();
            return alDecodeError;
        }
        Request.CANames.push_back(std::move(Name));
    }
    return Request.CANames.empty() ? alDecodeError : alNone;
}

namespace {

// A message whose body is one vector: a length of LenBytes and its bytes.
TSecret EncodeVector(uint8_t Type, const uint8_t* Data, int32_t Length, int32_t LenBytes) {
    // Length is written even when it is zero, so an empty vector is just its length prefix.
    TSecret M = Start(Type);
    PutNum(M, uint32_t(Length), LenBytes);
    if (Length > 0) PutBytes(M, Data, size_t(Length));
    return Finish(M);
}

// The vector must fill the body exactly, leaving no trailing bytes.
int32_t DecodeVector(const uint8_t* Body, int32_t Length, std::string& Data, int32_t LenBytes) {
    TCursor C{Body, Length};
    return C.Vector(LenBytes, Data) && C.Left == 0 ? alNone : alDecodeError;
}

}  // namespace

TSecret EncodeVector16(uint8_t Type, const uint8_t* Data, int32_t Length) { return EncodeVector(Type, Data, Length, 2); }
TSecret EncodeVector8(uint8_t Type, const uint8_t* Data, int32_t Length) { return EncodeVector(Type, Data, Length, 1); }
int32_t DecodeVector16(const uint8_t* Body, int32_t Length, std::string& Data) {
    return DecodeVector(Body, Length, Data, 2);
}
int32_t DecodeVector8(const uint8_t* Body, int32_t Length, std::string& Data) {
    return DecodeVector(Body, Length, Data, 1);
}

// Every call appends all of Data and then moves each whole message to FReady. For example, 16
// buffered bytes whose header declares 10 give one 14-byte message and leave 2 bytes waiting for a
// header.
int32_t THandshakeAssembler::Feed(const uint8_t* Data, int32_t Count) {
    FBuffer.insert(FBuffer.end(), Data, Data + Count);
    for (;;) {
        if (FBuffer.size() < size_t(kHandshakeHeaderSize)) return alNone;
        const int32_t L = (FBuffer[1] << 16) | (FBuffer[2] << 8) | FBuffer[3];
        // A length that is too large drops everything buffered, including messages already
        // complete.
        if (L > kMaxHandshakeMessage) {
            Clear();
            return alDecodeError;
        }
        const size_t Whole = size_t(kHandshakeHeaderSize + L);
        if (FBuffer.size() < Whole) return alNone;
        FReady.emplace_back(FBuffer.begin(), FBuffer.begin() + std::ptrdiff_t(Whole));
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + std::ptrdiff_t(Whole));
    }
}

// Messages come out first in, first out.
bool THandshakeAssembler::Next(TSecret& Message) {
    if (FReady.empty()) return false;
    Message = std::move(FReady.front());
    FReady.erase(FReady.begin());
    return true;
}

void THandshakeAssembler::Clear() {
    FBuffer.clear();
    FReady.clear();
}

}  // namespace tls
