#pragma once
// The ASN.1 engine: one node class that is at once a type description and a
// value, pooled and reference-counted; navigation and editing; BER decoding
// (buffer and stream, resumable); DER encoding; content conversions.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ReadStrm.h"
#include "mpint/MpArith.h"
#include "mpint/MpECArith.h"
#include "platform/Exceptions.h"
#include "platform/RefCounted.h"
#include "platform/SecureBytes.h"
#include "platform/Startup.h"
#include "asn1/Asn1NodeFields.h"

namespace asn1 {

// Encodings that do not fit the expected type.
class EInvalidTag : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// The silent abort: a failure that the message loop does not show.
class EAbort : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// The engine's general failures (texts as the callers know them).
class EASN1Error : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Class bits as they stand in an identifier octet.
constexpr uint8_t clsUniversal = 0x00;
constexpr uint8_t clsApplication = 0x40;
constexpr uint8_t clsContextSpecific = 0x80;
constexpr uint8_t clsPrivate = 0xC0;
constexpr uint32_t ASN1_TAG_UNKNOWN = 0xFFFFFFFFu;

// Change kinds (bit numbers of TChangeSet).
enum TChangeType : uint8_t { ctContents = 0, ctItemsAdded = 2, ctItemsRemoved = 3, ctDecl = 4 };
using TChangeSet = uint8_t;
constexpr TChangeSet ChangeBit(TChangeType t) { return static_cast<TChangeSet>(1u << t); }

class TASN1Struct;
// The address of a variable that holds a node (an item slot, an alternative
// slot, a template field), so that callers can replace the node in place.
using PASN1Struct = TASN1Struct**;
// A node's items and alternatives.
using TNodeList = TCompactList<TASN1Struct*>;

using TASN1FieldEvent = std::function<void(TASN1Struct* Sender, TASN1Struct* Field)>;
using TASN1ChangeEvent = std::function<void(TASN1Struct* Sender, TASN1Struct* Field, TChangeSet Changes)>;
// Contents delivered through events: the reader gets the contents octets at
// hand (Count of them, Done already delivered before) and returns how many it
// took; the writer appends to Dest and returns how many it wrote.
using TASN1ReadContentsEvent = std::function<int32_t(TASN1Struct* Sender, TASN1Struct* Field, const char* Source,
                                                     int32_t Length, int32_t& Count, int32_t& Done)>;
using TASN1WriteContentsEvent = std::function<int32_t(TASN1Struct* Sender, TASN1Struct* Field,
                                                      platform::TSecureBytes& Dest, int32_t Length, int32_t& Count,
                                                      int32_t& Done)>;

// A kept encoding buffer, shared by the nodes whose contents point into it.
class TEncodingBuffer : public platform::TRefCounted {
public:
    explicit TEncodingBuffer(size_t n) : Data(n) {}
    platform::TSecureBytes Data;
};

class TReadResumeStream;

class TASN1Struct : public platform::TRefCounted {
public:
    TASN1Struct();
    ~TASN1Struct() override;
    TASN1Struct(const TASN1Struct&) = delete;
    TASN1Struct& operator=(const TASN1Struct&) = delete;

    // Instances come from the engine's pool.
    static void* operator new(size_t size);
    static void operator delete(void* p) noexcept;
    // The pool's allocation and release of one instance ("Already dealloced"
    // when an instance is released twice).
    static void* NewInstance();
    static void FreeInstance(void* p);

    // ---- fields (read by the callers; change them through the setters) ----
    // Laid out for size: a node is about a third of a kilobyte, handlers and
    // the state of resumable writing live in a block made only when used.
    uint32_t Tag = 0;
    int32_t Length = 0;
    uint8_t Cls = 0;
    bool Constructed = false;
    bool Optional = false;
    bool HasDefaultValue = false;
    bool Implicit = false;
    bool Typed = false;
    bool ContentsByEvent = false;
    bool DecodeComplete = false;
    bool EncodeComplete = false;
    bool Streaming = false;
    bool TypeIdentified = false;
    bool Disposing = false;
    bool SuppressChanges = false;
    bool KeepEncoding = false;
    bool EncodingStale = false;
    bool StrictImplicit = false;
    bool KeepDecodedFields = false;
    TChangeSet Changes = 0;
    bool FHasItems = false;
    bool FContentsShared = false;  // FContents points into EncodingHolder
    bool FHasValue = false;        // a value was decoded or set (also an empty one)
    uint8_t HeaderOctets[12] = {};
    int32_t HeaderLength = 0;
    uint32_t ImplicitTag = ASN1_TAG_UNKNOWN;
    int32_t SelectedChoice = -1;
    int32_t MandatoryScanLimit = -1;
    int32_t MandatoryScanAt = -1;
    int32_t FNodeCountHint = 0;
    TNodeString TypeName;
    TNodeString VarName;
    TNodeString DefaultValue;
    TNodeString ImplicitTypeName;
    TNodeString SelectedTypeName;
    TNodeString SelectedVarName;
    TNodeString TypeReference;
    TNodeString IDField;
    TNodeString TypeIdentifier;
    TNodeString ModuleName;
    TASN1Struct* Owner = nullptr;
    TASN1Struct* IDFieldNode = nullptr;
    std::unique_ptr<std::vector<std::string>> FIdentifies;

    // Hooks, looked for on the node and then up the Owner chain.
    struct THooks {
        TASN1FieldEvent OnBeforeReadField, OnBeforeReadContents, OnAfterReadField, OnBeforeWriteField,
            OnBeforeWriteContents, OnAfterWriteField;
        TASN1ChangeEvent OnChange;
        // The module compiler starts on a type (Field is the node compiled).
        TASN1FieldEvent OnCompileType;
        TASN1ReadContentsEvent OnReadContents;
        TASN1WriteContentsEvent OnWriteContents;
    };
    // What few nodes need: hooks, a current item, resumable writing.
    struct TExtra {
        THooks Hooks;
        int32_t CurrentIndex = -1;
        TASN1Struct* CurrentItem = nullptr;
        int32_t HeaderWritten = 0;
        int32_t OctetsWritten = 0;     // resumable writing: octets already handed out
        int32_t ContentBytesRead = 0;  // contents octets that OnReadContents took
        int32_t UpdateCount = 0;       // nesting of BeginUpdate
    };
    // The node's hooks (made on first use) and, for readers, nil when none.
    THooks& Hooks() { return Extra().Hooks; }
    const THooks* HooksIfAny() const { return FExtra ? &FExtra->Hooks : nullptr; }
    TExtra& Extra();
    TExtra* ExtraIfAny() const { return FExtra.get(); }

    // ---- lifetime (Release at 0 destroys the node) ----
    static TASN1Struct* Create();
    int32_t NodeCountHint() const { return FNodeCountHint; }

    // ---- kept encoding ----
    // The complete encoding kept for this node or an ancestor: where this
    // node's own element starts and how long it is.
    const char* EncodingPtr = nullptr;
    // This node's own Encoding buffer (the top of a decode), nil otherwise.
    platform::TRef<TEncodingBuffer> Encoding;
    // The buffer that EncodingPtr and shared contents point into (kept alive).
    platform::TRef<TEncodingBuffer> EncodingHolder;
    int32_t EncodedLength = 0;
    int32_t EncodingLength = 0;

    void SetKeepEncoding(bool Value);
    void InvalidateEncoding();
    void SetKeepDecodedFields(bool Value);
    void SetSuppressChanges(bool Value);
    void SetStreaming(bool Value);
    void ResetStreamState();
    void BeginUpdate();
    void EndUpdate();
    void Change(TChangeType Kind);
    // Calls OnCompileType of this node or of its nearest owner that has one.
    void NotifyCompileType();

    // ---- navigation ----
    PASN1Struct FindField(std::string_view Path);
    int32_t ItemCount() const;
    PASN1Struct ItemAt(int32_t Index);
    TASN1Struct* Item(int32_t Index) { return *ItemAt(Index); }
    int32_t IndexOfItem(const TASN1Struct* Item) const;
    int32_t ChoiceCount() const { return static_cast<int32_t>(FChoices.size()); }
    PASN1Struct ChoiceAt(int32_t Index);
    TASN1Struct* GetTemplate() const { return FTemplate; }
    TASN1Struct* GetEncapsulated() const { return FEncapsulated; }
    const char* ContentsPtr() const;
    std::string_view Contents() const;
    const TNodeList& ItemsPtr() const;
    uint32_t EffectiveTag() const { return Implicit ? ImplicitTag : Tag; }
    int32_t Capacity() const { return FCapacity; }
    bool HasItemArray() const { return FHasItems; }

    // ---- editing ----
    void SetClass(uint8_t Value);
    void SetTag(uint32_t Value);
    void SetConstructed(bool Value);
    void SetContents(const void* Octets, int32_t Count);
    void SetContents(std::string_view Octets) { SetContents(Octets.data(), static_cast<int32_t>(Octets.size())); }
    void SetLength(int32_t Value);
    void SetImplicit(bool Value);
    void SetImplicitTag(uint32_t Value);
    void SetImplicitType(std::string_view TypeText);
    void DeclareType(std::string_view TypeText);
    void AllocContents(int32_t Count);
    void SetCapacity(int32_t Count);
    void AllocChoices(int32_t Count);
    void SelectChoice(int32_t Index);
    PASN1Struct AppendChoice(std::string_view Name, std::string_view TypeText);
    PASN1Struct AddItem();
    void DeleteItem(int32_t Index);
    void RemoveItem(TASN1Struct* Item);
    void Clear();
    void DisposeContent();
    TASN1Struct* NewTemplate();
    TASN1Struct* NewEncapsulated();
    void CopyTypeInfo(TASN1Struct* Source, bool KeepItems = false);
    void AssignStruct(TASN1Struct* Source);
    PASN1Struct AddField(std::string_view Name, std::string_view TypeText, TASN1Struct* Source = nullptr);
    PASN1Struct AddFieldValue(std::string_view Path, std::string_view TypeText, bool IsTyped,
                              std::string_view ValueText);
    void LoadDefaultValue();
    void DumpToStrings(std::vector<std::string>& Strings, bool Names = true, bool Hex = false,
                       int32_t Width = 80, int32_t Indent = 0, bool Values = true, bool Types = true);

    // ---- decoding ----
    bool SelectChoiceByTag(uint8_t ACls, bool AConstructed, uint32_t ATag);
    void SetIDField(std::string_view Path);
    void ContentAsASN1Struct(TASN1Struct*& Target);
    // Format 1: one BER/DER value. Returns the octets used. Format bit 2: a
    // module text, compiled into this node and registered (Asn1Module.h).
    int32_t LoadFromStream(crypto::TStream& Stream, int32_t Format = 1);
    int32_t LoadFromFile(const std::string& FileName, int32_t Format = 1);

    // ---- encoding ----
    int32_t CalculateLength();
    int32_t EncodeToStream(crypto::TStream& Stream);
    bool IsEmpty() const;
    void SortSetOf();
    void SetAsDefault();
    void SetContentAsASN1Struct(TASN1Struct* Source);
    void SetContentAsPaddedASN1Struct(TASN1Struct* Source, int32_t BlockSize);
    // Format 1: DER (lengths computed first). Returns the octets written.
    // Format bit 2: the module text of the node's type; with bit 1 as well,
    // followed by the node's value as an encoded-content block.
    int32_t SaveToStream(crypto::TStream& Stream, int32_t Format = 1);
    int32_t SaveToFile(const std::string& FileName, int32_t Format = 1);
    // The node's DER as a byte string (lengths computed first).
    std::string ToDER();

    // ---- content conversions ----
    int32_t ContentAsInteger() const;
    bool ContentAsBoolean() const;
    void ContentAsOctets(std::string& Octets) const;
    std::string ContentAsOctets() const;
    void ContentAsOID(std::string& Text) const;
    std::string ContentAsOID() const;
    void ContentAsWideString(std::u16string& Text) const;
    std::u16string ContentAsWideString() const;
    double ContentAsDateTime() const;
    std::u16string DisplayContent() const;
    std::string GetTypeIdentifier() const;
    // Big integers: the variable's record is replaced (released when there
    // are no contents). The caller releases it with MPDealloc.
    void ContentAsMPInt(mpint::PMPInteger& X) const;
    void ContentAsUMPInt(mpint::PMPInteger& X) const;
    void SetContentAsMPInt(mpint::PMPInteger X, bool Unsigned = false);
    // Points: Format 0 compressed, 1 uncompressed, 2 hybrid.
    bool ContentAsECPoint(mpint::TECPoint& Point, const mpint::TECCurve& Curve) const;
    void SetContentAsECPoint(const mpint::TECPoint& Point, const mpint::TECCurve& Curve, int32_t Format);
    bool SetFieldAsMPInt(std::string_view Path, mpint::PMPInteger X, bool Unsigned = false);
    bool SetFieldAsECPoint(std::string_view Path, const mpint::TECPoint& Point, const mpint::TECCurve& Curve,
                           int32_t Format);
    void SetContentAsInteger(int32_t Value);
    void SetContentAsBoolean(bool Value);
    void SetContentAsDateTime(double Value);
    void SetContentAsText(std::u16string_view Text);
    void SetContentAsText(std::string_view Text);
    void SetTypeIdentifier(std::string_view Dotted);
    bool SetFieldAsText(std::string_view Path, std::u16string_view Text);
    bool SetFieldAsText(std::string_view Path, std::string_view Text);
    bool SetFieldAsInteger(std::string_view Path, int32_t Value);
    bool SetFieldAsBoolean(std::string_view Path, bool Value);
    bool SetFieldAsDateTime(std::string_view Path, double Value);

    // Internal state, used by the engine's own modules.
    TNodeList FItems;
    TNodeList FChoices;
    TASN1Struct* FTemplate = nullptr;
    TASN1Struct* FEncapsulated = nullptr;
    char* FContents = nullptr;      // primitive contents (own buffer or into a kept encoding)
    int32_t FContentsSize = 0;      // octets allocated for an own buffer
    int32_t FCapacity = 0;
    std::unique_ptr<TReadResumeStream> ResumeStream;
    std::unique_ptr<TExtra> FExtra;

    void FreeOwnContents();

private:
    void Dispose();
};

// ---- node handling ----
bool ASN1Assigned(const TASN1Struct* Node);
void ASN1NewNode(TASN1Struct*& Node, uint8_t Cls, bool Constructed, uint32_t Tag);
void ASN1FreeAndNil(TASN1Struct*& Node);
void ASN1ReleaseSlot(TASN1Struct*& Slot, TASN1Struct* Owner = nullptr);
void ASN1PreallocatePool(int32_t Count);
void ASN1Lock();
void ASN1Unlock();
PASN1Struct ASN1AddNewItem(TASN1Struct* Node, uint8_t Cls, bool Constructed, uint32_t Tag);
int32_t ASN1AddItemCopy(TASN1Struct* Node, TASN1Struct* Source);
void ASN1CopyViaDER(TASN1Struct*& Dest, TASN1Struct* Source);
bool ASN1StructEquals(TASN1Struct* A, TASN1Struct* B);
bool IsTypeIdentified(const TASN1Struct* Node);
std::string GetIDFieldPath(const TASN1Struct* Node);
std::string GetNamePath(const TASN1Struct* Node, bool CurrentFlag = false);
void TakeOverType(TASN1Struct* Field, TASN1Struct* Type);

// Pool figures, for checks and the benchmarks.
struct TASN1PoolStats {
    int32_t Live = 0;
    int32_t Free = 0;
    int32_t Blocks = 0;
    int32_t LastBlockSize = 0;
};
TASN1PoolStats ASN1PoolStats();
// Octets that one node takes in the pool.
size_t ASN1InstanceSize();

// Universal type names and back.
std::string UniversalTypeName(uint32_t Tag);
uint32_t TypeNameToTag(std::string_view Name);

// ---- decoding ----
// The stream positions of TReadResumeStream are replayed from its copy.
class TReadResumeStream : public crypto::TStream {
public:
    explicit TReadResumeStream(crypto::TStream* Source) : FSource(Source) {}
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, crypto::TSeekOrigin Origin) override;
    void SetSource(crypto::TStream* Source) { FSource = Source; }
    crypto::TSecureMemoryStream& Buffer() { return FBuffer; }

private:
    crypto::TStream* FSource;
    crypto::TSecureMemoryStream FBuffer;
};

int32_t ASN1LoadNode(crypto::TStream& Stream, TASN1Struct*& Node);
int32_t DecodeFieldFromBuffer(const char*& Ptr, int32_t& Remaining, PASN1Struct Node);
void ResolveOpenType(TASN1Struct* Node, PASN1Struct& Alternative, int32_t& Index, bool Keep);
void ResolveOpenTypeOf(TASN1Struct* Node);
PASN1Struct ResolveOpenTypeSlot(TASN1Struct* Node, PASN1Struct& Alternative);
PASN1Struct ResolveIDField(TASN1Struct* Node);
// Decodes one element of a byte string into a node (created when nil).
int32_t ASN1DecodeDER(std::string_view Data, TASN1Struct*& Node);

// ---- encoding ----
int32_t BuildHeader(TASN1Struct* Node);
int32_t EncodeToBuffer(TASN1Struct* Node, char*& Ptr, int32_t& Room);

// ---- supporting conversions ----
std::string OctetsToHex(std::string_view Octets, bool Compact = false);
std::string HexToOctets(std::string_view Text);
std::string CollapseSpaces(std::string_view Text);
std::string OIDToDotted(const char* Octets, int32_t Length);
std::string OIDStrToDotted(std::string_view Octets);
uint64_t ExtractSubIden(std::string_view Text, int32_t& Position);
std::string DottedToOID(std::string_view Dotted);
std::u16string UTF8ToWideString(std::string_view Octets);
std::string WideStringToUTF8(std::u16string_view Text);
std::u16string BMPToWideString(std::string_view Octets);
std::string WideStringToBMP(std::u16string_view Text);

struct TSystemTime {
    uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0, wHour = 0, wMinute = 0, wSecond = 0,
             wMilliseconds = 0;
};
bool ParseUTCTime(const char* Text, int32_t Len, TSystemTime& Time);
bool ParseGeneralizedTime(const char* Text, int32_t Len, TSystemTime& Time);
bool UTCTimeToDateTime(const char* Text, int32_t Len, double& Time);
bool GeneralizedTimeToDateTime(const char* Text, int32_t Len, double& Time);
std::string FormatUTCTime(const TSystemTime& Time);
std::string FormatGeneralizedTime(const TSystemTime& Time);
std::string FormatUTCTime(double Time);
std::string FormatGeneralizedTime(double Time);
std::string FormatGeneralizedTimeMS(double Time);
bool ContentAsSystemTime(const TASN1Struct* Node, TSystemTime& Time);
void SetContentAsSystemTime(TASN1Struct* Node, const TSystemTime& Time);
void ASN1NewTime(TASN1Struct*& Node, double Time);
TSystemTime DateTimeToSystemTime(double Time);
double SystemTimeToDateTime(const TSystemTime& Time);
std::string EncodeReal(long double X);
long double DecodeReal(std::string_view Contents);

// Registers the engine's pool ("asn1-pool") on the start-up list, after the
// big-integer pool it builds on.
void RegisterStartup(platform::TStartupList& List);
// The pool's start and shut-down (what RegisterStartup adds).
void InitASN1();
void DoneASN1();

// Names of object identifiers, as the registry of names provides them; the
// engine asks through these hooks so that it does not depend on the registry.
extern std::function<std::string(const std::string& Dotted)> OIDToNameHook;
extern std::function<std::string(const std::string& Name)> NameToOIDHook;

// Called when a node is disposed while references to it remain (the module
// registry then keeps a copy in its place); set by the registry's start-up.
extern void (*ASN1DisposeHook)(TASN1Struct* Node);

}  // namespace asn1

// The typed wrappers belong to the same module.
#include "asn1/Asn1Wrappers.h"
