/*
 * Centres top-level windows on the primary screen, either on every call or only once per window.
 * centreOnScreenOnce marks the window with a dynamic property and checks it first.
 */
#include "ui/widgets/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

namespace telvara {

void centreOnScreen(QWidget& window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, the window keeps its position.
    if (screen == nullptr)
        return;
    const QRect desktop = screen->geometry();
    window.move(desktop.left() + (desktop.width() - window.width()) / 2,
                desktop.top() + (desktop.height() - window.height()) / 2);
}

void centreOnScreenOnce(QWidget& window) {
    static const char* const kPlaced = "telvaraPlaced";
    if (window.property(kPlaced).toBool())
        return;
    // The mark is set before moving, so any later call for this window returns at once.
    window.setProperty(kPlaced, true);
    centreOnScreen(window);
}

} // namespace telvara
