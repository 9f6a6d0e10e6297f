/*
 * Checks the event report: the text built from the event grid, its Windows-1252 encoding, the file
 * named by the clock's minute, and the shut-down and SALVAR paths that use it. The text is a
 * header and a separator, then each row up to the first row without an index, each followed by a
 * separator, then a footer saying who saved it and a last separator. The shut-down tests show that
 * the queues are written, the counters saved and the report exported, each going ahead when
 * another fails, with whatever it cannot store sent to the recovery file.
 */
#include "records/EventReport.h"
#include "points/PointTable.h"
#include "records/RecoveryFile.h"
#include "records/Windows1252.h"
#include "support/FakeClock.h"
#include "support/LogsFixture.h"

#include <QDir>

using namespace telvara;
using namespace telvara::test;

namespace {

// Separator of 66 dashes that follows the header, every listed row and the footer; the final one
// has no line end after it.
const QString H66 = QString(66, QLatin1Char('-'));

// Only the first rows.size() rows are set; the remaining rows of the ring keep what the model
// starts with, which the report treats as having no index.
std::unique_ptr<ReportGridModel> eventGrid(const std::vector<QStringList>& rows) {
    auto g = std::make_unique<ReportGridModel>(kEventRingSize, kEventGridHeaders, 8);
    for (std::size_t r = 0; r < rows.size(); ++r)
        g->setRow(static_cast<int>(r), rows[r]);
    return g;
}

} // namespace

TEST(EventReport, ListsRowsUpToTheFirstWithoutIndice) {
    const QStringList a = {"1", "Software I/O:", "ON",       "Iniciado", "-",
                           "-", "09/03/2024",    "14:05:07", "Pronto..."};
    const QStringList b = {"2",       "Entrada I/O:3", "OFF",      "Bomba",   "10.0.0.7",
                           "1234567", "09/03/2024",    "14:06:00", "Alterado"};
    QStringList afterGap = b;
    afterGap[0] = QStringLiteral("9");
    // The fourth row is empty, so the row indexed 9 after it must not appear even though it has an
    // index.
    auto g = eventGrid({a, b, a, {}, afterGap});

    const QString text = EventReport::text(*g, kSalvoPeloBotao);
    // Each cell is followed by '-', so the two "-" cells after "Iniciado" give "Iniciado-" + "--"
    // + "--", which is five dashes before the date.
    const QString expected =
        "Indice-Tipo-Status-Nome-IP-Ns/Mod-Data-Hora-Evento\r\n" + H66 + "\r\n" +
        "1-Software I/O:-ON-Iniciado-----09/03/2024-14:05:07-Pronto...-\r\n" + H66 + "\r\n" +
        "2-Entrada I/O:3-OFF-Bomba-10.0.0.7-1234567-09/03/2024-14:06:00-Alterado-\r\n" + H66 +
        "\r\n" + "1-Software I/O:-ON-Iniciado-----09/03/2024-14:05:07-Pronto...-\r\n" + H66 +
        "\r\n" + "Salvo pelo botão SALVAR\r\n" + H66;
    EXPECT_EQ(expected, text);
    // 2 for the header and its separator, plus 2 for each of the 3 listed rows, plus 2 for the
    // footer and its separator gives 10; no empty tail, since the text ends on the separator.
    EXPECT_EQ(2 + 3 * 2 + 2, text.split(QStringLiteral("\r\n")).size());

    // An empty grid still gives the header and the footer, with no rows between them.
    EXPECT_EQ("Indice-Tipo-Status-Nome-IP-Ns/Mod-Data-Hora-Evento\r\n" + H66 + "\r\n" +
                  kSalvoPeloFechamento + "\r\n" + H66,
              EventReport::text(*eventGrid({}), kSalvoPeloFechamento));
}

TEST(EventReport, ListsEveryRowOfAFullGrid) {
    std::vector<QStringList> rows;
    for (int r = 1; r <= kEventRingSize; ++r)
        rows.push_back({QString::number(r), "Entrada I/O:1", "ON", "Bomba", "10.0.0.7", "1234567",
                        "09/03/2024", "14:06:00", "Alterado"});
    const QStringList lines = EventReport::text(*eventGrid(rows), kSalvoPeloBotao).split("\r\n");
    EXPECT_EQ(2 + 2 * kEventRingSize + 2, lines.size());
    // Row n's line sits at 2 + 2·(n − 1) because every row is followed by its separator line.
    EXPECT_TRUE(lines[2 + 2 * (kEventRingSize - 1)].startsWith(QString::number(kEventRingSize) +
                                                               "-Entrada I/O:1-"));
}

TEST(EventReport, WindowsCodePage) {
    // Characters in the code page become their single bytes, and the check mark, which is outside
    // it, becomes '?'.
    EXPECT_EQ(QByteArray("Conex\xE3o bot\xE3o \x80 \x96 \x93x\x94 ?"),
              toWindows1252(QStringLiteral("Conexão botão € – “x” ✓")));
    // A character outside the Basic Multilingual Plane is one surrogate pair yet yields a single
    // '?'.
    EXPECT_EQ(QByteArray("?a"), toWindows1252(QString::fromUtf8("\xF0\x9F\x98\x80"
                                                                "a")));
}

TEST(EventReport, FileIsNamedByTheMinuteAndReplacedWithinIt) {
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7))};
    auto g = eventGrid({{"1", "Conexão I/O:", "ON", "Conectou", "10.0.0.7", "1234567", "09/03/2024",
                         "14:05:07", "Alterado"}});
    const QString first = EventReport::write(*g, dir.path(), clock, kSalvoPeloBotao);
    // The name comes from the clock as Reg_dd_MM_yy_HH_mm.txt; the seconds are dropped.
    EXPECT_EQ(dir.filePath(QStringLiteral("Reg_09_03_24_14_05.txt")), first);
    const QByteArray bytes = fileBytes(first);
    EXPECT_TRUE(bytes.contains("1-Conex\xE3o I/O:-ON-"));
    EXPECT_TRUE(bytes.contains("Salvo pelo bot\xE3o SALVAR\r\n"));
    EXPECT_TRUE(bytes.endsWith(H66.toLatin1()));

    clock.advanceSecs(40); // 14:05:47, same minute
    g->setCell(0, 3, QStringLiteral("Outro"));
    // Within the same minute the same path is returned and the contents are replaced by the
    // changed grid.
    EXPECT_EQ(first, EventReport::write(*g, dir.path(), clock, kSalvoPeloBotao));
    EXPECT_TRUE(fileBytes(first).contains("-Outro-"));
    // 14:05:47 plus 20 s is 14:06:07, a new minute, so a second file is created and the first is
    // kept.
    clock.advanceSecs(20);
    EXPECT_EQ(dir.filePath(QStringLiteral("Reg_09_03_24_14_06.txt")),
              EventReport::write(*g, dir.path(), clock, kSalvoPeloBotao));
    EXPECT_EQ(2, QDir(dir.path()).entryList(QDir::Files).size());
}

TEST(EventReport, MissingFolderIsAnErrorAndIsNotCreated) {
    DataFolder data;
    FakeClock clock{QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7))};
    const QString folder = data.savedReportFolder();
    try {
        // write does not create the folder; it throws ReportFileError, whose message names the
        // file it meant to write.
        EventReport::write(*eventGrid({}), folder, clock, kSalvoPeloBotao);
        ADD_FAILURE();
    } catch (const ReportFileError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Reg_09_03_24_14_05.txt")));
    }
    EXPECT_FALSE(QDir(folder).exists());
}

using ShutDown = LogsTest;

TEST_F(ShutDown, WritesTheQueuesThenSavesBothCountersThenExportsWhateverFails) {
    // On this first close the folder does not exist, so only the export fails, and the queued
    // event "b" and the total are still stored after "a".
    PanelRun& p = start(5, 4);
    PointTable queued;
    p.events.Registrar_log(entrada(QStringLiteral("a")));
    {
        auto lock = queued.lock();
        queued.pushEvent(entrada(QStringLiteral("b")));
        queued.pushTotal(PendingTotal{"09/03/2024", "13:00:00", "1,5000", "m3", "10.0.0.7", "t"});
    }
    const QString folder = data.shutdownReportFolder();
    const ShutDownResult noFolder = LogLifecycle::saveAtClose(
        p.events, p.totals, *p.config, queued, folder, clock, RecoveryFile::pathFor(path));
    ASSERT_EQ(1, noFolder.failures.size());
    EXPECT_TRUE(noFolder.failures[0].contains(QStringLiteral("Reg_09_03_24_14_05.txt")));
    EXPECT_EQ(QString(), noFolder.exportPath);
    EXPECT_EQ((std::vector<QStringList>{{"1", "a"}, {"2", "b"}}), storedEvents());
    EXPECT_EQ(1u, sqlRows(path, QStringLiteral("SELECT * FROM RegTotalizador")).size());
    // The counters are stored even though the export failed: 3 after events 1 and 2, and 2 for the
    // totals.
    EXPECT_EQ(QStringLiteral("3"), storedConfig("Ultimo_indice_registrado"));
    EXPECT_EQ(QStringLiteral("2"), storedConfig("Num_Totalizacoes"));

    // A table that cannot be written: the counters and the export still go, the export with the
    // queued event as the record it will be, and the queue into the recovery file.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Renaming the events table makes every event insert fail while the rest of the database still
    // works.
    sqlExec(path, QStringLiteral("ALTER TABLE BD_Eventos RENAME TO Outra"));
    {
        auto lock = queued.lock();
        queued.pushEvent(entrada(QStringLiteral("c")));
    }
    const ShutDownResult broken =
        LogLifecycle::saveAtClose(p.events, p.totals, *p.config, queued, folder, clock,
                                  RecoveryFile::pathFor(path), std::chrono::milliseconds(200));
    ASSERT_EQ(1, broken.failures.size());
    EXPECT_TRUE(broken.failures[0].contains(QStringLiteral("BD_Eventos")))
        << broken.failures[0].toStdString();
    // The queue is emptied even though its event was not stored; that one event now lives in the
    // recovery file.
    EXPECT_EQ(0u, queued.pendingEvents());
    EXPECT_EQ(1u, broken.recovered);
    EXPECT_EQ(1u, RecoveryFile::read(RecoveryFile::pathFor(path)).items.events.size());
    EXPECT_TRUE(fileBytes(broken.exportPath).contains("Salvo pelo fechamento do programa\r\n"));
    EXPECT_TRUE(fileBytes(broken.exportPath).contains("-b-"));
    // The export numbers the unstored event 3, the index it will get when it is stored.
    EXPECT_TRUE(fileBytes(broken.exportPath).contains("3-Entrada I/O:3-ON-c-"));
    sqlExec(path, QStringLiteral("ALTER TABLE Outra RENAME TO BD_Eventos"));

    // A new start reads back the counters saved by the failed close: 3 for events and 2 for
    // totals.
    PanelRun& again = start(5, 4);
    EXPECT_EQ(3, again.events.Num_evento());
    EXPECT_EQ(2, again.totals.Num_eventoT());
}

TEST_F(ShutDown, DoesNothingWithoutAConfigurationRecord) {
    QDir().mkpath(data.path(QStringLiteral("Orvanel")));
    // load is false, so no configuration record exists and saveAtClose must leave the database and
    // the folder as they were.
    PanelRun p(path, clock, 5, 4, /*load*/ false);
    PointTable queued;
    const ShutDownResult done = LogLifecycle::saveAtClose(p.events, p.totals, *p.config, queued,
                                                          data.path(QStringLiteral("Orvanel")),
                                                          clock, RecoveryFile::pathFor(path));
    EXPECT_EQ(QString(), done.exportPath);
    EXPECT_TRUE(done.failures.isEmpty());
    EXPECT_TRUE(sqlRows(path, QStringLiteral("SELECT * FROM Bd_Valores")).empty());
    // The folder still holds a single file, so no report was added.
    EXPECT_EQ(1, QDir(data.path(QStringLiteral("Orvanel"))).entryList(QDir::Files).size());
}

using Salvar = LogsTest;

// "Salvar" writes the grid as it stands: after the ring wrapped, row k holds event k + 1 however
// old it is, so the file is in ring order, not in the order of time.
TEST_F(Salvar, WritesTheGridInRingOrderInTheWindowsCodePage) {
    PanelRun& p = start(5);
    // A ring of 5 with 7 events: "Portão" (the sixth) and e7 overwrite rows 1 and 2, while rows 3
    // to 5 keep e3 to e5.
    for (const char* n : {"e1", "e2", "e3", "e4", "e5", "Portão", "e7"})
        p.events.Registrar_log(entrada(QString::fromUtf8(n)));
    const QString folder = data.savedReportFolder();
    ASSERT_TRUE(QDir().mkpath(folder));

    const QString file = p.events.salvar(folder);
    EXPECT_EQ(QDir(folder).filePath(QStringLiteral("Reg_09_03_24_14_05.txt")), file);
    QByteArray expected =
        "Indice-Tipo-Status-Nome-IP-Ns/Mod-Data-Hora-Evento\r\n" + H66.toLatin1() + "\r\n";
    for (const char* row :
         {"1-Entrada I/O:3-ON-Port\xE3o-", "2-Entrada I/O:3-ON-e7-", "3-Entrada I/O:3-ON-e3-",
          "4-Entrada I/O:3-ON-e4-", "5-Entrada I/O:3-ON-e5-"})
        expected += QByteArray(row) + "10.0.0.7-1234567-09/03/2024-14:05:07-Alterado-\r\n" +
                    H66.toLatin1() + "\r\n";
    // Non-ASCII text in the footer, like "Portão" in row 1, is written as the single byte 0xE3.
    expected += "Salvo pelo bot\xE3o SALVAR\r\n" + H66.toLatin1();
    EXPECT_EQ(expected, fileBytes(file));
}
