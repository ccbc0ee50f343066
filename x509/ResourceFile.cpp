#include "x509/ResourceFile.h"

#include "platform/Clock.h"
#include "platform/Files.h"

namespace x509 {

TResourceFile::TResourceFile(const void* AOwner) : FOwner(AOwner) {}

TResourceFile::~TResourceFile() {
    // Those that hold this component let go of it; each may remove itself.
    while (!FFreeNotify.empty()) {
        TNotifyMethod m = FFreeNotify.back().Method;
        FFreeNotify.pop_back();
        if (m.Code) m.Code(m.Data, this);
    }
}

platform::TMemoryStream* TResourceFile::GetData() {
    if (FData) FData->SetPosition(0);
    return FData.get();
}

void TResourceFile::EnsureData() {
    if (!FData) FData = std::make_unique<platform::TMemoryStream>();
}

void TResourceFile::SetFileName(const std::string& Value) {
    FFileName = Value;
    if (Value.empty()) return;
    EnsureData();
    if (FDesigning && !FLoading && platform::FileExists(Value)) {
        std::optional<std::string> bytes = platform::ReadFileBytes(Value);
        if (bytes) {
            FData->SetDataString(*bytes);
            FCached.reset();
            FLoadTime = platform::Now();
            NotifyLoad();
        } else {
            FFileName.clear();
        }
    } else if (!FLoading) {
        // At run time the property never refers to a file. While the form is
        // read the name stays, so that Loaded can read the file at design time.
        FFileName.clear();
    }
    FData->SetPosition(0);
}

void TResourceFile::SetLoadTime(double Value) {
    if (FLoading) FLoadTime = Value;
}

void TResourceFile::AddLoadNotify(const void* AOwner, TNotifyMethod Method) { FNotify.push_back({Method, AOwner}); }

namespace {

// Removes the most recently added entry of that owner and method.
void RemoveLatest(std::vector<TLoadNotifyInfo>& List, const void* AOwner, TNotifyMethod Method) {
    for (size_t i = List.size(); i-- > 0;)
        if (List[i].Owner == AOwner && List[i].Method == Method) {
            List.erase(List.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

}  // namespace

void TResourceFile::RemoveLoadNotify(const void* AOwner, TNotifyMethod Method) { RemoveLatest(FNotify, AOwner, Method); }

void TResourceFile::AddFreeNotify(const void* AOwner, TNotifyMethod Method) { FFreeNotify.push_back({Method, AOwner}); }

void TResourceFile::RemoveFreeNotify(const void* AOwner, TNotifyMethod Method) {
    RemoveLatest(FFreeNotify, AOwner, Method);
}

void TResourceFile::NotifyLoad() {
    // A method may remove itself (or others): index from the end each time.
    for (size_t i = FNotify.size(); i-- > 0;) {
        if (i >= FNotify.size()) continue;
        TNotifyMethod m = FNotify[i].Method;
        if (m.Code) m.Code(m.Data, this);
    }
}

void TResourceFile::Loaded() {
    FLoading = false;
    std::string name = FFileName;
    SetFileName(name);
}

void TResourceFile::WriteImage(platform::TStream& Form) {
    if (!FData) return;
    FData->SetPosition(0);
    Form.CopyFrom(*FData, FData->Size());
    FData->SetPosition(0);
}

void TResourceFile::ReadImage(platform::TStream& Form) {
    if (FDesigning && !FFileName.empty()) return;
    EnsureData();
    FData->Clear();
    FCached.reset();
    int64_t count = Form.Size() - Form.Position();
    if (count > 0) FData->CopyFrom(Form, count);
    FData->SetPosition(0);
}

}  // namespace x509
