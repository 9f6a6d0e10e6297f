// The Modbus settings on the main window: the banner's button, the software password, the
// settings window driven with real clicks and keys, and the server they start.

#include "modbus/ui/FormModbus.h"

#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/MainWindowFixture.h"
#include "support/SqlProbe.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace telvara;
using namespace telvara::test;

namespace {

// Fixture on the main window whose software password is fixed before it shows, so that the
// button's prompt has a known answer: "chefe" opens the settings and anything else is refused.
class ModbusWindow : public MainWindow {
protected:
    // The test types "chefe" as the right password and "errada" as a wrong one; both outcomes
    // depend on this value.
    void beforeShow() override { data.configure({.senhaSoftware = QStringLiteral("chefe")}); }
    // Types into whatever has the keyboard focus.
    static void type(const QString& text, bool enter = false) {
        QWidget* focus = QApplication::focusWidget();
        // An ASSERT leaves only this helper. The caller goes on with the failure recorded, so a
        // lost focus shows up as a failure here rather than as a crash.
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, text);
        if (enter)
            QTest::keyClick(focus, Qt::Key_Return);
    }
    // The button's click opens the password modally: the password is typed once it shows.
    void clickAndAnswer(const QString& password) {
        // The click opens the prompt modally, so mouseClick does not return while it is open.
        // Queuing this lambda lets it run inside the modal loop: it waits for the prompt, then
        // types the password and Return, which closes the prompt and lets the click return.
        QTimer::singleShot(0, [password] {
            eventually([] {
                QCoreApplication::processEvents();
                return QApplication::activeModalWidget() != nullptr;
            });
            type(password, true);
        });
        QTest::mouseClick(w->findChild<QToolButton*>(QStringLiteral("BotaoModbus")),
                          Qt::LeftButton);
    }
    // True once the window is visible and the keyboard focus is inside it. Events are processed on
    // each poll so that the show and the focus change can take place.
    bool visibleSoon(QWidget* window) {
        return eventually([&] {
            QCoreApplication::processEvents();
            return window->isVisible() && QApplication::focusWidget() != nullptr &&
                   QApplication::focusWidget()->window() == window;
        });
    }
    void select(QWidget* field, const QString& text) {
        QTest::mouseClick(field, Qt::LeftButton);
        // Ctrl+A selects the field's whole text, so the typing replaces it. Without it, a port
        // typed into the spin box would be appended to the 1502 it shows.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        type(text);
    }
};

// Wrong password: the message appears and the settings stay hidden. Right password: the form opens
// with its defaults, and one invalid client network blocks the save. The corrected save then
// closes the form, starts the server on the chosen port and stores the values in Modbus_Config.
TEST_F(ModbusWindow, ButtonOpensTheSettingsBehindThePasswordAndSavingStartsTheServer) {
    TFormModbus* form = w->formModbus();
    clickAndAnswer(QStringLiteral("errada"));
    EXPECT_TRUE(messages.contains(QStringLiteral("Senha incorreta!")))
        << messages.join('|').toStdString();
    EXPECT_FALSE(form->isVisible());

    clickAndAnswer(QStringLiteral("chefe"));
    ASSERT_TRUE(visibleSoon(form));
    EXPECT_EQ(QApplication::focusWidget(), form->CheckAtivo);
    EXPECT_FALSE(form->CheckAtivo->isChecked()) << "off by default";
    EXPECT_EQ(1502, form->EditPorta->value());
    EXPECT_FALSE(form->CheckEscrita->isChecked());

    // Space toggles the focused check box on; the save below expects Chave 'ativo' stored as "1".
    QTest::keyClick(form->CheckAtivo, Qt::Key_Space);
    const quint16 port = freePort();
    select(form->EditPorta, QString::number(port));
    select(form->EditEndereco, QStringLiteral("127.0.0.1"));
    // A prefix of 33 exceeds the 32 bits of an IPv4 address, so the first save must be refused
    // with this value named.
    select(form->EditClientes, QStringLiteral("10.0.0.0/33"));
    // For a look at them: TELVARA_SHOT_DIR=folder.
    if (const QString dir = qEnvironmentVariable("TELVARA_SHOT_DIR"); !dir.isEmpty()) {
        form->grab().save(QDir(dir).filePath(QStringLiteral("FormModbus.png")));
        w->grab().save(QDir(dir).filePath(QStringLiteral("ZUW_Mobile.png")));
    }
    auto* gravar = form->findChild<QPushButton*>(QStringLiteral("BotaoGravar"));
    QTest::mouseClick(gravar, Qt::LeftButton);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().startsWith(QStringLiteral("Configuração Modbus não gravada: "
                                                          "cliente inválido \"10.0.0.0/33\"")))
        << messages.last().toStdString();
    EXPECT_TRUE(form->isVisible());
    // The refused save must leave the server stopped and the window open for a correction.
    EXPECT_FALSE(w->panel().modbus().server().running());

    select(form->EditClientes, QStringLiteral("127.0.0.1"));
    QTest::mouseClick(gravar, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(w->panel().modbus().server().running());
    EXPECT_EQ(port, w->panel().modbus().server().port());
    EXPECT_EQ(QStringLiteral("1"),
              sqlValue(data.database(),
                       QStringLiteral("SELECT Valor FROM Modbus_Config WHERE Chave = 'ativo'")));
    EXPECT_EQ(QStringLiteral("127.0.0.1"),
              sqlValue(data.database(),
                       QStringLiteral("SELECT Valor FROM Modbus_Config WHERE Chave = 'clientes'")));
}

} // namespace
