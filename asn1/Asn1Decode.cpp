// BER decoding from buffers and streams into untyped and typed nodes.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "asn1/Asn1.h"
#include "asn1/Asn1Internal.h"
#include "asn1/Asn1Module.h"

namespace asn1 {

// Decodes BER and DER encodings into TASN1Struct trees, either straight from a memory buffer or
// after reading one complete element from a stream into a TEncodingBuffer. DecodeField parses each
// header, settles CHOICE and open-type alternatives and applies the header to the node.
// DecodeContents then stores primitive contents or walks the element's components, calling
// DecodeField again for each one. A TDecodeContext travels through one decode: it carries the
// buffer that kept encodings point into, and whether the top element was read from a stream in
// indefinite form. TReadResumeStream buffers everything read from a source, so a streaming
// LoadFromStream can run the whole decode again from position 0 as more data arrives.
void TakeOverOpenAlternative(TASN1Struct* Node, TASN1Struct* alt, int32_t Index);

namespace {

// One parsed identifier-and-length header: Cls keeps the class bits in place (0x00, 0x40, 0x80 or
// 0xC0, not shifted), Length is -1 for the indefinite form, and HeaderLength counts the identifier
// and length octets.
struct THeader {
    uint8_t Cls = 0;
    bool Constructed = false;
    uint32_t Tag = 0;
    int32_t Length = 0;
    int32_t HeaderLength = 0;
};

// Everything one decode shares.
struct TDecodeContext {
    // Null when the data does not lie in a buffer that outlives the decode; nodes then copy their
    // contents instead of pointing into the data.
    TEncodingBuffer* Holder = nullptr;  // kept encodings point into this buffer
    // The element came from a stream in its indefinite form: the stream's
    // rules apply (BER constructed strings, ANY components anywhere).
    bool FromStream = false;
};

// Reads identifier and length octets. False when the data ends first.
// Refuses high tag numbers beyond 32 bits, headers beyond the header cache,
// five or more length octets and lengths of 2^31 or more.
bool ParseHeader(const uint8_t* p, int32_t avail, THeader& h, const TASN1Struct* node) {
    if (avail < 1) return false;
    int32_t pos = 0;
    uint8_t first = p[pos++];
    // Example: first octet 0xA1 gives Cls 0x80 (context), constructed, tag 1; the low five bits 31
    // mark the high-tag-number form.
    h.Cls = first & 0xC0;
    h.Constructed = (first & 0x20) != 0;
    uint32_t tag = first & 0x1F;
    if (tag == 31) {
        tag = 0;
        // High tag numbers come in base-128 octets, most significant first; a set top bit means
        // another octet follows.
        for (;;) {
            if (pos >= avail) return false;
            uint8_t o = p[pos++];
            // Checked before the shift, so that no bits are lost off the top; pos above 6 means a
            // sixth tag octet after the first, so at most five are accepted.
            if (tag > (0xFFFFFFFFu >> 7) || pos > 6)
                throw EInvalidTag("Tag number too large: " + GetNamePath(node));
            tag = (tag << 7) | (o & 0x7F);
            if (!(o & 0x80)) break;
        }
    }
    h.Tag = tag;
    // A length octet must follow the identifier; a false return asks the caller for more data.
    if (pos >= avail) return false;
    uint8_t lo = p[pos++];
    // Short form: 0x05 means 5. Long form: 0x82 0x01 0x00 gives two length octets and a length of
    // 256.
    if (lo < 0x80) {
        h.Length = lo;
    } else if (lo == 0x80) {
        h.Length = -1;
    } else {
        int32_t n = lo & 0x7F;
        // n is the count of length octets; any value above 4 (the 0xFF octet gives 127) is refused
        // before any of them is read.
        if (n > 4) throw EAbort(Format("Too large field: %s\r\n~2^%d octets", GetNamePath(node).c_str(), 8 * n));
        if (pos + n > avail) return false;
        uint32_t len = 0;
        for (int32_t i = 0; i < n; ++i) len = (len << 8) | p[pos++];
        if (len > 0x7FFFFFFFu)
            throw EAbort(Format("Too large field: %s\r\n~2^%d octets", GetNamePath(node).c_str(), 32));
        h.Length = static_cast<int32_t>(len);
    }
    if (pos > 12) throw EInvalidTag("Header too long: " + GetNamePath(node));
    h.HeaderLength = pos;
    // The indefinite form is valid only for constructed encodings.
    if (h.Length < 0 && !h.Constructed) throw EInvalidTag("Not supported");
    return true;
}

// The end-of-contents marker is two zero octets, which the indefinite form needs.
bool IsEOC(const char* p, int32_t rem) { return rem >= 2 && p[0] == 0 && p[1] == 0; }

bool IsAnyNode(const TASN1Struct* n) {
    // An ANY node has no alternatives, class 0, an unknown tag and no IMPLICIT tagging, so it
    // takes any element.
    return n->FChoices.empty() && n->Cls == 0 && n->Tag == ASN1_TAG_UNKNOWN && !n->Implicit;
}

// Whether an alternative (or one of its own alternatives) takes the element.
// Nothing is changed.
bool AlternativeMatches(const TASN1Struct* Alt, const THeader& h, int32_t depth) {
    // Past the depth limit the alternative simply fails to match; nothing is thrown here.
    if (depth > kMaxDepth) return false;
    if (IsAnyNode(Alt)) return true;
    // A direct match needs the class, the tag number and the constructed flag all equal.
    if (Alt->Tag != ASN1_TAG_UNKNOWN && Alt->Cls == h.Cls && Alt->Tag == h.Tag && Alt->Constructed == h.Constructed)
        return true;
    for (const TASN1Struct* c : Alt->FChoices)
        if (c && AlternativeMatches(c, h, depth + 1)) return true;
    return false;
}

// Selects the alternative of a CHOICE node that takes the element.
bool SelectAlternativeFor(TASN1Struct* Node, const THeader& h, int32_t depth) {
    // Alternatives are tried in order and the first that takes the element wins.
    for (int32_t i = 0; i < Node->ChoiceCount(); ++i) {
        TASN1Struct*& alt = Node->FChoices[static_cast<size_t>(i)];
        if (!alt || !AlternativeMatches(alt, h, depth)) continue;
        // The alternative is itself a CHOICE whose own tag is not the element's, so the selection
        // goes one level down; when that fails, the next alternative is tried.
        if (!alt->FChoices.empty() && !(alt->Cls == h.Cls && alt->Tag == h.Tag && alt->Constructed == h.Constructed)) {
            // A nested CHOICE: select inside a private copy of it.
            ASN1UnshareSlot(alt, Node);
            if (!SelectAlternativeFor(alt, h, depth + 1)) continue;
        }
        // Checked before SelectChoice, because the node takes on the alternative's type; an ANY
        // alternative then gets the element's class and tag, so that ApplyHeader's tag check
        // passes.
        bool any = IsAnyNode(alt);
        Node->SelectChoice(i);
        if (any) {
            Node->Cls = h.Cls;
            Node->Tag = h.Tag;
        }
        return true;
    }
    return false;
}

// Keeps the raw header octets. An untyped node, or one whose tag is still unknown, adopts the
// header; a typed node with a known tag must match it exactly or EInvalidTag is thrown.
void ApplyHeader(TASN1Struct* Node, const THeader& h, const uint8_t* raw) {
    std::memcpy(Node->HeaderOctets, raw, static_cast<size_t>(h.HeaderLength));
    Node->HeaderLength = h.HeaderLength;
    if (!Node->Typed || Node->Tag == ASN1_TAG_UNKNOWN) {
        if (Node->Constructed != h.Constructed) {
            Node->SetConstructed(h.Constructed);
        }
        Node->Cls = h.Cls;
        Node->SetTag(h.Tag);
    } else {
        if (Node->Cls != h.Cls || Node->Constructed != h.Constructed)
            throw EInvalidTag("Wrong format: " + GetNamePath(Node));
        if (Node->Tag != h.Tag)
            throw EInvalidTag(Format("Wrong format: %s\r\nTag: %d - %d expected", GetNamePath(Node).c_str(),
                                     static_cast<int32_t>(h.Tag), static_cast<int32_t>(Node->Tag)));
    }
    Node->Length = h.Length;
    // Resets the cache that AllMandatoryUpTo keeps, because the node's components are about to be
    // decoded afresh.
    Node->MandatoryScanLimit = -1;
    Node->MandatoryScanAt = -1;
}

int32_t DecodeField(const char*& p, int32_t& rem, PASN1Struct slot, TDecodeContext& ctx, int32_t depth);

void LoadDefault(TASN1Struct* Node) { Node->LoadDefaultValue(); }

[[noreturn]] void Incomplete(TASN1Struct* Node) { throw EAbort("Unable to load field: " + Node->VarName); }

// True where the contents end: the definite form's length is used up, or the
// indefinite form's end-of-contents octets stand next (they are stepped over).
bool AtContentsEnd(const char*& q, int32_t& qrem, bool indefinite, TASN1Struct* Node) {
    // Definite form: the contents end only when the length is fully used.
    if (!indefinite) return qrem == 0;
    if (IsEOC(q, qrem)) {
        q += 2;
        qrem -= 2;
        return true;
    }
    // Indefinite form without data left and without end-of-contents octets: Incomplete throws.
    if (qrem == 0) Incomplete(Node);
    return false;
}

// The component's type made EXPLICIT: a wrapper of the element's class and tag
// replaces it in its parent, holding the component turned into its
// underlying universal type.
void ExplicitFallback(TASN1Struct* Parent, size_t Index, const THeader& h) {
    // Builds the wrapper from scratch. It takes the component's name, optionality, default and
    // selection, while the inner node keeps only the type.
    TASN1Struct* comp = Parent->FItems[Index];
    TASN1Struct* w = TASN1Struct::Create();
    w->AddRef();
    w->Owner = Parent;
    w->Cls = h.Cls;
    w->Tag = h.Tag;
    w->Constructed = true;
    w->FHasItems = true;
    w->VarName = comp->VarName;
    w->Optional = comp->Optional;
    w->DefaultValue = comp->DefaultValue;
    w->HasDefaultValue = comp->HasDefaultValue;
    w->SelectedVarName = comp->SelectedVarName;
    w->SelectedTypeName = comp->SelectedTypeName;
    w->StrictImplicit = comp->StrictImplicit;
    w->KeepEncoding = comp->KeepEncoding;
    w->Typed = true;
    std::string tn = comp->TypeName;
    // Removes the first " IMPLICIT", in any letter case, from the type name; for example "[1]
    // IMPLICIT INTEGER" becomes "[1] INTEGER".
    for (size_t i = 0; i + 9 <= tn.size(); ++i) {
        std::string part = tn.substr(i, 9);
        for (auto& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (part == " IMPLICIT") {
            tn.erase(i, 9);
            break;
        }
    }
    w->TypeName = tn;
    w->AllocContents(1);
    TASN1Struct* inner = w->FItems[0];
    // The inner node is the component made universal: its tag is ImplicitTag, and the field
    // attributes, which now live on the wrapper, are cleared.
    inner->AssignStruct(comp);
    inner->AllocChoices(0);
    inner->Implicit = false;
    inner->Cls = 0;
    inner->Tag = comp->ImplicitTag;
    inner->TypeName = comp->ImplicitTypeName;
    inner->VarName.clear();
    inner->Optional = false;
    inner->HasDefaultValue = false;
    inner->DefaultValue.clear();
    inner->Typed = true;
    // The slot takes over the wrapper's reference from AddRef above, and the old component gives
    // up its own.
    Parent->FItems[Index] = w;
    if (comp->Owner == Parent) comp->Owner = nullptr;
    comp->Release();
}

// A SET OF or SEQUENCE OF whose elements are of an open type: the list keeps
// its own tag and each element resolves its alternative when it is decoded
// (the list itself takes no alternative's type).
bool IsListOfOpenType(const TASN1Struct* Node) {
    return Node->FChoices.empty() && Node->FTemplate && IsTypeIdentified(Node->FTemplate);
}

// Decides whether component comp takes the element described by h. The checks run in order: stream
// rules, open type, CHOICE, exact tag, unknown-tag last component, then the EXPLICIT fallback,
// which it reports through explicitFallback.
bool TakesElement(TASN1Struct* comp, const THeader& h, bool isLast, bool& explicitFallback, bool fromStream) {
    explicitFallback = false;
    // Stream rules only: a component of unknown tag takes any element of its class, and a
    // universal primitive takes a constructed element of its own tag (a BER constructed string).
    if (fromStream && comp->FChoices.empty() && !IsTypeIdentified(comp)) {
        if (comp->Tag == ASN1_TAG_UNKNOWN && comp->Cls == h.Cls) return true;
        if (comp->Cls == 0 && comp->Tag == h.Tag && !comp->Constructed && h.Constructed) return true;
    }
    if (IsTypeIdentified(comp) && !IsListOfOpenType(comp)) {
        PASN1Struct alt = nullptr;
        int32_t idx = -1;
        // The type is resolved first, because the identifying field may give the component its
        // tag.
        ResolveOpenType(comp, alt, idx, false);
        if (comp->Tag == ASN1_TAG_UNKNOWN) return comp->Cls == h.Cls || comp->Cls == 0;
        return comp->Tag == h.Tag && comp->Cls == h.Cls && comp->Constructed == h.Constructed;
    }
    if (!comp->FChoices.empty()) {
        for (auto* a : comp->FChoices)
            if (a && AlternativeMatches(a, h, 0)) return true;
        return false;
    }
    if (comp->Tag == h.Tag && comp->Cls == h.Cls && comp->Constructed == h.Constructed) return true;
    // A component of unknown tag takes an element of its class only when it is the last component.
    if (comp->Tag == ASN1_TAG_UNKNOWN && comp->Cls == h.Cls && isLast) return true;
    // A tagged primitive component met by a constructed element of the same class and tag is read
    // as EXPLICIT, unless StrictImplicit forbids it.
    if (comp->Cls != 0 && comp->Cls == h.Cls && comp->Tag == h.Tag && !comp->Constructed && h.Constructed &&
        !comp->StrictImplicit) {
        explicitFallback = true;
        return true;
    }
    return false;
}

void SettleMissing(TASN1Struct* comp) {
    // An absent component takes its default value, is cleared when optional, or fails the decode
    // when mandatory.
    if (comp->HasDefaultValue) LoadDefault(comp);
    else if (comp->Optional) comp->Clear();
    else
        throw EASN1Error(Format("Syntax error:\r\nTag %d expected\r\nCls %d expected",
                                static_cast<int32_t>(comp->Tag), comp->Cls));
}

// Caches the answer in MandatoryScanLimit: -1 means not scanned, 1 means every component up to
// MandatoryScanAt is mandatory, and 0 means an optional or default component stands just after
// MandatoryScanAt. Example, [A mandatory, B optional]: Index 0 scans A and sets At 0 and Limit 1,
// so the answer is true. Index 1 then finds B optional, sets Limit 0 and answers false, while
// Index 0 still answers true.
bool AllMandatoryUpTo(TASN1Struct* Node, int32_t Index) {
    int32_t n = static_cast<int32_t>(Node->FItems.size());
    if (Node->MandatoryScanLimit >= 0 && Index <= Node->MandatoryScanAt) return true;
    if (Node->MandatoryScanLimit == 0) return false;
    int32_t from = std::max(Node->MandatoryScanAt + 1, 0);
    for (int32_t i = from; i <= Index && i < n; ++i) {
        TASN1Struct* c = Node->FItems[static_cast<size_t>(i)];
        if (c->Optional || c->HasDefaultValue) {
            Node->MandatoryScanLimit = 0;
            return false;
        }
        Node->MandatoryScanAt = i;
    }
    Node->MandatoryScanLimit = 1;
    // With Index past the last component, At moves to Index, so that later calls up to it return
    // at once.
    if (Index >= n) Node->MandatoryScanAt = Index;
    return true;
}

// Runs in two modes. While every component up to i is mandatory, elements go to components by
// position. After that, lookahead mode, once entered, reads each header first and skips absent
// optional and default components.
void DecodeComponents(TASN1Struct* Node, const char*& q, int32_t& qrem, bool indefinite, TDecodeContext& ctx,
                      int32_t depth) {
    int32_t i = 0;
    bool lookahead = false;
    for (;;) {
        int32_t n = static_cast<int32_t>(Node->FItems.size());
        if (!indefinite && qrem == 0) break;
        if (indefinite) {
            if (IsEOC(q, qrem)) {
                q += 2;
                qrem -= 2;
                // End-of-contents octets reached: each component not yet seen is settled as
                // missing.
                for (; i < n; ++i) SettleMissing(Node->FItems[static_cast<size_t>(i)]);
                return;
            }
            if (qrem == 0) Incomplete(Node);
        }
        if (!lookahead && AllMandatoryUpTo(Node, i)) {
            // An all-mandatory component list met by more elements than components gets an untyped
            // item appended for each extra element.
            if (i >= n) {
                PASN1Struct slot = ASN1AddNewItem(Node, 0, false, ASN1_TAG_UNKNOWN);
                DecodeField(q, qrem, slot, ctx, depth + 1);
                ++i;
                continue;
            }
            TASN1Struct* comp = Node->FItems[static_cast<size_t>(i)];
            // A tagged primitive component may meet a constructed element; the header is peeked
            // (not consumed) and the component is made EXPLICIT before it is decoded.
            bool guarded = comp->Cls != 0 && !comp->Constructed && !comp->StrictImplicit;
            if (guarded) {
                THeader h;
                if (ParseHeader(reinterpret_cast<const uint8_t*>(q), qrem, h, comp) && h.Constructed &&
                    !comp->Constructed && h.Cls == comp->Cls && h.Tag == comp->Tag)
                    ExplicitFallback(Node, static_cast<size_t>(i), h);
            }
            // The slot address is passed, so the element decodes into whatever the slot now holds,
            // which is the wrapper after a fallback.
            DecodeField(q, qrem, &Node->FItems[static_cast<size_t>(i)], ctx, depth + 1);
            ++i;
            continue;
        }
        lookahead = true;
        THeader h;
        // The header only chooses the component; DecodeField parses it again from q.
        if (!ParseHeader(reinterpret_cast<const uint8_t*>(q), qrem, h, Node)) Incomplete(Node);
        // In lookahead mode, an element past the last component is an error, unlike the positional
        // mode above.
        if (i >= n) throw EASN1Error("Invalid format: " + GetNamePath(Node));
        int32_t j = i;
        bool fallback = false;
        for (; j < n; ++j) {
            TASN1Struct* comp = Node->FItems[static_cast<size_t>(j)];
            if (TakesElement(comp, h, j == n - 1, fallback, ctx.FromStream)) break;
            // Each component passed over before the one that takes the element is absent and
            // settled here.
            if (comp->HasDefaultValue) LoadDefault(comp);
            else if (comp->Optional) comp->Clear();
            else
                throw EASN1Error(Format("Syntax error:\r\nTag %d - %d expected\r\nCls %d - %d expected",
                                        static_cast<int32_t>(h.Tag), static_cast<int32_t>(comp->Tag), h.Cls,
                                        comp->Cls));
        }
        if (j >= n) throw EASN1Error("Invalid format: " + GetNamePath(Node));
        if (fallback) ExplicitFallback(Node, static_cast<size_t>(j), h);
        TASN1Struct* comp = Node->FItems[static_cast<size_t>(j)];
        DecodeField(q, qrem, &Node->FItems[static_cast<size_t>(j)], ctx, depth + 1);
        // The slot is read again after decoding, rather than reusing the pointer taken before it.
        comp = Node->FItems[static_cast<size_t>(j)];
        // A component that was present becomes a plain mandatory one: its optional and default
        // marks are dropped.
        if (Node->KeepDecodedFields) {
            comp->Optional = false;
            comp->DefaultValue.clear();
            comp->HasDefaultValue = false;
        }
        i = j + 1;
    }
    // Definite contents used up: each remaining component is settled as missing.
    int32_t n = static_cast<int32_t>(Node->FItems.size());
    for (; i < n; ++i) SettleMissing(Node->FItems[static_cast<size_t>(i)]);
}

void DecodeContents(TASN1Struct* Node, const char*& p, int32_t& rem, TDecodeContext& ctx, int32_t depth) {
    if (!Node->Constructed) {
        if (Node->Length < 0) throw EInvalidTag("Not supported");
        if (rem < Node->Length) Incomplete(Node);
        // Contents go to the first OnReadContents hook found on the node or its owners, and are
        // not stored on the node; a negative count from the hook adds nothing to ContentBytesRead.
        if (Node->ContentsByEvent) {
            for (TASN1Struct* n = Node; n; n = n->Owner)
                if (const TASN1Struct::THooks* h = n->HooksIfAny(); h && h->OnReadContents) {
                    int32_t count = Node->Length, done = Node->Extra().ContentBytesRead;
                    int32_t took = h->OnReadContents(n, Node, p, Node->Length, count, done);
                    Node->Extra().ContentBytesRead += std::max(took, 0);
                    break;
                }
            p += Node->Length;
            rem -= Node->Length;
            return;
        }
        Node->FreeOwnContents();
        // With a holder buffer, the contents are not copied: FContents points into the buffer and
        // is marked shared.
        if (Node->KeepEncoding && ctx.Holder) {
            Node->FContents = const_cast<char*>(p);
            Node->FContentsShared = true;
        } else if (Node->Length > 0) {
            // The copy gets a terminating zero, so a length of 3 takes a 4-octet buffer and
            // FContentsSize 4. A length of 0 allocates nothing, yet the node still counts as
            // having a value.
            char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(Node->Length) + 1));
            if (!buf) throw std::bad_alloc();
            std::memcpy(buf, p, static_cast<size_t>(Node->Length));
            buf[Node->Length] = 0;
            Node->FContents = buf;
            Node->FContentsSize = Node->Length + 1;
        }
        Node->FHasValue = true;
        p += Node->Length;
        rem -= Node->Length;
        return;
    }
    bool indefinite = Node->Length < 0;
    if (!indefinite && rem < Node->Length) Incomplete(Node);
    const char* q = p;
    // The definite form gets exactly Length octets. The indefinite form may read everything left,
    // and its end comes from the end-of-contents octets.
    int32_t qrem = indefinite ? rem : Node->Length;
    if (!Node->Typed) {
        // An untyped node drops its earlier items, and each element becomes a new untyped item.
        if (Node->FHasItems && !Node->FItems.empty()) Node->AllocContents(0);
        Node->FHasItems = true;
        while (!AtContentsEnd(q, qrem, indefinite, Node)) {
            Node->AllocContents(static_cast<int32_t>(Node->FItems.size()) + 1);
            DecodeField(q, qrem, &Node->FItems.back(), ctx, depth + 1);
        }
    } else if (Node->FTemplate) {
        int32_t count = 0;
        Node->FHasItems = true;
        while (!AtContentsEnd(q, qrem, indefinite, Node)) {
            // In a SET OF or SEQUENCE OF, existing items are reused in order and new ones are
            // added past them; AllocContents then trims to the count read, so 5 old items and 3
            // elements leave 3.
            PASN1Struct slot = count < static_cast<int32_t>(Node->FItems.size())
                                   ? &Node->FItems[static_cast<size_t>(count)]
                                   : Node->AddItem();
            DecodeField(q, qrem, slot, ctx, depth + 1);
            ++count;
        }
        Node->AllocContents(count);
    } else {
        Node->FHasItems = true;
        DecodeComponents(Node, q, qrem, indefinite, ctx, depth);
    }
    int32_t consumed = static_cast<int32_t>(q - p);
    // A definite form whose components did not use exactly Length octets is rejected; the
    // indefinite form's consumed count includes the end-of-contents octets.
    if (!indefinite && consumed != Node->Length) Incomplete(Node);
    p += consumed;
    rem -= consumed;
}

int32_t DecodeField(const char*& p, int32_t& rem, PASN1Struct slot, TDecodeContext& ctx, int32_t depth) {
    TASN1Struct* node = *slot;
    // The depth check comes before anything is read, which bounds the recursion through
    // DecodeContents and DecodeComponents.
    if (depth > kMaxDepth) throw EAbort("Too deeply nested: " + GetNamePath(node));
    const char* start = p;
    int32_t startRem = rem;
    CallFieldHook(node, &TASN1Struct::THooks::OnBeforeReadField);
    // An open type takes the alternative that its identifying OBJECT
    // IDENTIFIER names (or stays an untyped value); a CHOICE selects by tag.
    bool openType = IsTypeIdentified(node) && node->Owner && !IsListOfOpenType(node);
    PASN1Struct openChoice = nullptr;  // the open type's alternative when it is a CHOICE
    int32_t openIndex = -1;
    if (openType) {
        PASN1Struct alt = nullptr;
        ResolveOpenType(node, alt, openIndex, false);
        // With no alternative named, or a CHOICE named, the tag is cleared, so that ApplyHeader
        // adopts the element's header instead of checking it.
        if (!alt || !(*alt)->FChoices.empty()) {
            node->Tag = ASN1_TAG_UNKNOWN;
            node->Cls = 0;
        }
        if (alt && !(*alt)->FChoices.empty()) openChoice = alt;
    } else if (!node->FChoices.empty()) {
        // A plain CHOICE takes its tag from the alternative selected below.
        node->Tag = ASN1_TAG_UNKNOWN;
    }
    THeader h;
    if (!ParseHeader(reinterpret_cast<const uint8_t*>(p), rem, h, node)) {
        // A header that does not fit the remaining data marks the node incomplete before
        // Incomplete throws.
        node->DecodeComplete = false;
        Incomplete(node);
    }
    if (openChoice) {
        // The CHOICE that the identifier names selects by tag, in a copy that
        // leaves the alternatives as they are, and the field takes over the
        // selected type, remembering which alternative it holds. An element
        // that none of its alternatives takes is read as an untyped value.
        TASN1Struct* choice = TASN1Struct::Create();
        // The copy holds its own reference, released on both the normal and the exception path.
        choice->AddRef();
        try {
            choice->CopyTypeInfo(*openChoice);
            if (SelectAlternativeFor(choice, h, depth + 1)) {
                choice->AllocChoices(0);  // the selected type alone, items included
                TakeOverOpenAlternative(node, choice, openIndex);
                node->SelectedVarName = choice->SelectedVarName;
                // The selected alternative left the tag unknown (an ANY), so the field takes the
                // element's tag and class.
                if (node->Tag == ASN1_TAG_UNKNOWN) {
                    node->Tag = h.Tag;
                    node->Cls = h.Cls;
                }
            }
        } catch (...) {
            choice->Release();
            throw;
        }
        choice->Release();
    }
    if (!openType && !node->FChoices.empty()) {
        if (!SelectAlternativeFor(node, h, 0))
            throw EInvalidTag(Format("Choice not registred for type %s:\r\nTag: %d\r\nCls: %d", node->TypeName.c_str(),
                                     static_cast<int32_t>(h.Tag), h.Cls));
        // A CHOICE alternative whose tag matches takes the element's constructed form.
        if (node->Constructed != h.Constructed && node->Tag == h.Tag) node->SetConstructed(h.Constructed);
    }
    if (ctx.FromStream && node->Typed && node->Cls == 0 && node->Cls == h.Cls && node->Tag == h.Tag &&
        !node->Constructed && h.Constructed && node->FChoices.empty()) {
        // A BER constructed string: its segments become items of the node's own type.
        TASN1Struct* segment = TASN1Struct::Create();
        segment->AddRef();
        segment->CopyTypeInfo(node);
        segment->VarName.clear();
        segment->Optional = false;
        segment->HasDefaultValue = false;
        segment->DefaultValue.clear();
        // The node becomes a constructed list whose template is the segment type, so
        // DecodeContents takes its template path and decodes each segment as one item.
        node->SetConstructed(true);
        node->FHasItems = true;
        ASN1ReleaseSlot(node->FTemplate, node);
        segment->Owner = node;
        node->FTemplate = segment;
    }
    // Applied only after every tag decision above, because ApplyHeader checks a typed node's tag
    // against the header.
    ApplyHeader(node, h, reinterpret_cast<const uint8_t*>(p));
    p += h.HeaderLength;
    rem -= h.HeaderLength;
    // A kept encoding points at the start of this element's header inside the holder buffer, and
    // EncodedLength below covers the header and the contents.
    bool kept = node->KeepEncoding && ctx.Holder;
    node->EncodingPtr = kept ? start : nullptr;
    if (kept) node->EncodingHolder = ctx.Holder;
    node->EncodingStale = false;
    // The change in ASN1LiveCount across the contents is added to FNodeCountHint, as a count of
    // the nodes this element created.
    int32_t before = ASN1LiveCount();
    CallFieldHook(node, &TASN1Struct::THooks::OnBeforeReadContents);
    DecodeContents(node, p, rem, ctx, depth);
    node->FNodeCountHint += std::max(ASN1LiveCount() - before, 0);
    int32_t consumed = startRem - rem;
    node->EncodedLength = kept ? consumed : 0;
    // Only streaming nodes are marked complete here; ASN1LoadNode and the other entry points mark
    // the top node themselves.
    if (node->Streaming) node->DecodeComplete = true;
    CallFieldHook(node, &TASN1Struct::THooks::OnAfterReadField);
    return consumed;
}

// Appends Count octets of the stream to Out as they arrive (a length that the
// data does not back takes no memory); false when the stream ends first.
bool ReadContents(crypto::TStream& S, platform::TSecureBytes& Out, int64_t Count) {
    char buf[4096];
    bool ok = true;
    size_t used = 0;  // the part of buf that held contents, wiped at the end
    while (Count > 0) {
        // At most 4096 octets per read, so a large claimed length gets memory only as data
        // actually arrives.
        int32_t want = static_cast<int32_t>(std::min<int64_t>(Count, sizeof buf));
        int32_t got = S.Read(buf, want);
        if (got <= 0) {
            ok = false;
            break;
        }
        // Keeps the largest chunk size seen, so that only the part of buf that held data is wiped.
        used = std::max(used, static_cast<size_t>(got));
        Out.append(buf, static_cast<size_t>(got));
        Count -= got;
    }
    platform::SecureZero(buf, used);
    return ok;
}

// Reads one complete element (header and contents, nested indefinite forms
// included) from a stream and appends it to Out. False when the stream ends
// first; everything read is in Out either way.
// Makes room for Extra more octets, so that the buffer is not copied and
// wiped at each small step; it grows at least twofold, so that the many
// elements of an indefinite-length form are not each copied anew.
void MakeRoom(platform::TSecureBytes& Out, size_t Extra) {
    // Example: size 100, capacity 128, Extra 50 needs 150, so 256 is reserved.
    const size_t need = Out.size() + Extra;
    if (need > Out.capacity()) Out.reserve(std::max(need, 2 * Out.capacity()));
}

// Reads one octet at a time until ParseHeader accepts the header; a false return from it means
// more octets are needed.
bool ReadElement(crypto::TStream& S, platform::TSecureBytes& Out, const TASN1Struct* node, int32_t depth) {
    if (depth > kMaxDepth) throw EAbort("Too deeply nested: " + GetNamePath(node));
    size_t start = Out.size();
    THeader h;
    MakeRoom(Out, 16);
    for (;;) {
        char c;
        if (S.Read(&c, 1) != 1) return false;
        Out.push_back(c);
        if (ParseHeader(reinterpret_cast<const uint8_t*>(Out.data() + start),
                        static_cast<int32_t>(Out.size() - start), h, node))
            break;
        if (Out.size() - start > 16) throw EInvalidTag("Header too long: " + GetNamePath(node));
    }
    if (h.Length >= 0) {
        // Room for the contents and the terminating zero the loader adds; a
        // length that may be false makes no more than a mebibyte of room
        // ahead of the data.
        MakeRoom(Out, static_cast<size_t>(std::min<int64_t>(h.Length, 1 << 20)) + 1);
        return ReadContents(S, Out, h.Length);
    }
    // The indefinite form: nested elements are read one by one until one is exactly the two zero
    // octets of end-of-contents.
    for (;;) {
        size_t at = Out.size();
        if (!ReadElement(S, Out, node, depth + 1)) return false;
        if (Out.size() - at == 2 && Out[at] == 0 && Out[at + 1] == 0) return true;
    }
}

}  // namespace

// Kept encodings may point into the data only when Ptr lies inside the node's existing encoding
// buffer; otherwise ctx has no holder and contents are copied. Stream rules never apply here.
int32_t DecodeFieldFromBuffer(const char*& Ptr, int32_t& Remaining, PASN1Struct Node) {
    if (!*Node) {
        *Node = TASN1Struct::Create();
    }
    TDecodeContext ctx;
    TASN1Struct* n = *Node;
    if (n->EncodingHolder) {
        const char* b = n->EncodingHolder->Data.data();
        if (Ptr >= b && Ptr < b + n->EncodingHolder->Data.size()) ctx.Holder = n->EncodingHolder.Get();
    }
    return DecodeField(Ptr, Remaining, Node, ctx, 0);
}

void TASN1Struct::LoadDefaultValue() {
    // DefaultValue holds an encoding, which is decoded into this node with Typed forced on and
    // KeepEncoding off. An empty default leaves the node as it is.
    if (DefaultValue.empty()) return;
    std::string dv = DefaultValue;
    bool typed = Typed, keep = KeepEncoding, opt = Optional, hd = HasDefaultValue;
    std::string vn = VarName;
    Typed = true;
    KeepEncoding = false;
    TASN1Struct* self = this;
    const char* p = dv.data();
    int32_t rem = static_cast<int32_t>(dv.size());
    TDecodeContext ctx;
    try {
        DecodeField(p, rem, &self, ctx, 0);
    } catch (...) {
        // On failure only Typed and KeepEncoding are restored; optionality and the name are
        // restored after a successful decode only.
        Typed = typed;
        KeepEncoding = keep;
        throw;
    }
    Typed = typed;
    KeepEncoding = keep;
    Optional = opt;
    HasDefaultValue = hd;
    VarName = vn;
}

int32_t ASN1LoadNode(crypto::TStream& Stream, TASN1Struct*& Node) {
    if (!Node) Node = TASN1Struct::Create();
    TASN1Struct* node = Node;
    platform::TSecureBytes data;
    // The whole element is read before decoding, so the decode itself always has complete data.
    bool complete = ReadElement(Stream, data, node, 0);
    if (!complete) {
        node->DecodeComplete = false;
        if (!node->Streaming) throw EASN1Error("Unable to load field: " + node->VarName);
        // A streaming node that is still incomplete reports how many octets it has read so far
        // instead of failing.
        return static_cast<int32_t>(data.size());
    }
    platform::TRef<TEncodingBuffer> buf(new TEncodingBuffer(0));
    // A zero is appended after the element, but it is not counted in total or seen by the decoder.
    data.push_back(0);
    buf->Data = std::move(data);
    int32_t total = static_cast<int32_t>(buf->Data.size() - 1);
    TDecodeContext ctx;
    ctx.Holder = buf.Get();
    THeader top;
    // Stream rules apply only when the top element uses the indefinite form.
    ctx.FromStream =
        ParseHeader(reinterpret_cast<const uint8_t*>(buf->Data.data()), total, top, node) && top.Length < 0;
    const char* p = buf->Data.data();
    int32_t rem = total;
    bool streaming = node->Streaming;
    // Streaming is off during the decode and restored afterwards, on both the normal and the
    // exception path.
    node->SetStreaming(false);
    // One lock for the whole decode: every node taken from the pool on the
    // way goes through the lock's re-entrant path.
    ASN1Lock();
    struct TUnlock {
        ~TUnlock() { ASN1Unlock(); }
    } unlock;
    try {
        DecodeField(p, rem, &Node, ctx, 0);
    } catch (...) {
        Node->SetStreaming(streaming);
        throw;
    }
    // The nodes made on the way took the flag (off) from their owners: only
    // a streaming node needs the walk that turns it back on.
    if (streaming) Node->SetStreaming(true);
    if (Node->KeepEncoding) {
        // The node keeps the buffer that its kept encodings point into.
        Node->Encoding = buf;
        Node->EncodingLength = total;
    }
    Node->DecodeComplete = true;
    return total;
}

int32_t ASN1DecodeDER(std::string_view Data, TASN1Struct*& Node) {
    if (!Node) Node = TASN1Struct::Create();
    TASN1Struct* node = Node;
    // An untyped node that keeps no encoding reads a complete element of
    // definite length straight from Data: nothing points into a buffer after
    // the call, so the element is not first copied into one (a large copy
    // that also churns the heap between the nodes' small buffers).
    THeader top;
    // Fast path: an untyped, non-streaming node without choices or open type, which keeps no
    // encoding, and whose first element is of definite length and fits in Data. Octets after that
    // element are ignored and total counts only the element. The size check keeps the int32 casts
    // valid.
    if (Data.size() <= 0x7FFFFFFFu && !node->Typed && !node->KeepEncoding && !node->Streaming &&
        node->FChoices.empty() && !IsTypeIdentified(node) &&
        ParseHeader(reinterpret_cast<const uint8_t*>(Data.data()), static_cast<int32_t>(Data.size()), top, node) &&
        top.Length >= 0 && static_cast<int64_t>(top.HeaderLength) + top.Length <= static_cast<int64_t>(Data.size())) {
        const char* p = Data.data();
        int32_t total = top.HeaderLength + top.Length, rem = total;
        TDecodeContext ctx;
        ASN1Lock();
        struct TUnlock {
            ~TUnlock() { ASN1Unlock(); }
        } unlock;
        DecodeField(p, rem, &Node, ctx, 0);
        Node->DecodeComplete = true;
        return total;
    }
    // Every other case goes through ASN1LoadNode, which copies the element into its own buffer.
    crypto::TReadStream s(Data.data(), static_cast<int32_t>(Data.size()));
    return ASN1LoadNode(s, Node);
}

// ---------------------------------------------------------------- resumable

int32_t TReadResumeStream::Read(void* Buffer, int32_t Count) {
    // Buffered octets are served first; octets then taken from the source are appended to FBuffer,
    // so a later pass from position 0 replays them.
    int32_t got = FBuffer.Read(Buffer, Count);
    if (got < Count && FSource) {
        int32_t more = FSource->Read(static_cast<char*>(Buffer) + got, Count - got);
        if (more > 0) {
            FBuffer.Seek(0, crypto::TSeekOrigin::soEnd);
            FBuffer.WriteBuffer(static_cast<char*>(Buffer) + got, more);
            got += more;
        }
    }
    return got;
}

int64_t TReadResumeStream::Seek(int64_t Offset, crypto::TSeekOrigin Origin) {
    int64_t target;
    // Seeking from the end is not supported and returns 0 without moving.
    switch (Origin) {
        case crypto::TSeekOrigin::soBeginning: target = Offset; break;
        case crypto::TSeekOrigin::soCurrent: target = FBuffer.Position() + Offset; break;
        default: return 0;
    }
    // A target past the buffered data pulls the missing octets from the source into the buffer;
    // without a source this throws.
    if (target <= FBuffer.Size()) return FBuffer.Seek(target, crypto::TSeekOrigin::soBeginning);
    FBuffer.Seek(0, crypto::TSeekOrigin::soEnd);
    if (!FSource) throw crypto::EReadError("Stream read error");
    FBuffer.CopyFrom(*FSource, target - FBuffer.Size());
    return FBuffer.Position();
}

int32_t TASN1Struct::LoadFromStream(crypto::TStream& Stream, int32_t Format) {
    // Format bit 2 compiles module text, bit 1 decodes an encoding, and any other value returns
    // -1.
    if (Format & 2) return CompileModuleText(this, Stream);
    if (!(Format & 1)) return -1;
    ASN1Lock();
    struct TUnlock {
        ~TUnlock() { ASN1Unlock(); }
    } unlock;
    TASN1Struct* self = this;
    // A non-streaming node decodes in one call.
    if (!Streaming) return ASN1LoadNode(Stream, self);
    if (!ResumeStream) {
        ResetStreamState();
        ResumeStream = std::make_unique<TReadResumeStream>(&Stream);
    }
    // Each call decodes again from position 0 of the resume stream: the buffered octets plus
    // whatever the new Stream supplies.
    ResumeStream->SetSource(&Stream);
    ResumeStream->SetPosition(0);
    int32_t n = ASN1LoadNode(*ResumeStream, self);
    // Once complete, the resume stream is discarded and DecodeComplete is set again after
    // ResetStreamState.
    if (DecodeComplete) {
        ResumeStream.reset();
        ResetStreamState();
        DecodeComplete = true;
    }
    return n;
}

int32_t TASN1Struct::LoadFromFile(const std::string& FileName, int32_t Format) {
    std::ifstream f(FileName, std::ios::binary);
    // A file that cannot be opened returns 0; the loaded copy of the file is wiped after decoding.
    if (!f) return 0;
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    crypto::TReadStream s(data.data(), static_cast<int32_t>(data.size()));
    int32_t n = LoadFromStream(s, Format);
    platform::SecureZero(data.data(), data.size());
    return n;
}

// ---------------------------------------------------------------- choices and open types

bool TASN1Struct::SelectChoiceByTag(uint8_t ACls, bool AConstructed, uint32_t ATag) {
    // Returns true at once when the node already carries exactly that tag; otherwise it tries the
    // alternatives, then lets an untagged node take the tag.
    if (Tag != ASN1_TAG_UNKNOWN && Cls == ACls && Tag == ATag && Constructed == AConstructed) return true;
    THeader h;
    h.Cls = ACls;
    h.Constructed = AConstructed;
    h.Tag = ATag;
    if (!FChoices.empty() && SelectAlternativeFor(this, h, 0)) return true;
    if ((TypeIdentified || FChoices.empty()) && Cls == 0 && Tag == ASN1_TAG_UNKNOWN) {
        if (Constructed != AConstructed) SetConstructed(AConstructed);
        Cls = ACls;
        SetTag(ATag);
        return true;
    }
    return false;
}

void TASN1Struct::SetIDField(std::string_view Path) {
    platform::Assert(Owner != nullptr, "Internal error", "Asn1");
    TASN1Struct* o = Owner;
    PASN1Struct id = nullptr;
    std::string entry;
    // When the owner is an EXPLICIT tagged wrapper (a class other than universal and not
    // IMPLICIT), the path is looked up from the wrapper's owner, and the entry recorded is
    // "/name/" of the wrapper.
    if (o->Cls != 0 && !o->Implicit && o->Owner) {
        id = o->Owner->FindField(Path);
        entry = "/" + o->VarName + "/";
    } else {
        id = o->FindField(Path);
        if (!id && o->FTemplate && o->Owner) id = o->Owner->FindField(Path);
        entry = VarName;
    }
    platform::Assert(id != nullptr, "Internal error", "Asn1");
    // The identifying field keeps a list of the fields it identifies, and this field's entry is
    // added to it.
    if (!(*id)->FIdentifies) (*id)->FIdentifies = std::make_unique<std::vector<std::string>>();
    (*id)->FIdentifies->push_back(entry);
    IDField = std::string(Path);
    Change(ctDecl);
}

PASN1Struct ResolveIDField(TASN1Struct* Node) {
    // With no IDField of its own, a list whose template is an open type takes the path from the
    // template.
    bool viaTemplate = Node->IDField.empty() && Node->FTemplate && IsTypeIdentified(Node->FTemplate);
    std::string path = viaTemplate ? GetIDFieldPath(Node->FTemplate) : Node->IDField.str();
    if (!viaTemplate)
        platform::Assert(IsTypeIdentified(Node), (Node->TypeName + " is not type identified").c_str(), "Asn1");
    TASN1Struct* o = Node->Owner;
    if (!o || path.empty()) return nullptr;
    PASN1Struct id = nullptr;
    // Looks in the same places as SetIDField: past an EXPLICIT wrapper, else in the owner, then in
    // the owner's owner for template items.
    if (o->Cls != 0 && !o->Implicit && o->Owner) id = o->Owner->FindField(path);
    else id = o->FindField(path);
    if (!id && o->FTemplate && o->Owner) id = o->Owner->FindField(path);
    // The field found is cached in IDFieldNode.
    if (id) Node->IDFieldNode = *id;
    return id;
}

// The open-type field takes over the type of its alternative (index Index
// of its own alternatives or its template's) and stays the field it is.
void TakeOverOpenAlternative(TASN1Struct* Node, TASN1Struct* alt, int32_t Index) {
    bool viaTemplate = Node->IDField.empty() && Node->FTemplate && IsTypeIdentified(Node->FTemplate);
    TNodeString vn = Node->VarName, tn = Node->TypeName, idf = Node->IDField, dv = Node->DefaultValue;
    bool opt = Node->Optional, hd = Node->HasDefaultValue, ti = Node->TypeIdentified;
    TNodeList choices;
    // The field's own alternatives and template are set aside, so that CopyTypeInfo does not
    // replace them; the alternatives are restored afterwards.
    choices.swap(Node->FChoices);
    TASN1Struct* tmpl = Node->FTemplate;
    Node->FTemplate = nullptr;
    alt->AddRef();
    try {
        Node->CopyTypeInfo(alt);
    } catch (...) {
        alt->Release();
        throw;
    }
    Node->AllocChoices(0);
    Node->FChoices.swap(choices);
    // Via a template, the template that came with the alternative is dropped and the field's own
    // is restored; otherwise the field's old template is dropped and it keeps the alternative's.
    if (viaTemplate) {
        ASN1ReleaseSlot(Node->FTemplate, Node);
        Node->FTemplate = tmpl;
    } else if (tmpl) {
        ASN1ReleaseSlot(tmpl, Node);
    }
    Node->SelectedTypeName = alt->TypeName;
    Node->SelectedVarName = alt->VarName;
    Node->TypeIdentifier = alt->TypeIdentifier;
    alt->Release();
    Node->VarName = vn;
    Node->TypeName = tn;
    Node->IDField = idf;
    Node->Optional = opt;
    Node->HasDefaultValue = hd;
    Node->DefaultValue = dv;
    Node->TypeIdentified = ti;
    Node->SelectedChoice = Index;
}

void ResolveOpenType(TASN1Struct* Node, PASN1Struct& Alternative, int32_t& Index, bool Keep) {
    bool viaTemplate = Node->IDField.empty() && Node->FTemplate && IsTypeIdentified(Node->FTemplate);
    if (!viaTemplate)
        platform::Assert(IsTypeIdentified(Node), (Node->TypeName + " is not type identified").c_str(), "Asn1");
    TASN1Struct* holder = viaTemplate ? Node->FTemplate : Node;
    PASN1Struct id = ResolveIDField(Node);
    platform::Assert(id != nullptr, "Internal error", "Asn1");
    // A constructed identifier yields empty contents; an alternative with an empty TypeIdentifier
    // never matches, so no alternative is selected then.
    std::string_view oid = (*id)->Constructed ? std::string_view() : (*id)->Contents();
    Alternative = nullptr;
    Index = -1;
    for (int32_t i = 0; i < holder->ChoiceCount(); ++i) {
        TASN1Struct* alt = holder->FChoices[static_cast<size_t>(i)];
        if (alt && !alt->TypeIdentifier.empty() && alt->TypeIdentifier == oid) {
            Index = i;
            Alternative = &holder->FChoices[static_cast<size_t>(i)];
            break;
        }
    }
    if (Index >= 0) {
        TASN1Struct* alt = *Alternative;
        Node->SelectedChoice = Index;
        // The same alternative is already taken and the tag is known, so the type is not copied
        // again.
        if (Node->SelectedTypeName == alt->TypeName && Node->Tag != ASN1_TAG_UNKNOWN) return;
        TakeOverOpenAlternative(Node, alt, Index);
        return;
    }
    // No alternative matches: the selection is cleared, and unless Keep is set, the node becomes
    // an untyped constructed value of unknown tag.
    Node->SelectedVarName.clear();
    Node->SelectedTypeName.clear();
    Node->TypeIdentifier.clear();
    ASN1ReleaseSlot(Node->FEncapsulated, Node);
    if (!Keep) {
        Node->DisposeContent();
        // An IMPLICIT field loses its ImplicitTag and keeps its own tag; other fields lose their
        // tag and class.
        if (Node->Implicit) Node->ImplicitTag = ASN1_TAG_UNKNOWN;
        else {
            Node->Tag = ASN1_TAG_UNKNOWN;
            Node->Cls = 0;
        }
        Node->Constructed = true;
        Node->FHasItems = true;
        Node->Typed = false;
    }
}

void ResolveOpenTypeOf(TASN1Struct* Node) {
    PASN1Struct alt = nullptr;
    int32_t idx = -1;
    ResolveOpenType(Node, alt, idx, false);
}

PASN1Struct ResolveOpenTypeSlot(TASN1Struct* Node, PASN1Struct& Alternative) {
    int32_t idx = -1;
    ResolveOpenType(Node, Alternative, idx, false);
    return Alternative;
}

// ---------------------------------------------------------------- encapsulated values

void TASN1Struct::ContentAsASN1Struct(TASN1Struct*& Target) {
    std::string octets;
    if (Constructed) {
        octets = ToDER();
    } else {
        std::string_view c = Contents();
        // A BIT STRING, universal or implicitly tagged, drops its leading unused-bits octet:
        // contents 00 30 00 give the octets 30 00.
        if (EffectiveTag() == 3 && (Cls == 0 || Implicit) && !c.empty()) c = c.substr(1);
        octets.assign(c);
    }
    // A Target already decoded from these very octets is left as it is.
    if (Target && Target->EncodingPtr && Target->EncodedLength == static_cast<int32_t>(octets.size()) &&
        std::memcmp(Target->EncodingPtr, octets.data(), octets.size()) == 0)
        return;
    // A free-standing untyped Target that is not the encapsulated template is dropped and made
    // anew; any other Target is cleared and set to keep its encoding.
    if (Target && !Target->Owner && Target != FEncapsulated && !Target->Typed) {
        TASN1Struct* t = Target;
        Target = nullptr;
        if (t->RefCount() > 0) t->Release();
        else delete t;
    } else if (Target) {
        Target->Clear();
        Target->SetKeepEncoding(true);
    }
    // The encapsulated type, when present, gives Target its type before the decode.
    if (FEncapsulated && FEncapsulated != Target) {
        if (!Target) Target = TASN1Struct::Create();
        Target->CopyTypeInfo(FEncapsulated);
    }
    // Empty octets leave Target undecoded; the octets are wiped either way.
    if (!octets.empty()) ASN1DecodeDER(octets, Target);
    platform::SecureZero(octets.data(), octets.size());
}

}  // namespace asn1
