#pragma once

#include "core/ConfigRecord.h"
#include "core/DataRoot.h"
#include "core/TableConnection.h"
#include "support/FakeClock.h"
#include "support/FreePort.h"
#include "support/TestApplication.h"
#include "ui/ZUW_Mobile.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace telvara::test {

// The real main window on an empty data root whose configuration names a free port; message
// boxes are captured instead of shown.
class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    QTemporaryDir root;
    QStringList messages;
    test::FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    std::unique_ptr<TZUW_Mobile> w;
    QString port;

    void SetUp() override {
        qputenv("TELVARA_ROOT", root.path().toLocal8Bit());
        port = QString::number(test::freePort());
        {
            TableConnection bd;
            bd.open(DataRoot::databaseFile(), "Bd_Valores");
            ConfigRecord cfg(bd.table());
            cfg.createIfMissing();
            cfg.setPortaAndIPSuperv(port, "127.0.0.9");
        }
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

    void TearDown() override {
        w.reset();
        qunsetenv("TELVARA_ROOT");
    }
};

} // namespace telvara::test
