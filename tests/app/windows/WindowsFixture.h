#pragma once
// The windows of the program built once per test, on the offscreen
// platform, with the application's globals reset around each test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core/HTTPThread.h"
#include "app/core/Variables.h"
#include "app/windows/AppWindows.h"
#include "app/windows/UnitAbout.h"
#include "app/windows/UnitLog.h"
#include "app/windows/UnitMain.h"
#include "platform/MainThreadQueue.h"

namespace apptest {

inline QApplication& Application() {
    static int argc = 1;
    static char name[] = "maravel_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        auto* app = new QApplication(argc, argv);
        platform::SetMainThreadWakeHook({});
        return app;
    }();
    return *a;
}

// Pumps Qt events and the main-thread queue until done() or about 5 s.
template <class F>
bool PumpUntil(F done, int ms = 5000) {
    for (int i = 0; i < ms / 5; ++i) {
        QApplication::processEvents();
        platform::PumpMainThreadQueue();
        if (done()) return true;
        QThread::msleep(5);
    }
    return done();
}

// Counts the events of one type that reach an object, while it lives.
class TEventCounter : public QObject {
public:
    TEventCounter(QObject* watched, QEvent::Type type, int& count) : FWatched(watched), FType(type), FCount(count) {
        watched->installEventFilter(this);
    }
    ~TEventCounter() override {
        if (FWatched) FWatched->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWatched && event->type() == FType) ++FCount;
        return false;
    }

private:
    QPointer<QObject> FWatched;
    QEvent::Type FType;
    int& FCount;
};

// A service that is never reached: windows that ask for something when
// shown (the fee calculator's rates) send nothing anywhere.
class TNoServiceClient : public app::IRequestClient {
public:
    void Setup(const app::TThreadParams&) override {}
    void SetCookies(const std::string&) override {}
    std::string Cookies() override { return {}; }
    bool Perform(const platform::TSecureBytes&, const platform::TSecureBytes&) override { return false; }
    std::string ResponseHeaders() override { return {}; }
    std::string ResponseBody() override { return {}; }
    void Abort() override {}
};

// A window that the windows object owns, used like the owning pointer the
// tests once held.
template <class T>
struct TWindowRef {
    T* P = nullptr;
    T* operator->() const { return P; }
    T& operator*() const { return *P; }
    T* get() const { return P; }
    explicit operator bool() const { return P != nullptr; }
};

class WindowsTest : public ::testing::Test {
protected:
    std::unique_ptr<app::TAppWindows> Windows;
    TWindowRef<app::TFormMain> Main;
    TWindowRef<app::TFormAbout> About;
    TWindowRef<app::TFormLog> Log;
    std::filesystem::path Dir;

    // Settings the main window reads at creation (before CreateWindows).
    void SetUp() override {
        Application();
        Dir = std::filesystem::temp_directory_path() /
              ("maravel-win-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Dir);
        app::IniFileName = (Dir / "maravel.ini").string();
        app::Settings.Clear();
        app::CurrentAccount = app::TAccount{};
        for (app::TMetal& m : app::Metals) m.Ounces = m.Grams = 0;
        app::BusyCount = 0;
        app::NotifyBusy = false;
        app::NotifyCounter = 0;
    }
    void CreateWindows() {
        Windows = std::make_unique<app::TAppWindows>();
        Main.P = app::FormMain;
        About.P = app::FormAbout;
        Log.P = app::FormLog;
    }
    void TearDown() override {
        Windows.reset();
        Main.P = nullptr;
        About.P = nullptr;
        Log.P = nullptr;
        app::StopRequests();
        platform::PumpMainThreadQueue();
        app::CurrentAccount = app::TAccount{};
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    QStringList LogLines() const {
        QStringList lines;
        for (int i = 0; i < Log->ListBoxLog->count(); ++i) lines << Log->ListBoxLog->item(i)->text();
        return lines;
    }
    template <class T>
    T* Find(const char* name) const {
        return Main->findChild<T*>(name);
    }
};

}  // namespace apptest
