#pragma once
// The new-transaction notifier: the periodic request for the recent history
// (kind 8), the comparison with the previous answer and the announcement of
// new rows with the chosen sound and a balloon of the notification-area icon.
#include <functional>
#include <cstdint>
#include <string>

#include "app/core/StringList.h"
#include "app/core/VarTypes.h"

namespace app {

// The query part of the notification URL for the given local date (a day
// number): yesterday to tomorrow, and the types whose Notify... setting is
// "1", in the order of NotifyTypeKeys.
platform::TSecureBytes NotifyQueryText(const TAccount& account, const TStringList& settings, double today);
// The kind-8 request: a copy of DefaultThreadParams with one GET URL, the
// proxy of the settings, Index 0 and only the error text to log.
TThreadParams BuildNotifyRequest(const TAccount& account, const TStringList& settings,
                                 double today);
// The same for CurrentAccount, Settings and the local date now.
TThreadParams BuildNotifyRequest();

// NewNotify := the rows of the answer (the same reading as ParseHistory).
// False when the answer is not the export; NewNotify is then empty.
bool ParseNotifyHistory(const std::string& body);

// The announcement of the rows of fresh that have no row of the same BATCH
// and TRANS_TYPE in prev: one line per new row, lines joined by CR LF;
// empty when every row is old.
std::string NewTransactionsText(const THistory& prev, const THistory& fresh);

// Announces the new rows of fresh: plays "sounds/" + setting "NotifySound"
// from the program's folder, and when setting "NotifyTooltip" is "1" shows
// the balloon (ProductName, the text). Nothing when every row is old.
void NotifyNewTransactions(const THistory& prev, const THistory& fresh);

// The balloon of the notification-area icon, installed by the main window
// (it must bring the call to the GUI thread itself). Without one no balloon
// is shown.
using TNotifyBalloon = std::function<void(const std::string& title, const std::string& text)>;
void SetNotifyBalloon(TNotifyBalloon balloon);

// Processing of a kind-8 answer (under ResultLock): NotifyBusy is cleared;
// when the request reached the service and its answer is the export, new
// rows are announced (unless this is the first answer after the login),
// PrevNotify takes the answer's rows and FirstNotify is cleared. Any other
// answer changes nothing else and counts as failed (false).
bool ProcessNotifyResult(const TThreadParams& params);

// The longest notification period, in minutes, whose seconds the schedule's
// counter can hold.
constexpr int32_t MaxNotifyPeriod = INT32_MAX / 60;
// Setting "NotifyPeriod" in minutes: 0 (notifications off) when it is
// missing, not a decimal integer or not above 0; a longer period, also one
// past the integer range, gives MaxNotifyPeriod and sets *clamped.
int32_t NotifyPeriodMinutes(const TStringList& settings, bool* clamped = nullptr);

}  // namespace app
