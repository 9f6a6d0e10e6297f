// The Debian package built from this tree, unpacked into a temporary folder: what it holds, and
// the unpacked panel started from an unrelated folder with the unpacked simulator connected.
#include "core/Version.h"
#include "support/ChildProcess.h"
#include "support/DataFolder.h"
#include "support/FreePort.h"
#include "support/PanelProgram.h"
#include "support/QtPrinters.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace telvara;
using namespace std::chrono_literals;

namespace {

// The exit code stays -1 when the child times out or ends by a signal, so a test expecting 0 fails
// instead of passing by accident; both outputs stay empty on a timeout.
struct Result {
    int exitCode = -1;
    QByteArray out, err;
};

// Waits at most 60 seconds for the child; on a timeout it returns the default Result without
// reading any output.
Result run(const QString& program, const QStringList& args) {
    test::ChildProcess p;
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Every test gets a fresh temporary folder and unpacks the package into it again, so no test sees
// what another one changed; deb is the package file and usr the unpacked usr tree.
class Package : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString deb;
    QString usr;

    // Only files named telvara_<kVersion>_*.deb count, so packages of other versions left in the
    // folder are ignored, while two of this version fail the test instead of one being picked.
    void SetUp() override {
        const QStringList debs =
            QDir(TELVARA_DEB_DIR)
                .entryList({QStringLiteral("telvara_%1_*.deb").arg(kVersion)}, QDir::Files);
        ASSERT_EQ(1, debs.size()) << "one package of this version in " TELVARA_DEB_DIR;
        deb = QDir(TELVARA_DEB_DIR).filePath(debs[0]);
        // dpkg-deb -x only extracts the file tree into the folder; the package is never installed
        // on the machine.
        const Result x = run("dpkg-deb", {"-x", deb, tmp.filePath("unpacked")});
        ASSERT_EQ(0, x.exitCode) << x.err.toStdString();
        usr = tmp.filePath("unpacked/usr");
    }
};

} // namespace

TEST_F(Package, HoldsTheProgramsPicturesMenuEntryAndDependencies) {
    for (const char* program : {"telvara-panel", "telvara-modsim", "telvara-superv-listen",
                                "telvara-screenshots", "telvara-senha", "telvara-config"}) {
        // Each of the six programs must be executable and must have a gzipped section 1 manual
        // page.
        EXPECT_TRUE(QFileInfo(usr + "/bin/" + program).isExecutable()) << program;
        EXPECT_TRUE(QFile::exists(usr + "/share/man/man1/" + program + ".1.gz")) << program;
    }
    // Every picture and the sound of the source tree, as the panel looks them up.
    const QStringList assets =
        QDir(TELVARA_ASSETS_DIR).entryList({"*.bmp", "*.ico", "*.png", "*.wav"}, QDir::Files);
    // The count pins the assets of the source tree, so adding or removing one means changing this
    // number; the next line then requires the installed folder to hold the same names and nothing
    // else, both lists sorted alike by QDir.
    EXPECT_EQ(11, assets.size());
    EXPECT_EQ(assets, QDir(usr + "/share/telvara").entryList(QDir::Files));
    EXPECT_TRUE(QFile::exists(usr + "/share/icons/hicolor/scalable/apps/telvara.svg"));
    // One PNG for each hicolor size, besides the scalable SVG checked above.
    for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"})
        EXPECT_TRUE(
            QFile::exists(usr + "/share/icons/hicolor/" + size + "x" + size + "/apps/telvara.png"))
            << size;
    for (const char* file : {"share/doc/telvara/copyright", "share/doc/telvara/changelog.gz",
                             "share/metainfo/br.com.telvara.painel.metainfo.xml",
                             "lib/systemd/user/telvara-panel.service",
                             "share/telvara/autostart/telvara-panel.desktop"})
        EXPECT_TRUE(QFile::exists(usr + "/" + file)) << file;
    // The user's README: what the operator and the integrator need, nothing of the source tree.
    QFile readme(usr + "/share/doc/telvara/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    for (const char* needed : {"telvara-config", "systemctl --user enable", "autostart"})
        EXPECT_TRUE(text.contains(needed)) << needed;
    for (const char* developers : {"scripts/", "build/", "cmake", "ctest"})
        EXPECT_FALSE(text.contains(developers)) << developers;
    const QString desktop = usr + "/share/applications/telvara-panel.desktop";
    ASSERT_TRUE(QFile::exists(desktop));
    // Without desktop-file-validate this check is skipped quietly; with it, the exit code must be
    // 0 and any output, warnings included, fails.
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validate.isEmpty()) {
        const Result v = run(validate, {desktop});
        EXPECT_EQ(0, v.exitCode);
        EXPECT_EQ("", v.out + v.err) << "warnings too";
    }

    // dpkg-deb -f prints the requested control fields as "Name: value" lines; the check below
    // needs Package and Version on consecutive lines.
    const Result fields =
        run("dpkg-deb", {"-f", deb, "Package", "Version", "Depends", "Maintainer"});
    EXPECT_TRUE(fields.out.contains("Maintainer: Equipe Telvara <equipe@telvara.com.br>"))
        << fields.out.toStdString();
    EXPECT_TRUE(fields.out.contains(QByteArray("Package: telvara\nVersion: ") + kVersion + '\n'))
        << fields.out.toStdString();
    for (const char* dependency :
         {"libqt6widgets6", "libqt6multimedia6", "libsqlite3-0", "fonts-liberation2"})
        EXPECT_TRUE(fields.out.contains(dependency)) << dependency << " in " << fields.out.data();

    // Standard output must be exactly the program name, a space, the version and one newline.
    const Result version = run(usr + "/bin/telvara-panel", {"--version"});
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ(QByteArray("telvara-panel ") + kVersion + '\n', version.out);
}

TEST_F(Package, PanelStartsFromAnyFolderFindsItsPicturesAndRegistersAModule) {
    // The panel is started in this empty folder, so a lookup of its pictures relative to the
    // working folder would fail and show up on standard error.
    QDir(tmp.path()).mkpath("elsewhere");
    test::DataFolder data;
    const std::uint16_t port = test::freePort();
    // The same free port goes to the panel's configuration and to the simulator, so the two meet
    // without a fixed port.
    data.configure({.porta = QString::number(port)});

    test::PanelProgram panel;
    test::SimulatorProgram modsim;
    // Separate channels keep standard error apart for the check made after the stop.
    ASSERT_TRUE(panel.launch(
        usr + "/bin/telvara-panel", data,
        {.workingFolder = tmp.filePath("elsewhere"), .channels = QProcess::SeparateChannels}));
    ASSERT_TRUE(modsim.launch(usr + "/bin/telvara-modsim", port, {"--module", "orla:7"}));

    // The module is answered once the panel has registered it.
    EXPECT_TRUE(modsim.waitForReport(test::isAnswer, 30s))
        << "the simulated module was never answered";
    // The simulator is ended before the panel is asked to stop.
    modsim.end();

    ASSERT_TRUE(panel.stop(10s));
    EXPECT_EQ(0, panel.exitCode());
    const QString err = QString::fromLocal8Bit(panel.readAllStandardError());
    // Any "não encontrado" on standard error fails the test, and the whole stream is printed with
    // the failure.
    EXPECT_FALSE(err.contains("não encontrado")) << err.toStdString();

    // Exactly one start event is in the database the panel used, since a single run writes it
    // once.
    EXPECT_EQ("1", test::sqlValue(data.database(), "SELECT count(*) FROM BD_Eventos WHERE "
                                                   "Tipo_evento = 'Software I/O:' AND Nome = "
                                                   "'Iniciado'"))
        << "start event";
}

// Debian's own checker finds no error in the package.
TEST_F(Package, LintianFindsNoError) {
    const QString lintian = QStandardPaths::findExecutable("lintian");
    if (lintian.isEmpty())
        GTEST_SKIP() << "lintian is not installed";
    // A tag display limit of 0 lifts the cap on repeated tags, so every error line is printed;
    // only lines starting with "E: " count, and warnings or notes do not fail the test.
    const Result r = run(lintian, {"--tag-display-limit=0", deb});
    const QStringList errors =
        QString::fromUtf8(r.out).split('\n').filter(QRegularExpression("^E: "));
    EXPECT_EQ(QStringList{}, errors) << r.out.toStdString();
}
