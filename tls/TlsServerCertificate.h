// The client's checks on the server's certificate that need no trusted
// store (names, extended key usage, Netscape certificate type, key usage for
// the key exchange), and the reader of its public key for the exchange.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tls/TlsKeyExchange.h"

namespace asn1 {
class TASN1Struct;
}

namespace tls {

// A certificate decoded from DER for the scope of a check (P is nil when the
// bytes do not decode), freed on every path.
struct TCertNode {
    asn1::TASN1Struct* P = nullptr;
    explicit TCertNode(const std::string& Der);
    TCertNode(const TCertNode&) = delete;
    TCertNode& operator=(const TCertNode&) = delete;
    ~TCertNode();
};

// The names the server certificate must carry; an empty one is not checked.
struct TServerNameChecks {
    std::string IPAddress;
    std::string URI;
    std::string DNSName;
};

// The public key of a DER certificate (RSA, DSA, DH or EC); false when it is
// undecodable or of no family the key exchange runs.
bool ReadCertificateKey(const std::string& Der, TTLSPublicKey& Key);

// Checks the leaf for the negotiated kx and version. Name mismatches are
// appended to Warnings (0x1002E IP, 0x2002E URI, 0x3002E DNS) and do not stop
// the handshake. Result: -1, or the fatal alert (0x4002A/0x5002A/0x6002A and
// 42 for the extended key usage and certificate type, 0x7002B for the key
// usage, 42 for an undecodable certificate or key usage).
int32_t CheckServerCertificate(const std::string& Der, uint8_t Kx, uint8_t VersionMinor,
                               const TServerNameChecks& Names, std::vector<int32_t>& Warnings);

}  // namespace tls
