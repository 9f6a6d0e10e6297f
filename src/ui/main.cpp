#include "core/DataFolderLock.h"
#include "core/DataRoot.h"
#include "core/PrivateFile.h"
#include "core/StandardError.h"
#include "core/Version.h"
#include "ui/Abertura.h"
#include "ui/ZUW_Mobile.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString usage() {
    return QStringLiteral(
               "Uso: telvara-panel [opções]\n"
               "\n"
               "Telvara - Painel de Controle: os módulos de E/S se conectam a ele pela porta TCP\n"
               "5000 (ou pela porta gravada) e ele repassa a tabela de pontos ao supervisório.\n"
               "\n"
               "Opções:\n"
               "  -h, --help       mostra este texto e sai\n"
               "  --version        mostra a versão e sai\n"
               "  e as opções do Qt, como -platform offscreen\n"
               "\n"
               "Pasta de dados: $TELVARA_ROOT, quando definida, senão a pasta pessoal\n"
               "(agora: %1):\n"
               "  Orvanel/Bd            banco de dados (configuração, pontos, eventos, totais)\n"
               "  Orvanel/Registros/    lista de eventos gravada ao fechar o painel\n"
               "  Orvabase/Registros/   listas salvas pelo relatório de eventos\n"
               "\n"
               "Figuras e notify.wav: a pasta de trabalho, depois a pasta instalada\n"
               "(share/telvara).\n")
        .arg(QDir::toNativeSeparators(telvara::DataRoot::root()));
}

void print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
}

// The toolkit's own options (either "-" or "--"), those that take the next argument first; the
// toolkit reads them itself.
constexpr const char* kToolkitOptionsWithValue[] = {"platform",
                                                    "platformpluginpath",
                                                    "platformtheme",
                                                    "plugin",
                                                    "qwindowgeometry",
                                                    "geometry",
                                                    "qwindowtitle",
                                                    "title",
                                                    "qwindowicon",
                                                    "icon",
                                                    "session",
                                                    "display",
                                                    "name",
                                                    "style",
                                                    "stylesheet",
                                                    "qmljsdebugger"};
constexpr const char* kToolkitFlags[] = {"reverse", "widgetcount", "testability",
                                         "nograb",  "dograb",      "sync"};

// The index of the argument after the toolkit option at argv[i], or 0 when it is none.
int afterToolkitOption(int argc, char** argv, int i) {
    const char* a = argv[i];
    if (a[0] != '-')
        return 0;
    a += a[1] == '-' ? 2 : 1;
    const char* equals = std::strchr(a, '=');
    const std::size_t length = equals ? static_cast<std::size_t>(equals - a) : std::strlen(a);
    for (const char* o : kToolkitOptionsWithValue)
        if (std::strlen(o) == length && std::strncmp(a, o, length) == 0)
            return (equals != nullptr || i + 1 >= argc) ? i + 1 : i + 2;
    for (const char* o : kToolkitFlags)
        if (!equals && std::strcmp(a, o) == 0)
            return i + 1;
    return 0;
}

// Every option is read before the toolkit starts, so that --help, --version and a mistyped option
// are answered without a display and without touching any data folder. -1: go on and start.
int readOptions(int argc, char** argv) {
    for (int i = 1; i < argc;) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            print(stdout, usage());
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            print(stdout, QStringLiteral("telvara-panel %1\n").arg(telvara::kVersion));
            return 0;
        }
        if (const int next = afterToolkitOption(argc, argv, i); next > 0) {
            i = next;
            continue;
        }
        print(stderr, QStringLiteral("telvara-panel: erro: opção desconhecida \"%1\"\n\n")
                          .arg(QString::fromLocal8Bit(argv[i])));
        print(stderr, usage());
        return 2;
    }
    return -1;
}

// One panel per data folder, held until the process ends. A second panel leaves before it opens
// the database or listens. The warning about the file's permissions is said once, here.
bool lockDataFolder(telvara::DataFolderLock& lock) {
    const QString database = telvara::DataRoot::databaseFile();
    QString why;
    switch (lock.acquire(database, why)) {
    case telvara::DataFolderLock::Result::Taken:
        break;
    case telvara::DataFolderLock::Result::HeldByAnother:
        telvara::writeMessage(telvara::MessageLevel::Error, why);
        return false;
    case telvara::DataFolderLock::Result::Failed:
        // The database, opened next, tells the operator in the window what is wrong.
        telvara::writeMessage(telvara::MessageLevel::Warning,
                              why + QStringLiteral(" O painel segue sem a trava."));
        break;
    }
    if (const QString mode = telvara::readableByOthers(database); !mode.isEmpty())
        telvara::writeMessage(
            telvara::MessageLevel::Warning,
            QStringLiteral("O banco de dados \"%1\" (permissões %2) pode ser lido por outros "
                           "usuários e guarda as senhas. Para restringir: chmod 600 \"%1\"")
                .arg(QDir::toNativeSeparators(database), mode));
    return true;
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &b, 1);
}

// SIGTERM, SIGINT and SIGHUP (a closed terminal, a logout) close the main window as its close
// button does, open message boxes and dialogs first, so the counters are saved, the export is
// written and the queue is stored or kept in the recovery file.
void closeOnSignals(telvara::TZUW_Mobile* mainWindow) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [mainWindow] {
        char b;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &b, 1);
        mainWindow->closeOnSignal();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (const int status = readOptions(argc, argv); status >= 0)
        return status;
    telvara::setMessageProgram(QStringLiteral("telvara-panel"));
    telvara::DataFolderLock lock;
    if (!lockDataFolder(lock))
        return 1;
    QApplication app(argc, argv);
    // An option the toolkit would not take is one this list above does not know either.
    if (argc > 1) {
        print(stderr, QStringLiteral("telvara-panel: erro: opção desconhecida \"%1\"\n\n")
                          .arg(QString::fromLocal8Bit(argv[1])));
        print(stderr, usage());
        return 2;
    }
    app.setQuitOnLastWindowClosed(false);

    auto* splash = new telvara::TAbertura;
    splash->show();

    auto* ZUW_Mobile = new telvara::TZUW_Mobile;
    ZUW_Mobile->createWindows();
    closeOnSignals(ZUW_Mobile);
    // A lock file deleted while the panel runs is made again, so that a later start still reads
    // who holds the folder.
    auto* keepLock = new QTimer(ZUW_Mobile);
    QObject::connect(keepLock, &QTimer::timeout, [&lock] { lock.keep(); });
    keepLock->start(1000);

    while (!splash->Completed && !ZUW_Mobile->closed())
        app.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
    splash->hide();
    delete splash;

    // A signal may end the program before the event loop runs: while the splash shows, or during
    // the start-up's message box.
    int rc = 0;
    if (!ZUW_Mobile->closed())
        ZUW_Mobile->show();
    if (!ZUW_Mobile->closed())
        rc = app.exec();
    delete ZUW_Mobile;
    return rc;
}
