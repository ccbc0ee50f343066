// The built program started as a user starts it, offscreen, against the
// stand-in: it comes up with its main window, closes when asked from
// outside (SIGTERM, SIGINT, SIGHUP) even with "Confirm exit" on, exits with
// 0 and rewrites its settings file with the window's position, keeping
// every other setting and leaving the accounts file alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/app/windows/StandinProcess.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The signals a process catches, from its status ("SigCgt:" in hex).
bool Catches(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

}  // namespace

TEST(ProgramRun, StartsOffscreenClosesWhenAskedAndSavesTheWindowPosition) {
    if (!fs::exists(MARAVEL_PROGRAM)) GTEST_SKIP() << "the program is not built";
    apptest::TStandinProcess service;
    ASSERT_TRUE(service.Running()) << service.Error();
    // "Confirm exit" is on: a request to end from outside is not asked (a
    // question nobody answers would keep the program running).
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));

        // The program in a folder of its own, with its pictures and languages.
        const fs::path dir = fs::temp_directory_path() / ("maravel-run-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(MARAVEL_PROGRAM, dir / "maravel");
        for (const char* data : {"images", "lang"})
            fs::copy(fs::path(MARAVEL_SOURCE_DIR) / "data" / data, dir / data, fs::copy_options::recursive);
        const std::string settings =
            "Left=37\r\nTop=45\r\nCurrency=EUR\r\nLanguage=German\r\nVerifyCertificate=1\r\nNotifyPeriod=5\r\n"
            "ProxyHost=proxy.local\r\nConfirmExit=1\r\n";
        std::ofstream(dir / "maravel.ini", std::ios::binary) << settings;
        const std::string accounts = "1234567;\r\n2345678;\r\n";
        std::ofstream(dir / "maravel.acc", std::ios::binary) << accounts;

        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                        "MARAVEL_SERVICE_HOST=www.quorvel.test",
                                        "MARAVEL_SERVICE_DOMAIN=quorvel.test",
                                        "MARAVEL_SERVICE_ADDRESS=127.0.0.1",
                                        "MARAVEL_SERVICE_PORT=" + service.HttpsPort(),
                                        "HOME=" + dir.string(),
                                        "XDG_CONFIG_HOME=" + (dir / "xdg").string()};
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QT_", 0) != 0 && v.rfind("MARAVEL_", 0) != 0 && v.rfind("HOME=", 0) != 0 &&
                v.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(v);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = (dir / "maravel").string();
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()), 0);

        // Up and running its message loop with the main window: from then on it
        // takes the request to end as a close of the main window.
        int status = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Catches(pid, SIGTERM) && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(ended) << "the program ended at start, status " << status;
        ASSERT_TRUE(Catches(pid, SIGTERM) && Catches(pid, SIGINT) && Catches(pid, SIGHUP))
            << "the program did not come up";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, signal);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                FAIL() << "the program did not end when asked";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);

        // The settings file: the position the window opened at, every setting
        // as it was, and the history window's query fields of the exit
        // sequence; the accounts file is not written at exit.
        const std::string written = ReadFile(dir / "maravel.ini");
        for (const char* line : {"Left=37\r\n", "Top=45\r\n", "Currency=EUR\r\n", "Language=German\r\n",
                                 "VerifyCertificate=1\r\n", "NotifyPeriod=5\r\n", "ProxyHost=proxy.local\r\n",
                                 "ConfirmExit=1\r\n", "HistoryFrom=", "HistoryPaymentsMade="})
            EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
        EXPECT_EQ(ReadFile(dir / "maravel.acc"), accounts);
        EXPECT_FALSE(fs::exists(dir / "xdg" / "maravel")) << "nothing is written outside the program's folder";
        fs::remove_all(dir);
    }
}
