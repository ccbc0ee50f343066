// DER encoding: headers, lengths, OPTIONAL and DEFAULT components, SET OF
// order, encapsulated values.
#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "asn1/Asn1.h"
#include "asn1/Asn1Internal.h"
#include "asn1/Asn1Module.h"

namespace asn1 {

namespace {

// A kept encoding is used only when there is storage for it (an owned buffer or a pointer),
// KeepEncoding is on and it is not marked stale. Encode and CalculateLength both take this
// shortcut, so a stale flag left unset makes them emit or count the old octets.
bool HasValidKeptEncoding(const TASN1Struct* n) {
    return (n->Encoding || n->EncodingPtr) && n->KeepEncoding && !n->EncodingStale;
}

// The owned buffer wins over the pointer. The two sources use different length fields:
// EncodingLength for the buffer and EncodedLength for the pointer.
std::string_view KeptOctets(const TASN1Struct* n) {
    if (n->Encoding) return {n->Encoding->Data.data(), static_cast<size_t>(n->EncodingLength)};
    return {n->EncodingPtr, static_cast<size_t>(n->EncodedLength)};
}

// Used only for the message Encode builds when it rethrows. The checks run in order, so an
// exception that matches more than one of these types is named by the first match.
const char* ExceptionClassName(const std::exception& e) {
    if (dynamic_cast<const EInvalidTag*>(&e)) return "EInvalidTag";
    if (dynamic_cast<const EAbort*>(&e)) return "EAbort";
    if (dynamic_cast<const platform::EAssertionFailed*>(&e)) return "EAssertionFailed";
    if (dynamic_cast<const crypto::EReadOnly*>(&e)) return "EReadOnly";
    if (dynamic_cast<const crypto::EStreamError*>(&e)) return "EStreamError";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
    return "Exception";
}

// The octets a node contributes to its parent: its DER, or nothing for a
// component equal to its DEFAULT or an empty OPTIONAL one.
void Encode(TASN1Struct* Node, platform::TSecureBytes& Out, int32_t depth);

// Octets go out in a fixed order: OnBeforeWriteField, the header, OnBeforeWriteContents, the
// contents, then OnAfterWriteField. The contents come from the items (constructed), from a hook
// (ContentsByEvent) or from the stored contents buffer.
void EncodeBody(TASN1Struct* Node, platform::TSecureBytes& Out, int32_t depth) {
    if (depth > kMaxDepth) throw EAbort("Too deeply nested: " + GetNamePath(Node));
    CallFieldHook(Node, &TASN1Struct::THooks::OnBeforeWriteField);
    // The header is built from Node->Length, so a constructed node must already have its length
    // summed. ToDER and SaveToStream call CalculateLength before they encode.
    int32_t n = BuildHeader(Node);
    Out.append(reinterpret_cast<const char*>(Node->HeaderOctets), static_cast<size_t>(n));
    CallFieldHook(Node, &TASN1Struct::THooks::OnBeforeWriteContents);
    if (Node->Constructed) {
        Node->FHasItems = true;
        for (TASN1Struct* item : Node->FItems) {
            if (!item) continue;
            // An item with a DEFAULT always goes through Encode, which writes nothing when the
            // item equals its default. Only an empty OPTIONAL item with no default is skipped
            // here.
            if (!item->HasDefaultValue && item->Optional && item->IsEmpty()) continue;
            Encode(item, Out, depth + 1);
        }
        // A negative Length is the indefinite form. BuildHeader wrote 0x80 as the length, and two
        // zero octets close the contents.
        if (Node->Length < 0) Out.append("\0\0", 2);
    } else if (Node->ContentsByEvent) {
        // The first node, going from this one up through its owners, that has OnWriteContents
        // writes the contents. For a definite length the assert checks that the hook reports
        // exactly Length octets and appended exactly that many.
        for (TASN1Struct* n = Node; n; n = n->Owner)
            if (const TASN1Struct::THooks* hk = n->HooksIfAny(); hk && hk->OnWriteContents) {
                int32_t count = Node->Length, done = 0;
                size_t before = Out.size();
                int32_t wrote = hk->OnWriteContents(n, Node, Out, Node->Length, count, done);
                platform::Assert(Node->Length < 0 || (wrote == Node->Length &&
                                                      Out.size() - before == static_cast<size_t>(wrote)),
                                 "Internal error", "Asn1");
                break;
            }
    } else {
        std::string_view c = Node->Contents();
        // Example: contents "AB\0C" with indefinite length produce "AB" followed by 00 00. The
        // octets from the first zero on are dropped.
        if (Node->Length < 0) {
            // Octets before the first 0x00, then the end-of-contents octets.
            size_t z = c.find('\0');
            Out.append(c.substr(0, z));
            Out.append("\0\0", 2);
        } else {
            Out.append(c);
            // Length octets the buffer does not hold are zeros.
            for (size_t k = c.size(); k < static_cast<size_t>(Node->Length); ++k) Out.push_back(0);
        }
    }
    if (Node->Streaming) Node->EncodeComplete = true;
    CallFieldHook(Node, &TASN1Struct::THooks::OnAfterWriteField);
}

void Encode(TASN1Struct* Node, platform::TSecureBytes& Out, int32_t depth) {
    try {
        // Kept octets are copied as they are. No hook runs and no header is rebuilt.
        if (HasValidKeptEncoding(Node)) {
            Out.append(KeptOctets(Node));
            return;
        }
        // The node is encoded into scratch with the flag cleared, so this branch is not entered
        // again. The flag is restored on both the normal and the throwing path. Nothing is emitted
        // when the result equals DefaultValue.
        if (Node->HasDefaultValue) {
            platform::TSecureBytes scratch;
            Node->HasDefaultValue = false;
            try {
                Encode(Node, scratch, depth);
            } catch (...) {
                Node->HasDefaultValue = true;
                throw;
            }
            Node->HasDefaultValue = true;
            if (scratch.view() != Node->DefaultValue) Out.append(scratch.view());
            return;
        }
        EncodeBody(Node, Out, depth);
    } catch (const std::exception& e) {
        throw EASN1Error("ASN1ToStream: Could not save field " + Node->VarName + "\r\n" + ExceptionClassName(e) +
                         ": " + e.what());
    }
}

// Counts header octets without writing them. Identifier: 1 octet, plus one per 7-bit group when
// Tag is 31 or more. Length: 1 octet in short form, otherwise 1 plus 1–4 octets. Example: Tag 40,
// Length 300 gives 1+1 identifier and 1+2 length, so 5. A negative length counts as 1 octet, the
// 0x80 marker.
int32_t HeaderSize(uint32_t Tag, int32_t Length) {
    int32_t n = 1;
    if (Tag >= 31)
        for (uint32_t t = Tag; t; t >>= 7) ++n;
    if (Length < 0x80) n += 1;
    else if (Length < 0x100) n += 2;
    else if (Length < 0x10000) n += 3;
    else if (Length < 0x1000000) n += 4;
    else n += 5;
    return n;
}

// A primitive node returns its Length as set. A constructed node sums its items' full encodings.
// Once an item has an indefinite length and no kept encoding, the total becomes -1. Later items
// are still visited but not added, and the -1 is stored as the node's Length.
int32_t CalculateLength(TASN1Struct* Node, int32_t depth) {
    if (depth > kMaxDepth) throw EAbort("Too deeply nested: " + GetNamePath(Node));
    if (!Node->Constructed) return Node->Length;
    if (HasValidKeptEncoding(Node)) {
        // A kept indefinite-length encoding is reported as it stands.
        if (Node->Length < 0) return Node->Length;
        int32_t hdr = BuildHeader(Node);
        platform::Assert(static_cast<int32_t>(KeptOctets(Node).size()) - hdr == Node->Length ||
                             Node->HeaderLength != hdr,
                         "Internal error", "Asn1");
        return Node->Length;
    }
    Node->FHasItems = true;
    int64_t total = 0;
    for (TASN1Struct* item : Node->FItems) {
        if (!item) continue;
        int32_t l = CalculateLength(item, depth + 1);
        if (l < 0 && !HasValidKeptEncoding(item)) total = -1;
        if (total < 0) continue;
        if (HasValidKeptEncoding(item)) {
            total += static_cast<int64_t>(KeptOctets(item).size());
        } else if (item->HasDefaultValue) {
            platform::TSecureBytes scratch;
            Encode(item, scratch, depth + 1);
            total += static_cast<int64_t>(scratch.size());
        } else if (item->Optional && item->IsEmpty()) {
            continue;
        } else {
            // Example: an item with Tag 2 and Length 5 adds 2 header octets plus 5, so 7.
            total += HeaderSize(item->Tag, item->Length) + static_cast<int64_t>(item->Length);
        }
        // The sum is kept in 64 bits so that this check runs before the value is narrowed to
        // int32_t.
        if (total > 0x7FFFFFFF) throw EAbort("Too large field: " + GetNamePath(Node));
    }
    Node->Length = static_cast<int32_t>(total);
    return Node->Length;
}

}  // namespace

// Writes identifier and length octets into HeaderOctets and returns their count. A CHOICE with
// nothing selected and zero length, tag and class first selects alternative 0. Example: tag 200
// gives groups 72,1, emitted most significant first as 0x81 0x48. Length 300 gives k=2 and the
// octets 0x82 0x01 0x2C.
int32_t BuildHeader(TASN1Struct* Node) {
    if (!Node->FChoices.empty() && Node->SelectedTypeName.empty() && Node->Length == 0 && Node->Tag == 0 &&
        Node->Cls == 0)
        Node->SelectChoice(0);
    if (Node->FExtra) Node->FExtra->HeaderWritten = 0;
    uint8_t* h = Node->HeaderOctets;
    int32_t n = 0;
    uint8_t first = static_cast<uint8_t>(Node->Cls | (Node->Constructed ? 0x20 : 0));
    if (Node->Tag < 31) {
        h[n++] = static_cast<uint8_t>(first | Node->Tag);
    } else {
        h[n++] = static_cast<uint8_t>(first | 0x1F);
        // A uint32_t tag has at most 32 bits, so it needs at most five 7-bit groups.
        uint8_t groups[5];
        int32_t g = 0;
        for (uint32_t t = Node->Tag; t; t >>= 7) groups[g++] = static_cast<uint8_t>(t & 0x7F);
        while (g > 0) {
            --g;
            h[n++] = static_cast<uint8_t>(groups[g] | (g > 0 ? 0x80 : 0));
        }
    }
    int32_t len = Node->Length;
    if (len < 0) {
        h[n++] = 0x80;
    } else if (len < 0x80) {
        h[n++] = static_cast<uint8_t>(len);
    } else {
        int32_t k = len < 0x100 ? 1 : len < 0x10000 ? 2 : len < 0x1000000 ? 3 : 4;
        h[n++] = static_cast<uint8_t>(0x80 | k);
        for (int32_t i = k - 1; i >= 0; --i) h[n++] = static_cast<uint8_t>(len >> (8 * i));
    }
    Node->HeaderLength = 0;
    return n;
}

// Streaming is switched off while lengths are summed and switched back on whether the calculation
// returns or throws.
int32_t TASN1Struct::CalculateLength() {
    bool streaming = Streaming;
    if (streaming) SetStreaming(false);
    try {
        int32_t r = asn1::CalculateLength(this, 0);
        if (streaming) SetStreaming(true);
        return r;
    } catch (...) {
        if (streaming) SetStreaming(true);
        throw;
    }
}

// The whole value is encoded in memory and written with a single WriteBuffer call. The length is
// not recalculated here, so a constructed node's Length must already be current.
int32_t TASN1Struct::EncodeToStream(crypto::TStream& Stream) {
    platform::TSecureBytes out;
    Encode(this, out, 0);
    Stream.WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
    return static_cast<int32_t>(out.size());
}

// A platform::Exception during encoding returns 0 and leaves Ptr and Room unchanged. A negative
// Room copies nothing. The whole value is re-encoded on every call, and only the part after the
// octets already written is copied.
int32_t EncodeToBuffer(TASN1Struct* Node, char*& Ptr, int32_t& Room) {
    platform::Assert(Node != nullptr, "Internal error", "Asn1");
    platform::TSecureBytes out;
    try {
        Encode(Node, out, 0);
    } catch (const platform::Exception&) {
        return 0;
    }
    // While Streaming, each call goes on where the last one stopped.
    int32_t skip =
        Node->Streaming ? std::min<int32_t>(Node->Extra().OctetsWritten, static_cast<int32_t>(out.size())) : 0;
    // Example: out is 100 octets, OctetsWritten is 60 and Room is 30. Octets 60–89 are copied,
    // OctetsWritten becomes 90 and EncodeComplete stays false. The next call with Room 30 copies
    // 10 octets and sets it true. Without Streaming each call copies from the start.
    int32_t n = std::min<int32_t>(std::max(Room, 0), static_cast<int32_t>(out.size()) - skip);
    if (n > 0) std::memcpy(Ptr, out.data() + skip, static_cast<size_t>(n));
    Ptr += n;
    Room -= n;
    if (Node->Streaming) Node->Extra().OctetsWritten = skip + n;
    Node->EncodeComplete = skip + n == static_cast<int32_t>(out.size());
    return n;
}

// A constructed node is empty when it never had items, or when every non-null item is empty. Any
// items at all make a node with a DEFAULT non-empty.
bool TASN1Struct::IsEmpty() const {
    if (Constructed) {
        if (!FHasItems) return true;
        if (HasDefaultValue && !FItems.empty()) return false;
        for (const TASN1Struct* i : FItems)
            if (i && !i->IsEmpty()) return false;
        return true;
    }
    // A value that was decoded or set is present, also an empty one (NULL).
    return Length == 0 && !FHasValue && !(EncodingPtr && KeepEncoding);
}

// Bit 2 selects module text and passes bit 1 along. Otherwise bit 1 selects DER. A Format with
// neither bit writes nothing and returns 0.
int32_t TASN1Struct::SaveToStream(crypto::TStream& Stream, int32_t Format) {
    if (Format & 2) return WriteModuleText(this, Stream, (Format & 1) != 0);
    if (!(Format & 1)) return 0;
    CalculateLength();
    return EncodeToStream(Stream);
}

std::string TASN1Struct::ToDER() {
    CalculateLength();
    platform::TSecureBytes out;
    // Room for the whole encoding at once: a buffer that grows is copied and
    // wiped at each step.
    if (Length > 0) out.reserve(static_cast<size_t>(HeaderSize(Tag, Length)) + static_cast<size_t>(Length));
    Encode(this, out, 0);
    return out.str();
}

// The file is created or truncated even when SaveToStream wrote nothing.
int32_t TASN1Struct::SaveToFile(const std::string& FileName, int32_t Format) {
    crypto::TSecureMemoryStream s;
    int32_t n = SaveToStream(s, Format);
    WriteStreamToFile(s, FileName);
    return n;
}

// Children are sorted first. Only a SET OF (tag 17 with an element template) with two or more
// items is reordered. Each item is encoded, the items are dropped with AllocContents(0), and new
// items are decoded from the sorted encodings. Pointers held to the old items no longer belong to
// this node.
void TASN1Struct::SortSetOf() {
    if (!Constructed) return;
    for (TASN1Struct* i : FItems)
        if (i) i->SortSetOf();
    if (EffectiveTag() != 17 || !FTemplate || FItems.size() < 2) return;
    ResetStreamState();
    CalculateLength();
    std::vector<platform::TSecureBytes> encodings;
    for (TASN1Struct* i : FItems) {
        platform::TSecureBytes e;
        Encode(i, e, 0);
        encodings.push_back(std::move(e));
    }
    // Octet by octet as unsigned values, a prefix first. Equal elements are
    // all kept: a SET OF may hold the same value more than once.
    std::stable_sort(encodings.begin(), encodings.end(), [](const platform::TSecureBytes& a,
                                                            const platform::TSecureBytes& b) {
        // Example: 01 02 comes before 01 02 03 (prefix first), and both come before 01 03.
        size_t n = std::min(a.size(), b.size());
        int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
        if (c != 0) return c < 0;
        return a.size() < b.size();
    });
    bool keep = KeepEncoding;
    // KeepEncoding is off while the items are rebuilt and restored afterwards. InvalidateEncoding
    // then makes sure the old octets are not reused.
    SetKeepEncoding(false);
    AllocContents(0);
    for (auto& e : encodings) {
        PASN1Struct slot = AddItem();
        const char* p = e.data();
        int32_t rem = static_cast<int32_t>(e.size());
        DecodeFieldFromBuffer(p, rem, slot);
    }
    CalculateLength();
    if (keep) KeepEncoding = true;
    InvalidateEncoding();
}

// The current value, encoded with HasDefaultValue cleared, becomes DefaultValue. An empty encoding
// leaves the node with no default. On a throw the previous flag is restored.
void TASN1Struct::SetAsDefault() {
    if (Constructed) CalculateLength();
    bool hd = HasDefaultValue;
    HasDefaultValue = false;
    platform::TSecureBytes out;
    try {
        Encode(this, out, 0);
    } catch (...) {
        HasDefaultValue = hd;
        throw;
    }
    DefaultValue = out.str();
    HasDefaultValue = !DefaultValue.empty();
    Change(ctDecl);
}

// A constructed node copies Source's structure, and a null Source leaves it unchanged. A primitive
// node gets Source's DER as its contents, and a null Source empties them. An encapsulated node
// other than Source is decoded from the same DER so it matches the new contents.
void TASN1Struct::SetContentAsASN1Struct(TASN1Struct* Source) {
    if (Constructed) {
        if (Source) AssignStruct(Source);
        return;
    }
    if (!Source) {
        SetContents(nullptr, 0);
        return;
    }
    std::string der = Source->ToDER();
    if (FEncapsulated && FEncapsulated != Source) {
        TASN1Struct* e = FEncapsulated;
        ASN1DecodeDER(der, e);
    }
    // For a BIT STRING the first contents octet is the count of unused bits, here 0.
    if (EffectiveTag() == 3) der.insert(der.begin(), '\0');
    SetContents(der);
    platform::SecureZero(der.data(), der.size());
}

// Padding is p octets, each holding the value p, with p from 1 to BlockSize. An aligned value
// gains a full block. Example: BlockSize 8 and 13 octets give p=3, three 0x03 octets. The 255
// limit keeps p within one octet, and the BIT STRING prefix octet counts toward the block.
void TASN1Struct::SetContentAsPaddedASN1Struct(TASN1Struct* Source, int32_t BlockSize) {
    if (BlockSize < 1 || BlockSize > 255) throw EASN1Error("Invalid block size");
    if (Constructed || !Source) {
        SetContentAsASN1Struct(Source);
        return;
    }
    std::string der = Source->ToDER();
    if (FEncapsulated && FEncapsulated != Source) {
        TASN1Struct* e = FEncapsulated;
        ASN1DecodeDER(der, e);
    }
    bool bits = EffectiveTag() == 3;
    if (bits) der.insert(der.begin(), '\0');
    int32_t p = BlockSize - static_cast<int32_t>(der.size() % static_cast<size_t>(BlockSize));
    der.append(static_cast<size_t>(p), static_cast<char>(p));
    SetContents(der);
    platform::SecureZero(der.data(), der.size());
}

void ASN1CopyViaDER(TASN1Struct*& Dest, TASN1Struct* Source) {
    // Stream state is reset on both nodes so ToDER encodes the whole value. Dest is passed to the
    // decoder by reference, so it may be set or replaced.
    if (Dest) Dest->ResetStreamState();
    Source->ResetStreamState();
    std::string der = Source->ToDER();
    ASN1DecodeDER(der, Dest);
    platform::SecureZero(der.data(), der.size());
}

}  // namespace asn1
