// The systemd user unit and the desktop entries as the system's own checkers read them. Where
// systemd-analyze is missing, the unit's lines are checked against the keys it may use.
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

struct Result {
    int exitCode = -1;
    QString output;
};

Result run(const QString& program, const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAll())};
}

QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// section -> key -> value, comments and blank lines left out; a line that is neither is kept
// under the key "!" so that the syntax check sees it.
std::map<QString, std::map<QString, QString>> sections(const QString& text) {
    std::map<QString, std::map<QString, QString>> s;
    QString current;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']'))
            current = line.mid(1, line.size() - 2);
        else if (const auto eq = line.indexOf('='); eq > 0)
            s[current][line.left(eq)] = line.mid(eq + 1);
        else
            s[current]["!"] = line;
    }
    return s;
}

const QString kUnit = TELVARA_PACKAGING_DIR "/telvara-panel.service";

} // namespace

TEST(SessionFiles, UnitRestartsOnlyAfterACrashAndPassesSystemdsCheck) {
    const auto unit = sections(read(kUnit));
    ASSERT_EQ(3u, unit.size()) << "Unit, Service, Install";
    // A crash is a signal; a close, a stop or a refused start (exit code 1) is not restarted.
    EXPECT_EQ("on-abnormal", unit.at("Service").at("Restart"));
    EXPECT_EQ("/usr/bin/telvara-panel", unit.at("Service").at("ExecStart"));
    EXPECT_EQ("graphical-session.target", unit.at("Install").at("WantedBy"));
    EXPECT_EQ("graphical-session.target", unit.at("Unit").at("PartOf"));

    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty()) {
        const std::map<QString, std::set<QString>> allowed = {
            {"Unit",
             {"Description", "Documentation", "PartOf", "After", "StartLimitIntervalSec",
              "StartLimitBurst"}},
            {"Service", {"Type", "ExecStart", "Restart", "RestartSec", "TimeoutStopSec"}},
            {"Install", {"WantedBy"}}};
        for (const auto& [section, keys] : unit)
            for (const auto& [key, value] : keys)
                EXPECT_TRUE(allowed.count(section) && allowed.at(section).count(key))
                    << section.toStdString() << " " << key.toStdString();
        return;
    }
    // Checked as a user's unit, with a program that exists here in place of the installed one.
    QTemporaryDir tmp;
    QDir(tmp.path()).mkpath("runtime");
    QFile::setPermissions(tmp.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString text = read(kUnit);
    text.replace("/usr/bin/telvara-panel", TELVARA_PANEL_EXE);
    QFile copy(tmp.filePath("telvara-panel.service"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(text.toUtf8());
    copy.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", tmp.filePath("runtime"));
    const Result r = run(analyze, {"verify", "--user", "--man=no", copy.fileName()}, env);
    EXPECT_EQ(0, r.exitCode) << r.output.toStdString();
    EXPECT_EQ("", r.output) << "warnings too";
}

TEST(SessionFiles, MenuAndAutostartEntriesPassDesktopFileValidate) {
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (validate.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is missing (scripts/install-deps installs it)";
    for (const QString& entry :
         {QStringLiteral(TELVARA_ASSETS_DIR "/telvara-panel.desktop"),
          QStringLiteral(TELVARA_PACKAGING_DIR "/telvara-panel-autostart.desktop")}) {
        const Result r = run(validate, {entry});
        EXPECT_EQ(0, r.exitCode) << entry.toStdString();
        EXPECT_EQ("", r.output) << entry.toStdString();
        EXPECT_TRUE(read(entry).contains("\nExec=telvara-panel\n")) << entry.toStdString();
    }
}
