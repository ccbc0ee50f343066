#pragma once
// A file's bytes carried by a component that is stored with its form: at
// design time a named file is copied into the component; at run time the
// bytes come back from the form's binary property "Image". Other components
// register a load notification and read the data again when it changes.
//
// Used by the certificate stores (here) and by the key-ring component and the
// internal server of the TLS subsystem, which builds on this one.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Stream.h"

namespace x509 {

class TResourceFile;

// A method of an object: the routine and the object it runs on; two
// methods are the same when both are.
struct TNotifyMethod {
    void (*Code)(void* Data, TResourceFile* Sender) = nullptr;
    void* Data = nullptr;
    bool operator==(const TNotifyMethod&) const = default;
};

struct TLoadNotifyInfo {
    TNotifyMethod Method;
    const void* Owner = nullptr;
};

// An object that a user of the data derives from it and leaves with the
// component; it goes whenever new data is loaded.
class TCachedObject {
public:
    virtual ~TCachedObject() = default;
};

class TResourceFile {
public:
    explicit TResourceFile(const void* AOwner = nullptr);
    ~TResourceFile();
    TResourceFile(const TResourceFile&) = delete;
    TResourceFile& operator=(const TResourceFile&) = delete;

    const void* Owner() const { return FOwner; }

    // The contents positioned at 0; nil when there are none.
    platform::TMemoryStream* GetData();
    // Creates the data stream when there is none.
    void EnsureData();

    TCachedObject* CachedObject() const { return FCached.get(); }
    void SetCachedObject(std::unique_ptr<TCachedObject> Value) { FCached = std::move(Value); }

    const std::string& GetFileName() const { return FFileName; }
    void SetFileName(const std::string& Value);
    double GetLoadTime() const { return FLoadTime; }
    // Only while the component is being loaded (restores the stored value).
    void SetLoadTime(double Value);

    void AddLoadNotify(const void* AOwner, TNotifyMethod Method);
    // Removes the most recently added entry of that owner and method.
    void RemoveLoadNotify(const void* AOwner, TNotifyMethod Method);
    // Calls every registered method, the last registered first.
    void NotifyLoad();
    // Asks to be told (Method called with this component) when the component
    // goes away, so that a holder of a pointer to it lets go in time.
    void AddFreeNotify(const void* AOwner, TNotifyMethod Method);
    void RemoveFreeNotify(const void* AOwner, TNotifyMethod Method);

    // ---- the component's state and its streaming with the form ----
    bool Designing() const { return FDesigning; }
    void SetDesigning(bool Value) { FDesigning = Value; }
    bool IsLoading() const { return FLoading; }
    // Reading from the form starts; Loaded ends it.
    void BeginLoading() { FLoading = true; }
    void Loaded();
    // The binary property "Image": stored when the data stream exists.
    static constexpr const char* ImagePropertyName = "Image";
    bool ImageStored() const { return FData != nullptr; }
    // Writes the whole data into the form stream.
    void WriteImage(platform::TStream& Form);
    // The form stream's bytes from its position to its end replace the data;
    // skipped in design mode when a file is named (the file is read instead).
    void ReadImage(platform::TStream& Form);

    const std::vector<TLoadNotifyInfo>& LoadNotifyList() const { return FNotify; }

private:
    const void* FOwner;
    std::unique_ptr<platform::TMemoryStream> FData;
    std::unique_ptr<TCachedObject> FCached;
    std::string FFileName;
    double FLoadTime = 0;
    std::vector<TLoadNotifyInfo> FNotify;
    std::vector<TLoadNotifyInfo> FFreeNotify;
    bool FDesigning = false;
    bool FLoading = false;
};

}  // namespace x509
