/*
 * Runs each service request on a worker thread of its own and hands the answers back to the main
 * thread. StartRequest files a TWorker in the Workers map under WorkersLock and starts RunWorker,
 * which builds a client, sends every URL through PerformRequests and then posts CollectWorker to
 * the main thread. CollectWorker takes the worker out of the map, joins it and calls
 * ProcessResults, which updates traffic and the busy count, may write a masked debug log, and runs
 * the kind's Parse, Display and Release. StopRequests empties the map first, so the CollectWorker
 * calls that are still queued find nothing and return. The busy count, traffic and log lines reach
 * the windows only through the installed View callbacks.
 */
#include "app/core/HTTPThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Functions.h"
#include "app/core/RequestKinds.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/Variables.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"

namespace app {

namespace {

// ---- kinds and view -------------------------------------------------------

std::array<TRequestKind, KindCount> Kinds;
// Returned for kinds out of range; all its members are empty, so ProcessResults does only its
// bookkeeping for such a request.
const TRequestKind NoKind;
TRequestView View;

std::mutex FactoryLock;
TRequestClientFactory Factory;

// Starts at 1; each login or logout moves it on through NewAccountSession.
std::atomic<uint64_t> Session{1};

// ---- workers ----------------------------------------------------------------

struct TWorker {
    TThreadParams Params;
    // The account session current when the request started; ProcessResults compares it with the
    // current one to drop account-bound answers.
    uint64_t Session = 0;
    std::thread Thread;
    // Guards Client, so StopRequests never calls Abort on a client that the worker has already
    // destroyed.
    std::mutex ClientLock;
    IRequestClient* Client = nullptr;  // while the worker sends
    // Set by StopRequests, or at creation while Stopping holds; read between hops through the stop
    // callback.
    std::atomic<bool> Stop{false};
};

std::mutex WorkersLock;
// Owns each worker until CollectWorker or StopRequests takes it out; its size is RunningRequests.
std::map<uint64_t, std::unique_ptr<TWorker>> Workers;
uint64_t NextWorkerId = 1;
// True while StopRequests runs, so a request started meanwhile begins already stopped.
bool Stopping = false;

// The factory is copied under the lock and called outside it; an empty factory falls back to
// NewHTTPClient.
std::unique_ptr<IRequestClient> MakeClient() {
    TRequestClientFactory f;
    {
        std::lock_guard<std::mutex> g(FactoryLock);
        f = Factory;
    }
    return f ? f() : NewHTTPClient();
}

void CollectWorker(uint64_t id);

void RunWorker(uint64_t id, TWorker* w) {
    try {
        std::unique_ptr<IRequestClient> client = MakeClient();
        if (!client) throw platform::Exception("No HTTP client");
        {
            std::lock_guard<std::mutex> g(w->ClientLock);
            w->Client = client.get();
            // Stop may have been set before Client was published, when StopRequests found no
            // client to abort; aborting here makes the first Perform fail soon.
            if (w->Stop) client->Abort();
        }
        try {
            PerformRequests(w->Params, *client, [w] { return w->Stop.load(); });
        } catch (...) {
            // Client is cleared before the rethrow destroys the client, so no Abort reaches a
            // freed object.
            std::lock_guard<std::mutex> g(w->ClientLock);
            w->Client = nullptr;
            throw;
        }
        // The guard is declared after client, so it is released first: the pointer is cleared
        // before the client goes.
        std::lock_guard<std::mutex> g(w->ClientLock);
        w->Client = nullptr;
    } catch (...) {
        // Sending failed outright: the request is processed as failed, so its
        // completion (busy count, buttons, waiting windows) still runs.
        w->Params.Results.resize(w->Params.Urls.size());
        for (TUrlData& r : w->Params.Results) r.Success = false;
    }
    // Posted in every case; after StopRequests the worker is no longer in the map and
    // CollectWorker returns at once.
    platform::PostToMainThread([id] { CollectWorker(id); });
}

// Main thread: joins the finished worker and processes its result.
void CollectWorker(uint64_t id) {
    std::unique_ptr<TWorker> w;
    {
        std::lock_guard<std::mutex> g(WorkersLock);
        auto it = Workers.find(id);
        if (it == Workers.end()) return;  // stopped at exit
        w = std::move(it->second);
        Workers.erase(it);
    }
    // The thread posted this call as its last step, so the join waits only for it to finish
    // returning.
    if (w->Thread.joinable()) w->Thread.join();
    ProcessResults(w->Params, w->Session);
}

// Cuts bytes up to 32 (blanks and control characters) from both ends: " a\t" gives "a".
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
    return s.substr(a, b - a);
}

// Only ASCII letters are changed; other bytes stay as they are.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Calls a callback only when one is installed, which makes every View member optional.
template <class F, class... A>
void Call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
}

std::string TwoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

}  // namespace

// ---- set-up -------------------------------------------------------------

void SetRequestClientFactory(TRequestClientFactory factory) {
    std::lock_guard<std::mutex> g(FactoryLock);
    Factory = std::move(factory);
}

void SetRequestKind(int32_t kind, TRequestKind handling) {
    // Kinds out of range are ignored.
    if (kind < 0 || kind >= KindCount) return;
    Kinds[static_cast<size_t>(kind)] = std::move(handling);
}

const TRequestKind& RequestKind(int32_t kind) {
    if (kind < 0 || kind >= KindCount) return NoKind;
    return Kinds[static_cast<size_t>(kind)];
}

void SetRequestView(TRequestView view) { View = std::move(view); }
const TRequestView& RequestView() { return View; }

uint64_t AccountSession() { return Session.load(); }
// fetch_add returns the old value, so the new session is that value plus one: from 1 this returns
// 2.
uint64_t NewAccountSession() { return Session.fetch_add(1) + 1; }

// ---- launcher -------------------------------------------------------------

void StartRequest(const TThreadParams& params) {
    // Counted before the worker exists; the matching EndBusy runs in ProcessResults.
    BeginBusy();
    AddLogLine(params.Messages.Start);
    std::lock_guard<std::mutex> g(WorkersLock);
    const uint64_t id = NextWorkerId++;
    auto w = std::make_unique<TWorker>();
    w->Params = params;
    w->Session = AccountSession();
    if (Stopping) w->Stop = true;
    TWorker* raw = w.get();
    Workers.emplace(id, std::move(w));
    // The thread is started while WorkersLock is held, and CollectWorker must take that lock, so
    // Thread is always assigned before anyone can join it. raw stays valid because the map owns
    // the worker until it is joined.
    raw->Thread = std::thread(RunWorker, id, raw);
}

int32_t RunningRequests() {
    std::lock_guard<std::mutex> g(WorkersLock);
    return static_cast<int32_t>(Workers.size());
}

void StopRequests() {
    std::map<uint64_t, std::unique_ptr<TWorker>> workers;
    {
        std::lock_guard<std::mutex> g(WorkersLock);
        Stopping = true;
        // Swapping the map out means that no queued CollectWorker will process these results.
        workers.swap(Workers);
    }
    for (auto& [id, w] : workers) {
        // Stop is set before ClientLock is taken; a worker that has not yet published its client
        // sees Stop under that lock and aborts its own client.
        w->Stop = true;
        std::lock_guard<std::mutex> g(w->ClientLock);
        if (w->Client) w->Client->Abort();
    }
    // The workers are destroyed when the local map goes, after every thread has been joined.
    for (auto& [id, w] : workers)
        if (w->Thread.joinable()) w->Thread.join();
    std::lock_guard<std::mutex> g(WorkersLock);
    // Cleared so that requests started later run normally.
    Stopping = false;
}

// ---- worker -----------------------------------------------------------------

std::string HeaderValue(const std::string& headers, const std::string& name, bool* found) {
    if (found) *found = false;
    const std::string want = Lower(name);
    size_t pos = 0;
    // Looks at one '\n'-ended line at a time, with a trailing '\r' removed; the first line whose
    // name matches wins. For example, "Location: /a\r\n" gives "/a" and sets found.
    while (pos < headers.size()) {
        size_t end = headers.find('\n', pos);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == want) {
            if (found) *found = true;
            return Trim(line.substr(colon + 1));
        }
        // Past the last line, end + 1 exceeds the size and the loop ends.
        pos = end + 1;
    }
    return {};
}

std::string ResolveLocation(const std::string& current, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    const size_t scheme = current.find("://");
    if (scheme == std::string::npos || location.empty()) return location;
    if (location.rfind("//", 0) == 0) return current.substr(0, scheme + 1) + location;
    const size_t pathStart = current.find_first_of("/?#", scheme + 3);
    const std::string origin = pathStart == std::string::npos ? current : current.substr(0, pathStart);
    if (location[0] == '/') return origin + location;
    std::string path = pathStart == std::string::npos ? "/" : current.substr(pathStart);
    // Query and fragment are cut from the current path, so "?q" replaces the query instead of
    // adding to it.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path[0] != '/') path = "/" + path;
    if (location[0] == '?') return origin + path + location;
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

void PerformRequests(TThreadParams& p, IRequestClient& c, const std::function<bool()>& stop) {
    c.Setup(p);
    // Results always has one entry per URL, even when stop cuts the loop short.
    p.Results.assign(p.Urls.size(), TUrlData{});
    for (size_t i = 0; i < p.Urls.size(); ++i) {
        TUrlData& r = p.Results[i];
        // The jar is set again for every URL from p.Cookies, which holds the cookies gathered by
        // the previous URLs.
        c.SetCookies(p.Cookies);
        // URLs beyond PostData's size are sent as GET.
        const platform::TSecureBytes post = i < p.PostData.size() ? p.PostData[i] : platform::TSecureBytes();
        platform::TSecureBytes url = p.Urls[i];
        bool ended = false;
        // hop runs from 0 to MaxRedirects, so up to MaxRedirects + 1 sends; if the last one still
        // answers with a Location, ended stays false.
        for (int hop = 0; hop <= MaxRedirects; ++hop) {
            if (stop && stop()) break;
            // Each hop sends only its own request: the form of this URL for a
            // POST, nothing for a GET (never the previous answer's body).
            r.Success = c.Perform(MapServiceUrl(url), post);
            const std::string headers = c.ResponseHeaders();
            // The headers of every hop are kept, one block after another.
            r.Header += headers;
            bool hasLocation = false;
            const std::string location = HeaderValue(headers, "Location", &hasLocation);
            if (!hasLocation) {
                ended = true;
                break;
            }
            // The old URL's query (pass phrase and all) is not needed to
            // resolve the new one.
            const std::string_view old = url.view();
            url = ResolveLocation(std::string(old.substr(0, old.find('?'))), location);
        }
        p.Cookies = c.Cookies();
        // The failure texts come from the last Perform of this URL.
        if (!r.Success) {
            r.Failure = c.FailureText();
            r.Reason = c.FailureReason();
        }
        if (ended) {
            r.Body = c.ResponseBody();
        } else {
            // Too many hops (a loop) or stopped: the URL has failed.
            r.Success = false;
            r.Body.clear();
        }
    }
}

// ---- dispatcher -------------------------------------------------------------

void ProcessResults(TThreadParams& p, uint64_t session) {
    platform::TLockGuard guard(ResultLock);
    const TRequestKind& kind = RequestKind(p.Kind);
    // All bodies: a request of one URL hands its body on as it is; only
    // several are joined into one text.
    std::string joined;
    // A single body is pointed to, not copied; with no results at all, bodies is the empty joined
    // text.
    const std::string* all = &joined;
    if (p.Results.size() == 1) {
        all = &p.Results[0].Body;
    } else {
        size_t size = 0;
        for (const TUrlData& r : p.Results) size += r.Body.size();
        joined.reserve(size);
        for (const TUrlData& r : p.Results) joined += r.Body;
    }
    const std::string& bodies = *all;
    AddTraffic(static_cast<int64_t>(bodies.size()));
    // Balances the BeginBusy of StartRequest, whatever happens to the answer next.
    EndBusy();
    if (DebugSwitch()) {
        try {
            // Secrets are masked before anything is written; a failed write is logged and does not
            // stop the processing.
            WriteDebugLog(MaskSecrets(bodies, p));
        } catch (const std::exception& e) {
            AddLogLine(e.what());
        }
    }
    // Only account-bound kinds are dropped, and only when a login or logout has happened since the
    // request started.
    const bool dropped = kind.AccountBound && session != AccountSession();
    if (!dropped) {
        bool success = false;
        std::string failure;
        try {
            // With no Parse, success stays false and the Error text is logged.
            if (kind.Parse) success = kind.Parse(p, bodies);
        } catch (const std::exception& e) {
            success = false;
            failure = e.what();
        } catch (...) {
            success = false;
            failure = "Unknown failure";
        }
        AddLogLine(success ? p.Messages.Done : p.Messages.Error);
        // An empty failure adds nothing, because AddLogLine skips empty text.
        AddLogLine(failure);
        // What the connection said of a failure (a certificate that did not
        // verify, a time-out), once per text.
        std::vector<std::string> said;
        for (const TUrlData& r : p.Results)
            if (!r.Success && !r.Failure.empty() && std::find(said.begin(), said.end(), r.Failure) == said.end()) {
                said.push_back(r.Failure);
                if (!success) AddLogLine(r.Failure);
            }
        if (p.ShowResult && kind.Display) {
            try {
                kind.Display(p);
            } catch (const std::exception& e) {
                AddLogLine(e.what());
            }
        }
    }
    // Runs for dropped answers as well, so buttons and waiting windows are always released.
    if (kind.Release) {
        try {
            kind.Release(p);
        } catch (const std::exception& e) {
            AddLogLine(e.what());
        }
    }
}

// ---- busy count, traffic, log ------------------------------------------------

void BeginBusy() {
    const int32_t n = BusyCount.fetch_add(1) + 1;
    Call(View.BusyChanged, n);
}

void EndBusy() {
    int32_t n = BusyCount.load();
    // compare_exchange_weak reloads n on failure; the loop stops at zero, so the count never goes
    // negative.
    while (n > 0 && !BusyCount.compare_exchange_weak(n, n - 1)) {
    }
    Call(View.BusyChanged, BusyCount.load());
}

int32_t TrafficInterval(int32_t count) {
    // Blinks faster with more requests: 0 gives 500, 1 gives 400, 3 gives 200, and 4 or more give
    // 100 milliseconds.
    if (count <= 0) return 500;
    if (count >= 4) return 100;
    return 500 - 100 * count;
}

std::string TrafficText(int64_t bytes) {
    return std::to_string(bytes) + " " + LangText("MainTraffic", "bytes");
}

void AddTraffic(int64_t bytes) {
    const int64_t total = TrafficBytes.fetch_add(bytes) + bytes;
    Call(View.TrafficChanged, total);
}

std::string FormatLogLine(const std::string& text, double t) {
    int y, mo, d, h, mi, s, ms;
    platform::DecodeDate(t, y, mo, d);
    platform::DecodeTime(t, h, mi, s, ms);
    // Gives "[Y.MM.DD HH:MM:SS] - text"; the year is not padded, and the other fields are padded
    // to two digits.
    return "[" + std::to_string(y) + "." + TwoDigits(mo) + "." + TwoDigits(d) + " " + TwoDigits(h) +
           ":" + TwoDigits(mi) + ":" + TwoDigits(s) + "] - " + text;
}

void AddLogLine(const std::string& text) {
    if (text.empty()) return;
    Call(View.LogLine, FormatLogLine(text, platform::Now()));
}

// Beside the settings: the user's own folder when the program's cannot be written.
std::string DebugLogFileName() { return (DataDir.empty() ? AppDir : DataDir) + "debug.log"; }

namespace {

platform::TSecureBytes PercentDecoded(std::string_view s) {
    auto hex = [](char c) {
        // The value of a hex digit, or -1 for any other character.
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    platform::TSecureBytes r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            r.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            r.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

// The values of fields whose name speaks of a pass word or phrase in a
// query or form text, as written and decoded.
void AddSecretFields(std::string_view text, std::vector<platform::TSecureBytes>& secrets) {
    size_t pos = 0;
    // The test is <= so that a final empty field is still looked at; end + 1 then passes the size
    // and the loop ends.
    while (pos <= text.size()) {
        size_t end = text.find('&', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view field = text.substr(pos, end - pos);
        const size_t eq = field.find('=');
        // The name is decoded and lowercased before the test, so "Pass%77ord" and "PASSWORD" both
        // match.
        if (eq != std::string::npos && Lower(PercentDecoded(field.substr(0, eq)).str()).find("pass") != std::string::npos) {
            // Both the value as sent and its decoded form are kept, since either may appear in an
            // answer.
            secrets.emplace_back(field.substr(eq + 1));
            secrets.push_back(PercentDecoded(field.substr(eq + 1)));
        }
        pos = end + 1;
    }
}

}  // namespace

std::string MaskSecrets(const std::string& text, const TThreadParams& p) {
    // The proxy password is always among the secrets; an empty one is skipped below.
    std::vector<platform::TSecureBytes> secrets{p.Proxy.Pass};
    for (const platform::TSecureBytes& url : p.Urls) {
        const std::string_view u = url.view();
        const size_t q = u.find('?');
        // Takes the query up to '#'; with no '#', find gives npos and substr keeps everything to
        // the end.
        if (q != std::string::npos) AddSecretFields(u.substr(q + 1, u.find('#', q) - q - 1), secrets);
    }
    for (const platform::TSecureBytes& form : p.PostData) AddSecretFields(form.view(), secrets);
    // Longest first, so that no part of a longer secret is left beside "***".
    std::sort(secrets.begin(), secrets.end(),
              [](const platform::TSecureBytes& a, const platform::TSecureBytes& b) { return a.size() > b.size(); });
    std::string r = text;
    for (const platform::TSecureBytes& secret : secrets) {
        const std::string_view s = secret.view();
        if (s.empty()) continue;
        // The search resumes after the "***" just written, so the replacement cannot be matched
        // again: "ab" in "xabab" gives "x******".
        for (size_t at = r.find(s); at != std::string::npos; at = r.find(s, at + 3)) r.replace(at, s.size(), "***");
    }
    return r;
}

void WriteDebugLog(const std::string& text) {
    const platform::TSystemTime t = platform::GetLocalTime();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u.%02u.%02u %02u:%02u:%02u:%03u", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    // Each block starts with a line of 30 '=' on either side of a local timestamp with
    // milliseconds.
    const std::string block = std::string(30, '=') + " " + stamp + " " + std::string(30, '=') +
                              "\r\n" + text + "\r\n";
    // Answers hold balances and history: the file is the owner's alone.
    const int fd = ::open(DebugLogFileName().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "ab");
    // If fdopen fails, the descriptor is closed here, since no FILE owns it.
    if (!f && fd >= 0) ::close(fd);
    if (!f) throw platform::Exception("Cannot open file \"" + DebugLogFileName() + "\"");
    const bool ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    // fclose is checked because a buffered write may fail only when it is flushed.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) throw platform::Exception("Cannot write file \"" + DebugLogFileName() + "\"");
}

void RegisterRequestStartup(platform::TStartupList& list) {
    // What the requests build on is registered first, so it starts before them and stops after
    // them.
    RegisterSocketStartup(list);
    RegisterStartup(list);
    list.Add(
        "requests",
        [] {
            InstallRequestKinds();
            InstallServiceRoute();
        },
        [] {
            // Workers are stopped before the service route is cleared, so no send is still using
            // it.
            StopRequests();
            SetServiceRoute(TServiceRoute{});
        });
}

}  // namespace app
