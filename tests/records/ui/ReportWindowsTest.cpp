// The report windows inside the real main window, driven by key and mouse events.
#include "core/DataRoot.h"
#include "records/EventReport.h"
#include "records/TotalizerLog.h"
#include "records/Windows1252.h"
#include "records/ui/FormTotal.h"
#include "records/ui/Form_Registros.h"
#include "records/ui/Form_Senha_Apaga.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace telvara;

namespace {

// The software password that TForm_Senha_Apaga must match before the event table is erased.
const QString kSenha = QStringLiteral("Apaga-1");

class ReportWindows : public test::MainWindow {
protected:
    // This runs before the main window is shown, so the windows read this password when they are
    // built.
    void beforeShow() override { data.configure({.senhaSoftware = kSenha}); }
    void SetUp() override {
        test::MainWindow::SetUp();
        w->TimerRegLogTimer(); // the start event is number 1
        ASSERT_TRUE(activate(w.get()));
    }

    static bool activate(QWidget* window) {
        // A window that is not yet exposed cannot be made active, so this waits for exposure
        // first.
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }
    // A key pressed and released where the focus is at each moment, as the operator's would be:
    // the press may move the focus (F2 starts editing a grid cell).
    static void key(int k) {
        const auto focus = [] {
            QWidget* target = QApplication::focusWidget();
            // When no widget has focus, the key goes to the active window instead.
            return target != nullptr ? target : QApplication::activeWindow();
        };
        QWidget* pressed = focus();
        QTest::keyPress(pressed, static_cast<Qt::Key>(k));
        QWidget* released = focus(); // none when the press closed the window
        // The release falls back to the widget that got the press when no window remains.
        QTest::keyRelease(released != nullptr ? released : pressed, static_cast<Qt::Key>(k));
    }
    static void click(QWidget* widget, QPoint at = {}) {
        // A null point means the widget's centre, so a click at (0, 0) cannot be asked for.
        QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
    }
    static void clickCell(QTableView* grid, int row, int column) {
        const QModelIndex cell = grid->model()->index(row, column);
        // The cell is scrolled into view first; otherwise its visual rectangle could lie outside
        // the viewport and the click would miss it.
        grid->scrollTo(cell);
        click(grid->viewport(), grid->visualRect(cell).center());
    }

    TForm_Registros& eventos() { return *w->windows().Form_Registros; }
    TFormTotal& totais() { return *w->windows().FormTotal; }
    // Events are named "Portão 0" to "Portão n-1" and all share one address and one I/O number.
    void addEvents(int n) {
        for (int i = 0; i < n; ++i)
            w->panel().eventLog().Registrar_log(PendingEvent{
                QStringLiteral("Entrada"), QStringLiteral("ON"), QStringLiteral("10.0.0.7"),
                QStringLiteral("1234567"), QStringLiteral("Alterado"),
                QStringLiteral("Portão %1").arg(i), QStringLiteral("2")});
    }
    static std::vector<QStringList> stored(const char* sql) {
        // Reads the database file directly, so the checks see what is stored and not what the grid
        // shows.
        return test::sqlRows(DataRoot::databaseFile(), QLatin1String(sql));
    }
    QString cell(QTableView* grid, int row, int column) {
        return grid->model()->index(row, column).data().toString();
    }
};

TEST_F(ReportWindows, F2ThenSalvarWritesTheGridIntoTheExportFolder) {
    addEvents(3);
    key(Qt::Key_F2);
    ASSERT_TRUE(eventos().isVisible());
    ASSERT_TRUE(activate(&eventos()));
    // The start event plus three added events fill rows 0 to 3.
    EXPECT_EQ(4, eventos().StringGrid1->currentIndex().row()) << "the row the next event fills";

    click(eventos().Button2);
    const QString folder = DataRoot::savedReportFolder();
    // The file name carries the day and time, here 02/03/26 at 08:00.
    const QString file = QDir(folder).filePath(QStringLiteral("Reg_02_03_26_08_00.txt"));
    // The file holds exactly the report text of the grid encoded as Windows-1252.
    EXPECT_EQ(toWindows1252(EventReport::text(eventos().log().grid(), kSalvoPeloBotao)),
              test::fileBytes(file));
    // Lines end in CRLF, "ã" is the single byte 0xE3, and event 4 is the third added event because
    // the start event is number 1.
    EXPECT_TRUE(test::fileBytes(file).contains("\r\n4-Entrada I/O:2-ON-Port\xE3o 2-10.0.0.7-"));
    // The operator is told where the file went.
    EXPECT_EQ(QStringList{"Relatório salvo em " + QDir::toNativeSeparators(file)}, messages);

    // A folder that has gone is reported, not created, and the grid stays as it was.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Cleared so that the only message checked is the one about the missing folder.
    messages.clear();
    click(eventos().Button2);
    ASSERT_EQ(1, messages.size());
    EXPECT_TRUE(messages[0].contains(QStringLiteral("a pasta não existe")))
        << messages[0].toStdString();
    EXPECT_FALSE(messages[0].contains(QStringLiteral("salvo")));
    EXPECT_FALSE(QDir(folder).exists());
    // Row 3, column 3 still shows the last added event.
    EXPECT_EQ(QStringLiteral("Portão 2"), cell(eventos().StringGrid1, 3, 3));
}

// Only "Ok" or Enter with the software password erases; every showing starts without a result,
// so Escape never reuses an earlier right password.
TEST_F(ReportWindows, ApagarErasesOnlyAfterTheSoftwarePassword) {
    key(Qt::Key_F2);
    ASSERT_TRUE(activate(&eventos()));
    TForm_Senha_Apaga& dialog = *w->windows().Form_Senha_Apaga;
    struct Case {
        const char* name;
        QString typed;
        std::function<void()> leave;
        bool erased;
    };
    // Escape discards even the right password. Tab then keypad Enter moves to Ok and presses it.
    // The wrong case, a prefix and a longer text all fail, which shows the match is exact and
    // case-sensitive. An empty password fails on Ok too.
    const std::vector<Case> cases = {
        {"Enter in the edit", kSenha, [] { key(Qt::Key_Return); }, true},
        {"Escape after the right password", kSenha, [] { key(Qt::Key_Escape); }, false},
        {"Ok", kSenha, [&] { click(dialog.Button1); }, true},
        {"wrong case", QStringLiteral("apaga-1"), [] { key(Qt::Key_Return); }, false},
        {"a beginning of it", QStringLiteral("Apaga"), [] { key(Qt::Key_Return); }, false},
        {"longer", kSenha + QStringLiteral("1"), [] { key(Qt::Key_Return); }, false},
        {"keypad Enter on Ok", kSenha,
         [] {
             key(Qt::Key_Tab);
             key(Qt::Key_Enter);
         },
         true},
        {"empty", QString(), [&] { click(dialog.Button1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two new events per case make sure there is something to erase, even right after an
        // earlier case erased the table.
        addEvents(2);
        const auto before = stored("SELECT Indice FROM BD_Eventos ORDER BY rowid");
        const int next = w->panel().eventLog().Num_evento();

        click(eventos().Button1);
        ASSERT_TRUE(dialog.isVisible());
        ASSERT_TRUE(activate(&dialog));
        // Each showing starts with focus in an empty edit and is centred on the report window.
        EXPECT_EQ(dialog.Edit1, QApplication::focusWidget());
        EXPECT_TRUE(dialog.Edit1->text().isEmpty());
        EXPECT_EQ(eventos().geometry().center(), dialog.geometry().center());
        QTest::keyClicks(dialog.Edit1, c.typed);
        c.leave();
        EXPECT_FALSE(dialog.isVisible());
        // The report window's Apagar flag carries the dialog's result.
        EXPECT_EQ(c.erased, eventos().Apagar);
        // Neither erasing nor refusing shows a message.
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

        if (c.erased) {
            EXPECT_TRUE(stored("SELECT * FROM BD_Eventos").empty());
            // After erasing, the table is empty, the stored counter reads 1 and the grid is blank
            // with row 0 selected. The next event is numbered 1 again, in the grid and in the
            // table.
            EXPECT_EQ(QStringLiteral("1"),
                      stored("SELECT Ultimo_indice_registrado FROM Bd_Valores").at(0).at(0));
            EXPECT_EQ(QString(), cell(eventos().StringGrid1, 0, 0));
            ASSERT_TRUE(activate(&eventos()));
            EXPECT_EQ(0, eventos().StringGrid1->currentIndex().row());
            addEvents(1);
            EXPECT_EQ(QStringLiteral("1"), cell(eventos().StringGrid1, 0, 0));
            EXPECT_EQ((std::vector<QStringList>{{"1"}}),
                      stored("SELECT Indice FROM BD_Eventos ORDER BY rowid"));
        } else {
            EXPECT_EQ(before, stored("SELECT Indice FROM BD_Eventos ORDER BY rowid"));
            EXPECT_EQ(next, w->panel().eventLog().Num_evento());
            // Refusing leaves both the table and the numbering as they were. Event k sits in row
            // k-1, so the last event, next-1, is in row next-2.
            EXPECT_EQ(QString::number(next - 1), cell(eventos().StringGrid1, next - 2, 0));
        }
    }
}

TEST_F(ReportWindows, TabThenFilterByNameOrDateAndCopyACellIntoTheNameBox) {
    const auto total = [](const char* ip, const char* nome, const char* dia, const char* valor) {
        return PendingTotal{QLatin1String(dia),   QStringLiteral("08:00:00"),
                            QLatin1String(valor), QStringLiteral("m3"),
                            QLatin1String(ip),    QString::fromUtf8(nome)};
    };
    w->panel().totalizerLog().Registrar_Totalizador(
        std::deque<PendingTotal>{total("10.0.0.7", "Bomba", "01/03/2026", "1,0000"),
                                 total("10.0.0.8", "Esteira", "02/03/2026", "2,0000"),
                                 total("10.0.0.7", "Bomba", "02/03/2026", "3,0000"),
                                 total("10.0.0.7", "Bomba", "03/03/2026", "4,0000")});
    TFormTotal& t = totais();
    // The first five Total cells, blanks included, so the check also shows where the list ends.
    const auto totalsShown = [&] {
        QStringList out;
        for (int r = 0; r < 5; ++r)
            out << cell(t.StringGrid1, r, 4);
        return out;
    };

    key(Qt::Key_Tab);
    ASSERT_TRUE(t.isVisible());
    ASSERT_TRUE(activate(&t));
    // "Data:" is chosen first so the click on the name box has something to switch back from.
    click(t.RadioData);
    click(t.EditNome);
    EXPECT_TRUE(t.RadioNome->isChecked()) << "clicking the name box selects \"Nome:\"";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Bomba"));
    click(t.Button1);
    // A filtered list selects its first row.
    EXPECT_EQ((QStringList{"1,0000", "3,0000", "4,0000", "", ""}), totalsShown());
    EXPECT_EQ(t.StringGrid1->model()->index(0, 0), t.StringGrid1->currentIndex());
    EXPECT_EQ(QStringLiteral("Bomba"), t.EditNome->text());

    clickCell(t.StringGrid1, 1, 4);
    // Clicking a grid cell copies that cell's text into the name box.
    EXPECT_EQ(QStringLiteral("3,0000"), t.EditNome->text());
    click(t.RadioNome);
    // Choosing "Nome:" puts the focus in the name box.
    EXPECT_EQ(t.EditNome, QApplication::focusWidget());
    click(t.Button1);
    EXPECT_EQ(QStringList(5, QString()), totalsShown()) << "no point bears a total's name";

    click(t.RadioData);
    // The date edit starts at this date, shown as dd/MM/yyyy.
    EXPECT_EQ(QStringLiteral("15/05/2017"), t.EditDataIni->text());
    t.EditDataIni->setDate(QDate(2026, 3, 2));
    EXPECT_EQ(QStringLiteral("02/03/2026"), t.EditDataIni->text());
    click(t.Button1);
    // The date filter keeps the two totals dated 02/03/2026.
    EXPECT_EQ((QStringList{"2,0000", "3,0000", "", "", ""}), totalsShown());

    click(t.Button2);
    EXPECT_EQ((QStringList{"1,0000", "2,0000", "3,0000", "4,0000", ""}), totalsShown());
    EXPECT_EQ(t.StringGrid1->model()->index(4, 0), t.StringGrid1->currentIndex());
}

// A filtered list stays as the operator filtered it while new totals are written, until "Ver
// todos" or another "Filtrar".
TEST_F(ReportWindows, AFilteredTotalListStaysWhileNewTotalsAreWritten) {
    const auto total = [](const char* nome, const char* valor) {
        return PendingTotal{QStringLiteral("02/03/2026"), QStringLiteral("08:00:00"),
                            QLatin1String(valor),         QStringLiteral("m3"),
                            QStringLiteral("10.0.0.7"),   QString::fromUtf8(nome)};
    };
    TotalizerLog& log = w->panel().totalizerLog();
    // Every tenth total (i = 0, 10 and 20) is Bomba, so three Bomba totals sit among 27 Esteira
    // ones.
    for (int i = 0; i < 30; ++i)
        log.Registrar_Totalizador(total(i % 10 == 0 ? "Bomba" : "Esteira", "1,0000"));
    TFormTotal& t = totais();
    key(Qt::Key_Tab);
    ASSERT_TRUE(activate(&t));
    click(t.EditNome);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Bomba"));
    click(t.Button1);
    const auto rowsShown = [&] {
        QStringList out;
        for (int r = 0; r < 5; ++r)
            out << cell(t.StringGrid1, r, 1) + "/" + cell(t.StringGrid1, r, 4);
        return out;
    };
    const QStringList filtered = rowsShown();
    ASSERT_EQ((QStringList{"Bomba/1,0000", "Bomba/1,0000", "Bomba/1,0000", "/", "/"}), filtered);
    clickCell(t.StringGrid1, 1, 4);
    const QModelIndex current = t.StringGrid1->currentIndex();
    // The selection and scroll position are saved so the test can show that new totals disturb
    // neither.
    const int scrolled = t.StringGrid1->verticalScrollBar()->value();

    for (const char* nome : {"Esteira", "Bomba"})
        log.Registrar_Totalizador(total(nome, "9,0000"));
    // Lets any queued updates reach the grid before it is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(filtered, rowsShown());
    // Rows 30 and 31, where the new totals would go in the full list, stay blank while the filter
    // holds.
    EXPECT_EQ("", cell(t.StringGrid1, 30, 1) + cell(t.StringGrid1, 31, 1)) << "nothing mixed in";
    EXPECT_EQ(current, t.StringGrid1->currentIndex());
    EXPECT_EQ(scrolled, t.StringGrid1->verticalScrollBar()->value());

    click(t.EditNome); // the cell's text went into the name box
    // The name box holds the text copied from the clicked cell, so Ctrl+A selects it and the
    // typing replaces it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Bomba"));
    click(t.Button1); // the same filter again finds the new one
    EXPECT_EQ((QStringList{"Bomba/1,0000", "Bomba/1,0000", "Bomba/1,0000", "Bomba/9,0000", "/"}),
              rowsShown());
    click(t.Button2);
    EXPECT_EQ("Esteira/9,0000", cell(t.StringGrid1, 30, 1) + "/" + cell(t.StringGrid1, 30, 4));
    log.Registrar_Totalizador(total("Esteira", "7,0000"));
    // With the full list shown, the next total appears at row 32 without another listing.
    EXPECT_EQ("Esteira/7,0000", cell(t.StringGrid1, 32, 1) + "/" + cell(t.StringGrid1, 32, 4))
        << "the whole list follows the new totals";
}

TEST_F(ReportWindows, ControlsAreNamedForAccessibility) {
    const TForm_Registros& e = eventos();
    const TFormTotal& t = totais();
    const TForm_Senha_Apaga& d = *w->windows().Form_Senha_Apaga;
    const std::pair<const QWidget*, const char*> named[] = {
        {e.Button2, "Salvar"},    {e.Button1, "Apagar"},    {e.Button3, "Sair"},
        {t.Button1, "Filtrar"},   {t.Button2, "Ver todos"}, {t.EditNome, "Nome:"},
        {t.EditDataIni, "Data:"}, {d.Edit1, "Senha:"},      {d.Button1, "Ok"},
    };
    // Each control's accessible name must equal the label the operator sees for it.
    for (const auto& [widget, name] : named)
        EXPECT_EQ(QString::fromUtf8(name), widget->accessibleName());
}

} // namespace
