#pragma once

#include "mqtt/MqttSettings.h"
#include "ui/widgets/PasswordDialog.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace telvara {

// The broker settings window, "Configuração MQTT". "Gravar" hands the settings to `save`
// (which stores and applies them, and throws with the reason when it cannot); the password is
// shown masked and never read back into any other widget.
class TFormMqtt : public QDialog {
    Q_OBJECT
public:
    using Save = std::function<void(const MqttSettings&)>;
    using Message = std::function<void(QWidget* parent, const QString& text)>;
    TFormMqtt(Save save, Message message, QWidget* parent = nullptr);

    void load(const MqttSettings& s);
    MqttSettings typed() const;

    QLineEdit* EditHost = nullptr;
    QSpinBox* EditPorta = nullptr;
    QLineEdit* EditCliente = nullptr;
    QLineEdit* EditUsuario = nullptr;
    QLineEdit* EditSenha = nullptr;
    QLineEdit* EditCa = nullptr;
    QLineEdit* EditCert = nullptr;
    QLineEdit* EditChave = nullptr;
    QSpinBox* EditKeepAlive = nullptr;
    QLineEdit* EditPrefixo = nullptr;
    QCheckBox* CheckComandos = nullptr;

private:
    void BotaoGravarClick();
    Save save_;
    Message message_;
};

// The software password asked before the broker settings open: "Ok" or Enter with the right
// password opens them; a wrong one says "Senha incorreta!" and closes.
class TSenhaMqtt : public PasswordDialog {
    Q_OBJECT
public:
    TSenhaMqtt(std::function<QString()> password, std::function<void()> granted,
               TFormMqtt::Message message, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer();
    std::function<QString()> password_;
    std::function<void()> granted_;
    TFormMqtt::Message message_;
};

} // namespace telvara
