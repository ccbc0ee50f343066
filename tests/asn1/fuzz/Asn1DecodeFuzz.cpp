// Fuzz target of the BER decoder: untyped from a buffer and from a stream in
// small pieces, re-encoding what decoded, and a typed record with OPTIONAL,
// DEFAULT, IMPLICIT, CHOICE and open-type components.
#include <cstddef>
#include <cstdint>
#include <new>

#include "asn1/Asn1.h"

using namespace asn1;

namespace {

struct TSlowStream : crypto::TReadStream {
    using crypto::TReadStream::TReadStream;
    // Caps each read at 2 bytes, so the decoder meets values split across many short reads.
    int32_t Read(void* b, int32_t n) override { return crypto::TReadStream::Read(b, n < 2 ? n : 2); }
};

TASN1Struct* MakeType() {
    TASN1Struct* t = nullptr;
    ASN1NewNode(t, 0, true, 16);
    t->Typed = true;
    t->AddField("algorithm", "OBJECT IDENTIFIER");
    // parameters is an open type chosen by the OID in algorithm: 1.2.3 selects an INTEGER and
    // 1.2.4 a SEQUENCE OF INTEGER.
    PASN1Struct p = t->AddField("parameters", "ANY OPTIONAL");
    (*p)->TypeIdentified = true;
    (*p)->SetIDField("algorithm");
    (*(*p)->AppendChoice("i", "INTEGER"))->SetTypeIdentifier("1.2.3");
    (*(*p)->AppendChoice("s", "SEQUENCE OF INTEGER"))->SetTypeIdentifier("1.2.4");
    // The default is given as full DER: the [0] wrapper around INTEGER 0.
    t->AddField("version", "[0] EXPLICIT INTEGER DEFAULT A003020100");
    t->AddField("extra", "[1] IMPLICIT OCTET STRING OPTIONAL");
    PASN1Struct c = t->AddField("pick", "SEQUENCE");
    (*c)->Typed = true;
    t->AddField("list", "SET OF UTF8String OPTIONAL");
    return t;
}

// Round trip of a decoded tree: re-encode it, decode the result again, dump that copy and free it.
void Use(TASN1Struct* n) {
    std::string der = n->ToDER();
    TASN1Struct* again = nullptr;
    ASN1DecodeDER(der, again);
    std::vector<std::string> lines;
    again->DumpToStrings(lines);
    ASN1FreeAndNil(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // InitASN1 and MakeType run once for the whole fuzz run, and the type is kept between inputs.
    static bool started = (InitASN1(), true);
    (void)started;
    static TASN1Struct* type = MakeType();
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // Each pass catches platform::Exception on its own, so a bad input still reaches the later
    // passes; an allocation failure ends only the current input.
    try {
        TASN1Struct* n = nullptr;
        try {
            ASN1DecodeDER(in, n);
            Use(n);
        } catch (const platform::Exception&) {
        }
        ASN1FreeAndNil(n);
        // The same bytes are decoded again, this time through TSlowStream.
        TSlowStream s(data, static_cast<int32_t>(size));
        try {
            ASN1LoadNode(s, n);
        } catch (const platform::Exception&) {
        }
        ASN1FreeAndNil(n);
        // Third pass: a fresh node with KeepEncoding set and the record type copied in decodes the
        // input as that record.
        n = TASN1Struct::Create();
        n->SetKeepEncoding(true);
        try {
            n->CopyTypeInfo(type);
            ASN1DecodeDER(in, n);
            Use(n);
        } catch (const platform::Exception&) {
        }
        ASN1FreeAndNil(n);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
