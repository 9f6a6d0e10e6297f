// "Exportar CSV" and "Imprimir / PDF" of the report windows, inside the real main window.
#include "core/DataRoot.h"
#include "core/LocaleFormats.h"
#include "records/CsvWriter.h"
#include "records/ui/FormTotal.h"
#include "records/ui/Form_Registros.h"
#include "support/MainWindowFixture.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace telvara;

namespace {

class ReportExport : public test::MainWindow {
protected:
    void SetUp() override {
        test::MainWindow::SetUp();
        // This makes the grid hold the start event ahead of the three added ones, so the event CSV
        // expects four data rows.
        w->TimerRegLogTimer(); // the start event is number 1
    }
    static void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // Key clicks go to the focus widget, so each test asserts that the window really became active
    // before sending keys to it.
    static bool activate(QWidget* window) {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }
    static void key(Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); }
    // The file named by the last message, which starts with `said`.
    QString toldFile(const QString& said) const {
        // Returns an empty string when there is no message or the last one has another prefix, so
        // a failed export shows up through ASSERT_FALSE(isEmpty()). The path is converted to '/'
        // separators so it can be compared with DataRoot paths.
        if (messages.isEmpty() || !messages.last().startsWith(said))
            return {};
        return QDir::fromNativeSeparators(messages.last().mid(said.size()));
    }
    // The rows of the grid that hold text, as the operator reads them.
    static std::vector<QStringList> gridRows(const QTableView* grid) {
        std::vector<QStringList> rows;
        const QAbstractItemModel* m = grid->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                cells << m->index(r, c).data().toString();
            // Rows whose cells are all empty are left out, so the expected CSV holds only the
            // grid's filled rows.
            if (!cells.join(QString()).isEmpty())
                rows.push_back(cells);
        }
        return rows;
    }
    static QStringList headers(const QTableView* grid) {
        QStringList h;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            h << grid->model()->headerData(c, Qt::Horizontal).toString();
        return h;
    }
    // The CSV as its lines, checked for the byte-order mark.
    static QStringList csvLines(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = f.readAll();
        // The file must begin with the UTF-8 byte-order mark. Those three bytes are cut before
        // decoding, and splitting on CRLF with empty parts skipped drops the final line end.
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
        return QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    static QStringList expectedLines(const QTableView* grid) {
        // The separator comes from the workstation's locale through the same CsvWriter calls the
        // export uses. The expected lines therefore match on any system, including the quoting of
        // fields that hold the separator or quotes.
        const QChar sep = CsvWriter::separatorFor(LocaleFormats::fromSystem());
        const auto line = [&](const QStringList& cells) {
            QStringList out;
            for (const QString& c : cells)
                out << CsvWriter::field(c, sep);
            return out.join(sep);
        };
        // The header line comes first, followed by one line per non-blank grid row.
        QStringList lines{line(headers(grid))};
        for (const QStringList& r : gridRows(grid))
            lines << line(r);
        return lines;
    }
    static QString pdfText(const QString& path) {
        QProcess p;
        // pdftotext writes the page text with its layout to standard output ("-"). If the tool is
        // missing or gets killed after 20 seconds, the text is empty and every contains() check
        // fails.
        p.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), path, QStringLiteral("-")});
        if (!p.waitForFinished(20'000))
            p.kill();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    static void pdfShot(const QString& path, const QString& name) {
        // Pictures are made only when TELVARA_TEST_SHOTS names a folder. pdftoppm renders page 1
        // alone at 60 dpi as PNG, using name as the file prefix inside that folder.
        const QString folder = qEnvironmentVariable("TELVARA_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        QProcess p;
        p.start(QStringLiteral("pdftoppm"),
                {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                 QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                 QStringLiteral("1"), path, QDir(folder).filePath(name)});
        if (!p.waitForFinished(20'000))
            p.kill();
    }
};

TEST_F(ReportExport, EventReportExportsExactlyItsGridAsCsvAndPdf) {
    // The description holds a semicolon and double quotes so the CSV has to quote and escape a
    // field.
    for (int i = 0; i < 3; ++i)
        w->panel().eventLog().Registrar_log(PendingEvent{
            QStringLiteral("Entrada"), QStringLiteral("ON"), QStringLiteral("10.0.0.7"),
            QStringLiteral("1234567"), QStringLiteral("Alterado; \"forçado\""),
            QStringLiteral("Portão %1").arg(i), QStringLiteral("2")});
    ASSERT_TRUE(activate(w.get()));
    // F2 on the main window opens the event report window.
    key(Qt::Key_F2);
    TForm_Registros& r = *w->windows().Form_Registros;
    ASSERT_TRUE(activate(&r));
    EXPECT_EQ(r.ButtonCsv->text(), "Exportar CSV");
    EXPECT_EQ(r.ButtonImprimir->text(), "Imprimir / PDF");

    click(r.ButtonCsv);
    const QString csv = toldFile(QStringLiteral("Arquivo CSV gravado em "));
    ASSERT_FALSE(csv.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_TRUE(csv.startsWith(DataRoot::savedReportFolder()));
    const QStringList lines = csvLines(csv);
    // One header line plus the start event and the three added events.
    EXPECT_EQ(lines.size(), 1 + 4) << "the start event and three more";
    EXPECT_EQ(lines, expectedLines(r.StringGrid1));

    click(r.ButtonImprimir);
    const QString pdf = toldFile(QStringLiteral("Arquivo PDF gravado em "));
    ASSERT_FALSE(pdf.isEmpty()) << messages.join('\n').toStdString();
    const QString text = pdfText(pdf);
    // The PDF must carry the title, the period of the day the events were logged, no filter for
    // the event report, the last added event and the page count.
    for (const char* part : {"Telvara - Painel de Controle", "Período: 02/03/2026",
                             "Filtro: nenhum", "Portão 2", "Página 1 de 1"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
    pdfShot(pdf, QStringLiteral("eventos-pdf"));
}

TEST_F(ReportExport, TotalizerReportExportsTheFilteredListWithItsFilter) {
    const auto total = [](const char* nome, const char* dia, const char* valor) {
        return PendingTotal{QLatin1String(dia),         QStringLiteral("08:00:00"),
                            QLatin1String(valor),       QStringLiteral("m3"),
                            QStringLiteral("10.0.0.7"), QString::fromUtf8(nome)};
    };
    w->panel().totalizerLog().Registrar_Totalizador(std::deque<PendingTotal>{
        total("Bomba", "01/03/2026", "1,0000"), total("Esteira", "02/03/2026", "2,0000"),
        total("Bomba", "03/03/2026", "4,0000")});
    ASSERT_TRUE(activate(w.get()));
    // Tab on the main window opens the totals window.
    key(Qt::Key_Tab);
    TFormTotal& t = *w->windows().FormTotal;
    ASSERT_TRUE(activate(&t));
    click(t.EditNome);
    QTest::keyClicks(t.EditNome, QStringLiteral("Bomba"));
    // Button1 filters by the typed name, leaving only the two Bomba totals (1,0000 and 4,0000).
    click(t.Button1);

    click(t.ButtonCsv);
    const QString csv = toldFile(QStringLiteral("Arquivo CSV gravado em "));
    ASSERT_FALSE(csv.isEmpty()) << messages.join('\n').toStdString();
    const QStringList lines = csvLines(csv);
    EXPECT_EQ(lines.size(), 1 + 2);
    EXPECT_EQ(lines, expectedLines(t.StringGrid1));

    click(t.ButtonImprimir);
    const QString pdf = toldFile(QStringLiteral("Arquivo PDF gravado em "));
    ASSERT_FALSE(pdf.isEmpty()) << messages.join('\n').toStdString();
    const QString text = pdfText(pdf);
    // The period spans the first and last record dates, and the filter line names the filter that
    // was applied. The Esteira total, which the filter removed, must be absent from the PDF.
    for (const char* part : {"Período: 01/03/2026 a 03/03/2026", "Filtro: Nome = Bomba"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Esteira")));
    pdfShot(pdf, QStringLiteral("totais-pdf"));
}

} // namespace
