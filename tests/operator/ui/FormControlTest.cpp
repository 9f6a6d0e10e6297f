/*
 * Tests the point dialog that opens from a row of the main window's grid, using real mouse clicks
 * and key presses. The fixture builds on the shared main-window fixture. Before the window is
 * shown, beforeShow puts five rows of one module into the point table, one for each point kind.
 * SetUp then enables the grid refresh, runs the grid timer once so the rows reach StringGrid1, and
 * activates the main window. Tests read results back from grid cells under the table lock, from
 * Bd_Valores records and from BD_Eventos rows. The dialog closes when another window takes the
 * focus, so tests activate the main window again between showings. ShowCounter counts every time
 * the dialog is shown, and PasswordAnswerer answers software password prompts as they open.
 */
#include "operator/ui/FormControl.h"
#include "support/MainWindowFixture.h"
#include "support/PointRows.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"
#include "ui/RealMessageBoxes.h"
#include "ui/widgets/SoftwarePasswordDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace telvara::test {
namespace {

// Counts how often a window was shown, however briefly.
class ShowCounter : public QObject {
public:
    int shows = 0;
    // Adds one for each Show event, and returns false so the event still reaches the dialog.
    bool eventFilter(QObject*, QEvent* event) override {
        shows += event->type() == QEvent::Show;
        return false;
    }
};

// The main window with one module in the table, shown in the grid, and its point dialog driven
// by mouse and keyboard.
class FormControlTest : public MainWindow {
protected:
    TFormControl* dialog = nullptr;
    ShowCounter dialogShows;
    // Each enumerator is also a grid row index. Row r has io r+1, and kRowsUsed (5) is both the
    // row count and the first empty row.
    enum Row { Entrada, Saida, SaidaPulso, EntradaAnalog, SaidaAnalog, kRowsUsed };

    // The modules are in the table before the window first gets the focus.
    void beforeShow() override {
        // The filter is installed before the window is first shown, so it also counts a show
        // caused by the first focus.
        dialog = w->windows().FormControl;
        dialog->installEventFilter(&dialogShows);
        static const char* const kTipos[] = {"ENTRADA DIG", "SAIDA DIG", "SAIDA DIGP",
                                             "ENTRADA ANC", "SAIDA ANC"};
        static const char* const kNomes[] = {"Portão", "Sirene", "Válvula", "Nível", "Dosador"};
        std::vector<PointRow> rows;
        for (int r = 0; r < kRowsUsed; ++r)
            rows.push_back({.numero = "0000112",
                            .modelo = "VOLK-Lira",
                            .io = QString::number(r + 1),
                            .stLido = "OFF",
                            .tipo = kTipos[r],
                            .valor = r == SaidaPulso ? "PC05" : "",
                            .nome = kNomes[r]});
        // An analog output reads a value that its empty commanded state never equals.
        rows[SaidaAnalog].stLido = "D/A 02";
        rows[SaidaAnalog].stCom = "";
        appendRows(table(), rows);
    }
    void SetUp() override {
        MainWindow::SetUp();
        {
            // The flag is shared with the grid timer, so it is set under the lock. The timer call
            // below then copies the rows into StringGrid1.
            auto lock = table().lock();
            table().TimerAtualizaGrid_Enabled = true;
        }
        w->TimerAtualizaGridTimer();
        // An ASSERT inside SetUp ends the test early when the main window cannot get the focus.
        ASSERT_TRUE(activate(w.get()));
    }
    void TearDown() override {
        // The filter is removed first, so closing the dialog during teardown is not counted. The
        // dialog is closed before the base fixture tears the window down.
        dialog->removeEventFilter(&dialogShows);
        dialog->close();
        MainWindow::TearDown();
    }

    PointTable& table() { return w->panel().table(); }
    QString cell(int column, int row) { return lockedCell(table(), column, row); }
    bool gridFlag() {
        // Read under the lock; it stays false for as long as the dialog holds the grid still.
        auto lock = table().lock();
        return table().TimerAtualizaGrid_Enabled;
    }
    [[nodiscard]] static bool activate(QWidget* window) {
        window->activateWindow();
        // Waits until the platform reports the window as active, and returns false on timeout.
        return QTest::qWaitForWindowActive(window);
    }
    void clickCell(int row, int column) {
        QWidget* view = w->StringGrid1->viewport();
        const QRect cell = w->StringGrid1->visualRect(w->StringGrid1->model()->index(row, column));
        // Clicks the centre of the cell's visual rectangle in viewport coordinates; the event
        // processing afterwards lets the selection handlers open the dialog.
        QTest::mouseClick(view, Qt::LeftButton, {}, cell.center());
        QCoreApplication::processEvents();
    }
    void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QCoreApplication::processEvents();
    }
    // Types into the widget that has the keyboard focus, replacing its text.
    [[nodiscard]] static testing::AssertionResult typeIntoFocus(const QString& text) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr)
            return testing::AssertionFailure() << "no widget has the keyboard focus";
        // Ctrl+A selects the edit's whole text, so the keys typed next replace it.
        QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(focus, text);
        return testing::AssertionSuccess();
    }
    std::vector<QStringList> pointRecords() const {
        // Skips the first record by rowid. Tests expect the rest to be empty until the dialog
        // saves, and one record per save.
        return sqlRows(data.database(), "SELECT Ns, NumeroIO, Local, Tipo, Valor FROM Bd_Valores "
                                        "ORDER BY rowid LIMIT -1 OFFSET 1");
    }
};

TEST_F(FormControlTest, ClickingARowOpensTheDialogFilledFromIt) {
    clickCell(SaidaPulso, col::Nome);
    ASSERT_TRUE(dialog->isVisible());
    // Grid row 2 is SaidaPulso, the third point, so the labels show I/O 3 and its pulse time.
    EXPECT_EQ(2, dialog->row());
    EXPECT_EQ("Ns: 00001", dialog->LabelNs->text());
    EXPECT_EQ("IP: 127.0.0.1", dialog->LabelIP->text());
    EXPECT_EQ("VOLK-Lira", dialog->LabelModelo->text());
    EXPECT_EQ("I/O: 3", dialog->LabelIO->text());
    EXPECT_EQ("Status: OFF", dialog->LabelStatus->text());
    EXPECT_EQ("Válvula", dialog->EditNovoNome->text());
    EXPECT_TRUE(dialog->EditNovoNome->hasFocus());
    EXPECT_TRUE(dialog->CheckBox2->isVisible() && dialog->CheckBox2->isChecked());
    EXPECT_TRUE(dialog->EditTp->isVisible());
    EXPECT_EQ("0,5", dialog->EditTp->text());
    EXPECT_TRUE(dialog->ButtonComando->isVisible() && dialog->ButtonComando->isEnabled());
    EXPECT_FALSE(dialog->CheckBoxSomEnt->isVisible());
    EXPECT_FALSE(dialog->EditParam1->isEnabled());
    EXPECT_TRUE(dialog->Timer1->isActive());

    // The grid holds still while the dialog is open, even when frames ask for a refresh.
    EXPECT_FALSE(gridFlag());
    {
        auto lock = table().lock();
        table().setCell(col::Nome, Entrada, "mudou");
        table().TimerAtualizaGrid_Enabled = true;
    }
    w->TimerAtualizaGridTimer();
    // The grid still shows the old name although the row changed and the flag was set again.
    EXPECT_EQ("Portão", w->StringGrid1->item(Entrada, col::Nome)->text());
}

TEST_F(FormControlTest, FocusOnTheMainWindowOpensNothingAndKeysStillReachIt) {
    // The grid chose a current cell itself when the window first got the focus.
    ASSERT_TRUE(w->StringGrid1->hasFocus());
    ASSERT_EQ(0, w->StringGrid1->currentRow());
    // The focused grid chose row 0 by itself, and that must not count as a selection; F9 reaches
    // the main window instead.
    QTest::keyClick(w->StringGrid1, Qt::Key_F9);
    EXPECT_TRUE(w->Memo1->isVisible()) << "the key went to the main window";
    EXPECT_EQ(0, dialogShows.shows);

    // A key that moves to another row is a selection.
    w->StringGrid1->setCurrentCell(Entrada, col::Nome);
    // Moving from Entrada (row 0) down to Saida (row 1) opens the dialog for Sirene.
    QTest::keyClick(w->StringGrid1, Qt::Key_Down);
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ("Sirene", dialog->EditNovoNome->text());
}

TEST_F(FormControlTest, RowsBeyondTheTableOpenNothing) {
    // kRowsUsed is 5, the first grid row with no table row behind it; the click is still recorded
    // as the selected cell.
    clickCell(kRowsUsed, col::Nome);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(kRowsUsed, w->panel().selectedCell().row);
}

TEST_F(FormControlTest, TypedNameIsStoredByGravar) {
    clickCell(Saida, col::Nome);
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(typeIntoFocus("Buzina"));
    click(dialog->BotaoGravar);

    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ("Buzina", cell(col::Nome, Saida));
    // Exactly one new record, holding the stored module, io, new name, kind and an empty value.
    EXPECT_EQ((std::vector<QStringList>{{"0000112", "2", "Buzina", "SAIDA DIG", ""}}),
              pointRecords());
    EXPECT_TRUE(gridFlag()) << "the grid refreshes again";
}

TEST_F(FormControlTest, EmptyNameIsAskedForAndNothingStored) {
    clickCell(Saida, col::Nome);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    click(dialog->BotaoGravar);
    EXPECT_TRUE(dialog->isVisible());
    // The empty name is replaced by the prompt text, and the dialog stays open.
    EXPECT_EQ("Insira um nome aqui...", dialog->EditNovoNome->text());
    EXPECT_EQ("Sirene", cell(col::Nome, Saida));
    EXPECT_TRUE(pointRecords().empty());
}

TEST_F(FormControlTest, APulseOverTheLimitIsRefusedWithAMessage) {
    clickCell(Saida, col::Nome);
    click(dialog->CheckBox2);
    EXPECT_TRUE(dialog->CheckBox2->isChecked());
    EXPECT_TRUE(dialog->EditTp->isVisible());
    EXPECT_FALSE(dialog->ButtonComando->isEnabled()) << "switching waits for a save";
    click(dialog->EditTp);
    // "11" is more than the 10-second maximum, so the save is refused. The kind stays SAIDA DIG,
    // which a successful pulse save would change to SAIDA DIGP.
    QTest::keyClicks(dialog->EditTp, "11");
    click(dialog->BotaoGravar);
    EXPECT_EQ(QStringList{"Tempo máximo = 10 segundos "}, messages);
    EXPECT_TRUE(pointRecords().empty());
    EXPECT_EQ("SAIDA DIG", cell(col::Tipo, Saida));
}

// The box of a refused "Gravar" takes the focus while it is open; the dialog stays behind it with
// everything typed, and the operator mends the time and saves.
TEST_F(FormControlTest, ARefusedGravarKeepsTheDialogWithWhatWasTyped) {
    struct Case {
        const char* what;
        const char* tempo;
        QString message;
    };
    // When a case's message is empty, the box's text is not compared; only its presence and
    // placement are checked.
    const Case cases[] = {
        {"too long", "11", "Tempo máximo = 10 segundos "},
        {"not a number", "x", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so each case counts its own boxes from zero.
        test::RealMessageBoxes boxes;
        clickCell(Saida, col::Nome);
        ASSERT_TRUE(dialog->isVisible());
        ASSERT_TRUE(typeIntoFocus("Buzina nova"));
        click(dialog->CheckBox2);
        click(dialog->EditTp);
        QTest::keyClicks(dialog->EditTp, c.tempo);
        click(dialog->BotaoGravar);
        ASSERT_EQ(1u, boxes.seen.size()) << "refused with a message";
        if (!c.message.isEmpty()) {
            EXPECT_EQ(c.message, boxes.seen[0].text);
        }
        EXPECT_TRUE(boxes.seen[0].hadFocus);
        EXPECT_EQ(dialog, boxes.seen[0].parent);
        EXPECT_EQ(w->windowTitle(), boxes.seen[0].title);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ("Buzina nova", dialog->EditNovoNome->text());
        EXPECT_EQ(QString::fromUtf8(c.tempo), dialog->EditTp->text());
        EXPECT_TRUE(dialog->CheckBox2->isChecked());
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog)) << "the focus is back on the dialog";
        EXPECT_TRUE(pointRecords().empty());
        if (std::string(c.what) == "too long") {
            test::saveShot(boxes.seen[0].windowBelow, "gravar-recusado");
            test::saveShot(dialog->grab().toImage(), "gravar-depois");
        }

        // Only the "empty" case goes on to mend the time. The other cases activate the main
        // window, which closes the dialog without saving.
        if (std::string(c.what) != "empty") {
            ASSERT_TRUE(activate(w.get())); // leaves without saving
            continue;
        }
        // Mended: "5" saves the pulse and closes.
        click(dialog->EditTp);
        QTest::keyClicks(dialog->EditTp, "5");
        click(dialog->BotaoGravar);
        // Still one box, so saving with "5" raised no new message.
        EXPECT_EQ(1u, boxes.seen.size());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ("Buzina nova", cell(col::Nome, Saida));
        EXPECT_EQ("SAIDA DIGP", cell(col::Tipo, Saida));
    }
}

// Each showing starts from the point it shows: a wait for an earlier command, of this point or
// another, is not carried over.
TEST_F(FormControlTest, AguardeDoesNotCarryOverToTheNextShowing) {
    const Row next[] = {Saida, SaidaAnalog, SaidaPulso};
    for (const Row row : next) {
        SCOPED_TRACE(static_cast<int>(row));
        clickCell(Saida, col::Nome);
        ASSERT_TRUE(dialog->isVisible());
        {
            auto lock = table().lock();
            // Commanded OFF but read ON, so the states differ and the Comando click below shows
            // the wait label.
            table().setCell(col::StCom, Saida, "OFF");
            table().setCell(col::StLido, Saida, "ON"); // the module has not followed yet
        }
        click(dialog->ButtonComando);
        ASSERT_TRUE(dialog->Label1->isVisible());
        ASSERT_TRUE(activate(w.get()));
        ASSERT_FALSE(dialog->isVisible());
        // The next showing may be the same row or another one; its wait label must stay hidden
        // even after a Timer1 tick.
        clickCell(row, col::Nome);
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->Label1->isVisible());
        dialog->Timer1Timer();
        EXPECT_FALSE(dialog->Label1->isVisible());
        ASSERT_TRUE(activate(w.get()));
    }
}

TEST_F(FormControlTest, ParameterBoxesSayWhatTheyMeanForThePointKind) {
    struct Case {
        Row row;
        std::array<const char*, 4> hints; // a part of each tooltip
    };
    const Case cases[] = {
        {Entrada, {"por hora", "Não usado", "última ligação", "Não usado"}},
        {EntradaAnalog,
         {"lido do módulo no início", "lido do módulo no fim", "exibido no início",
          "exibido no fim"}},
        {Saida, {"Não usado", "Não usado", "Não usado", "Não usado"}},
        {SaidaAnalog, {"Não usado", "Não usado", "Não usado", "Não usado"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.row));
        clickCell(c.row, col::Nome);
        ASSERT_TRUE(dialog->isVisible());
        const std::array<QLineEdit*, 4> edits{dialog->EditParam1, dialog->EditParam2,
                                              dialog->EditParam3, dialog->EditParam4};
        // Each tooltip only needs to contain its hint text, and the failure output names the box
        // by its number, 1 to 4.
        for (std::size_t i = 0; i < edits.size(); ++i)
            EXPECT_TRUE(edits[i]->toolTip().contains(QString::fromUtf8(c.hints[i])))
                << i + 1 << ": " << edits[i]->toolTip().toStdString();
        ASSERT_TRUE(activate(w.get()));
    }
    // Entrada is shown again to check that the text is specific to the model and that which boxes
    // are enabled has not changed.
    clickCell(Entrada, col::Nome);
    EXPECT_TRUE(dialog->EditParam1->toolTip().contains("VOLK-Sela e VOLK-Vica"));
    EXPECT_TRUE(dialog->EditParam1->isEnabled() && !dialog->EditParam2->isEnabled())
        << "which boxes are enabled is unchanged";
}

TEST_F(FormControlTest, AnotherWindowTakingTheFocusClosesWithoutSaving) {
    clickCell(Saida, col::Nome);
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(typeIntoFocus("Nao gravar"));
    ASSERT_TRUE(activate(w.get()));
    QCoreApplication::processEvents();

    // Losing the focus closes the dialog, stops Timer1, stores nothing and gives the grid its
    // refresh back.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->Timer1->isActive());
    EXPECT_EQ("Sirene", cell(col::Nome, Saida));
    EXPECT_TRUE(pointRecords().empty());
    EXPECT_TRUE(gridFlag());
}

TEST_F(FormControlTest, OnOffSwitchesAndWaitsForTheModule) {
    clickCell(Saida, col::Nome);
    // The first click commands ON and writes one "Enviado" event. The second click, made while the
    // module still reads OFF, shows the wait label and sends nothing.
    click(dialog->ButtonComando);
    EXPECT_EQ("ON", cell(col::StCom, Saida));
    EXPECT_FALSE(dialog->Label1->isVisible());
    const auto events = [this] {
        return sqlRows(data.database(), "SELECT Tipo_evento, Descricao, Nome, Acao "
                                        "FROM BD_Eventos WHERE Tipo_evento LIKE 'Comando%'");
    };
    EXPECT_EQ((std::vector<QStringList>{{"Comando I/O:2", "ON", "Sirene", "Enviado"}}), events());

    click(dialog->ButtonComando); // the module has not reported ON yet
    EXPECT_TRUE(dialog->Label1->isVisible());
    EXPECT_EQ("ON", cell(col::StCom, Saida));
    EXPECT_EQ(1u, events().size());

    {
        auto lock = table().lock();
        table().setCell(col::StLido, Saida, "ON");
    }
    // Once the module has reported ON, one Timer1 tick updates the status and hides the wait
    // label.
    dialog->Timer1Timer();
    EXPECT_EQ("Status: ON", dialog->LabelStatus->text());
    EXPECT_FALSE(dialog->Label1->isVisible());
}

// Types `password` into each software password dialog as it opens, and counts them.
class PasswordAnswerer {
public:
    explicit PasswordAnswerer(QString password)
        : password_(std::move(password)) {
        poll_.setInterval(20);
        // Every 20 ms, while Qt processes events, checks for an active modal password dialog. Each
        // new dialog is answered once: the password is typed and Return is pressed.
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* p = qobject_cast<SoftwarePasswordDialog*>(QApplication::activeModalWidget());
            if (!p || p == last_)
                return;
            last_ = p;
            ++asked;
            QTest::keyClicks(p->Edit1, password_);
            QTest::keyClick(p->Edit1, Qt::Key_Return);
        });
        poll_.start();
    }
    int asked = 0;

private:
    QString password_;
    QTimer poll_;
    // Remembers the last dialog answered. The QPointer turns null if that dialog is destroyed, so
    // a later dialog is answered even if it is built at the same address.
    QPointer<QWidget> last_;
};

// "Comando remoto permitido" shows on digital outputs only and changes only with the software
// password; what it shows is what is stored.
TEST_F(FormControlTest, RemoteConsentIsBehindTheSoftwarePassword) {
    const auto stored = [this] {
        // Returns an empty string until the ComandoRemoto table exists; after that, the permitted
        // pairs as Ns:NumeroIO joined by group_concat.
        if (sqlValue(data.database(), "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                      "'ComandoRemoto'") == QLatin1String("0"))
            return QString();
        return sqlValue(data.database(), "SELECT group_concat(Ns || ':' || NumeroIO) FROM "
                                         "ComandoRemoto WHERE Permitido = 1");
    };
    clickCell(Entrada, col::Nome);
    EXPECT_FALSE(dialog->CheckBoxRemoto->isVisible()) << "an input takes no commands";
    clickCell(Saida, col::Nome);
    ASSERT_TRUE(dialog->CheckBoxRemoto->isVisible());
    EXPECT_FALSE(dialog->CheckBoxRemoto->isChecked());
    {
        // Appending "x" always makes the password wrong. The scope stops the answerer before the
        // next one starts.
        PasswordAnswerer op(w->panel().softwarePassword() + QStringLiteral("x"));
        click(dialog->CheckBoxRemoto);
        EXPECT_EQ(1, op.asked);
    }
    EXPECT_EQ(QStringList{"Senha INCORRETA!"}, messages);
    EXPECT_FALSE(dialog->CheckBoxRemoto->isChecked());
    EXPECT_EQ(QString(), stored());
    {
        PasswordAnswerer op(w->panel().softwarePassword());
        click(dialog->CheckBoxRemoto);
        EXPECT_EQ(1, op.asked);
    }
    EXPECT_TRUE(dialog->CheckBoxRemoto->isChecked());
    EXPECT_EQ(QStringLiteral("0000112:2"), stored());
    // The consent takes effect in commands() as soon as it is stored.
    EXPECT_TRUE(w->panel().commands().remoteConsent("0000112", "2")) << "in use at once";
}

// A pulse output whose pulse time was never given sends no pulse: the operator is told why and no
// event says it was sent.
TEST_F(FormControlTest, APulseWithoutATimeIsRefusedWithTheReason) {
    {
        auto lock = table().lock();
        // The pulse row's time is emptied before its dialog is opened.
        table().setCell(col::Valor, SaidaPulso, QString());
    }
    clickCell(SaidaPulso, col::Nome);
    click(dialog->ButtonComando);
    EXPECT_EQ(QStringList{"Comando recusado: sem tempo de pulso configurado."}, messages);
    EXPECT_EQ("OFF", cell(col::StCom, SaidaPulso));
    EXPECT_TRUE(sqlRows(data.database(), "SELECT * FROM BD_Eventos WHERE Tipo_evento LIKE "
                                         "'Comando%'")
                    .empty());
}

TEST_F(FormControlTest, EveryBoxIsNamedByItsLabel) {
    clickCell(Saida, col::Nome);
    const char* const names[] = {"Novo nome:",  "Senha:",        "Parametro 1", "Parametro 2",
                                 "Parametro 3", "Parametro 4",   "Alarme Min",  "Alarme Máx",
                                 "Unidade",     "Tempo do pulso"};
    const auto edits = dialog->findChildren<QLineEdit*>();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Each label text must be the accessible name of exactly one line edit in the dialog.
        EXPECT_EQ(1, std::count_if(edits.begin(), edits.end(), [&](QLineEdit* e) {
                      return e->accessibleName() == QString::fromUtf8(name);
                  }));
    }
    EXPECT_EQ(dialog->EditNovoNome, dialog->LabelNovoNome->buddy());
    EXPECT_EQ(dialog->EditUnid, dialog->Label8->buddy());
}

} // namespace
} // namespace telvara::test
