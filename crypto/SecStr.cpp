/*
 * Implements a string list whose items each pair a platform::TSecureBytes string with an untyped
 * object pointer. Delete, Put, PutObject, Exchange and the insertions fire OnChanging before they
 * touch the item vector and OnChange after it. Insertions go through InsertItem, which first grows
 * the capacity the list tracks itself. In sorted mode Find's binary search supplies insertion
 * points and IndexOf's lookup, and Insert, Put and CustomSort refuse or skip work so that the
 * order stays intact. Find, IndexOf and Sort compare with AnsiCompareText.
 */
#include "crypto/SecStr.h"

#include <algorithm>

namespace crypto {

// Folds only 'A'..'Z', by adding 32; other bytes, including those above 127, compare as unsigned
// values. A prefix sorts first: "ab" against "ABC" gives -1, and "Abc" against "aBC" gives 0.
int32_t AnsiCompareText(std::string_view A, std::string_view B) {
    size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return a < b ? -1 : 1;
    }
    if (A.size() == B.size()) return 0;
    return A.size() < B.size() ? -1 : 1;
}

TSecureStrings::~TSecureStrings() {
    OnChange = nullptr;
    OnChanging = nullptr;
    FItems.clear();  // every TSecureBytes wipes its characters
    SetCapacity(0);
}

// Accepts 0..Limit inclusive. Insertions pass Count so that appending is allowed; other callers
// pass Count-1, which on an empty list rejects every index.
void TSecureStrings::CheckIndex(int32_t Index, int32_t Limit) const {
    if (Index < 0 || Index > Limit)
        throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
}

void TSecureStrings::Changed() {
    if (OnChange) OnChange(*this);
}

void TSecureStrings::Changing() {
    if (OnChanging) OnChanging(*this);
}

// Only the outermost BeginUpdate and EndUpdate notify; the count does not silence the
// notifications that the editing methods fire themselves.
void TSecureStrings::BeginUpdate() {
    if (FUpdateCount == 0) Changing();
    ++FUpdateCount;
}

void TSecureStrings::EndUpdate() {
    --FUpdateCount;
    if (FUpdateCount == 0) Changed();
}

// Never below the item count: asking for 2 with 5 items sets 5. InsertItem compares FCapacity with
// Count to decide when to grow.
void TSecureStrings::SetCapacity(int32_t N) {
    if (N < Count()) N = Count();
    // The table holds references only; the strings themselves move without copies.
    std::vector<TItem> table;
    if (N > 0) table.reserve(static_cast<size_t>(N));
    for (auto& item : FItems) table.push_back(std::move(item));
    FItems.swap(table);
    FCapacity = std::max(N, 0);
}

void TSecureStrings::Grow() {
    // Steps are 4 up to capacity 8, 16 up to 64, then a quarter, so capacity runs 0, 4, 8, 12, 28,
    // 44, 60, 76, 95.
    int32_t delta = FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 4);
    SetCapacity(FCapacity + delta);
}

void TSecureStrings::InsertItem(int32_t Index, std::string_view S, void* Obj) {
    Changing();
    if (Count() == FCapacity) Grow();
    TItem item;
    item.FString = platform::TSecureBytes(S);
    item.FObject = Obj;
    FItems.insert(FItems.begin() + Index, std::move(item));
    Changed();
}

int32_t TSecureStrings::AddObject(std::string_view S, void* Obj) {
    int32_t index;
    // Unsorted lists append; sorted ones insert where Find points, which on a miss keeps the
    // order.
    if (!FSorted) {
        index = Count();
    } else if (Find(S, index)) {
        switch (FDuplicates) {
            // Returns the existing index without adding anything or notifying.
            case TDuplicates::dupIgnore: return index;
            case TDuplicates::dupError: throw EStringListError("String list does not allow duplicates");
            // Under dupAccept Find's index is the first equal item, so the new copy goes before
            // it.
            case TDuplicates::dupAccept: break;
        }
    }
    InsertItem(index, S, Obj);
    return index;
}

void TSecureStrings::InsertObject(int32_t Index, std::string_view S, void* Obj) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(Index, Count());
    InsertItem(Index, S, Obj);
}

void TSecureStrings::Delete(int32_t Index) {
    CheckIndex(Index, Count() - 1);
    Changing();
    // The string is wiped before erase moves the later items over its slot.
    FItems[static_cast<size_t>(Index)].FString.Wipe();
    FItems.erase(FItems.begin() + Index);
    Changed();
}

void TSecureStrings::Exchange(int32_t A, int32_t B) {
    CheckIndex(A, Count() - 1);
    CheckIndex(B, Count() - 1);
    Changing();
    std::swap(FItems[static_cast<size_t>(A)], FItems[static_cast<size_t>(B)]);
    Changed();
}

void TSecureStrings::Clear() {
    if (FItems.empty() && FCapacity == 0) return;
    Changing();
    FItems.clear();
    SetCapacity(0);
    Changed();
}

std::string TSecureStrings::Get(int32_t Index) const {
    CheckIndex(Index, Count() - 1);
    return FItems[static_cast<size_t>(Index)].FString.str();
}

std::string_view TSecureStrings::View(int32_t Index) const {
    CheckIndex(Index, Count() - 1);
    return FItems[static_cast<size_t>(Index)].FString.view();
}

void TSecureStrings::Put(int32_t Index, std::string_view S) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(Index, Count() - 1);
    Changing();
    platform::TSecureBytes fresh(S);
    std::swap(FItems[static_cast<size_t>(Index)].FString, fresh);  // the old one wipes on release
    Changed();
}

void* TSecureStrings::GetObject(int32_t Index) const {
    CheckIndex(Index, Count() - 1);
    return FItems[static_cast<size_t>(Index)].FObject;
}

void TSecureStrings::PutObject(int32_t Index, void* Obj) {
    CheckIndex(Index, Count() - 1);
    Changing();
    FItems[static_cast<size_t>(Index)].FObject = Obj;
    Changed();
}

int32_t TSecureStrings::IndexOf(std::string_view S) const {
    if (FSorted) {
        int32_t i;
        return Find(S, i) ? i : -1;
    }
    for (int32_t i = 0; i < Count(); ++i)
        if (AnsiCompareText(FItems[static_cast<size_t>(i)].FString.view(), S) == 0) return i;
    return -1;
}

bool TSecureStrings::Find(std::string_view S, int32_t& Index) const {
    bool result = false;
    // Binary search over items assumed to be in AnsiCompareText order. A hit outside dupAccept
    // sets l to the match and ends the loop. Under dupAccept the search keeps narrowing to the
    // left, so l ends on the first equal item. On a miss l is the insertion point: "b" in
    // {"a","c"} gives Index 1.
    int32_t l = 0, h = Count() - 1;
    while (l <= h) {
        int32_t i = (l + h) >> 1;
        int32_t c = AnsiCompareText(FItems[static_cast<size_t>(i)].FString.view(), S);
        if (c < 0) {
            l = i + 1;
        } else {
            h = i - 1;
            if (c == 0) {
                result = true;
                if (FDuplicates != TDuplicates::dupAccept) l = i;
            }
        }
    }
    Index = l;
    return result;
}

void TSecureStrings::QuickSort(int32_t L, int32_t R, const TCompare& Compare) {
    while (L < R) {
        // Partitions around the item at index p. Swaps can move that item, so p follows it and
        // later comparisons keep using the same pivot. The left part recurses and the right part
        // becomes the next round of the loop.
        int32_t i = L, j = R, p = (L + R) >> 1;
        do {
            while (Compare(*this, i, p) < 0) ++i;
            while (Compare(*this, j, p) > 0) --j;
            if (i <= j) {
                if (i != j) std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
                if (p == i) p = j;
                else if (p == j) p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (L < j) QuickSort(L, j, Compare);
        L = i;
    }
}

void TSecureStrings::CustomSort(const TCompare& Compare) {
    // A custom order would no longer match the AnsiCompareText order that Find relies on, so
    // sorted lists are left alone.
    if (FSorted || Count() < 2) return;
    Changing();
    QuickSort(0, Count() - 1, Compare);
    Changed();
}

void TSecureStrings::Sort() {
    if (Count() < 2) return;
    Changing();
    QuickSort(0, Count() - 1, [](TSecureStrings& l, int32_t a, int32_t b) {
        return AnsiCompareText(l.View(a), l.View(b));
    });
    Changed();
}

void TSecureStrings::SetSorted(bool Value) {
    if (FSorted == Value) return;
    // The flag is set only after sorting, so Find can trust the order as soon as Sorted is true;
    // turning the flag off keeps the current order.
    if (Value) Sort();
    FSorted = Value;
}

}  // namespace crypto
