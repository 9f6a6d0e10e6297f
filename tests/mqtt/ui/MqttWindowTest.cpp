// The broker link on the main window: its picture on the banner and the settings behind the
// software password, driven with real clicks and keys.

#include "mqtt/ui/FormMqtt.h"
#include "mqtt/ui/MqttPicture.h"

#include "support/Eventually.h"
#include "support/MainWindowFixture.h"
#include "support/SqlProbe.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace telvara;
using namespace telvara::test;

namespace {

class MqttWindow : public MainWindow {
protected:
    void beforeShow() override { data.configure({.senhaSoftware = QStringLiteral("chefe")}); }
    // Types into whatever has the keyboard focus.
    [[nodiscard]] static testing::AssertionResult type(const QString& text, bool enter = false) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr)
            return testing::AssertionFailure() << "no widget has the keyboard focus";
        QTest::keyClicks(focus, text);
        if (enter)
            QTest::keyClick(focus, Qt::Key_Return);
        return testing::AssertionSuccess();
    }
    bool visibleSoon(QWidget* window) {
        return eventually([&] {
            QCoreApplication::processEvents();
            return window->isVisible() && QApplication::focusWidget() != nullptr &&
                   QApplication::focusWidget()->window() == window;
        });
    }
};

TEST_F(MqttWindow, PictureOpensTheSettingsOnlyWithTheSoftwarePassword) {
    w->TimerMqttTimer();
    EXPECT_EQ(w->ImageMqtt->accessibleName(),
              QStringLiteral("MQTT: desligado (clique para configurar)"));
    EXPECT_EQ(w->ImageMqtt->toolTip(), w->ImageMqtt->accessibleName());

    // A wrong password: said, and the settings stay closed.
    QTest::mouseClick(w->ImageMqtt, Qt::LeftButton);
    ASSERT_TRUE(visibleSoon(w->senhaMqtt()));
    ASSERT_TRUE(type(QStringLiteral("errada"), true));
    EXPECT_TRUE(messages.contains(QStringLiteral("Senha incorreta!")))
        << messages.join('|').toStdString();
    EXPECT_FALSE(w->formMqtt()->isVisible());

    QTest::mouseClick(w->ImageMqtt, Qt::LeftButton);
    ASSERT_TRUE(visibleSoon(w->senhaMqtt()));
    ASSERT_TRUE(type(QStringLiteral("chefe"), true));
    TFormMqtt* form = w->formMqtt();
    ASSERT_TRUE(visibleSoon(form));
    EXPECT_EQ(QApplication::focusWidget(), form->EditHost);
    EXPECT_FALSE(form->CheckComandos->isChecked()) << "remote commands are off by default";

    const quint16 nobody = freePort();
    ASSERT_TRUE(type(QStringLiteral("127.0.0.1")));
    QTest::mouseClick(form->EditPorta, Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(type(QString::number(nobody)));
    QTest::mouseClick(form->EditPrefixo, Qt::LeftButton);
    ASSERT_TRUE(type(QStringLiteral("planta/sala9")));
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("BotaoGravar")), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());

    EXPECT_EQ(sqlValue(data.database(),
                       QStringLiteral("SELECT Valor FROM Mqtt_Config WHERE Chave = 'host'")),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(w->panel().mqtt().settings().port, nobody);
    EXPECT_EQ(w->panel().mqtt().settings().topicPrefix(), QStringLiteral("planta/sala9"));

    // Nobody listens there: the picture and "Status:" say why, in Portuguese.
    ASSERT_TRUE(eventually(
        [&] {
            w->TimerMqttTimer();
            return w->ImageMqtt->accessibleName().startsWith(QStringLiteral("MQTT: desconectado"));
        },
        std::chrono::seconds(15)));
    EXPECT_TRUE(w->ImageMqtt->accessibleName().contains(QStringLiteral("conexão recusada")))
        << w->ImageMqtt->accessibleName().toStdString();
    EXPECT_TRUE(w->LabelStatus->isVisible());
    EXPECT_TRUE(w->LabelStatus->text().startsWith(QStringLiteral("Status: MQTT desconectado: ")))
        << w->LabelStatus->text().toStdString();
}

} // namespace
