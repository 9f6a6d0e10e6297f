/*
 * Tests that a running panel follows its database file when the file is deleted, renamed away or
 * swapped for another database while it runs. start() gives each run a fresh temporary data root
 * through TELVARA_ROOT, writes a configuration record with the fixture's port into the database
 * file, shows the panel and takes out the queued start event. Each case then disturbs the file,
 * queues events with raise() and runs the event log timer, and stored() reads the file back with
 * SQL to check what was written.
 */
#include "app/Panel.h"
#include "core/DataRoot.h"
#include "support/FakeClock.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"
#include "support/RecorderPanelUi.h"
#include "support/SqlProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::test;

namespace {

// A running panel whose database file is taken from under it.
class DatabaseFile : public ::testing::Test {
protected:
    std::unique_ptr<QTemporaryDir> root;
    RecorderPanelUi ui;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    std::unique_ptr<Panel> panel;
    std::uint16_t port = freePort();
    QString file;

    // A panel started on a data root of its own, its start event written and taken out again.
    void start() {
        // The previous panel goes before the previous root, whose QTemporaryDir removes its
        // directory when it is replaced on the next line.
        panel.reset();
        root = std::make_unique<QTemporaryDir>();
        // Set before DataRoot::databaseFile() and the Panel are reached, so both use the fresh
        // root.
        qputenv("TELVARA_ROOT", root->path().toLocal8Bit());
        file = DataRoot::databaseFile();
        configure(file, port);
        panel = std::make_unique<Panel>(ui, clock, LocaleFormats::brazilian());
        panel->FormShow();
        auto lock = panel->table().lock();
        // Taken under the table's lock, so the queue holds only what the case raises and the
        // stored rows begin at index 1.
        panel->table().takeEvents();
    }
    // The panel goes first; then the variable is unset so later tests do not inherit this root.
    ~DatabaseFile() override {
        panel.reset();
        qunsetenv("TELVARA_ROOT");
    }
    // Static so the "replaced" case can also build a second, separate database at another path
    // with another port.
    static void configure(const QString& path, std::uint16_t port) {
        TableConnection bd;
        bd.open(path, "Bd_Valores");
        ConfigRecord cfg(bd.table());
        cfg.createIfMissing();
        cfg.setPortaAndIPSuperv(QString::number(port), "10.1.1.1");
    }
    // Only the Nome differs between calls, and it is what the stored rows and the grid are
    // compared on.
    void raise(const QString& nome) {
        auto lock = panel->table().lock();
        panel->table().pushEvent(
            PendingEvent{"Entrada", "ON", "10.0.0.7", "1234567", "Alterado", nome, "1"});
    }
    std::vector<QStringList> stored(const QString& sql) const { return sqlRows(file, sql); }
};

} // namespace

// Deleted, moved away or replaced while the panel runs: the next write notices it, says so once,
// and writes the queue into the file now at the path: a new one with the configuration the panel
// holds, or the replacement with its own.
TEST_F(DatabaseFile, AFileThatGoesAwayIsFollowedAndTheQueueWrittenIntoIt) {
    // `says` is text the single notice must contain; `porta` and `events` are what the file must
    // hold after the write.
    struct Case {
        const char* name;
        std::function<void(const QString&)> act;
        const char* says;
        QString porta;
        std::vector<QStringList> events;
    };
    const std::uint16_t otherPort = freePort();
    const std::vector<Case> cases = {
        {"deleted",
         [](const QString& f) { QFile::remove(f); },
         "foi apagado ou movido",
         QString::number(port),
         {{"1", "a"}, {"2", "b"}}},
        {"moved away",
         [this](const QString& f) { QFile::rename(f, root->filePath("Orvanel/Bd.velho")); },
         "foi apagado ou movido",
         QString::number(port),
         {{"1", "a"}, {"2", "b"}}},
        {"replaced",
         [&](const QString& f) {
             // The replacement is a whole database of its own: configuration on otherPort, one
             // foreign event at index 1 and its last index at 2, so the queue must go on at 2 and
             // 3 rather than start over at 1.
             const QString other = root->filePath("outro");
             configure(other, otherPort);
             sqlExec(other, "INSERT INTO BD_Eventos (Indice, Nome) VALUES (1, 'alheio')");
             sqlExec(other, "UPDATE Bd_Valores SET Ultimo_indice_registrado = 2");
             QFile::remove(f);
             QFile::rename(other, f);
         },
         "foi substituído",
         QString::number(otherPort),
         {{"1", "alheio"}, {"2", "a"}, {"3", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // Cleared after start() so only the notice caused by the disturbance is counted.
        ui.notices.clear();
        c.act(file);
        raise("a");
        raise("b");
        panel->TimerRegLogTimer();
        ASSERT_EQ(1, ui.notices.size()) << ui.notices.join('\n').toStdString();
        EXPECT_TRUE(ui.notices[0].contains(QString::fromUtf8(c.says)))
            << ui.notices[0].toStdString();
        EXPECT_EQ(c.events, stored("SELECT Indice, Nome FROM BD_Eventos ORDER BY rowid"));
        // The last index is the row count plus one: 2 events give 3, 3 events give 4. Porta shows
        // whose configuration the file ends with: the panel's for a new file, otherPort for the
        // replacement.
        EXPECT_EQ((QStringList{c.porta, QString::number(c.events.size() + 1)}),
                  stored("SELECT Porta, Ultimo_indice_registrado FROM Bd_Valores").at(0));
        // The event log grid row at the file's last position holds the same name, so the screen
        // follows the file that was written to.
        EXPECT_EQ(c.events.back().at(1),
                  panel->eventLog().grid().cell(static_cast<int>(c.events.size()) - 1, 3));

        // A second write after the switch adds one row and no further notice.
        raise("c");
        panel->TimerRegLogTimer();
        EXPECT_EQ(1, ui.notices.size()) << "said once";
        EXPECT_EQ(c.events.size() + 1, stored("SELECT Nome FROM BD_Eventos").size());
    }
}
