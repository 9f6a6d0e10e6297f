#pragma once

// A Mosquitto broker of the test's own: a configuration file in a temporary folder, a free port
// on 127.0.0.1, started and stopped by the test (and by the fixture's end, however the test
// ends). TLS and a password file are made with openssl and mosquitto_passwd when asked for. The
// programs start with a plain fork and exec, which ThreadSanitizer follows; a vfork-like start
// in the middle of the test's threads confuses it.

#include "support/FreePort.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telvara::test {

// Starts a program with its output into `output` (or nowhere); its process id, -1 on failure.
inline pid_t spawnProgram(const QString& program, const QStringList& args,
                          const QString& folder = {}, const QString& output = {}) {
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(folder);
    const QByteArray out =
        QFile::encodeName(output.isEmpty() ? QStringLiteral("/dev/null") : output);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!dir.isEmpty() && ::chdir(dir.constData()) != 0)
            ::_exit(126);
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits at most `limit` for the program to end: its exit code, -1 when it has not ended.
inline int waitProgram(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 || std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// SIGTERM, then SIGKILL when it still runs five seconds later.
inline void endProgram(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (waitProgram(pid, std::chrono::seconds(5)) < 0) {
        ::kill(pid, SIGKILL);
        waitProgram(pid, std::chrono::seconds(5));
    }
}

class MosquittoBroker {
public:
    struct Options {
        bool tls = false;
        // With a user, anonymous clients are refused and only this user and password get in.
        QString user{};
        QString password{};
        // Further lines of the configuration file (a benchmark's larger queues).
        QStringList extraConfig{};
    };

    MosquittoBroker()
        : MosquittoBroker(Options{}) {}
    explicit MosquittoBroker(Options options)
        : options_(std::move(options))
        , port_(freePort()) {}
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    static QString program() {
        for (const char* p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
            if (QFile::exists(QLatin1String(p)))
                return QLatin1String(p);
        return QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    }
    static bool available() { return !program().isEmpty(); }

    std::uint16_t port() const { return port_; }
    QString caFile() const { return dir_.filePath(QStringLiteral("ca.crt")); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Writes the configuration (and the certificates and password file) and starts the broker;
    // returns once it accepts connections.
    [[nodiscard]] testing::AssertionResult start() {
        if (!written_) {
            if (auto r = writeFiles(); !r)
                return r;
            written_ = true;
        }
        pid_ = spawnProgram(program(), {QStringLiteral("-c"), path("mosquitto.conf")}, {},
                            path("mosquitto.log"));
        if (pid_ < 0)
            return testing::AssertionFailure() << "mosquitto did not start";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (accepts())
                return testing::AssertionSuccess();
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        QFile log(path("mosquitto.log"));
        log.open(QIODevice::ReadOnly);
        return testing::AssertionFailure()
               << "mosquitto did not listen on " << port_ << ": " << log.readAll().toStdString();
    }
    // Stops the broker (SIGTERM, bounded).
    void stop() {
        endProgram(pid_);
        pid_ = -1;
    }

private:
    bool accepts() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    static testing::AssertionResult run(const QString& name, const QStringList& args,
                                        const QString& folder) {
        const QString program = QStandardPaths::findExecutable(name);
        const QString output = folder + QStringLiteral("/") + name + QStringLiteral(".log");
        const pid_t pid = program.isEmpty() ? -1 : spawnProgram(program, args, folder, output);
        const int code = pid < 0 ? -1 : waitProgram(pid, std::chrono::seconds(30));
        if (code == 0)
            return testing::AssertionSuccess();
        if (code < 0 && pid > 0)
            endProgram(pid);
        QFile log(output);
        log.open(QIODevice::ReadOnly);
        return testing::AssertionFailure()
               << name.toStdString() << " " << args.join(' ').toStdString() << ": "
               << log.readAll().toStdString();
    }

    testing::AssertionResult writeFiles() {
        const QString d = dir_.path();
        QStringList conf{QStringLiteral("listener %1 127.0.0.1").arg(port_),
                         QStringLiteral("persistence false"), QStringLiteral("log_dest stdout"),
                         QStringLiteral("log_type error"), QStringLiteral("log_type warning")};
        // Run as root, the broker would switch to its own user, who cannot read this folder.
        if (::geteuid() == 0)
            conf << QStringLiteral("user root");
        conf << options_.extraConfig;
        if (options_.tls) {
            const QString openssl = QStringLiteral("openssl");
            const QStringList ec{
                QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
            if (auto r = run(openssl,
                             QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                                 QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
                                             "-subj", "/CN=Telvara Test CA"},
                             d);
                !r)
                return r;
            if (auto r = run(openssl,
                             QStringList{QStringLiteral("req")} + ec +
                                 QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                             "/CN=127.0.0.1"},
                             d);
                !r)
                return r;
            QFile ext(path("server.ext"));
            if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
                return testing::AssertionFailure() << "server.ext not written";
            ext.close();
            if (auto r = run(openssl,
                             {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey",
                              "ca.key", "-CAcreateserial", "-out", "server.crt", "-days", "2",
                              "-extfile", "server.ext"},
                             d);
                !r)
                return r;
            conf << QStringLiteral("cafile %1").arg(path("ca.crt"))
                 << QStringLiteral("certfile %1").arg(path("server.crt"))
                 << QStringLiteral("keyfile %1").arg(path("server.key"));
        }
        if (!options_.user.isEmpty()) {
            if (auto r = run(QStringLiteral("mosquitto_passwd"),
                             {"-c", "-b", path("passwd"), options_.user, options_.password}, d);
                !r)
                return r;
            conf << QStringLiteral("allow_anonymous false")
                 << QStringLiteral("password_file %1").arg(path("passwd"));
        } else {
            conf << QStringLiteral("allow_anonymous true");
        }
        QFile f(path("mosquitto.conf"));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf.join('\n').toUtf8() + '\n') < 0)
            return testing::AssertionFailure() << "mosquitto.conf not written";
        return testing::AssertionSuccess();
    }

    Options options_;
    std::uint16_t port_;
    QTemporaryDir dir_;
    bool written_ = false;
    pid_t pid_ = -1;
};

} // namespace telvara::test
