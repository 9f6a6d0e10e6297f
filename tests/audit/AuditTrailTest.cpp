/*
 * Tests AuditTrail. record only queues entries; flush or writeStep writes them as rows of an
 * Auditoria table in a SQLite file. Each stored row carries the hash of the row stored before it,
 * so verify can walk the chain and report the first row that no longer fits. query returns rows
 * newest first, narrowed by an AuditFilter. trimStep deletes rows older than kAuditKeepDays a
 * limited number at a time. The tests also check that the schema of the panel's other tables is
 * left unchanged, that two writers on one file keep a single chain, and that rows survive a locked
 * file.
 */
#include "audit/AuditTrail.h"
#include "core/Database.h"
#include "support/SqlProbe.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <QTemporaryDir>

#include <functional>

namespace telvara {
namespace {

// A fixed base time keeps every entry's timestamp, and every date filter below, the same on each
// run.
const QDateTime kAt(QDate(2026, 3, 2), QTime(8, 0, 0));

// Entry n is stamped n seconds after the base time, and its Detalhe alternates, ON for odd n and
// OFF for even, so two different entries never compare equal.
AuditEntry entry(int n, const QString& origemText = origem::Tela,
                 const QString& ponto = QStringLiteral("0000640 I/O 6 Bomba"),
                 const QDateTime& at = kAt) {
    AuditEntry e;
    e.at = at.addSecs(n);
    e.origem = origemText;
    e.quem = QStringLiteral("operador");
    e.acao = QStringLiteral("comando");
    e.ponto = ponto;
    e.detalhe = n % 2 ? QStringLiteral("ON") : QStringLiteral("OFF");
    e.resultado = resultado::Aceito;
    e.motivo = QStringLiteral("comando enviado");
    return e;
}

class AuditTrailTest : public testing::Test {
protected:
    QTemporaryDir dir;
    // dir is declared before path because path's initializer uses it, and members are built in
    // declaration order.
    QString path = dir.filePath(QStringLiteral("Bd"));
    AuditTrail trail;

    void SetUp() override { trail.open(path); }

    void store(int count, int first = 0) {
        for (int i = first; i < first + count; ++i)
            trail.record(entry(i));
        trail.flush();
    }
};

TEST_F(AuditTrailTest, RowsKeepWhatWasRecordedInOrderAndTheThreeTablesStayAsTheyWere) {
    // The stored CREATE statements of the three panel tables are taken before and after the audit
    // writes, to show that opening the trail and writing to it does not change them.
    const QString before = test::sqlValue(
        path, QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master WHERE name IN "
                             "('Bd_Valores','BD_Eventos','RegTotalizador')"));
    AuditEntry declared = entry(1, origem::Remoto);
    declared.quem = QStringLiteral("scada-1");
    declared.quemDeclarado = true;
    declared.resultado = resultado::Recusado;
    declared.motivo = QStringLiteral("senha incorreta");
    trail.record(entry(0));
    trail.record(declared);
    // Nothing reaches the file before flush, so the table still counts 0 rows.
    EXPECT_EQ(2u, trail.queued()) << "recording only queues";
    EXPECT_EQ("0", test::sqlValue(path, QStringLiteral("SELECT COUNT(*) FROM Auditoria")));
    trail.flush();
    EXPECT_EQ(0u, trail.queued());

    const auto rows = AuditTrail::query(path, {});
    ASSERT_EQ(2u, rows.size());
    // The rows come back newest first: id 2 is the entry with a declared "who" and a refusal, and
    // its previous-hash field equals the hash stored on row 1.
    EXPECT_EQ(2, rows[0].id) << "newest first";
    EXPECT_EQ(declared, rows[0].entry);
    EXPECT_EQ(entry(0), rows[1].entry);
    EXPECT_EQ(rows[1].hash, rows[0].hashAnterior);
    EXPECT_EQ(before, test::sqlValue(
                          path, QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master "
                                               "WHERE name IN ('Bd_Valores','BD_Eventos',"
                                               "'RegTotalizador')")));
}

// Each way of changing the stored trail behind the panel's back shows in the check, at the row
// where it was made.
TEST_F(AuditTrailTest, AnEditedOrDeletedRowBreaksTheChain) {
    struct Case {
        const char* name;
        const char* sql;
        qint64 firstBad; // 0: the chain holds
    };
    // Editing a field or a stored hash is caught at that same row. Deleting row 3 is caught at row
    // 4, whose link now points to a missing row. Deleting the oldest rows leaves a valid chain
    // anchored on the first row kept.
    const Case cases[] = {
        {"untouched", "SELECT 1", 0},
        {"a field edited", "UPDATE Auditoria SET Detalhe = 'LIGADO' WHERE Id = 3", 3},
        {"who edited", "UPDATE Auditoria SET Quem = 'outro' WHERE Id = 2", 2},
        {"a row deleted", "DELETE FROM Auditoria WHERE Id = 3", 4},
        {"a row's stored hash changed",
         "UPDATE Auditoria SET Hash = 'ab' || substr(Hash, 3) WHERE Id = 2", 2},
        // The oldest rows go with time: the first row kept anchors the chain.
        {"the oldest rows trimmed", "DELETE FROM Auditoria WHERE Id <= 2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString file = caseDir.filePath(QStringLiteral("Bd"));
        {
            // The writer lives only inside this block, so it is destroyed before the file is
            // edited and checked.
            AuditTrail t;
            t.open(file);
            for (int i = 0; i < 5; ++i)
                t.record(entry(i));
            t.flush();
        }
        test::sqlExec(file, QString::fromLatin1(c.sql));
        const AuditCheck check = AuditTrail::verify(file);
        // firstBadId is 0 when the chain holds, and the message says "íntegra" or "ALTERADA" to
        // match.
        EXPECT_EQ(c.firstBad == 0, check.ok) << check.message.toStdString();
        EXPECT_EQ(c.firstBad, check.firstBadId);
        EXPECT_TRUE(check.message.contains(c.firstBad ? QStringLiteral("ALTERADA")
                                                      : QStringLiteral("íntegra")))
            << check.message.toStdString();
    }
}

// The settings tool appends to the same file while the panel runs: each writer links its rows to
// the last one stored, not to the last one it wrote itself.
TEST_F(AuditTrailTest, TwoWritersOnOneFileKeepOneChain) {
    AuditTrail tool;
    tool.open(path);
    // The two writers alternate, one entry each and a flush after every entry, so each must link
    // to a row the other wrote.
    for (int i = 0; i < 6; ++i) {
        AuditTrail& writer = i % 2 ? tool : trail;
        writer.record(entry(i));
        writer.flush();
    }
    const AuditCheck check = AuditTrail::verify(path);
    EXPECT_TRUE(check.ok) << check.message.toStdString();
    EXPECT_EQ(6, check.rows);
}

// A file held by another program: the rows wait, none is lost, and they go in once it is free.
TEST_F(AuditTrailTest, ALockedFileKeepsTheRowsWaiting) {
    // Two rows are stored and two more are queued. Another connection holding an exclusive
    // transaction makes the write step throw, and the two queued entries stay queued. After the
    // rollback, the same step writes both, and the file verifies with 4 rows.
    store(2);
    trail.record(entry(2));
    trail.record(entry(3));
    {
        SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        EXPECT_THROW(trail.writeStep(), DatabaseError);
        EXPECT_EQ(2u, trail.queued()) << "a failed step keeps what it took";
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(2u, trail.writeStep());
    const AuditCheck check = AuditTrail::verify(path);
    EXPECT_TRUE(check.ok) << check.message.toStdString();
    EXPECT_EQ(4, check.rows);
}

TEST_F(AuditTrailTest, RowsOlderThanTheKeepingTimeGoAFewAtATime) {
    // "now" is 10 days past the keeping time from the base time, so the five base entries are out
    // of date. The sixth is 60 s inside the keeping time.
    const QDateTime now = kAt.addDays(kAuditKeepDays + 10);
    for (int i = 0; i < 5; ++i)
        trail.record(entry(i)); // 410 days old
    trail.record(entry(0, origem::Tela, {}, now.addDays(-kAuditKeepDays).addSecs(60)));
    trail.flush();
    // Each step removes at most 3 rows: 3, then the remaining 2, then none. After the trim, the
    // chain still verifies.
    EXPECT_EQ(3, trail.trimStep(now, 3));
    EXPECT_EQ(2, trail.trimStep(now, 3));
    EXPECT_EQ(0, trail.trimStep(now, 3)) << "a row within the keeping time stays";
    EXPECT_TRUE(AuditTrail::verify(path).ok);
}

TEST_F(AuditTrailTest, FiltersByPeriodSourceWhoAndPoint) {
    // Ids follow record order: 1 is "PRESSÃO linha", 2 is the remote "Bomba", 3 is "pressão", two
    // days later.
    trail.record(entry(0, origem::Tela, QStringLiteral("0000640 I/O 6 PRESSÃO linha")));
    trail.record(entry(1, origem::Remoto, QStringLiteral("0000640 I/O 7 Bomba")));
    trail.record(entry(2, origem::Modbus, QStringLiteral("0000641 I/O 1 pressão"), kAt.addDays(2)));
    trail.flush();
    struct Case {
        const char* name;
        std::function<void(AuditFilter&)> set;
        std::vector<qint64> ids;
    };
    // Matching on point and on who ignores case, accented capitals included ("pressão" finds both
    // spellings), and matches part of a text ("OPERA" finds "operador"). A "to" date keeps that
    // whole day.
    const Case cases[] = {
        {"everything", [](AuditFilter&) {}, {3, 2, 1}},
        {"accented letters of another case",
         [](AuditFilter& f) { f.ponto = QStringLiteral("pressão"); },
         {3, 1}},
        {"source", [](AuditFilter& f) { f.origem = origem::Remoto; }, {2}},
        {"who", [](AuditFilter& f) { f.quem = QStringLiteral("OPERA"); }, {3, 2, 1}},
        {"from a date", [](AuditFilter& f) { f.from = kAt.date().addDays(1); }, {3}},
        {"up to a date", [](AuditFilter& f) { f.to = kAt.date(); }, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuditFilter filter;
        // Each case changes only the field it names in an otherwise empty filter.
        c.set(filter);
        std::vector<qint64> ids;
        for (const AuditRow& r : AuditTrail::query(path, filter))
            ids.push_back(r.id);
        EXPECT_EQ(c.ids, ids);
    }
}

} // namespace
} // namespace telvara
