/*
 * Connects the history and notification request kinds to the result dispatcher and routes the
 * history steps to the window operations last given to SetHistoryView. It also records which
 * account the history cache belongs to, so a login can keep or empty the cache.
 */
#include "app/core/HistoryRequests.h"

#include <mutex>

#include "app/core/HTTPThread.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/NotifyFunctions.h"
#include "app/core/Variables.h"
#include "platform/Startup.h"

namespace app {

namespace {
std::mutex gViewMutex;
THistoryView gView;

// Copies the member under the lock and calls it after the lock is released, so a callback that
// calls SetHistoryView does not block on the held mutex. An empty member is skipped.
void Call(std::function<void()> THistoryView::*member) {
    std::function<void()> f;
    {
        std::lock_guard<std::mutex> g(gViewMutex);
        f = gView.*member;
    }
    if (f) f();
}
}  // namespace

void SetHistoryView(THistoryView view) {
    std::lock_guard<std::mutex> g(gViewMutex);
    gView = std::move(view);
}

void InstallHistoryRequestKinds() {
    TRequestKind history;
    // CacheChanged runs after every parse, also when ProcessHistoryAnswer returns false, and the
    // parser's result is passed on unchanged.
    history.Parse = [](TThreadParams&, const std::string& bodies) {
        const bool ok = ProcessHistoryAnswer(bodies);
        Call(&THistoryView::CacheChanged);
        return ok;
    };
    history.Display = [](TThreadParams&) { Call(&THistoryView::ShowOnline); };
    history.Release = [](TThreadParams&) { Call(&THistoryView::RetrieveDone); };
    history.AccountBound = true;
    SetRequestKind(KindHistory, history);

    TRequestKind notify;
    notify.Parse = [](TThreadParams& p, const std::string&) { return ProcessNotifyResult(p); };
    notify.Release = [](TThreadParams&) { NotifyBusy = false; };
    notify.AccountBound = true;
    SetRequestKind(KindNotification, notify);
}

namespace {
// The account whose rows CacheHistory holds ("" : none yet).
std::string gCacheAccount;
}  // namespace

void ForgetAccountHistory() {
    OnlineHistory.clear();
    CacheHistory.clear();
    gCacheAccount.clear();
}

void BeginAccountHistory(const std::string& number) {
    OnlineHistory.clear();
    // The cache survives only when number equals the account of the previous call.
    // ForgetAccountHistory resets that record to empty.
    if (number != gCacheAccount) CacheHistory.clear();
    gCacheAccount = number;
}

void StartNotification() { StartRequest(BuildNotifyRequest()); }

void RegisterHistoryStartup(platform::TStartupList& list) {
    RegisterRequestStartup(list);
    list.Add(
        "history", [] { InstallHistoryRequestKinds(); },
        [] {
            SetRequestKind(KindHistory, TRequestKind{});
            SetRequestKind(KindNotification, TRequestKind{});
            SetNotifyBalloon(nullptr);
            SetHistoryView(THistoryView{});
        });
}

}  // namespace app
