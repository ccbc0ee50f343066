// Kept encodings, decoded fields, defaults, copies through DER, files and the
// resume stream.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "Asn1TestUtil.h"

using namespace asn1;
using namespace asn1test;

// With KeepEncoding on, decoded items point into the tree's kept buffer (FContentsShared). Turning
// it off must give each item its own copy, which is why the items are referenced and the tree
// freed before they are read. Turning it on again for a node with a default resets the value to
// that default, so 7 becomes 5.
TEST(Asn1Keep, ClearingKeepEncodingKeepsTheValueAndSettingItResetsToTheDefault) {
    TNodeHolder seq(TASN1Struct::Create());
    seq->SetKeepEncoding(true);
    ASN1DecodeDER(Bin("3006020107040141"), seq.Node);
    TASN1Struct* i = seq->Item(0);
    TASN1Struct* s = seq->Item(1);
    EXPECT_TRUE(s->FContentsShared);
    i->AddRef();
    s->AddRef();
    seq->SetKeepEncoding(false);
    ASN1FreeAndNil(seq.Node);  // the kept buffer may go now
    EXPECT_EQ(i->ContentAsInteger(), 7);
    EXPECT_EQ(s->Contents(), "A");
    s->Release();
    i->DefaultValue = Bin("020105");
    i->HasDefaultValue = true;
    i->SetKeepEncoding(true);
    EXPECT_EQ(i->ContentAsInteger(), 5);
    i->Release();
}

// An item holding its own reference keeps its contents, and can still re-encode, after the tree
// whose kept octets it was decoded from is freed.
TEST(Asn1Keep, ItemsOutliveTheTreeTheirKeptBytesCameFrom) {
    TASN1Struct* seq = TASN1Struct::Create();
    seq->SetKeepEncoding(true);
    ASN1DecodeDER(Bin("30050403414243"), seq);
    TASN1Struct* item = seq->Item(0);
    item->AddRef();
    ASN1FreeAndNil(seq);
    EXPECT_EQ(item->Contents(), "ABC");
    EXPECT_EQ(Hex(item->ToDER()), "0403414243");
    item->Release();
}

// Without SetKeepDecodedFields, a field equal to its DEFAULT is left out on re-encoding, so the
// content shrinks from 6 octets to 3. With it, the field loses HasDefaultValue and the input comes
// back octet for octet.
TEST(Asn1Keep, DecodedFieldsAreWrittenAsTheyCame) {
    TNodeHolder type;
    ASN1NewNode(type.Node, 0, true, 16);
    type->Typed = true;
    type->AddField("critical", "BOOLEAN DEFAULT 010100");
    type->AddField("value", "OCTET STRING");
    TNodeHolder plain(TASN1Struct::Create());
    plain->CopyTypeInfo(type.Node);
    ASN1DecodeDER(Bin("30060101000401AA"), plain.Node);  // a DEFAULT value written out (not DER)
    EXPECT_EQ(Hex(plain->ToDER()), "30030401AA");
    TNodeHolder kept(TASN1Struct::Create());
    kept->CopyTypeInfo(type.Node);
    kept->SetKeepDecodedFields(true);
    ASN1DecodeDER(Bin("30060101000401AA"), kept.Node);
    EXPECT_FALSE((*kept->FindField("critical"))->HasDefaultValue);
    EXPECT_EQ(Hex(kept->ToDER()), "30060101000401AA");
}

// SetAsDefault stores the field's current encoding as its default. An equal value is then omitted
// (3000), and any other value is written.
TEST(Asn1Keep, SetAsDefaultMakesTheCurrentValueTheDefault) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    seq->AddField("n", "INTEGER");
    seq->SetFieldAsInteger("n", 9);
    (*seq->FindField("n"))->SetAsDefault();
    EXPECT_EQ(Hex((*seq->FindField("n"))->DefaultValue), "020109");
    EXPECT_EQ(Hex(seq->ToDER()), "3000");
    seq->SetFieldAsInteger("n", 10);
    EXPECT_EQ(Hex(seq->ToDER()), "300302010A");
}

// SaveToFile and LoadFromFile return the octet count, 14 here, and loading a file that does not
// exist returns 0. The copy made through DER must encode to the same octets as its source.
TEST(Asn1Keep, CopyViaDerAndFilesGiveTheSameValue) {
    TNodeHolder src;
    ASN1DecodeDER(Bin("300C020101A1070C05C3A9A8B9C0"), src.Node);
    TASN1Struct* dst = nullptr;
    ASN1CopyViaDER(dst, src.Node);
    EXPECT_EQ(Hex(dst->ToDER()), Hex(src->ToDER()));
    ASN1FreeAndNil(dst);
    TTempDir dir;
    std::string file = (dir.Path / "value.der").string();
    EXPECT_EQ(src->SaveToFile(file), 14);
    EXPECT_EQ(Hex(ReadFile(file)), "300C020101A1070C05C3A9A8B9C0");
    TNodeHolder back(TASN1Struct::Create());
    EXPECT_EQ(back->LoadFromFile(file), 14);
    EXPECT_TRUE(ASN1StructEquals(back.Node, src.Node));
    EXPECT_EQ(back->LoadFromFile((dir.Path / "missing.der").string()), 0);
}

// AddFieldValue declares a field, sets it from text by its type and returns the field. For a
// SEQUENCE OF it sets nothing and returns nullptr. For an EXPLICIT tagged type it throws. Here [2]
// IMPLICIT IA5String "x" encodes as 82 01 78.
TEST(Asn1Keep, AddFieldValueDeclaresAndSetsInOneStep) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    seq->AddFieldValue("n", "INTEGER", true, "0102");
    seq->AddFieldValue("oid", "OBJECT IDENTIFIER", true, "1.2.840");
    seq->AddFieldValue("name", "[2] IMPLICIT IA5String", true, "x");
    EXPECT_EQ(seq->AddFieldValue("list", "SEQUENCE OF INTEGER", true, ""), nullptr);
    EXPECT_THROW(seq->AddFieldValue("tagged", "[3] EXPLICIT INTEGER", true, "01"), EASN1Error);
    ASSERT_EQ(seq->ItemCount(), 4);  // the refused value leaves its declared wrapper behind
    seq->DeleteItem(3);
    EXPECT_EQ(Hex(seq->ToDER()), "300C0202010206032A8648820178");
    // Calling again with an existing name returns the existing field at index 0 and replaces its
    // value instead of adding a field.
    EXPECT_EQ(seq->AddFieldValue("n", "INTEGER", true, "05"), seq->ItemAt(0));
    EXPECT_EQ(seq->Item(0)->ContentAsInteger(), 5);
}

// The stream keeps a copy of everything read through it, so seeking back replays from that copy.
// After SetSource, a seek to 8 takes the two octets after the six already seen ("gh") from the new
// source, so only "ij" remains. Seeking to the end reports 0, writing is refused with 0, and
// seeking beyond all data throws EReadError.
TEST(Asn1Keep, ResumeStreamReplaysWhatItHasSeen) {
    std::string first = "abcdef", second = "ghij";
    crypto::TReadStream a(first.data(), static_cast<int32_t>(first.size()));
    TReadResumeStream r(&a);
    char buf[16] = {};
    EXPECT_EQ(r.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(r.Seek(0, crypto::TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(r.Read(buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(r.Read(buf, 6), 0);
    crypto::TReadStream b(second.data(), static_cast<int32_t>(second.size()));
    r.SetSource(&b);
    EXPECT_EQ(r.Seek(8, crypto::TSeekOrigin::soBeginning), 8);  // copies the two missing octets
    EXPECT_EQ(r.Read(buf, 5), 2);
    EXPECT_EQ(std::string(buf, 2), "ij");
    EXPECT_EQ(r.Seek(0, crypto::TSeekOrigin::soEnd), 0);
    EXPECT_EQ(r.Write("x", 1), 0);
    EXPECT_THROW(r.Seek(40, crypto::TSeekOrigin::soBeginning), crypto::EReadError);
}

// Clearing a decoded OPTIONAL choice resets the selection to -1 and the tag to unknown, so
// re-encoding leaves it out and only the INTEGER remains.
TEST(Asn1Keep, ClearingAnOptionalChoiceDropsItsSelection) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    seq->Typed = true;
    PASN1Struct pick = seq->AddField("pick", "ANY OPTIONAL");
    (*pick)->AppendChoice("a", "[0] IMPLICIT INTEGER");
    (*pick)->AppendChoice("b", "[1] IMPLICIT INTEGER");
    seq->AddField("n", "INTEGER");
    TNodeHolder v(TASN1Struct::Create());
    v->CopyTypeInfo(seq.Node);
    ASN1DecodeDER(Bin("3006810107020101"), v.Node);
    TASN1Struct* p = *v->FindField("pick");
    EXPECT_EQ(p->SelectedVarName, "b");
    p->Clear();
    EXPECT_EQ(p->SelectedChoice, -1);
    EXPECT_EQ(p->Tag, ASN1_TAG_UNKNOWN);
    EXPECT_EQ(Hex(v->ToDER()), "3003020101");
}
