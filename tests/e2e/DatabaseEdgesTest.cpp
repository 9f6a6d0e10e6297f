// telvara-panel at the edges of its database: the recovery file a shut-down left (damaged, or its
// replay killed), a file held by another program from the start, another program's database
// renamed over the panel's, and the messages of a shut-down that could not store everything.
#include "support/DataFolder.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/PanelProgram.h"
#include "support/QtPrinters.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>

using namespace telvara;
using namespace std::chrono_literals;

namespace {

const QByteArray kHeader = "telvara-pendentes 1\n";

// `acao` long makes each record slow enough to write for a kill to land inside a replay.
QByteArray eventLine(const QString& nome, int second, const QByteArray& end = "\n",
                     const QString& acao = QStringLiteral("Alterado")) {
    return QStringLiteral("E\t2024-03-09T10:%1:%2.000\tEntrada\tON\t10.0.0.7\t1234567\t%4\t%3\t3")
               .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
               .arg(second % 60, 2, 10, QLatin1Char('0'))
               .arg(nome, acao)
               .toUtf8() +
           end;
}

QByteArray totalLine(const QString& nome, int second, const QString& unidade) {
    return QStringLiteral("T\t2024-03-09T11:%1:%2.000\t09/03/2024\t09:00:00\t1,5000\t%4\t10.0.0.7\t"
                          "%3\n")
        .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'))
        .arg(nome, unidade)
        .toUtf8();
}

class DatabaseEdges : public ::testing::Test {
protected:
    test::DataFolder data;
    QString dbPath = data.database();
    QString recovery = dbPath + ".pendentes";
    std::uint16_t port = test::freePort();
    test::PanelProgram panel;
    test::SimulatorProgram modsim;
    int answers = 0;

    void SetUp() override { data.configure({.porta = QString::number(port)}); }
    void TearDown() override {
        modsim.end();
        panel.end();
    }

    [[nodiscard]] testing::AssertionResult startPanel() {
        panel.end();
        return panel.launch(
            TELVARA_PANEL_EXE, data,
            {.workingFolder = TELVARA_ASSETS_DIR, .channels = QProcess::SeparateChannels});
    }
    [[nodiscard]] testing::AssertionResult startModule() {
        modsim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        return modsim.launch(TELVARA_MODSIM_EXE, port,
                             {"--module", "sela:00001", "--inputs", "toggle:100"}, 50);
    }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return modsim.readReportsUntil(
            [this](const QJsonObject& o) { answers += test::isAnswer(o) ? 1 : 0; }, done, limit);
    }
    void killPanel() {
        ::kill(static_cast<pid_t>(panel.processId()), SIGKILL);
        panel.waitForFinished(5000);
    }
    void stopPanel() {
        ASSERT_TRUE(panel.stop(20s)) << "SIGTERM did not end the panel";
        EXPECT_EQ(0, panel.exitCode());
    }
    int count(const QString& sql) {
        if (!QFile::exists(dbPath))
            return 0;
        try {
            return test::sqlValue(dbPath, sql).toInt();
        } catch (const std::exception&) {
            return -1; // busy beyond the probe's wait: not an answer
        }
    }
    int storedInputEvents() {
        return count("SELECT count(*) FROM BD_Eventos WHERE Tipo_evento LIKE 'Entrada%'");
    }
    QStringList keptAside() const {
        return QDir(data.path("Orvanel")).entryList({"Bd.pendentes.*"}, QDir::Files);
    }
    // Every Nome stored of the events whose Tipo_evento is `tipo`, in storage order.
    QStringList storedNames(const char* table, const QString& where) {
        QStringList names;
        for (const QStringList& r :
             test::sqlRows(dbPath, QStringLiteral("SELECT Nome FROM %1 WHERE %2 ORDER BY rowid")
                                       .arg(QLatin1String(table), where)))
            names << r[0];
        return names;
    }
};

} // namespace

// A file edited by hand (a byte-order mark, CR LF) with a bad line and a cut last line: the good
// lines are stored with their own times and text, the file is kept beside with the date, and the
// panel says how many it stored and how many lines it kept aside, where.
TEST_F(DatabaseEdges, DamagedRecoveryFileIsStoredAsFarAsReadableAndKept) {
    const QByteArray bytes = "\xEF\xBB\xBF" + QByteArray(kHeader).replace("\n", "\r\n") +
                             eventLine("p1", 1, "\r\n") + "E\tlixo\r\n" +
                             eventLine("p2", 2, "\r\n") + eventLine("cortada", 3).left(30);
    test::writeBytes(recovery, bytes);
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(panel.waitForError("2 gravados no banco de dados; 2 linha(s)", 20s))
        << panel.errors().toStdString();
    const QStringList aside = keptAside();
    ASSERT_EQ(1, aside.size());
    EXPECT_TRUE(panel.errors().contains(QDir::toNativeSeparators(data.path("Orvanel/" + aside[0]))))
        << panel.errors().toStdString();
    EXPECT_EQ(bytes, test::fileBytes(data.path("Orvanel/" + aside[0])));
    EXPECT_FALSE(QFile::exists(recovery));
    stopPanel();
    EXPECT_EQ(
        (QStringList{"p1", "p2"}),
        storedNames("BD_Eventos", "Tipo_evento = 'Entrada I/O:3' AND Hora_evento LIKE '10:%'"));
}

// A header of another version is not guessed at: nothing of it is stored, and it is kept.
TEST_F(DatabaseEdges, RecoveryFileOfAnotherVersionIsKeptUnread) {
    const QByteArray bytes = "telvara-pendentes 2\n" + eventLine("p1", 1);
    test::writeBytes(recovery, bytes);
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(panel.waitForError("é de uma versão desconhecida: nada foi gravado dele", 20s))
        << panel.errors().toStdString();
    ASSERT_EQ(1, keptAside().size());
    EXPECT_EQ(bytes, test::fileBytes(data.path("Orvanel/" + keptAside()[0])));
    stopPanel();
    EXPECT_EQ(0, count("SELECT count(*) FROM BD_Eventos WHERE Nome = 'p1'"));
}

// Killed while it writes a large recovery file back, then started again: every item stored once,
// in order. Each step of the replay stores what 25 ms allow; items of 12 KB keep even a fast, idle
// machine to a part of the file per step, so the first kill falls between two steps. The second
// kill comes in the middle of the rest where the machine leaves some.
TEST_F(DatabaseEdges, KillDuringTheReplayNeitherLosesNorDoublesAnItem) {
    // Within the rings (1000 events with the starts' own, 5000 totals): nothing stored is
    // overwritten.
    constexpr int kEvents = 900, kTotals = 4900;
    const QString padding(12000, QLatin1Char('x'));
    QByteArray bytes = kHeader;
    for (int i = 0; i < kEvents; ++i)
        bytes += eventLine(QStringLiteral("e%1").arg(i, 4, 10, QLatin1Char('0')), i, "\n", padding);
    for (int i = 0; i < kTotals; ++i)
        bytes += totalLine(QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0')), i, padding);
    test::writeBytes(recovery, bytes);
    const auto stored = [&] {
        return count("SELECT count(*) FROM BD_Eventos WHERE Tipo_evento = 'Entrada I/O:3'") +
               count("SELECT count(*) FROM RegTotalizador");
    };
    int killedAt = 0;
    for (int round = 0; round < 2 && killedAt < kEvents + kTotals; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(startPanel());
        const int before = killedAt;
        ASSERT_TRUE(test::eventually([&] { return stored() > before; }, 20s, 5ms))
            << "the replay did not go on";
        killPanel();
        killedAt = stored();
        if (round == 0) {
            ASSERT_LT(killedAt, kEvents + kTotals) << "the replay ended before the first kill";
        }
        if (killedAt < kEvents + kTotals) {
            ASSERT_TRUE(QFile::exists(recovery)) << "the file went before its items were stored";
        }
    }
    if (QFile::exists(recovery)) {
        ASSERT_TRUE(startPanel());
        ASSERT_TRUE(panel.waitForError(
            QStringLiteral("%1 gravados no banco de dados.").arg(kEvents + kTotals), 120s))
            << panel.errors().toStdString();
        EXPECT_FALSE(QFile::exists(recovery));
        stopPanel();
    }
    QStringList events, totals;
    for (int i = 0; i < kEvents; ++i)
        events << QStringLiteral("e%1").arg(i, 4, 10, QLatin1Char('0'));
    for (int i = 0; i < kTotals; ++i)
        totals << QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(events, storedNames("BD_Eventos", "Tipo_evento = 'Entrada I/O:3'"));
    EXPECT_EQ(totals, storedNames("RegTotalizador", "1"));
}

// Another program reads the file from before the start, so no commit can go through: the
// recovery file stays until its items are stored, and a kill meanwhile loses none of them.
TEST_F(DatabaseEdges, RecoveryFileStaysWhileItsItemsCannotBeStored) {
    QByteArray bytes = kHeader;
    for (int i = 0; i < 100; ++i)
        bytes += eventLine(QStringLiteral("e%1").arg(i, 3, 10, QLatin1Char('0')), i);
    test::writeBytes(recovery, bytes);
    {
        SQLite::Database reader(dbPath.toStdString(), SQLite::OPEN_READONLY);
        reader.exec("BEGIN");
        reader.execAndGet("SELECT count(*) FROM BD_Eventos");
        ASSERT_TRUE(startPanel());
        EXPECT_FALSE(test::eventually([&] { return !QFile::exists(recovery); }, 8s, 100ms))
            << "the file went while nothing could be stored";
        killPanel();
        reader.exec("COMMIT");
    }
    EXPECT_EQ(bytes, test::fileBytes(recovery));
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(panel.waitForError("100 gravados no banco de dados.", 20s))
        << panel.errors().toStdString();
    stopPanel();
    EXPECT_EQ(100, count("SELECT count(*) FROM BD_Eventos WHERE Tipo_evento = 'Entrada I/O:3'"));
    EXPECT_EQ(100, count("SELECT count(DISTINCT Nome) FROM BD_Eventos "
                         "WHERE Tipo_evento = 'Entrada I/O:3'"));
}

// Another program holds the file for longer than the start waits: the panel serves the module on
// its port all along, keeps what it raises, and stores it once the file is free, saying so.
TEST_F(DatabaseEdges, FileHeldAtStartLeavesThePanelListeningAndStoresOnceFree) {
    ASSERT_TRUE(startPanel()); // a first start notes the port beside the database
    ASSERT_TRUE(
        test::eventually([&] { return count("SELECT count(*) FROM BD_Eventos") > 0; }, 20s, 50ms));
    stopPanel();
    {
        SQLite::Database other(dbPath.toStdString(), SQLite::OPEN_READWRITE);
        other.setBusyTimeout(3000);
        other.exec("BEGIN EXCLUSIVE");
        ASSERT_TRUE(startPanel());
        ASSERT_TRUE(
            panel.waitForError("está em uso por outro programa: o painel atende os módulos", 20s))
            << panel.errors().toStdString();
        ASSERT_TRUE(startModule());
        EXPECT_TRUE(pumpUntil([&] { return answers >= 20; }, 20s))
            << "the panel did not answer the module while the file was held";
        pumpUntil([] { return false; }, 3s);
        other.exec("COMMIT");
    }
    EXPECT_TRUE(panel.waitForError("foi aberto: os registros guardados em memória", 10s))
        << panel.errors().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return storedInputEvents() >= 40; }, 20s))
        << "the changes kept during the hold were not stored";
    modsim.end();
    stopPanel();
    EXPECT_EQ(2, count("SELECT count(*) FROM BD_Eventos WHERE Nome = 'Iniciado'"));
}

// SIGTERM while the file is still held from the start: the queue goes to the recovery file, the
// message says how many items and where, once, and the next start stores them.
TEST_F(DatabaseEdges, ShutDownSaysOnceHowManyItemsWentToTheRecoveryFile) {
    ASSERT_TRUE(startPanel()); // a first start notes the port beside the database
    ASSERT_TRUE(
        test::eventually([&] { return count("SELECT count(*) FROM BD_Eventos") > 0; }, 20s, 50ms));
    stopPanel();
    SQLite::Database other(dbPath.toStdString(), SQLite::OPEN_READWRITE);
    other.setBusyTimeout(3000);
    other.exec("BEGIN EXCLUSIVE");
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModule());
    EXPECT_TRUE(pumpUntil([&] { return answers >= 30; }, 30s));
    modsim.end();
    ASSERT_TRUE(panel.stop(20s));
    EXPECT_EQ(0, panel.exitCode());
    other.exec("COMMIT");
    const QString err = panel.errors() + QString::fromLocal8Bit(panel.readAllStandardError());
    const QString said = "registro(s) não gravado(s) no banco de dados foram guardados em \"" +
                         QDir::toNativeSeparators(recovery) + "\"";
    EXPECT_EQ(1, err.count(said)) << err.toStdString();
    const qsizetype at = err.indexOf(said);
    ASSERT_GE(at, 0);
    const qsizetype lineStart = err.lastIndexOf('\n', at) + 1;
    const int n =
        err.mid(lineStart, at - lineStart).section(':', -1).trimmed().section(' ', 0, 0).toInt();
    EXPECT_GE(n, 2) << err.toStdString(); // the start event and the module's changes
    EXPECT_EQ(n, test::fileBytes(recovery).count('\n') - 1);

    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(panel.waitForError(QStringLiteral("%1 gravados no banco de dados.").arg(n), 20s))
        << panel.errors().toStdString();
    stopPanel();
}

// Another program's SQLite file renamed over the database while the panel runs: the logs and
// settings go into none of it, it is kept under a name of its own, and a new database takes the
// events.
TEST_F(DatabaseEdges, ForeignDatabaseRenamedOverOursIsLeftAlone) {
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModule());
    ASSERT_TRUE(pumpUntil([&] { return storedInputEvents() >= 3; }, 20s));
    const QString foreign = data.path("outro.db");
    test::sqlExec(foreign, "CREATE TABLE clientes (nome TEXT); INSERT INTO clientes VALUES ('x')");
    // As a file manager or mv does it: over the database, in one step.
    ASSERT_EQ(
        0, ::rename(QFile::encodeName(foreign).constData(), QFile::encodeName(dbPath).constData()));
    ASSERT_TRUE(panel.waitForError("é de outro programa: foi deixado como está", 20s))
        << panel.errors().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return storedInputEvents() >= 5; }, 20s))
        << "the new database did not take the events";
    modsim.end();
    stopPanel();
    const QStringList aside =
        QDir(data.path("Orvanel")).entryList({"Bd.outro-programa-*"}, QDir::Files);
    ASSERT_EQ(1, aside.size());
    // Neither the logs nor the settings went into it, and what it held is still there. (The
    // history writer's own connection reopens the path by itself and may still add its tables:
    // that connection does not follow the file yet.)
    const QString kept = data.path("Orvanel/" + aside[0]);
    const QStringList tables =
        test::sqlValue(kept, "SELECT group_concat(name, ' ') FROM sqlite_master").split(' ');
    for (const char* ours : {"Bd_Valores", "BD_Eventos", "RegTotalizador", "PendentesGravados"})
        EXPECT_FALSE(tables.contains(QLatin1String(ours))) << ours << " written into it";
    EXPECT_EQ("x", test::sqlValue(kept, "SELECT group_concat(nome) FROM clientes"));
    EXPECT_TRUE(
        panel.errors().contains(QDir::toNativeSeparators(data.path("Orvanel/" + aside[0]))));
}
