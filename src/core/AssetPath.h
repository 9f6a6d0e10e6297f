#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace telvara {

// Where the panel's pictures and notify.wav are found by their bare names: the working folder
// first, so pictures in the folder the panel is started from take precedence, then the installed
// data folder (<prefix>/share/telvara beside the executable's bin/), then the source tree's
// assets/ when the executable runs from its build tree. A name found nowhere is reported once on
// standard error.
class AssetPath {
public:
    // Absolute path of the file, or an empty string when no folder holds it.
    static QString find(const QString& name);

    // The folders searched, in order.
    static QStringList folders();

    // Searches the given folders. `report` is called with the message for a missing name, once
    // per name for the life of the process.
    static QString findIn(const QString& name, const QStringList& searched,
                          const std::function<void(const QString&)>& report);
};

} // namespace telvara
