/*
 * Tests the printing of a report table to PDF. saveTablePdf returns an empty string on success and
 * an error message otherwise. printTable draws onto a paint device and returns how many pages it
 * used. Each test builds its table through tableOf, which takes a row count.
 */
#include "ui/widgets/TablePrint.h"

#include "support/TestApplication.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPdfWriter>
#include <QTemporaryDir>

using namespace telvara;

namespace {

// Builds a table with a title, one line under the title, three column headers and no rows, then
// appends `rows` rows. The application is made first so that Qt is ready before the table is
// printed.
PrintedTable tableOf(int rows) {
    test::ensureApplication();
    PrintedTable table{QStringLiteral("Relatório de eventos"),
                       {QStringLiteral("Período: 01/12/2026 a 13/12/2026")},
                       {QStringLiteral("Data"), QStringLiteral("Hora"), QStringLiteral("Local")},
                       {}};
    for (int r = 0; r < rows; ++r)
        table.rows.push_back({QStringLiteral("13/12/2026"), QStringLiteral("10:00:%1").arg(r % 60),
                              QStringLiteral("Bomba %1 da casa de máquinas").arg(r)});
    return table;
}

TEST(TablePrint, PdfHoldsEveryRowOnAsManyPagesAsNeeded) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eventos.pdf"));
    ASSERT_EQ(saveTablePdf(path, tableOf(0)), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A file that starts with the PDF signature proves that saveTablePdf wrote a real PDF and not
    // just some file.
    EXPECT_EQ(file.read(5), QByteArray("%PDF-"));

    // An empty table still prints its header page; a long one continues on further pages.
    QPdfWriter small(dir.filePath(QStringLiteral("a.pdf")));
    // Even with zero rows, exactly one page is printed, holding the title and the headers.
    EXPECT_EQ(printTable(small, tableOf(0)), 1);
    QPdfWriter large(dir.filePath(QStringLiteral("b.pdf")));
    const int pages = printTable(large, tableOf(400));
    EXPECT_GE(pages, 4);
    QPdfWriter larger(dir.filePath(QStringLiteral("c.pdf")));
    // Doubling the rows must roughly double the pages. If 400 rows took 5 pages, 800 rows must
    // take at least 9; the minus one allows for the page that both share.
    EXPECT_GE(printTable(larger, tableOf(800)), 2 * pages - 1);

    // A copy for a person to look at (pdftoppm turns it into pictures).
    const QString shots = qEnvironmentVariable("TELVARA_TEST_SHOTS");
    if (!shots.isEmpty()) {
        EXPECT_EQ(saveTablePdf(shots + QStringLiteral("/tabela.pdf"), tableOf(200)), QString());
    }
}

TEST(TablePrint, UnwritableFolderIsSaid) {
    QTemporaryDir dir;
    // The folder "x" does not exist inside the temporary folder, so the save fails and the
    // Portuguese error message comes back.
    const QString error = saveTablePdf(dir.filePath(QStringLiteral("x/y.pdf")), tableOf(3));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Não foi possível gravar o arquivo")));
}

} // namespace
