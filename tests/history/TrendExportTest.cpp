/*
 * Checks the CSV export of stored trend history. The fixture writes a level and a pump into a
 * SQLite history in a temporary folder, reads the points back, and each test hands them to
 * exportTrendCsv with Brazilian formats and a target inside the folder's Registros directory. The
 * tests read the file back as UTF-8 after its byte-order mark and split it on CRLF. They check the
 * header, row order, decimal commas, milliseconds and the escaping of a name that starts with '='.
 * A cancel raised from the progress callback, or a path in a missing directory, must end with no
 * file left behind.
 */
#include "history/TrendExport.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace telvara {
namespace {

class TrendExport : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString db = dir.filePath(QStringLiteral("Bd"));
    // The target lies in Registros, which SetUp creates, so leftovers() sees exactly what the
    // export left there.
    QString out = dir.filePath(QStringLiteral("Registros/Tendencias.csv"));
    // Every sample time is an offset from t0, so each expected row reads as t0's clock time plus
    // that offset.
    qint64 t0 = QDateTime(QDate(2026, 3, 2), QTime(7, 0, 0)).toMSecsSinceEpoch();
    std::vector<HistoryPoint> points;

    void SetUp() override {
        QDir().mkpath(dir.filePath(QStringLiteral("Registros")));
        SQLite::Database d(db.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        HistoryStore store(d);
        std::deque<HistorySample> s;
        // 25 samples of a level, 250 ms past each second, and 4 states of a pump.
        for (int i = 0; i < 25; ++i)
            s.push_back({"00001", 9, false, i == 0 ? 12.3456789 : i + 0.125, t0 + i * 1000 + 250,
                         "Nível", "m", "VOLK-Vica"});
        // Pump values alternate 1, 0, 1, 0 at 5 s steps, so they export as ON, OFF, ON, OFF, the
        // last at t0 + 15 s.
        for (int i = 0; i < 4; ++i)
            s.push_back(
                {"00001", 1, true, i % 2 ? 0.0 : 1.0, t0 + i * 5000, "=Bomba", "", "VOLK-Vica"});
        store.write(s);
        points = HistoryQuery(db).points();
        // Sorting by io descending puts io 9 before io 1, the order the rows are checked in: the
        // 25 level rows first, then the 4 pump rows.
        std::sort(points.begin(), points.end(), [](auto& a, auto& b) { return a.io > b.io; });
    }
    TrendExportRequest request() const {
        // The range t0 to t0 + 60 s covers every sample, the last being at t0 + 24.25 s, so all 29
        // rows are expected.
        return {db, points, t0, t0 + 60'000, LocaleFormats::brazilian(), out};
    }
    QStringList leftovers() const {
        return QDir(dir.filePath(QStringLiteral("Registros"))).entryList(QDir::Files);
    }
};

TEST_F(TrendExport, StreamsEveryRowInPagesWithMillisecondsAndTheStoredPrecision) {
    std::atomic<bool> cancel{false};
    std::vector<int> progress;
    // The final argument, 7, is well below the 29 rows; the collected progress values must only
    // rise and end at 100.
    const auto r = exportTrendCsv(
        request(), cancel, [&](int p) { progress.push_back(p); }, 7);
    ASSERT_EQ(r.outcome, TrendExportResult::Outcome::Done) << r.error.toStdString();
    EXPECT_EQ(r.rows, 29);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_EQ(bytes.left(3), QByteArray("\xEF\xBB\xBF")) << "the byte-order mark";
    // Rows end in CRLF; empty pieces are dropped so a trailing line break adds no row.
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + 29);
    EXPECT_EQ(lines[0], "Data;Hora;Módulo;E/S;Nome;Valor;Unidade");
    // The first level sample keeps all seven decimals it was stored with, and the time shows the
    // 250 ms offset.
    EXPECT_EQ(lines[1], "02/03/2026;07:00:00,250;00001;9;Nível;12,3456789;m");
    // Row 25 is the last level sample, i = 24: value 24 + 0.125 at t0 + 24 s + 250 ms.
    EXPECT_EQ(lines[25], "02/03/2026;07:00:24,250;00001;9;Nível;24,125;m");
    // The empty unit leaves a trailing separator, and the leading apostrophe keeps a spreadsheet
    // from reading the name as a formula.
    EXPECT_EQ(lines[26], "02/03/2026;07:00:00,000;00001;1;'=Bomba;ON;") << "no formula";
    EXPECT_EQ(lines[29], "02/03/2026;07:00:15,000;00001;1;'=Bomba;OFF;");
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(leftovers(), QStringList{"Tendencias.csv"});
}

TEST_F(TrendExport, ACancelledOrFailedExportLeavesNoFile) {
    std::atomic<bool> cancel{false};
    const auto cancelled = exportTrendCsv(
        request(), cancel, [&](int) { cancel = true; }, 7);
    EXPECT_EQ(cancelled.outcome, TrendExportResult::Outcome::Cancelled);
    EXPECT_LT(cancelled.rows, 29) << "stopped at the next page";
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();

    auto nowhere = request();
    // The nao-existe directory is never created, so the target can't be opened.
    nowhere.path = dir.filePath(QStringLiteral("nao-existe/Tendencias.csv"));
    cancel = false;
    const auto failed = exportTrendCsv(nowhere, cancel);
    EXPECT_EQ(failed.outcome, TrendExportResult::Outcome::Failed);
    EXPECT_TRUE(failed.error.startsWith("Não foi possível gravar o arquivo"))
        << failed.error.toStdString();
}

TEST(TrendExportFormats, ValuesKeepTheirDigitsAndTimesTheirMilliseconds) {
    const LocaleFormats br = LocaleFormats::brazilian();
    // Each value prints with a decimal comma, no trailing zeros and no exponent; for example, 1e-7
    // comes out with seven decimal places.
    const struct {
        double v;
        const char* text;
    } cases[] = {{12.5, "12,5"}, {0.1, "0,1"},        {-3.25, "-3,25"},
                 {100, "100"},   {1e-7, "0,0000001"}, {123456789.125, "123456789,125"}};
    for (const auto& c : cases)
        EXPECT_EQ(exportValue(br, c.v), QString::fromUtf8(c.text)) << c.text;
    // A 5 ms part prints as three digits after the comma.
    EXPECT_EQ(exportTime(br, QDateTime(QDate(2026, 3, 2), QTime(7, 0, 1, 5))), "07:00:01,005");
}

} // namespace
} // namespace telvara
