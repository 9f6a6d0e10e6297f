#pragma once

// A Mosquitto broker of the test's own: a configuration file in a temporary folder, a free port
// on 127.0.0.1, started and stopped by the test (ChildProcess ends it however the test ends).
// TLS and a password file are made with openssl and mosquitto_passwd when asked for.

#include "support/ChildProcess.h"
#include "support/FreePort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvara::test {

class MosquittoBroker {
public:
    struct Options {
        bool tls = false;
        // With a user, anonymous clients are refused and only this user and password get in.
        QString user;
        QString password;
    };

    MosquittoBroker()
        : MosquittoBroker(Options{}) {}
    explicit MosquittoBroker(Options options)
        : options_(std::move(options))
        , port_(freePort()) {}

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
        process_ = std::make_unique<ChildProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        if (auto r = process_->launch(program(), {QStringLiteral("-c"), path("mosquitto.conf")});
            !r)
            return r;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (accepts())
                return testing::AssertionSuccess();
            if (process_->state() == QProcess::NotRunning)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return testing::AssertionFailure() << "mosquitto did not listen on " << port_ << ": "
                                           << process_->readAll().toStdString();
    }
    // Stops the broker (SIGTERM, bounded).
    void stop() {
        if (process_)
            process_->end();
        process_.reset();
    }
    bool running() const { return process_ && process_->state() == QProcess::Running; }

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

    static testing::AssertionResult run(const QString& program, const QStringList& args,
                                        const QString& folder) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(5000);
            return testing::AssertionFailure()
                   << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                   << p.readAll().toStdString();
        }
        return testing::AssertionSuccess();
    }

    testing::AssertionResult writeFiles() {
        const QString d = dir_.path();
        QStringList conf{QStringLiteral("listener %1 127.0.0.1").arg(port_),
                         QStringLiteral("persistence false"), QStringLiteral("log_dest stdout"),
                         QStringLiteral("log_type error"), QStringLiteral("log_type warning")};
        // Run as root, the broker would switch to its own user, who cannot read this folder.
        if (::geteuid() == 0)
            conf << QStringLiteral("user root");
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
    std::unique_ptr<ChildProcess> process_;
};

} // namespace telvara::test
