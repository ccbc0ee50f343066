#pragma once
// Requests to the service: the launcher, the worker thread that sends every
// URL of a request (following redirections, carrying cookies), and the
// dispatcher that hands the answers to the parser, follow-up and display
// step of the request's kind.
//
// Threads. StartRequest runs on the GUI thread and starts one worker per
// request. The worker only talks to the network; when it is done it posts
// the result processing to the main thread (platform::PostToMainThread), so
// parsing and every change to windows and process-wide values happen on the
// GUI thread, one result at a time under ResultLock, in the order in which
// the requests finished.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/VarTypes.h"

namespace platform {
class TStartupList;
}

namespace app {

// Request kinds.
enum : int32_t {
    KindRates = 0,
    KindBalance = 1,
    KindSpend = 2,
    KindHistory = 3,
    KindPayeeCheck = 4,
    KindCalculatorRates = 5,
    KindAccountCheck = 6,
    KindMassPayment = 7,
    KindNotification = 8,
    KindRegistrationStep1 = 9,
    KindCaptchaImage = 10,
    KindRegistration = 11,
    KindCount = 12
};

// Hops a URL may take through "Location" answers before it counts as failed.
constexpr int MaxRedirects = 10;
// Socket time-out of every blocking step of a request, in milliseconds.
constexpr int32_t RequestTimeout = 10000;

// ---- the HTTP client a worker drives -------------------------------------

// One HTTP client object per request; every call but Abort comes from the
// worker thread. Abort may come from any thread while a call is blocked and
// makes it fail soon (the socket is shut down).
class IRequestClient {
public:
    virtual ~IRequestClient() = default;
    // Certificate check, time-out, user agent and proxy of the request.
    virtual void Setup(const TThreadParams& params) = 0;
    // The cookie jar as name=value lines ("\r\n" between them).
    virtual void SetCookies(const std::string& lines) = 0;
    virtual std::string Cookies() = 0;
    // Sends one request: body empty = GET with no body, else POST of the body
    // as a form. Returns the client's success (connection, TLS, reading).
    virtual bool Perform(const platform::TSecureBytes& url, const platform::TSecureBytes& postBody) = 0;
    // The last response's status and header lines, each ending in "\r\n".
    virtual std::string ResponseHeaders() = 0;
    // Hands over the last response's body (the client need keep no copy);
    // empty when Perform failed, so that nothing of an answer cut short
    // reaches the page readers.
    virtual std::string ResponseBody() = 0;
    virtual void Abort() = 0;
    // Why the last request failed (the connection's or TLS's own words);
    // empty after a success or when there is nothing to say.
    virtual std::string FailureText() { return std::string(); }
    // The same as the status bar says it (ConnectFailureText); empty when
    // the service simply could not be reached.
    virtual std::string FailureReason() { return std::string(); }
};
using TRequestClientFactory = std::function<std::unique_ptr<IRequestClient>()>;
// Replaces the factory of the clients that workers use (tests); an empty one
// restores the program's HTTP client.
void SetRequestClientFactory(TRequestClientFactory factory);

// ---- request kinds --------------------------------------------------------

// What happens to the answers of one kind. Every member may be empty.
struct TRequestKind {
    // The parser and its follow-up (all bodies: every URL's body in order);
    // its result decides between the Done and Error log texts.
    std::function<bool(TThreadParams& params, const std::string& allBodies)> Parse;
    // The display step, run after parsing whatever the result when the
    // request's ShowResult is set.
    std::function<void(TThreadParams& params)> Display;
    // Runs after everything else in every case (a failure, an exception, a
    // dropped answer): enables buttons again and releases whatever waits.
    std::function<void(TThreadParams& params)> Release;
    // The answer belongs to the account session it was sent in: after a
    // logout or a new login it is dropped (only Release runs).
    bool AccountBound = false;
};
// Installs the handling of a kind (replacing what was there). GUI thread.
void SetRequestKind(int32_t kind, TRequestKind handling);
const TRequestKind& RequestKind(int32_t kind);

// ---- what the windows show -------------------------------------------------

// Window operations the requests need; the main window installs them, tests
// install recorders. Empty members do nothing. All are called on the GUI
// thread.
struct TRequestView {
    std::function<void(const std::string& line)> LogLine;          // log window
    std::function<void(int32_t busyCount)> BusyChanged;            // traffic indicator, tray
    std::function<void(int64_t trafficBytes)> TrafficChanged;      // status bar panel 1
    std::function<void(const std::string& number, const std::string& name)> ShowCurrentAccount;
    std::function<void()> ShowBalance;                             // balance list
    std::function<void(bool enabled)> EnableLoginButton;
    std::function<void()> ShowRateColumnCaption;
};
void SetRequestView(TRequestView view);
const TRequestView& RequestView();

// ---- launcher, worker, dispatcher ------------------------------------------

// GUI thread: counts the request in flight, logs its start text and runs it
// on a worker of its own. Returns at once.
void StartRequest(const TThreadParams& params);

// Sends every URL of params with client, following "Location" answers (at
// most MaxRedirects hops, then the URL fails) and carrying cookies; fills
// params.Results and params.Cookies. Service URLs are mapped as
// MapServiceUrl says. stop, when given, is checked between hops.
void PerformRequests(TThreadParams& params, IRequestClient& client,
                     const std::function<bool()>& stop = {});

// GUI thread: traffic, busy count, debug log, parser, log line, display step
// and release of the kind, under ResultLock. session is the account session
// the request was started in.
void ProcessResults(TThreadParams& params, uint64_t session);

// The account session: a new one starts at every login and logout, so
// answers of account-bound kinds sent before it are dropped.
uint64_t AccountSession();
uint64_t NewAccountSession();

// Requests whose worker has not been collected yet.
int32_t RunningRequests();
// Stops every running worker (shuts its socket down) and waits for it; their
// results are not processed. Called at exit, before the globals go.
void StopRequests();

// Busy count and traffic.
void BeginBusy();
void EndBusy();
// Blink interval of the traffic timer for count requests in flight.
int32_t TrafficInterval(int32_t count);
void AddTraffic(int64_t bytes);
// Status-bar text of the traffic panel.
std::string TrafficText(int64_t bytes);

// The log window's line for text at the current local time; nothing for an
// empty text.
void AddLogLine(const std::string& text);
std::string FormatLogLine(const std::string& text, double localTime);
// Appends a block with the answer bodies to "debug.log" beside the settings file (DataDir). Throws
// platform::Exception when the file cannot be written.
void WriteDebugLog(const std::string& text);
std::string DebugLogFileName();
// text with every pass phrase of the request (the values of its query and
// form fields named for a pass word or phrase, as sent and decoded) and its
// proxy password replaced by "***": what the debug log may show of it.
std::string MaskSecrets(const std::string& text, const TThreadParams& params);

// The value of the header line named name (case-blind) in a block of header
// lines, trimmed of blanks and control characters; found tells whether the
// line exists.
std::string HeaderValue(const std::string& headers, const std::string& name, bool* found);

// The URL a "Location" value names, seen from the URL that answered with
// it: an absolute URL as it is; "//host/..." with the current scheme;
// "/path" on the current host; any other text beside the current path.
std::string ResolveLocation(const std::string& currentUrl, const std::string& location);

// Adds "requests" to the start-up list (after what it builds on): installs
// the balance and rates kinds and the way to the stand-in; shut-down stops
// the workers.
void RegisterRequestStartup(platform::TStartupList& list);

}  // namespace app
