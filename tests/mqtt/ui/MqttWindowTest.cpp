// The broker link on the main window: its picture on the banner and the settings behind the
// software password, driven with real clicks and keys.

#include "mqtt/ui/FormMqtt.h"
#include "mqtt/ui/MqttPicture.h"

#include "core/DataRoot.h"
#include "core/Database.h"
#include "mqtt/MqttSettings.h"

#include "support/Eventually.h"
#include "support/MainWindowFixture.h"
#include "support/MosquittoBroker.h"
#include "support/SqlProbe.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <thread>
#include <vector>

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
    EXPECT_TRUE(messages.contains(QStringLiteral("Senha INCORRETA!")))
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

// The window's own timers in its event loop: while the link is down, "Status:" says why at every
// step of the link's timer, beside a fault the panel shows meanwhile and after that fault clears;
// it clears once the link is connected, and once it is off. The settings come from the database,
// as telvara-config writes them.
TEST_F(MqttWindow, StatusSaysWhyTheLinkIsDownAtEveryStepWhileItIsDown) {
    if (!MosquittoBroker::available())
        GTEST_SKIP() << "mosquitto is not installed";
    MosquittoBroker broker; // not started yet: nobody listens on its port
    const auto store = [&](const QString& host) {
        MqttSettings s;
        s.host = host;
        s.port = broker.port();
        s.prefix = QStringLiteral("planta/status");
        Database db(data.database());
        MqttSettingsStore::save(db, s);
    };
    // Each step of the link's timer, as the window left it; the picture tells the state it used.
    struct Seen {
        QString picture, status;
        bool shown = false;
    };
    std::vector<Seen> seen;
    QTimer* timerMqtt = w->findChild<QTimer*>(QStringLiteral("TimerMqtt"));
    ASSERT_NE(timerMqtt, nullptr);
    QObject::connect(timerMqtt, &QTimer::timeout, w.get(), [&] {
        seen.push_back(
            {w->ImageMqtt->accessibleName(), w->LabelStatus->text(), w->LabelStatus->isVisible()});
    });
    const auto steps = [&] {
        return seen.size();
    };
    const auto waitSteps = [&](std::size_t more) {
        const std::size_t until = steps() + more;
        return QTest::qWaitFor([&] { return steps() >= until; }, 10000);
    };
    const auto pictureSays = [&](const char* words) {
        return !seen.empty() && seen.back().picture.startsWith(QString::fromUtf8(words));
    };
    const QString why = QStringLiteral("MQTT desconectado: conexão recusada");

    store(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pictureSays("MQTT: desconectado"); }, 15000));
    const std::size_t down = steps() - 1;

    // A fault of the panel's own comes and goes while the link is down.
    QTimer* regTot = w->timer(PanelTimer::TimerRegTot);
    regTot->setInterval(20);
    const QString db = DataRoot::databaseFile();
    sqlExec(db, "ALTER TABLE RegTotalizador RENAME TO Tt");
    {
        auto lock = w->panel().table().lock();
        w->panel().table().pushTotal(
            PendingTotal{"02/03/2026", "07:00:00", "1,0000", "l", "-", "t"});
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !seen.empty() && seen.back().status.contains("RegTotalizador"); }, 10000));
    ASSERT_TRUE(waitSteps(20));
    sqlExec(db, "ALTER TABLE Tt RENAME TO RegTotalizador");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !seen.empty() && !seen.back().status.contains("RegTotalizador"); }, 10000));
    ASSERT_TRUE(waitSteps(20));
    // Another of the panel's texts, from a connection's thread.
    std::thread([&] { w->setLabelStatus(QStringLiteral("Status: Refreshed...")); }).join();
    ASSERT_TRUE(waitSteps(20));

    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pictureSays("MQTT: conectado"); }, 40000));
    const std::size_t up = steps() - 1;
    ASSERT_TRUE(waitSteps(20));
    store(QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pictureSays("MQTT: desligado"); }, 10000));
    const std::size_t off = steps() - 1;
    ASSERT_TRUE(waitSteps(20));

    bool besideTheFault = false;
    for (std::size_t i = down; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        SCOPED_TRACE(testing::Message() << "step " << i - down << ": " << s.picture.toStdString()
                                        << " / " << s.status.toStdString());
        if (i < up) {
            ASSERT_TRUE(s.shown);
            ASSERT_TRUE(s.status.contains(why));
            besideTheFault |= s.status.contains("RegTotalizador");
        } else {
            ASSERT_FALSE(s.status.contains("MQTT"));
            if (i >= off) {
                ASSERT_FALSE(s.shown) << "nothing else to say";
            }
        }
    }
    EXPECT_TRUE(besideTheFault) << "the fault and the link's reason side by side";
}

} // namespace
