#pragma once
// The key-ring file: one DER PrivateContentInfo whose encrypted content is a
// digested-data value carrying the DER of the ring. The content key comes
// from a random content-encryption key, wrapped under a key derived from the
// password; an optional check value tells a wrong password before anything
// is unwrapped, and an HMAC over the encrypted content tells any change.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/SecUtils.h"
#include "platform/SecureBytes.h"
#include "platform/Stream.h"

namespace tls {

// Writes one PrivateContentInfo to Dest from the plain ring DER Plain, its
// digest by DigestAlgorithm. CipherClass encrypts the content, KeyWrapOID
// (a catalogue OID) wraps its key under the KEK of KDFScheme with Iterations;
// KeyValidation records the check value. An empty ContentID receives 16
// random octets. Assertions: no password, Iterations below 1, no class,
// "Not a supported encryption algorithm", a wrap OID not in the catalogue.
void SavePrivateContent(platform::TStream& Dest, std::string_view Plain, crypto::THashAlgorithm DigestAlgorithm,
                        crypto::TCipherClass CipherClass, const std::string& KeyWrapOID, bool KeyValidation,
                        int32_t Iterations, int32_t KDFScheme, std::string& ContentID,
                        const crypto::ISecretKey* Password);

// Reads one PrivateContentInfo from Source into Plain (the ring DER). False,
// with nothing in Plain, for a file that does not open with Password or
// fails any check; ContentID receives the file's content ID whatever
// follows. A digest by an unknown hash raises "TCorvexII.
// LoadPrivateContentFromStream: Unsupported hash algorithm"; malformed DER
// raises the ASN.1 engine's errors.
bool LoadPrivateContent(platform::TStream& Source, platform::TSecureBytes& Plain, std::string& ContentID,
                        const crypto::ISecretKey* Password);

}  // namespace tls
