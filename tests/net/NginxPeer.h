#pragma once
// nginx on a free loopback port in a folder of its own, serving the files
// under its "www" folder; stopped when the object goes.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "NetTestUtil.h"

namespace nettest {

class NginxServer {
public:
    // Listen: what follows the address on the listen line (" ssl" or "");
    // Types: the body of the types block; Server: more lines of the server
    // block. Not ready when nginx is not installed.
    NginxServer(const std::string& Listen, const std::string& Types, const std::string& Server)
        : FPort(FreePort()) {
        if (::access("/usr/sbin/nginx", X_OK) != 0) return;
        const std::string d = FDir.Path();
        std::filesystem::create_directories(d + "/www");
        std::filesystem::create_directories(d + "/tmp");
        FDir.Write("nginx.conf",
                   "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                       "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n"
                       " client_body_temp_path " + d + "/tmp/b;\n proxy_temp_path " + d + "/tmp/p;\n"
                       " fastcgi_temp_path " + d + "/tmp/f;\n uwsgi_temp_path " + d + "/tmp/u;\n"
                       " scgi_temp_path " + d + "/tmp/s;\n types { " + Types + " }\n"
                       " server {\n  listen 127.0.0.1:" + std::to_string(FPort) + Listen + ";\n  root " + d +
                       "/www;\n" + Server + " }\n}\n");
        FProc = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"},
            d + "/out.log");
        FReady = WaitForPort(FPort);
    }
    bool Ready() const { return FReady; }
    int Port() const { return FPort; }
    std::string PortText() const { return std::to_string(FPort); }
    // The path of a served file.
    std::string File(const std::string& Name) const { return FDir.File("www/" + Name); }
    std::string Log() const { return FDir.Read("error.log") + FDir.Read("out.log"); }

private:
    TempDir FDir;
    int FPort;
    std::unique_ptr<ChildProcess> FProc;
    bool FReady = false;
};

}  // namespace nettest
