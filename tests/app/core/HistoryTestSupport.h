#pragma once
// Helpers of the history and notifier tests: row comparison, a reader of the
// tab-separated export file, temporary folders and the stand-in service run
// as a child process.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/VarTypes.h"

namespace historytest {

// Every field equal.
bool SameRow(const app::THistoryItem& a, const app::THistoryItem& b);

// Records of a tab-separated text: fields end at TAB, records at CR LF; a
// field starting with '"' runs to the next single '"' (doubled quotes inside
// stand for one) and may hold TABs and line breaks.
std::vector<app::TStringArray> ReadTabRecords(const std::string& text);
// The rows of an export file written with the given zone offset.
app::THistory ReadExportFile(const std::string& text, int32_t zoneOffset);

// A fresh folder under the system's temporary folder.
std::filesystem::path MakeTempDir(const std::string& tag);

// The stand-in service on free loopback ports, stopped by the destructor.
class TStandin {
public:
    // fault: one of the service's faults for tests ("none", "reset-mid-figure", ...).
    explicit TStandin(const std::string& fault = "none");
    ~TStandin();
    TStandin(const TStandin&) = delete;
    TStandin& operator=(const TStandin&) = delete;

    // False when the interpreter the service runs on is absent.
    bool HavePython() const { return FHavePython; }
    // Empty when it started; else why not.
    const std::string& Error() const { return FError; }
    int HttpPort() const { return FHttpPort; }
    // Plain-HTTP GET of a path with query; the answer's body ("" on failure).
    std::string Get(const std::string& pathAndQuery) const;
    // The request lines of the log ("GET /path?query HTTP/1.0"), in order.
    std::vector<std::string> RequestLines() const;

private:
    std::filesystem::path FDir;
    pid_t FPid = -1;
    int FHttpPort = 0;
    std::string FError;
    bool FHavePython = false;
};

// The path and query of an absolute URL ("https://host/p?q" -> "/p?q").
std::string PathOf(const std::string& url);

}  // namespace historytest

using historytest::MakeTempDir;
using historytest::ReadExportFile;
using historytest::ReadTabRecords;
using historytest::SameRow;
