#pragma once
// The history (kind 3) and notification (kind 8) requests in the result
// dispatcher, and the window operations their processing calls.
#include <functional>
#include <string>

namespace platform {
class TStartupList;
}

namespace app {

// What the history window does for a kind-3 answer; the window installs
// them, tests install recorders. Empty members do nothing. GUI thread.
struct THistoryView {
    // The cache may have changed: rebuild the filter tree (the window does
    // it on a 50 ms one-shot timer). Called after every answer.
    std::function<void()> CacheChanged;
    // Display step: the online list shows OnlineHistory.
    std::function<void()> ShowOnline;
    // The request is over in any case (also a dropped or failed answer): the
    // retrieve button is enabled again.
    std::function<void()> RetrieveDone;
};
void SetHistoryView(THistoryView view);

// Installs the handling of kinds 3 and 8. Both answers belong to the account
// session they were sent in; a dropped notification answer still clears
// NotifyBusy.
void InstallHistoryRequestKinds();

// At a logout and when a login fails, before the account-change notice: the
// last answer and the cache belong to the account that was logged in
// (their rows carry no account), so OnlineHistory and CacheHistory are
// emptied. The history window listens to the notice and shows the lists
// and the filter tree from them again.
void ForgetAccountHistory();
// At every login, before the account-change notice: the last answer is
// emptied; the cache is kept when it holds the rows of number, the account
// logging in, and emptied otherwise. It holds number's rows from then on.
void BeginAccountHistory(const std::string& number);

// The notification request for the logged-in account, started now (the main
// window's notification timer calls it after setting NotifyBusy).
void StartNotification();

// Adds "history" to the start-up list after the requests it plugs into:
// installs kinds 3 and 8.
void RegisterHistoryStartup(platform::TStartupList& list);

}  // namespace app
