#include "core/DataRoot.h"
#include "history/HistoryStore.h"
#include "history/ui/FormTendencias.h"
#include "history/ui/TrendChartView.h"
#include "support/Eventually.h"
#include "support/MainWindowFixture.h"
#include "ui/RealMessageBoxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>

namespace telvara {
namespace {

// The main window over a database holding eight hours of a level (a sample every 30 s, a slow
// wave) and of a pump switched every 10 minutes, up to the clock's 08:00.
class TrendWindow : public test::MainWindow {
protected:
    static constexpr int kLevelSamples = 8 * 120 + 1;
    qint64 now() const { return clock.now().toMSecsSinceEpoch(); }
    static double level(int i) { return 50 + 20 * std::sin(i / 40.0); }

    void beforeShow() override {
        SQLite::Database db(DataRoot::databaseFile().toStdString(), SQLite::OPEN_READWRITE);
        HistoryStore store(db);
        std::deque<HistorySample> s;
        const qint64 start = now() - 8 * 3600 * 1000LL;
        for (int i = 0; i < kLevelSamples; ++i)
            s.push_back(
                {"00001", 9, false, level(i), start + i * 30'000LL, "Nível", "m", "VOLK-Orla"});
        for (int i = 0; i <= 48; ++i)
            s.push_back({"00001", 1, true, i % 2 ? 1.0 : 0.0, start + i * 600'000LL, "Bomba", "",
                         "VOLK-Orla"});
        store.write(s);
    }

    // Waits, handling events, until the window's reads are done and the condition holds.
    bool settle(const std::function<bool()>& holds = [] { return true; }) {
        return test::eventually([&] {
            QCoreApplication::processEvents();
            return t() && t()->readsRunning() == 0 && holds();
        });
    }
    TFormTendencias* t() const { return w->FormTendencias(); }

    [[nodiscard]] bool openWithF11() {
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get()))
            return false;
        w->StringGrid1->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
        return t() && QTest::qWaitForWindowActive(t()) &&
               settle([&] { return t()->ListaPontos->topLevelItemCount() == 1; });
    }
    QTreeWidgetItem* point(const QString& name) const {
        QTreeWidgetItem* module = t()->ListaPontos->topLevelItem(0);
        for (int i = 0; i < module->childCount(); ++i)
            if (module->child(i)->text(0).contains(name))
                return module->child(i);
        return nullptr;
    }
    // The operator clicks the point in the list and presses Space on it.
    void pick(const QString& name) {
        QTreeWidgetItem* item = point(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        QTreeWidget* list = t()->ListaPontos;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
        ASSERT_EQ(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key_Space);
        ASSERT_TRUE(settle());
    }
    // The pointer moves over the chart with no button held.
    void hover(QPoint at) const {
        QWidget* view = t()->Grafico->viewport();
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    // A picture of the window once the chart has laid out what it was last given.
    void shot(const QString& name) const {
        QTest::qWait(100);
        test::saveShot(t()->grab().toImage(), name);
    }
    QPoint plotPoint(double part) const {
        const QRectF plot = t()->Grafico->chart()->plotArea();
        return t()->Grafico->mapFromScene(
            QPointF(plot.left() + plot.width() * part, plot.center().y()));
    }
};

TEST_F(TrendWindow, F11AndTheBannerPictureOpenItAndBringItForward) {
    ASSERT_TRUE(openWithF11());
    TFormTendencias* first = t();
    EXPECT_EQ(first->windowTitle(), "Tendências");
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QTest::mouseClick(w->ImageTendencias, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitForWindowActive(first));
    EXPECT_EQ(t(), first);
    EXPECT_EQ(w->ImageTendencias->toolTip(), "Tendências (F11)");
    EXPECT_EQ(w->ImageTendencias->accessibleName(), "Tendências");
}

TEST_F(TrendWindow, PickedPointsAreDrawnFilteredAndRedrawnForAnotherRange) {
    ASSERT_TRUE(openWithF11());
    EXPECT_EQ(t()->ListaPontos->topLevelItem(0)->text(0), "Módulo 00001 (VOLK-Orla)");
    QTest::keyClicks(t()->EditFiltro, "bom");
    EXPECT_FALSE(point("Bomba")->isHidden());
    EXPECT_TRUE(point("Nível")->isHidden());
    t()->EditFiltro->clear();
    EXPECT_FALSE(point("Nível")->isHidden());

    ASSERT_NO_FATAL_FAILURE(pick("Nível"));
    // The last hour: 121 samples and the one before it, where the line enters.
    EXPECT_EQ(t()->drawnPoints(), std::vector<int>{122});
    EXPECT_EQ(t()->shownToMs() - t()->shownFromMs(), 3600 * 1000LL);

    t()->ComboPeriodo->setFocus();
    QTest::keyClick(t()->ComboPeriodo, Qt::Key_Down);
    ASSERT_TRUE(settle());
    EXPECT_EQ(t()->ComboPeriodo->currentText(), "8 h");
    EXPECT_EQ(t()->drawnPoints(), std::vector<int>{kLevelSamples});

    ASSERT_NO_FATAL_FAILURE(pick("Bomba"));
    // 49 states as steps: each after the first takes a corner (the last one is the present).
    EXPECT_EQ(t()->drawnPoints(), (std::vector<int>{kLevelSamples, 49 * 2 - 1}));
    shot(QStringLiteral("tendencias-analogico-digital"));

    // The cursor reads every pen at the time under the pointer.
    hover(plotPoint(0.5));
    const QString reading = t()->LabelCursor->text();
    const qint64 at = t()->Grafico->timeAt(plotPoint(0.5).x()).value();
    const int sample = static_cast<int>((at - (now() - 8 * 3600 * 1000LL)) / 30'000);
    const bool pumpOn = (at - (now() - 8 * 3600 * 1000LL)) / 600'000 % 2 == 1;
    EXPECT_EQ(reading, QStringLiteral("%1   E/S 9 - Nível [m]: %2 m   E/S 1 - Bomba: %3")
                           .arg(QDateTime::fromMSecsSinceEpoch(at).toString("dd/MM/yyyy HH:mm:ss"),
                                QString::number(level(sample), 'f', 2).replace('.', ','),
                                pumpOn ? "ON" : "OFF"));

    // Unpicking takes the pen away.
    ASSERT_NO_FATAL_FAILURE(pick("Bomba"));
    EXPECT_EQ(t()->pens(), 1);
}

TEST_F(TrendWindow, WheelBoxAndDragZoomAndPanTheTime) {
    ASSERT_TRUE(openWithF11());
    ASSERT_NO_FATAL_FAILURE(pick("Nível"));
    ASSERT_TRUE(t()->CheckAoVivo->isChecked());
    const qint64 span = t()->shownToMs() - t()->shownFromMs();
    QWidget* view = t()->Grafico->viewport();

    const QPoint middle = plotPoint(0.5);
    QWheelEvent wheel(middle, view->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    ASSERT_TRUE(settle());
    EXPECT_NEAR(t()->shownToMs() - t()->shownFromMs(), span * 0.8, 1000);
    EXPECT_FALSE(t()->CheckAoVivo->isChecked()) << "a zoom stops following the present";

    const qint64 from = t()->shownFromMs(), wide = t()->shownToMs() - from;
    QTest::mousePress(view, Qt::LeftButton, {}, plotPoint(0.25));
    QTest::mouseMove(view, plotPoint(0.5));
    QTest::mouseRelease(view, Qt::LeftButton, {}, plotPoint(0.5));
    ASSERT_TRUE(settle());
    EXPECT_NEAR(t()->shownFromMs(), from + wide / 4, wide / 100);
    EXPECT_NEAR(t()->shownToMs(), from + wide / 2, wide / 100);
    EXPECT_LT(t()->drawnPoints().at(0), 122);
    // The pointer stayed where the box ended: the reading is the time under it in the new span.
    const qint64 under = t()->Grafico->timeAt(plotPoint(0.5).x()).value();
    const QDateTime read = QDateTime::fromString(t()->LabelCursor->text().left(19),
                                                 QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    EXPECT_NEAR(read.toMSecsSinceEpoch(), under, wide / 400)
        << t()->LabelCursor->text().toStdString();
    shot(QStringLiteral("tendencias-zoom"));

    const qint64 zoomedFrom = t()->shownFromMs(), zoomed = t()->shownToMs() - zoomedFrom;
    QTest::mousePress(view, Qt::RightButton, {}, plotPoint(0.5));
    QTest::mouseMove(view, plotPoint(0.75));
    QTest::mouseRelease(view, Qt::RightButton, {}, plotPoint(0.75));
    ASSERT_TRUE(settle());
    EXPECT_NEAR(t()->shownFromMs(), zoomedFrom - zoomed / 4, zoomed / 100) << "dragged right";
    EXPECT_EQ(t()->shownToMs() - t()->shownFromMs(), zoomed);
}

TEST_F(TrendWindow, ExportsWriteTheShownRange) {
    ASSERT_TRUE(openWithF11());
    ASSERT_NO_FATAL_FAILURE(pick("Nível"));
    QTest::mouseClick(t()->ButtonCsv, Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return !t()->lastCsv().isEmpty(); }));
    QFile csv(t()->lastCsv());
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines =
        QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + 121);
    EXPECT_EQ(lines[0], "Data;Hora;Módulo;E/S;Nome;Valor;Unidade");
    const int first = kLevelSamples - 121;
    EXPECT_EQ(lines[1], QStringLiteral("02/03/2026;07:00:00;00001;9;Nível;%1;m")
                            .arg(QString::number(level(first), 'f', 2).replace('.', ',')));
    EXPECT_TRUE(t()->LabelStatus->text().startsWith("CSV gravado em "));

    QTest::mouseClick(t()->ButtonPng, Qt::LeftButton);
    const QImage png(t()->lastPng());
    EXPECT_EQ(png.size(), t()->Grafico->size());
}

} // namespace
} // namespace telvara
