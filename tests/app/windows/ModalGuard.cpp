// A modal window that a test opens and nobody answers would hold the test
// for ever inside its exec(). The guard watches the modal window on top and,
// once the same one has been open for a long while, reports a failure and
// closes it so the test goes on and ends.
#include "ModalGuard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include "WindowsFixture.h"

namespace apptest {

namespace {

class TModalGuard : public QObject {
public:
    explicit TModalGuard(int limitMs) : QObject(&Application()), FLimitMs(limitMs) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { Check(); });
        timer->start(250);
    }

private:
    void Check() {
        QWidget* w = QApplication::activeModalWidget();
        if (w != FWatched.data()) {
            FWatched = w;
            FSince.start();
            return;
        }
        if (!w || FSince.elapsed() < FLimitMs) return;
        ADD_FAILURE() << "a modal window was left open: \"" << w->windowTitle().toStdString() << "\" ("
                      << w->metaObject()->className() << ")";
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
        FWatched = nullptr;
    }

    int FLimitMs;
    QPointer<QWidget> FWatched;
    QElapsedTimer FSince;
};

class TModalGuardListener : public ::testing::EmptyTestEventListener {
public:
    explicit TModalGuardListener(int limitMs) : FLimitMs(limitMs) {}
    void OnTestStart(const ::testing::TestInfo&) override {
        if (!FGuard) FGuard = new TModalGuard(FLimitMs);  // owned by the application
    }

private:
    int FLimitMs;
    TModalGuard* FGuard = nullptr;
};

}  // namespace

void InstallModalGuard(int limitMs) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TModalGuardListener(limitMs));
}

}  // namespace apptest
