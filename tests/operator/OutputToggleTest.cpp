/*
 * Checks toggledOutput, which maps a point's type and its StLido and StCom pair to the states
 * after a command. Also checks toggleOutput, which applies that mapping to one row of a
 * PointTable. Any StCom other than OFF goes to OFF with StLido kept, whatever the type. From OFF
 * only SAIDA DIG and SAIDA DIGP switch, and every other type, the empty one included, stays OFF.
 */
#include "operator/OutputToggle.h"

#include "points/PointTable.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace telvara {

// Lets gtest print OutputState in failure messages. It sits in the namespace of OutputState so
// gtest finds it by argument lookup.
void PrintTo(const OutputState& s, std::ostream* os) {
    *os << "{StLido " << s.StLido.toStdString() << ", StCom " << s.StCom.toStdString() << '}';
}

namespace {

// Every type the tests cover, with the empty type last. The first test crosses each type with five
// StCom values.
const QString kTipos[] = {QStringLiteral("SAIDA DIG"),
                          QStringLiteral("SAIDA DIGP"),
                          QStringLiteral("ENTRADA DIG"),
                          QStringLiteral("SAIDA ANC"),
                          QStringLiteral("ENTRADA ANC"),
                          QStringLiteral("ENTRADA ANV"),
                          QString()};

TEST(OutputToggleTest, AnyCommandButOffSwitchesOffWhateverTheKind) {
    for (const QString& tipo : kTipos)
        for (const char* stCom : {"ON", "PUL", "", "on", "XYZ"}) {
            SCOPED_TRACE((tipo + QStringLiteral(" / ") + QLatin1String(stCom)).toStdString());
            const OutputState before{QStringLiteral("ON"), QLatin1String(stCom)};
            EXPECT_EQ((OutputState{QStringLiteral("ON"), QStringLiteral("OFF")}),
                      toggledOutput(tipo, before));
        }
}

TEST(OutputToggleTest, OffSwitchesOnByKind) {
    struct Case {
        QString tipo;
        OutputState after;
    };
    const OutputState off{QStringLiteral("OFF"), QStringLiteral("OFF")};
    // From OFF, SAIDA DIG sets only StCom ON, and SAIDA DIGP sets StLido ON and StCom PUL.
    const Case cases[] = {
        {QStringLiteral("SAIDA DIG"), {QStringLiteral("OFF"), QStringLiteral("ON")}},
        // A pulse shows as on until the module reports it over.
        {QStringLiteral("SAIDA DIGP"), {QStringLiteral("ON"), QStringLiteral("PUL")}},
        {QStringLiteral("ENTRADA DIG"), off},
        {QStringLiteral("SAIDA ANC"), off},
        {QStringLiteral("ENTRADA ANC"), off},
        {QStringLiteral("ENTRADA ANV"), off},
        {QString(), off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tipo.toStdString());
        EXPECT_EQ(c.after, toggledOutput(c.tipo, off));
    }
}

TEST(OutputToggleTest, WritesOnlyTheStateCellsOfItsRow) {
    PointTable table;
    auto lock = table.lock();
    // Every cell of rows 0 and 1 gets a marker naming its column, so any stray write shows as a
    // changed marker.
    for (int row : {0, 1})
        for (int c = 0; c < kColumns; ++c)
            table.setCell(c, row, QStringLiteral("x%1").arg(c));
    for (int row : {0, 1}) {
        table.setCell(col::Tipo, row, QStringLiteral("SAIDA DIGP"));
        table.setCell(col::StLido, row, QStringLiteral("OFF"));
        table.setCell(col::StCom, row, QStringLiteral("OFF"));
    }

    // Row 1 toggles from OFF to the pulse pair ON and PUL. Row 0 is identical and must stay
    // untouched.
    toggleOutput(table, 1);

    EXPECT_EQ(QStringLiteral("ON"), table.cell(col::StLido, 1));
    EXPECT_EQ(QStringLiteral("PUL"), table.cell(col::StCom, 1));
    EXPECT_EQ(QStringLiteral("OFF"), table.cell(col::StCom, 0));
    EXPECT_EQ(QStringLiteral("OFF"), table.cell(col::StLido, 0));
    for (int c = 0; c < kColumns; ++c) {
        // Tipo was overwritten above, so it is skipped along with the two state cells.
        if (c != col::StLido && c != col::StCom && c != col::Tipo) {
            EXPECT_EQ(QStringLiteral("x%1").arg(c), table.cell(c, 1)) << c;
        }
    }
}

} // namespace
} // namespace telvara
