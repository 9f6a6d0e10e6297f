#pragma once

#include "core/ConfigRecord.h"
#include "core/DatabaseSchema.h"
#include "core/TableConnection.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace telvara::test {

// A record of Bd_Valores after the configuration record: a point's stored settings, in the order
// of the columns. Texts left empty are not written; Exibir always is.
struct StoredPoint {
    QString ns{};
    QString io{};
    QString local{};
    QString tipo{};
    QString senha{};
    bool exibir = true;
    QString valor{};
    QString iniVar{};
    QString fimVar{};
    QString iniEsc{};
    QString fimEsc{};
    QString spMin{};
    QString spMax{};
    QString unid{};
};

// Appends the record through the given table, as the point dialog's "Gravar" would.
inline void storePoint(TableCursor& bdValores, const StoredPoint& p) {
    const std::pair<const char*, const QString*> texts[] = {
        {"Ns", &p.ns},         {"NumeroIO", &p.io},         {"Local", &p.local},
        {"Tipo", &p.tipo},     {"Senha_conecta", &p.senha}, {"Valor", &p.valor},
        {"INIVAR", &p.iniVar}, {"FIMVAR", &p.fimVar},       {"INIESC", &p.iniEsc},
        {"FIMESC", &p.fimEsc}, {"SPMIN", &p.spMin},         {"SPMAX", &p.spMax},
        {"Unid", &p.unid}};
    bdValores.insert();
    for (const auto& [column, text] : texts)
        if (!text->isEmpty())
            bdValores.setText(QLatin1String(column), *text);
    bdValores.setBoolean(QStringLiteral("Exibir"), p.exibir);
    bdValores.post();
}

// What the configuration record holds beyond its creation values; a setting not given keeps
// the value the record is created with.
struct Configuration {
    std::optional<QString> porta{};
    QString ipSuperv{};
    std::optional<bool> abrirPainel{};
    std::optional<QString> senhaSoftware{};
};

// A data folder of the test's own, standing for the root the panel keeps its files under
// (TELVARA_ROOT), in a temporary folder that goes with it. Nothing is created in it until asked.
class DataFolder {
public:
    DataFolder() = default;
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;
    ~DataFolder() {
        if (rootSet_) {
            if (previousRoot_)
                qputenv("TELVARA_ROOT", *previousRoot_);
            else
                qunsetenv("TELVARA_ROOT");
        }
    }

    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }
    QString database() const { return path(QStringLiteral("Orvanel/Bd")); }
    QString shutdownReportFolder() const { return path(QStringLiteral("Orvanel/Registros")); }
    QString savedReportFolder() const { return path(QStringLiteral("Orvabase/Registros")); }

    // Makes this the data root of the panel's logic and windows run inside the test's own process
    // until the folder goes; the root set before comes back then.
    void useAsRoot() {
        if (!rootSet_ && qEnvironmentVariableIsSet("TELVARA_ROOT"))
            previousRoot_ = qgetenv("TELVARA_ROOT");
        rootSet_ = true;
        qputenv("TELVARA_ROOT", root().toLocal8Bit());
    }

    // What a first start leaves: the database with its tables and configuration record; then the
    // settings given.
    void configure(const Configuration& settings = {}) const {
        TableConnection bd;
        bd.open(database(), QLatin1String(table::Bd_Valores));
        ConfigRecord config(bd.table());
        config.createIfMissing();
        if (settings.porta || !settings.ipSuperv.isEmpty())
            config.setPortaAndIPSuperv(settings.porta.value_or(ConfigValues().Porta),
                                       settings.ipSuperv);
        if (settings.abrirPainel)
            config.setAbrir_painel(*settings.abrirPainel);
        if (settings.senhaSoftware)
            config.setSenha_software(*settings.senhaSoftware);
    }
    // The configuration record as stored now.
    ConfigValues configuration() const {
        TableConnection bd;
        bd.open(database(), QLatin1String(table::Bd_Valores));
        return ConfigRecord(bd.table()).read();
    }
    void storePoint(const StoredPoint& p) const {
        TableConnection bd;
        bd.open(database(), QLatin1String(table::Bd_Valores));
        test::storePoint(bd.table(), p);
    }

    // The event lists written at shut-down, by name.
    QStringList shutdownReports() const {
        return QDir(shutdownReportFolder()).entryList({QStringLiteral("Reg_*.txt")}, QDir::Files);
    }

private:
    QTemporaryDir dir_;
    bool rootSet_ = false;
    std::optional<QByteArray> previousRoot_;
};

} // namespace telvara::test
