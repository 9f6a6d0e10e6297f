#pragma once

#include "core/LocaleFormats.h"

#include <QChar>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <vector>

namespace telvara {

// Spreadsheet files for every export of the panel: UTF-8 with a byte-order mark (so a
// spreadsheet does not guess Latin-1), one header row, RFC 4180 quoting and CRLF line ends. The
// separator is ';' where the decimal separator is ',', so "12,5" stays one cell.
class CsvWriter {
public:
    // Writes the byte-order mark at once.
    CsvWriter(QIODevice& out, QChar separator);

    static QChar separatorFor(const LocaleFormats& formats);
    // The cell as written: neutralized, then quoted, with doubled quotes, when it holds the
    // separator, a quote or a line break; as it is otherwise.
    static QString field(const QString& text, QChar separator);
    // A text a spreadsheet would run as a formula (it begins with '=', '+', '-', '@', a tab or a
    // carriage return) gets a single quote ahead of it, which the spreadsheet shows as text; a
    // number ("-12,5") and a lone "-" stay as they are.
    static QString neutralized(const QString& text);

    void writeRow(const QStringList& cells);

private:
    QIODevice& out_;
    QChar separator_;
};

// Writes a whole table to path, replacing the file only when all of it was written. Returns an
// empty string on success, else the reason in Portuguese, naming the file.
QString saveCsv(const QString& path, const QStringList& header,
                const std::vector<QStringList>& rows, QChar separator);

} // namespace telvara
