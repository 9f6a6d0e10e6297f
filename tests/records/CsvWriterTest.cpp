/*
 * Checks how CsvWriter writes a single field, which separator it picks and the file saveCsv
 * produces. A field is quoted only when it holds the separator, a quote or a line break. A field a
 * spreadsheet would run as a formula gets a leading apostrophe. The separator is the one the
 * decimal separator leaves free. A file that cannot be written yields an error text and no file.
 */
#include "records/CsvWriter.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

using namespace telvara;

namespace {

TEST(CsvWriter, QuotesOnlyWhatWouldBreakTheCell) {
    struct Case {
        const char* text;
        char separator;
        const char* written;
    };
    // Quotes inside a quoted field are doubled; "12,5" stays bare with ';' but is quoted once ','
    // is the separator.
    const Case cases[] = {
        {"Bomba 1", ';', "Bomba 1"},
        {"12,5", ';', "12,5"},
        {"12,5", ',', "\"12,5\""},
        {"a;b", ';', "\"a;b\""},
        {"Sala \"A\"", ';', "\"Sala \"\"A\"\"\""},
        {"linha\nquebrada", ';', "\"linha\nquebrada\""},
        {"cr\rlf", ';', "\"cr\rlf\""},
        {"", ';', ""},
        {"Conexão", ';', "Conexão"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsvWriter::field(QString::fromUtf8(c.text), QLatin1Char(c.separator)),
                  QString::fromUtf8(c.written))
            << c.text;
}

TEST(CsvWriter, AFieldASpreadsheetWouldRunAsAFormulaIsWrittenAsText) {
    struct Case {
        const char* text;
        const char* written;
    };
    // A leading =, +, -, @ or tab gets an apostrophe, except for a plain number such as -12,5 or
    // +3.25 and a lone "-". When quoting is needed too, the apostrophe goes inside the quotes.
    // Only the first character matters, and a leading apostrophe is kept as it is.
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"=1+1", "'=1+1"},
        {"+55 11", "'+55 11"},
        {"-cmd|' /C calc'!A0", "'-cmd|' /C calc'!A0"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tsneaky", "'\tsneaky"},
        {"-12,5", "-12,5"},
        {"+3.25", "+3.25"},
        {"-", "-"},
        {"-,", "'-,"},
        {"Bomba = ligada", "Bomba = ligada"},
        {"'já citado", "'já citado"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsvWriter::field(QString::fromUtf8(c.text), QLatin1Char(';')),
                  QString::fromUtf8(c.written))
            << c.text;
}

TEST(CsvWriter, SeparatorFollowsTheDecimalSeparator) {
    LocaleFormats formats = LocaleFormats::brazilian();
    // A comma as decimal separator gives ';', and a point gives ','.
    EXPECT_EQ(CsvWriter::separatorFor(formats), QLatin1Char(';'));
    formats.decimalSeparator = QLatin1Char('.');
    EXPECT_EQ(CsvWriter::separatorFor(formats), QLatin1Char(','));
}

TEST(CsvWriter, FileIsUtf8WithMarkHeaderAndCrlfRows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lista.csv"));
    // An empty string is the success result. The bytes are the UTF-8 byte order mark, the header,
    // then each row ending in CRLF, with the field holding ';' quoted.
    EXPECT_EQ(saveCsv(path, {QStringLiteral("Data"), QStringLiteral("Descrição")},
                      {{QStringLiteral("13/12/2026"), QStringLiteral("Alarme; alto")}},
                      QLatin1Char(';')),
              QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBF"
                                         "Data;Descrição\r\n"
                                         "13/12/2026;\"Alarme; alto\"\r\n"));
}

TEST(CsvWriter, UnwritableFolderIsSaidAndLeavesNoFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nao-existe/lista.csv"));
    // The parent folder does not exist, so the write fails with an error and no file is left
    // behind.
    const QString error = saveCsv(path, {QStringLiteral("Data")}, {}, QLatin1Char(';'));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Não foi possível gravar o arquivo")))
        << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
