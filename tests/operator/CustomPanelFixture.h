#pragma once

#include "core/ConfigRecord.h"
#include "core/TableConnection.h"
#include "operator/CustomPanel.h"
#include "points/PointTable.h"
#include "records/EventLog.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <vector>

namespace telvara::test {

// Records what the panel's rules ask of the window.
class RecorderPanel : public CustomPanelUi {
public:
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
    QTemporaryDir dir;
    QString file = dir.filePath("Bd");
    TableConnection bd;
    PointTable table;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    EventLog log{clock, LocaleFormats::brazilian()};
    RecorderPanel ui;
    CustomPanel panel{ui, table, log, bd};

    CustomPanelFixture() {
        bd.open(file, "Bd_Valores");
        ConfigRecord(bd.table()).createIfMissing();
        log.open(file);
    }

    struct Point {
        QString ns, io, local, tipo, senha;
        bool exibir = true;
    };
    void storePoint(const Point& p) {
        TableCursor& t = bd.table();
        t.insert();
        t.setText("Ns", p.ns);
        t.setText("NumeroIO", p.io);
        t.setText("Local", p.local);
        t.setText("Tipo", p.tipo);
        t.setText("Senha_conecta", p.senha);
        t.setBoolean("Exibir", p.exibir);
        t.post();
    }

    // One row as a registration and the stored settings leave it; returns its number.
    int addRow(const QString& ns, const QString& io, const QString& tipo, const QString& stLido,
               const QString& senha = {}, const QString& nome = "Ponto") {
        auto l = table.lock();
        const int r = table.Total_disp++;
        const std::pair<int, QString> cells[] = {
            {col::Numero, ns},   {col::IP, "127.0.0.1"}, {col::IO, io},
            {col::Tipo, tipo},   {col::StLido, stLido},  {col::StCom, stLido},
            {col::Senha, senha}, {col::Nome, nome},      {col::Evento, "Conectado"}};
        for (const auto& [c, v] : cells)
            table.setCell(c, r, v);
        return r;
    }
    void set(int column, int row, const QString& v) {
        auto l = table.lock();
        table.setCell(column, row, v);
    }
    QString cell(int column, int row) {
        auto l = table.lock();
        return table.cell(column, row);
    }
    void resetTable() {
        auto l = table.lock();
        table.reset(kColumns - 1);
    }
    void framesArrived(bool arrived = true) {
        auto l = table.lock();
        table.TimerAtualizaGrid_Enabled = arrived;
    }
    // Description and name of every "Comando" record in the event log.
    std::vector<QStringList> commandEvents() {
        SQLite::Database db(file.toStdString());
        SQLite::Statement q(db, "SELECT Descricao, Nome FROM BD_Eventos WHERE Tipo_evento LIKE "
                                "'Comando%' ORDER BY rowid");
        std::vector<QStringList> out;
        while (q.executeStep())
            out.push_back({QString::fromStdString(q.getColumn(0).getString()),
                           QString::fromStdString(q.getColumn(1).getString())});
        return out;
    }
};

} // namespace telvara::test
