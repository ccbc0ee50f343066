#include "app/core/RequestKinds.h"

#include "app/core/BalanceRates.h"
#include "app/core/HTTPThread.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/NotifyFunctions.h"
#include "app/core/Variables.h"

namespace app {

void InstallRequestKinds() {
    InstallBalanceRequestKinds();

    TRequestKind history = RequestKind(KindHistory);
    history.Parse = [](TThreadParams&, const std::string& bodies) { return ProcessHistoryAnswer(bodies); };
    history.AccountBound = true;
    SetRequestKind(KindHistory, history);

    TRequestKind notification = RequestKind(KindNotification);
    notification.Parse = [](TThreadParams& p, const std::string&) { return ProcessNotifyResult(p); };
    // A failed or dropped answer must not leave the schedule waiting.
    notification.Release = [](TThreadParams&) { NotifyBusy = false; };
    notification.AccountBound = true;
    SetRequestKind(KindNotification, notification);
}

}  // namespace app
