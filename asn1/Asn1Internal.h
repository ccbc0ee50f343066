#pragma once
// What the engine's own source files share.
#include <fstream>
#include <string>

#include "asn1/Asn1.h"

namespace asn1 {

bool NodeIsLive(const TASN1Struct* Node);
int32_t ASN1LiveCount();

// printf-style text for the engine's messages.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

// Calls the nearest hook set on the field or one of its owners.
template <class T>
void CallFieldHook(TASN1Struct* Field, T TASN1Struct::THooks::*Hook) {
    for (TASN1Struct* n = Field; n; n = n->Owner)
        if (const TASN1Struct::THooks* h = n->HooksIfAny(); h && h->*Hook) {
            (h->*Hook)(n, Field);
            return;
        }
}

// Gives Owner a type node of its own in Slot: a shared one is replaced by a
// copy of its type information, so that selecting inside it leaves the other
// holders untouched.
void ASN1UnshareSlot(TASN1Struct*& Slot, TASN1Struct* Owner);

// Creates (or replaces) a file with the octets of a memory stream.
inline void WriteStreamToFile(crypto::TCustomMemoryStream& Stream, const std::string& FileName) {
    std::ofstream f(FileName, std::ios::binary | std::ios::trunc);
    if (!f) throw EASN1Error("Cannot create file \"" + FileName + "\"");
    f.write(Stream.Memory(), static_cast<std::streamsize>(Stream.Size()));
    if (!f) throw EASN1Error("Cannot write file \"" + FileName + "\"");
}

// The deepest nesting the decoders accept.
constexpr int32_t kMaxDepth = 128;

}  // namespace asn1
