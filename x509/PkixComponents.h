#pragma once
// Component lookup for the record classes of the certificate module. A value
// decoded from outside may lack components its type declares: a missing one
// gives nil, and a field wrapper made over nil holds a new, empty node of its
// own, so that reading it gives nothing and nothing reads past the value.
#include "asn1/Asn1.h"

namespace x509 {

// Item i of Node; nil when Node is nil or has no such item.
inline asn1::TASN1Struct* Component(asn1::TASN1Struct* Node, int32_t i) {
    return Node && i >= 0 && i < Node->ItemCount() ? Node->Item(i) : nullptr;
}

// The value inside the explicit tag that is item i of Node; the tag node
// itself when it holds nothing.
inline asn1::TASN1Struct* TaggedComponent(asn1::TASN1Struct* Node, int32_t i) {
    asn1::TASN1Struct* tag = Component(Node, i);
    asn1::TASN1Struct* inner = Component(tag, 0);
    return inner ? inner : tag;
}

}  // namespace x509
