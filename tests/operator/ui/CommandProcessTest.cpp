// The panel's main window with a simulated "VOLK-Lira" of the module simulator, on loopback: what
// the operator's command sends to the module.
#include "audit/AuditTrail.h"
#include "operator/ui/FormControl.h"
#include "support/DataFolder.h"
#include "support/FakeClock.h"
#include "support/FreePort.h"
#include "support/PointRows.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"
#include "support/TestApplication.h"
#include "ui/ZUW_Mobile.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace telvara {
namespace {

using namespace std::chrono_literals;

class CommandProcess : public testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureApplication(); }

    test::DataFolder data;
    std::uint16_t port = test::freePort();
    test::FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    std::unique_ptr<TZUW_Mobile> w;
    test::SimulatorProgram modsim;
    QStringList messages;
    // The simulator's "lira:00001": output 2 is row 1 of module 0000112.
    const QString serial = QStringLiteral("0000112");
    static constexpr int kRow = 1;

    void SetUp() override {
        data.useAsRoot();
        data.configure({.porta = QString::number(port), .ipSuperv = "127.0.0.9"});
        // A pulse output whose pulse time was never given.
        data.storePoint({.ns = serial, .io = "2", .local = "Sirene", .tipo = "SAIDA DIGP"});
        TZUW_Mobile::messageHook() = [this](QWidget*, const QString& text) {
            messages << text;
        };
        w = std::make_unique<TZUW_Mobile>(clock, LocaleFormats::brazilian());
        w->createWindows();
        w->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, port, {"--module", "lira:00001"}, 100));
    }
    void TearDown() override {
        modsim.end();
        w.reset();
        TZUW_Mobile::messageHook() = {};
    }
    QString cell(int column) { return test::lockedCell(w->panel().table(), column, kRow); }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QTest::qWait(50);
        }
        return true;
    }
    // Reads the simulator's log over `answers` answers of the panel: how many commands it applied.
    int appliedOver(int answers) {
        int seen = 0, applied = 0;
        modsim.readReportsUntil(
            [&](const QJsonObject& o) {
                seen += test::isAnswer(o);
                applied += o[QLatin1String("result")] == QLatin1String("applied");
            },
            [&] { return seen >= answers || applied > 0; }, 10s);
        return applied;
    }
    // The log so far is before the press: read past it.
    void pressOnOff() {
        modsim.readReportsUntil([](const QJsonObject&) {}, [] { return false; }, 300ms);
        TFormControl* dialog = w->windows().FormControl;
        QTest::mouseClick(dialog->ButtonComando, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
};

// Without a pulse time the link has nothing to send: the command is refused with the reason, the
// module gets no frame, and no event says it was sent. With a time the same press pulses it.
TEST_F(CommandProcess, APulseWithoutATimeSendsNothingAndSaysWhy) {
    ASSERT_TRUE(runUntil([&] {
        return cell(col::Tipo) == "SAIDA DIGP" && cell(col::StCom) == "OFF";
    })) << "registered, its stored kind applied";
    {
        auto lock = w->panel().table().lock();
        w->panel().table().TimerAtualizaGrid_Enabled = true;
    }
    w->TimerAtualizaGridTimer();
    QWidget* view = w->StringGrid1->viewport();
    QTest::mouseClick(
        view, Qt::LeftButton, {},
        w->StringGrid1->visualRect(w->StringGrid1->model()->index(kRow, col::Nome)).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->windows().FormControl));

    pressOnOff();
    EXPECT_EQ(QStringList{"Comando recusado: sem tempo de pulso configurado."}, messages);
    EXPECT_EQ(0, appliedOver(10)) << "no frame switched the module";
    EXPECT_EQ("OFF", cell(col::StCom));
    EXPECT_EQ("0", test::sqlValue(data.database(), "SELECT COUNT(*) FROM BD_Eventos WHERE "
                                                   "Tipo_evento LIKE 'Comando%'"));
    ASSERT_TRUE(runUntil([&] {
        return test::sqlValue(data.database(),
                              "SELECT COUNT(*) FROM Auditoria WHERE Origem = 'tela' AND "
                              "Resultado = 'recusado' AND Motivo = 'sem tempo de pulso "
                              "configurado'") == "1";
    })) << "the refusal is in the audit trail";

    test::setLockedCell(w->panel().table(), col::Valor, kRow, QStringLiteral("PC05"));
    pressOnOff();
    EXPECT_EQ(1, appliedOver(20)) << "the same press with a time pulses the output";
}

} // namespace
} // namespace telvara
