/*
 * Tests DailyHealthStore, which queues tallies with add and merges them per day and module.
 * flush(today) writes the queue to the database, returns false and keeps the queue when the write
 * fails, and drops days older than 400 days. rows() reads the stored days back oldest first, and
 * exportCsv writes them out through the shared CSV writer.
 */
#include "health/DailyHealthStore.h"
#include "core/Database.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace telvara {
namespace {

// The fields are day, module, frames, refused, silent periods, seconds heard and seconds watched.
// Refused is fixed at 1 and silent periods at 2, so each merged tally adds 1 and 2.
DailyTally tally(QDate day, int module, qint64 frames, qint64 heard, qint64 watched) {
    return {day, module, frames, 1, 2, heard, watched};
}

class Store : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("Bd")); }
    const QDate today{2026, 3, 9};
};

TEST_F(Store, AddsToTheDayAcrossARestartAndKeeps400Days) {
    {
        DailyHealthStore store;
        store.open(path());
        // The day 400 days back is kept and the one 401 days back is dropped at flush.
        store.add({tally(today, 7, 100, 50, 60), tally(today.addDays(-400), 7, 5, 1, 1),
                   tally(today.addDays(-401), 7, 5, 1, 1)});
        store.add({tally(today, 7, 10, 5, 5)}); // merged while queued
        ASSERT_TRUE(store.flush(today));
        EXPECT_EQ(store.queued(), 0u);
    }
    DailyHealthStore again; // as after a restart
    again.open(path());
    again.add({tally(today, 7, 1, 5, 5), tally(today, 8, 3, 1, 2)});
    ASSERT_TRUE(again.flush(today));
    const auto rows = again.rows();
    ASSERT_EQ(rows.size(), 3u) << "the day older than 400 days is gone";
    EXPECT_EQ(rows[0].day, today.addDays(-400));
    // Module 7 is stored as a seven-digit serial, zero-padded.
    EXPECT_EQ(rows[1].serial, "0000007");
    // Frames 100+10+1 give 111 and refused 1+1+1 give 3. Heard 50+5+5 gives 60, watched 60+5+5
    // gives 70, and availability is 60/70×100 = 600/7.
    EXPECT_EQ(rows[1].frames, 111);
    EXPECT_EQ(rows[1].refused, 3);
    EXPECT_EQ(rows[1].silentPeriods, 6);
    EXPECT_EQ(rows[1].secondsHeard, 60);
    EXPECT_EQ(rows[1].secondsWatched, 70);
    EXPECT_NEAR(rows[1].availability(), 600.0 / 7, 0.001);
    EXPECT_EQ(rows[2].serial, "0000008");
}

TEST_F(Store, KeepsTheQueueWhileTheFileIsLocked) {
    DailyHealthStore store;
    store.open(path());
    DailyHealthStore other;
    other.open(path());
    // Another connection holds the write lock.
    Database locker(path());
    // BEGIN IMMEDIATE on a third connection takes the write lock, so the flush fails and the tally
    // stays queued until the ROLLBACK.
    locker.exec(QStringLiteral("BEGIN IMMEDIATE"));
    store.add({tally(today, 7, 1, 1, 1)});
    EXPECT_FALSE(store.flush(today));
    EXPECT_EQ(store.queued(), 1u);
    locker.exec(QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(store.flush(today));
    // A second store on the same file sees the row written by the first.
    EXPECT_EQ(other.rows().size(), 1u);
}

TEST_F(Store, ExportsCsvWithTheSharedWriter) {
    DailyHealthStore store;
    store.open(path());
    store.add({tally(today, 7, 100, 45, 60)});
    ASSERT_TRUE(store.flush(today));
    LocaleFormats formats;
    const QString csv = dir.filePath(QStringLiteral("saude.csv"));
    ASSERT_EQ(store.exportCsv(csv, formats), QString());
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // 45 of 60 seconds heard gives 75,00: two decimals with a comma, the date as 09/03/2026,
    // fields separated by semicolons and lines ended with CRLF.
    EXPECT_EQ(QString::fromUtf8(bytes.mid(3)),
              QStringLiteral("Dia;Módulo;Quadros;Quadros recusados;Períodos em silêncio;"
                             "Segundos ouvido;Disponibilidade (%)\r\n"
                             "09/03/2026;0000007;100;1;2;45;75,00\r\n"));
}

} // namespace
} // namespace telvara
