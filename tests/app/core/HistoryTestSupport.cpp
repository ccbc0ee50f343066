/*
 * Gives the history tests ways to compare rows, to parse a tab-separated export back into
 * THistoryItem rows, to make unique temporary folders, and to run a Python service as a child
 * process on loopback. ReadExportFile builds on ReadTabRecords and skips the header record and any
 * record with fewer than 15 fields. The TStandin constructor forks the interpreter and then polls
 * a ready file, kept in a MakeTempDir folder, for the HTTP port. Get talks to that port, and
 * RequestLines reads the log the child writes into the same folder. The destructor stops the child
 * and deletes that folder, so both calls need a live object.
 */
#include "HistoryTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/core/CommonFunctions.h"

namespace historytest {

// Compares the fifteen fields that ReadExportFile fills, with exact == on the floating ones, so
// round-trip tests need values that survive formatting and StrToFloatDot unchanged.
bool SameRow(const app::THistoryItem& a, const app::THistoryItem& b) {
    return a.Time == b.Time && a.TRANS_TYPE == b.TRANS_TYPE && a.BATCH == b.BATCH &&
           a.E_METAL == b.E_METAL && a.WEIGHT == b.WEIGHT && a.TO_FROM_NUMBER == b.TO_FROM_NUMBER &&
           a.TO_FROM_NAME == b.TO_FROM_NAME && a.ENTERED_AMOUNT == b.ENTERED_AMOUNT &&
           a.ENTERED_CURRENCY == b.ENTERED_CURRENCY && a.RATE == b.RATE && a.MEMO == b.MEMO &&
           a.PAYEE_NAME == b.PAYEE_NAME && a.PAYEE_ADDRESS == b.PAYEE_ADDRESS &&
           a.REDEMPTION_INFO == b.REDEMPTION_INFO && a.MERCHANT_REF_NUMBER == b.MERCHANT_REF_NUMBER;
}

std::vector<app::TStringArray> ReadTabRecords(const std::string& text) {
    std::vector<app::TStringArray> records;
    app::TStringArray record;
    std::string field;
    size_t i = 0;
    while (i < text.size()) {
        // A quote opens a quoted section only at the start of a field, and quotes in mid-field are
        // plain characters. After the closing quote, parsing goes on unquoted, so "a""b"c becomes
        // a"bc.
        if (field.empty() && text[i] == '"') {
            ++i;
            while (i < text.size()) {
                // An unterminated quote takes the rest of the text into the field.
                if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    break;
                } else {
                    field += text[i++];
                }
            }
            continue;
        }
        if (text[i] == '\t') {
            record.push_back(field);
            field.clear();
            ++i;
        } else if (text.compare(i, 2, "\r\n") == 0) {
            record.push_back(field);
            field.clear();
            records.push_back(record);
            record.clear();
            i += 2;
        } else {
            field += text[i++];
        }
    }
    // Flushes a last record that has no trailing CR LF; text ending in CR LF leaves both empty, so
    // no empty record is added.
    if (!field.empty() || !record.empty()) {
        record.push_back(field);
        records.push_back(record);
    }
    return records;
}

app::THistory ReadExportFile(const std::string& text, int32_t zoneOffset) {
    app::THistory rows;
    const auto records = ReadTabRecords(text);
    // k starts at 1 to skip the header record; short records are dropped without notice.
    for (size_t k = 1; k < records.size(); ++k) {
        const app::TStringArray& f = records[k];
        if (f.size() < 15) continue;
        app::THistoryItem r;
        // "yyyy.mm.dd hh:nn:00"
        const std::string& t = f[0];
        // Fixed positions of "yyyy.mm.dd hh:nn:ss" are passed in month, day, year order; a time
        // shorter than 17 characters makes substr throw std::out_of_range. Subtracting zoneOffset
        // undoes the offset the file was written with.
        r.Time = app::EncodeServiceTime(t.substr(5, 2), t.substr(8, 2), t.substr(0, 4),
                                        t.substr(11, 2), t.substr(14, 2), t.substr(17, 2), "") -
                 zoneOffset;
        r.TRANS_TYPE = f[1];
        r.BATCH = f[2];
        r.E_METAL = f[3];
        r.WEIGHT = app::StrToFloatDot(f[4]);
        r.TO_FROM_NUMBER = f[5];
        r.TO_FROM_NAME = f[6];
        r.ENTERED_AMOUNT = app::StrToFloatDot(f[7]);
        r.ENTERED_CURRENCY = f[8];
        r.RATE = app::StrToFloatDot(f[9]);
        r.MEMO = f[10];
        r.PAYEE_NAME = f[11];
        r.PAYEE_ADDRESS = f[12];
        r.REDEMPTION_INFO = f[13];
        r.MERCHANT_REF_NUMBER = f[14];
        rows.push_back(r);
    }
    return rows;
}

// The pid plus a random suffix makes the names distinct; a name already taken makes
// create_directory return false, and the loop tries a new suffix.
std::filesystem::path MakeTempDir(const std::string& tag) {
    std::random_device rd;
    for (;;) {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("maravel-" + tag + "-" + std::to_string(getpid()) + "-" +
                          std::to_string(rd()));
        if (std::filesystem::create_directory(dir)) return dir;
    }
}

std::string PathOf(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

TStandin::TStandin(const std::string& fault) {
    // Only this fixed interpreter path is tried; when it is absent, FHavePython stays false so a
    // test can skip instead of fail.
    const char* python = "/usr/bin/python3";
    if (access(python, X_OK) != 0) {
        FError = "no /usr/bin/python3";
        return;
    }
    FHavePython = true;
    FDir = MakeTempDir("standin");
    const std::string ready = (FDir / "ready").string();
    const std::string log = (FDir / "requests.log").string();
    FPid = fork();
    if (FPid == 0) {
        // The child sets the module path and its working folder so the -m module is found; exit
        // codes 126 and 127 tell a chdir failure from an exec failure.
        setenv("PYTHONPATH", MARAVEL_SOURCE_DIR, 1);
        if (chdir(MARAVEL_SOURCE_DIR) != 0) _exit(126);
        execl(python, python, "-m", "standin", "--ready-file", ready.c_str(), "--log",
              log.c_str(), "--fault", fault.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (FPid < 0) {
        FError = "fork failed";
        return;
    }
    // Polls every 50 ms for up to 30 s and rereads the whole ready file each pass; a non-numeric
    // port makes atoi return 0, so waiting goes on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(ready);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("HTTP_PORT=", 0) == 0) FHttpPort = std::atoi(line.c_str() + 10);
        if (FHttpPort > 0) return;
        int status = 0;
        // Reaping an early exit sets FPid to -1 so the destructor never signals a pid that was
        // already reaped.
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            FError = "the stand-in ended at start";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // On timeout FPid stays positive, so the destructor still ends the child.
    FError = "the stand-in did not get ready";
}

// Sends SIGTERM, polls for up to 10 s, then falls back to SIGKILL with a blocking wait so no
// zombie is left; remove_all with an error_code keeps the destructor from throwing.
TStandin::~TStandin() {
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(FPid, &status, WNOHANG) != FPid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(FPid, SIGKILL);
                waitpid(FPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!FDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
}

std::string TStandin::Get(const std::string& pathAndQuery) const {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return std::string();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(FHttpPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // HTTP/1.0 with Connection: close makes the server close after answering, which is what
        // ends the recv loop.
        const std::string request = "GET " + pathAndQuery +
                                    " HTTP/1.0\r\nHost: www.quorvel.test\r\n"
                                    "Connection: close\r\n\r\n";
        size_t sent = 0;
        while (sent < request.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; the loop
            // resends after partial writes.
            const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buf[16384];
        for (;;) {
            const ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    close(s);
    // Everything after the first blank line is returned whatever the status code; a failed connect
    // or an answer without headers gives "".
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::vector<std::string> TStandin::RequestLines() const {
    std::vector<std::string> lines;
    std::ifstream in(FDir / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
        // From a line such as ... "GET /p?q HTTP/1.0" 200 this keeps GET /p?q HTTP/1.0; lines
        // without a quoted GET are skipped, and a missing log gives an empty list.
        const size_t open = line.find("\"GET ");
        if (open == std::string::npos) continue;
        const size_t close = line.find('"', open + 1);
        if (close == std::string::npos) continue;
        lines.push_back(line.substr(open + 1, close - open - 1));
    }
    return lines;
}

}  // namespace historytest
