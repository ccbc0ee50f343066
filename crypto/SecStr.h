/*
 * Declares the secure string list: items pair a secure byte string with an untyped pointer. The
 * sorted mode, the duplicate policy and the change notifications govern how the implementation
 * inserts items and reports edits.
 */
#pragma once
// A string list, sorted or not, that wipes every string it lets go.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SecureBytes.h"

namespace crypto {

// The list errors of the string list (duplicates, sorted-list misuse, index).
class EStringListError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Policy for adding a string that a sorted list already holds: return the existing index, insert
// another copy, or throw EStringListError.
enum class TDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

// Case-insensitive comparison of the list (ASCII letters fold, no locale).
int32_t AnsiCompareText(std::string_view A, std::string_view B);

class TSecureStrings {
public:
    using TNotifyEvent = std::function<void(TSecureStrings&)>;
    using TCompare = std::function<int32_t(TSecureStrings&, int32_t, int32_t)>;

    TSecureStrings() = default;
    // With copying deleted and a destructor declared, no move operations are generated either, so
    // a list stays where it was made.
    TSecureStrings(const TSecureStrings&) = delete;
    TSecureStrings& operator=(const TSecureStrings&) = delete;
    ~TSecureStrings();

    // Returns the index the string landed at, or under dupIgnore the index of the equal item
    // already present.
    int32_t Add(std::string_view S) { return AddObject(S, nullptr); }
    int32_t AddObject(std::string_view S, void* Obj);
    void Insert(int32_t Index, std::string_view S) { InsertObject(Index, S, nullptr); }
    void InsertObject(int32_t Index, std::string_view S, void* Obj);
    void Delete(int32_t Index);
    void Exchange(int32_t A, int32_t B);
    void Clear();
    std::string Get(int32_t Index) const;
    std::string_view View(int32_t Index) const;
    void Put(int32_t Index, std::string_view S);
    void* GetObject(int32_t Index) const;
    void PutObject(int32_t Index, void* Obj);
    int32_t IndexOf(std::string_view S) const;
    // Index receives the match or the insertion point; the result means something only while the
    // items are sorted.
    bool Find(std::string_view S, int32_t& Index) const;
    void Sort();
    void CustomSort(const TCompare& Compare);

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    int32_t Capacity() const { return FCapacity; }
    void SetCapacity(int32_t N);
    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates D) { FDuplicates = D; }
    void BeginUpdate();
    void EndUpdate();

    // Called with the list after and before each edit; the destructor clears both before releasing
    // the items.
    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

private:
    struct TItem {
        platform::TSecureBytes FString;
        // Stored as given; the list never deletes it.
        void* FObject = nullptr;
    };
    void CheckIndex(int32_t Index, int32_t Limit) const;
    void Grow();
    void Changed();
    void Changing();
    void InsertItem(int32_t Index, std::string_view S, void* Obj);
    void QuickSort(int32_t L, int32_t R, const TCompare& Compare);

    std::vector<TItem> FItems;
    // Capacity the list tracks itself, never below Count.
    int32_t FCapacity = 0;
    bool FSorted = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
    int32_t FUpdateCount = 0;
};

}  // namespace crypto
