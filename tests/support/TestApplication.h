#pragma once

#include <QApplication>

namespace telvara::test {

// The one QApplication of a window test process; it lives until the process ends, like the
// windows it serves.
inline void ensureApplication() {
    if (QApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "telvara_window_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

} // namespace telvara::test
