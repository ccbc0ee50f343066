/*
 * Holds the ASN.1 source of the certificate request message module as compile-time text. A
 * CertReqMessages value is a sequence of CertReqMsg. Each CertReqMsg pairs a CertRequest with an
 * optional proof of possession and optional registration info; the CertRequest holds an id, a
 * CertTemplate whose ten fields are all optional and tagged [0] to [9], and optional controls.
 * Controls, registration info and password-based MAC parameters choose their value type through
 * TYPE-IDENTIFIER tables keyed by the object identifier of the same sequence. Envelope and MAC
 * algorithm types come from the CMS module, which is named by its object identifier, and
 * certificate types come from PKIX-Cert.
 */
#pragma once
// The PKIX-CRMF module text: certificate request messages.
#include <string_view>

namespace asn1::modules {

// The text has two IMPORTS clauses, one per source module. Every control and registration
// identifier hangs off id-pkix through id-pkip (arc 5). id-regCtrl adds arc 1 and numbers its six
// controls 1 to 6, and id-regInfo adds arc 2. Both regToken and authenticator map to UTF8STRING,
// and the id-regInfo-certReq entry lets a registration value carry a whole nested CertRequest. The
// CHOICE types EncryptedKey and POPOPrivKey sit under explicit tags: [0] in PKIArchiveOptions, and
// [2] and [3] in ProofOfPossession. ASN.1 does not allow an implicit tag on a CHOICE.
inline constexpr std::string_view PkixCrmf = R"asn1(PKIX-CRMF DEFINITIONS ::=
BEGIN

IMPORTS EnvelopedData, DigestAlgorithmIdentifier, MessageAuthenticationCodeAlgorithm FROM CryptographicMessageSyntax {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) smime(16) modules(0) cms(1) };

IMPORTS AlgorithmIdentifier, Name, Time, SubjectPublicKeyInfo, Extensions FROM PKIX-Cert;

CertReqMessages ::= SEQUENCE OF CertReqMsg

CertReqMsg ::= SEQUENCE {
     certReq	CertRequest,
     pop	ProofOfPossession OPTIONAL,
     regInfo	SEQUENCE OF RegInfo OPTIONAL}

CertRequest ::= SEQUENCE {
     certReqId	INTEGER,
     certTemplate	CertTemplate,
     controls	Controls OPTIONAL}

CertTemplate ::= SEQUENCE {
     version	[0] IMPLICIT INTEGER OPTIONAL,
     serialNumber	[1] IMPLICIT INTEGER OPTIONAL,
     signingAlg	[2] IMPLICIT AlgorithmIdentifier OPTIONAL,
     issuer	[3] Name OPTIONAL,
     validity	[4] IMPLICIT OptionalValidity OPTIONAL,
     subject	[5] Name OPTIONAL,
     publicKey	[6] IMPLICIT SubjectPublicKeyInfo OPTIONAL,
     issuerUID	[7] IMPLICIT BIT STRING OPTIONAL,
     subjectUID	[8] IMPLICIT BIT STRING OPTIONAL,
     extensions	[9] IMPLICIT Extensions OPTIONAL}

OptionalValidity ::= SEQUENCE {
     notBefore	[0] Time OPTIONAL,
     notAfter	[1] Time OPTIONAL}

Controls ::= SEQUENCE OF ControlTypeAndValue

ControlTypeAndValue ::= SEQUENCE {
     controlID	OBJECT,
     value	ControlValue.&Type(&controlID)}

ControlValue ::= TYPE-IDENTIFIER {
     {UTF8STRING	IDENTIFIED BY id-regCtrl-regToken}|
     {UTF8STRING	IDENTIFIED BY id-regCtrl-authenticator}|
     {PKIPublicationInfo	IDENTIFIED BY id-regCtrl-pkiPublicationInfo}|
     {PKIArchiveOptions	IDENTIFIED BY id-regCtrl-pkiArchiveOptions}|
     {SubjectPublicKeyInfo	IDENTIFIED BY id-regCtrl-protocolEncrKey}|
     {OldCertId	IDENTIFIED BY id-regCtrl-oldCertID}}

id-pkix OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) dod(6) internet(1) security(5) mechanisms(5) pkix(7) }

id-pkip OBJECT IDENTIFIER ::= {  id-pkix 5 }

id-regCtrl OBJECT IDENTIFIER ::= {  id-pkip 1 }

id-regCtrl-regToken OBJECT IDENTIFIER ::= {  id-regCtrl 1 }

id-regCtrl-authenticator OBJECT IDENTIFIER ::= {  id-regCtrl 2 }

id-regCtrl-pkiPublicationInfo OBJECT IDENTIFIER ::= {  id-regCtrl 3 }

id-regCtrl-pkiArchiveOptions OBJECT IDENTIFIER ::= {  id-regCtrl 4 }

id-regCtrl-oldCertID OBJECT IDENTIFIER ::= {  id-regCtrl 5 }

id-regCtrl-protocolEncrKey OBJECT IDENTIFIER ::= {  id-regCtrl 6 }

PKIPublicationInfo ::= SEQUENCE {
     action	INTEGER,
     pubInfos	SEQUENCE OF SinglePubInfo OPTIONAL}

SinglePubInfo ::= SEQUENCE {
     pubMethod	INTEGER,
     pubLocation	GeneralName OPTIONAL}

PKIArchiveOptions ::= CHOICE {
     encryptedPrivKey	[0] EncryptedKey,
     keyGenParameters	[1] IMPLICIT OCTET STRING,
     archiveRemGenPrivKey	[2] IMPLICIT BOOLEAN}

EncryptedKey ::= CHOICE {
     encryptedValue	EncryptedValue,
     envelopedData	[0] IMPLICIT EnvelopedData}

EncryptedValue ::= SEQUENCE {
     intendedAlg	[0] IMPLICIT AlgorithmIdentifier OPTIONAL,
     symmAlg	[1] IMPLICIT AlgorithmIdentifier OPTIONAL,
     encSymmKey	[2] IMPLICIT BIT STRING OPTIONAL,
     keyAlg	[3] IMPLICIT AlgorithmIdentifier OPTIONAL,
     valueHint	[4] IMPLICIT OCTET STRING OPTIONAL,
     encValue	BIT STRING}

OldCertId ::= CertId

CertId ::= SEQUENCE {
     issuer	GeneralName,
     serialNumber	INTEGER}

ProofOfPossession ::= CHOICE {
     raVerified	[0] IMPLICIT NULL,
     signature	[1] IMPLICIT POPOSigningKey,
     keyEncipherment	[2] POPOPrivKey,
     keyAgreement	[3] POPOPrivKey}

POPOSigningKey ::= SEQUENCE {
     poposkInput	[0] IMPLICIT POPOSigningKeyInput OPTIONAL,
     algorithmIdentifier	AlgorithmIdentifier,
     signature	BIT STRING}

POPOSigningKeyInput ::= SEQUENCE {
     authInfo	AuthInfo,
     publicKey	SubjectPublicKeyInfo}

AuthInfo ::= CHOICE {
     publicKeyMAC	PKMACValue,
     sender	[0] IMPLICIT GeneralName}

PKMACValue ::= SEQUENCE {
     algId	PBMIdentifier,
     value	BIT STRING}

PBMIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	PBMType.&Type(&algorithm)}

PBMType ::= TYPE-IDENTIFIER {
     {PBMParameter	IDENTIFIED BY PasswordBasedMac}}

PasswordBasedMac OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) nt(113533) nsn(7) algorithms(66) }

PBMParameter ::= SEQUENCE {
     salt	OCTET STRING,
     owf	DigestAlgorithmIdentifier,
     iterationCount	INTEGER,
     mac	MessageAuthenticationCodeAlgorithm}

POPOPrivKey ::= CHOICE {
     thisMessage	[0] IMPLICIT BIT STRING,
     subsequentMessage	[1] IMPLICIT INTEGER,
     dhMAC	[2] IMPLICIT BIT STRING}

RegInfo ::= SEQUENCE {
     regID	OBJECT,
     regValue	RegValue.&Type(&regID)}

RegValue ::= TYPE-IDENTIFIER {
     {UTF8Pairs	IDENTIFIED BY id-regInfo-utf8Pairs}|
     {CertRequest	IDENTIFIED BY id-regInfo-certReq}}

UTF8Pairs ::= UTF8STRING

id-regInfo OBJECT IDENTIFIER ::= {  id-pkip 2 }

id-regInfo-utf8Pairs OBJECT IDENTIFIER ::= {  id-regInfo 1 }

id-regInfo-certReq OBJECT IDENTIFIER ::= {  id-regInfo 2 }

END
)asn1";

}  // namespace asn1::modules
