#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest-printers.h>

#include <ostream>
#include <string>

// Readable GoogleTest messages for Qt's text types: a failed comparison shows the texts, not
// their bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(QLatin1String s, std::ostream* os) {
    PrintTo(QString(s), os);
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[';
    for (qsizetype i = 0; i < l.size(); ++i) {
        *os << (i == 0 ? "" : ", ");
        PrintTo(l[i], os);
    }
    *os << ']';
}

namespace testing::internal {

// A text literal compared with a QString is a text too: shown as one, not as its address.
template <> class FormatForComparison<const char*, QString> {
public:
    static std::string Format(const char* value) { return PrintToString(value); }
};
template <> class FormatForComparison<char*, QString> {
public:
    static std::string Format(char* value) { return PrintToString(value); }
};

} // namespace testing::internal
