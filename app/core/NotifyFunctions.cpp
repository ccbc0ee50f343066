/*
 * Builds the periodic kind-8 request for the recent history, reads its answer and announces the
 * rows that were not seen before. BuildNotifyRequest puts the query from NotifyQueryText into one
 * URL. ProcessNotifyResult reads the answer into NewNotify, compares it with PrevNotify through
 * NewTransactionsText, then makes the new rows the previous ones. The balloon callback is kept
 * under its own mutex, so the window can install it while an answer is being handled.
 * NotifyPeriodMinutes turns the period setting into a bounded count of minutes.
 */
#include "app/core/NotifyFunctions.h"

#include <cmath>
#include <mutex>
#include <unordered_set>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/Functions.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/HTTPThread.h"
#include "app/core/LangFunctions.h"
#include "app/core/Variables.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace app {

namespace {

// Index i is the request parameter of NotifyTypeKeys[i]; both must keep the same order.
const std::array<const char*, 8> NotifyTypeParams = {
    "paymentsmade", "paymentsreceived", "inexchanges", "outexchanges",
    "bailments",    "redemptions",      "fees",        "incentives"};

// Only the last two decimal digits are kept. Example: 7 gives "07".
std::string TwoDigits(int v) {
    std::string s(2, '0');
    s[0] = static_cast<char>('0' + v / 10 % 10);
    s[1] = static_cast<char>('0' + v % 10);
    return s;
}

// Example: prefix "start" on 5 March of year 987 gives
// "&startmonth=03&startday=05&startyear=0987".
std::string DateParams(const char* prefix, double date) {
    int y = 0, m = 0, d = 0;
    platform::DecodeDate(date, y, m, d);
    std::string year = std::to_string(y);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    return std::string("&") + prefix + "month=" + TwoDigits(m) + "&" + prefix +
           "day=" + TwoDigits(d) + "&" + prefix + "year=" + year;
}

// BATCH and TRANS_TYPE as one key (the length keeps the pair unambiguous).
std::string BatchTypeKey(const THistoryItem& r) {
    // Without the length, BATCH "12" with type "3x" and BATCH "123" with type "x" would both give
    // "123x"; with it they give "2:123x" and "3:123x".
    std::string key = std::to_string(r.BATCH.size());
    key += ':';
    key += r.BATCH.View();
    key += r.TRANS_TYPE.View();
    return key;
}

std::mutex gBalloonMutex;
TNotifyBalloon gBalloon;

}  // namespace

platform::TSecureBytes NotifyQueryText(const TAccount& account, const TStringList& settings, double today) {
    platform::TSecureBytes q = AccountQueryText(account);
    // The query asks for the three days from yesterday to tomorrow around the given day number.
    q += DateParams("start", today - 1);
    q += DateParams("end", today + 1);
    for (size_t i = 0; i < NotifyTypeKeys.size(); ++i)
        if (SettingBool(settings, NotifyTypeKeys[i]))
            q += std::string("&") + NotifyTypeParams[i] + "=1";
    return q;
}

TThreadParams BuildNotifyRequest(const TAccount& account, const TStringList& settings,
                                 double today) {
    TThreadParams p = DefaultThreadParams;
    p.Urls = {HistoryExportUrl(NotifyQueryText(account, settings, today))};
    // One empty post body, matching the one URL.
    p.PostData = {platform::TSecureBytes()};
    p.Results.clear();
    p.Kind = 8;
    p.Index = 0;
    p.Proxy = ReadProxySettings(settings);
    // Nothing is logged while all goes well; an answer that is not the
    // export is worth a line, since no transaction is announced meanwhile.
    p.Messages = TThreadMessage{};
    p.Messages.Error =
        LangText("StatusNotifyErr", LangDefault("StatusNotifyErr"));
    return p;
}

TThreadParams BuildNotifyRequest() {
    // The floor of Now drops the time of day and leaves today's day number.
    return BuildNotifyRequest(CurrentAccount, Settings, std::floor(platform::Now()));
}

bool ParseNotifyHistory(const std::string& body) {
    return ReadHistoryRows(body, NewNotify).IsExport;
}

std::string NewTransactionsText(const THistory& prev, const THistory& fresh) {
    std::unordered_set<std::string> old;
    old.reserve(prev.size());
    for (const THistoryItem& r : prev) old.insert(BatchTypeKey(r));
    std::string text;
    for (const THistoryItem& r : fresh) {
        // A row whose BATCH and type already appeared in prev is not announced.
        if (old.count(BatchTypeKey(r))) continue;
        if (!text.empty()) text += "\r\n";
        text += FormatEnteredAmount(r);
        text += ' ';
        text += r.ENTERED_CURRENCY.View();
        text += ". ";
        // The counterparty is shown only when its number is known, and its name in parentheses
        // only together with the number.
        if (!r.TO_FROM_NUMBER.empty()) {
            text += r.TO_FROM_NUMBER.View();
            text += ' ';
            if (!r.TO_FROM_NAME.empty()) {
                text += '(';
                text += r.TO_FROM_NAME.View();
                text += ") ";
            }
        }
        text += r.TRANS_TYPE.View();
    }
    return text;
}

void SetNotifyBalloon(TNotifyBalloon balloon) {
    std::lock_guard<std::mutex> g(gBalloonMutex);
    gBalloon = std::move(balloon);
}

void NotifyNewTransactions(const THistory& prev, const THistory& fresh) {
    const std::string text = NewTransactionsText(prev, fresh);
    if (text.empty()) return;
    // The sound lives in the program's own folder, wherever the process's
    // current folder happens to be.
    const std::string sound = Settings.Values("NotifySound");
    if (!sound.empty()) {
        const std::string path = AppDir + "sounds/" + sound;
        if (platform::FileExists(path))
            PlaySoundFile(path);
        else
            AddLogLine(LangText("LogSoundMissing", LangDefault("LogSoundMissing")) + " " + path);
    }
    if (SettingBool(Settings, "NotifyTooltip")) {
        TNotifyBalloon balloon;
        {
            std::lock_guard<std::mutex> g(gBalloonMutex);
            // The callback is copied under the lock and called after the lock is released, so a
            // slow balloon never blocks SetNotifyBalloon.
            balloon = gBalloon;
        }
        if (balloon) balloon(ProductName, text);
    }
}

bool ProcessNotifyResult(const TThreadParams& params) {
    // This is cleared on every path, failures included, so the next request can be scheduled.
    NotifyBusy = false;
    if (params.Results.empty() || !params.Results[0].Success) return false;
    std::string bodies;
    for (const TUrlData& r : params.Results) bodies += r.Body;
    // An answer that is not the export (an error or login page) leaves the
    // previous rows in place, so they are not announced again later.
    if (!ParseNotifyHistory(bodies)) return false;
    // The first export after a login only sets the baseline; otherwise every row of the three-day
    // window would be announced as new.
    if (!FirstNotify) NotifyNewTransactions(PrevNotify, NewNotify);
    PrevNotify = NewNotify;
    FirstNotify = false;
    return true;
}

int32_t NotifyPeriodMinutes(const TStringList& settings, bool* clamped) {
    if (clamped) *clamped = false;
    if (const auto minutes = SettingInt(settings, "NotifyPeriod")) {
        // Zero or a negative number turns notifications off.
        if (*minutes <= 0) return 0;
        if (*minutes <= MaxNotifyPeriod) return *minutes;
    } else {
        // Only a positive number too long for the integer counts as too large.
        std::string digits = settings.Values("NotifyPeriod");
        if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
        if (digits.size() <= 10 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    }
    if (clamped) *clamped = true;
    return MaxNotifyPeriod;
}

}  // namespace app
