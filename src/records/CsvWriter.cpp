/*
 * Writes CSV rows to any QIODevice: each cell passes through neutralized and then field's quoting,
 * and writeRow joins the cells with the chosen separator and ends the line with CRLF. saveCsv puts
 * a writer on a QSaveFile, so the target file changes only at commit.
 */
#include "records/CsvWriter.h"

#include <QDir>
#include <QSaveFile>

namespace telvara {

CsvWriter::CsvWriter(QIODevice& out, QChar separator)
    : out_(out)
    , separator_(separator) {
    // Written once per writer, before any row; a second writer on the same device would write it
    // again.
    out_.write("\xEF\xBB\xBF");
}

QChar CsvWriter::separatorFor(const LocaleFormats& formats) {
    // Any decimal separator other than ',' gives ','.
    return formats.decimalSeparator == QLatin1Char(',') ? QLatin1Char(';') : QLatin1Char(',');
}

namespace {

// A number, signed or not, with either decimal separator: what a spreadsheet reads as a number
// and never as a formula.
bool plainNumber(const QString& text) {
    // An optional leading sign, then ASCII digits with at most one ',' or '.': "-12,5" and "3."
    // pass, "1.2.3", "1e5" and a lone "+" fail.
    qsizetype i = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        // Digits outside ASCII are refused even though isDigit accepts them.
        if (c.isDigit() && c.unicode() < 128)
            digits = true;
        else if ((c == QLatin1Char(',') || c == QLatin1Char('.')) && !point)
            point = true;
        else
            return false;
    }
    // False when no digit was seen, so "", "-" and "+," are not numbers here.
    return digits;
}

} // namespace

QString CsvWriter::neutralized(const QString& text) {
    if (text.isEmpty() || text == QLatin1String("-") || plainNumber(text))
        return text;
    const QChar c = text.front();
    if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') ||
        c == QLatin1Char('@') || c == QLatin1Char('\t') || c == QLatin1Char('\r'))
        return QLatin1Char('\'') + text;
    return text;
}

QString CsvWriter::field(const QString& raw, QChar separator) {
    const QString text = neutralized(raw);
    // With ';' as separator the text a"b;c is written as "a""b;c" inside quotes; the single quote
    // neutralized may add does not by itself cause quoting.
    const bool quote = text.contains(separator) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void CsvWriter::writeRow(const QStringList& cells) {
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += separator_;
        line += field(cells[i], separator_);
    }
    line += QStringLiteral("\r\n");
    // The whole line goes out in one write, as UTF-8.
    out_.write(line.toUtf8());
}

QString saveCsv(const QString& path, const QStringList& header,
                const std::vector<QStringList>& rows, QChar separator) {
    QSaveFile file(path);
    const QString shown = QDir::toNativeSeparators(path);
    // Open and commit failures give the same message, naming the path with the platform's
    // separators.
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
            .arg(shown, file.errorString());
    CsvWriter csv(file, separator);
    csv.writeRow(header);
    for (const QStringList& row : rows)
        csv.writeRow(row);
    // A QSaveFile reports an earlier failed write at commit and leaves the old file in place.
    if (!file.commit())
        return QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
            .arg(shown, file.errorString());
    return {};
}

} // namespace telvara
