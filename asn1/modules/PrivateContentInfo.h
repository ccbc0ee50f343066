/*
 * Holds the ASN.1 source of the encrypted key-ring container: encrypted content plus a
 * content-encryption key wrapped under a key identified by KDF scheme, parameter and iteration
 * count.
 */
#pragma once
// The PrivateContentInfo module text (nameless): the encrypted key-ring file.
#include <string_view>

namespace asn1::modules {

// The header names no module and nothing is imported, so every non-builtin type it uses is defined
// here; one algorithm identifier type serves both the content and the key encryption.
inline constexpr std::string_view PrivateContentInfo = R"asn1(ASN.1 Module
BEGIN

PrivateContentInfo ::= SEQUENCE {
     contentEncryptionKey	PCIContentEncryptionKey,
     encryptionAlgorithm	PCIEncryptionAlgorithmIdentifier,
     contentID	[1] IMPLICIT OCTET STRING OPTIONAL,
     encryptedContent	OCTET STRING,
     hMAC	[0] IMPLICIT OCTET STRING OPTIONAL}

PCIContentEncryptionKey ::= SEQUENCE {
     kekid	KEKIdentifier,
     keyEncryptionAlgorithm	PCIEncryptionAlgorithmIdentifier,
     encryptedKey	OCTET STRING}

KEKIdentifier ::= SEQUENCE {
     kdfScheme	ENUMERATED,
     kdfParameter	OCTET STRING,
     kdfIterations	INTEGER DEFAULT 020101,
     keyValidation	KeyValidation OPTIONAL}

KeyValidation ::= SEQUENCE {
     kdfScheme	ENUMERATED,
     kdfParameter	OCTET STRING,
     kdfIterations	INTEGER DEFAULT 020101,
     hmac	OCTET STRING}

PCIEncryptionAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     iv	OCTET STRING OPTIONAL}

END
)asn1";

}  // namespace asn1::modules
