#include "core/Login.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

namespace telvara {

QString workstationLogin() {
    // Windows names the login in USERNAME, Unix in USER; the account itself when neither is set
    // (a service or an autostart without a login shell).
    QString name = qEnvironmentVariable("USERNAME");
    if (name.isEmpty())
        name = qEnvironmentVariable("USER");
#ifndef Q_OS_WIN
    if (name.isEmpty())
        if (const passwd* pw = getpwuid(getuid()))
            name = QString::fromLocal8Bit(pw->pw_name);
#endif
    return name;
}

} // namespace telvara
