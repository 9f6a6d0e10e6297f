/*
 * Test double and fixture for CustomPanel. RecorderPanel stands in for the window and only records
 * what the panel asks of it, for the tests to compare. CustomPanelFixture wires a database in a
 * temporary folder, a point table, an event log on a fixed clock, a CommandGate over table and
 * log, and the panel over all of them. Helpers add rows, set and read cells under the table lock,
 * mark status frames as arrived and read back the command events.
 */
#pragma once

#include "core/ConfigRecord.h"
#include "core/TableConnection.h"
#include "operator/CustomPanel.h"
#include "points/PointTable.h"
#include "records/EventLog.h"
#include "support/DataFolder.h"
#include "support/FakeClock.h"
#include "support/PointRows.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvara::test {

// Records what the panel's rules ask of the window.
class RecorderPanel : public CustomPanelUi {
public:
    // Starts as the legend, the text the panel shows at rest, so a test that changes nothing can
    // compare against it.
    QString statusLine = kPanelLegend;
    int beeps = 0;
    QStringList messages;
    bool listEnabled = true;
    bool timer1 = false, timerConfRet = false;
    int commandPasswordDialogShown = 0;

    void setStatusLine(const QString& text) override { statusLine = text; }
    void beep() override { ++beeps; }
    void ShowMsg(const QString& text) override { messages << text; }
    void setListEnabled(bool enabled) override { listEnabled = enabled; }
    // Only Timer1 maps to timer1. Any other PainelTimer value sets timerConfRet, and stopTimer
    // mirrors this.
    void startTimer(PainelTimer t) override {
        (t == PainelTimer::Timer1 ? timer1 : timerConfRet) = true;
    }
    void stopTimer(PainelTimer t) override {
        (t == PainelTimer::Timer1 ? timer1 : timerConfRet) = false;
    }
    void showCommandPasswordDialog() override { ++commandPasswordDialogShown; }
};

// The panel's rules over a database in a temporary folder, a point table and the event log.
class CustomPanelFixture : public ::testing::Test {
protected:
    DataFolder data;
    QString file = data.database();
    TableConnection bd;
    PointTable table;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    EventLog log{clock, LocaleFormats::brazilian()};
    RecorderPanel ui;
    CommandGate gate{table, log};
    // Members are built top to bottom, so the clock, table, log and gate exist before the panel
    // that takes them.
    CustomPanel panel{ui, table, gate, log, bd};

    // bd and log open the same file, so the panel's stored settings and the command events share
    // one database.
    CustomPanelFixture() {
        data.configure();
        bd.open(file, "Bd_Valores");
        log.open(file);
    }

    void storePoint(const StoredPoint& p) { test::storePoint(bd.table(), p); }

    // One row as a registration and the stored settings leave it; returns its number.
    int addRow(const QString& ns, const QString& io, const QString& tipo, const QString& stLido,
               const QString& senha = {}, const QString& nome = "Ponto") {
        return appendRow(
            table,
            {.numero = ns, .io = io, .stLido = stLido, .tipo = tipo, .nome = nome, .senha = senha});
    }
    void set(int column, int row, const QString& v) { setLockedCell(table, column, row, v); }
    QString cell(int column, int row) { return lockedCell(table, column, row); }
    void resetTable() {
        auto l = table.lock();
        table.reset(kColumns - 1);
    }
    void framesArrived(bool arrived = true) {
        auto l = table.lock();
        // TimerAtualizaGrid_Enabled marks that status frames have arrived. While it is false a
        // click answers Aguarde, as the first click case shows.
        table.TimerAtualizaGrid_Enabled = arrived;
    }
    // Description and name of every "Comando" record in the event log.
    std::vector<QStringList> commandEvents() {
        // Tipo_evento is matched by the prefix Comando, so other kinds of event in the log are not
        // counted.
        return sqlRows(file, "SELECT Descricao, Nome FROM BD_Eventos WHERE Tipo_evento LIKE "
                             "'Comando%' ORDER BY rowid");
    }
};

} // namespace telvara::test
