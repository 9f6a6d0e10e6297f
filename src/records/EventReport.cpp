/*
 * Turns the event grid into report text and writes it to a file named after the current minute.
 * text writes a header, a hyphen separator and one line per filled grid row, then rows of events
 * still waiting, then a closing line. write builds the path from fileName and the clock, encodes
 * the text to Windows-1252 and writes it through QSaveFile. Each failure becomes a ReportFileError
 * whose Portuguese message comes from reason.
 */
#include "records/EventReport.h"

#include "core/Clock.h"
#include "records/ReportGridModel.h"
#include "records/Windows1252.h"

#include <QDir>
#include <QSaveFile>

#include <algorithm>

namespace telvara {

namespace {

const QString kHeader = QStringLiteral("Indice-Tipo-Status-Nome-IP-Ns/Mod-Data-Hora-Evento");
const QString kHyphens = QString(66, QLatin1Char('-'));
const QString kEnd = QStringLiteral("\r\n");
// Grid rows beyond the first 1000 are never written, even when the grid holds more.
constexpr int kMaxRows = 1000;
// Each row line has nine cells, each followed by a hyphen, so the cells a to i give
// "a-b-c-d-e-f-g-h-i-".
constexpr int kCells = 9;

// The operator reads Portuguese; Qt's own error texts are English.
QString reason(const QFileDevice& file) {
    // Only three Qt errors get their own text; any other error, including a short write, gets the
    // general write message.
    switch (file.error()) {
    case QFileDevice::PermissionsError:
        return QStringLiteral("permissão negada.");
    case QFileDevice::ResourceError:
        return QStringLiteral("não há espaço no disco.");
    case QFileDevice::OpenError:
        return QStringLiteral("o arquivo não pôde ser aberto.");
    default:
        return QStringLiteral("erro de gravação.");
    }
}

} // namespace

QString EventReport::text(const ReportGridModel& grid, const QString& closingText,
                          const std::vector<QStringList>& waiting) {
    QString out = kHeader + kEnd + kHyphens + kEnd;
    const int rows = std::min(grid.rows(), kMaxRows);
    // Stops at the first row whose first cell is empty, so rows after a gap are not written.
    for (int r = 0; r < rows && !grid.cell(r, 0).isEmpty(); ++r) {
        for (int c = 0; c < kCells; ++c)
            out += grid.cell(r, c) + QLatin1Char('-');
        out += kEnd + kHyphens + kEnd;
    }
    for (const QStringList& row : waiting) {
        for (int c = 0; c < kCells; ++c)
            out += (c < row.size() ? row[c] : QString()) + QLatin1Char('-');
        out += kEnd + kHyphens + kEnd;
    }
    out += closingText + kEnd + kHyphens;
    return out;
}

QString EventReport::fileName(const QDateTime& now) {
    // Fields have minute precision, so two writes within the same minute produce the same name and
    // the second replaces the first.
    return QStringLiteral("Reg_") + now.toString(QStringLiteral("dd_MM_yy_HH_mm")) +
           QStringLiteral(".txt");
}

QString EventReport::write(const ReportGridModel& grid, const QString& folder, const Clock& clock,
                           const QString& closingText, const std::vector<QStringList>& waiting) {
    const QString path = QDir(folder).filePath(fileName(clock.now()));
    const QString shown = QDir::toNativeSeparators(path);
    // A missing folder is reported with its own message instead of the generic open failure.
    if (!QDir(folder).exists())
        throw ReportFileError(
            QStringLiteral("Não foi possível criar o arquivo \"%1\": a pasta não existe.")
                .arg(shown));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves an existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ReportFileError(
            QStringLiteral("Não foi possível criar o arquivo \"%1\": %2").arg(shown, reason(file)));
    const QByteArray bytes = toWindows1252(text(grid, closingText, waiting));
    // A write that stores fewer bytes than asked is treated like a failed commit.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw ReportFileError(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                                  .arg(shown, reason(file)));
    return path;
}

} // namespace telvara
