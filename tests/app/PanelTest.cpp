/*
 * Tests the main window's handlers on Panel: FormShow starting the module server and queuing the
 * start event, manual reset, the password dialog, FormClose, failed start-ups and port changes
 * through ButtonPortaClick. Each test gets a fresh data root whose configuration record names a
 * free port, and a RecorderPanelUi that records status lines, timer intervals, messages and hidden
 * fields instead of showing them. Across the tests, a stopped server is started again on the
 * stored port at the next TimerAtualizaGridTimer tick, except after a failed start-up.
 */
#include "app/Panel.h"
#include "core/DataRoot.h"
#include "net/TcpServer.h"
#include "support/DataFolder.h"
#include "support/FakeClock.h"
#include "support/FreePort.h"
#include "support/PointRows.h"
#include "support/QtPrinters.h"
#include "support/RecorderPanelUi.h"
#include "support/SqlProbe.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace telvara;
using namespace telvara::test;

namespace {

// A panel on an empty data root whose configuration record names a free port.
class PanelHandlers : public ::testing::Test {
protected:
    DataFolder data;
    RecorderPanelUi ui;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    std::unique_ptr<Panel> panel;
    std::uint16_t port = freePort();

    // FormShow is left to each test; the failed start-up test builds its own panels instead.
    PanelHandlers() {
        data.useAsRoot();
        data.configure({.porta = QString::number(port)});
        panel = std::make_unique<Panel>(ui, clock, LocaleFormats::brazilian());
    }
};

} // namespace

TEST_F(PanelHandlers, FormShowStartsTheServerAndRecordsTheStart) {
    panel->FormShow();
    EXPECT_TRUE(panel->server().running());
    EXPECT_EQ(port, panel->server().boundPort());
    EXPECT_EQ(kInitialSenhaSoftware, panel->softwarePassword());
    EXPECT_TRUE(panel->table().TimerNinguemConectou_Enabled);
    EXPECT_TRUE(QDir(data.shutdownReportFolder()).exists());
    EXPECT_TRUE(QDir(data.savedReportFolder()).exists());

    // FormShow only queues the start event; this timer writes it to the log, and its date comes
    // from the fake clock in the Brazilian day/month/year form.
    panel->TimerRegLogTimer();
    const auto& grid = panel->eventLog().grid();
    EXPECT_EQ("Software I/O:", grid.index(0, 1).data().toString());
    EXPECT_EQ("ON", grid.index(0, 2).data().toString());
    EXPECT_EQ("Iniciado", grid.index(0, 3).data().toString());
    EXPECT_EQ("-", grid.index(0, 4).data().toString());
    EXPECT_EQ("-", grid.index(0, 5).data().toString());
    EXPECT_EQ("02/03/2026", grid.index(0, 6).data().toString());
    EXPECT_EQ("Pronto...", grid.index(0, 8).data().toString());
}

TEST_F(PanelHandlers, ResetBeforeAnyFrameStillListensAgainAtTheNextGridTick) {
    panel->FormShow();
    // The reset stops the server, sets TimerOut to 7500 ms and the grid timer to 4000 ms and
    // clears the grid once.
    panel->manualReset();
    EXPECT_FALSE(panel->server().running());
    EXPECT_EQ("Status: Refreshed...", ui.port.status.last());
    EXPECT_EQ(7500, ui.intervals[PanelTimer::TimerOut]);
    EXPECT_EQ(4000, ui.intervals[PanelTimer::TimerAtualizaGrid]);
    EXPECT_EQ(1, ui.gridClears);
    // This tick returns no snapshot, yet it restarts the listener on the same stored port.
    EXPECT_FALSE(panel->TimerAtualizaGridTimer().has_value());
    EXPECT_TRUE(panel->server().running());
    EXPECT_EQ(port, panel->server().boundPort());
}

TEST_F(PanelHandlers, BannerDoubleClickShowsThePasswordOnlyFromRowZeroColumnOne) {
    panel->FormShow();
    // Column 2 of row 0 does not arm the dialog; column 1 of row 0 does, even though that call
    // returns false with no row in use.
    panel->StringGrid1SelectCell(2, 0);
    panel->showSoftwarePassword();
    EXPECT_TRUE(ui.messages.isEmpty());
    EXPECT_FALSE(panel->StringGrid1SelectCell(1, 0)) << "no row in use: no dialog";
    panel->showSoftwarePassword();
    EXPECT_EQ(QStringList{"Senha : " + kInitialSenhaSoftware}, ui.messages);
}

TEST_F(PanelHandlers, FormCloseWritesTheQueuedStartEventThenSavesCountersAndExports) {
    panel->FormShow();
    // FormClose writes the still-queued start event before saving, so the export holds it as index
    // 1.
    const ShutDownResult done = panel->FormClose();
    EXPECT_TRUE(done.failures.isEmpty()) << done.failures.join('\n').toStdString();
    EXPECT_FALSE(panel->server().running());
    EXPECT_TRUE(done.exportPath.startsWith(data.path("Orvanel/Registros/Reg_")));
    QFile f(done.exportPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("1-Software I/O:-ON-Iniciado-"));
    // One event written, so the next index to use is 2.
    EXPECT_EQ(2, panel->config().read().Ultimo_indice_registrado);
}

TEST_F(PanelHandlers, FailedStartUpLeavesTheServerStoppedAndSaysWhy) {
    // Started on port 0, it is bound to a free port that stays taken for the third case.
    net::TcpServer holder({}); // keeps a port taken
    holder.start(0);
    const QString taken = QString::number(holder.boundPort());
    struct Case {
        const char* what;
        std::function<void()> spoil;
        QString message;
    };
    const std::vector<Case> cases{
        {"stored port not a number", [&] { data.configure({.porta = "50x0"}); },
         "O valor \"50x0\" de Porta não é um número de porta válido."},
        {"database that does not open",
         [] {
             QFile f(DataRoot::databaseFile());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             // 4096 bytes of 'x' make a file that is not in SQLite format.
             f.write(QByteArray(4096, 'x'));
         },
         "O arquivo \"" + QDir::toNativeSeparators(DataRoot::databaseFile()) +
             "\" não é um banco de dados SQLite."},
        {"stored port taken by another program", [&] { data.configure({.porta = taken}); },
         "Não foi possível abrir a porta " + taken +
             " para os módulos: a porta já está em uso por outro programa."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Needed because the ASSERT inside a spoil lambda only returns from the lambda.
        ASSERT_NO_FATAL_FAILURE(k.spoil());
        {
            // Its own UI and panel per case, gone at the end of the block before the database is
            // removed.
            RecorderPanelUi caseUi;
            Panel p(caseUi, clock, LocaleFormats::brazilian());
            try {
                p.FormShow();
                ADD_FAILURE() << "the start-up did not fail";
            } catch (const std::exception& e) {
                EXPECT_EQ(k.message, QString::fromUtf8(e.what()));
            }
            ASSERT_FALSE(caseUi.port.status.isEmpty());
            EXPECT_EQ("Status: Servidor parado: " + k.message, caseUi.port.status.last());
            // Unlike after a reset or a rejected port, these ticks must not start the server.
            for (int tick = 0; tick < 3; ++tick)
                p.TimerAtualizaGridTimer();
            EXPECT_FALSE(p.server().running()) << "the grid timer does not start it";
            EXPECT_FALSE(p.table().TimerRegistraLog_Enabled()) << "no start event";
        }
        // Removing the database and writing the default configuration restores a good start for
        // the next case.
        QFile::remove(data.database());
        data.configure();
    }
}

TEST_F(PanelHandlers, PortChangeMovesTheServerAndStoresPortAndHost) {
    panel->FormShow();
    // One row is added so the test can see the port change empty the table.
    appendRow(panel->table(), {.numero = "1000001", .rx = "4"});
    const std::uint16_t newPort = freePort();
    // The leading zero is accepted when parsing but not stored.
    panel->ButtonPortaClick("0" + QString::number(newPort), "127.0.0.1");
    EXPECT_TRUE(panel->server().running());
    EXPECT_EQ(newPort, panel->server().boundPort());
    EXPECT_EQ(1, ui.portFieldsHidden);
    EXPECT_EQ(0, panel->table().Total_disp);
    EXPECT_EQ("", panel->table().cell(col::Rx2, 0)) << "the port change empties all columns";
    const ConfigValues stored = panel->config().read();
    EXPECT_EQ(QString::number(newPort), stored.Porta) << "leading zeros are not stored";
    EXPECT_EQ("127.0.0.1", stored.IPSuperv);
    // The audit timer writes the queued audit entries into the Auditoria table.
    panel->TimerAuditoriaTimer();
    const auto audited = sqlRows(data.database(), "SELECT Origem, Acao, Detalhe FROM Auditoria "
                                                  "ORDER BY Id");
    ASSERT_EQ(2u, audited.size()) << "the port and the supervisory host, each a row";
    EXPECT_EQ("tela", audited[0][0]);
    EXPECT_EQ("porta", audited[0][1]);
    EXPECT_TRUE(audited[0][2].endsWith(QStringLiteral(" -> %1").arg(newPort)))
        << audited[0][2].toStdString();
    EXPECT_EQ("endereço do supervisório", audited[1][1]);
}

TEST_F(PanelHandlers, PortChangeToATakenPortSavesItHidesTheFieldsAndSaysWhy) {
    panel->FormShow();
    // Keeps the port busy until holder.stop() below.
    net::TcpServer holder({});
    holder.start(0);
    const QString taken = QString::number(holder.boundPort());
    const QString message = "Não foi possível abrir a porta " + taken +
                            " para os módulos: a porta já está em uso por outro programa.";
    try {
        panel->ButtonPortaClick(taken, "10.1.1.1");
        ADD_FAILURE() << "the server started on a taken port";
    } catch (const std::exception& e) {
        EXPECT_EQ(message, QString::fromUtf8(e.what()));
    }
    // Port and host are stored and the fields hidden even though the server could not bind.
    EXPECT_EQ(1, ui.portFieldsHidden);
    EXPECT_EQ(taken, panel->config().read().Porta);
    EXPECT_EQ("10.1.1.1", panel->config().read().IPSuperv);
    // Each tick retries and reports the same message; once the holder stops, the saved port binds.
    panel->TimerAtualizaGridTimer();
    EXPECT_EQ(message, ui.port.status.last()) << "tried again at each grid tick";
    holder.stop();
    panel->TimerAtualizaGridTimer();
    EXPECT_TRUE(panel->server().running());
    EXPECT_EQ(taken, QString::number(panel->server().boundPort()));
}

TEST_F(PanelHandlers, PortChangeWorksWithNoModuleRegistered) {
    panel->FormShow();
    const std::uint16_t newPort = freePort();
    panel->ButtonPortaClick(QString::number(newPort), "");
    EXPECT_EQ(newPort, panel->server().boundPort());
    EXPECT_EQ(QString::number(newPort), panel->config().read().Porta);
}

TEST_F(PanelHandlers, NonNumericPortSavesNothingAndTheGridTimerRestartsTheServer) {
    panel->FormShow();
    // Letters, empty, above 65535 and zero are each rejected before anything is saved.
    for (const QString bad : {"50a0", "", "70000", "0"}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            panel->ButtonPortaClick(bad, "10.1.1.1");
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ("O valor \"" + bad + "\" de Porta não é um número de porta válido.",
                      QString::fromUtf8(e.what()));
        }
        EXPECT_EQ(0, ui.portFieldsHidden) << "the fields stay open";
        EXPECT_FALSE(panel->server().running());
        EXPECT_EQ(QString::number(port), panel->config().read().Porta);
        EXPECT_EQ("", panel->config().read().IPSuperv);
        // The rejected click leaves the server stopped; this tick brings it back on the original
        // port.
        panel->TimerAtualizaGridTimer();
        EXPECT_TRUE(panel->server().running());
        EXPECT_EQ(port, panel->server().boundPort());
    }
}
