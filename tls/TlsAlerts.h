// Alert codes of the TLS engine and the texts shown to the user.
//
// A code is a signed 32-bit value: the low byte is the alert description that
// goes on the wire, bits 8-23 a detail number saying which check failed.
#pragma once

#include <cstdint>
#include <string>

namespace tls {

// Alert descriptions (the low byte of a code).
enum : int32_t {
    alCloseNotify = 0,
    alUnexpectedMessage = 10,
    alBadRecordMac = 20,
    alDecryptionFailed = 21,
    alRecordOverflow = 22,
    alDecompressionFailure = 30,
    alHandshakeFailure = 40,
    alNoCertificate = 41,
    alBadCertificate = 42,
    alUnsupportedCertificate = 43,
    alCertificateRevoked = 44,
    alCertificateExpired = 45,
    alCertificateUnknown = 46,
    alIllegalParameter = 47,
    alUnknownCA = 48,
    alAccessDenied = 49,
    alDecodeError = 50,
    alDecryptError = 51,
    alExportRestriction = 60,
    alProtocolVersion = 70,
    alInsufficientSecurity = 71,
    alInternalError = 80,
    alUserCanceled = 90,
    alNoRenegotiation = 100,
};

// Client refusals of a server's choices (handshake_failure with a detail):
// an SSL 3.0 suite whose cipher or MAC SSL 3.0 cannot key, a temporary RSA
// key (of an export exchange) below 1024 bits, and a Diffie-Hellman group
// below 1024 bits. 0x900 stays no detail value: a code that carries it reads
// as its bare description.
constexpr int32_t alClientSsl3SuiteNotKeyable = 0x828;
constexpr int32_t alClientRSAKeyTooSmall = 0xA28;
constexpr int32_t alClientDHKeyTooSmall = 0xB28;

// "No alert" as preset into alert out-parameters.
constexpr int32_t alNone = -1;

// Alert levels on the wire.
enum : uint8_t { alWarning = 1, alFatal = 2 };

// The level an alert of this code is sent at: close_notify, user_canceled and
// no_renegotiation are warnings, every other alert is fatal.
uint8_t AlertLevelOf(int32_t Code) noexcept;

// The user-facing text of a code: the description's text and, for a known
// detail, "\r\nExtended information:\r\n" and the detail's text.
std::string AlertDescriptionText(int32_t Code);

}  // namespace tls
