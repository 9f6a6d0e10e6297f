/*
 * Builds the Modbus settings dialog and fills it from stored settings with load. On Gravar, typed
 * reads the widgets back, parsing the client list and applying ModbusSettings::problem. Valid
 * settings go to the save callback. A parse failure, a problem, or an exception from save is shown
 * through the message callback and keeps the dialog open; only a successful save closes it.
 */
#include "modbus/ui/FormModbus.h"

#include "ui/widgets/SettingsButtons.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace telvara {

TFormModbus::TFormModbus(Save save, Message message, QWidget* parent)
    : QDialog(parent)
    , save_(std::move(save))
    , message_(std::move(message)) {
    setObjectName(QStringLiteral("FormModbus"));
    setWindowTitle(QStringLiteral("Configuração Modbus"));
    auto* form = new QFormLayout;
    // Each of the three helpers creates a widget owned by the dialog, gives it an object name so
    // it can be found by name, and adds its row. The spin and edit rows also get an accessible
    // name.
    const auto check = [&](QCheckBox*& c, const char* name, const QString& text) {
        c = new QCheckBox(text, this);
        c->setObjectName(QLatin1String(name));
        form->addRow(QString(), c);
    };
    const auto spin = [&](QSpinBox*& s, const char* name, const QString& label, int low, int high) {
        s = new QSpinBox(this);
        s->setObjectName(QLatin1String(name));
        s->setRange(low, high);
        s->setAccessibleName(label);
        form->addRow(label + QLatin1Char(':'), s);
    };
    const auto edit = [&](QLineEdit*& e, const char* name, const QString& label) {
        e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setAccessibleName(label);
        form->addRow(label + QLatin1Char(':'), e);
    };
    check(CheckAtivo, "CheckAtivo", QStringLiteral("Servidor Modbus ligado"));
    // The spin box ranges match problem(), so port and connection count cannot be typed out of
    // range. Address and clients are free text, checked on saving.
    spin(EditPorta, "EditPorta", QStringLiteral("Porta"), 1, 65535);
    edit(EditEndereco, "EditEndereco", QStringLiteral("Endereço"));
    EditEndereco->setPlaceholderText(QStringLiteral("0.0.0.0: todos"));
    edit(EditClientes, "EditClientes", QStringLiteral("Clientes"));
    EditClientes->setPlaceholderText(QStringLiteral("vazio: qualquer cliente"));
    EditClientes->setToolTip(QStringLiteral("Redes ou endereços IPv4 separados por vírgula, como "
                                            "10.0.0.0/24,10.1.0.5"));
    check(CheckEscrita, "CheckEscrita",
          QStringLiteral("Aceitar escrita de coils (comandos nas saídas)"));
    spin(EditMaxConexoes, "EditMaxConexoes", QStringLiteral("Máximo de conexões"), 1,
         ModbusSettings::kMaxConnectionsLimit);
    check(CheckFloatInvertido, "CheckFloatInvertido",
          QStringLiteral("Float com a palavra baixa primeiro"));
    LabelUnidades = new QLabel(this);
    LabelUnidades->setObjectName(QStringLiteral("LabelUnidades"));
    LabelUnidades->setWordWrap(true);
    LabelUnidades->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("Unidades:"), LabelUnidades);

    // Hands the form to layOutSettings along with the callback that saves.
    layOutSettings(*this, form, [this] { BotaoGravarClick(); });
}

void TFormModbus::load(const ModbusSettings& s, const QString& units) {
    CheckAtivo->setChecked(s.enabled);
    EditPorta->setValue(s.port);
    EditEndereco->setText(s.address);
    EditClientes->setText(s.clientsText());
    CheckEscrita->setChecked(s.writes);
    EditMaxConexoes->setValue(s.maxConnections);
    CheckFloatInvertido->setChecked(s.swappedFloats);
    // An empty units line is shown as "nenhuma".
    LabelUnidades->setText(units.isEmpty() ? QStringLiteral("nenhuma") : units);
    CheckAtivo->setFocus();
}

std::optional<ModbusSettings> TFormModbus::typed(QString* problem) const {
    ModbusSettings s;
    s.enabled = CheckAtivo->isChecked();
    s.port = EditPorta->value();
    // Only the address is trimmed here; the client text is trimmed entry by entry by
    // parseClientNetworks.
    s.address = EditEndereco->text().trimmed();
    // A bad client entry stops here, with the parser's reason in problem. The other fields are
    // vetted afterwards by problem().
    const auto clients = parseClientNetworks(EditClientes->text(), problem);
    if (!clients)
        return std::nullopt;
    s.clients = *clients;
    s.writes = CheckEscrita->isChecked();
    s.maxConnections = EditMaxConexoes->value();
    s.swappedFloats = CheckFloatInvertido->isChecked();
    if (const QString p = s.problem(); !p.isEmpty()) {
        if (problem)
            *problem = p;
        return std::nullopt;
    }
    return s;
}

void TFormModbus::BotaoGravarClick() {
    QString problem;
    const std::optional<ModbusSettings> s = typed(&problem);
    if (!s) {
        message_(this, QStringLiteral("Configuração Modbus não gravada: ") + problem + '.');
        return;
    }
    try {
        // save_ both stores and applies the settings. Any std::exception it throws is shown with
        // its what() text, and the dialog stays open.
        save_(*s);
    } catch (const std::exception& e) {
        message_(this,
                 QStringLiteral("Configuração Modbus não gravada: ") + QString::fromUtf8(e.what()));
        return;
    }
    close();
}

} // namespace telvara
