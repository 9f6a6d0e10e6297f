#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <vector>

namespace telvara::test {

// Each look at the desktop starts a program or makes bus calls: a tenth of a second between looks.
inline constexpr std::chrono::milliseconds kLook{100};

// One object of a window as a screen reader finds it: the bus name of its program and its path.
struct Accessible {
    QString service;
    QString path;
};

// An 8-bit colour of a screen pixel.
struct Colour {
    int r, g, b;
};

// States of an accessible object, as numbered by AT-SPI.
enum class AccessibleState { Checked = 4, Enabled = 8 };

// A desktop of the test's own: an X server (Xvfb) with a window manager (Openbox), its own D-Bus
// session bus and the accessibility bus that at-spi2-core starts on it. A program shown on it gets
// real pointer and key input through xdotool; the texts of its windows are read as a screen reader
// reads them (AT-SPI), and its pictures from the screen's pixels. The window manager gives the
// keyboard to a newly shown window, not to one shown without activation, and carries out
// activation requests, as on a workstation.
class Desktop {
public:
    Desktop() = default;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    ~Desktop() { stop(); }

    // What this machine lacks for a desktop (the test is skipped then); empty when nothing.
    static QString missing();
    // Empty when the desktop runs; otherwise what failed.
    QString start();
    // Starts the desktop from a fixture's SetUp: skips the test where this machine lacks what a
    // desktop needs and fails it where the desktop does not start; either way the test body does
    // not run.
    void startForTest();
    // Ends every process the desktop started, those the session bus started included.
    void stop();

    // What a program needs to show its windows here and to expose them to screen readers.
    void addTo(QProcessEnvironment& env) const;
    const QByteArray& display() const { return display_; }

    // xdotool on this display: its first output line, or empty on failure or after the limit.
    QString xdotool(const QStringList& args, int limitMs = 15000) const;
    // A visible window whose title matches, waiting up to xdotool's own limit.
    QString waitForWindow(const QString& title) const;
    bool windowShown(const QString& title) const;
    // A press and release of the left button at the middle of the area, as an operator's click.
    void click(const QRect& area) const;

    // The first object with this role ("push button", "table", ...) and name in the shown windows
    // of every program on the accessibility bus.
    std::optional<Accessible> find(const QString& role, const QString& name) const;
    // The same, looked for again until it is shown or the limit has passed.
    std::optional<Accessible> waitFor(const QString& role, const QString& name,
                                      std::chrono::milliseconds limit) const;
    std::vector<Accessible> children(const Accessible& a) const;
    QString name(const Accessible& a) const;
    QString description(const Accessible& a) const;
    // What an editable text holds, as a screen reader reads it.
    QString text(const Accessible& a) const;
    bool has(const Accessible& a, AccessibleState state) const;
    // Where the object is on the screen; empty when it cannot be told.
    QRect extents(const Accessible& a) const;
    std::optional<Accessible> cell(const Accessible& table, int row, int column) const;

    // Screen pixels of the area within `tolerance` of the colour on every channel.
    int pixelsNear(const QRect& area, Colour colour, int tolerance) const;
    // The area's pixels as the screen shows them now; empty when they cannot be read.
    QByteArray pixels(const QRect& area) const;
    // The whole screen as a picture for a person to look at, written as <name>.png into
    // $TELVARA_TEST_SHOTS when it is set; nothing otherwise.
    void saveShot(const QString& name) const;

    // The window that has the focus as the window manager says (_NET_ACTIVE_WINDOW); 0 when none.
    quint32 activeWindow() const;
    // The managed windows from the bottom to the top (_NET_CLIENT_LIST_STACKING).
    std::vector<quint32> stacking() const;

private:
    QString startWindowManager();
    std::vector<quint32> rootWindows(const char* property) const;

    QTemporaryDir folder_;
    QProcess xvfb_;
    QProcess windowManager_;
    QProcess bus_;
    QByteArray display_;
    QString busAddress_;
    QString a11yConnection_;
};

} // namespace telvara::test
