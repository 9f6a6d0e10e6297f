// The custom control panel and its two password dialogs, driven with real mouse and key events on
// the real main window.
#include "operator/ui/DigitarSenha.h"
#include "operator/ui/FormPainel.h"
#include "operator/ui/PanelItemDelegate.h"
#include "operator/ui/SenhaComandar.h"
#include "support/DataFolder.h"
#include "support/FreePort.h"
#include "support/PointRows.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"
#include "support/TestApplication.h"
#include "ui/RealMessageBoxes.h"
#include "ui/ZUW_Mobile.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace telvara;
using test::StoredPoint;

namespace {

// Each test builds its own main window over its own data folder by calling start. painel is
// borrowed from that window's list of windows and is only valid until TearDown resets w.
class CustomPanelWindow : public ::testing::Test {
protected:
    // Widgets need a QApplication before any of them are built, so it is made once for the whole
    // suite rather than once per test.
    static void SetUpTestSuite() { test::ensureApplication(); }

    test::DataFolder data;
    // Collects the text of every message routed through TZUW_Mobile::messageHook, so tests compare
    // the texts instead of dismissing boxes.
    QStringList messages;
    std::unique_ptr<TZUW_Mobile> w;
    TFormPainel* painel = nullptr;

    // The main window on a data root holding these point records; nothing is shown yet.
    void start(const std::vector<StoredPoint>& points, bool abrirPainel = false) {
        // The root, the configuration and the point records must all be in place before the window
        // is constructed below, because the window reads them as it starts.
        data.useAsRoot();
        // A free port keeps parallel runs apart. The software password "segredo" is the one that
        // ClearingAbrirAoIniciar types to clear the check box.
        data.configure({.porta = QString::number(test::freePort()),
                        .abrirPainel = abrirPainel,
                        .senhaSoftware = "segredo"});
        for (const StoredPoint& p : points)
            data.storePoint(p);
        // The hook is set before the window exists, so messages raised while the window is created
        // or first shown are captured too. The lambda captures this fixture.
        TZUW_Mobile::messageHook() = [this](QWidget*, const QString& t) {
            messages << t;
        };
        w = std::make_unique<TZUW_Mobile>();
        w->createWindows();
        painel = w->windows().FormPainel;
        w->show();
        // Lets queued start-up work run; with abrirPainel set, that work includes opening the
        // panel.
        QCoreApplication::processEvents();
    }
    // A VOLK-Lira registered and reporting: input 1, outputs 2 and 3.
    void moduleReports() {
        // Row r gets io r+1, so row 1 is the free output Sirene and row 2 is the output guarded by
        // "abc". That is why tests read cell(col::StCom, 1) and cell(col::StCom, 2).
        PointTable& t = w->panel().table();
        const test::PointRow point{.numero = "0000112", .stLido = "OFF", .nome = "Ponto"};
        const char* tipos[] = {"ENTRADA DIG", "SAIDA DIG", "SAIDA DIG"};
        const char* senhas[] = {"", "", "abc"};
        std::vector<test::PointRow> rows;
        for (int r = 0; r < 3; ++r) {
            rows.push_back(point);
            rows.back().io = QString::number(r + 1);
            rows.back().tipo = tipos[r];
            rows.back().senha = senhas[r];
        }
        test::appendRows(t, rows);
        // The grid-refresh flag is shared with the grid timer, so it is written while holding the
        // table lock, which lasts until the function returns.
        auto l = t.lock();
        t.TimerAtualizaGrid_Enabled = true;
    }
    // Takes the column first and the row second, and reads the cell under the table lock.
    QString cell(int column, int row) { return test::lockedCell(w->panel().table(), column, row); }
    // Opens the panel with the monitor icon, as the operator does.
    [[nodiscard]] testing::AssertionResult openPanel() {
        // The grid timer is called directly rather than waited for; the monitor icon only responds
        // to a click after this call.
        w->TimerAtualizaGridTimer(); // enables the icon
        QTest::mouseClick(w->Image2, Qt::LeftButton);
        if (!painel->isVisible())
            return testing::AssertionFailure() << "the monitor icon did not open the panel";
        // Returning an AssertionResult lets callers write ASSERT_TRUE and still see which step
        // failed.
        if (!active(painel))
            return testing::AssertionFailure() << "the panel is not the active window";
        return testing::AssertionSuccess();
    }
    // The window activation of the platform arrives as an event.
    static bool active(QWidget* window) {
        // Waits at most 100 times 20 ms, about two seconds, for the platform's activation event.
        // It returns false on timeout instead of failing, so callers decide whether that is fatal.
        for (int i = 0; i < 100 && QApplication::activeWindow() != window; ++i)
            QTest::qWait(20);
        return QApplication::activeWindow() == window;
    }
    QListWidgetItem* item(const QString& text) {
        const auto found = painel->ListBox1->findItems(text, Qt::MatchExactly);
        // Returns the first exact match, or nullptr when nothing matches. The point names in
        // kPoints are all different.
        return found.isEmpty() ? nullptr : found.first();
    }
    // What the item of this text holds for the role; nothing when there is no such item.
    QVariant itemData(const QString& text, int role) {
        const QListWidgetItem* it = item(text);
        return it != nullptr ? it->data(role) : QVariant();
    }
    [[nodiscard]] testing::AssertionResult clickItem(const QString& text) {
        QListWidgetItem* it = item(text);
        if (it == nullptr)
            return testing::AssertionFailure() << "no item \"" << text.toStdString() << '"';
        // The item rectangle is in viewport coordinates, so the click goes to the viewport at the
        // item's centre.
        QTest::mouseClick(painel->ListBox1->viewport(), Qt::LeftButton, {},
                          painel->ListBox1->visualItemRect(it).center());
        return testing::AssertionSuccess();
    }
    // On its box: the check box spans the window, its text does not.
    void clickCheckBox() {
        // x = 8 lands on the indicator at mid height; clicking the widget's centre would land on
        // blank space to the right of the text.
        QTest::mouseClick(painel->CheckBoxIni, Qt::LeftButton, {},
                          QPoint(8, painel->CheckBoxIni->height() / 2));
    }
    // Types into whatever has the keyboard focus.
    [[nodiscard]] static testing::AssertionResult type(const QString& text, bool enter = false) {
        // Keys go to whichever widget has the focus at the moment of the call, so a dialog must be
        // active before the caller types into it.
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr)
            return testing::AssertionFailure() << "no widget has the keyboard focus";
        QTest::keyClicks(focus, text);
        if (enter)
            QTest::keyClick(focus, Qt::Key_Return);
        return testing::AssertionSuccess();
    }
    int commandEvents() {
        return test::sqlValue(data.database(),
                              "SELECT count(*) FROM BD_Eventos WHERE Tipo_evento LIKE 'Comando%'")
            .toInt();
    }
    // The window is destroyed here, before the fixture's members, so it closes while its data
    // folder still exists.
    void TearDown() override { w.reset(); }
};

// Each record gives module, io, name, kind, command password and a final flag. When that flag is
// false, StartWithNothingMarked gets "Não existem itens selecionados." Bomba's password "abc"
// matches the one moduleReports puts on row 2.
const std::vector<StoredPoint> kPoints = {
    {"0000112", "1", "Portão", "ENTRADA DIG", "", true},
    {"0000112", "2", "Sirene", "SAIDA DIG", "", true},
    {"0000112", "3", "Bomba", "SAIDA DIG", "abc", true},
};

} // namespace

TEST_F(CustomPanelWindow, ShowsTheMarkedPointsInPlaceOfTheMainWindow) {
    start(kPoints);
    moduleReports();
    ASSERT_TRUE(openPanel());
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ("Telvara - Controle e Monitoramento", painel->windowTitle());
    ASSERT_EQ(3, painel->ListBox1->count());
    // The three names sort as Bomba, Portão, Sirene.
    EXPECT_EQ("Bomba", painel->ListBox1->item(0)->text()) << "sorted by name";
    EXPECT_EQ(500, painel->width());
    EXPECT_FALSE(itemData("Bomba", PanelItemDelegate::CheckMarkRole).toBool());
    EXPECT_TRUE(itemData("Sirene", PanelItemDelegate::CheckMarkRole).toBool());

    // The variables timer is called directly to fill each item's detail line with the state read
    // from the module.
    painel->TimerAtualVarsTimer();
    EXPECT_EQ("OFF", itemData("Sirene", PanelItemDelegate::DetailRole).toString());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(painel->ListBox1);
    ASSERT_NE(nullptr, a);
    bool exposed = false;
    // exposed is set by the last child named "Sirene", so it holds true only if that child's
    // description is "OFF".
    for (int i = 0; i < a->childCount(); ++i) {
        QAccessibleInterface* child = a->child(i);
        if (child && child->text(QAccessible::Name) == "Sirene")
            exposed = child->text(QAccessible::Description) == "OFF";
    }
    EXPECT_TRUE(exposed) << "the item's text and detail line";
}

// Sirene is row 1. The first click commands it ON; the second click comes while the module still
// reads OFF, so the panel asks the operator to wait and writes no event.
TEST_F(CustomPanelWindow, ClickWithoutPasswordSwitchesTheOutputAndWritesTheEvent) {
    start(kPoints);
    moduleReports();
    ASSERT_TRUE(openPanel());
    ASSERT_TRUE(clickItem("Sirene"));
    EXPECT_EQ("ON", cell(col::StCom, 1));
    EXPECT_EQ(1, commandEvents());
    EXPECT_FALSE(painel->ListBox1->isEnabled()) << "for a second";
    // The list stays disabled until Timer1Timer runs, and the test calls it directly.
    painel->Timer1Timer();
    EXPECT_TRUE(painel->ListBox1->isEnabled());

    ASSERT_TRUE(clickItem("Sirene"));
    EXPECT_EQ("Aguarde retorno do último comando...", painel->Label1->text());
    EXPECT_EQ(1, commandEvents());

    // The module reports it: the next grid refresh shows it on the item.
    {
        auto l = w->panel().table().lock();
        w->panel().table().setCell(col::StLido, 1, "ON");
    }
    w->TimerAtualizaGridTimer();
    // Once the grid timer has run, the picture for the commanded-and-read ON output changes, while
    // the input Portão keeps its LED picture.
    EXPECT_EQ("Comliga.bmp", itemData("Sirene", PanelItemDelegate::PictureRole).toString());
    EXPECT_EQ("LedDesl.bmp", itemData("Portão", PanelItemDelegate::PictureRole).toString());
    // This timer puts the legend back in place of the wait message.
    painel->TimerConfRetTimer();
    EXPECT_EQ("Azul: ENTRADA    Verde: SAÍDA", painel->Label1->text());

    ASSERT_TRUE(clickItem("Portão"));
    EXPECT_EQ(QStringList{"Esta é uma entrada portanto não recebe comandos do software."},
              messages);
}

TEST_F(CustomPanelWindow, TypingTheCommandPasswordSwitchesWithoutOk) {
    start(kPoints);
    moduleReports();
    ASSERT_TRUE(openPanel());
    TSenhaComandar* dialog = w->windows().SenhaComandar;
    ASSERT_TRUE(clickItem("Bomba"));
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(active(dialog));
    EXPECT_EQ(dialog->Edit1, QApplication::focusWidget());
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(dialog->Edit1);
    EXPECT_EQ("Senha para comando:", edit->text(QAccessible::Name));

    // After "ab" the typed text is not yet equal to "abc", so nothing is sent. The third key
    // completes it and the output switches at once, with no Ok press.
    ASSERT_TRUE(type("ab"));
    EXPECT_EQ("OFF", cell(col::StCom, 2));
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(type("c"));
    EXPECT_EQ("ON", cell(col::StCom, 2));
    EXPECT_EQ(1, commandEvents());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// An analog alarm stays out of limits while the operator types a command password: the alarm is
// shown and brought forward again by every supervision pass, and the password dialog keeps the
// keys.
TEST_F(CustomPanelWindow, ACommandPasswordTypedWhileAnAlarmIsOutIsAccepted) {
    start(kPoints);
    moduleReports();
    ASSERT_TRUE(openPanel());
    TSenhaComandar* dialog = w->windows().SenhaComandar;
    int frames = 0;
    // One supervision pass: shows the alarm, then gives every row a new Rx1 value (1, 2, 3, …)
    // under the lock and runs the timeout timer directly.
    const auto alarmPasses = [&] {
        w->showAlarm("Alarme alto em Nível ! ");
        QCoreApplication::processEvents();
        {
            auto l = w->panel().table().lock();
            PointTable& t = w->panel().table();
            t.TimerOut_Enabled = true;
            ++frames; // the module goes on reporting
            for (int r = 0; r < 3; ++r)
                t.setCell(col::Rx1, r, QString::number(frames));
        }
        w->TimerOutTimer();
        QCoreApplication::processEvents();
    };
    alarmPasses(); // the alarm is out before the operator starts
    ASSERT_TRUE(w->alarmVisible());
    painel->activateWindow();
    ASSERT_TRUE(active(painel));
    ASSERT_TRUE(clickItem("Bomba"));
    ASSERT_TRUE(active(dialog));
    // A pass runs before each key, so every key arrives just after the alarm has been brought
    // forward again; the dialog must still be the active window at that point.
    for (const QString key : {"a", "b", "c"}) {
        alarmPasses();
        ASSERT_TRUE(w->alarmVisible());
        ASSERT_TRUE(dialog->isVisible()) << "closed before " << key.toStdString();
        EXPECT_EQ(dialog, QApplication::activeWindow());
        ASSERT_TRUE(type(key));
    }
    EXPECT_EQ("ON", cell(col::StCom, 2));
    EXPECT_EQ(1, commandEvents());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CustomPanelWindow, WrongCommandPasswordWithOkChangesNothing) {
    start(kPoints);
    moduleReports();
    ASSERT_TRUE(openPanel());
    TSenhaComandar* dialog = w->windows().SenhaComandar;
    ASSERT_TRUE(clickItem("Bomba"));
    ASSERT_TRUE(active(dialog));
    // "abd" differs from "abc" only in its last letter, so typing it sends nothing; the verdict
    // comes only when Ok is pressed.
    ASSERT_TRUE(type("abd"));
    QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    EXPECT_EQ(QStringList{"Senha incorreta!"}, messages);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ("OFF", cell(col::StCom, 2));
    EXPECT_EQ(0, commandEvents());
}

TEST_F(CustomPanelWindow, ClearingAbrirAoIniciarNeedsTheSoftwarePassword) {
    // abrirPainel is true, so the panel opens by itself at start and moduleReports is not needed
    // to open it.
    start(kPoints, true);
    moduleReports();
    QCoreApplication::processEvents();
    ASSERT_TRUE(painel->isVisible()) << "opened at start";
    ASSERT_TRUE(active(painel));
    EXPECT_FALSE(w->isVisible());
    ASSERT_TRUE(painel->CheckBoxIni->isChecked());
    TDigitarSenha* dialog = w->windows().DigitarSenha;

    // Wrong with "Ok": the dialog stays for another try, and the panel may not close meanwhile.
    clickCheckBox();
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(active(dialog));
    EXPECT_EQ("Senha de acesso:",
              QAccessible::queryAccessibleInterface(dialog->Edit1)->text(QAccessible::Name));
    ASSERT_TRUE(type("errada"));
    QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    EXPECT_EQ(QStringList{"Senha INCORRETA!"}, messages);
    EXPECT_TRUE(dialog->isVisible());
    // After a wrong password the edit is emptied for the next try, and close() below returns false
    // while the dialog is open.
    EXPECT_TRUE(dialog->Edit1->text().isEmpty());
    EXPECT_TRUE(painel->CheckBoxIni->isChecked());
    EXPECT_FALSE(painel->close());
    EXPECT_TRUE(painel->isVisible());

    // Wrong with Enter: closes, still checked, and no new dialog from setting it back.
    dialog->activateWindow();
    ASSERT_TRUE(active(dialog));
    // The focus is set explicitly because type() sends keys to whatever widget has the focus.
    dialog->Edit1->setFocus();
    ASSERT_TRUE(type("errada", true));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(painel->CheckBoxIni->isChecked());
    // Queued events are allowed to run, to show that putting the check back does not open the
    // dialog again later.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());

    // Right: cleared; closing the panel then stores it and brings the grid back.
    clickCheckBox();
    ASSERT_TRUE(active(dialog));
    ASSERT_TRUE(type("segredo", true));
    EXPECT_EQ("Senha CORRETA!", messages.last());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(painel->CheckBoxIni->isChecked());
    // Closing the panel stores Abrir_painel as false and brings the main window back.
    EXPECT_TRUE(painel->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->panel().config().read().Abrir_painel);
}

// After "Senha INCORRETA!" and its OK the next try is typed straight away: the focus is back in
// the password edit.
TEST_F(CustomPanelWindow, AWrongSoftwarePasswordGivesTheFocusBackToTheEdit) {
    start(kPoints, true);
    moduleReports();
    QCoreApplication::processEvents();
    ASSERT_TRUE(active(painel));
    TDigitarSenha* dialog = w->windows().DigitarSenha;
    // Real message boxes are recorded for their text, title and surroundings, instead of going
    // through the fixture's hook.
    test::RealMessageBoxes boxes;
    clickCheckBox();
    ASSERT_TRUE(active(dialog));
    ASSERT_TRUE(type("errada"));
    QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    ASSERT_EQ(1u, boxes.seen.size());
    EXPECT_EQ("Senha INCORRETA!", boxes.seen[0].text);
    EXPECT_EQ(w->windowTitle(), boxes.seen[0].title) << "not the program's file name";
    // Saves the window shown beneath the box under the name "senha-incorreta".
    test::saveShot(boxes.seen[0].windowBelow, "senha-incorreta");
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(active(dialog));
    EXPECT_EQ(dialog->Edit1, QApplication::focusWidget());
    ASSERT_TRUE(type("segredo", true));
    ASSERT_EQ(2u, boxes.seen.size());
    EXPECT_EQ("Senha CORRETA!", boxes.seen[1].text);
    EXPECT_FALSE(painel->CheckBoxIni->isChecked());
}

// "Módulo não conectado !" belongs to the showing in which it was said.
TEST_F(CustomPanelWindow, EachShowingStartsWithTheLegend) {
    start(kPoints);
    moduleReports();
    {
        auto l = w->panel().table().lock();
        // Row 1 (Sirene) is marked disconnected, so clicking it replaces the legend with another
        // text.
        w->panel().table().setCell(col::Evento, 1, "Desconectado");
    }
    ASSERT_TRUE(openPanel());
    const QString legend = painel->Label1->text();
    ASSERT_TRUE(clickItem("Sirene"));
    ASSERT_NE(legend, painel->Label1->text());
    // Closing must succeed and show the main window again; reopening must bring back the legend
    // captured before the click.
    ASSERT_TRUE(painel->close());
    ASSERT_TRUE(w->isVisible());
    ASSERT_TRUE(openPanel());
    EXPECT_EQ(legend, painel->Label1->text());
}

TEST_F(CustomPanelWindow, StartWithNothingMarkedKeepsTheGridAndTheSetting) {
    // A single point whose flag is false, with the panel set to open at start.
    start({{"0000112", "2", "Sirene", "SAIDA DIG", "", false}}, true);
    // Start-up work is queued, so events are processed before the checks; the single message must
    // be the nothing-selected text.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(1, messages.size());
    EXPECT_TRUE(messages[0].startsWith("Não existem itens selecionados."));
    EXPECT_FALSE(painel->isVisible());
    EXPECT_TRUE(w->isVisible());
    // Opening failed, so the stored setting stays true.
    EXPECT_TRUE(w->panel().config().read().Abrir_painel);
}

// The box comes before the panel has a place on the screen: it opens in the middle of the screen,
// titled with the main window's caption.
TEST_F(CustomPanelWindow, NothingMarkedIsSaidInTheMiddleOfTheScreen) {
    start({{"0000112", "2", "Sirene", "SAIDA DIG", "", false}});
    moduleReports();
    test::RealMessageBoxes boxes;
    w->TimerAtualizaGridTimer(); // enables the icon
    QTest::mouseClick(w->Image2, Qt::LeftButton);
    ASSERT_EQ(1u, boxes.seen.size());
    QCoreApplication::processEvents();
    EXPECT_FALSE(painel->isVisible());
    const auto& box = boxes.seen.back();
    EXPECT_TRUE(box.text.startsWith("Não existem itens selecionados."));
    EXPECT_EQ(w->windowTitle(), box.title);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The box's centre must lie within 4 pixels (Manhattan distance) of the centre of the primary
    // screen's available area.
    EXPECT_LE((box.geometry.center() - screen.center()).manhattanLength(), 4)
        << box.geometry.x() << "," << box.geometry.y();
    test::saveShot(box.picture, "nada-selecionado");
}
