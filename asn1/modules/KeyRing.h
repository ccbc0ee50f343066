/*
 * Holds the key-ring module as one raw string literal for the module compiler. Its header is the
 * bare "ASN.1 Module" line, so the module has no name or identifier of its own. PrivateKeyRing is
 * the top value: a sequence number, then four optional lists and an optional key-signing key, told
 * apart by the implicit tags [0] to [4]. Each PrivateKeyInfo picks its [0] contents from the
 * PrivateKey set by its privateKeyType. Both rsaEncryption and id-RSAES-OAEP select RSAKey, and
 * the symmetric identifiers select a plain OCTET STRING. Only SubjectPublicKeyInfo is imported;
 * the recipient structures are defined locally with ANY algorithm parameters.
 */
#pragma once
// The key-ring module text (nameless): private keys, session keys and their object identifiers. Compile it into a node with StrictImplicit set.
#include <string_view>

namespace asn1::modules {

// Unlike the CMS text, most identifiers here extend an earlier name rather than starting from a
// top arc. For example, rsaEncryption ::= { pkcs-1 1 } turns pkcs-1, 1.2.840.113549.1.1, into
// 1.2.840.113549.1.1.1. Likewise, tripleDES chains ansi-X9-42 (1.2.840.10046) through algorithm
// (1.2.840.10046.1) to 1.2.840.10046.1.2. Each base name is assigned above the values built on it,
// and a labelled arc such as ciphers(2) adds only its number. The local RecipientInfo also has a
// fourth alternative, other [3] IMPLICIT OCTET STRING, beyond the three in the CMS text.
inline constexpr std::string_view KeyRing = R"asn1(ASN.1 Module
BEGIN

IMPORTS SubjectPublicKeyInfo FROM PKIX-Cert;

PrivateKeyRing ::= SEQUENCE {
     sequenceNumber	INTEGER,
     longTermKeys	[0] IMPLICIT SEQUENCE OF PrivateKeyInfo OPTIONAL,
     sessionKeys	[1] IMPLICIT SEQUENCE OF SessionKeyInfo OPTIONAL,
     signedEncryptedKeys	[2] IMPLICIT SEQUENCE OF SignedEncryptedKey OPTIONAL,
     encryptedKeys	[3] IMPLICIT SEQUENCE OF EncryptedKeyInfo OPTIONAL,
     keySignKey	[4] IMPLICIT KeySignKey OPTIONAL}

SignedEncryptedKey ::= SEQUENCE {
     privateKey	EncryptedKeyInfo,
     signature	OCTET STRING}

EncryptedKeyInfo ::= SEQUENCE {
     privateKeyType	OBJECT,
     identifier	OCTET STRING OPTIONAL,
     privateKeyAlg	OBJECT OPTIONAL,
     encryptedKey	OCTET STRING,
     signatureDigestAlg	OBJECT OPTIONAL}

KeySignKey ::= SEQUENCE {
     publicKey	SubjectPublicKeyInfo,
     privateKey	EncryptedKeyInfo}

PrivateKeyInfo ::= SEQUENCE {
     privateKeyType	OBJECT,
     identifier	OCTET STRING OPTIONAL,
     privateKeyAlg	OBJECT OPTIONAL,
     privateKey	[0] EXPLICIT PrivateKey.&Type(&privateKeyType) OPTIONAL}

PrivateKey ::= TYPE-IDENTIFIER {
     {RSAKey	IDENTIFIED BY rsaEncryption}|
     {RSAKey	IDENTIFIED BY id-RSAES-OAEP}|
     {DHKey	IDENTIFIED BY dhPublicNumber}|
     {DSAKey	IDENTIFIED BY id-dsa}|
     {ECKey	IDENTIFIED BY id-ecPublicKey}|
     {SymmetricKey	IDENTIFIED BY id-tls}|
     {SymmetricKey	IDENTIFIED BY id-mastersecret}|
     {SymmetricKey	IDENTIFIED BY tripleDES}|
     {SymmetricKey	IDENTIFIED BY id-aes}|
     {SymmetricKey	IDENTIFIED BY arcfour}|
     {SymmetricKey	IDENTIFIED BY id-twofish}|
     {SymmetricKey	IDENTIFIED BY id-blowfish}}

RSAKey ::= SEQUENCE {
     publicKeyIdentifier	OCTET STRING,
     privateKey	RSAPrivateKey,
     signatureDigestAlg	OBJECT OPTIONAL}

RSAPrivateKey ::= CHOICE {
     privKey0	[0] IMPLICIT RSAPrivKey0,
     privKey1	[1] IMPLICIT RSAPrivKey1,
     privKey2	[2] IMPLICIT RSAPrivKey2,
     extrnKey	[3] IMPLICIT OCTET STRING}

RSAPrivKey0 ::= SEQUENCE {
     n	INTEGER,
     d	INTEGER}

RSAPrivKey1 ::= SEQUENCE {
     p	INTEGER,
     q	INTEGER,
     d1	INTEGER,
     d2	INTEGER,
     c	INTEGER}

RSAPrivKey2 ::= SEQUENCE {
     p	INTEGER,
     q	INTEGER,
     d	INTEGER}

DSAKey ::= SEQUENCE {
     publicKeyIdentifier	OCTET STRING,
     privateKey	DSAPrivateKey,
     signatureDigestAlg	OBJECT OPTIONAL}

DSAPrivateKey ::= SEQUENCE {
     privateKey	OCTET STRING,
     params	DSS-Params}

DSS-Params ::= SEQUENCE {
     p	INTEGER,
     q	INTEGER,
     g	INTEGER}

DHKey ::= SEQUENCE {
     publicKeyIdentifier	OCTET STRING,
     privateKey	DHPrivateKey}

DHPrivateKey ::= SEQUENCE {
     privateKey	OCTET STRING,
     params	DomainParams}

DomainParams ::= SEQUENCE {
     p	INTEGER,
     g	INTEGER,
     q	INTEGER,
     j	INTEGER OPTIONAL}

ECKey ::= SEQUENCE {
     publicKeyIdentifier	OCTET STRING,
     privateKey	ECPrivateKey,
     signatureDigestAlg	OBJECT OPTIONAL}

ECPrivateKey ::= SEQUENCE {
     privateKey	OCTET STRING,
     params	EcpkParameters}

EcpkParameters ::= CHOICE {
     ecParameters	ECParameters,
     namedCurve	OBJECT}

ECParameters ::= SEQUENCE {
     version	INTEGER,
     fieldID	FieldID,
     curve	Curve,
     base	OCTET STRING,
     order	INTEGER,
     cofactor	INTEGER OPTIONAL}

FieldID ::= SEQUENCE {
     fieldType	OBJECT IDENTIFIER,
     parameters	INTEGER}

Curve ::= SEQUENCE {
     a	OCTET STRING,
     b	OCTET STRING,
     seed	BIT STRING OPTIONAL}

SessionKeyInfo ::= SEQUENCE {
     recipientInfo	RecipientInfo OPTIONAL,
     expires	GeneralizedTime,
     originator	BOOLEAN,
     contentEncryptionKey	PrivateKeyInfo OPTIONAL,
     keyEncryptionKey	[0] IMPLICIT PrivateKeyInfo OPTIONAL,
     ephemeralKey	[1] IMPLICIT PrivateKeyInfo OPTIONAL}

RecipientInfo ::= CHOICE {
     ktri	KeyTransportRecipientInfo,
     kari	[1] IMPLICIT KeyAgreeRecipientInfo,
     kekri	[2] IMPLICIT KEKRecipientInfo,
     other	[3] IMPLICIT OCTET STRING}

KeyTransportRecipientInfo ::= SEQUENCE {
     version	INTEGER,
     issuerAndSerialNumber	IssuerAndSerialNumber,
     keyEncryptionAlgorithm	AlgorithmIdentifier,
     encryptedKey	OCTET STRING}

IssuerAndSerialNumber ::= SEQUENCE {
     issuer	Name,
     serialNumber	INTEGER}

AlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	ANY OPTIONAL}

KeyAgreeRecipientInfo ::= SEQUENCE {
     version	INTEGER,
     originator	[0] OriginatorIdentifierOrKey,
     ukm	[1] UserKeyingMaterial OPTIONAL,
     keyEncryptionAlgorithm	AlgorithmIdentifier,
     recipientEncryptedKeys	RecipientEncryptedKeys}

OriginatorIdentifierOrKey ::= CHOICE {
     issuerAndSerialNumber	IssuerAndSerialNumber,
     subjectKeyIdentifier	[0] OCTET STRING,
     originatorKey	[1] OriginatorPublicKey}

OriginatorPublicKey ::= SEQUENCE {
     algorithm	AlgorithmIdentifier,
     publicKey	BIT STRING}

RecipientEncryptedKeys ::= SEQUENCE OF RecipientEncryptedKey

RecipientEncryptedKey ::= SEQUENCE {
     rid	KeyAgreeRecipientIdentifier,
     encryptedKey	EncryptedKey}

KeyAgreeRecipientIdentifier ::= CHOICE {
     issuerAndSerialNumber	IssuerAndSerialNumber,
     rKeyId	[0] IMPLICIT RecipientKeyIdentifier}

RecipientKeyIdentifier ::= SEQUENCE {
     subjectKeyIdentifier	SubjectKeyIdentifier,
     date	GeneralizedTime OPTIONAL,
     other	OtherKeyAttribute OPTIONAL}

SubjectKeyIdentifier ::= OCTET STRING

EncryptedContentInfo ::= SEQUENCE {
     contentType	OBJECT,
     contentEncryptionAlgorithm	AlgorithmIdentifier,
     encryptedContent	[0] IMPLICIT OCTET STRING OPTIONAL}

KEKRecipientInfo ::= SEQUENCE {
     version	INTEGER,
     kekid	KEKIdentifier,
     keyEncryptionAlgorithm	AlgorithmIdentifier,
     encryptedKey	EncryptedKey}

KEKIdentifier ::= SEQUENCE {
     keyIdentifier	OCTET STRING,
     date	GeneralizedTime OPTIONAL,
     other	OtherKeyAttribute OPTIONAL}

OtherKeyAttribute ::= SEQUENCE {
     keyAttrId	OBJECT,
     keyAttr	ANY OPTIONAL}

SymmetricKey ::= OCTET STRING

DSAKey ::= SEQUENCE {
     publicKeyIdentifier	OCTET STRING,
     privateKey	DSAPrivateKey}

pkcs-1 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) 1 }

rsaEncryption OBJECT IDENTIFIER ::= {  pkcs-1 1 }

id-RSAES-OAEP OBJECT IDENTIFIER ::= {  pkcs-1 7 }

ansi-X9-42 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) 10046 }

algorithm OBJECT IDENTIFIER ::= {  ansi-X9-42 1 }

tripleDES OBJECT IDENTIFIER ::= {  algorithm 2 }

numberType OBJECT IDENTIFIER ::= {  ansi-X9-42 2 }

dhPublicNumber OBJECT IDENTIFIER ::= {  numberType 1 }

ansi-X9-57 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) 10040 }

id-dsa OBJECT IDENTIFIER ::= {  ansi-X9-57 4 1 }

pkcs-3 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) 3 }

arcfour OBJECT IDENTIFIER ::= {  pkcs-3 4 }

DES-EDE3-CBC OBJECT IDENTIFIER ::= {  pkcs-3 7 }

id-corvex OBJECT IDENTIFIER ::= {  iso(1) org(3) dod(6) internet(1) private(4) enterprise(1) corvex(12847) }

id-ciphers OBJECT IDENTIFIER ::= {  id-corvex ciphers(2) }

id-twofish OBJECT IDENTIFIER ::= {  id-ciphers 2 }

id-blowfish OBJECT IDENTIFIER ::= {  id-ciphers 3 }

id-nr OBJECT IDENTIFIER ::= {  id-corvex corvex(4) ssa(1) nr(2) }

id-ecnr OBJECT IDENTIFIER ::= {  id-corvex corvex(4) ssa(1) ecnr(3) }

certicom-arc OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) certicom(132) }

ellipticCurve OBJECT IDENTIFIER ::= {  certicom-arc curve(0) }

primeCurve OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) x9-62(10045) curves(3) prime(1) }

prime192 OBJECT IDENTIFIER ::= {  primeCurve 1 }

prime224 OBJECT IDENTIFIER ::= {  ellipticCurve 33 }

prime256 OBJECT IDENTIFIER ::= {  primeCurve 7 }

prime384 OBJECT IDENTIFIER ::= {  ellipticCurve 34 }

prime521 OBJECT IDENTIFIER ::= {  ellipticCurve 35 }

ansi-X9-62 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) 10045 }

id-publicKeyType OBJECT IDENTIFIER ::= {  ansi-X9-62 2 }

id-ecPublicKey OBJECT IDENTIFIER ::= {  id-publicKeyType 1 }

id-aes OBJECT IDENTIFIER ::= {  joint-iso-itu-t(2) country(16) us(840) organization(1) gov(101) csor(3) nistAlgorithm(4) 1 }

id-aes128-ECB OBJECT IDENTIFIER ::= {  id-aes 1 }

id-aes128-CBC OBJECT IDENTIFIER ::= {  id-aes 2 }

id-aes128-OFB OBJECT IDENTIFIER ::= {  id-aes 3 }

id-aes128-CFB OBJECT IDENTIFIER ::= {  id-aes 4 }

id-aes128-wrap OBJECT IDENTIFIER ::= {  id-aes 5 }

id-aes192-ECB OBJECT IDENTIFIER ::= {  id-aes 21 }

id-aes192-CBC OBJECT IDENTIFIER ::= {  id-aes 22 }

id-aes192-OFB OBJECT IDENTIFIER ::= {  id-aes 23 }

id-aes192-CFB OBJECT IDENTIFIER ::= {  id-aes 24 }

id-aes192-wrap OBJECT IDENTIFIER ::= {  id-aes 25 }

id-aes256-ECB OBJECT IDENTIFIER ::= {  id-aes 41 }

id-aes256-CBC OBJECT IDENTIFIER ::= {  id-aes 42 }

id-aes256-OFB OBJECT IDENTIFIER ::= {  id-aes 43 }

id-aes256-CFB OBJECT IDENTIFIER ::= {  id-aes 44 }

id-aes256-wrap OBJECT IDENTIFIER ::= {  id-aes 45 }

id-aes OBJECT IDENTIFIER ::= {  joint-iso-itu-t(2) country(16) us(840) organization(1) gov(101) csor(3) nistAlgorithm(4) 1 }

id-tls OBJECT IDENTIFIER ::= {  id-corvex 5 }

id-mastersecret OBJECT IDENTIFIER ::= {  id-corvex 6 }

id-kivciphers OBJECT IDENTIFIER ::= {  id-corvex kivciphers(1) }

id-corvex-aes128-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 1 }

id-corvex-aes192-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 2 }

id-corvex-aes256-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 3 }

id-corvex-aes128-abc OBJECT IDENTIFIER ::= {  id-kivciphers 4 }

id-corvex-aes192-abc OBJECT IDENTIFIER ::= {  id-kivciphers 5 }

id-corvex-aes256-abc OBJECT IDENTIFIER ::= {  id-kivciphers 6 }

id-corvex-aes128-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 7 }

id-corvex-aes192-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 8 }

id-corvex-aes256-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 9 }

id-corvex-aes128-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 10 }

id-corvex-aes192-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 11 }

id-corvex-aes256-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 12 }

id-corvex-aes128-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 16 }

id-corvex-aes192-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 17 }

id-corvex-aes256-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 18 }

id-corvex-aes128-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 19 }

id-corvex-aes192-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 20 }

id-corvex-aes256-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 21 }

id-corvex-aes128-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 22 }

id-corvex-aes192-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 23 }

id-corvex-aes256-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 24 }

id-corvex-twofish128-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 31 }

id-corvex-twofish192-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 32 }

id-corvex-twofish256-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 33 }

id-corvex-twofish128-abc OBJECT IDENTIFIER ::= {  id-kivciphers 34 }

id-corvex-twofish192-abc OBJECT IDENTIFIER ::= {  id-kivciphers 35 }

id-corvex-twofish256-abc OBJECT IDENTIFIER ::= {  id-kivciphers 36 }

id-corvex-twofish128-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 37 }

id-corvex-twofish192-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 38 }

id-corvex-twofish256-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 39 }

id-corvex-twofish128-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 40 }

id-corvex-twofish192-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 41 }

id-corvex-twofish256-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 42 }

id-corvex-twofish128-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 46 }

id-corvex-twofish192-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 47 }

id-corvex-twofish256-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 48 }

id-corvex-twofish128-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 49 }

id-corvex-twofish192-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 50 }

id-corvex-twofish256-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 51 }

id-corvex-twofish128-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 52 }

id-corvex-twofish192-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 53 }

id-corvex-twofish256-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 54 }

id-corvex-des56-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 61 }

id-corvex-3des112-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 62 }

id-corvex-3des168-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 63 }

id-corvex-des56-abc OBJECT IDENTIFIER ::= {  id-kivciphers 64 }

id-corvex-3des112-abc OBJECT IDENTIFIER ::= {  id-kivciphers 65 }

id-corvex-3des168-abc OBJECT IDENTIFIER ::= {  id-kivciphers 66 }

id-corvex-des56-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 67 }

id-corvex-3des112-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 68 }

id-corvex-3des168-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 69 }

id-corvex-des56-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 70 }

id-corvex-3des112-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 71 }

id-corvex-3des168-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 72 }

id-corvex-des56-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 76 }

id-corvex-3des112-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 77 }

id-corvex-3des168-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 78 }

id-corvex-des56-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 79 }

id-corvex-3des112-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 80 }

id-corvex-3des168-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 81 }

id-corvex-des56-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 82 }

id-corvex-3des112-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 83 }

id-corvex-3des168-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 84 }

id-corvex-blowfish128-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 91 }

id-corvex-blowfish192-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 92 }

id-corvex-blowfish256-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 93 }

id-corvex-blowfish320-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 94 }

id-corvex-blowfish384-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 95 }

id-corvex-blowfish448-ctr OBJECT IDENTIFIER ::= {  id-kivciphers 96 }

id-corvex-blowfish128-abc OBJECT IDENTIFIER ::= {  id-kivciphers 97 }

id-corvex-blowfish192-abc OBJECT IDENTIFIER ::= {  id-kivciphers 98 }

id-corvex-blowfish256-abc OBJECT IDENTIFIER ::= {  id-kivciphers 99 }

id-corvex-blowfish320-abc OBJECT IDENTIFIER ::= {  id-kivciphers 100 }

id-corvex-blowfish384-abc OBJECT IDENTIFIER ::= {  id-kivciphers 101 }

id-corvex-blowfish448-abc OBJECT IDENTIFIER ::= {  id-kivciphers 102 }

id-corvex-blowfish128-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 103 }

id-corvex-blowfish192-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 104 }

id-corvex-blowfish256-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 105 }

id-corvex-blowfish320-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 106 }

id-corvex-blowfish384-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 107 }

id-corvex-blowfish448-pcfb OBJECT IDENTIFIER ::= {  id-kivciphers 108 }

id-corvex-blowfish128-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 109 }

id-corvex-blowfish192-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 110 }

id-corvex-blowfish256-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 111 }

id-corvex-blowfish320-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 112 }

id-corvex-blowfish384-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 113 }

id-corvex-blowfish448-ppcfb OBJECT IDENTIFIER ::= {  id-kivciphers 114 }

id-corvex-blowfish128-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 115 }

id-corvex-blowfish192-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 116 }

id-corvex-blowfish256-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 117 }

id-corvex-blowfish320-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 118 }

id-corvex-blowfish384-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 119 }

id-corvex-blowfish448-cbc OBJECT IDENTIFIER ::= {  id-kivciphers 120 }

id-corvex-blowfish128-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 121 }

id-corvex-blowfish192-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 122 }

id-corvex-blowfish256-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 123 }

id-corvex-blowfish320-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 124 }

id-corvex-blowfish384-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 125 }

id-corvex-blowfish448-ofb OBJECT IDENTIFIER ::= {  id-kivciphers 126 }

id-corvex-blowfish128-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 127 }

id-corvex-blowfish192-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 128 }

id-corvex-blowfish256-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 129 }

id-corvex-blowfish320-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 130 }

id-corvex-blowfish384-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 131 }

id-corvex-blowfish448-cfb OBJECT IDENTIFIER ::= {  id-kivciphers 132 }

hMAC-SHA1 OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) dod(6) internet(1) security(5) mechanisms(5) ipsec(8) isakmpOakley(1) 2 }

END
)asn1";

}  // namespace asn1::modules
