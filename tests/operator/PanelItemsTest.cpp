/*
 * Checks the operator panel helpers: the panel's size and place from the item count and desktop, a
 * point's picture from its model code and I/O number or from its state and kind, the item list
 * built from point records marked for the panel, and the details and pictures found in the grid by
 * key. A key is the serial followed by the I/O number, so serial 0000112, point 1 is 00001121.
 */
#include "operator/PanelItems.h"
#include "CustomPanelFixture.h"

using namespace telvara;
using telvara::test::CustomPanelFixture;

TEST(PanelItems, WidthGrowsByColumnsOfTenFromFiveHundred) {
    // Up to twenty items the width stays 500. From 21 on, each band of ten items adds 212, so 21
    // to 30 give 636, 31 to 40 give 848 and 41 gives 1060.
    const std::pair<int, int> cases[] = {{1, 500},  {10, 500}, {20, 500}, {21, 636},
                                         {30, 636}, {31, 848}, {40, 848}, {41, 1060}};
    for (const auto& [items, width] : cases)
        EXPECT_EQ(width, panelWidth(items)) << items << " items";
}

TEST(PanelItems, PlacedCentredTwentyAboveTheMiddle) {
    const PanelGeometry g = panelGeometry(25, 571, 1920, 1081);
    EXPECT_EQ(642, g.left); // (1920 - 636) / 2
    EXPECT_EQ(235, g.top);  // (1081 - 571) / 2 - 20, truncated
    EXPECT_EQ(636, g.width);
    // 45 items give a width of 1060, more than the 964 desktop, so left goes negative: (964 -
    // 1060) / 2 = -48, with no clamping.
    EXPECT_EQ(-96 / 2, panelGeometry(45, 570, 964, 500).left) << "wider than the desktop";
}

TEST(PanelItems, PictureByModelCodeAndPointNumber) {
    const QString led = "LedDesl.bmp", com = "ComDesl.bmp", none;
    struct Case {
        const char* ns;
        const char* io;
        QString picture;
    };
    // For each model code, the low point numbers take the LED picture and the next ones the
    // command picture. Past the last command point, and for point 0, an unknown model, a short
    // serial or a non-numeric point, the result is an empty string. For 0000110, points 1 and 3
    // are LEDs, 4 to 7 are commands and 8 has no picture.
    const Case cases[] = {
        {"0000110", "1", led},  {"0000110", "3", led},   {"0000110", "4", com},
        {"0000110", "7", com},  {"0000110", "8", none},  {"0000112", "1", led},
        {"0000112", "2", com},  {"0000112", "3", com},   {"0000112", "4", none},
        {"0000114", "4", led},  {"0000114", "5", com},   {"0000114", "8", com},
        {"0000114", "9", none}, {"0000120", "3", led},   {"0000120", "4", com},
        {"0000120", "11", com}, {"0000120", "12", none}, {"0000130", "1", led},
        {"0000130", "16", led}, {"0000140", "2", led},   {"0000140", "3", com},
        {"0000140", "11", com}, {"0000140", "12", none}, {"0000140", "0", none},
        {"0000150", "1", none}, {"00001", "1", none},    {"0000120", "x", none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.picture, itemPicture(c.ns, c.io)) << c.ns << " point " << c.io;
}

TEST_F(CustomPanelFixture, ItemsComeFromTheRecordsMarkedForThePanel) {
    storePoint({"0000112", "1", "Portão", "ENTRADA DIG", ""});
    storePoint({"0000112", "2", "Sirene", "SAIDA DIG", "1234"});
    storePoint({"0000112", "3", "Oculto", "SAIDA DIG", "", false});
    storePoint({"0000140", "6", "Nível", "ENTRADA ANC", ""});
    storePoint({"0000140", "7", "Pressão", "ENTRADA ANV", "x"});
    ConfigRecord(bd.table()).setAbrir_painel(true);

    // The point stored with false is left out. Each item holds the name, the key, "vazio", the
    // picture itemPicture gives, whether the fifth stored field is empty, and a flag that is true
    // for the 0000112 points and false for the 0000140 ones.
    const PanelContents c = readPanelContents(bd.table());
    EXPECT_TRUE(c.Abrir_painel);
    const std::vector<PanelItem> expected = {
        {"Portão", "00001121", "vazio", "LedDesl.bmp", true, true},
        {"Sirene", "00001122", "vazio", "ComDesl.bmp", false, true},
        {"Nível", "00001406", "vazio", "ComDesl.bmp", true, false},
        {"Pressão", "00001407", "vazio", "ComDesl.bmp", false, false},
    };
    EXPECT_EQ(expected, c.items);
}

TEST(PanelPicture, ChosenByStateAndKind) {
    EXPECT_EQ("Comliga.bmp", panelPicture("ON", "SAIDA DIG"));
    EXPECT_EQ("Comliga.bmp", panelPicture("ON", "SAIDA DIGP"));
    // PUL is not ON, so a pulsing output shows the off picture.
    EXPECT_EQ("ComDesl.bmp", panelPicture("PUL", "SAIDA DIG"));
    EXPECT_EQ("Ledliga.ico", panelPicture("ON", "ENTRADA DIG"));
    EXPECT_EQ("LedDesl.bmp", panelPicture("OFF", "ENTRADA ANC"));
}

TEST_F(CustomPanelFixture, DetailsAndPicturesFollowTheRowHoldingTheKey) {
    addRow("0000112", "1", "ENTRADA DIG", "ON", "", "Mesmo nome");
    addRow("0000112", "2", "SAIDA DIG", "OFF", "", "Mesmo nome");
    const int analog = addRow("0000140", "6", "ENTRADA ANC", "");
    set(col::ValorExibido, analog, "12,5");
    set(col::Unid, analog, "bar");
    addRow("0000140", "8", "SAIDA DIGP", "ON");
    addRow("0000140", "12", "SAIDA ANC", "0");

    // The keys come in a different order from the rows, so each lookup follows its key. The SAIDA
    // ANC row and the unknown key give no detail, and an analog input joins its shown value and
    // its unit.
    const QStringList keys = {"00001122", "00001121",  "00001406",
                              "00001408", "000014012", "99999991"};
    const std::vector<std::optional<QString>> details = {"OFF", "ON",         "12,5 bar",
                                                         "ON",  std::nullopt, std::nullopt};
    EXPECT_EQ(details, itemDetails(table, keys));
    // Two points of the same name keep their own pictures.
    const std::vector<std::optional<QString>> pictures = {
        "ComDesl.bmp", "Ledliga.ico", "LedDesl.bmp", "Comliga.bmp", "LedDesl.bmp", std::nullopt};
    EXPECT_EQ(pictures, itemPictures(table, keys));
}
