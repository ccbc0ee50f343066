// The simple internal server: its default options, the key ring and the
// three stores kept in resource files (written as signed certificate lists,
// the ring encrypted), and the creation of certificates and requests.
#include <cstring>

#include "crypto/CxBase64.h"
#include "crypto/CxRijndael.h"
#include "platform/Files.h"
#include "tls/CertMgrDialogs.h"
#include "tls/TlsInternalServer.h"
#include "x509/X509Base.h"

namespace tls {

namespace {

// Module name given to the platform::Assert calls in this file, so that a failed check names its
// source.
constexpr const char* kModule = "TlsInternalServer";

// Copies the whole stream of a resource file into a string. It rewinds before and after reading,
// so the stream is left at position 0 for its next reader. A file with no stream gives an empty
// string, which the save methods below treat as nothing to save.
std::string DataOf(x509::TResourceFile& File) {
    platform::TMemoryStream* Data = File.GetData();
    if (!Data) return std::string();
    Data->SetPosition(0);
    std::string Bytes(size_t(Data->Size()), '\0');
    if (!Bytes.empty()) Data->ReadBuffer(Bytes.data(), int32_t(Bytes.size()));
    Data->SetPosition(0);
    return Bytes;
}

// Replaces a resource file's contents with Bytes. EnsureData runs first because the stream from
// GetData is then used without a null check.
void SetDataOf(x509::TResourceFile& File, const std::string& Bytes) {
    File.EnsureData();
    platform::TMemoryStream* Data = File.GetData();
    // Clear drops the old contents, so shorter new data leaves none of the old bytes behind. Empty
    // Bytes leaves an empty stream at position 0.
    Data->Clear();
    if (!Bytes.empty()) Data->WriteBuffer(Bytes.data(), int32_t(Bytes.size()));
    Data->SetPosition(0);
}

}  // namespace

// The four resource files are owned here through unique_ptr and are given this server as their
// owner.
TCustomSimpleTLSInternalServer::TCustomSimpleTLSInternalServer()
    : FMyCertsFile(std::make_unique<x509::TResourceFile>(this)),
      FRootCertsFile(std::make_unique<x509::TResourceFile>(this)),
      FTrustedCertsFile(std::make_unique<x509::TResourceFile>(this)),
      FPrivateKeyRingFile(std::make_unique<x509::TResourceFile>(this)) {
    // Plain-text private keys are refused, and key derivation bits start at 10.
    CorvexII().SetAllowPlainTextKeys(false);
    FKeyDerivationBits = 10;
    TTLSOptions& O = Options();
    // The option changes are batched between BeginUpdate and EndUpdate. Only then are the finished
    // options handed to CorvexII. AES-128 and DHE are preferred, AES-256 and ECDHE are allowed,
    // and ephemeral ECDH keys use the ecs256 size.
    O.BeginUpdate();
    O.SetBulkCipherAES128(prPrefer);
    O.SetBulkCipherAES256(prAllowed);
    O.SetKeyAgreementDHE(prPrefer);
    O.SetKeyAgreementECDHE(prAllowed);
    O.SetEphemeralECDHKeySize(ecs256);
    O.EndUpdate();
    CorvexII().SetTLSOptions(O);
}

// The key ring file is cleared from CorvexII only when it is still this server's own file. A ring
// file set from elsewhere stays in place.
TCustomSimpleTLSInternalServer::~TCustomSimpleTLSInternalServer() {
    // The stores let go of their files as the files go.
    if (CorvexII().GetPrivateKeyRingFile() == FPrivateKeyRingFile.get()) CorvexII().SetPrivateKeyRingFile(nullptr);
}

void TCustomSimpleTLSInternalServer::SetClientOrServer(TClientOrServer Value) {
    TCustomTLSInternalServer::SetClientOrServer(Value);
}

// OnChange is unhooked first because the setters below would otherwise call back into this method.
// It is hooked again only after EndUpdate. Anonymous signatures are always forbidden. DSS and
// ECDSA are raised from not-allowed to allowed, and RSA from not-allowed to preferred.
void TCustomSimpleTLSInternalServer::UpdateTLSOptions() {
    TTLSOptions& O = Options();
    O.OnChange = nullptr;
    O.BeginUpdate();
    O.SetSignatureAnon(prNotAllowed);
    if (O.SignatureDSS() == prNotAllowed) O.SetSignatureDSS(prAllowed);
    if (O.SignatureECDSA() == prNotAllowed) O.SetSignatureECDSA(prAllowed);
    if (O.SignatureRSA() == prNotAllowed) O.SetSignatureRSA(prPrefer);
    // The base's own adjustments run inside the same update batch.
    TCustomTLSInternalServer::UpdateTLSOptions();
    O.EndUpdate();
    // With the handler back in place, a later change to the options runs this method again and
    // reapplies these rules.
    O.OnChange = [this](TTLSOptions*) { UpdateTLSOptions(); };
    CorvexII().SetTLSOptions(O);
}

// ------------------------------------------------------------------ files

void TCustomSimpleTLSInternalServer::AttachStoreFile(x509::TX509TrustedCertificates& Store,
                                                     x509::TResourceFile& File) {
    // Attached again: the store reads the file's signed list now and after
    // every load of the file.
    Store.SetSCLFile(nullptr);
    Store.SetSCLFile(&File);
    // The store now matches its file, so it is marked unmodified. A later save re-signs the store
    // only after a real change.
    Store.SetModified(false);
    // For my certificates, the presence flag and the public-key algorithms follow the store's
    // count. The trusted store is passed on. The root store needs nothing more.
    if (&Store == &MyCertificates()) {
        FMyCertsPresent = Store.CertCount() > 0;
        UpdatePublicKeyAlgorithms();
    } else if (&Store == &TrustedCertificates()) {
        PassTrustedCertificates();
    }
}

void TCustomSimpleTLSInternalServer::LoadedSetup() {
    TCustomTLSInternalServer::LoadedSetup();
}

// Reattaching the root and my-certificates stores from here does not loop, since AttachStoreFile
// calls back into this method only for the trusted store. Files without data are skipped.
void TCustomSimpleTLSInternalServer::PassTrustedCertificates() {
    TCustomTLSInternalServer::PassTrustedCertificates();
    // Only the construction of the base runs before the files exist.
    if (!FRootCertsFile) return;
    if (FRootCertsFile->GetData()) AttachStoreFile(RootCertificates(), *FRootCertsFile);
    if (FMyCertsFile->GetData()) AttachStoreFile(MyCertificates(), *FMyCertsFile);
}

// After the base writes the ring, design mode points the ring resource file at that name and makes
// it CorvexII's ring file.
void TCustomSimpleTLSInternalServer::SavePrivateKeyRing(const std::string& FileName) {
    TCustomTLSInternalServer::SavePrivateKeyRing(FileName);
    if (FDesigning) {
        FPrivateKeyRingFile->SetFileName(FileName);
        CorvexII().SetPrivateKeyRingFile(FPrivateKeyRingFile.get());
    }
}

// Picks the certificate that signs the stored lists: a private CA certificate, or failing that a
// private signing certificate. It succeeds only when CorvexII finds or creates that certificate's
// private key. Cert and Key are outputs.
bool TCustomSimpleTLSInternalServer::SignerOfLists(x509::TASN1NodeRef& Cert,
                                                   platform::TRef<pubkey::TMPPrivateKey>& Key) {
    if (!HasPrivateCACert(Cert) && !HasPrivateSignCert(Cert)) return false;
    // The node is wrapped as a typed certificate because FindCreatePrivateKey takes one.
    x509::TCertificate Typed;
    Typed.AssignStruct(Cert.Get());
    Key = CorvexII().FindCreatePrivateKey(&Typed);
    return Key != nullptr;
}

// Re-signs a store into its file only when the store is modified. An unmodified store counts as
// success, so callers go on to use the bytes the file already holds. With no signer, or a failed
// SaveSCLStream, the file is untouched and Modified stays set, so the next call tries again.
bool TCustomSimpleTLSInternalServer::UpdateStoreFile(x509::TX509TrustedCertificates& Store,
                                                     x509::TResourceFile& File) {
    if (!Store.Modified()) return true;
    x509::TASN1NodeRef Signer;
    platform::TRef<pubkey::TMPPrivateKey> Key;
    if (!SignerOfLists(Signer, Key)) return false;
    platform::TMemoryStream List;
    if (!Store.SaveSCLStream(List, Signer.Get(), Key.Get())) return false;
    SetDataOf(File, List.DataString());
    Store.SetModified(false);
    return true;
}

// Like UpdateStoreFile, but it also snapshots the private key ring into its own file. When my
// certificates are unmodified, the ring file is not refreshed either.
bool TCustomSimpleTLSInternalServer::UpdateMyCertsAndKeyRing() {
    x509::TX509TrustedCertificates& Store = MyCertificates();
    if (!Store.Modified()) return true;
    // Everything is made before either file changes: a save that fails
    // leaves both as they were.
    x509::TASN1NodeRef Signer;
    platform::TRef<pubkey::TMPPrivateKey> Key;
    if (!SignerOfLists(Signer, Key)) return false;
    platform::TMemoryStream Ring;
    SavePrivateKeyRingToStream(Ring);
    platform::TMemoryStream List;
    if (!Store.SaveSCLStream(List, Signer.Get(), Key.Get())) return false;
    SetDataOf(*FPrivateKeyRingFile, Ring.DataString());
    SetDataOf(*FMyCertsFile, List.DataString());
    Store.SetModified(false);
    return true;
}

// Writes only when the update succeeded and the file holds bytes. False covers both a failed
// update and empty data, while a failed write throws instead. The file is created owner-only.
bool TCustomSimpleTLSInternalServer::SaveFileData(bool Updated, x509::TResourceFile& File,
                                                  const std::string& FileName) {
    if (!Updated) return false;
    const std::string Bytes = DataOf(File);
    if (Bytes.empty()) return false;
    if (!platform::WriteFileAtomic(FileName, Bytes, platform::TNewFileMode::OwnerOnly))
        throw platform::Exception("Could not write " + FileName);
    return true;
}

// Same rules as SaveFileData, but the bytes are appended to the caller's stream at its current
// position.
bool TCustomSimpleTLSInternalServer::SaveStreamData(bool Updated, x509::TResourceFile& File,
                                                    platform::TStream& Stream) {
    if (!Updated) return false;
    const std::string Bytes = DataOf(File);
    if (Bytes.empty()) return false;
    Stream.WriteBuffer(Bytes.data(), int32_t(Bytes.size()));
    return true;
}

// Each public save first brings its resource file up to date and then writes it. For example, if
// the roots are unchanged, SaveRootCertsToFile writes the bytes last read or signed. If the roots
// changed but there is no signing key, it returns false and writes nothing.
bool TCustomSimpleTLSInternalServer::SaveMyCertsToFile(const std::string& FileName) {
    return SaveFileData(UpdateMyCertsAndKeyRing(), *FMyCertsFile, FileName);
}
bool TCustomSimpleTLSInternalServer::SaveMyCertsToStream(platform::TStream& Stream) {
    return SaveStreamData(UpdateMyCertsAndKeyRing(), *FMyCertsFile, Stream);
}
bool TCustomSimpleTLSInternalServer::SaveRootCertsToFile(const std::string& FileName) {
    return SaveFileData(UpdateStoreFile(RootCertificates(), *FRootCertsFile), *FRootCertsFile, FileName);
}
bool TCustomSimpleTLSInternalServer::SaveRootCertsToStream(platform::TStream& Stream) {
    return SaveStreamData(UpdateStoreFile(RootCertificates(), *FRootCertsFile), *FRootCertsFile, Stream);
}
bool TCustomSimpleTLSInternalServer::SaveTrustedCertsToFile(const std::string& FileName) {
    return SaveFileData(UpdateStoreFile(TrustedCertificates(), *FTrustedCertsFile), *FTrustedCertsFile, FileName);
}
bool TCustomSimpleTLSInternalServer::SaveTrustedCertsToStream(platform::TStream& Stream) {
    return SaveStreamData(UpdateStoreFile(TrustedCertificates(), *FTrustedCertsFile), *FTrustedCertsFile, Stream);
}

// ------------------------------------------------------------------ binary properties

std::vector<std::string> TCustomSimpleTLSInternalServer::StoredBinaryProperties() {
    // A store is listed only when it has no CertSource. The ring is listed only when CorvexII
    // holds no key ring itself.
    std::vector<std::string> Names;
    if (!RootCertificates().CertSource()) Names.push_back("InternalRootCerts");
    if (!CorvexII().GetPrivateKeyRing()) Names.push_back("InternalPrivateKeyRing");
    if (!MyCertificates().CertSource()) Names.push_back("InternalMyCerts");
    if (!TrustedCertificates().CertSource()) Names.push_back("InternalTrustedCerts");
    return Names;
}

// Each image is re-signed just before it is written, and the update's result is ignored, so a
// failed update writes the file's previous image. The ring is refreshed only together with my
// certificates, hence UpdateMyCertsAndKeyRing for both names. Unknown names write nothing.
void TCustomSimpleTLSInternalServer::WriteBinaryProperty(const std::string& Name, platform::TStream& Form) {
    if (Name == "InternalRootCerts") {
        UpdateStoreFile(RootCertificates(), *FRootCertsFile);
        FRootCertsFile->WriteImage(Form);
    } else if (Name == "InternalTrustedCerts") {
        UpdateStoreFile(TrustedCertificates(), *FTrustedCertsFile);
        FTrustedCertsFile->WriteImage(Form);
    } else if (Name == "InternalMyCerts") {
        UpdateMyCertsAndKeyRing();
        FMyCertsFile->WriteImage(Form);
    } else if (Name == "InternalPrivateKeyRing") {
        UpdateMyCertsAndKeyRing();
        FPrivateKeyRingFile->WriteImage(Form);
    }
}

// Root and trusted images are attached to their stores at once. My certificates are only loaded
// here and get attached through PassTrustedCertificates. That happens when the trusted image is
// read after them, since attaching the trusted store runs that method.
void TCustomSimpleTLSInternalServer::ReadBinaryProperty(const std::string& Name, platform::TStream& Form) {
    if (Name == "InternalRootCerts" || Name == "InternalTrustedCerts") {
        const bool Root = Name == "InternalRootCerts";
        x509::TResourceFile& File = Root ? *FRootCertsFile : *FTrustedCertsFile;
        File.ReadImage(Form);
        AttachStoreFile(Root ? RootCertificates() : TrustedCertificates(), File);
    } else if (Name == "InternalMyCerts") {
        FMyCertsFile->ReadImage(Form);
    } else if (Name == "InternalPrivateKeyRing") {
        FPrivateKeyRingFile->ReadImage(Form);
        CorvexII().SetPrivateKeyRingFile(FPrivateKeyRingFile.get());
        FKeyRingLoaded = true;
    }
}

// ------------------------------------------------------------------ new certificates

namespace {

// Indexes kLabel in OutputNew, so the two orders must match.
enum TOutputKind { okCertificate, okRequest, okTemplate };

// The DER of a new object to the dialog's stream, else shown armoured in
// the export form, from which "Save File" writes the DER to a file.
void OutputNew(INewCertDlg& Dialog, asn1::TASN1Struct* Node, TOutputKind Kind) {
    const std::string Der = Node->ToDER();
    // With an output stream, the raw DER goes there and no dialog is shown.
    if (platform::TStream* Stream = Dialog.OutputStream()) {
        Stream->WriteBuffer(Der.data(), int32_t(Der.size()));
        return;
    }
    static const char* const kLabel[] = {"CERTIFICATE", "CERTIFICATE REQUEST", "CERTIFICATE TEMPLATE"};
    const std::string Text = crypto::Base64Armour(std::string("-----BEGIN ") + kLabel[Kind] + "-----",
                                                  std::string("-----END ") + kLabel[Kind] + "-----", Der);
    // Only "Save File" (mrFile) continues. OK or Cancel ends once the text has been shown.
    if (ExecuteExportDlg(Text) != mrFile) return;
    std::string FileName;
    // Only requests save as .p10; certificates and templates both save as .cer.
    const bool Request = Kind == okRequest;
    if (!ExecuteSaveFileDlg(Request ? "Save Certificate Request" : "Save Certificate",
                            Request ? "PKCS#10 Request (*.p10)|*.p10" : "Certificate (*.cer)|*.cer",
                            Request ? "p10" : "cer", FileName))
        return;
    // Unlike the certificate lists, this file is created in shared mode. A cancelled save dialog
    // returns silently, but a failed write throws.
    if (!platform::WriteFileAtomic(FileName, Der, platform::TNewFileMode::Shared))
        throw platform::Exception("Could not write " + FileName);
}

}  // namespace

// A request gets a new key, signs itself and is output. Any other type becomes a version 3
// certificate. It takes a new key (root or cert) or the request's public key (from request). Every
// type except a template is signed by the issuer, then the certificate is stored or output. Each
// missing piece stops at an assert.
void TCustomSimpleTLSInternalServer::CreateNewCertificate(INewCertDlg* Dialog) {
    platform::Assert(Dialog != nullptr, "Assertion failure", kModule);
    TCorvexII& C = CorvexII();
    const TNewCertCreateEnum Type = Dialog->CreateType();

    // Sets CorvexII's default hash to the dialog's choice, then creates the key into Receiver. For
    // the algorithm identifier tested here, the key size picks a curve from the table and -1 is
    // passed as the size. For example, 384 picks the 384 entry, while a size missing from the
    // table leaves Made false and the assert fires. Other algorithms take the size and the RSA
    // prime format.
    auto MakeKey = [&](pubkey::IPKPublicKeyInfo* Receiver) {
        C.DefaultHashAlgorithm = Dialog->HashAlgorithm();
        const std::string Algorithm = Dialog->PublicKeyAlgorithm();
        bool Made = false;
        if (Algorithm == "1.2.840.10045.2.1") {
            static const struct {
                int32_t Bits;
                const char* Curve;
            } kCurves[] = {{192, "1.2.840.10045.3.1.1"}, {224, "1.3.132.0.33"}, {239, "1.2.840.10045.3.1.4"},
                           {256, "1.2.840.10045.3.1.7"}, {384, "1.3.132.0.34"}, {521, "1.3.132.0.35"}};
            for (const auto& K : kCurves)
                if (K.Bits == Dialog->KeySize()) Made = C.CreatePrivateKey(Receiver, Algorithm, -1, K.Curve, false);
        } else {
            Made = C.CreatePrivateKey(Receiver, Algorithm, Dialog->KeySize(), std::string(), Dialog->RSAPrimeFormat());
        }
        platform::Assert(Made, "Assertion failure", kModule);
    };

    if (Type == nccCertReq) {
        x509::TSignedCertificationRequest* Q = Dialog->CertificateRequest();
        platform::Assert(Q != nullptr, "Assertion failure", kModule);
        // PKCS #10 knows version 0 only.
        Q->CertificationRequestInfo()->Version()->SetValue("0");
        // The key must exist in the request's subject key info before SelfSign, which signs with
        // it.
        MakeKey(Q->SubjectPKInfo());
        platform::Assert(C.SelfSign(Q, Q->SubjectPKInfo(), Dialog->HashAlgorithm()), "Assertion failure", kModule);
        OutputNew(*Dialog, Q->DataNode, okRequest);
        return;
    }

    x509::TCertificate* Cert = Dialog->Certificate();
    platform::Assert(Cert != nullptr, "Assertion failure", kModule);
    // Version 3 is set for every certificate type, templates included.
    Cert->SetVersion(3);
    if (Type == nccRoot || Type == nccCert) MakeKey(Cert);
    // No key is made here. The requester's public key is copied in, and the subject key identifier
    // extension is found or added and set to that key's identifier.
    if (Type == nccCertFromReq) {
        x509::TSubjectPublicKeyInfo* Info = Dialog->RequestPublicKeyInfo();
        platform::Assert(Info != nullptr, "Assertion failure", kModule);
        Cert->SetSubjectPublicKeyInfo(Info);
        x509::TExtension* E = Cert->Extensions()->FindOrAddExtension(x509::eveIdCeSubjectKeyIdentifier);
        if (asn1::TOctetString* Id = E->ExtnValue()->AsSubjectKeyIdentifier()) Id->SetData(Info->PublicKeyIdentifier());
    }
    if (Type != nccTemplate) {
        if (Type == nccRoot) Dialog->SetRootCertificate(Cert->DataNode);
        x509::TCertificate* Issuer = Dialog->IssuingCertificate();
        platform::Assert(Issuer != nullptr, "Assertion failure", kModule);
        // Only an empty serial is filled in. HighestIssuedSerial reads the dialog's issued store,
        // or my certificates when there is none, for this issuer.
        if (Cert->SerialNumber()->GetValue().empty()) {
            x509::TX509TrustedCertificates* Issued = Dialog->IssuedCertificates();
            std::string Serial;
            (Issued ? Issued : &MyCertificates())->HighestIssuedSerial(Issuer->DataNode, Serial);
            Cert->SerialNumber()->SetData(Serial);
        }
        // Signing always uses SHA-1 here; the dialog's hash algorithm is used only for the key and
        // for a request's self-signature.
        platform::Assert(C.SignCertificate(Cert, Issuer, crypto::haSHA1), "Assertion failure", kModule);
    }
    x509::TCertStatusCode Status = x509::crcOK;
    switch (Type) {
        case nccRoot:
        case nccCert:
            // Root and plain certificates join my certificates. An output stream gets their DER,
            // but unlike the other kinds no export dialog is shown.
            MyCertificates().AddCertificate(Cert->DataNode, true, false, Status);
            platform::Assert(Status == x509::crcOK, "Assertion failure", kModule);
            FMyCertsPresent = true;
            if (platform::TStream* Stream = Dialog->OutputStream()) {
                const std::string Der = Cert->DataNode->ToDER();
                Stream->WriteBuffer(Der.data(), int32_t(Der.size()));
            }
            break;
        case nccCertFromReq: {
            // An issued store is required only for certificates made from a request.
            x509::TX509TrustedCertificates* Issued = Dialog->IssuedCertificates();
            platform::Assert(Issued != nullptr, "No IssuedCerts component assigned", kModule);
            Issued->AddCertificate(Cert->DataNode, false, false, Status);
            platform::Assert(Status == x509::crcOK, "Assertion failure", kModule);
            OutputNew(*Dialog, Cert->DataNode, okCertificate);
            break;
        }
        // Templates are left unsigned and are only output.
        default: OutputNew(*Dialog, Cert->DataNode, okTemplate); break;
    }
}

}  // namespace tls
