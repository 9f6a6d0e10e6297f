/*
 * Keeps an in-memory copy of one SQLite table and writes changes through SQLiteCpp statements.
 * refresh reads the whole table in rowid order. value returns the edit buffer while inserting or
 * editing, and the cached record otherwise. insert and edit fill the buffer, the setters mark
 * changed columns, and post writes only those columns, then reads the stored row back into the
 * cache. append and overwrite bypass the cache, using statements prepared once per column list.
 * SQLite failures are rethrown as the Database's error, with the table named.
 */
#include "core/TableCursor.h"

#include "core/Database.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>

namespace telvara {

namespace {

// Maps SQLite storage classes to QVariant: integers become qlonglong, floats become double, text
// is decoded as UTF-8 using its byte length, and blobs become QByteArray. NULL gives an invalid
// QVariant, which the readers treat as an empty column.
QVariant columnValue(const SQLite::Column& c) {
    switch (c.getType()) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(c.getInt64()));
    case SQLITE_FLOAT:
        return QVariant(c.getDouble());
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(c.getText(), c.getBytes()));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(c.getBlob()), c.getBytes()));
    default:
        return QVariant();
    }
}

// An invalid QVariant binds NULL, a bool binds 1 or 0, and int and long long bind 64-bit integers.
// Everything else, a QByteArray included, binds its toString text.
void bindValue(SQLite::Statement& s, int index, const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        s.bind(index);
        break;
    case QMetaType::Bool:
        s.bind(index, v.toBool() ? 1 : 0);
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        s.bind(index, static_cast<int64_t>(v.toLongLong()));
        break;
    case QMetaType::Double:
        s.bind(index, v.toDouble());
        break;
    default:
        s.bind(index, v.toString().toStdString());
        break;
    }
}

} // namespace

TableCursor::TableCursor(Database& db, QString table)
    : db_(db)
    , table_(std::move(table)) {}

TableCursor::~TableCursor() = default;

// The cached statements fit one column list, and a different list drops both. Example: append with
// [a,b], then overwrite with [a,b], keeps append_; a later append with [a] rebuilds it.
void TableCursor::prepareFor(const QStringList& columns) {
    if (preparedColumns_ == columns)
        return;
    append_.reset();
    overwrite_.reset();
    preparedColumns_ = columns;
}

// Reads the rowids from the table itself, not from the cache, so rows written by append or by
// other connections are included, in ascending order.
std::vector<qint64> TableCursor::rowids() {
    std::vector<qint64> ids;
    try {
        SQLite::Statement q(db_.handle(), QStringLiteral("SELECT _rowid_ FROM %1 ORDER BY _rowid_")
                                              .arg(quoteIdentifier(table_))
                                              .toStdString());
        while (q.executeStep())
            ids.push_back(q.getColumn(0).getInt64());
    } catch (const std::exception& e) {
        throw db_.error(e, where());
    }
    return ids;
}

// Inserts one row and returns its rowid, taken from the connection right after exec and before
// anything else can insert on it.
qint64 TableCursor::append(const QStringList& columns, const QVariantList& values) {
    try {
        prepareFor(columns);
        if (!append_) {
            QStringList names, marks;
            for (const QString& c : columns) {
                names << quoteIdentifier(c);
                marks << QStringLiteral("?");
            }
            append_ = std::make_unique<SQLite::Statement>(
                db_.handle(), QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(quoteIdentifier(table_), names.join(QStringLiteral(", ")),
                                       marks.join(QStringLiteral(", ")))
                                  .toStdString());
        }
        SQLite::Statement& s = *append_;
        s.tryReset(); // a failed run leaves its error there, said already
        // Values are bound by position; a column with no value gets empty text, not NULL. Example:
        // columns [a,b,c] with values [1] bind 1, "" and "", and extra values are ignored.
        for (int i = 0; i < columns.size(); ++i)
            bindValue(s, i + 1, i < values.size() ? values[i] : QVariant(QString()));
        s.exec();
        return db_.handle().getLastInsertRowid();
    } catch (const std::exception& e) {
        throw db_.error(e, where());
    }
}

// Updates one row by rowid. The rowid is bound after the column values, so two columns bind at 1
// and 2 and the rowid binds at 3.
void TableCursor::overwrite(qint64 rowid, const QStringList& columns, const QVariantList& values) {
    int changed = 0;
    try {
        prepareFor(columns);
        if (!overwrite_) {
            QStringList sets;
            for (const QString& c : columns)
                sets << quoteIdentifier(c) + QStringLiteral(" = ?");
            overwrite_ = std::make_unique<SQLite::Statement>(
                db_.handle(), QStringLiteral("UPDATE %1 SET %2 WHERE _rowid_ = ?")
                                  .arg(quoteIdentifier(table_), sets.join(QStringLiteral(", ")))
                                  .toStdString());
        }
        SQLite::Statement& s = *overwrite_;
        s.tryReset();
        for (int i = 0; i < columns.size(); ++i)
            bindValue(s, i + 1, i < values.size() ? values[i] : QVariant(QString()));
        s.bind(static_cast<int>(columns.size()) + 1, static_cast<int64_t>(rowid));
        changed = s.exec();
    } catch (const std::exception& e) {
        throw db_.error(e, where());
    }
    // exec returns the number of rows changed, so zero means no row has that rowid. This is thrown
    // outside the try, so it keeps its own message instead of passing through db_.error.
    if (changed == 0)
        throw DatabaseError(
            QStringLiteral("Um registro da tabela \"%1\" não existe mais.").arg(table_));
}

QString TableCursor::where() const {
    return QStringLiteral("tabela \"%1\"").arg(table_);
}

// Reads the whole table with _rowid_ as an extra first column. Names and values are taken from
// column 1 on, so columns_ and each record's values line up by index. Cache, columns, position and
// state are replaced only after the read succeeds, so a failure keeps the previous copy; any edit
// in progress is dropped.
void TableCursor::refresh() {
    std::vector<Record> records;
    QStringList columns;
    try {
        SQLite::Statement q(db_.handle(),
                            QStringLiteral("SELECT _rowid_, * FROM %1 ORDER BY _rowid_")
                                .arg(quoteIdentifier(table_))
                                .toStdString());
        for (int i = 1; i < q.getColumnCount(); ++i)
            columns << QString::fromUtf8(q.getColumnName(i));
        while (q.executeStep()) {
            Record r;
            r.rowid = q.getColumn(0).getInt64();
            r.values.reserve(static_cast<std::size_t>(columns.size()));
            for (int i = 1; i < q.getColumnCount(); ++i)
                r.values.push_back(columnValue(q.getColumn(i)));
            records.push_back(std::move(r));
        }
    } catch (const std::exception& e) {
        // A missing table gets its own message; any other failure is wrapped with the table's
        // name.
        if (!db_.tableExists(table_))
            throw DatabaseError(
                QStringLiteral("A tabela \"%1\" não existe no banco de dados.").arg(table_));
        throw db_.error(e, where());
    }
    columns_ = std::move(columns);
    records_ = std::move(records);
    pos_ = 0;
    state_ = State::Browse;
}

// Stops at recordCount, which is the eof position, so repeated calls go no further.
void TableCursor::next() {
    if (pos_ < recordCount())
        ++pos_;
}

// The index is 0-based but the message counts from 1. Example: moveTo(5) on 3 records reports
// record 6 of 3.
void TableCursor::moveTo(int index) {
    if (index < 0 || index >= recordCount())
        throw DatabaseError(QStringLiteral("A tabela \"%1\" não tem o registro %2 (tem %3).")
                                .arg(table_)
                                .arg(index + 1)
                                .arg(recordCount()));
    pos_ = index;
}

bool TableCursor::hasColumn(const QString& column) const {
    return columns_.contains(column, Qt::CaseInsensitive);
}

// An exact match is tried first and only then a case-insensitive one. So with columns Nome and
// nome, each exact name finds its own column.
int TableCursor::columnIndex(const QString& column) const {
    const int i = static_cast<int>(columns_.indexOf(column));
    if (i >= 0)
        return i;
    for (int j = 0; j < columns_.size(); ++j)
        if (columns_[j].compare(column, Qt::CaseInsensitive) == 0)
            return j;
    throw DatabaseError(
        QStringLiteral("A coluna \"%1\" não existe na tabela \"%2\".").arg(column, table_));
}

const QVariant& TableCursor::value(const QString& column) const {
    const auto i = static_cast<std::size_t>(columnIndex(column));
    // While inserting or editing, reads come from the buffer, so a value just set is visible
    // before post and eof does not matter.
    if (state_ != State::Browse)
        return buffer_.values[i];
    if (eof())
        throw DatabaseError(QStringLiteral("Não há registro atual na tabela \"%1\".").arg(table_));
    return records_[static_cast<std::size_t>(pos_)].values[i];
}

QString TableCursor::text(const QString& column) const {
    const QVariant& v = value(column);
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString(); // empty for a column that holds no value
}

// Accepts integers, whole doubles and trimmed decimal text. Example: 3.0 gives 3, 3.5 fails the
// round-trip check, " 42 " gives 42 and "4x" fails. A blob also fails. NULL fails with an "empty"
// message; other failures quote the stored text.
qint64 TableCursor::integer(const QString& column) const {
    const QVariant& v = value(column);
    bool ok = false;
    qint64 n = 0;
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        ok = d == static_cast<double>(static_cast<qint64>(d));
        n = static_cast<qint64>(d);
        break;
    }
    case QMetaType::QString:
        n = v.toString().trimmed().toLongLong(&ok, 10);
        break;
    default:
        break;
    }
    if (!ok) {
        if (v.isNull())
            throw DatabaseError(QStringLiteral("A coluna \"%1\" da tabela \"%2\" está vazia; "
                                               "um número inteiro era esperado.")
                                    .arg(column, table_));
        throw DatabaseError(QStringLiteral("O valor \"%1\" da coluna \"%2\" da tabela \"%3\" não "
                                           "é um número inteiro.")
                                .arg(text(column), column, table_));
    }
    return n;
}

// Accepts integers, where nonzero is true, and trimmed text "1", "0", "true" or "false" in any
// case. A double such as 1.0, or a blob, is rejected.
bool TableCursor::boolean(const QString& column) const {
    const QVariant& v = value(column);
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong() != 0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s == QLatin1String("1") || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (s == QLatin1String("0") || s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    if (v.isNull())
        throw DatabaseError(QStringLiteral("A coluna \"%1\" da tabela \"%2\" está vazia; "
                                           "verdadeiro ou falso era esperado.")
                                .arg(column, table_));
    throw DatabaseError(QStringLiteral("O valor \"%1\" da coluna \"%2\" da tabela \"%3\" não é "
                                       "verdadeiro nem falso.")
                            .arg(text(column), column, table_));
}

// Only valid while inserting or editing. It marks the column changed, so post writes it even when
// the new value equals the old one.
void TableCursor::set(const QString& column, QVariant v) {
    const auto i = static_cast<std::size_t>(columnIndex(column));
    if (state_ == State::Browse)
        throw DatabaseError(
            QStringLiteral("A tabela \"%1\" não está em edição nem em inclusão.").arg(table_));
    buffer_.values[i] = std::move(v);
    changed_[i] = true;
}

void TableCursor::setText(const QString& column, const QString& value) {
    set(column, QVariant(value)); // stored as text, an empty one included
}
void TableCursor::setInteger(const QString& column, qint64 value) {
    set(column, QVariant(static_cast<qlonglong>(value)));
}
void TableCursor::setBoolean(const QString& column, bool value) {
    set(column, QVariant(static_cast<qlonglong>(value ? 1 : 0)));
}

// Starts a buffer with every value invalid and no column marked. Columns never set are left out of
// the INSERT, so the table's defaults apply. The position does not change until post.
void TableCursor::insert() {
    state_ = State::Insert;
    buffer_ = Record{0, std::vector<QVariant>(static_cast<std::size_t>(columns_.size()))};
    changed_.assign(static_cast<std::size_t>(columns_.size()), false);
}

// Copies the current record, rowid included, into the buffer; the cache changes only through post.
void TableCursor::edit() {
    if (eof())
        throw DatabaseError(
            QStringLiteral("Não há registro atual para alterar na tabela \"%1\".").arg(table_));
    state_ = State::Edit;
    buffer_ = records_[static_cast<std::size_t>(pos_)];
    changed_.assign(static_cast<std::size_t>(columns_.size()), false);
}

// Leaves edit state without writing; the buffer is not cleared, because insert and edit reset it.
void TableCursor::cancel() {
    state_ = State::Browse;
}

// SELECT * has no rowid column, so the values line up with columns_ only while the table's columns
// are unchanged. A vanished row or a changed column count both give a size mismatch and an error.
TableCursor::Record TableCursor::readRecord(qint64 rowid) {
    SQLite::Statement q(db_.handle(), QStringLiteral("SELECT * FROM %1 WHERE _rowid_ = ?")
                                          .arg(quoteIdentifier(table_))
                                          .toStdString());
    q.bind(1, static_cast<int64_t>(rowid));
    Record r{rowid, {}};
    if (q.executeStep())
        for (int i = 0; i < q.getColumnCount(); ++i)
            r.values.push_back(columnValue(q.getColumn(i)));
    if (r.values.size() != static_cast<std::size_t>(columns_.size()))
        throw DatabaseError(
            QStringLiteral("A tabela \"%1\" mudou durante o uso; releia a tabela.").arg(table_));
    return r;
}

// Does nothing in Browse. Only marked columns are written, and an insert with no marked column
// uses DEFAULT VALUES.
void TableCursor::post() {
    if (state_ == State::Browse)
        return;
    QStringList names;
    std::vector<QVariant> values;
    for (std::size_t i = 0; i < changed_.size(); ++i)
        if (changed_[i]) {
            names << quoteIdentifier(columns_[static_cast<int>(i)]);
            values.push_back(buffer_.values[i]);
        }
    try {
        if (state_ == State::Insert) {
            QString sql;
            if (names.isEmpty()) {
                sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdentifier(table_));
            } else {
                QStringList marks;
                for (qsizetype i = 0; i < names.size(); ++i)
                    marks << QStringLiteral("?");
                sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(quoteIdentifier(table_), names.join(QStringLiteral(", ")),
                               marks.join(QStringLiteral(", ")));
            }
            SQLite::Statement s(db_.handle(), sql.toStdString());
            for (std::size_t i = 0; i < values.size(); ++i)
                bindValue(s, static_cast<int>(i) + 1, values[i]);
            s.exec();
            // Read back what was stored: the table may give defaults to the columns not set.
            Record r = readRecord(db_.handle().getLastInsertRowid());
            // records_ stays in rowid order: upper_bound finds the slot and the cursor moves onto
            // the new record. Example: with rowids 1, 2, 5, a new rowid 7 lands at position 3, and
            // a reused rowid 3 lands at position 2.
            auto at = std::upper_bound(records_.begin(), records_.end(), r.rowid,
                                       [](qint64 id, const Record& rec) { return id < rec.rowid; });
            pos_ = static_cast<int>(at - records_.begin());
            records_.insert(at, std::move(r));
        } else {
            // An edit that changed nothing writes nothing but still returns to Browse.
            if (!names.isEmpty()) {
                QStringList sets;
                for (const QString& n : names)
                    sets << n + QStringLiteral(" = ?");
                SQLite::Statement s(
                    db_.handle(), QStringLiteral("UPDATE %1 SET %2 WHERE _rowid_ = ?")
                                      .arg(quoteIdentifier(table_), sets.join(QStringLiteral(", ")))
                                      .toStdString());
                for (std::size_t i = 0; i < values.size(); ++i)
                    bindValue(s, static_cast<int>(i) + 1, values[i]);
                s.bind(static_cast<int>(values.size()) + 1, static_cast<int64_t>(buffer_.rowid));
                if (s.exec() == 0)
                    throw DatabaseError(
                        QStringLiteral("O registro %1 da tabela \"%2\" não existe mais.")
                            .arg(pos_ + 1)
                            .arg(table_));
                // The row is read back so the cache holds what the table stored, not what was
                // bound.
                records_[static_cast<std::size_t>(pos_)] = readRecord(buffer_.rowid);
            }
        }
    } catch (const std::exception& e) {
        throw db_.error(e, where());
    }
    // Browse is restored only on success. After an exception the cursor stays in Insert or Edit
    // with its buffer intact, so the caller can post again or cancel.
    state_ = State::Browse;
}

// Deletes the current record by rowid, then erases it from the cache. pos_ is unchanged, so it
// then points at the following record, or at eof when the last one was removed. Any edit in
// progress is abandoned first.
void TableCursor::remove() {
    if (eof())
        throw DatabaseError(
            QStringLiteral("Não há registro atual para apagar na tabela \"%1\".").arg(table_));
    state_ = State::Browse;
    const auto at = records_.begin() + pos_;
    try {
        SQLite::Statement s(db_.handle(), QStringLiteral("DELETE FROM %1 WHERE _rowid_ = ?")
                                              .arg(quoteIdentifier(table_))
                                              .toStdString());
        s.bind(1, static_cast<int64_t>(at->rowid));
        s.exec();
    } catch (const std::exception& e) {
        throw db_.error(e, where());
    }
    records_.erase(at);
}

} // namespace telvara
