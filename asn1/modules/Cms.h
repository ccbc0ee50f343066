/*
 * Holds the CryptographicMessageSyntax module as one raw string literal for the ASN.1 module
 * compiler to read. The text defines ContentInfo, the content structures it can carry, and the
 * algorithm-identifier sequences whose parameters depend on their algorithm field. Open types are
 * TYPE-IDENTIFIER sets of {Type IDENTIFIED BY name} pairs. A field written Set.&Type(&field) takes
 * the type paired with the identifier found in the named sibling field. Certificate, Name,
 * AlgorithmIdentifier and CertificateList come from PKIX-Cert and PKIX-CRL through the two IMPORTS
 * lines, and each value assignment spells out its identifier in the form RegisterOID takes.
 */
#pragma once
// The CryptographicMessageSyntax module text.
#include <string_view>

namespace asn1::modules {

// For example, a ContentInfo whose contentType is id-signedData takes SignedData as its [0]
// content, while id-data selects a bare OCTET STRING. The arcs of id-signedData, 1 2 840 113549 1
// 7 2, give the dotted text "1.2.840.113549.1.7.2". Most arcs appear as name(number), but sha256,
// sha384 and sha512 use bare (number). Only the number enters the dotted text, so sha256 becomes
// "2.16.840.1.101.3.4.2.1". Every assignment in this text starts from a top arc, so none is built
// on another name defined here.
inline constexpr std::string_view Cms = R"asn1(CryptographicMessageSyntax {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) smime(16) modules(0) cms(1) } DEFINITIONS ::=
BEGIN

IMPORTS CertificateList FROM PKIX-CRL;

IMPORTS Certificate, Name, AlgorithmIdentifier FROM PKIX-Cert;

ContentInfo ::= SEQUENCE {
     contentType	ContentType,
     content	[0] Content.&Type(&contentType)}

ContentType ::= OBJECT

Content ::= TYPE-IDENTIFIER {
     {OCTET STRING	IDENTIFIED BY id-data}|
     {SignedData	IDENTIFIED BY id-signedData}|
     {EnvelopedData	IDENTIFIED BY id-envelopedData}|
     {SignedAndEnvelopedData	IDENTIFIED BY id-signedAndEnvelopedData}|
     {DigestedData	IDENTIFIED BY id-digestedData}|
     {EncryptedData	IDENTIFIED BY id-encryptedData}|
     {AuthenticatedData	IDENTIFIED BY id-ct-authData}}

id-data OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs7(7) 1 }

id-signedData OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs7(7) 2 }

id-envelopedData OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs7(7) 3 }

id-signedAndEnvelopedData OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs7(7) 4 }

id-digestedData OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs7(7) 5 }

id-encryptedData OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs7(7) 6 }

id-ct-authData OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) smime(16) ct(1) 2 }

SignedData ::= SEQUENCE {
     version	CMSVersion,
     digestAlgorithms	DigestAlgorithmIdentifiers,
     encapContentInfo	EncapsulatedContentInfo,
     certificates	[0] IMPLICIT CertificateSet OPTIONAL,
     crls	[1] IMPLICIT CertificateRevocationLists OPTIONAL,
     signerInfos	SignerInfos}

CMSVersion ::= INTEGER

DigestAlgorithmIdentifiers ::= SET OF DigestAlgorithmIdentifier

DigestAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	DigParams.&Type(&algorithm) OPTIONAL}

DigParams ::= TYPE-IDENTIFIER {
     {NULL	IDENTIFIED BY sha-1}|
     {NULL	IDENTIFIED BY md5}|
     {NULL	IDENTIFIED BY sha256}|
     {NULL	IDENTIFIED BY sha384}|
     {NULL	IDENTIFIED BY sha512}}

sha-1 OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) oiw(14) secsig(3) algorithms(2) 26 }

md5 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) digestAlgorithm(2) 5 }

sha256 OBJECT IDENTIFIER ::= {  (2) (16) (840) (1) (101) (3) (4) (2) 1 }

sha384 OBJECT IDENTIFIER ::= {  (2) (16) (840) (1) (101) (3) (4) (2) 2 }

sha512 OBJECT IDENTIFIER ::= {  (2) (16) (840) (1) (101) (3) (4) (2) 3 }

EncapsulatedContentInfo ::= SEQUENCE {
     eContentType	ContentType,
     eContent	[0] OCTET STRING OPTIONAL}

CertificateSet ::= SET OF CertificateChoices

CertificateChoices ::= CHOICE {
     certificate	Certificate,
     extendedCertificate	[0] IMPLICIT ExtendedCertificate}

ExtendedCertificate ::= SEQUENCE {
     extendedCertificateInfo	ExtendedCertificateInfo,
     signatureAlgorithm	SignatureAlgorithmIdentifier,
     signature	Signature}

ExtendedCertificateInfo ::= SEQUENCE {
     version	CMSVersion,
     certificate	Certificate,
     attributes	UnauthAttributes}

UnauthAttributes ::= SET OF Attribute

SignedAttributes ::= SET OF Attribute

UnsignedAttributes ::= SET OF Attribute

UnprotectedAttributes ::= SET OF Attribute

AuthAttributes ::= SET OF Attribute

Attribute ::= SEQUENCE {
     attrType	OBJECT,
     attrValues	SET OF AttributeValue.&Type(&attrType)}

AttributeValue ::= TYPE-IDENTIFIER {
     {OBJECT	IDENTIFIED BY id-contentType}|
     {MessageDigest	IDENTIFIED BY id-messageDigest}|
     {SigningTime	IDENTIFIED BY id-signingTime}|
     {SignerInfo	IDENTIFIED BY id-countersignature}|
     {DirectoryString	IDENTIFIED BY id-signingDescription}}

id-contentType OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) 3 }

id-messageDigest OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) 4 }

id-signingTime OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) 5 }

id-countersignature OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) 6 }

id-signingDescription OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) 13 }

MessageDigest ::= OCTET STRING

SignatureValue ::= OCTET STRING

EncryptedKey ::= OCTET STRING

UserKeyingMaterial ::= OCTET STRING

IV ::= OCTET STRING

EncryptedContent ::= OCTET STRING

Digest ::= OCTET STRING

MessageAuthenticationCode ::= OCTET STRING

SubjectKeyIdentifier ::= OCTET STRING

PSource ::= OCTET STRING

SigningTime ::= Time

CounterSignature ::= SignerInfo

SignerInfo ::= SEQUENCE {
     version	CMSVersion,
     sid	SignerIdentifier,
     digestAlgorithm	DigestAlgorithmIdentifier,
     signedAttrs	[0] IMPLICIT SignedAttributes OPTIONAL,
     signatureAlgorithm	SignatureAlgorithmIdentifier,
     signature	SignatureValue,
     unsignedAttrs	[1] IMPLICIT UnsignedAttributes OPTIONAL}

SignerIdentifier ::= CHOICE {
     issuerAndSerialNumber	IssuerAndSerialNumber,
     subjectKeyIdentifier	[0] SubjectKeyIdentifier}

IssuerAndSerialNumber ::= SEQUENCE {
     issuer	Name,
     serialNumber	INTEGER}

SignatureAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	SigParams.&Type(&algorithm) OPTIONAL}

SigParams ::= TYPE-IDENTIFIER {
     {NULL	IDENTIFIED BY md2WithRSAEncryption}|
     {NULL	IDENTIFIED BY md5WithRSAEncryption}|
     {NULL	IDENTIFIED BY sha1WithRSAEncryption}|
     {NULL	IDENTIFIED BY sha256WithRSAEncryption}|
     {NULL	IDENTIFIED BY sha384WithRSAEncryption}|
     {NULL	IDENTIFIED BY sha512WithRSAEncryption}|
     {NULL	IDENTIFIED BY id-dsa-with-sha1}|
     {NULL	IDENTIFIED BY rsaEncryption}}

md2WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 2 }

md5WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 4 }

sha1WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 5 }

sha256WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 11 }

sha384WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 12 }

sha512WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 13 }

rsaEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 1 }

id-dsa-with-sha1 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) x9-57(10040) x9cm(4) 3 }

Signature ::= BIT STRING

CertificateRevocationLists ::= SET OF CertificateList

SignerInfos ::= SET OF SignerInfo

EnvelopedData ::= SEQUENCE {
     version	CMSVersion,
     originatorInfo	[0] IMPLICIT OriginatorInfo OPTIONAL,
     recipientInfos	RecipientInfos,
     encryptedContentInfo	EncryptedContentInfo,
     unprotectedAttrs	[1] IMPLICIT UnprotectedAttributes OPTIONAL}

OriginatorInfo ::= SEQUENCE {
     certs	[0] IMPLICIT CertificateSet OPTIONAL,
     crls	[1] IMPLICIT CertificateRevocationLists OPTIONAL}

RecipientInfos ::= SET OF RecipientInfo

RecipientInfo ::= CHOICE {
     ktri	KeyTransRecipientInfo,
     kari	[1] IMPLICIT KeyAgreeRecipientInfo,
     kekri	[2] IMPLICIT KEKRecipientInfo}

KeyTransRecipientInfo ::= SEQUENCE {
     version	CMSVersion,
     rid	RecipientIdentifier,
     keyEncryptionAlgorithm	KeyEncryptionAlgorithmIdentifier,
     encryptedKey	EncryptedKey}

RecipientIdentifier ::= CHOICE {
     issuerAndSerialNumber	IssuerAndSerialNumber,
     subjectKeyIdentifier	[0] IMPLICIT SubjectKeyIdentifier}

KeyEncryptionAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	KEParams.&Type(&algorithm) OPTIONAL}

KEParams ::= TYPE-IDENTIFIER {
     {NULL	IDENTIFIED BY rsaEncryption}|
     {KeyWrapAlgorithmIdentifier	IDENTIFIED BY id-alg-ESDH}|
     {RSAES-OAEP-params	IDENTIFIED BY id-RSAES-OAEP}}

id-alg-ESDH OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) smime(16) alg(3) 5 }

KeyWrapAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	KWParams.&Type(&algorithm) OPTIONAL}

KWParams ::= TYPE-IDENTIFIER {
     {NULL	IDENTIFIED BY id-alg-CMS3DESwrap}|
     {RC2wrapParameter	IDENTIFIED BY id-alg-CMSRC2wrap}|
     {NULL	IDENTIFIED BY id-aes128-wrap}|
     {NULL	IDENTIFIED BY id-aes192-wrap}|
     {NULL	IDENTIFIED BY id-aes256-wrap}}

id-alg-CMS3DESwrap OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) smime(16) alg(3) 6 }

id-alg-CMSRC2wrap OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) smime(16) alg(3) 7 }

id-aes128-wrap OBJECT IDENTIFIER ::= {  joint-iso-itu-t(2) country(16) us(840) organization(1) gov(101) csor(3) nistAlgorithm(4) aes(1) 5 }

id-aes192-wrap OBJECT IDENTIFIER ::= {  joint-iso-itu-t(2) country(16) us(840) organization(1) gov(101) csor(3) nistAlgorithm(4) aes(1) 25 }

id-aes256-wrap OBJECT IDENTIFIER ::= {  joint-iso-itu-t(2) country(16) us(840) organization(1) gov(101) csor(3) nistAlgorithm(4) aes(1) 45 }

RC2wrapParameter ::= RC2ParameterVersion

RC2ParameterVersion ::= INTEGER

RSAES-OAEP-params ::= SEQUENCE {
     hashFunc	[0] DigestAlgorithmIdentifier OPTIONAL,
     maskGenFunc	[1] MGFAlgorithmIdentifier OPTIONAL,
     pSourceFunc	[2] PSFAlgorithmIdentifier OPTIONAL}

MGFAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	PKCS1MGFAlgorithms.&Type(&algorithm)}

PKCS1MGFAlgorithms ::= TYPE-IDENTIFIER {
     {DigestAlgorithmIdentifier	IDENTIFIED BY id-mgf1}}

PSFAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	PKCS1pSourceAlgorithms.&Type(&algorithm)}

PKCS1pSourceAlgorithms ::= TYPE-IDENTIFIER {
     {PSource	IDENTIFIED BY id-pSpecified}}

id-RSAES-OAEP OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 7 }

id-mgf1 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 8 }

id-pSpecified OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 9 }

KeyAgreeRecipientInfo ::= SEQUENCE {
     version	CMSVersion,
     originator	[0] OriginatorIdentifierOrKey,
     ukm	[1] UserKeyingMaterial OPTIONAL,
     keyEncryptionAlgorithm	KeyEncryptionAlgorithmIdentifier,
     recipientEncryptedKeys	RecipientEncryptedKeys}

OriginatorIdentifierOrKey ::= CHOICE {
     issuerAndSerialNumber	IssuerAndSerialNumber,
     subjectKeyIdentifier	[0] IMPLICIT SubjectKeyIdentifier,
     originatorKey	[1] IMPLICIT OriginatorPublicKey}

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

OtherKeyAttribute ::= SEQUENCE {
     keyAttrId	OBJECT,
     keyAttr	ANY OPTIONAL}

KEKRecipientInfo ::= SEQUENCE {
     version	CMSVersion,
     kekid	KEKIdentifier,
     keyEncryptionAlgorithm	KeyEncryptionAlgorithmIdentifier,
     encryptedKey	EncryptedKey}

KEKIdentifier ::= SEQUENCE {
     keyIdentifier	OCTET STRING,
     date	GeneralizedTime OPTIONAL,
     other	OtherKeyAttribute OPTIONAL}

EncryptedContentInfo ::= SEQUENCE {
     contentType	ContentType,
     contentEncryptionAlgorithm	ContentEncryptionAlgorithmIdentifier,
     encryptedContent	[0] IMPLICIT EncryptedContent OPTIONAL}

ContentEncryptionAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	CEParams.&Type(&algorithm) OPTIONAL}

CEParams ::= TYPE-IDENTIFIER {
     {IV	IDENTIFIED BY des-ede3-cbc}|
     {RC2CBCParameter	IDENTIFIED BY rc2-cbc}|
     {IV	IDENTIFIED BY id-aes128-CBC}|
     {IV	IDENTIFIED BY id-aes192-CBC}|
     {IV	IDENTIFIED BY id-aes256-CBC}}

des-ede3-cbc OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) encryptionAlgorithm(3) 7 }

rc2-cbc OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) encryptionAlgorithm(3) 2 }

id-aes128-CBC OBJECT IDENTIFIER ::= {  joint-iso-itu-t(2) country(16) us(840) organization(1) gov(101) csor(3) nistAlgorithm(4) aes(1) 2 }

id-aes192-CBC OBJECT IDENTIFIER ::= {  joint-iso-itu-t(2) country(16) us(840) organization(1) gov(101) csor(3) nistAlgorithm(4) aes(1) 22 }

id-aes256-CBC OBJECT IDENTIFIER ::= {  joint-iso-itu-t(2) country(16) us(840) organization(1) gov(101) csor(3) nistAlgorithm(4) aes(1) 42 }

RC2CBCParameter ::= SEQUENCE {
     rc2ParameterVersion	INTEGER,
     iv	OCTET STRING}

SignedAndEnvelopedData ::= SEQUENCE {
     version	INTEGER,
     recipientInfos	RecipientInfos,
     digestAlgorithms	DigestAlgorithmIdentifiers,
     encryptedContentInfo	EncryptedContentInfo,
     certificates	[0] IMPLICIT CertificateSet OPTIONAL,
     cRLs	[1] IMPLICIT CertificateRevocationLists OPTIONAL,
     signerInfos	SignerInfos}

DigestedData ::= SEQUENCE {
     version	CMSVersion,
     digestAlgorithm	DigestAlgorithmIdentifier,
     encapContentInfo	EncapsulatedContentInfo,
     digest	Digest}

EncryptedData ::= SEQUENCE {
     version	CMSVersion,
     encryptedContentInfo	EncryptedContentInfo,
     unprotectedAttrs	[1] IMPLICIT UnprotectedAttributes OPTIONAL}

AuthenticatedData ::= SEQUENCE {
     version	CMSVersion,
     originatorInfo	[0] IMPLICIT OriginatorInfo OPTIONAL,
     recipientInfos	RecipientInfos,
     macAlgorithm	MessageAuthenticationCodeAlgorithm,
     digestAlgorithm	[1] IMPLICIT DigestAlgorithmIdentifier OPTIONAL,
     encapContentInfo	EncapsulatedContentInfo,
     authenticatedAttributes	[2] IMPLICIT AuthAttributes OPTIONAL,
     mac	MessageAuthenticationCode,
     unauthenticatedAttributes	[3] IMPLICIT UnauthAttributes OPTIONAL}

MessageAuthenticationCodeAlgorithm ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	MACParams.&Type(&algorithm) OPTIONAL}

MACParams ::= TYPE-IDENTIFIER {
     {NULL	IDENTIFIED BY hMAC-SHA1}}

hMAC-SHA1 OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) dod(6) internet(1) security(5) mechanisms(5) ipsec(8) isakmpOakley(1) 2 }

END
)asn1";

}  // namespace asn1::modules
