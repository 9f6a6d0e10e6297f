/*
 * Drives the trend window through the main window. A fixture seeds the history database, F11 opens
 * the form, and helpers click points in its list, hover and drag over the chart, and wait until no
 * reads are running. TrendWindow stores eight hours of a level every 30 s and a pump toggled every
 * 10 minutes, both ending at the clock's now. TrendWeek replaces that with a week holding an
 * outage, a silent tail, a brief pump blip and six pens. The tests check filtering, drawn point
 * counts, cursor readings, wheel, box and drag navigation, CSV and PNG export, and the value axes
 * and digital lanes.
 */
#include "core/DataRoot.h"
#include "history/HistoryStore.h"
#include "history/ui/FormTendencias.h"
#include "history/ui/TrendChartView.h"
#include "support/Eventually.h"
#include "support/MainWindowFixture.h"
#include "ui/RealMessageBoxes.h"

#include <QAbstractItemView>
#include <QCategoryAxis>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QValueAxis>
#include <QWheelEvent>
#include <QXYSeries>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>

namespace telvara {
namespace {

// The main window over a database holding eight hours of a level (a sample every 30 s, a slow
// wave) and of a pump switched every 10 minutes, up to the clock's 08:00.
class TrendWindow : public test::MainWindow {
protected:
    // There are 120 samples an hour at 30 s over eight hours, plus the one at now: 961, indices 0
    // to 960, the last at start + 960 × 30 s = now.
    static constexpr int kLevelSamples = 8 * 120 + 1;
    qint64 now() const { return clock.now().toMSecsSinceEpoch(); }
    // The same formula gives the expected cursor and CSV values, so seeded and checked numbers
    // agree exactly.
    static double level(int i) { return 50 + 20 * std::sin(i / 40.0); }

    void beforeShow() override {
        // The database file is opened without OPEN_CREATE, so it must already exist under the data
        // root.
        SQLite::Database db(DataRoot::databaseFile().toStdString(), SQLite::OPEN_READWRITE);
        HistoryStore store(db);
        std::deque<HistorySample> s;
        const qint64 start = now() - 8 * 3600 * 1000LL;
        for (int i = 0; i < kLevelSamples; ++i)
            s.push_back(
                {"00001", 9, false, level(i), start + i * 30'000LL, "Nível", "m", "VOLK-Orla"});
        // i runs from 0 to 48, which makes 49 states. Odd i are ON, so the pump is ON in every odd
        // 10-minute slot counted from start, and the last state, OFF at i = 48, falls on now.
        for (int i = 0; i <= 48; ++i)
            s.push_back({"00001", 1, true, i % 2 ? 1.0 : 0.0, start + i * 600'000LL, "Bomba", "",
                         "VOLK-Orla"});
        store.write(s);
    }

    // Waits, handling events, until the window's reads are done and the condition holds.
    bool settle(const std::function<bool()>& holds = [] { return true; }) {
        // Each poll handles pending events first; a missing form, a running read or a false
        // condition all keep it waiting.
        return test::eventually([&] {
            QCoreApplication::processEvents();
            return t() && t()->readsRunning() == 0 && holds();
        });
    }
    TFormTendencias* t() const { return w->FormTendencias(); }

    [[nodiscard]] bool openWithF11() {
        w->activateWindow();
        // The key goes to whatever widget has focus, so the main window must be active before the
        // grid takes focus.
        if (!QTest::qWaitForWindowActive(w.get()))
            return false;
        w->StringGrid1->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
        // The list must hold exactly one top-level item, the single module seeded.
        return t() && QTest::qWaitForWindowActive(t()) &&
               settle([&] { return t()->ListaPontos->topLevelItemCount() == 1; });
    }
    QTreeWidgetItem* point(const QString& name) const {
        // The first child of the first module whose label contains name wins, or null if none
        // does; matching is by substring, so a short name finds a longer label.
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
        // Space must reach the list; pressing it on an already picked point removes that pen
        // again.
        ASSERT_EQ(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key_Space);
        ASSERT_TRUE(settle());
    }
    // The pointer moves over the chart with no button held.
    void hover(QPoint at) const {
        QWidget* view = t()->Grafico->viewport();
        // The move goes straight to the viewport with no button held, so it only moves the cursor
        // and starts no drag.
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    // A picture of the window once the chart has laid out what it was last given.
    void shot(const QString& name) const {
        // The 100 ms wait lets the chart repaint before the grab.
        QTest::qWait(100);
        test::saveShot(t()->grab().toImage(), name);
    }
    // part is a fraction of the plot area's width from its left edge, at the plot's vertical
    // centre, mapped from scene to view coordinates; 0.5 is the middle of the shown time span.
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
    // Clicking the banner picture with the form open brings that same form forward rather than
    // making a second one.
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
    // The default range is one hour.
    EXPECT_EQ(t()->shownToMs() - t()->shownFromMs(), 3600 * 1000LL);

    t()->ComboPeriodo->setFocus();
    // One Down moves from the default to the next entry, 8 h, which shows all 961 level samples
    // because they span exactly eight hours.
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
    const QString reading = t()->LabelCursor->toolTip();
    const qint64 at = t()->Grafico->timeAt(plotPoint(0.5).x()).value();
    // Integer division by 30 s truncates, so the expected level is the last sample at or before
    // the cursor time: the reading holds the previous value instead of interpolating.
    const int sample = static_cast<int>((at - (now() - 8 * 3600 * 1000LL)) / 30'000);
    // The pump is ON in odd 10-minute slots from start, matching how the fixture seeded it.
    const bool pumpOn = (at - (now() - 8 * 3600 * 1000LL)) / 600'000 % 2 == 1;
    // Pens are separated by three spaces, and the level shows two decimals with a comma.
    EXPECT_EQ(
        reading,
        QStringLiteral("%1   E/S 9 (analógica) - Nível [m]: %2 m   E/S 1 (digital) - Bomba: %3")
            .arg(QDateTime::fromMSecsSinceEpoch(at).toString("dd/MM/yyyy HH:mm:ss"),
                 QString::number(level(sample), 'f', 2).replace('.', ','), pumpOn ? "ON" : "OFF"));

    // Unpicking takes the pen away.
    ASSERT_NO_FATAL_FAILURE(pick("Bomba"));
    EXPECT_EQ(t()->pens(), 1);
}

TEST_F(TrendWindow, WheelBoxAndDragZoomAndPanTheTime) {
    ASSERT_TRUE(openWithF11());
    ASSERT_NO_FATAL_FAILURE(pick("Nível"));
    // The default view follows the present, which the wheel zoom must switch off.
    ASSERT_TRUE(t()->CheckAoVivo->isChecked());
    const qint64 span = t()->shownToMs() - t()->shownFromMs();
    QWidget* view = t()->Grafico->viewport();

    const QPoint middle = plotPoint(0.5);
    // A 120 angle delta is one notch forward; it must cut the span to 80 %, within one second.
    QWheelEvent wheel(middle, view->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    ASSERT_TRUE(settle());
    EXPECT_NEAR(t()->shownToMs() - t()->shownFromMs(), span * 0.8, 1000);
    EXPECT_FALSE(t()->CheckAoVivo->isChecked()) << "a zoom stops following the present";

    const qint64 from = t()->shownFromMs(), wide = t()->shownToMs() - from;
    // A left drag from a quarter to half of the plot width draws a box. The new range is that
    // slice of the old one, within 1 % of the old span.
    QTest::mousePress(view, Qt::LeftButton, {}, plotPoint(0.25));
    QTest::mouseMove(view, plotPoint(0.5));
    QTest::mouseRelease(view, Qt::LeftButton, {}, plotPoint(0.5));
    ASSERT_TRUE(settle());
    EXPECT_NEAR(t()->shownFromMs(), from + wide / 4, wide / 100);
    EXPECT_NEAR(t()->shownToMs(), from + wide / 2, wide / 100);
    // Fewer than the hour's 122 points remain in the narrower range.
    EXPECT_LT(t()->drawnPoints().at(0), 122);
    // The pointer stayed where the box ended: the reading is the time under it in the new span.
    const qint64 under = t()->Grafico->timeAt(plotPoint(0.5).x()).value();
    // The label's first 19 characters are the date and time; the allowed error is a quarter of a
    // percent of the old span.
    const QDateTime read = QDateTime::fromString(t()->LabelCursor->text().left(19),
                                                 QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    EXPECT_NEAR(read.toMSecsSinceEpoch(), under, wide / 400)
        << t()->LabelCursor->text().toStdString();
    shot(QStringLiteral("tendencias-zoom"));

    const qint64 zoomedFrom = t()->shownFromMs(), zoomed = t()->shownToMs() - zoomedFrom;
    // A right drag moves the view. Dragging a quarter of the width to the right shows times
    // earlier by a quarter of the span, and the span stays exactly the same.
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
    // The rows stream on a worker: the progress and "Cancelar" show, and a second click starts
    // nothing beside it.
    EXPECT_TRUE(t()->exporting());
    EXPECT_FALSE(t()->ButtonCsv->isEnabled());
    EXPECT_TRUE(t()->BarraExportacao->isVisible());
    EXPECT_TRUE(t()->ButtonCancelar->isVisible());
    // This second click lands while the first export is still running; the single .csv checked
    // afterwards shows it produced no file of its own.
    QTest::mouseClick(t()->ButtonCsv, Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return !t()->exporting(); }));
    ASSERT_FALSE(t()->lastCsv().isEmpty()) << t()->LabelStatus->text().toStdString();
    EXPECT_FALSE(t()->BarraExportacao->isVisible());
    EXPECT_TRUE(t()->ButtonCsv->isEnabled());
    EXPECT_EQ(QDir(QFileInfo(t()->lastCsv()).absolutePath()).entryList({"*.csv"}).size(), 1);
    QFile csv(t()->lastCsv());
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    ASSERT_EQ(bytes.left(3), QByteArray("\xEF\xBB\xBF")) << "the byte-order mark";
    const QStringList lines =
        QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The hour holds samples 840 to 960 inclusive, 121 rows. Unlike the chart's 122 points, the
    // sample before the range, where the line enters, is not exported.
    ASSERT_EQ(lines.size(), 1 + 121);
    EXPECT_EQ(lines[0], "Data;Hora;Módulo;E/S;Nome;Valor;Unidade");
    // Index 840 = 960 − 120 is the first sample within the last hour; it falls exactly one hour
    // before the clock's 08:00, hence 07:00:00,000.
    const int first = kLevelSamples - 121;
    // The time to the millisecond and the value with every digit it was stored with.
    EXPECT_EQ(lines[1], QStringLiteral("02/03/2026;07:00:00,000;00001;9;Nível;%1;m")
                            .arg(QString::number(level(first), 'g', QLocale::FloatingPointShortest)
                                     .replace('.', ',')));
    EXPECT_TRUE(t()->LabelStatus->text().startsWith("CSV gravado em "));

    QTest::mouseClick(t()->ButtonPng, Qt::LeftButton);
    const QImage png(t()->lastPng());
    // The PNG has the chart widget's pixel size.
    EXPECT_EQ(png.size(), t()->Grafico->size());
}

// A week up to the clock's 08:00 in which the panel stopped for 15 minutes six hours ago and the
// module has been silent for the last 14 minutes: a level stored once a minute, a pump that went
// ON, OFF, ON within one minute ten hours ago and then stayed ON for half an hour, and a door
// switched every three hours.
class TrendWeek : public TrendWindow {
protected:
    static constexpr qint64 kMinute = 60'000;
    // All times are offsets from the clock's now. The outage starts six hours ago and lasts 15
    // minutes, and nothing is heard in the last 14 minutes.
    qint64 stop() const { return now() - 6 * 3600'000LL; }
    qint64 resume() const { return stop() + 15 * kMinute; }
    qint64 silent() const { return now() - 14 * kMinute; }
    qint64 pumpOn() const { return now() - 10 * 3600'000LL; }

    void beforeShow() override {
        SQLite::Database db(DataRoot::databaseFile().toStdString(), SQLite::OPEN_READWRITE);
        HistoryStore store(db);
        std::deque<HistorySample> s;
        const qint64 start = now() - 7 * 24 * 3600'000LL;
        auto add = [&](int io, bool digital, double v, qint64 t, const char* name,
                       const char* unit) {
            s.push_back({"00001", io, digital, v, t, name, unit, "VOLK-Vica"});
        };
        int i = 0;
        // One level sample a minute runs from a week ago up to silent, skipping times strictly
        // inside the outage. i counts every minute, skipped ones included, so the wave keeps its
        // phase across the gap.
        for (qint64 t = start; t < silent(); t += kMinute, ++i)
            if (t <= stop() || t >= resume())
                add(9, false, 50 + 20 * std::sin(i / 100.0), t, "Nível", "m");
        // The pump goes ON, OFF 10 s later and ON 10 s after that, then OFF half an hour on. Each
        // minute drawn at 24 h must hold the state it ended in, which is ON.
        add(1, true, 0, start, "Bomba", "");
        add(1, true, 1, pumpOn(), "Bomba", "");
        add(1, true, 0, pumpOn() + 10'000, "Bomba", "");
        add(1, true, 1, pumpOn() + 20'000, "Bomba", "");
        add(1, true, 0, pumpOn() + 30 * kMinute, "Bomba", "");
        add(1, true, 0, resume(), "Bomba", ""); // stored again when heard after the stop
        bool door = true;
        for (qint64 t = start; t < silent(); t += 3 * 3600'000LL, door = !door)
            add(2, true, door ? 1 : 0, t, "Porta", "");
        // door was flipped once past the last stored state, so door ? 0 : 1 repeats that state at
        // resume, just as the pump's OFF is repeated there.
        add(2, true, door ? 0 : 1, resume(), "Porta", "");
        // A digital point with an empty name, which the list must still label.
        add(3, true, 0, start, "", ""); // no name
        const char* longNames[] = {"Temperatura do forno de secagem da linha 2",
                                   "Temperatura do forno de têmpera da linha 2",
                                   "Pressão da linha de vapor principal"};
        // Points 6, 7 and 8 are two temperatures in °C and a pressure in bar. With Nível's m they
        // make three units.
        for (int k = 0; k < 3; ++k)
            for (qint64 t = start; t < silent(); t += kMinute)
                if (t <= stop() || t >= resume())
                    add(6 + k, false, 100 + 10 * k + 5 * std::sin(t / 1e7), t, longNames[k],
                        k < 2 ? "°C" : "bar");
        // The second argument pairs module 00001 with the spans start to stop and resume to
        // silent; outside them the tests expect "sem dados" and no drawn line.
        store.write(s, {{"00001", {start, stop()}}, {"00001", {resume(), silent()}}});
    }
    QString readingAt(qint64 t) {
        // Turns an absolute time into its fraction of the shown range; the time must lie inside
        // that range for plotPoint to land on the plot.
        const double part = static_cast<double>(t - t_()->shownFromMs()) /
                            static_cast<double>(t_()->shownToMs() - t_()->shownFromMs());
        hover(plotPoint(part));
        // Prefers the tooltip, falling back to the label's own text when the tooltip is empty.
        return t_()->LabelCursor->toolTip().isEmpty() ? t_()->LabelCursor->text()
                                                      : t_()->LabelCursor->toolTip();
    }
    TFormTendencias* t_() const { return t(); }
    // Each Down moves one entry on from the current range, so the outcome depends on what is
    // already chosen: from the default, 2 gives 24 h.
    void chooseRange(int downs) {
        t()->ComboPeriodo->setFocus();
        for (int k = 0; k < downs; ++k)
            QTest::keyClick(t()->ComboPeriodo, Qt::Key_Down);
        ASSERT_TRUE(settle());
    }
};

TEST_F(TrendWeek, AnOutageAndASilentModuleAreGapsAndADigitalPenHoldsTheStateItsMinuteEndedIn) {
    ASSERT_TRUE(openWithF11());
    for (const char* name : {"Nível", "Bomba", "Porta"})
        ASSERT_NO_FATAL_FAILURE(pick(QString::fromUtf8(name)));
    ASSERT_NO_FATAL_FAILURE(chooseRange(2));
    ASSERT_EQ(t()->ComboPeriodo->currentText(), "24 h");

    // Halfway through the outage, all three pens must report no data.
    const QString outage = readingAt(stop() + 7 * kMinute + 30'000);
    EXPECT_EQ(outage.count("sem dados"), 3) << outage.toStdString();
    // Fifteen minutes into the half hour, the pump is ON after its ON-OFF-ON within the first
    // minute, and no pen lacks data.
    const QString held = readingAt(pumpOn() + 15 * kMinute);
    EXPECT_TRUE(held.contains(QRegularExpression("Bomba[^:]*: ON"))) << held.toStdString();
    EXPECT_EQ(held.count("sem dados"), 0) << held.toStdString();
    // Five minutes ago lies in the silent tail.
    const QString quiet = readingAt(now() - 5 * kMinute);
    EXPECT_EQ(quiet.count("sem dados"), 3) << quiet.toStdString();

    // No line is drawn across the outage or after the module fell silent.
    for (QAbstractSeries* a : t()->Grafico->chart()->series())
        if (auto* line = qobject_cast<QXYSeries*>(a))
            for (const QPointF& p : line->points()) {
                // The 1 s margins allow points placed exactly on stop, resume and silent.
                EXPECT_FALSE(p.x() > stop() + 1000 && p.x() < resume() - 1000)
                    << line->name().toStdString();
                EXPECT_LE(p.x(), silent() + 1000) << line->name().toStdString();
            }

    ASSERT_NO_FATAL_FAILURE(chooseRange(1));
    ASSERT_EQ(t()->ComboPeriodo->currentText(), "7 dias");
    // The held ON reading must survive the coarser week range too.
    EXPECT_TRUE(readingAt(pumpOn() + 15 * kMinute).contains(QRegularExpression("Bomba[^:]*: ON")));
    shot(QStringLiteral("tendencias-semana-queda"));
}

// Six pens with long names: the reading under the chart is cut, never the window widened; the
// legend lists every pen in full; each value axis takes its pens' colour; each digital pen has
// a lane of its own.
TEST_F(TrendWeek, SixPensKeepTheWindowAndEveryPenReadsApart) {
    ASSERT_TRUE(openWithF11());
    // With no pen, the chart title asks for up to 8 points; once pens are drawn, the title is
    // empty.
    EXPECT_EQ(t()->Grafico->chart()->title(), "Escolha até 8 pontos na lista");
    EXPECT_TRUE(point("E/S 3 (digital)")) << "a point without a name says what it is";
    for (const char* name : {"Nível", "Bomba", "Porta", "secagem", "têmpera", "vapor"})
        ASSERT_NO_FATAL_FAILURE(pick(QString::fromUtf8(name)));
    ASSERT_EQ(t()->pens(), 6);
    EXPECT_TRUE(t()->Grafico->chart()->title().isEmpty());
    const int width = t()->width();
    // The plot area is captured after a first hover, so the cursor line and reading are already
    // laid out; later hovers, with other readings, must change neither it nor the window width.
    hover(plotPoint(0.1));
    QCoreApplication::processEvents();
    const QRectF plot = t()->Grafico->chart()->plotArea();
    for (double part : {0.3, 0.5, 0.9}) {
        hover(plotPoint(part));
        QCoreApplication::processEvents();
        EXPECT_EQ(t()->width(), width) << part;
        EXPECT_EQ(t()->Grafico->chart()->plotArea(), plot) << part;
    }
    const QString full = t()->LabelCursor->toolTip();
    EXPECT_TRUE(full.contains("Pressão da linha de vapor principal [bar]")) << full.toStdString();
    // The shown text fits the label's width in its own font, while the tooltip keeps every pen in
    // full.
    EXPECT_LE(t()->LabelCursor->fontMetrics().horizontalAdvance(t()->LabelCursor->text()),
              t()->LabelCursor->width());

    const QString legend = t()->LabelLegenda->text();
    for (const char* name : {"Temperatura do forno de secagem da linha 2",
                             "Temperatura do forno de têmpera da linha 2",
                             "Pressão da linha de vapor principal", "Nível", "Bomba", "Porta"})
        EXPECT_TRUE(legend.contains(QString::fromUtf8(name).toHtmlEscaped().replace(' ', "&nbsp;")))
            << name;
    EXPECT_TRUE(t()->LabelLegenda->isVisible());

    int valueAxes = 0;
    QStringList lanes;
    for (QAbstractAxis* a : t()->Grafico->chart()->axes(Qt::Vertical)) {
        if (auto* c = qobject_cast<QCategoryAxis*>(a)) { // a kind of value axis: asked first
            lanes = c->categoriesLabels();
        } else if (auto* v = qobject_cast<QValueAxis*>(a)) {
            ++valueAxes;
            EXPECT_NE(v->linePenColor(), QColor(Qt::black)) << v->titleText().toStdString();
            EXPECT_EQ(v->labelsColor(), v->linePenColor());
        }
    }
    // Pens sharing a unit share an axis, so the two °C temperatures use one between them.
    EXPECT_EQ(valueAxes, 3) << "m, °C and bar";
    // The two digital pens picked get two lanes, each with an OFF and an ON label.
    EXPECT_EQ(lanes, (QStringList{"2: OFF", "2: ON", "3: OFF", "3: ON"}));
    // The door's lane lies above the pump's: their levels never meet.
    for (QAbstractSeries* a : t()->Grafico->chart()->series()) {
        auto* line = qobject_cast<QXYSeries*>(a);
        if (!line || !line->name().contains("Porta"))
            continue;
        for (const QPointF& p : line->points())
            EXPECT_TRUE(p.y() == 1.5 || p.y() == 2.5) << p.y();
    }
    // Three Downs from the default reach the fourth entry before the picture is taken at a fixed
    // size.
    ASSERT_NO_FATAL_FAILURE(chooseRange(3));
    t()->resize(1100, 700);
    shot(QStringLiteral("tendencias-seis-penas"));
}

TEST_F(TrendWeek, TheRangeChosenAgainAfterAZoomShowsAgainAndThePictureHasNoCursor) {
    ASSERT_TRUE(openWithF11());
    ASSERT_NO_FATAL_FAILURE(pick("Nível"));
    ASSERT_NO_FATAL_FAILURE(chooseRange(2));
    QWidget* view = t()->Grafico->viewport();
    const QPoint middle = plotPoint(0.5);
    QWheelEvent wheel(middle, view->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    ASSERT_TRUE(settle());
    // The wheel zoom leaves less than the 24 hours.
    ASSERT_LT(t()->shownToMs() - t()->shownFromMs(), 24 * 3600'000LL);
    // The operator opens the list and clicks "24 h" again.
    QComboBox* combo = t()->ComboPeriodo;
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    // Row 2 of the popup is 24 h, the entry already current; clicking it again must still restore
    // the full 24 h ending at now.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(2, 0)).center());
    ASSERT_TRUE(settle());
    EXPECT_EQ(t()->shownToMs() - t()->shownFromMs(), 24 * 3600'000LL);
    EXPECT_EQ(t()->shownToMs(), now());

    hover(plotPoint(0.5)); // the cursor's line shows on the chart...
    QTest::mouseClick(t()->ButtonPng, Qt::LeftButton);
    const QImage png = QImage(t()->lastPng()).convertToFormat(QImage::Format_RGB32);
    // A grab taken while the cursor line shows must differ from the saved PNG.
    EXPECT_NE(png, t()->Grafico->grab().toImage().convertToFormat(QImage::Format_RGB32));
    hover(QPoint(2, 2)); // ...and not once the pointer left the plot
    // Once the pointer leaves the plot and the line goes, the grab must match the PNG.
    EXPECT_EQ(png, t()->Grafico->grab().toImage().convertToFormat(QImage::Format_RGB32))
        << "the picture has no cursor line";
}

} // namespace
} // namespace telvara
