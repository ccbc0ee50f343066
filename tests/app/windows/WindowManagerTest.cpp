// The windows under a real window manager: openbox on a virtual X display
// (Xvfb), with keys typed through the X server (xdotool) as a user types
// them, and the frames and stacking read back from the X server. Each test
// starts its own display and window manager, then runs itself again as a
// client of that display; a machine without Xvfb, openbox, xdotool or the
// X utilities skips these tests (scripts/deps.sh test installs them). Every
// wait has a time limit, and every process started here is stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include "tests/StdRegex.h"
#include <sstream>

#include "app/windows/UnitBalanceLimitChecker.h"
#include "app/windows/UnitCommissionCalculator.h"
#include "app/windows/UnitHistory.h"
#include "app/windows/UnitMassEdit.h"
#include "app/windows/UnitMassPayment.h"
#include "app/windows/UnitSpend.h"
#include "tests/app/windows/WindowsFixture.h"

extern char** environ;

using namespace app;

namespace {

const char* const ChildVariable = "MARAVEL_WM_CHILD";
bool InChild() { return std::getenv(ChildVariable) != nullptr; }

std::string FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return {};
}

// Waits up to ms for process pid to end; its exit status in status.
bool WaitExit(pid_t pid, int ms, int* status = nullptr) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, ms);
        ::close(fd);
    }
    int s = 0;
    if (::waitpid(pid, &s, WNOHANG) != pid) return false;
    if (status) *status = s;
    return true;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!WaitExit(pid, 3000)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Starts args with the caller's environment and set over it; the output
// goes to out (a file name; none: nowhere). Open descriptors are inherited.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& set, const std::string& out = {}) {
    std::vector<std::string> env = set;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (const std::string& s : set) replaced |= v.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
        if (!replaced) env.push_back(v);
    }
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string sink = out.empty() ? "/dev/null" : out;
    posix_spawn_file_actions_addopen(&actions, 1, sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Pumps the program's events until done() or ms have passed (done() may be
// slow: it asks the X server through its tools).
template <class F>
bool Within(F done, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        platform::PumpMainThreadQueue();
        ::poll(nullptr, 0, 5);
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a tool of the X display to its end (at most ms) and returns what it
// printed.
std::string RunTool(const std::vector<std::string>& args, const std::vector<std::string>& set = {}, int ms = 10000) {
    char name[] = "/tmp/maravel-wm-out-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return {};
    ::close(fd);
    const pid_t pid = Spawn(args, set, name);
    if (pid > 0 && !WaitExit(pid, ms)) Stop(pid);
    std::string out = ReadFile(name);
    ::unlink(name);
    return out;
}

// A virtual X display with openbox managing it, for as long as it lives.
class TXSession {
public:
    TXSession(int width, int height) {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"})
            if (FindTool(tool).empty()) {
                FWhy = std::string(tool) + " is not installed (scripts/deps.sh test installs it)";
                return;
            }
        // Xvfb picks a free display and writes its number to the pipe once
        // it takes clients.
        int fds[2];
        if (::pipe(fds) != 0) {
            FWhy = "no pipe";
            return;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        FXvfb = Spawn({FindTool("Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
                      {});
        ::close(fds[1]);
        std::string number;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            char c = 0;
            if (::poll(&p, 1, 20000) <= 0 || ::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (FXvfb <= 0 || number.empty()) {
            FWhy = "Xvfb did not start";
            return;
        }
        Display = ":" + number;
        FOpenbox = Spawn({FindTool("openbox"), "--sm-disable"}, {"DISPLAY=" + Display});
        // Openbox names itself on the root window once it manages the screen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (RunTool({FindTool("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"}, {"DISPLAY=" + Display})
                    .find("window id") != std::string::npos)
                return;
            ::poll(nullptr, 0, 50);
        }
        FWhy = "openbox did not start";
    }
    ~TXSession() {
        Stop(FOpenbox);
        Stop(FXvfb);
    }
    bool Ready() const { return FWhy.empty(); }
    const std::string& Why() const { return FWhy; }
    std::string Display;

private:
    pid_t FXvfb = -1, FOpenbox = -1;
    std::string FWhy;
};

std::string HexId(WId id) {
    std::stringstream s;
    s << "0x" << std::hex << id;
    return s.str();
}

// Runs the current test again in a process of its own on a new display
// under openbox; it must pass there. Returns why it could not run (the test
// is then skipped), else empty.
std::string RunUnderWindowManager(int width = 1024, int height = 768) {
    TXSession x(width, height);
    if (!x.Ready()) return x.Why();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const std::string out = (std::filesystem::temp_directory_path() /
                             ("maravel-wm-" + std::to_string(::getpid()) + "-" + info->name() + ".log"))
                                .string();
    const char* asan = std::getenv("ASAN_OPTIONS");
    const pid_t pid = Spawn({"/proc/self/exe", "--gtest_filter=" + name},
                            {"DISPLAY=" + x.Display, "QT_QPA_PLATFORM=xcb", std::string(ChildVariable) + "=1",
                             // The X libraries keep what they allocate until exit.
                             std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                                 "detect_leaks=0"},
                            out);
    EXPECT_GT(pid, 0);
    int status = -1;
    const bool ended = pid > 0 && WaitExit(pid, 120000, &status);
    if (!ended) Stop(pid);
    const std::string log = ReadFile(out);
    std::filesystem::remove(out);
    EXPECT_TRUE(ended) << "the run under openbox did not end in time:\n" << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    return {};
}

class UnderWindowManager : public apptest::WindowsTest {
protected:
    void SetUp() override {
        if (!InChild()) return;
        WindowsTest::SetUp();
        SetRequestClientFactory([] { return std::make_unique<apptest::TNoServiceClient>(); });
    }
    void TearDown() override {
        if (!InChild()) return;
        Within([] { return RunningRequests() == 0; });
        WindowsTest::TearDown();
        SetRequestClientFactory({});
    }
    static std::string Hex(WId id) { return HexId(id); }
    // Keys typed through the X server to the window that has the focus; the
    // program takes them while xdotool types.
    static bool Type(const std::vector<std::string>& args) {
        std::vector<std::string> all = {FindTool("xdotool")};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = Spawn(all, {});
        int status = -1;
        const bool ended = Within([&] { return WaitExit(pid, 0, &status); }, 20000);
        if (!ended) Stop(pid);
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // A window's frame as the X server has it: the client area's place and
    // size, and the frame extents that the window manager set.
    static QRect XFrame(const QWidget& w) {
        const std::string info = RunTool({FindTool("xwininfo"), "-id", Hex(w.winId())});
        const std::string extents = RunTool({FindTool("xprop"), "-id", Hex(w.winId()), "_NET_FRAME_EXTENTS"});
        auto field = [&](const char* label) {
            std::smatch m;
            return std::regex_search(info, m, std::regex(std::string(label) + ":\\s*(-?\\d+)")) ? std::stoi(m[1]) : 0;
        };
        std::smatch e;
        if (!std::regex_search(extents, e, std::regex("= (\\d+), (\\d+), (\\d+), (\\d+)"))) return {};
        const QRect client(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                           field("Height"));
        return client.marginsAdded(QMargins(std::stoi(e[1]), std::stoi(e[3]), std::stoi(e[2]), std::stoi(e[4])));
    }
    // The managed windows from bottom to top.
    static std::vector<WId> XStacking() {
        const std::string out = RunTool({FindTool("xprop"), "-root", "_NET_CLIENT_LIST_STACKING"});
        std::vector<WId> ids;
        const std::regex hex("0x[0-9a-fA-F]+");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), hex); it != std::sregex_iterator(); ++it)
            ids.push_back(static_cast<WId>(std::stoull(it->str(), nullptr, 16)));
        return ids;
    }
    static std::string Text(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }
    static bool Framed(const QWidget& w) { return w.windowHandle() && !w.windowHandle()->frameMargins().isNull(); }
    static bool Active(QWidget* w) { return QApplication::activeWindow() == w; }
    // Runs act inside the modal loop of dialog once it is up and has the
    // keys.
    static void WhenActive(QWidget* dialog, std::function<void()> act) {
        auto* timer = new QTimer(dialog);
        QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, act] {
            if (!Active(dialog)) return;
            timer->stop();
            timer->deleteLater();
            act();
        });
        timer->start(10);
    }
    void ShowMassPayment() {
        CurrentAccount.Number = "1234567";
        CreateWindows();
        Main->show();
        FormMassPayment->SetRows({});
        Main->Masspayment1->trigger();
        ASSERT_TRUE(Within([] { return Active(FormMassPayment) && Framed(*FormMassPayment); }, 15000))
            << "the mass-payment window never had the focus";
    }
};

}  // namespace

// A window saved far off the screen, the checker at its first opening and a
// window placed above and left of the screen end with title bar and borders
// inside the screen once openbox has framed them (the frame as the X server
// has it).
TEST_F(UnderWindowManager, WindowsEndWithTheirFrameInsideTheScreen) {
    if (!InChild()) {
        for (const QSize screen : {QSize(1280, 800), QSize(1024, 768)})
            if (const std::string why = RunUnderWindowManager(screen.width(), screen.height()); !why.empty())
                GTEST_SKIP() << why;
        return;
    }
    Settings.SetValue("Left", "50000");
    Settings.SetValue("Top", "40000");
    CurrentAccount.Number = "1234567";
    CreateWindows();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Main->show();
    Main->Balancelimitchecker1->trigger();
    FormMassPayment->move(area.topLeft() - QPoint(300, 200));
    Main->Masspayment1->trigger();
    for (QWidget* w : {static_cast<QWidget*>(Main.get()), static_cast<QWidget*>(FormBalanceLimitChecker),
                       static_cast<QWidget*>(FormMassPayment)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        ASSERT_TRUE(Within([&] { return Framed(*w); }, 15000)) << "openbox framed no window";
        EXPECT_TRUE(Within([&] { return area.contains(XFrame(*w)); }, 5000))
            << Text(XFrame(*w)) << " in " << Text(area);
    }
}

// "Add new" (Insert) opens the line editor above the mass-payment window,
// which stays on top of the others: the editor is its transient, stacked
// above it, and takes the keys (Escape closes it).
TEST_F(UnderWindowManager, LineEditorOpensAboveTheMassPaymentWindow) {
    if (!InChild()) {
        if (const std::string why = RunUnderWindowManager(); !why.empty()) GTEST_SKIP() << why;
        return;
    }
    ShowMassPayment();
    bool seen = false;
    WhenActive(FormMassEdit, [&] {
        seen = true;
        const WId editor = FormMassEdit->winId(), owner = FormMassPayment->winId();
        const std::vector<WId> stack = XStacking();
        const auto e = std::find(stack.begin(), stack.end(), editor), o = std::find(stack.begin(), stack.end(), owner);
        EXPECT_TRUE(e != stack.end() && o != stack.end() && e > o) << "the editor is below the mass-payment window";
        EXPECT_NE(RunTool({FindTool("xprop"), "-id", Hex(editor), "WM_TRANSIENT_FOR"}).find(Hex(owner)), std::string::npos);
        EXPECT_TRUE(Type({"key", "Escape"}));
        if (!Within([] { return !FormMassEdit->isVisible(); }, 5000)) {
            ADD_FAILURE() << "Escape did not reach the editor";
            FormMassEdit->reject();
        }
    });
    ASSERT_TRUE(Type({"key", "Insert"}));
    EXPECT_TRUE(Within([&] { return seen && !FormMassEdit->isVisible(); }, 20000));
}

// A path typed whole into "Open list" and taken with Return, the way a user
// types it: the list is read, and the next key (Ctrl+A) reaches the
// mass-payment window at once.
TEST_F(UnderWindowManager, KeysReachTheMassPaymentWindowAfterOpenList) {
    if (!InChild()) {
        if (const std::string why = RunUnderWindowManager(); !why.empty()) GTEST_SKIP() << why;
        return;
    }
    const std::string path = (Dir / "payments.csv").string();
    std::ofstream(path, std::ios::binary) << "2345678\t1\tUSD\tGold\r\n3456789\t2\tEUR\tSilver\r\n";
    std::ofstream((Dir / "payments-old.csv").string(), std::ios::binary) << "";
    ShowMassPayment();
    WhenActive(FormMassPayment->OpenDialog, [&] {
        EXPECT_TRUE(Type({"type", "--delay", "30", path}));
        EXPECT_TRUE(Type({"key", "Return"}));
    });
    ASSERT_TRUE(Type({"key", "ctrl+o"}));
    ASSERT_TRUE(Within([] { return FormMassPayment->Rows().size() == 2; }, 20000)) << "the list was not read";
    ASSERT_TRUE(Within([] { return !FormMassPayment->OpenDialog->isVisible(); }, 5000));
    EXPECT_TRUE(Type({"key", "ctrl+a"}));
    EXPECT_TRUE(Within([] { return FormMassPayment->SelectedRows().size() == 2; }, 5000))
        << "Ctrl+A did not reach the mass-payment window";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

namespace {

// The window states the window manager has set on a window
// (_NET_WM_STATE) and whether it holds it iconic (WM_STATE).
std::string XStates(const QWidget& w) {
    return RunTool({FindTool("xprop"), "-id", HexId(w.winId()), "_NET_WM_STATE"});
}
bool XIconic(const QWidget& w) {
    return RunTool({FindTool("xprop"), "-id", HexId(w.winId()), "WM_STATE"}).find("Iconic") !=
           std::string::npos;
}

}  // namespace

// Spend opened from a main window near the bottom of the screen, then
// "Additional" ticked: the window grows, and is fitted again, so its frame
// (Ok and Cancel with it) stays inside the screen.
TEST_F(UnderWindowManager, AWindowThatGrowsIsFittedAgain) {
    if (!InChild()) {
        if (const std::string why = RunUnderWindowManager(); !why.empty()) GTEST_SKIP() << why;
        return;
    }
    CurrentAccount.Number = "1234567";
    CreateWindows();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Main->show();
    ASSERT_TRUE(Within([&] { return Framed(*Main) && area.contains(XFrame(*Main)); }, 15000));
    Main->move(area.left() + 100, area.bottom() - Main->frameGeometry().height() - 10);
    ASSERT_TRUE(Within([&] { return XFrame(*Main).bottom() > area.bottom() - 40; }, 5000)) << Text(XFrame(*Main));
    bool seen = false;
    WhenActive(FormSpend, [&] {
        seen = true;
        // The frame is known and the showing's fit is done.
        EXPECT_TRUE(Within([&] { return Framed(*FormSpend) && area.contains(XFrame(*FormSpend)); }, 15000));
        Within([] { return false; }, 300);
        const int before = XFrame(*FormSpend).height();
        FormSpend->CheckBoxAdditional->click();
        EXPECT_TRUE(Within([&] { return XFrame(*FormSpend).height() > before; }, 5000)) << "the window did not grow";
        EXPECT_TRUE(Within([&] { return area.contains(XFrame(*FormSpend)); }, 5000))
            << Text(XFrame(*FormSpend)) << " in " << Text(area);
        FormSpend->CheckBoxAdditional->setChecked(false);
        FormSpend->reject();
    });
    Main->Spend1->trigger();
    EXPECT_TRUE(seen) << "the spend window never had the focus";
}

// The tool windows stay above the main window, but a modal window, a
// message box and a file dialog open above them, as the X server stacks
// them, so nothing the user must answer is hidden under a tool window.
TEST_F(UnderWindowManager, ModalWindowsComeAboveTheToolWindows) {
    if (!InChild()) {
        if (const std::string why = RunUnderWindowManager(); !why.empty()) GTEST_SKIP() << why;
        return;
    }
    ShowMassPayment();
    Main->Balancelimitchecker1->trigger();
    ASSERT_TRUE(Within([] { return Active(FormBalanceLimitChecker) && Framed(*FormBalanceLimitChecker); }, 15000));
    const std::vector<QWidget*> tools = {FormMassPayment, FormBalanceLimitChecker};
    auto position = [](const std::vector<WId>& stack, const QWidget* w) {
        return std::find(stack.begin(), stack.end(), w->winId()) - stack.begin();
    };
    auto toolsAboveMain = [&] {
        const std::vector<WId> stack = XStacking();
        for (const QWidget* tool : tools)
            EXPECT_GT(position(stack, tool), position(stack, Main.get())) << tool->objectName().toStdString();
    };
    toolsAboveMain();
    struct Case {
        const char* Name;
        std::function<void()> Open;  // returns when the modal window is closed
    } const cases[] = {
        {"the about box", [&] { Main->About1->trigger(); }},
        {"a message box", [&] { Main->OnError("A message."); }},
        {"the open dialog", [] { FormMassPayment->Open1Click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !Active(modal) || !Framed(*modal)) return;
            poll.stop();
            seen = true;
            Within([] { return false; }, 200);
            const std::vector<WId> stack = XStacking();
            const auto at = position(stack, modal);
            EXPECT_LT(at, static_cast<std::ptrdiff_t>(stack.size())) << "not among the managed windows";
            for (const QWidget* tool : tools)
                EXPECT_GT(at, position(stack, tool)) << "under " << tool->objectName().toStdString();
            modal->close();
        });
        poll.start();
        c.Open();
        EXPECT_TRUE(seen) << "the modal window never had the focus";
        toolsAboveMain();
    }
}

// Minimized, then its command again: each window comes back in the state
// it had (the maximized mass-payment window maximized), raised and with
// the focus.
TEST_F(UnderWindowManager, CommandsBringBackMinimizedWindows) {
    if (!InChild()) {
        if (const std::string why = RunUnderWindowManager(); !why.empty()) GTEST_SKIP() << why;
        return;
    }
    CurrentAccount.Number = "1234567";
    CreateWindows();
    Main->show();
    FormMassPayment->SetRows({});
    struct Case {
        QWidget* Window;
        QAction* Command;
        bool Maximized;
    } const cases[] = {
        {FormMassPayment, Main->Masspayment1, true},
        {FormBalanceLimitChecker, Main->Balancelimitchecker1, false},
        {FormCommissionCalculator, Main->Commissioncalculator2, false},
        {FormHistory, Main->History1, false},
    };
    for (const Case& c : cases) {
        QWidget& w = *c.Window;
        SCOPED_TRACE(w.objectName().toStdString());
        c.Command->trigger();
        ASSERT_TRUE(Within([&] { return Active(&w) && Framed(w); }, 15000)) << "never shown";
        if (c.Maximized) {
            w.showMaximized();
            ASSERT_TRUE(Within([&] { return XStates(w).find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos; }));
        }
        ASSERT_TRUE(Type({"windowminimize", Hex(w.winId())}));
        ASSERT_TRUE(Within([&] { return XIconic(w) && w.isMinimized(); })) << "openbox did not minimize it";
        c.Command->trigger();
        EXPECT_TRUE(Within([&] { return !XIconic(w) && XStates(w).find("_NET_WM_STATE_HIDDEN") == std::string::npos; }))
            << XStates(w);
        EXPECT_TRUE(Within([&] { return Active(&w); })) << "it has not the focus";
        if (c.Maximized) {
            EXPECT_NE(XStates(w).find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << XStates(w);
        }
        w.hide();
    }
}
