// Navigation and editing: type names, setters, paths, alternatives, type
// declarations from type texts, copies, equality and the dump.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asn1/Asn1.h"
#include "asn1/Asn1Internal.h"
#include "asn1/Asn1ModuleText.h"

namespace asn1 {

// Output longer than 1023 characters is cut off by vsnprintf, which still ends the buffer with a
// terminator.
std::string Format(const char* Fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, Fmt);
    std::vsnprintf(buf, sizeof buf, Fmt, ap);
    va_end(ap);
    return buf;
}

namespace {

// Indexed by universal tag 0 to 30. Unassigned tags appear as "[UNIVERSAL n]".
const char* const kUniversalNames[31] = {
    "EOC", "BOOLEAN", "INTEGER", "BIT STRING", "OCTET STRING", "NULL", "OBJECT", "OBJECT-DESCRIPTOR",
    "EXTERNAL", "REAL", "ENUMERATED", "[UNIVERSAL 11]", "UTF8STRING", "[UNIVERSAL 13]", "[UNIVERSAL 14]",
    "[UNIVERSAL 15]", "SEQUENCE", "SET", "NumericString", "PrintableString", "TeletexString",
    "VideotexString", "IA5String", "UTCTime", "GeneralizedTime", "GraphicString", "VisibleString",
    "GeneralString", "UniversalString", "[UNIVERSAL 29]", "BMPString"};

// The text helpers the module compiler uses too.
using mtext::EqualsNoCase;
using mtext::Lower;
using mtext::Trim;
bool StartsWithNoCase(std::string_view s, std::string_view prefix) { return mtext::StartsNoCase(s, prefix); }

// Position of a whole word (case ignored) in s at or after from, or npos.
size_t FindWord(std::string_view s, std::string_view word, size_t from = 0) {
    // Both sides are lowercased, so case is ignored. A match counts only if it is bounded by the
    // ends of the text or by a character at or below space. In "SEQUENCE OF X" the word OF is
    // found at 9, but the OF inside "OFFSET" or "]OF" is not.
    std::string ls = Lower(s), lw = Lower(word);
    for (size_t p = ls.find(lw, from); p != std::string::npos; p = ls.find(lw, p + 1)) {
        bool left = p == 0 || static_cast<unsigned char>(ls[p - 1]) <= ' ';
        size_t end = p + lw.size();
        bool right = end == ls.size() || static_cast<unsigned char>(ls[end]) <= ' ';
        if (left && right) return p;
    }
    return std::string::npos;
}

// A type expression taken apart.
struct TTypeText {
    bool Tagged = false;
    uint8_t Cls = clsContextSpecific;
    uint32_t Tag = 0;
    bool IsImplicit = false;
    bool IsExplicit = false;
    std::string Decl;         // the text without OPTIONAL / DEFAULT (tag prefix included)
    std::string Rest;         // after the tag and its mode, without OPTIONAL / DEFAULT
    std::string Name;         // the type name of Rest (before OF / ENCAPSULATES)
    bool IsOf = false;
    std::string Element;      // element text of OF
    bool Encapsulates = false;
    std::string EncapsulatedText;
    bool IsOptional = false;
    bool HasDefault = false;
    std::string DefaultHex;
};

[[noreturn]] void SyntaxError(std::string_view text) {
    throw EASN1Error("ASN1ParseTypeName: Syntax error in token \"" + std::string(text) + "\"");
}

// First strips a trailing OPTIONAL or DEFAULT, then a "[class n] IMPLICIT|EXPLICIT" prefix, then
// splits on OF or ENCAPSULATES. "[1] IMPLICIT SET OF INTEGER OPTIONAL" gives IsOptional, Decl "[1]
// IMPLICIT SET OF INTEGER", context class, Tag 1, IsImplicit, Rest "SET OF INTEGER", Name "SET"
// and Element "INTEGER".
TTypeText ParseTypeText(std::string_view Text) {
    TTypeText t;
    std::string s = Trim(Text);
    // OPTIONAL / DEFAULT at the end.
    size_t pd = FindWord(s, "DEFAULT");
    size_t po = FindWord(s, "OPTIONAL");
    // DEFAULT wins when it comes first, and everything after it becomes the hex default text.
    // OPTIONAL is honoured only when nothing follows it.
    if (pd != std::string::npos && (po == std::string::npos || pd < po)) {
        t.HasDefault = true;
        t.DefaultHex = Trim(std::string_view(s).substr(pd + 7));
        s = Trim(std::string_view(s).substr(0, pd));
    } else if (po != std::string::npos && Trim(std::string_view(s).substr(po + 8)).empty()) {
        t.IsOptional = true;
        s = Trim(std::string_view(s).substr(0, po));
    }
    t.Decl = s;
    std::string rest = s;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) SyntaxError(Text);
        std::string inner = Trim(std::string_view(rest).substr(1, close - 1));
        t.Tagged = true;
        struct { const char* word; uint8_t cls; } classes[] = {
            {"APPLICATION", clsApplication}, {"PRIVATE", clsPrivate}, {"UNIVERSAL", clsUniversal}};
        for (auto& c : classes)
            if (StartsWithNoCase(inner, c.word)) {
                t.Cls = c.cls;
                inner = Trim(std::string_view(inner).substr(std::strlen(c.word)));
                break;
            }
        // The limit of ten digits keeps the 64-bit accumulator far from overflow. The check below
        // keeps the tag at or under 0xFFFFFFFE.
        if (inner.empty() || inner.size() > 10) SyntaxError(Text);
        uint64_t v = 0;
        for (char c : inner) {
            if (c < '0' || c > '9') SyntaxError(Text);
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (v > 0xFFFFFFFEull) SyntaxError(Text);
        t.Tag = static_cast<uint32_t>(v);
        rest = Trim(std::string_view(rest).substr(close + 1));
        // The keyword must be followed by a space or end the text, so a longer word that merely
        // begins with IMPLICIT is not taken as the mode.
        if (StartsWithNoCase(rest, "IMPLICIT") && (rest.size() == 8 || rest[8] == ' ')) {
            t.IsImplicit = true;
            rest = Trim(std::string_view(rest).substr(8));
        } else if (StartsWithNoCase(rest, "EXPLICIT") && (rest.size() == 8 || rest[8] == ' ')) {
            t.IsExplicit = true;
            rest = Trim(std::string_view(rest).substr(8));
        } else {
            // A tag prefix with no mode word is treated as EXPLICIT.
            t.IsExplicit = true;
        }
    } else if (!rest.empty() && rest.find(']') != std::string::npos && rest.find('[') == std::string::npos) {
        SyntaxError(Text);
    }
    t.Rest = rest;
    size_t pof = FindWord(rest, "OF");
    size_t penc = FindWord(rest, "ENCAPSULATES");
    // Whichever of OF and ENCAPSULATES comes first decides. "OCTET STRING ENCAPSULATES SEQUENCE OF
    // X" is an encapsulation with EncapsulatedText "SEQUENCE OF X".
    if (pof != std::string::npos && (penc == std::string::npos || pof < penc)) {
        t.IsOf = true;
        t.Name = Trim(std::string_view(rest).substr(0, pof));
        t.Element = Trim(std::string_view(rest).substr(pof + 2));
        if (t.Element.empty()) SyntaxError(Text);
    } else if (penc != std::string::npos) {
        t.Encapsulates = true;
        t.Name = Trim(std::string_view(rest).substr(0, penc));
        t.EncapsulatedText = Trim(std::string_view(rest).substr(penc + 12));
        if (t.EncapsulatedText.empty()) SyntaxError(Text);
    } else {
        t.Name = rest;
    }
    return t;
}

// A bare constructed SEQUENCE or SET, or a node declared with the text.
TASN1Struct* MakeElementType(TASN1Struct* Owner, const std::string& Text, bool ForOf) {
    // The new node carries one reference for the slot that will hold it, and it inherits
    // StrictImplicit and KeepDecodedFields from Owner.
    TASN1Struct* n = TASN1Struct::Create();
    n->AddRef();
    n->Owner = Owner;
    n->StrictImplicit = Owner->StrictImplicit;
    n->KeepDecodedFields = Owner->KeepDecodedFields;
    // Only the bare words SEQUENCE or SET give a plain constructed node that holds items, with tag
    // 16 or 17. For an OF element, a text starting with the word SET is also taken this way. Any
    // other text is declared through DeclareType on a constructed node with the unknown tag.
    if (EqualsNoCase(Text, "SEQUENCE") || (!ForOf && StartsWithNoCase(Text, "SEQUENCE") && Text.size() == 8)) {
        n->SetTag(16);
        n->SetConstructed(true);
        n->FHasItems = true;
    } else if (ForOf ? StartsWithNoCase(Text, "SET") && (Text.size() == 3 || Text[3] == ' ')
                     : EqualsNoCase(Text, "SET")) {
        n->SetTag(17);
        n->SetConstructed(true);
        n->FHasItems = true;
    } else {
        n->SetTag(ASN1_TAG_UNKNOWN);
        n->SetConstructed(true);
        n->DeclareType(Text);
    }
    // Typed is set only after the declaration, so the setters called above could still generate
    // the type name.
    n->Typed = true;
    return n;
}

// Searches the alternatives of Dest recursively, including alternatives nested in alternatives,
// and skips null entries. Depth is bounded by kMaxDepth, and going past it returns false.
bool IsAlternativeOf(TASN1Struct* Dest, TASN1Struct* Source, int32_t depth = 0) {
    if (depth > kMaxDepth) return false;
    for (auto* c : Dest->FChoices)
        if (c == Source || (c && IsAlternativeOf(c, Source, depth + 1))) return true;
    return false;
}

}  // namespace

std::string UniversalTypeName(uint32_t Tag) {
    if (Tag <= 30) return kUniversalNames[Tag];
    return Format("[UNIVERSAL %d]", static_cast<int32_t>(Tag));
}

// Matching is by prefix with case ignored, and the first entry that matches wins.
// "OBJECT-DESCRIPTOR" therefore precedes "OBJECT", and "SEQUENCE OF X" maps to 16. T61STRING is an
// alias for 20. Text shorter than 3 characters, or text that matches no entry, gives 31, which
// callers read as "not a universal name".
uint32_t TypeNameToTag(std::string_view Name) {
    if (Name.size() < 3) return 31;
    static const struct { const char* name; uint32_t tag; } table[] = {
        {"EOC", 0}, {"BOOLEAN", 1}, {"INTEGER", 2}, {"BIT STRING", 3}, {"OCTET STRING", 4}, {"NULL", 5},
        {"OBJECT-DESCRIPTOR", 7}, {"OBJECT", 6}, {"EXTERNAL", 8}, {"REAL", 9}, {"ENUMERATED", 10},
        {"UTF8STRING", 12}, {"SEQUENCE", 16}, {"SET", 17}, {"NumericString", 18}, {"PrintableString", 19},
        {"TeletexString", 20}, {"T61STRING", 20}, {"VideotexString", 21}, {"IA5String", 22}, {"UTCTime", 23},
        {"GeneralizedTime", 24}, {"GraphicString", 25}, {"VisibleString", 26}, {"GeneralString", 27},
        {"UniversalString", 28}, {"BMPString", 30}};
    for (const auto& e : table)
        if (StartsWithNoCase(Name, e.name)) return e.tag;
    return 31;
}

// ---------------------------------------------------------------- setters

static std::string ClassTypeName(uint8_t Cls, uint32_t Tag) {
    // The class sits in the top two bits of Cls, as in the BER identifier octet. Universal and any
    // unrecognised value fall back to the universal names.
    int32_t t = static_cast<int32_t>(Tag);
    switch (Cls) {
        case clsApplication: return Format("[APPLICATION %d]", t);
        case clsContextSpecific: return Format("[%d]", t);
        case clsPrivate: return Format("[PRIVATE %d]", t);
        default: return UniversalTypeName(Tag);
    }
}

// The same for the low tags, made once and shared by every node.
static TNodeString ClassTypeNameText(uint8_t Cls, uint32_t Tag) {
    constexpr uint32_t kShared = 32;
    // Built once during thread-safe static initialisation: 4 classes × 32 tags, indexed by Cls >>
    // 6. Cls 0x80 with tag 5 reads table[2][5]. Tags of 32 and above are formatted anew on each
    // call.
    static const auto* table = [] {
        auto* t = new TNodeString[4][kShared];
        for (uint32_t c = 0; c < 4; ++c)
            for (uint32_t i = 0; i < kShared; ++i)
                t[c][i] = TNodeString::Permanent(ClassTypeName(static_cast<uint8_t>(c << 6), i));
        return t;
    }();
    if (Tag < kShared) return table[(Cls >> 6) & 3][Tag];
    return TNodeString(ClassTypeName(Cls, Tag));
}

void TASN1Struct::SetClass(uint8_t Value) {
    // Only the two class bits are kept. Setting universal class hands off to SetTag, which
    // regenerates the name for class 0.
    Cls = Value & 0xC0;
    if (Cls == 0) {
        SetTag(Tag);
        return;
    }
    // A typed node keeps its declared type name, and only untyped nodes get a generated one.
    if (!Typed) {
        TypeName = ClassTypeNameText(Cls, Tag);
        Change(ctDecl);
    }
}

void TASN1Struct::SetTag(uint32_t Value) {
    Tag = Value;
    // The tag is always stored, but the generated name "[n]", "[APPLICATION n]" or a universal
    // name replaces TypeName only on untyped nodes.
    if (!Typed) {
        TypeName = ClassTypeNameText(Cls, Tag);
        Change(ctDecl);
    }
}

void TASN1Struct::SetConstructed(bool Value) {
    // Setting the same value keeps the content. A real switch discards it, since primitive octets
    // and constructed items cannot be converted into each other.
    if (Constructed == Value) return;
    DisposeContent();
    Constructed = Value;
    if (Value) ContentsByEvent = false;
}

// The buffer is always one octet longer than Count and ends in a zero. A negative Count is treated
// as 0, and a null Octets yields Count zero octets.
void TASN1Struct::SetContents(const void* Octets, int32_t Count) {
    platform::Assert(!Constructed, "Internal error", "Asn1");
    platform::Assert(!KeepEncoding || !FContentsShared, "Internal error", "Asn1");
    if (Count < 0) Count = 0;
    // A shared buffer is neither freed nor written here: only the pointer is dropped before a
    // private buffer is made.
    if (FContentsShared) {
        FContents = nullptr;
        FContentsShared = false;
    }
    if (Count == 0) {
        FreeOwnContents();
    } else if (FContents && Count + 1 <= FContentsSize) {
        std::memset(FContents + Count, 0, static_cast<size_t>(FContentsSize - Count));
    } else {
        // The new buffer is allocated before the old one is freed, so an allocation failure leaves
        // the previous contents in place.
        char* p = static_cast<char*>(std::malloc(static_cast<size_t>(Count) + 1));
        if (!p) throw std::bad_alloc();
        FreeOwnContents();
        FContents = p;
        FContentsSize = Count + 1;
    }
    // Even a zero Count marks the value as present. AssignStruct relies on FHasValue to tell an
    // empty value from an absent one.
    FHasValue = true;
    if (Count > 0) {
        // memmove still copies correctly when Octets points into the node's own buffer.
        if (Octets) std::memmove(FContents, Octets, static_cast<size_t>(Count));
        else std::memset(FContents, 0, static_cast<size_t>(Count));
        FContents[Count] = 0;
    }
    Length = Count;
    Change(ctContents);
}

void TASN1Struct::SetLength(int32_t Value) {
    // A negative length is accepted only when ContentsByEvent is set, and constructed nodes never
    // take a length here.
    if ((Value < 0 && !ContentsByEvent) || Constructed)
        throw platform::EAssertionFailed(Format("Field: %s. Cannot set length %d ", GetNamePath(this).c_str(), Value),
                                         "Asn1");
    // A negative value frees the octets and stores -1. A non-negative value gives that many zero
    // octets through SetContents.
    if (Value < 0) {
        FreeOwnContents();
        Length = -1;
    } else {
        SetContents(nullptr, Value);
    }
}

void TASN1Struct::SetImplicit(bool Value) {
    // A node with alternatives may become implicit only if it, or some node along its template
    // chain, is type-identified.
    platform::Assert(!(Value && !FChoices.empty() && !IsTypeIdentified(this)), "Internal error", "Asn1");
    Implicit = Value;
}

void TASN1Struct::SetImplicitTag(uint32_t Value) {
    platform::Assert(Implicit, "Internal error", "Asn1");
    // The unknown tag maps to 16. The implicit tag must then be a universal tag below 31.
    if (Value == ASN1_TAG_UNKNOWN) Value = 16;
    platform::Assert(Value < 31, "Internal error", "Asn1");
    ImplicitTag = Value;
    if (!Typed) {
        ImplicitTypeName = ClassTypeNameText(clsUniversal, Value);
        Change(ctDecl);
    }
}

// ---------------------------------------------------------------- paths

std::string GetNamePath(const TASN1Struct* Node, bool CurrentFlag) {
    // Collects the Owner chain upward, at most kMaxDepth * 4 steps, then builds the path from the
    // top down, and the root adds no segment. An item of an OF node is written as "[index]", or
    // "[c]" when CurrentFlag is set, and other nodes by VarName. For item 2 of field "certs" under
    // the root the result is "/certs/[2]". A node without an Owner gives "".
    if (!Node || !Node->Owner) return "";
    std::string path;
    int32_t guard = 0;
    std::vector<const TASN1Struct*> chain;
    for (const TASN1Struct* n = Node; n->Owner && guard < kMaxDepth * 4; n = n->Owner, ++guard) chain.push_back(n);
    for (size_t k = chain.size(); k-- > 0;) {
        const TASN1Struct* n = chain[k];
        const TASN1Struct* o = n->Owner;
        if (path.empty() || path[0] != '/') path = "/" + path;
        if (path != "/") path += "/";
        if (o->FTemplate) {
            if (CurrentFlag) path += "[c]";
            else path += Format("[%d]", o->IndexOfItem(n));
        } else {
            path += n->VarName;
        }
    }
    return path;
}

// A name without a leading slash matches a direct item, with case ignored. A slash path matches
// segments case-sensitively: "[n]" picks an item by index and "[c]" the current item of an OF
// node. An empty segment picks the unnamed item when it is last, or item 0 when more segments
// follow. A pointer to the slot is returned, so callers can replace the node held there.
PASN1Struct TASN1Struct::FindField(std::string_view Path) {
    if (Path.empty() || !Constructed || !FHasItems) return nullptr;
    if (Path[0] != '/') {
        for (auto& slot : FItems)
            if (slot && EqualsNoCase(slot->VarName, Path)) return &slot;
        return nullptr;
    }
    // "/" segment...
    std::string_view rest = Path.substr(1);
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    // The tail keeps its leading '/', so the recursive call takes the path branch again.
    std::string_view tail = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    PASN1Struct found = nullptr;
    if (seg.empty()) {
        if (tail.empty()) {
            for (auto& slot : FItems)
                if (slot && slot->VarName.empty()) return &slot;
            return nullptr;
        }
        // "//x": item 0, then x inside it.
        if (FItems.empty()) return nullptr;
        found = &FItems[0];
    } else if (seg.size() >= 3 && seg.front() == '[' && seg.back() == ']') {
        std::string_view inner = seg.substr(1, seg.size() - 2);
        if (inner == "C" || inner == "c") {
            // "[c]" is valid only on an OF node. CurrentItem is preferred, and CurrentIndex is
            // used only when no current item is set.
            if (!FTemplate) return nullptr;
            if (FExtra && FExtra->CurrentItem) {
                int32_t i = IndexOfItem(FExtra->CurrentItem);
                if (i < 0) return nullptr;
                found = &FItems[static_cast<size_t>(i)];
            } else if (FExtra && FExtra->CurrentIndex >= 0) {
                found = ItemAt(FExtra->CurrentIndex);
            } else {
                return nullptr;
            }
        } else {
            int64_t v = 0;
            // At most nine digits keeps v below 10^9, which fits in int32_t. Any non-digit fails
            // the lookup.
            if (inner.empty() || inner.size() > 9) return nullptr;
            for (char c : inner) {
                if (c < '0' || c > '9') return nullptr;
                v = v * 10 + (c - '0');
            }
            found = ItemAt(static_cast<int32_t>(v));
        }
    } else {
        for (auto& slot : FItems)
            if (slot && slot->VarName == seg) {
                found = &slot;
                break;
            }
    }
    // An empty slot is treated as not found, and so is a missing one.
    if (!found || !*found) return nullptr;
    if (tail.empty()) return found;
    return (*found)->FindField(tail);
}

bool IsTypeIdentified(const TASN1Struct* Node) {
    // Looks along at most kMaxDepth template links.
    for (int32_t d = 0; Node && d < kMaxDepth; Node = Node->FTemplate, ++d)
        if (Node->TypeIdentified) return true;
    return false;
}

std::string GetIDFieldPath(const TASN1Struct* Node) {
    // A node that is not itself type-identified takes the ID field path from its template.
    if (!Node->TypeIdentified && Node->FTemplate) return Node->FTemplate->IDField;
    return Node->IDField;
}

// ---------------------------------------------------------------- choices

void ASN1UnshareSlot(TASN1Struct*& Slot, TASN1Struct* Owner) {
    // A copy is made only when the node is shared. The copy receives only type information through
    // CopyTypeInfo, and the shared node is released before the slot is repointed.
    if (Slot->RefCount() <= 1) return;
    TASN1Struct* copy = TASN1Struct::Create();
    copy->AddRef();
    copy->Owner = Owner;
    copy->CopyTypeInfo(Slot);
    ASN1ReleaseSlot(Slot, Owner);
    Slot = copy;
}

void TASN1Struct::SelectChoice(int32_t Index) {
    // When this node has no alternatives of its own but its type-identified template does, the
    // choice is made on a private copy of the template, so other holders of that template are
    // unaffected.
    if (FChoices.empty() && FTemplate && IsTypeIdentified(FTemplate)) {
        // The alternatives stand on the template: select there, on a private copy.
        ASN1UnshareSlot(FTemplate, this);
        FTemplate->ChoiceAt(Index);  // a negative index fails here
        FTemplate->SelectChoice(Index);
        return;
    }
    if (Index >= 0) {
        TASN1Struct* alt = *ChoiceAt(Index);
        // CopyTypeInfo overwrites VarName and TypeName with the alternative's. They are saved and
        // restored here, so the field keeps its own name and declared type, while the
        // alternative's names go to the Selected fields.
        TNodeString vn = VarName, tn = TypeName;
        // The extra reference keeps the alternative alive even if CopyTypeInfo releases a slot
        // that holds it.
        alt->AddRef();  // held while it is copied
        try {
            CopyTypeInfo(alt);
        } catch (...) {
            alt->Release();
            throw;
        }
        // Items created by the copy do not yet carry this node's KeepDecodedFields, so it is
        // pushed down to each of them.
        if (KeepDecodedFields)
            for (auto* i : FItems)
                if (i) i->SetKeepDecodedFields(true);
        if (!alt->TypeIdentifier.empty()) TypeIdentifier = alt->TypeIdentifier;
        SelectedVarName = alt->VarName;
        SelectedTypeName = alt->TypeName;
        alt->Release();
        VarName = vn;
        TypeName = tn;
        SelectedChoice = Index;
        return;
    }
    // A negative index turns the node back into an untyped ANY and drops any encapsulated type.
    // Only VarName is restored, so TypeName ends up as "ANY".
    TNodeString vn = VarName, tn = TypeName;
    DeclareType("ANY");
    VarName = vn;
    ASN1ReleaseSlot(FEncapsulated, this);
    Typed = false;
    SelectedVarName.clear();
    SelectedTypeName.clear();
    SelectedChoice = -1;
}

PASN1Struct TASN1Struct::AppendChoice(std::string_view Name, std::string_view TypeText) {
    // Growing by one appends a fresh alternative at the end. It gets this node's StrictImplicit
    // before its type is declared.
    AllocChoices(ChoiceCount() + 1);
    TASN1Struct* alt = FChoices.back();
    alt->StrictImplicit = StrictImplicit;
    alt->VarName = std::string(Name);
    alt->DeclareType(TypeText);
    Change(ctDecl);
    return &FChoices.back();
}

// ---------------------------------------------------------------- items

PASN1Struct ASN1AddNewItem(TASN1Struct* Node, uint8_t Cls, bool Constructed, uint32_t Tag) {
    // A universal SEQUENCE or SET must be constructed. A negative ItemCount is counted as zero
    // items, so one slot is allocated.
    platform::Assert(!(Cls == 0 && (Tag == 16 || Tag == 17) && !Constructed), "Internal error", "Asn1");
    if (!Node->Constructed) throw EASN1Error("Destination is not a constructed type");
    Node->AllocContents(Node->ItemCount() < 0 ? 1 : Node->ItemCount() + 1);
    TASN1Struct* item = Node->FItems.back();
    item->SetClass(Cls);
    item->SetTag(Tag);
    item->SetConstructed(Constructed);
    if (Constructed) item->FHasItems = true;
    return &Node->FItems.back();
}

// Returns the length that CalculateLength computes for Node after the copy is appended.
int32_t ASN1AddItemCopy(TASN1Struct* Node, TASN1Struct* Source) {
    if (!Node || !Node->Constructed) throw EASN1Error("Destination is not a constructed type");
    Node->AllocContents(std::max(Node->ItemCount(), 0) + 1);
    Node->FItems.back()->AssignStruct(Source);
    return Node->CalculateLength();
}

namespace {

// Computes the lengths of a node that other values share (a compiled
// template, a type copied from) under the engine's lock: two threads adding
// items from the same template both write them.
void CalculateSharedLength(TASN1Struct* Node) {
    // Only constructed nodes have item lengths to compute. TUnlock releases the lock even if
    // CalculateLength throws.
    if (!Node->Constructed) return;
    ASN1Lock();
    struct TUnlock {
        ~TUnlock() { ASN1Unlock(); }
    } unlock;
    Node->CalculateLength();
}

}  // namespace

// On an OF node, the template's lengths are brought up to date under the lock, and the new item
// becomes a full copy of the template with this node's encoding flags. Otherwise an untyped
// constructed item with the unknown tag is appended and marked Typed.
PASN1Struct TASN1Struct::AddItem() {
    PASN1Struct slot;
    if (FTemplate) {
        CalculateSharedLength(FTemplate);
        AllocContents(std::max(ItemCount(), 0) + 1);
        slot = &FItems.back();
        (*slot)->AssignStruct(FTemplate);
        (*slot)->SetKeepEncoding(KeepEncoding);
        (*slot)->SetKeepDecodedFields(KeepDecodedFields);
    } else {
        slot = ASN1AddNewItem(this, 0, true, ASN1_TAG_UNKNOWN);
        (*slot)->Typed = true;
    }
    (*slot)->StrictImplicit = StrictImplicit;
    return slot;
}

void TASN1Struct::Clear() {
    // An optional CHOICE is reset to no selection, with the unknown tag and universal class, and
    // its template and encapsulated type are released.
    if (!FChoices.empty() && Optional) {
        SelectedChoice = -1;
        SelectedVarName.clear();
        SelectedTypeName.clear();
        ASN1ReleaseSlot(FEncapsulated, this);
        ASN1ReleaseSlot(FTemplate, this);
        DisposeContent();
        Tag = ASN1_TAG_UNKNOWN;
        Cls = 0;
        return;
    }
    if (Constructed) {
        if (FHasItems) {
            // An OF node loses all its items, with KeepEncoding off only for that removal. Named
            // items stay and are cleared one by one.
            if (FTemplate) {
                bool keep = KeepEncoding;
                KeepEncoding = false;
                AllocContents(0);
                KeepEncoding = keep;
            }
            for (auto* i : FItems)
                if (i) i->Clear();
        }
        EncodingPtr = nullptr;
        EncodedLength = 0;
        Encoding = nullptr;
        EncodingHolder = nullptr;
        return;
    }
    // With KeepEncoding on, the cached encoding is dropped along with the octets, so no stale
    // bytes are reused later.
    if (KeepEncoding) {
        FreeOwnContents();
        Length = 0;
        EncodingPtr = nullptr;
        EncodedLength = 0;
        Encoding = nullptr;
        EncodingHolder = nullptr;
        Change(ctContents);
        return;
    }
    FreeOwnContents();
    Length = 0;
    Change(ctContents);
}

// ---------------------------------------------------------------- type copies

void TASN1Struct::CopyTypeInfo(TASN1Struct* Source, bool KeepItems) {
    // Copies the declaration and not the values: the constructed flag, template, encapsulated
    // type, identifiers, alternatives, names, tags, and the optional and default settings.
    // BeginUpdate is paired with EndUpdate through TEnd even on exceptions. Each step rewraps
    // platform exceptions as EASN1Error with a prefix that names the step.
    if (!Source) throw platform::EAssertionFailed("CopyTypeInfo: Source is not assigned", "Asn1");
    if (Source == this) return;
    BeginUpdate();
    struct TEnd {
        TASN1Struct* n;
        ~TEnd() { n->EndUpdate(); }
    } end{this};
    auto step = [](const char* text, auto&& fn) {
        try {
            fn();
        } catch (const platform::Exception& e) {
            throw EASN1Error(std::string(text) + e.Message());
        }
    };
    step("CopyTypeInfo: Failure disposing content:\r\n", [&] {
        if (Constructed != Source->Constructed) {
            DisposeContent();
            Constructed = Source->Constructed;
            if (Constructed) ContentsByEvent = false;
        }
    });
    step("CopyTypeInfo: Failure copying template:\r\n", [&] {
        // A template with alternatives is copied privately, because SelectChoice writes into it. A
        // plain template is shared by its reference count.
        if (FTemplate != Source->FTemplate) {
            ASN1ReleaseSlot(FTemplate, this);
            if (TASN1Struct* st = Source->FTemplate) {
                if (!st->FChoices.empty()) {
                    TASN1Struct* n = TASN1Struct::Create();
                    n->AddRef();
                    n->Owner = this;
                    FTemplate = n;
                    n->CopyTypeInfo(st);
                } else {
                    st->AddRef();
                    FTemplate = st;
                }
            }
        }
    });
    step("CopyTypeInfo: Failure copying encapsulated:\r\n", [&] {
        // The encapsulated type is always rebuilt as a private copy, never shared.
        ASN1ReleaseSlot(FEncapsulated, this);
        if (Source->FEncapsulated) {
            TASN1Struct* n = TASN1Struct::Create();
            n->AddRef();
            n->Owner = this;
            FEncapsulated = n;
            n->CopyTypeInfo(Source->FEncapsulated);
        }
    });
    step("Failure copying FIdentifies:\r\n", [&] {
        if (Source->FIdentifies) FIdentifies = std::make_unique<std::vector<std::string>>(*Source->FIdentifies);
        else FIdentifies.reset();
    });
    // When Source is one of this node's own alternatives, at any depth, only its tag and name
    // details are taken. This node keeps its choices, optional and default settings, and module.
    bool alt = IsAlternativeOf(this, Source);
    if (alt) {
        // The net effect is that Implicit becomes true if either node was implicit. An alternative
        // never clears an implicit tag.
        if (Source->Implicit || !Implicit) Implicit = Source->Implicit;
    } else {
        // Named items of a different type, meaning another TypeName or ModuleName, are dropped, so
        // none survive the change of type.
        if (Constructed && Source->Constructed && FHasItems &&
            (TypeName != Source->TypeName || ModuleName != Source->ModuleName)) {
            try {
                AllocContents(0);
            } catch (const platform::Exception& e) {
                throw EASN1Error(Format("Failure calling AllocContents(0), Old typename %s.%s:\r\n",
                                        ModuleName.c_str(), TypeName.c_str()) + e.Message());
            }
        }
        step("Failure copying choices:\r\n", [&] {
            SelectedChoice = Source->SelectedChoice;
            AllocChoices(0);
            for (auto* c : Source->FChoices) {
                // Alternatives that have choices of their own are copied privately. Plain
                // alternatives are shared by their reference count.
                if (!c->FChoices.empty()) {
                    TASN1Struct* n = TASN1Struct::Create();
                    n->AddRef();
                    n->Owner = this;
                    FChoices.push_back(n);
                    n->CopyTypeInfo(c);
                } else {
                    c->AddRef();
                    FChoices.push_back(c);
                }
            }
        });
        SelectedTypeName = Source->SelectedTypeName;
        SelectedVarName = Source->SelectedVarName;
        TypeIdentifier = Source->TypeIdentifier;
        TypeIdentified = IsTypeIdentified(Source);
        IDField = GetIDFieldPath(Source);
        IDFieldNode = nullptr;
        // StrictImplicit is taken only when this node has no module yet or the same module as
        // Source.
        if (ModuleName.empty() || ModuleName == Source->ModuleName) StrictImplicit = Source->StrictImplicit;
        ModuleName = Source->ModuleName;
        Optional = Source->Optional;
        DefaultValue = Source->DefaultValue;
        HasDefaultValue = Source->HasDefaultValue;
    }
    VarName = Source->VarName;
    TypeReference = Source->TypeReference;
    if (!alt) {
        if (!Source->TypeName.empty()) TypeName = Source->TypeName;
        Cls = Source->Cls;
        Tag = Source->Tag;
        Implicit = Source->Implicit;
        ImplicitTag = Source->ImplicitTag;
        ImplicitTypeName = Source->ImplicitTypeName;
    } else {
        // The class and tag always come from the alternative. An implicit node keeps its TypeName
        // and takes the alternative's underlying type: the alternative's implicit tag if it is
        // implicit, otherwise its own tag and name.
        Cls = Source->Cls;
        Tag = Source->Tag;
        if (!Implicit) {
            if (!Source->TypeName.empty()) TypeName = Source->TypeName;
        } else if (Source->Implicit) {
            ImplicitTag = Source->ImplicitTag;
            ImplicitTypeName = Source->ImplicitTypeName;
        } else {
            ImplicitTag = Source->Tag;
            ImplicitTypeName = Source->TypeName;
        }
    }
    Typed = true;
    // Items are rebuilt unless KeepItems is set or Source is a CHOICE. An OF node is emptied. Any
    // other node gets one item per Source item with the type copied, so a 3-item Source leads to
    // AllocContents(3) and 3 CopyTypeInfo calls.
    if (Constructed && Source->FChoices.empty() && !KeepItems) {
        bool keep = KeepEncoding;
        KeepEncoding = false;
        if (FTemplate) {
            if (FHasItems) AllocContents(0);
        } else {
            int32_t n = std::max(Source->ItemCount(), 0);
            try {
                AllocContents(n);
            } catch (const platform::Exception&) {
                throw EASN1Error(Format("Could not allocate %d items", n));
            }
            for (int32_t i = 0; i < n; ++i)
                step("Failure copying item type info:\r\n", [&] {
                    FItems[static_cast<size_t>(i)]->CopyTypeInfo(Source->FItems[static_cast<size_t>(i)]);
                    // Each copied item takes this node's KeepEncoding as saved before it was
                    // switched off for the rebuild.
                    FItems[static_cast<size_t>(i)]->KeepEncoding = keep;
                });
        }
        KeepEncoding = keep;
    }
    // Only primitive nodes that are not alternatives load their default value into their contents.
    if (!alt && HasDefaultValue && !Constructed) {
        step("Failure streaming default value:\r\n", [&] { LoadDefaultValue(); });
    }
    Change(ctDecl);
}

// Copies both the type and the value, under the engine lock for the whole call. When both nodes
// keep encodings and Source's cached bytes are current, the type is copied and those bytes are
// decoded into this node, sharing EncodingHolder. Otherwise encoding is turned off, the type is
// copied without items, and items or octets are assigned recursively.
void TASN1Struct::AssignStruct(TASN1Struct* Source) {
    if (!Source) throw EASN1Error("Source is nil");
    if (Source == this) return;
    BeginUpdate();
    struct TEnd {
        TASN1Struct* n;
        ~TEnd() {
            ASN1Unlock();
            n->EndUpdate();
        }
    } end{this};
    ASN1Lock();
    int32_t before = ASN1LiveCount();
    // Asks the node pool ahead of time for about as many nodes as Source has beyond this node.
    ASN1PreallocatePool(Source->NodeCountHint() - NodeCountHint());
    if (Source->EncodingPtr && Source->EncodingHolder && Source->KeepEncoding && KeepEncoding &&
        !Source->EncodingStale) {
        CopyTypeInfo(Source);
        const char* p = Source->EncodingPtr;
        int32_t rem = Source->EncodedLength;
        TASN1Struct* self = this;
        EncodingHolder = Source->EncodingHolder;
        // Decoding from Source's own encoding rebuilds the values without walking Source's items.
        DecodeFieldFromBuffer(p, rem, &self);
    } else {
        SetKeepEncoding(false);
        try {
            CopyTypeInfo(Source, true);
        } catch (const platform::Exception& e) {
            throw EASN1Error(Format("CopyTypeInfo failure %s.%s to %s.%s:\r\n", Source->ModuleName.c_str(),
                                    Source->TypeName.c_str(), ModuleName.c_str(), TypeName.c_str()) +
                             e.Message());
        }
        Cls = Source->Cls;
        Tag = Source->Tag;
        if (Constructed) {
            int32_t n = std::max(Source->ItemCount(), 0);
            // Item slots are allocated when Source holds items or is marked as having them. A
            // Source with FHasItems but no items ends with zero items here.
            if (Source->FHasItems || n > 0) AllocContents(n);
            for (int32_t i = 0; i < n; ++i) {
                try {
                    FItems[static_cast<size_t>(i)]->AssignStruct(Source->FItems[static_cast<size_t>(i)]);
                } catch (const platform::Exception& e) {
                    throw EASN1Error(Format("Assign item %d failure %s.%s to %s.%s:\r\n", i,
                                            Source->ModuleName.c_str(), Source->TypeName.c_str(),
                                            ModuleName.c_str(), TypeName.c_str()) +
                                     e.Message());
                }
            }
            Length = Source->Length;
        } else {
            // A present value is copied even when it is empty. A null FContents yields an empty
            // but present value.
            if (Source->FHasValue || Source->Length > 0) {
                SetContents(Source->FContents, Source->FContents ? std::max(Source->Length, 0) : 0);
            } else {
                // An absent value stays absent (an empty one is present).
                FreeOwnContents();
                Length = 0;
                Change(ctContents);
            }
            // SetContents stores only non-negative lengths, so a negative Source length is
            // restored afterwards.
            if (Source->Length < 0) Length = Source->Length;
        }
    }
    // The hint only grows, by the increase in live nodes that this copy caused.
    FNodeCountHint += std::max(ASN1LiveCount() - before, 0);
}

// Gives Field the declaration of Type while Field keeps its name, optional and default settings,
// ID field, type identifier and tagging. An implicit Field keeps its own class and tag, and Type
// supplies the underlying implicit tag and name. A non-implicit Field becomes universal, with
// Type's effective tag and type name.
void TakeOverType(TASN1Struct* Field, TASN1Struct* Type) {
    TNodeString vn = Field->VarName, dv = Field->DefaultValue, idf = Field->IDField, tid = Field->TypeIdentifier;
    bool opt = Field->Optional, hd = Field->HasDefaultValue, impl = Field->Implicit;
    uint8_t cls = Field->Cls;
    uint32_t tag = Field->Tag;
    std::string tn = Field->TypeName;
    uint32_t itag = ASN1_TAG_UNKNOWN;
    std::string itn;
    if (impl) {
        itag = Type->Implicit ? Type->ImplicitTag : Type->Tag;
        itn = Type->Implicit ? Type->ImplicitTypeName : Type->TypeName;
    } else {
        cls = 0;
        tag = Type->EffectiveTag();
        tn = Type->Implicit ? Type->ImplicitTypeName : Type->TypeName;
    }
    // CopyTypeInfo overwrites every value saved above, so they are written back after it.
    Field->CopyTypeInfo(Type);
    Field->VarName = vn;
    Field->Optional = opt;
    Field->DefaultValue = dv;
    Field->HasDefaultValue = hd;
    Field->IDField = idf;
    Field->TypeIdentifier = tid;
    Field->Cls = cls;
    Field->Tag = tag;
    Field->TypeName = tn;
    Field->Implicit = impl;
    if (impl) {
        Field->ImplicitTag = itag;
        Field->ImplicitTypeName = itn;
    }
}

// ---------------------------------------------------------------- declarations

void TASN1Struct::DeclareType(std::string_view TypeText) {
    // The text is parsed before BeginUpdate, so a syntax error throws with the node unchanged.
    TTypeText t = ParseTypeText(TypeText);
    BeginUpdate();
    struct TEnd {
        TASN1Struct* n;
        ~TEnd() { n->EndUpdate(); }
    } end{this};
    if (t.Decl.empty()) {
        // Typed is cleared so that SetTag regenerates TypeName from Cls and Tag. Afterwards only
        // constructed nodes count as typed.
        Typed = false;
        SetTag(Tag);
        Typed = Constructed;
        Change(ctDecl);
        return;
    }
    if (t.Tagged) {
        Tag = t.Tag;
        Cls = t.Cls;
        if (t.IsImplicit) {
            Implicit = true;
            SetImplicitType(t.Rest);
        } else {
            Implicit = false;
            // An EXPLICIT tag turns the node into a constructed wrapper whose one unnamed item
            // carries the inner type. An existing one-item wrapper has its item re-declared
            // instead of being rebuilt.
            if (Constructed && FHasItems && FItems.size() == 1) {
                FItems[0]->DeclareType(t.Rest);
            } else {
                DisposeContent();
                Constructed = true;
                FHasItems = true;
                AddField("", t.Rest);
            }
        }
    } else {
        uint32_t tag = TypeNameToTag(t.Name);
        // Tag 31 means the name is not universal, such as a type reference. An untyped node
        // becomes an empty constructed holder with the unknown tag, and a typed node is left as it
        // is.
        if (tag == 31) {
            if (!Typed) {
                DisposeContent();
                Tag = ASN1_TAG_UNKNOWN;
                Cls = 0;
                Constructed = true;
                FHasItems = true;
            }
        } else if (Cls == 0) {
            Tag = tag;
            bool cons = tag == 16 || tag == 17;
            if (cons != Constructed) {
                DisposeContent();
                Constructed = cons;
            }
            if (cons) FHasItems = true;
        }
        // ENCAPSULATES builds a fresh encapsulated type. Without it, an untyped node drops any old
        // one. The OF branch below handles the template in the same way.
        if (t.Encapsulates) {
            ASN1ReleaseSlot(FEncapsulated, this);
            FEncapsulated = MakeElementType(this, t.EncapsulatedText, false);
            if (Constructed) Typed = true;
        } else if (!Typed) {
            ASN1ReleaseSlot(FEncapsulated, this);
        }
        if (t.IsOf) {
            ASN1ReleaseSlot(FTemplate, this);
            FTemplate = MakeElementType(this, t.Element, true);
            if (Constructed) Typed = true;
        } else if (!Typed) {
            ASN1ReleaseSlot(FTemplate, this);
        }
    }
    if (t.IsOptional) {
        Optional = true;
    } else if (t.HasDefault) {
        // An empty default text sets no default, because HasDefaultValue is false when no octets
        // result.
        DefaultValue = HexToOctets(t.DefaultHex);
        HasDefaultValue = !DefaultValue.empty();
    }
    // TypeName becomes the whole declaration, tag prefix included, and not just the bare name.
    TypeName = t.Decl;
    Change(ctDecl);
}

void TASN1Struct::SetImplicitType(std::string_view TypeText) {
    // Declares the underlying type of an implicitly tagged node: it sets ImplicitTag and
    // ImplicitTypeName and leaves Cls and Tag alone. A second tag prefix is rejected, and an empty
    // text only renames from the current ImplicitTag.
    platform::Assert(Implicit, "Internal error", "Asn1");
    TTypeText t = ParseTypeText(TypeText);
    if (!t.Decl.empty() && t.Decl[0] == '[') throw EASN1Error("Illegal type name");
    if (t.Decl.empty()) {
        ImplicitTypeName = UniversalTypeName(ImplicitTag);
        return;
    }
    uint32_t tag = TypeNameToTag(t.Name);
    if (tag == 31) {
        if (!Typed) {
            DisposeContent();
            ImplicitTag = ASN1_TAG_UNKNOWN;
            Constructed = true;
            FHasItems = true;
        }
    } else {
        ImplicitTag = tag;
        bool cons = tag == 16 || tag == 17;
        if (cons != Constructed) {
            DisposeContent();
            Constructed = cons;
        }
        if (cons) FHasItems = true;
    }
    if (t.Encapsulates) {
        ASN1ReleaseSlot(FEncapsulated, this);
        FEncapsulated = MakeElementType(this, t.EncapsulatedText, false);
    }
    if (t.IsOf) {
        ASN1ReleaseSlot(FTemplate, this);
        FTemplate = MakeElementType(this, t.Element, true);
        Typed = true;
    } else {
        // Unlike DeclareType, the template is dropped whenever the text has no OF, whether or not
        // the node is typed.
        ASN1ReleaseSlot(FTemplate, this);
    }
    if (t.IsOptional) {
        Optional = true;
    } else if (t.HasDefault) {
        DefaultValue = HexToOctets(t.DefaultHex);
        HasDefaultValue = !DefaultValue.empty();
    }
    // Only the name part is kept, so "SET OF INTEGER" stores "SET".
    ImplicitTypeName = t.Name;
    Change(ctDecl);
}

// Creates a field, or re-declares an existing one. A plain or IMPLICIT type gives one item, and an
// EXPLICIT tag gives a wrapper with an inner item. The slot returned is the inner item for
// EXPLICIT and the template for OF, so the caller lands on the node to fill in. With Source, that
// node's type and value are copied in.
PASN1Struct TASN1Struct::AddField(std::string_view Name, std::string_view TypeText, TASN1Struct* Source) {
    TTypeText t = ParseTypeText(TypeText);
    if (Source) CalculateSharedLength(Source);
    PASN1Struct result = nullptr;
    if (!Name.empty() && Name[0] == '/') {
        size_t last = Name.rfind('/');
        // "/a/b" adds "b" under the field found at "/a", while "/b" adds "b" to this node. A
        // missing parent throws.
        PASN1Struct parent = last == 0 ? nullptr : FindField(Name.substr(0, last));
        if (last != 0 && !parent) throw EASN1Error("Path not found");
        TASN1Struct* host = parent ? *parent : this;
        return host->AddField(Name.substr(last + 1), TypeText, Source);
    }
    PASN1Struct existing = Name.empty() ? nullptr : FindField(Name);
    if (existing) {
        TASN1Struct* f = *existing;
        bool typed = f->Typed;
        // Typed is cleared for the call, so DeclareType treats the field as untyped and rebuilds
        // its shape, and is restored afterwards.
        f->Typed = false;
        f->DeclareType(TypeText);
        f->Typed = typed;
        result = existing;
        if (t.Tagged && !t.IsImplicit && f->Constructed && f->FHasItems && !f->FItems.empty())
            result = &f->FItems[0];
    } else if (!t.Tagged || t.IsImplicit) {
        if (Source) {
            AllocContents(std::max(ItemCount(), 0) + 1);
            result = &FItems.back();
            (*result)->AssignStruct(Source);
            (*result)->Typed = true;
        } else {
            uint8_t cls = t.Tagged ? t.Cls : 0;
            uint32_t tag = t.Tagged ? t.Tag : ASN1_TAG_UNKNOWN;
            // The item starts out constructed. DeclareType then makes it primitive for a primitive
            // universal name.
            result = ASN1AddNewItem(this, cls, true, tag);
        }
        TASN1Struct* f = *result;
        f->StrictImplicit = StrictImplicit;
        f->VarName = std::string(Name);
        if (t.IsImplicit) {
            f->Cls = t.Cls;
            f->Tag = t.Tag;
            f->Implicit = true;
            // Typed is cleared so SetImplicitType rebuilds the node for a type reference. TypeName
            // is set after it because SetImplicitType sets only ImplicitTypeName.
            f->Typed = false;
            f->SetImplicitType(t.Rest);
            f->TypeName = t.Decl;
        } else {
            f->Implicit = false;
            f->ImplicitTag = ASN1_TAG_UNKNOWN;
            f->ImplicitTypeName.clear();
            if (!Source) {
                f->Typed = false;
                f->DeclareType(TypeText);
            }
        }
        f->Typed = true;
        f->Optional = t.IsOptional;
        if (t.HasDefault) {
            f->DefaultValue = HexToOctets(t.DefaultHex);
            f->HasDefaultValue = !f->DefaultValue.empty();
        }
    } else {
        // An EXPLICIT tag: a constructed wrapper holding the declared type.
        PASN1Struct w = ASN1AddNewItem(this, t.Cls, true, t.Tag);
        // The wrapper takes the name, the optional and default settings, and the full declaration
        // as its TypeName.
        TASN1Struct* wrapper = *w;
        wrapper->StrictImplicit = StrictImplicit;
        wrapper->VarName = std::string(Name);
        wrapper->Typed = true;
        wrapper->TypeName = t.Decl;
        wrapper->Optional = t.IsOptional;
        if (t.HasDefault) {
            wrapper->DefaultValue = HexToOctets(t.DefaultHex);
            wrapper->HasDefaultValue = !wrapper->DefaultValue.empty();
        }
        // The inner item is unnamed, starts as constructed with the unknown tag, and is declared
        // with the text that follows the tag.
        result = ASN1AddNewItem(wrapper, 0, true, ASN1_TAG_UNKNOWN);
        (*result)->StrictImplicit = StrictImplicit;
        (*result)->DeclareType(t.Rest);
        (*result)->Typed = true;
        if (Source) {
            (*result)->AssignStruct(Source);
        }
    }
    TASN1Struct* f = *result;
    // A field that is still untyped and not declared OF loses any template it carried.
    if (!t.IsOf && !f->Typed) ASN1ReleaseSlot(f->FTemplate, f);
    if (t.IsOf && f->FTemplate) {
        f->FTemplate->StrictImplicit = StrictImplicit;
        f->Typed = true;
    }
    // Defaults are loaded only for fields that were not copied from Source. A constructed field
    // whose name is not a tag prefix is marked as holding items.
    if (!Source) {
        TASN1Struct* top = *result;
        if (top->HasDefaultValue && !top->Constructed) top->LoadDefaultValue();
        if (top->Constructed && !top->FHasItems && (top->TypeName.empty() || top->TypeName[0] != '['))
            top->FHasItems = true;
    }
    if (Constructed) CalculateLength();
    // For OF, the template slot is returned so the caller can declare the element type.
    if (t.IsOf && f->FTemplate) return &f->FTemplate;
    return result;
}

// Like AddField, but it also sets a value from text. An existing field is re-declared and its
// value replaced. A plain or IMPLICIT type makes one item, an OF without EXPLICIT returns null,
// and an EXPLICIT or bare tagged type makes a wrapper. A wrapper accepts no value text and throws
// after it is added.
PASN1Struct TASN1Struct::AddFieldValue(std::string_view Path, std::string_view TypeText, bool IsTyped,
                                       std::string_view ValueText) {
    if (PASN1Struct existing = FindField(Path)) {
        (*existing)->DeclareType(TypeText);
        if (!ValueText.empty()) (*existing)->SetContentAsText(ValueText);
        (*existing)->Typed = IsTyped;
        return existing;
    }
    if (!Path.empty() && Path[0] == '/') {
        size_t last = Path.rfind('/');
        TASN1Struct* host = this;
        if (last != 0) {
            PASN1Struct parent = FindField(Path.substr(0, last));
            if (!parent) throw EASN1Error("Path not found");
            host = *parent;
        }
        return host->AddFieldValue(Path.substr(last + 1), TypeText, IsTyped, ValueText);
    }
    // Padding with spaces lets " of " match at the start or the end: "SET OF X" becomes " set of x
    // ".
    std::string lower(1, ' ');
    lower.append(Lower(Trim(TypeText)));
    lower.push_back(' ');
    bool hasExplicit = lower.find(" explicit ") != std::string::npos;
    bool hasOf = lower.find(" of ") != std::string::npos;
    bool hasImplicit = lower.find(" implicit ") != std::string::npos;
    bool bracket = Trim(TypeText).rfind('[', 0) == 0;
    PASN1Struct result = nullptr;
    if (!hasExplicit && !hasOf && (hasImplicit || !bracket)) {
        result = ASN1AddNewItem(this, 0, false, ASN1_TAG_UNKNOWN);
        TASN1Struct* f = *result;
        f->StrictImplicit = StrictImplicit;
        f->Typed = IsTyped;
        f->VarName = std::string(Path);
        f->DeclareType(TypeText);
        if (!ValueText.empty()) {
            // A constructed field takes its value as hex DER. After decoding, the field's name and
            // declaration are applied again, so it ends with the declared type whatever the decode
            // set.
            if (f->Constructed) {
                std::string der = HexToOctets(ValueText);
                TASN1Struct* self = f;
                ASN1DecodeDER(der, self);
                f->VarName = std::string(Path);
                f->DeclareType(TypeText);
            } else if (f->Cls != 0 && !f->Implicit) {
                throw EASN1Error("Could not interpret contents");
            } else {
                f->SetContentAsText(ValueText);
            }
        }
    } else if (hasOf && !hasExplicit && (hasImplicit || !bracket)) {
        return nullptr;
    } else {
        PASN1Struct w = ASN1AddNewItem(this, clsContextSpecific, true, 0);
        (*w)->DeclareType(TypeText);
        (*w)->VarName = std::string(Path);
        // The wrapper is given one primitive item if the declaration left it empty. Item 0 is the
        // node returned.
        if ((*w)->ItemCount() <= 0) ASN1AddNewItem(*w, 0, false, ASN1_TAG_UNKNOWN);
        result = (*w)->ItemAt(0);
        (*result)->StrictImplicit = StrictImplicit;
        if (!ValueText.empty()) throw EASN1Error("Could not interpret contents");
    }
    if (result) {
        (*result)->Typed = IsTyped || (*result)->Constructed;
        CalculateLength();
    }
    return result;
}

// ---------------------------------------------------------------- equality

bool ASN1StructEquals(TASN1Struct* A, TASN1Struct* B) {
    // If both nodes hold current cached encodings, those bytes are compared. Nodes of the same
    // module and type are compared by header and recursively by items or octets. Anything else is
    // compared by full DER encoding.
    if (A == B) return true;
    if (!A || !B) return false;
    if (A->EncodingPtr && B->EncodingPtr && !A->EncodingStale && !B->EncodingStale)
        return A->EncodedLength == B->EncodedLength &&
               std::memcmp(A->EncodingPtr, B->EncodingPtr, static_cast<size_t>(A->EncodedLength)) == 0;
    if (A->ModuleName == B->ModuleName && A->TypeName == B->TypeName) {
        auto headers = [](TASN1Struct* a, TASN1Struct* b) {
            // Lengths below 1, whether zero or negative, count as equal.
            return a->Cls == b->Cls && a->Tag == b->Tag && a->Constructed == b->Constructed &&
                   (a->Length == b->Length || (a->Length < 1 && b->Length < 1));
        };
        if (!headers(A, B)) return false;
        if (A->Constructed) {
            if (A->FHasItems != B->FHasItems || A->FItems.size() != B->FItems.size()) return false;
            for (size_t i = 0; i < A->FItems.size(); ++i) {
                TASN1Struct* a = A->FItems[i];
                TASN1Struct* b = B->FItems[i];
                if (!a || !b || !headers(a, b) || !ASN1StructEquals(a, b)) return false;
            }
            return true;
        }
        return A->Contents() == B->Contents();
    }
    return A->ToDER() == B->ToDER();
}

// ---------------------------------------------------------------- dump

void TASN1Struct::DumpToStrings(std::vector<std::string>& Strings, bool Names, bool Hex, int32_t Width,
                                int32_t Indent, bool Values, bool Types) {
    // Emits one line per node: optional hex of up to 11 header octets, indentation, then the name
    // and type. An encapsulated primitive is decoded and dumped indented by 3, with any error
    // shown inline. Constructed items follow at +3. Values appear either as hex rows of 11 octets
    // or as text wrapped to Width.
    std::string line;
    if (Hex) {
        for (int32_t i = 0; i < 11; ++i)
            line += i < HeaderLength ? Format(" %02X", HeaderOctets[i]) : std::string("   ");
    }
    line += std::string(static_cast<size_t>(std::max(Indent, 0)), ' ');
    if (Names) {
        line += SelectedVarName.empty() ? VarName : SelectedVarName;
        if (Types || Values) line += ": ";
    }
    if (Types) line += SelectedTypeName.empty() ? TypeName : SelectedTypeName;
    // Past an indent of kMaxDepth * 3 only the node's own line is emitted, which bounds recursion.
    if (Indent > kMaxDepth * 3) {
        Strings.push_back(line);
        return;
    }
    if (FEncapsulated && !Constructed && Length > 0) {
        Strings.push_back(line);
        try {
            // Decoding fills FEncapsulated with this node's contents and replaces whatever values
            // it held before.
            ContentAsASN1Struct(FEncapsulated);
            if (FEncapsulated) FEncapsulated->DumpToStrings(Strings, Names, Hex, Width, Indent + 3, Values, Types);
        } catch (const platform::Exception& e) {
            Strings.push_back(std::string(static_cast<size_t>(Indent + 3), ' ') + "(Error: " + e.Message() + ")");
        }
        return;
    }
    if (Constructed) {
        Strings.push_back(line);
        for (auto* i : FItems)
            if (i) i->DumpToStrings(Strings, Names, Hex, Width, Indent + 3, Values, Types);
        return;
    }
    if (!Values) {
        Strings.push_back(line);
        return;
    }
    if (Hex) {
        Strings.push_back(line);
        std::string_view c = Contents();
        for (size_t p = 0; p < c.size(); p += 11) {
            std::string row;
            for (size_t k = p; k < std::min(c.size(), p + 11); ++k)
                row += Format(" %02X", static_cast<unsigned char>(c[k]));
            Strings.push_back(row);
        }
        return;
    }
    std::string value;
    try {
        value = WideStringToUTF8(DisplayContent());
    } catch (const platform::Exception& e) {
        value = "(Error: " + e.Message() + ")";
    }
    line += " = ";
    // With Width 80, a 30-character line and Indent 6, room is 44, and it is never below 2.
    // Continuation rows start with Indent + 4 spaces, so their room is Width − 4 − Indent.
    int32_t room = std::max<int32_t>(Width - static_cast<int32_t>(line.size()) - Indent, 2);
    std::string pad = "\r\n" + std::string(static_cast<size_t>(Indent + 4), ' ');
    while (static_cast<int32_t>(value.size()) > room) {
        size_t take = static_cast<size_t>(room);
        // If the character before the cut is a space, the cut moves back one. The row then ends at
        // the space instead of leaving a single character after it, and that space is trimmed from
        // the next piece.
        if (take >= 2 && value[take - 2] == ' ') --take;
        line += value.substr(0, take) + pad;
        value.erase(0, take);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        room = std::max<int32_t>(Width - 4 - Indent, 2);
    }
    line += value;
    Strings.push_back(line);
}

}  // namespace asn1
