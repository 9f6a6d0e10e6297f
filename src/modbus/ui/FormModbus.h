#pragma once

#include "modbus/ModbusSettings.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace telvara {

// The Modbus server's settings window, "Configuração Modbus", opened after the software
// password. "Gravar" hands the settings to `save` (which stores and applies them, and throws with
// the reason when it cannot); settings that cannot be used are said and not saved.
class TFormModbus : public QDialog {
    Q_OBJECT
public:
    using Save = std::function<void(const ModbusSettings&)>;
    using Message = std::function<void(QWidget* parent, const QString& text)>;
    TFormModbus(Save save, Message message, QWidget* parent = nullptr);

    // The settings in use, and the modules' units as a line ("0074140=1, 0064014=2").
    void load(const ModbusSettings& s, const QString& units);
    // What is typed; nullopt with the reason when the client list is not one.
    std::optional<ModbusSettings> typed(QString* problem) const;

    QCheckBox* CheckAtivo = nullptr;
    QSpinBox* EditPorta = nullptr;
    QLineEdit* EditEndereco = nullptr;
    QLineEdit* EditClientes = nullptr;
    QCheckBox* CheckEscrita = nullptr;
    QSpinBox* EditMaxConexoes = nullptr;
    QCheckBox* CheckFloatInvertido = nullptr;
    QLabel* LabelUnidades = nullptr;

private:
    void BotaoGravarClick();
    Save save_;
    Message message_;
};

} // namespace telvara
