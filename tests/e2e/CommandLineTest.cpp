// The panel and every tool answer --help and --version and refuse an unknown option the same
// way, before touching any data folder.
#include "core/Version.h"
#include "support/ChildProcess.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(CommandLine, HelpVersionAndUnknownOptionTouchNoDataFolder) {
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root"); // must still not exist at the end
    const std::pair<const char*, const char*> programs[] = {
        {"telvara-panel", TELVARA_PANEL_EXE},
        {"telvara-modsim", TELVARA_MODSIM_EXE},
        {"telvara-superv-listen", TELVARA_SUPERV_LISTEN_EXE},
        {"telvara-screenshots", TELVARA_SCREENSHOTS_EXE},
        {"telvara-senha", TELVARA_SENHA_EXE},
        {"telvara-config", TELVARA_CONFIG_EXE},
    };
    struct Case {
        const char* option;
        int exitCode;
        bool toStdout;
    };
    const Case cases[] = {{"--help", 0, true}, {"--version", 0, true}, {"--bogus", 2, false}};
    for (const auto& [name, exe] : programs)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.option);
            telvara::test::ChildProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("TELVARA_ROOT", root);
            // No display at all: a program that started the toolkit first would abort.
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.insert("QT_QPA_PLATFORM", "xcb");
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(tmp.path());
            p.start(exe, {c.option});
            p.closeWriteChannel(); // telvara-senha would read a password from it
            ASSERT_TRUE(p.waitForFinished(20000));
            EXPECT_EQ(QProcess::NormalExit, p.exitStatus());
            EXPECT_EQ(c.exitCode, p.exitCode());
            const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
            const QString err = QString::fromLocal8Bit(p.readAllStandardError());
            const QString& text = c.toStdout ? out : err;
            EXPECT_EQ("", c.toStdout ? err : out);
            if (QString(c.option) == "--version") {
                EXPECT_EQ(QString("%1 %2\n").arg(name, telvara::kVersion), out);
            } else {
                // The usage text: it names the program and lists both options.
                EXPECT_TRUE(text.contains(name) && text.contains("--help") &&
                            text.contains("--version"))
                    << text.toStdString();
            }
            if (QString(c.option) == "--bogus") {
                // In Portuguese, as the usage text beside it.
                EXPECT_TRUE(err.contains("opção desconhecida \"--bogus\"")) << err.toStdString();
            }
        }
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(QStringList{}, QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
}

// Every benchmark prints its usage for --help and refuses an unknown option, at once and before
// it starts anything: no broker, no server, no window, no file (its temporary folder cannot even
// be made).
TEST(CommandLine, EveryBenchmarkAnswersHelpAndRefusesAnUnknownOptionStartingNothing) {
    const QStringList benches = QString(TELVARA_BENCHES).split('|', Qt::SkipEmptyParts);
    ASSERT_FALSE(benches.isEmpty());
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root"), home = tmp.filePath("home");
    const QString notAFolder = tmp.filePath("arquivo");
    QFile(notAFolder).open(QIODevice::WriteOnly);
    const QString work = tmp.filePath("trabalho");
    ASSERT_TRUE(QDir().mkpath(work));
    const struct {
        const char* option;
        int exitCode;
        bool toStdout;
        const char* says; // after the program's name
    } cases[] = {
        {"--help", 0, true, ""},
        {"-h", 0, true, ""},
        {"--bogus", 2, false, ": unknown option \"--bogus\""},
        {"bogus", 2, false, ": unexpected argument \"bogus\""},
    };
    for (const QString& exe : benches) {
        const QString name = QFileInfo(exe).fileName();
        for (const auto& c : cases) {
            if (name == "health-window-bench" && QString(c.option) == "bogus")
                continue; // its arguments have no names; "bogus" is a bad value there
            SCOPED_TRACE((name + ' ' + c.option).toStdString());
            telvara::test::ChildProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("TELVARA_ROOT", root);
            env.insert("HOME", home);
            env.insert("TMPDIR", notAFolder + "/tmp");
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.insert("QT_QPA_PLATFORM", "xcb");
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(work);
            p.start(exe, {c.option});
            if (!p.waitForFinished(20000)) {
                ADD_FAILURE() << "it ran the benchmark";
                continue; // ended with `p`
            }
            EXPECT_EQ(QProcess::NormalExit, p.exitStatus());
            EXPECT_EQ(c.exitCode, p.exitCode());
            const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
            const QString err = QString::fromLocal8Bit(p.readAllStandardError());
            const QString& text = c.toStdout ? out : err;
            EXPECT_EQ("", c.toStdout ? err : out);
            EXPECT_TRUE(text.contains("usage: " + name) && text.contains("--help"))
                << text.toStdString();
            EXPECT_TRUE(text.startsWith(c.toStdout ? "usage: " + name : name + c.says))
                << text.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(QFileInfo::exists(home));
    EXPECT_EQ(QStringList{}, QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST(CommandLine, PanelHelpShowsTheDataFolder) {
    QTemporaryDir tmp;
    telvara::test::ChildProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TELVARA_ROOT", tmp.filePath("dados"));
    p.setProcessEnvironment(env);
    p.start(TELVARA_PANEL_EXE, {"--help"});
    ASSERT_TRUE(p.waitForFinished(20000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains("$TELVARA_ROOT")) << out.toStdString();
    EXPECT_TRUE(out.contains(tmp.filePath("dados"))) << out.toStdString();
    EXPECT_TRUE(out.contains("Orvanel/Bd")) << out.toStdString();
}

// The toolkit's own options, with their values, are passed over; the unknown one among them is
// refused before the toolkit would look for a display.
TEST(CommandLine, PanelFindsAnUnknownOptionAmongTheToolkitsWithoutADisplay) {
    const struct {
        QStringList args;
        const char* refused;
    } cases[] = {
        {{"-platform", "offscreen", "--bogus"}, "--bogus"},
        {{"--bogus", "-platform", "offscreen"}, "--bogus"},
        {{"-style=Fusion", "-reverse", "--platformtheme", "x", "-x"}, "-x"},
        {{"-platform", "offscreen", "offscreen"}, "offscreen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QTemporaryDir tmp;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TELVARA_ROOT", tmp.filePath("root"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        p.setProcessEnvironment(env);
        p.start(TELVARA_PANEL_EXE, c.args);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(QProcess::NormalExit, p.exitStatus());
        EXPECT_EQ(2, p.exitCode());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(err.startsWith(
            QString("telvara-panel: erro: opção desconhecida \"%1\"").arg(c.refused)))
            << err.toStdString();
        EXPECT_TRUE(err.contains("Uso: telvara-panel")) << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("root")));
    }
}
