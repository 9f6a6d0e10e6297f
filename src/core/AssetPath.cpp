/*
 * Finds asset files by bare name across an ordered list of folders and returns the first absolute
 * path found. A miss is reported through a callback at most once per name for the life of the
 * process, with the searched folders listed.
 */
#include "core/AssetPath.h"

#include "core/StandardError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>
#include <set>

namespace telvara {

namespace {

void printToStderr(const QString& message) {
    writeMessage(MessageLevel::Warning, message);
}

// Matches the folder itself or anything below it, but not a sibling that shares a prefix: "/a/b"
// holds "/a/b/c" but not "/a/bc". An empty folder holds nothing.
bool isInside(const QString& path, const QString& folder) {
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

} // namespace

QStringList AssetPath::folders() {
    QStringList list{QDir::currentPath()};
    // Without an application object the executable's folder cannot be asked for, so only the
    // working folder is searched.
    if (QCoreApplication::instance() == nullptr)
        return list;
    const QString appDir = QDir(QCoreApplication::applicationDirPath()).canonicalPath();
    list << QDir::cleanPath(appDir + QStringLiteral("/../share/telvara"));
    // TELVARA_BUILD_DIR and TELVARA_SOURCE_ASSETS_DIR are set for this file by the build.
    const QString buildDir = QDir(QStringLiteral(TELVARA_BUILD_DIR)).canonicalPath();
    if (isInside(appDir, buildDir))
        list << QStringLiteral(TELVARA_SOURCE_ASSETS_DIR);
    return list;
}

QString AssetPath::find(const QString& name) {
    return findIn(name, folders(), printToStderr);
}

QString AssetPath::findIn(const QString& name, const QStringList& searched,
                          const std::function<void(const QString&)>& report) {
    for (const QString& folder : searched) {
        const QFileInfo file(QDir(folder), name);
        if (file.isFile())
            return file.absoluteFilePath();
    }
    static std::mutex mutex;
    static std::set<QString> reported;
    {
        const std::lock_guard lock(mutex);
        // The lock covers only the set of names already reported. A later miss of the same name
        // returns empty without a message.
        if (!reported.insert(name).second)
            return {};
    }
    QStringList shown;
    for (const QString& folder : searched)
        shown << QDir::toNativeSeparators(folder);
    report(QStringLiteral("arquivo \"%1\" não encontrado (procurado em: %2)")
               .arg(name, shown.join(QStringLiteral(", "))));
    return {};
}

} // namespace telvara
