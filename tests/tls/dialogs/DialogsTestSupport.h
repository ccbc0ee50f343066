#pragma once
// Offscreen application, a private registry folder per test, modal dialogs
// driven from a timer, and pictures of the dialogs for review.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>

namespace dlgtest {

QApplication& Application();

// Runs Action on the modal dialog once one is open (from the event loop of
// its exec()); a dialog still open after the action is left to the test.
void WhenModal(std::function<void(QDialog*)> Action);

// Saves a picture of w as build/screenshots/<name>.
void SaveGrab(QWidget* w, const char* name);

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string FRegistry;
};

}  // namespace dlgtest
