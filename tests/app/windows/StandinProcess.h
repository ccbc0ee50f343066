#pragma once
// The stand-in service as a child process on free loopback ports, with its
// own request log in a temporary folder; stopped when the object goes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/Constants.h"
#include "app/core/ServiceReach.h"

// The parent's environment is copied into the child's, apart from any PYTHONPATH entry.
extern char** environ;

namespace apptest {

class TStandinProcess {
public:
    // extra: more options of the service, such as {"--fault", "stall"}.
    explicit TStandinProcess(const std::vector<std::string>& extra = {}) {
        // The process id and a per-process counter that starts at 1 make the folder unique.
        // Parallel test processes, or several instances in one test, therefore never share a log
        // or ready file.
        FDir = std::filesystem::temp_directory_path() /
               ("maravel-standin-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter()));
        std::filesystem::create_directories(FDir);
        const std::string ready = (FDir / "ready").string();
        FLog = (FDir / "standin.log").string();
        // No ports are passed, so the service chooses them itself and reports them only through
        // the ready file.
        std::vector<std::string> args = {"/usr/bin/python3", "-m",     "standin",  "--address", "127.0.0.1",
                                         "--log",            FLog,     "--ready-file", ready};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // The char pointers point into `args` and `env`, so those vectors must stay alive and
        // unchanged until posix_spawn has returned.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // PYTHONPATH is set to the source folder, so `-m standin` loads the module from the source
        // tree. PYTHONDONTWRITEBYTECODE keeps compiled files out of that tree.
        std::vector<std::string> env = {std::string("PYTHONPATH=") + MARAVEL_SOURCE_DIR, "PYTHONDONTWRITEBYTECODE=1"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // On this early return FPid is still -1, so the destructor only removes the folder.
        if (!std::filesystem::exists("/usr/bin/python3")) {
            FError = "no /usr/bin/python3";
            return;
        }
        // posix_spawn reports failure through a nonzero return value. FPid is reset to -1 so the
        // destructor sends no signal.
        if (posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            FPid = -1;
            FError = "could not start the service";
            return;
        }
        // The ready file appears whole (written aside and renamed); a loaded
        // machine may take a while to start the interpreter.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The loop polls every 20 ms. The WNOHANG wait reaps a child that exits early. If the
        // deadline passes, the ready file cannot be opened, the ports stay empty and FError is set
        // below, while FPid still names the child for the destructor.
        while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                FError = "the service ended at start";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(ready);
        std::string line;
        while (std::getline(in, line)) {
            // 10 and 11 are the lengths of the prefixes, so a line `HTTPS_PORT=8443` gives "8443".
            // Ports are kept as strings.
            if (line.rfind("HTTP_PORT=", 0) == 0) FHttpPort = line.substr(10);
            if (line.rfind("HTTPS_PORT=", 0) == 0) FHttpsPort = line.substr(11);
        }
        // Only the HTTP port decides success. The HTTPS port may be left empty without an error
        // being recorded.
        if (FHttpPort.empty()) FError = "the service did not report its ports";
    }
    ~TStandinProcess() {
        // The child gets SIGTERM and then up to 10 s of polling every 10 ms. After that it gets
        // SIGKILL and a blocking wait, so no unreaped child is left.
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(FPid, &status, WNOHANG) != FPid) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(FPid, SIGKILL);
                    ::waitpid(FPid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // The error_code overload keeps the destructor from throwing when the folder cannot be
        // removed.
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    // This reports only that the constructor recorded no error, not that the process is still
    // alive.
    bool Running() const { return FError.empty(); }
    const std::string& Error() const { return FError; }
    const std::string& HttpPort() const { return FHttpPort; }
    const std::string& HttpsPort() const { return FHttpsPort; }
    // Each call reads the whole log again. A missing log gives an empty string.
    std::string RequestLog() const {
        std::ifstream in(FLog);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    static int& Counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path FDir;
    std::string FLog;
    pid_t FPid = -1;
    std::string FHttpPort, FHttpsPort, FError;
};

// The program's service names sent to the running stand-in over HTTPS (our
// TLS, the server verified as the program does), and back to the build's own.
inline void RouteServiceTo(const TStandinProcess& service, const std::string& host = "www.quorvel.test",
                           const std::string& domain = "quorvel.test") {
    app::SetServiceHost(host);
    app::SetServiceDomain(domain);
    // The route is built from the HTTPS port only.
    app::SetServiceRoute(app::TServiceRoute{"127.0.0.1", service.HttpsPort(), false});
}
inline void ResetServiceRoute() {
    app::SetServiceRoute(app::TServiceRoute{});
    app::SetServiceHost("");
    app::SetServiceDomain("");
}

}  // namespace apptest
