#pragma once

#include "support/DataFolder.h"
#include "support/FakeClock.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"
#include "support/TestApplication.h"
#include "ui/ZUW_Mobile.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace telvara::test {

// The real main window on an empty data root whose configuration names a free port; message
// boxes are captured instead of shown.
class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    DataFolder data;
    QStringList messages;
    test::FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    std::unique_ptr<TZUW_Mobile> w;
    QString port;

    void SetUp() override {
        data.useAsRoot();
        port = QString::number(test::freePort());
        data.configure({.porta = port, .ipSuperv = "127.0.0.9"});
        TZUW_Mobile::messageHook() = [this](QWidget*, const QString& t) {
            messages << t;
        };
        w = std::make_unique<TZUW_Mobile>(clock, LocaleFormats::brazilian());
        w->createWindows();
        beforeShow();
        w->show();
        QCoreApplication::processEvents();
    }
    // What a test needs in place before the window first shows and gets the focus.
    virtual void beforeShow() {}

    void TearDown() override { w.reset(); }
};

} // namespace telvara::test
