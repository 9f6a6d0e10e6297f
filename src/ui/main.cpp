#include "core/DataRoot.h"
#include "core/Version.h"
#include "ui/Abertura.h"
#include "ui/ZUW_Mobile.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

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

// --help and --version need no display and touch no data folder, so they are answered before
// the application starts.
int answerInfoOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            print(stdout, usage());
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            print(stdout, QStringLiteral("telvara-panel %1\n").arg(telvara::kVersion));
            return 0;
        }
    }
    return -1;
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
    if (const int status = answerInfoOption(argc, argv); status >= 0)
        return status;
    QApplication app(argc, argv);
    // QApplication took its own options out of argv; whatever is left is not ours either.
    if (argc > 1) {
        print(stderr, QStringLiteral("telvara-panel: opção desconhecida \"%1\"\n\n")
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
