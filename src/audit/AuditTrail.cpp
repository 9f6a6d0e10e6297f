/*
 * Keeps a tamper-evident audit log in the Auditoria table of an SQLite file. record only appends
 * to an in-memory queue under a mutex. writeStep later copies that queue, appends its rows in one
 * transaction, chains each by hash to the last stored row, and removes from the queue only what
 * was committed. flush repeats writeStep until the queue is empty, and trimStep deletes old rows
 * in batches. The static query and verify each open a connection of their own, so they need
 * neither open nor the instance's queue.
 */
#include "audit/AuditTrail.h"

#include "core/Database.h"
#include "core/Login.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <thread>

namespace telvara {

namespace {

// Two statements in one string, both run by the single exec in open. The index on Hora serves the
// period range of query and the age test of trimStep.
const char* const kCreate = "CREATE TABLE IF NOT EXISTS Auditoria ("
                            "Id INTEGER PRIMARY KEY, Hora TEXT NOT NULL, Origem TEXT, Quem TEXT, "
                            "QuemDeclarado INTEGER, Acao TEXT, Ponto TEXT, Detalhe TEXT, "
                            "Resultado TEXT, Motivo TEXT, HashAnterior TEXT, Hash TEXT);"
                            "CREATE INDEX IF NOT EXISTS Auditoria_Hora ON Auditoria (Hora);";

// This order is the order rowFrom reads by index and the order of the twelve placeholders in
// writeStep's INSERT, so all three must change together.
const char* const kColumns = "Id, Hora, Origem, Quem, QuemDeclarado, Acao, Ponto, Detalhe, "
                             "Resultado, Motivo, HashAnterior, Hash";

// Times are stored in UTC with milliseconds: they sort as text and hash the same anywhere.
QString timeText(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QString textOf(SQLite::Statement& q, int i) {
    return QString::fromStdString(q.getColumn(i).getString());
}

AuditRow rowFrom(SQLite::Statement& q) {
    AuditRow r;
    r.id = q.getColumn(0).getInt64();
    r.entry.at = QDateTime::fromString(textOf(q, 1), Qt::ISODateWithMs);
    r.entry.origem = textOf(q, 2);
    r.entry.quem = textOf(q, 3);
    r.entry.quemDeclarado = q.getColumn(4).getInt() != 0;
    r.entry.acao = textOf(q, 5);
    r.entry.ponto = textOf(q, 6);
    r.entry.detalhe = textOf(q, 7);
    r.entry.resultado = textOf(q, 8);
    r.entry.motivo = textOf(q, 9);
    r.hashAnterior = textOf(q, 10);
    r.hash = textOf(q, 11);
    return r;
}

// An empty part matches every text, which is how an empty filter field comes to mean any.
bool contains(const QString& text, const QString& part) {
    return part.isEmpty() || text.contains(part, Qt::CaseInsensitive);
}

std::unique_ptr<Database> openReadOnly(const QString& path) {
    // The reading connection waits a little longer than the panel's writers: it runs on a worker
    // or in a tool, never on the window's thread.
    auto db = std::make_unique<Database>(path);
    db->setBusyTimeout(2000);
    return db;
}

} // namespace

AuditTrail::AuditTrail() = default;
AuditTrail::~AuditTrail() = default;

// db_ is replaced only after the table exists and the timeout is set, so a throw leaves any
// earlier connection and the queue as they were.
void AuditTrail::open(const QString& databasePath, int busyTimeoutMs, int openBusyTimeoutMs) {
    auto db = std::make_unique<Database>(databasePath, openBusyTimeoutMs);
    try {
        db->handle().exec(kCreate);
    } catch (const std::exception& e) {
        throw db->error(e, kAuditTable);
    }
    db->setBusyTimeout(busyTimeoutMs);
    db_ = std::move(db);
}

QString AuditTrail::path() const {
    return db_ ? db_->path() : QString();
}

void AuditTrail::record(AuditEntry entry) {
    std::lock_guard lock(mutex_);
    // At the limit the oldest waiting entry gives way. With 20000 queued, one more pops the front,
    // dropped_ grows by one and the size stays 20000.
    if (queue_.size() >= kQueueLimit) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(std::move(entry));
}

std::size_t AuditTrail::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::uint64_t AuditTrail::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t AuditTrail::writeStep(std::chrono::milliseconds step) {
    // The queue is copied rather than moved under the lock, so record can keep appending while the
    // disk is written.
    std::vector<AuditEntry> batch;
    {
        std::lock_guard lock(mutex_);
        batch.assign(queue_.begin(), queue_.end());
    }
    if (batch.empty() || !db_)
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + step;
    std::size_t written = 0;
    try {
        Database::Transaction tx(*db_);
        // The last stored row is read inside the same transaction as the inserts, so rows appended
        // meanwhile by another program become this batch's link. On an empty table id stays 0 and
        // previous stays empty, so the first row gets Id 1 and an empty HashAnterior.
        SQLite::Statement last(db_->handle(),
                               "SELECT Id, Hash FROM Auditoria ORDER BY Id DESC LIMIT 1");
        qint64 id = 0;
        QString previous;
        if (last.executeStep()) {
            id = last.getColumn(0).getInt64();
            previous = textOf(last, 1);
        }
        SQLite::Statement insert(db_->handle(), std::string("INSERT INTO Auditoria (") + kColumns +
                                                    ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
        // Ids are assigned here so that the hash can cover them. If the last stored row has Id 41
        // and hash H, three entries become Ids 42, 43 and 44; row 42 carries H and each later row
        // carries the hash of the one before.
        for (const AuditEntry& e : batch) {
            ++id;
            const QString hash = auditHash(previous, id, e);
            insert.reset();
            insert.bind(1, static_cast<int64_t>(id));
            insert.bind(2, timeText(e.at).toStdString());
            insert.bind(3, e.origem.toStdString());
            insert.bind(4, e.quem.toStdString());
            insert.bind(5, e.quemDeclarado ? 1 : 0);
            insert.bind(6, e.acao.toStdString());
            insert.bind(7, e.ponto.toStdString());
            insert.bind(8, e.detalhe.toStdString());
            insert.bind(9, e.resultado.toStdString());
            insert.bind(10, e.motivo.toStdString());
            insert.bind(11, previous.toStdString());
            insert.bind(12, hash.toStdString());
            insert.exec();
            previous = hash;
            ++written;
            // The deadline is checked only after an insert, so a call that gets this far writes at
            // least one row even with a zero `step`. The rest stay queued.
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
        tx.commit();
    } catch (const std::exception& e) {
        throw db_->error(e, kAuditTable);
    }
    // The queue is shortened only after commit has returned, so any throw above leaves every entry
    // waiting.
    std::lock_guard lock(mutex_);
    // Rows dropped meanwhile were the oldest, which this batch may have held.
    const std::size_t stillThere = std::min(written, queue_.size());
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(stillThere));
    return written;
}

int AuditTrail::trimStep(const QDateTime& now, int batch) {
    if (!db_)
        return 0;
    // The cut uses the same UTC text form as Hora, so the text comparison orders as time. A row
    // goes once it is more than 400 days older than `now`.
    const std::string cut = timeText(now.addDays(-kAuditKeepDays)).toStdString();
    try {
        // Looked at first: a DELETE takes the write lock even when it removes nothing, and this
        // runs every second beside the panel's other writers.
        SQLite::Statement old(db_->handle(), "SELECT 1 FROM Auditoria WHERE Hora < ? LIMIT 1");
        old.bind(1, cut);
        if (!old.executeStep())
            return 0;
        // Removes the oldest qualifying rows by Id, at most `batch` per call. exec returns how
        // many went.
        SQLite::Statement del(db_->handle(),
                              "DELETE FROM Auditoria WHERE Id IN (SELECT Id FROM Auditoria "
                              "WHERE Hora < ? ORDER BY Id LIMIT ?)");
        del.bind(1, cut);
        del.bind(2, batch);
        return del.exec();
    } catch (const std::exception& e) {
        throw db_->error(e, kAuditTable);
    }
}

// Only DatabaseError is retried, every 50 ms. The deadline is checked only after a failure, so a
// file that keeps accepting writes is flushed entirely even past `limit`. A file still busy at the
// deadline rethrows with the rest still queued.
void AuditTrail::flush(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        try {
            while (queued() > 0)
                writeStep(std::chrono::milliseconds(200));
            return;
        } catch (const DatabaseError&) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

// Uses a one-off trail, so the row is chained under the same rules as the panel's own rows. Local
// time is taken here and stored as UTC by timeText.
void AuditTrail::appendSetting(const QString& databasePath, const QString& acao,
                               const QString& detalhe, const QString& ponto) {
    AuditEntry e;
    e.at = QDateTime::currentDateTime();
    e.origem = origem::Configuracao;
    e.quem = workstationLogin();
    e.acao = acao;
    e.ponto = ponto;
    e.detalhe = detalhe;
    AuditTrail trail;
    trail.open(databasePath, 2000);
    trail.record(std::move(e));
    trail.flush();
}

std::vector<AuditRow> AuditTrail::query(const QString& databasePath, const AuditFilter& filter,
                                        int limit) {
    auto db = openReadOnly(databasePath);
    std::vector<AuditRow> out;
    try {
        if (!db->tableExists(kAuditTable))
            return out;
        // The period is in local dates; the stored times are UTC text, which sorts as time.
        const QString from =
            filter.from.isValid() ? timeText(filter.from.startOfDay()) : QStringLiteral("0000");
        const QString to = filter.to.isValid() ? timeText(filter.to.addDays(1).startOfDay())
                                               : QStringLiteral("9999");
        SQLite::Statement q(db->handle(), std::string("SELECT ") + kColumns +
                                              " FROM Auditoria WHERE Hora >= ? AND Hora < ? "
                                              "ORDER BY Id DESC");
        q.bind(1, from.toStdString());
        q.bind(2, to.toStdString());
        // Matched here, not in SQL: SQLite lower-cases ASCII only, and "SÃO" must find "são".
        while (q.executeStep() && static_cast<int>(out.size()) < limit) {
            // The limit counts rows that passed the filter, not rows read, so skipped rows do not
            // use it up.
            AuditRow r = rowFrom(q);
            if ((filter.origem.isEmpty() || r.entry.origem == filter.origem) &&
                contains(r.entry.quem, filter.quem) && contains(r.entry.ponto, filter.ponto))
                out.push_back(std::move(r));
        }
    } catch (const std::exception& e) {
        throw db->error(e, kAuditTable);
    }
    return out;
}

AuditCheck AuditTrail::verify(const QString& databasePath) {
    auto db = openReadOnly(databasePath);
    AuditCheck check;
    try {
        if (!db->tableExists(kAuditTable)) {
            check.message = QStringLiteral("Trilha de auditoria vazia.");
            return check;
        }
        SQLite::Statement q(db->handle(),
                            std::string("SELECT ") + kColumns + " FROM Auditoria ORDER BY Id");
        QString previous;
        qint64 previousId = 0;
        bool first = true;
        while (q.executeStep()) {
            const AuditRow r = rowFrom(q);
            ++check.rows;
            // The oldest rows go with time: the first row kept anchors the chain.
            const bool linked = first || (r.hashAnterior == previous && r.id == previousId + 1);
            // A row fails when it is unlinked (a different HashAnterior or a gap in Ids) or when
            // its recomputed hash differs. For example, Ids 7, 8, 10 stop at 10 with the
            // missing-row message, while an altered field in row 8 stops at 8.
            if (!linked || auditHash(r.hashAnterior, r.id, r.entry) != r.hash) {
                check.ok = false;
                check.firstBadId = r.id;
                check.message =
                    linked ? QStringLiteral("Trilha de auditoria ALTERADA: o registro %1 foi "
                                            "modificado.")
                                 .arg(r.id)
                           : QStringLiteral("Trilha de auditoria ALTERADA: falta registro antes "
                                            "do registro %1.")
                                 .arg(r.id);
                return check;
            }
            previous = r.hash;
            previousId = r.id;
            first = false;
        }
    } catch (const std::exception& e) {
        throw db->error(e, kAuditTable);
    }
    check.message = QStringLiteral("Trilha de auditoria íntegra: %1 registros.").arg(check.rows);
    return check;
}

} // namespace telvara
