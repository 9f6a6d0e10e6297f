// telvara-senha: sets the software password in the configuration record, creating the database
// and the record first when they are missing. The panel reads the password when it starts.
//   telvara-senha NOVA_SENHA
//   telvara-senha -- NOVA_SENHA   (a password that begins with "-")
//   telvara-senha                 (reads the password from the first line of standard input)

#include "audit/AuditTrail.h"
#include "core/ConfigRecord.h"
#include "core/DataRoot.h"
#include "core/Database.h"
#include "core/DatabaseSchema.h"
#include "core/TableConnection.h"
#include "core/Version.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace telvara;

// Writes in the local encoding and appends the line end.
static void print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fputc('\n', to);
}

static QString usage() {
    return QStringLiteral(
        "Uso: telvara-senha [NOVA_SENHA]\n"
        "     telvara-senha -- NOVA_SENHA   (senha que começa com \"-\")\n"
        "Grava a senha do software no banco de dados do painel; ela vale a partir do próximo\n"
        "início do painel. Sem argumento, a senha é lida da primeira linha da entrada.\n"
        "\n"
        "Opções:\n"
        "  -h, --help       mostra este texto e sai\n"
        "  --version        mostra a versão e sai\n"
        "\n"
        "Banco de dados: Orvanel/Bd na pasta de dados, que é $TELVARA_ROOT, quando definida,\n"
        "senão a pasta pessoal.");
}

// Exit status is 0 after help, version or a saved password; 1 for an empty password or a database
// error; 2 for an unknown option or more than one argument.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Only the first argument is checked for options, so "x --help" is two arguments and gets the
    // usage text with status 2.
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        print(stdout, usage());
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        print(stdout, QStringLiteral("telvara-senha %1").arg(kVersion));
        return 0;
    }
    // "--" is removed and turns off option checking: "-- -abc" sets the password "-abc".
    const bool escaped = !args.empty() && args[0] == "--";
    if (escaped)
        args.erase(args.begin());
    // A lone "-" has size 1 and is taken as the password itself.
    if (!escaped && !args.empty() && args[0].size() > 1 && args[0][0] == '-') {
        print(stderr, QStringLiteral("telvara-senha: opção desconhecida \"%1\"\n")
                          .arg(QString::fromLocal8Bit(args[0].c_str())));
        print(stderr, usage());
        return 2;
    }
    if (args.size() > 1) {
        print(stderr, usage());
        return 2;
    }
    QString senha;
    if (args.size() == 1) {
        senha = QString::fromLocal8Bit(args[0].c_str());
    } else {
        std::string line;
        std::getline(std::cin, line);
        // getline already drops the '\n'; this also drops a trailing '\r', so input ending in CRLF
        // does not leave it in the password.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        senha = QString::fromLocal8Bit(line.c_str());
    }
    // An empty first line, or end of input before any line, both end here with status 1.
    if (senha.isEmpty()) {
        print(stderr, QStringLiteral("A senha não pode ser vazia."));
        return 1;
    }

    const QString path = DataRoot::databaseFile();
    try {
        TableConnection valores;
        valores.open(path, QLatin1String(table::Bd_Valores));
        ConfigRecord config(valores.table());
        // The record creation and the new password are committed together; commit is reached only
        // when both succeed.
        Database::Transaction tx(valores.database());
        config.createIfMissing();
        config.setSenha_software(senha);
        tx.commit();
    } catch (const DatabaseError& e) {
        // A database error returns status 1 before any audit line is written.
        print(stderr, e.message());
        return 1;
    }
    // That it changed, never the password itself.
    try {
        // A separate try: the password is already committed, so an audit failure only warns and
        // the exit status stays 0.
        AuditTrail::appendSetting(path, QStringLiteral("senha do software"),
                                  QStringLiteral("alterada"));
    } catch (const DatabaseError& e) {
        print(stderr, QStringLiteral("A senha foi gravada, mas não a sua linha na auditoria: %1")
                          .arg(e.message()));
    }
    print(stdout,
          QStringLiteral("Senha do software gravada em \"%1\". Ela vale a partir do próximo "
                         "início do painel.")
              .arg(QDir::toNativeSeparators(path)));
    return 0;
}
