/*
 * Runs a private X desktop for end-to-end tests and lets a test drive it and read it back. start()
 * brings up Xvfb and takes the display number from its first output line, then keeps Openbox
 * running until it has claimed the screen. It then starts a session dbus-daemon whose environment
 * points into the temporary folder, and asks that bus for the accessibility bus's address, keeping
 * a named connection to it. The accessibility queries reach programs through that named
 * connection, the screen and root-window reads open a fresh xcb connection per call, and input
 * goes through the xdotool program. stop() ends everything: the accessibility connection first,
 * then the bus's process group, the window manager and finally Xvfb.
 */
#include "e2e/Desktop.h"

#include "support/Eventually.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace telvara::test {

namespace {

using namespace std::chrono_literals;

// Used both as the interface of direct method calls and as the interface argument to
// Properties.Get.
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

// Reads the first line a just-started process prints, within a limit.
QByteArray firstLine(QProcess& p, std::chrono::milliseconds limit) {
    // Polls in 100 ms steps so that a process that exits early ends the wait before the limit. An
    // empty result means no whole line came, and trimming drops the newline, so an output of "7\n"
    // gives "7".
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p.canReadLine() && p.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < end)
        p.waitForReadyRead(100);
    return p.canReadLine() ? p.readLine().trimmed() : QByteArray();
}

// Decodes a reply holding an array of (bus name, object path) structures in the order the reply
// lists them; an error reply or one without arguments gives an empty list.
std::vector<Accessible> objectList(const QDBusMessage& reply) {
    std::vector<Accessible> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        out.push_back({service, path.path()});
    }
    list.endArray();
    return out;
}

} // namespace

// Checks the four programs in order and reports the first that is absent, then the service file
// through which the session bus can start the accessibility bus.
QString Desktop::missing() {
    for (const char* program : {"Xvfb", "openbox", "xdotool", "dbus-daemon"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("needs %1 (scripts/install-deps)").arg(program);
    if (QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                               "dbus-1/services/org.a11y.Bus.service")
            .isEmpty())
        return QStringLiteral("needs at-spi2-core (scripts/install-deps)");
    return {};
}

QString Desktop::start() {
    if (!folder_.isValid())
        return QStringLiteral("no temporary folder");

    // -displayfd 1 lets Xvfb pick a free display and write its number on standard output, which
    // firstLine() reads below.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!xvfb_.waitForStarted(5000))
        return QStringLiteral("Xvfb did not start");
    display_ = ":" + firstLine(xvfb_, 10s);
    // An empty first line leaves only the colon, so this catches both a silent exit and the time
    // limit.
    if (display_ == ":")
        return QStringLiteral("Xvfb gave no display number");
    if (const QString failed = startWindowManager(); !failed.isEmpty())
        return failed;

    // The session bus starts the accessibility bus on demand, with the environment given here:
    // its sockets and settings stay in the test's folder.
    const QString run = folder_.filePath("run");
    // The XDG base directory rules ask for a runtime folder that only its owner can enter.
    QDir().mkpath(run);
    ::chmod(QFile::encodeName(run).constData(), 0700);
    QDir().mkpath(folder_.filePath("home"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these, the bus and the programs it starts could reach the session and accessibility
    // buses of the user running the tests.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("AT_SPI_BUS_ADDRESS");
    env.insert("DISPLAY", display_);
    env.insert("XDG_RUNTIME_DIR", run);
    env.insert("HOME", folder_.filePath("home"));
    env.insert("GSETTINGS_BACKEND", "memory");
    bus_.setProcessEnvironment(env);
    // A process group of its own, so that stop() also ends the programs the bus started.
    bus_.setChildProcessModifier([] { ::setsid(); });
    // --nofork keeps dbus-daemon itself as the child QProcess tracks, and --print-address=1 writes
    // the address as the first line read below.
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                               "--address=unix:path=" + folder_.filePath("bus")});
    if (!bus_.waitForStarted(5000))
        return QStringLiteral("dbus-daemon did not start");
    busAddress_ = QString::fromLatin1(firstLine(bus_, 10s));
    if (busAddress_.isEmpty())
        return QStringLiteral("dbus-daemon gave no address");

    // Asking for the accessibility bus starts it, as a screen reader's start does.
    const QString sessionName = QStringLiteral("telvara-e2e-session-%1").arg(bus_.processId());
    QString a11yAddress;
    {
        // Kept inside a scope so that this handle is gone before disconnectFromBus drops the named
        // connection; it is needed only for this one call.
        QDBusConnection session = QDBusConnection::connectToBus(busAddress_, sessionName);
        // Blocks for up to 10 s; the bus name is activated from the service file that missing()
        // checked.
        const QDBusMessage reply =
            session.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                        "org.a11y.Bus", "GetAddress"),
                         QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            a11yAddress = reply.arguments().at(0).toString();
    }
    QDBusConnection::disconnectFromBus(sessionName);
    if (a11yAddress.isEmpty())
        return QStringLiteral("the session bus did not start the accessibility bus");
    // Only the name is stored; callOn() looks the connection up by this name on every call, and
    // stop() disconnects it even when the check below fails.
    a11yConnection_ = QStringLiteral("telvara-e2e-a11y-%1").arg(bus_.processId());
    if (!QDBusConnection::connectToBus(a11yAddress, a11yConnection_).isConnected())
        return QStringLiteral("could not connect to the accessibility bus");
    return {};
}

QString Desktop::startWindowManager() {
    QDir().mkpath(folder_.filePath("wm-home"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    // A home of its own: the system's settings only, none of a user's.
    env.insert("HOME", folder_.filePath("wm-home"));
    // Without XDG_CONFIG_HOME, Openbox's per-user settings are looked for only under wm-home.
    env.remove("XDG_CONFIG_HOME");
    windowManager_.setProcessEnvironment(env);
    // What it says (a menu file no test needs) is kept for a failure's message.
    windowManager_.setProcessChannelMode(QProcess::MergedChannels);
    // With merged channels, both standard output and standard error end up in this log.
    windowManager_.setStandardOutputFile(folder_.filePath("openbox.log"));
    // A busy machine's X server may name its display a moment before it takes connections, and
    // a window manager that finds no display ends: it is started again, within a limit.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        // A QProcess that has finished can be started again, so an Openbox that quit because the
        // display was not ready is relaunched on the next pass.
        if (windowManager_.state() == QProcess::NotRunning) {
            windowManager_.start("openbox", {"--sm-disable"});
            if (!windowManager_.waitForStarted(5000))
                return QStringLiteral("openbox did not start");
        }
        // It manages the screen once it has named itself on the root window.
        if (!rootWindows("_NET_SUPPORTING_WM_CHECK").empty())
            return {};
        // Serves as a 100 ms pause that also notices at once when Openbox exits.
        windowManager_.waitForFinished(100);
    }
    // The log, when it can be read, becomes part of the failure message; otherwise the message
    // ends after the colon.
    QFile log(folder_.filePath("openbox.log"));
    return QStringLiteral("openbox did not take the screen: %1")
        .arg(log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString());
}

void Desktop::startForTest() {
    // GTEST_SKIP returns from this function, so start() is never attempted on a machine lacking
    // the tools.
    if (const QString lacking = missing(); !lacking.isEmpty())
        GTEST_SKIP() << lacking.toStdString();
    const QString failed = start();
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
}

// Every step checks its own state first, so calling stop() again, as the destructor does after a
// fixture's TearDown, does nothing more.
void Desktop::stop() {
    if (!a11yConnection_.isEmpty()) {
        QDBusConnection::disconnectFromBus(a11yConnection_);
        a11yConnection_.clear();
    }
    if (bus_.state() != QProcess::NotRunning) {
        // setsid() made dbus-daemon the leader of a new process group, so its pid is the group id,
        // and a negative pid signals every process in the group.
        const auto group = static_cast<pid_t>(bus_.processId());
        ::kill(-group, SIGTERM);
        if (!bus_.waitForFinished(5000)) {
            ::kill(-group, SIGKILL);
            bus_.waitForFinished(5000);
        }
        // The accessibility bus and its registry end when the session bus goes; a straggler is
        // killed.
        const auto end = std::chrono::steady_clock::now() + 2s;
        // Signal 0 only tests whether any process of the group is left. After at most 2 s the
        // group gets SIGKILL regardless, which fails harmlessly once none remain.
        while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        ::kill(-group, SIGKILL);
    }
    // Xvfb is ended last, after the processes that hold connections to its display.
    if (windowManager_.state() != QProcess::NotRunning) {
        windowManager_.terminate();
        if (!windowManager_.waitForFinished(5000)) {
            windowManager_.kill();
            windowManager_.waitForFinished(5000);
        }
    }
    if (xvfb_.state() != QProcess::NotRunning) {
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(5000)) {
            xvfb_.kill();
            xvfb_.waitForFinished(5000);
        }
    }
}

void Desktop::addTo(QProcessEnvironment& env) const {
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display_);
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    env.insert("XDG_RUNTIME_DIR", folder_.filePath("run"));
    // With no inherited address, the program has to ask the session bus given above for the
    // accessibility bus.
    env.remove("AT_SPI_BUS_ADDRESS");
    // Qt exposes its windows only while a screen reader says it runs; the test is that reader.
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
}

// On timeout the child is killed and reaped before the empty result is returned, so no xdotool
// outlives the call.
QString Desktop::xdotool(const QStringList& args, int limitMs) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    p.setProcessEnvironment(env);
    p.start("xdotool", args);
    if (!p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // section() keeps only the text before the first newline; an output of "123\n456\n" gives
    // "123".
    return QString::fromLocal8Bit(p.readAllStandardOutput()).section('\n', 0, 0).trimmed();
}

QString Desktop::waitForWindow(const QString& title) const {
    // xdotool gives up at once, without waiting, when it cannot talk to the display yet (a busy
    // machine): asked again until the limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    QString id;
    // --sync makes xdotool itself wait for the window; the loop covers the case where it fails at
    // once, and ends with an empty id after 15 s.
    while ((id = xdotool({"search", "--sync", "--onlyvisible", "--name", title})).isEmpty() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return id;
}

bool Desktop::windowShown(const QString& title) const {
    // Without --sync this looks once and returns immediately.
    return !xdotool({"search", "--onlyvisible", "--name", title}).isEmpty();
}

void Desktop::click(const QRect& area) const {
    const QPoint c = area.center();
    // --sync waits until the pointer has arrived before clicking button 1. QRect(10, 20, 100, 50)
    // has its right edge at 109 and bottom edge at 69, so the click lands at (59, 44).
    xdotool({"mousemove", "--sync", QString::number(c.x()), QString::number(c.y()), "click", "1"});
}

namespace {

// Looks the connection up by its name and blocks for up to 3 s; a failure comes back as an error
// message whose type the callers check.
QDBusMessage callOn(const QString& connection, const Accessible& a, const QString& interface,
                    const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(a.service, a.path, interface, method);
    m.setArguments(args);
    return QDBusConnection(connection).call(m, QDBus::Block, 3000);
}

// The value comes wrapped in a D-Bus variant and is unwrapped here; an error yields an invalid
// QVariant, whose toString() is empty.
QVariant property(const QString& connection, const Accessible& a, const QString& name) {
    const QDBusMessage reply =
        callOn(connection, a, "org.freedesktop.DBus.Properties", "Get", {kAccessible, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

} // namespace

std::vector<Accessible> Desktop::children(const Accessible& a) const {
    return objectList(callOn(a11yConnection_, a, kAccessible, "GetChildren"));
}

QString Desktop::name(const Accessible& a) const {
    return property(a11yConnection_, a, "Name").toString();
}

QString Desktop::description(const Accessible& a) const {
    return property(a11yConnection_, a, "Description").toString();
}

QString Desktop::text(const Accessible& a) const {
    const QDBusMessage reply =
        callOn(a11yConnection_, a, "org.a11y.atspi.Text", "GetText", {0, -1});
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                      : QString();
}

std::optional<Accessible> Desktop::waitFor(const QString& role, const QString& name,
                                           std::chrono::milliseconds limit) const {
    std::optional<Accessible> found;
    // The lambda stores each lookup in found, so the result is whatever the last look gave: empty
    // if nothing matched in time.
    eventually([&] { return (found = find(role, name)).has_value(); }, limit, kLook);
    return found;
}

std::optional<Accessible> Desktop::find(const QString& role, const QString& name) const {
    // The programs that registered, then their shown windows breadth first. A table's cells are
    // thousands and are reached through cell() instead.
    std::deque<Accessible> queue;
    // The registry root's children are the programs registered on the accessibility bus; they form
    // the first level of the search.
    for (const Accessible& program :
         children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
        queue.push_back(program);
    // At most 3000 objects are examined, which bounds each look; anything past that count is never
    // found, even if it is still queued.
    for (int visited = 0; !queue.empty() && visited < 3000; ++visited) {
        const Accessible a = queue.front();
        queue.pop_front();
        const QDBusMessage reply = callOn(a11yConnection_, a, kAccessible, "GetRoleName");
        const QString r = reply.arguments().value(0).toString();
        // The role is compared first, so the name is fetched only for objects whose role already
        // matches.
        if (r == role && this->name(a) == name)
            return a;
        // Tables are not descended into, which keeps their cells out of the queue.
        if (r != "table")
            for (const Accessible& child : children(a))
                queue.push_back(child);
    }
    return std::nullopt;
}

// The state set is an array of 32-bit words: state n is bit n % 32 of word n / 32. Enabled (8) is
// bit 8 of word 0, while a state 40 would be bit 8 of word 1.
bool Desktop::has(const Accessible& a, AccessibleState state) const {
    const QDBusMessage reply = callOn(a11yConnection_, a, kAccessible, "GetState");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    std::vector<quint32> words;
    const QDBusArgument bits = reply.arguments().at(0).value<QDBusArgument>();
    bits.beginArray();
    while (!bits.atEnd()) {
        quint32 w = 0;
        bits >> w;
        words.push_back(w);
    }
    bits.endArray();
    const auto n = static_cast<std::size_t>(state);
    // >> binds tighter than &, so the word is shifted first and then masked; a reply with too few
    // words counts as the state being absent.
    return n / 32 < words.size() && (words[n / 32] >> (n % 32) & 1u) != 0;
}

QRect Desktop::extents(const Accessible& a) const {
    const QDBusMessage reply = callOn(a11yConnection_, a, "org.a11y.atspi.Component", "GetExtents",
                                      {QVariant::fromValue(quint32(0))}); // screen coordinates
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    int x = 0, y = 0, w = 0, h = 0;
    const QDBusArgument box = reply.arguments().at(0).value<QDBusArgument>();
    box.beginStructure();
    box >> x >> y >> w >> h;
    box.endStructure();
    // On an error the default QRect is returned instead, whose isEmpty() is true.
    return {x, y, w, h};
}

std::optional<Accessible> Desktop::cell(const Accessible& table, int row, int column) const {
    const QDBusMessage reply =
        callOn(a11yConnection_, table, "org.a11y.atspi.Table", "GetAccessibleAt", {row, column});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QString service;
    QDBusObjectPath path;
    const QDBusArgument object = reply.arguments().at(0).value<QDBusArgument>();
    object.beginStructure();
    object >> service >> path;
    object.endStructure();
    // A path ending in /null stands for no object at that row and column.
    if (path.path().endsWith("/null"))
        return std::nullopt;
    return Accessible{service, path.path()};
}

// The area is clipped to the screen, and the bytes returned cover only the clipped part. On a
// 1280x1024 screen, (1200, 1000, 200, 100) becomes (1200, 1000, 80, 24), which is 80 × 24 × 4 =
// 7680 bytes, one row after another.
QByteArray Desktop::pixels(const QRect& area) const {
    QByteArray out;
    xcb_connection_t* c = xcb_connect(display_.constData(), nullptr);
    if (xcb_connection_has_error(c) == 0) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        const QRect shown =
            area.intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
        // The root window holds what the screen shows, the windows on it included.
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                          static_cast<int16_t>(shown.x()), static_cast<int16_t>(shown.y()),
                          static_cast<uint16_t>(shown.width()),
                          static_cast<uint16_t>(shown.height()), ~0u),
            nullptr);
        // Xvfb's 24-bit screen keeps a pixel in 32 bits, blue first.
        if (image != nullptr && !shown.isEmpty() && image->depth == 24 &&
            setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
            xcb_get_image_data_length(image) == shown.width() * shown.height() * 4)
            out = QByteArray(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                             xcb_get_image_data_length(image));
        // xcb allocates its replies with malloc; free() also accepts the null that a failed
        // request gives.
        std::free(image);
    }
    // xcb requires a disconnect even for a connection that failed, to release it.
    xcb_disconnect(c);
    return out;
}

// only_if_exists = 1 leaves the atom as NONE when no client has created it, which yields an empty
// list without a property request.
std::vector<quint32> Desktop::rootWindows(const char* property) const {
    std::vector<quint32> out;
    xcb_connection_t* c = xcb_connect(display_.constData(), nullptr);
    if (xcb_connection_has_error(c) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(property)), property),
            nullptr);
        if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t* value = xcb_get_property_reply(
                c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 4096),
                nullptr);
            if (value != nullptr && value->format == 32) {
                const auto* w = static_cast<const quint32*>(xcb_get_property_value(value));
                // The value length is in bytes, so a list of three windows is 12 bytes and becomes
                // three entries.
                out.assign(w, w + xcb_get_property_value_length(value) / 4);
            }
            std::free(value);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return out;
}

quint32 Desktop::activeWindow() const {
    const std::vector<quint32> active = rootWindows("_NET_ACTIVE_WINDOW");
    // 0 also covers a manager that has not yet set the property.
    return active.empty() ? 0 : active.front();
}

std::vector<quint32> Desktop::stacking() const {
    return rootWindows("_NET_CLIENT_LIST_STACKING");
}

void Desktop::saveShot(const QString& name) const {
    const QString folder = qEnvironmentVariable("TELVARA_TEST_SHOTS");
    if (folder.isEmpty())
        return;
    constexpr int kWidth = 1280, kHeight = 1024; // as Xvfb is started
    // pixels() returns either all 1280 × 1024 × 4 bytes or nothing, so the picture is never built
    // from a short buffer.
    const QByteArray bgrx = pixels({0, 0, kWidth, kHeight});
    if (bgrx.isEmpty())
        return;
    // Xvfb's pixel (blue, green, red, unused) is what a 32-bit RGB picture holds on this machine.
    const QImage picture(reinterpret_cast<const uchar*>(bgrx.constData()), kWidth, kHeight,
                         QImage::Format_RGB32);
    QDir().mkpath(folder);
    // The .png suffix chooses the format, and the folder is created first so that save() has a
    // place to write.
    picture.save(QDir(folder).filePath(name + ".png"));
}

int Desktop::pixelsNear(const QRect& area, Colour colour, int tolerance) const {
    const QByteArray bgrx = pixels(area);
    int n = 0;
    // Each pixel is four bytes in the order blue, green, red, unused; the bound skips a partial
    // pixel at the end. With colour (200, 0, 0) and tolerance 10, the bytes (5, 3, 195, 0) count,
    // because every channel differs by 10 or less. An unreadable area gives 0.
    for (qsizetype i = 0; i + 3 < bgrx.size(); i += 4) {
        const auto channel = [&](qsizetype k) {
            return static_cast<unsigned char>(bgrx[i + k]);
        };
        if (std::abs(channel(2) - colour.r) <= tolerance &&
            std::abs(channel(1) - colour.g) <= tolerance &&
            std::abs(channel(0) - colour.b) <= tolerance)
            ++n;
    }
    return n;
}

} // namespace telvara::test
