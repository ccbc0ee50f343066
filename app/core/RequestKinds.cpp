/*
 * Installs the balance-and-rates kinds, then the history kinds, by calling each part's installer.
 */
#include "app/core/RequestKinds.h"

#include "app/core/BalanceRates.h"
#include "app/core/HTTPThread.h"
#include "app/core/HistoryRequests.h"
#include "app/core/Variables.h"

namespace app {

void InstallRequestKinds() {
    InstallBalanceRequestKinds();
    InstallHistoryRequestKinds();
}

}  // namespace app
