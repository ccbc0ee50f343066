/*
 * Starts tinyproxy or dante as a child process on a port taken from FreePort, with a configuration
 * written into a temporary folder of its own. Each constructor returns early when the program's
 * binary is missing, leaving Ready false; otherwise Ready is whether WaitForPort saw the port
 * open. Dante also keeps in Why a reason a test can print when it skips. FProc is declared after
 * FDir, so it is destroyed first, while the folder and its files still exist.
 */
#pragma once
// Real proxies started by a test on a free loopback port: tinyproxy (HTTP,
// CONNECT tunnel, Basic credentials) and dante (SOCKS 4/5; it needs root).
#include <unistd.h>

#include <memory>
#include <string>

#include "NetTestUtil.h"

namespace nettest {

class TinyProxy {
public:
    explicit TinyProxy(const std::string& auth = "") : FPort(nettest::FreePort()) {
        if (::access("/usr/bin/tinyproxy", X_OK) != 0) return;
        std::string conf = "Port " + std::to_string(FPort) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n"
                           "DisableViaHeader Yes\n";
        if (!auth.empty()) conf += "BasicAuth " + auth + "\n";
        FDir.Write("tinyproxy.conf", conf);
        FProc = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", FDir.File("tinyproxy.conf")},
            FDir.File("tinyproxy.log"));
        FReady = nettest::WaitForPort(FPort);
    }
    bool Ready() const { return FReady; }
    std::string Port() const { return std::to_string(FPort); }

private:
    TempDir FDir;
    int FPort;
    std::unique_ptr<ChildProcess> FProc;
    bool FReady = false;
};

class Dante {
public:
    Dante() : FPort(nettest::FreePort()) {
        if (::access("/usr/sbin/danted", X_OK) != 0) {
            FWhy = "danted is not installed";
            return;
        }
        // clientmethod and socksmethod none take clients without authentication; the two pass
        // rules let loopback clients reach any TCP target.
        FDir.Write("danted.conf", "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(FPort) +
                                      "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                                      "user.privileged: root\nuser.unprivileged: nobody\n"
                                      "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                      "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 protocol: tcp }\n");
        FProc = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/danted", "-f", FDir.File("danted.conf"), "-p", FDir.File("d.pid")},
            FDir.File("danted.log"));
        FReady = nettest::WaitForPort(FPort, 5000);
        // When the port does not open, dante's log goes into Why, so the skip message carries
        // dante's own error.
        if (!FReady) FWhy = "danted did not start (it needs root): " + FDir.Read("danted.log");
    }
    bool Ready() const { return FReady; }
    const std::string& Why() const { return FWhy; }
    std::string Port() const { return std::to_string(FPort); }

private:
    TempDir FDir;
    int FPort;
    std::unique_ptr<ChildProcess> FProc;
    bool FReady = false;
    std::string FWhy;
};

}  // namespace nettest
