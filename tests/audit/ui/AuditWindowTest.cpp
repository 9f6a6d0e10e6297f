/*
 * Tests FormAuditoria, the window over an audit trail. SetUp writes four rows, builds the window
 * from parts that give it the file path, Brazilian formats, the folder for exported files and a
 * callback that collects its messages, then shows it and waits for its loaded signal. The tests
 * type into the filter boxes and press keys and click buttons as an operator would, waiting for
 * loaded after each reload. They check the filtered ids, the status text, the integrity check's
 * result and the CSV file it exports.
 */
#include "audit/AuditTrail.h"
#include "audit/ui/AuditTableModel.h"
#include "audit/ui/FormAuditoria.h"
#include "support/SqlProbe.h"
#include "support/TestApplication.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace telvara {
namespace {

const QDateTime kAt(QDate(2026, 3, 2), QTime(8, 0, 0));

// The audit window over a trail of four rows, driven by the keyboard and the mouse.
class AuditWindow : public testing::Test {
protected:
    // The application object is made once for the whole suite, before any window exists.
    static void SetUpTestSuite() { test::ensureApplication(); }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Bd"));
    QStringList messages;
    // The window is created in SetUp, after the rows are written, so it reads them when it opens.
    std::unique_ptr<FormAuditoria> window;

    void SetUp() override {
        AuditTrail trail;
        trail.open(path);
        // The rows get ids 1 to 4 in this order. They fall on the base day, the base day, one day
        // later and two days later.
        const struct {
            const char* origem;
            const char* quem;
            const char* ponto;
            const char* resultado;
            int day;
        } rows[] = {
            {"tela", "joão", "0000640 I/O 6 PRESSÃO", "aceito", 0},
            {"remoto", "scada-1", "0000640 I/O 7 Bomba", "recusado", 0},
            {"modbus", "", "0000641 I/O 1 pressão", "aceito", 1},
            {"configuração", "joão", "", "", 2},
        };
        for (const auto& r : rows) {
            AuditEntry e;
            e.at = kAt.addDays(r.day);
            e.origem = QString::fromUtf8(r.origem);
            e.quem = QString::fromUtf8(r.quem);
            e.acao = QStringLiteral("comando");
            e.ponto = QString::fromUtf8(r.ponto);
            e.resultado = QString::fromUtf8(r.resultado);
            trail.record(e);
        }
        trail.flush();
        // The message callback collects texts in messages instead of showing a box, so the tests
        // can read what the window would tell the operator.
        window = std::make_unique<FormAuditoria>(
            AuditWindowParts{[this] { return path; }, LocaleFormats::brazilian(), dir.path(),
                             [this](QWidget*, const QString& text) {
                                 messages << text;
                             }});
        // The spy is made before show() because the rows may be loaded while the window is being
        // shown.
        QSignalSpy loaded(window.get(), &FormAuditoria::loaded);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(arrived(loaded)) << "the rows are read when it opens";
    }

    // The signal may have come while the window was being shown.
    [[nodiscard]] static bool arrived(QSignalSpy& spy) { return !spy.isEmpty() || spy.wait(5000); }

    std::vector<qint64> shownIds() const {
        std::vector<qint64> ids;
        for (const AuditRow& r : window->Modelo->rows())
            ids.push_back(r.id);
        return ids;
    }
    // Types into a box as the operator does and presses Enter; waits for the rows.
    [[nodiscard]] testing::AssertionResult typeAndEnter(QLineEdit* box, const QString& text) {
        // The spy comes first so a reload set off by the typing is not missed. Ctrl+A and Delete
        // clear any earlier filter text before the new text is typed.
        QSignalSpy loaded(window.get(), &FormAuditoria::loaded);
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Delete);
        // One key event per character, accented letters included, as a keyboard sends them.
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::keyClick(box, Qt::Key_Return);
        if (!arrived(loaded))
            return testing::AssertionFailure() << "no rows after Enter";
        return testing::AssertionSuccess();
    }
};

TEST_F(AuditWindow, OpensNewestFirstAndFiltersAsTyped) {
    // The model's last row, index 3, is id 1, and its date column reads in the Brazilian
    // day/month/year form.
    EXPECT_EQ((std::vector<qint64>{4, 3, 2, 1}), shownIds());
    EXPECT_EQ(QStringLiteral("4 registro(s)."), window->LabelEstado->text());
    EXPECT_EQ(QStringLiteral("02/03/2026"), window->Modelo->index(3, 1).data().toString())
        << "the workstation's date";

    ASSERT_TRUE(typeAndEnter(window->EditPonto, QStringLiteral("pressão")));
    // "PRESSÃO" (id 1) and "pressão" (id 3) both match; "Bomba" (id 2) does not.
    EXPECT_EQ((std::vector<qint64>{3, 1}), shownIds()) << "accented capitals match";
    ASSERT_TRUE(typeAndEnter(window->EditPonto, QString()));

    ASSERT_TRUE(typeAndEnter(window->EditQuem, QStringLiteral("JOÃO")));
    // Both of joão's rows, ids 1 and 4, match the capitalized search.
    EXPECT_EQ((std::vector<qint64>{4, 1}), shownIds());
    ASSERT_TRUE(typeAndEnter(window->EditQuem, QString()));

    // From 03/03/2026 on, only the rows one and two days after the base date (ids 3 and 4) remain.
    ASSERT_TRUE(typeAndEnter(window->EditDe, QStringLiteral("03/03/2026")));
    EXPECT_EQ((std::vector<qint64>{4, 3}), shownIds());
    ASSERT_TRUE(typeAndEnter(window->EditDe, QString()));

    // The source, picked with the keyboard, then "Filtrar" clicked.
    QSignalSpy loaded(window.get(), &FormAuditoria::loaded);
    // Three Down presses from the combo's starting item land on "remoto", which is then applied by
    // the button rather than by Enter.
    window->ComboOrigem->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(window->ComboOrigem, Qt::Key_Down);
    EXPECT_EQ(QStringLiteral("remoto"), window->ComboOrigem->currentText());
    QTest::mouseClick(window->ButtonFiltrar, Qt::LeftButton);
    ASSERT_TRUE(arrived(loaded));
    EXPECT_EQ((std::vector<qint64>{2}), shownIds());
}

TEST_F(AuditWindow, ABadDateIsSaidAndReadsNothing) {
    // 31/02/2026 is not a real date, so the window says so in its status label and keeps the four
    // rows it had.
    QTest::mouseClick(window->EditAte, Qt::LeftButton);
    QTest::keyClicks(window->EditAte, QStringLiteral("31/02/2026"));
    QTest::keyClick(window->EditAte, Qt::Key_Return);
    EXPECT_EQ(QStringLiteral("Data inválida: use dd/mm/aaaa."), window->LabelEstado->text());
    EXPECT_EQ(4u, shownIds().size());
}

TEST_F(AuditWindow, TheCheckSaysWhetherTheTrailWasAltered) {
    {
        QSignalSpy loaded(window.get(), &FormAuditoria::loaded);
        // An intact trail only updates the status label; no message is sent.
        QTest::mouseClick(window->ButtonVerificar, Qt::LeftButton);
        ASSERT_TRUE(arrived(loaded));
    }
    EXPECT_EQ(QStringLiteral("Trilha de auditoria íntegra: 4 registros."),
              window->LabelEstado->text());
    EXPECT_TRUE(messages.isEmpty());

    // After row 2 is edited in the file, the check sends exactly one message, naming that row and
    // saying the trail was altered.
    test::sqlExec(path, QStringLiteral("UPDATE Auditoria SET Resultado = 'aceito' WHERE Id = 2"));
    QSignalSpy loaded(window.get(), &FormAuditoria::loaded);
    QTest::mouseClick(window->ButtonVerificar, Qt::LeftButton);
    ASSERT_TRUE(arrived(loaded));
    ASSERT_EQ(1, messages.size());
    EXPECT_TRUE(messages[0].contains(QStringLiteral("ALTERADA"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("registro 2")));
}

// "Exportar CSV" writes the rows shown, with the workstation's separator.
TEST_F(AuditWindow, ExportsTheShownRows) {
    // Filtering on "scada" leaves only row 2, so the export should hold a header and one row.
    ASSERT_TRUE(typeAndEnter(window->EditQuem, QStringLiteral("scada")));
    QTest::mouseClick(window->ButtonCsv, Qt::LeftButton);
    ASSERT_EQ(1, messages.size());
    // The export writes a single Auditoria_*.csv file into the folder given to the window and
    // sends one message; that message is printed if no such file is found.
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("Auditoria_*.csv")});
    ASSERT_EQ(1, files.size()) << messages[0].toStdString();
    QFile f(QDir(dir.path()).filePath(files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "UTF-8 with its byte-order mark";
    // The three byte-order-mark bytes are skipped, and the lines are split on CRLF.
    const QStringList lines =
        QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(2, lines.size()) << bytes.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Nº;Data;Hora;Origem;Quem")));
    // The separator is a semicolon, as the header and this row show.
    EXPECT_TRUE(lines[1].contains(QStringLiteral(";remoto;scada-1;"))) << lines[1].toStdString();
}

} // namespace
} // namespace telvara
