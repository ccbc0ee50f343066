// The compact field types of the node: shared texts and one-word lists.
#include <gtest/gtest.h>

#include <thread>

#include "asn1/Asn1.h"
#include "Asn1TestUtil.h"

using namespace asn1;
using namespace asn1test;

// Copies share one buffer, as the equal c_str pointers show. Assigning to one copy gives it its
// own text and leaves the other copy's text unchanged.
TEST(Asn1NodeText, CopiesShareAndAssignmentsReplaceOnlyTheirOwnField) {
    TNodeString a("SEQUENCE"), b = a;
    EXPECT_EQ(a.c_str(), b.c_str());  // one text
    b = "SET";
    EXPECT_EQ(a, "SEQUENCE");
    EXPECT_EQ(b, std::string("SET"));
    EXPECT_EQ("x" + a + "/", "xSEQUENCE/");
    b = a;
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b, "SEQUENCE");
    // The explicit length of 3 makes the embedded zero octet part of the text.
    TNodeString binary(std::string_view("\x06\x00\x01", 3));
    EXPECT_EQ(binary.size(), 3u);  // object identifier octets keep their zero octets
    // An empty text and a default-constructed one compare equal.
    EXPECT_EQ(TNodeString(""), TNodeString());
    // A self-move must leave the value in place.
    b = std::move(b);
    EXPECT_EQ(b, "SEQUENCE");
}

// Two threads each copy the type information of one shared node 200 times. Copies share texts with
// the source, so each copy's names and the source's name are checked after the threads finish.
TEST(Asn1NodeText, NodesCopiedOnManyThreadsKeepTheirNames) {
    TNodeHolder type(TASN1Struct::Create());
    type->DeclareType("SEQUENCE");
    type->TypeName = "Shared";
    type->AddField("first", "INTEGER");
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            TASN1Struct* n = TASN1Struct::Create();
            n->CopyTypeInfo(type.Node);
            if (n->TypeName != "Shared" || n->Item(0)->VarName != "first") ADD_FAILURE() << "name lost";
            ASN1FreeAndNil(n);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(type->TypeName, "Shared");
}

TEST(Asn1NodeList, GrowsErasesAndResizesLikeAVector) {
    // Every operation is mirrored on a std::vector model and the two are compared. The elements
    // are made-up addresses p + i and are never dereferenced.
    TCompactList<TASN1Struct*> list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    std::vector<TASN1Struct*> model;
    auto* p = reinterpret_cast<TASN1Struct*>(0x1000);
    for (int i = 0; i < 37; ++i) {
        list.push_back(p + i);
        model.push_back(p + i);
    }
    list.erase(list.begin() + 5);
    model.erase(model.begin() + 5);
    list.erase(list.end() - 1);
    model.pop_back();
    list.pop_back();
    model.pop_back();
    // After 37 pushes and three removals the list holds 34 entries. Resizing to 40 appends six
    // nulls, which is why back() is nullptr after the swap.
    list.resize(40);
    model.resize(40);
    ASSERT_EQ(list.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(list[i], model[i]) << i;
    EXPECT_GE(list.capacity(), 40u);
    TCompactList<TASN1Struct*> other;
    other.swap(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(other.back(), nullptr);
    other.clear();
    // Clearing and then shrinking must bring capacity down to zero.
    other.shrink_to_fit();
    EXPECT_EQ(other.capacity(), 0u);
}
