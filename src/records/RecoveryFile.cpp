#include "records/RecoveryFile.h"

#include "records/EventReport.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace telvara {

namespace {

const QByteArray kFirstLine = "telvara-pendentes 1";
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

QString escaped(const QString& field) {
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString unescaped(const QString& field) {
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field[i];
        if (c != QLatin1Char('\\') || i + 1 == field.size()) {
            out += c;
            continue;
        }
        const QChar n = field[++i];
        out += n == QLatin1Char('t')   ? QChar('\t')
               : n == QLatin1Char('n') ? QChar('\n')
               : n == QLatin1Char('r') ? QChar('\r')
                                       : n;
    }
    return out;
}

QString line(const QString& kind, const QDateTime& raised, const QStringList& fields) {
    QStringList all{kind, raised.toString(kTimeFormat)};
    for (const QString& f : fields)
        all << escaped(f);
    return all.join(QLatin1Char('\t')) + QLatin1Char('\n');
}

} // namespace

QString RecoveryFile::pathFor(const QString& databasePath) {
    return databasePath + QStringLiteral(".pendentes");
}

void RecoveryFile::append(const QString& path, const Items& items) {
    Items all = read(path);
    all.events.insert(all.events.end(), items.events.begin(), items.events.end());
    all.totals.insert(all.totals.end(), items.totals.begin(), items.totals.end());
    QString text = QString::fromUtf8(kFirstLine) + QLatin1Char('\n');
    for (const PendingEvent& e : all.events)
        text += line(QStringLiteral("E"), e.raisedAt,
                     {e.Tipo_evento, e.Descricao_evento, e.Ip_log, e.Ns_log, e.Acao_log, e.Nome_IO,
                      e.Num_IO});
    for (const PendingTotal& t : all.totals)
        text += line(QStringLiteral("T"), t.raisedAt,
                     {t.DataInicial, t.HoraInicial, t.TotalFinal, t.Unidade, t.Ip_log, t.Nome_IO});
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw ReportFileError(
            QStringLiteral("Não foi possível gravar o arquivo \"%1\" com os registros pendentes.")
                .arg(QDir::toNativeSeparators(path)));
}

RecoveryFile::Items RecoveryFile::read(const QString& path) {
    Items items;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return items;
    if (file.readLine().trimmed() != kFirstLine)
        return items;
    while (!file.atEnd()) {
        QString l = QString::fromUtf8(file.readLine());
        if (l.endsWith(QLatin1Char('\n')))
            l.chop(1);
        QStringList f = l.split(QLatin1Char('\t'));
        if (f.size() < 2)
            continue;
        const QDateTime raised = QDateTime::fromString(f[1], kTimeFormat);
        for (qsizetype i = 2; i < f.size(); ++i)
            f[i] = unescaped(f[i]);
        if (f[0] == QLatin1String("E") && f.size() == 9) {
            PendingEvent e{f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
            e.raisedAt = raised;
            items.events.push_back(std::move(e));
        } else if (f[0] == QLatin1String("T") && f.size() == 8) {
            PendingTotal t{f[2], f[3], f[4], f[5], f[6], f[7]};
            t.raisedAt = raised;
            items.totals.push_back(std::move(t));
        }
    }
    return items;
}

bool RecoveryFile::remove(const QString& path) {
    return !QFile::exists(path) || QFile::remove(path);
}

} // namespace telvara
