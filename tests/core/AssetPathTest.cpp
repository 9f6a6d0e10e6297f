#include "core/AssetPath.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace telvara;

namespace {

// Three folders standing for the working folder, the installed one and the source tree's.
class AssetPathTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QStringList folders;
    QStringList reports;

    void SetUp() override {
        for (const char* name : {"working", "installed", "source"}) {
            QDir(dir.path()).mkdir(name);
            folders << dir.filePath(name);
        }
    }
    [[nodiscard]] bool put(int folder, const QString& name) {
        QFile f(folders[folder] + '/' + name);
        return f.open(QIODevice::WriteOnly);
    }
    QString find(const QString& name) {
        return AssetPath::findIn(name, folders, [this](const QString& m) { reports << m; });
    }
};

} // namespace

TEST_F(AssetPathTest, TakesTheFirstFolderThatHoldsTheFile) {
    ASSERT_TRUE(put(0, "a.png"));
    ASSERT_TRUE(put(1, "a.png"));
    ASSERT_TRUE(put(2, "a.png"));
    ASSERT_TRUE(put(1, "b.png"));
    ASSERT_TRUE(put(2, "b.png"));
    ASSERT_TRUE(put(2, "c.wav"));
    QDir(folders[0]).mkdir("d.bmp"); // a folder of that name is not the picture
    ASSERT_TRUE(put(1, "d.bmp"));
    EXPECT_EQ(folders[0] + "/a.png", find("a.png"));
    EXPECT_EQ(folders[1] + "/b.png", find("b.png"));
    EXPECT_EQ(folders[2] + "/c.wav", find("c.wav"));
    EXPECT_EQ(folders[1] + "/d.bmp", find("d.bmp"));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(AssetPathTest, ReportsAMissingFileOnceWithTheFoldersSearched) {
    // Names of their own: what was reported stays reported for the whole test process.
    EXPECT_EQ("", find("missing-once.png"));
    EXPECT_EQ("", find("missing-once.png"));
    ASSERT_EQ(1, reports.size());
    EXPECT_TRUE(reports[0].contains("\"missing-once.png\" não encontrado"))
        << reports[0].toStdString();
    for (const QString& folder : folders)
        EXPECT_TRUE(reports[0].contains(QDir::toNativeSeparators(folder)))
            << reports[0].toStdString();

    EXPECT_EQ("", find("missing-other.wav"));
    EXPECT_EQ(2, reports.size());

    ASSERT_TRUE(put(1, "missing-once.png")); // copied in later: found from then on
    EXPECT_EQ(folders[1] + "/missing-once.png", find("missing-once.png"));
}
