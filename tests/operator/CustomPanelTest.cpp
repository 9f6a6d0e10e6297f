/*
 * Drives CustomPanel through the fixture's recording window: list clicks, the rest and
 * confirmation timers, the command-password and software-password dialogs, and showing and closing
 * the panel. Each test fills rows in the point table and calls the panel's handlers in the order
 * the window would. It then compares the recorded status line, beeps, messages, timer flags, StCom
 * and the Comando events in the database. A dialog opened for one point must refuse to act once
 * the table no longer holds that point or its module reports Desconectado.
 */
#include "CustomPanelFixture.h"
#include "operator/CommandPassword.h"
#include "operator/SoftwarePassword.h"

#include <functional>

using namespace telvara;
using telvara::test::CustomPanelFixture;

namespace {

const QString kAguardeRetorno = "Aguarde retorno do último comando...";
const QString kEntrada = "Esta é uma entrada portanto não recebe comandos do software.";

} // namespace

TEST_F(CustomPanelFixture, EveryClickOutcome) {
    // key is the text clicked in the list. 00001122 is the key of the second row, module 0000112
    // I/O 2, and 00001129 is a key no row has.
    struct Case {
        const char* name;
        bool framesArrived;
        QString key;
        QString tipo, stLido, stCom, senha, evento;
        ClickOutcome outcome;
        QString statusLine;
        int beeps;
        QStringList messages;
        QString stComAfter;
    };
    const QString legend = kPanelLegend;
    const Case cases[] = {
        {"no status frame yet",
         false,
         "00001122",
         "SAIDA DIG",
         "OFF",
         "OFF",
         "",
         "Conectado",
         ClickOutcome::Aguarde,
         "Aguarde...",
         0,
         {},
         "OFF"},
        {"no matching row",
         true,
         "00001129",
         "SAIDA DIG",
         "OFF",
         "OFF",
         "",
         "Conectado",
         ClickOutcome::NotConnected,
         kModuloNaoConectado,
         1,
         {},
         "OFF"},
        {"disconnected",
         true,
         "00001122",
         "SAIDA DIG",
         "OFF",
         "OFF",
         "",
         "Desconectado",
         ClickOutcome::NotConnected,
         kModuloNaoConectado,
         1,
         {},
         "OFF"},
        {"digital input",
         true,
         "00001122",
         "ENTRADA DIG",
         "OFF",
         "OFF",
         "",
         "Conectado",
         ClickOutcome::Input,
         legend,
         0,
         {kEntrada},
         "OFF"},
        {"analog input",
         true,
         "00001122",
         "ENTRADA ANV",
         "",
         "",
         "",
         "Conectado",
         ClickOutcome::Input,
         legend,
         0,
         {kEntrada},
         ""},
        {"pending",
         true,
         "00001122",
         "SAIDA DIG",
         "OFF",
         "ON",
         "",
         "Conectado",
         ClickOutcome::Pending,
         kAguardeRetorno,
         0,
         {},
         "ON"},
        {"pending pulse",
         true,
         "00001122",
         "SAIDA DIGP",
         "ON",
         "PUL",
         "",
         "Conectado",
         ClickOutcome::Pending,
         kAguardeRetorno,
         0,
         {},
         "PUL"},
        {"password",
         true,
         "00001122",
         "SAIDA DIG",
         "OFF",
         "OFF",
         "123",
         "Conectado",
         ClickOutcome::Password,
         legend,
         0,
         {},
         "OFF"},
        {"no password",
         true,
         "00001122",
         "SAIDA DIG",
         "OFF",
         "OFF",
         "",
         "Conectado",
         ClickOutcome::Switched,
         legend,
         0,
         {},
         "ON"},
        {"no password, on",
         true,
         "00001122",
         "SAIDA DIG",
         "ON",
         "ON",
         "",
         "Conectado",
         ClickOutcome::Switched,
         legend,
         0,
         {},
         "OFF"},
    };
    // Each case starts from an emptied table and a fresh recorder, with Linha_comandada set back
    // to -1, so nothing carries over from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTable();
        ui = {};
        ui.statusLine = legend;
        panel.Linha_comandada = -1;
        // An input of the same module comes first, so the clicked row is row 1 and the click must
        // pick it out among two rows of that module.
        addRow("0000112", "1", "ENTRADA DIG", "OFF");
        const int r = addRow("0000112", "2", c.tipo, c.stLido, c.senha, "Sirene");
        set(col::StCom, r, c.stCom);
        set(col::Evento, r, c.evento);
        framesArrived(c.framesArrived);
        const std::size_t eventsBefore = commandEvents().size();

        EXPECT_EQ(c.outcome, panel.ListBox1ItemClick(c.key));
        EXPECT_EQ(c.statusLine, ui.statusLine);
        EXPECT_EQ(c.beeps, ui.beeps);
        EXPECT_EQ(c.messages, ui.messages);
        EXPECT_EQ(c.stComAfter, cell(col::StCom, r));
        // Only Pending starts the confirmation timer, and only Password opens the password dialog.
        EXPECT_EQ(c.outcome == ClickOutcome::Pending, ui.timerConfRet);
        EXPECT_EQ(c.outcome == ClickOutcome::Password ? 1 : 0, ui.commandPasswordDialogShown);
        const bool switched = c.outcome == ClickOutcome::Switched;
        // A switch disables the list and starts Timer1, and no other outcome does either.
        EXPECT_EQ(switched, !ui.listEnabled) << "the list rests for a second after a command";
        EXPECT_EQ(switched, ui.timer1);
        ASSERT_EQ(eventsBefore + (switched ? 1 : 0), commandEvents().size());
        if (switched) {
            // The event's Descricao is the new StCom and Nome the row's name; switching an OFF
            // output gives ON and Sirene.
            EXPECT_EQ((QStringList{c.stComAfter, "Sirene"}), commandEvents().back());
        }
        // Outcomes from Pending onward in the enum must remember the clicked row in
        // Linha_comandada. Earlier ones are not checked.
        if (c.outcome >= ClickOutcome::Pending) {
            EXPECT_EQ(r, panel.Linha_comandada);
        }
    }
}

TEST_F(CustomPanelFixture, LegendReturnsOnceTheCommandIsConfirmed) {
    framesArrived();
    const int r = addRow("0000112", "2", "SAIDA DIG", "OFF");
    ASSERT_EQ(ClickOutcome::Switched, panel.ListBox1ItemClick("00001122"));
    // Timer1 ends the rest: the list is enabled again and the timer stopped.
    panel.Timer1Timer();
    EXPECT_TRUE(ui.listEnabled);
    EXPECT_FALSE(ui.timer1);

    // The first click left StCom ON against StLido OFF, so a second click is Pending.
    ASSERT_EQ(ClickOutcome::Pending, panel.ListBox1ItemClick("00001122"));
    panel.TimerConfRetTimer();
    EXPECT_EQ(kAguardeRetorno, ui.statusLine) << "still OFF against ON";
    EXPECT_TRUE(ui.timerConfRet);
    set(col::StLido, r, "ON");
    // With StLido now ON, matching StCom, the timer restores the legend and stops itself.
    panel.TimerConfRetTimer();
    EXPECT_EQ(kPanelLegend, ui.statusLine);
    EXPECT_FALSE(ui.timerConfRet);
}

TEST_F(CustomPanelFixture, CommandPasswordSwitchesAtTheKeyThatCompletesIt) {
    framesArrived();
    const int r = addRow("0000112", "2", "SAIDA DIG", "OFF", "abc", "Sirene");
    ASSERT_EQ(ClickOutcome::Password, panel.ListBox1ItemClick("00001122"));
    CommandPassword dialog(panel);
    dialog.FormShow();

    using R = CommandPassword::Result;
    // Any text other than the exact password keeps typing without a command. This includes a
    // different case and an extra letter.
    for (const char* typed : {"", "a", "ab", "Abc", "abcd"}) {
        EXPECT_EQ(R::Typing, dialog.Edit1KeyUp(typed)) << typed;
    }
    EXPECT_EQ("OFF", cell(col::StCom, r));
    EXPECT_TRUE(commandEvents().empty());

    // The key release that completes abc switches at once. It stores one event and starts the same
    // rest as a click.
    EXPECT_EQ(R::Commanded, dialog.Edit1KeyUp("abc"));
    EXPECT_EQ("ON", cell(col::StCom, r));
    EXPECT_EQ((std::vector<QStringList>{{"ON", "Sirene"}}), commandEvents());
    EXPECT_FALSE(ui.listEnabled);
    EXPECT_TRUE(ui.timer1);
}

TEST_F(CustomPanelFixture, CommandPasswordOk) {
    framesArrived();
    const int r = addRow("0000112", "2", "SAIDA DIG", "OFF", "abc");
    using R = CommandPassword::Result;
    struct Case {
        QString typed;
        R result;
        QString stCom;
        QStringList messages;
    };
    // Button1Click compares the whole text: empty, a prefix and a trailing space are each wrong
    // and show one message.
    const Case cases[] = {
        {"", R::Wrong, "OFF", {"Senha incorreta!"}},
        {"ab", R::Wrong, "OFF", {"Senha incorreta!"}},
        {"abc ", R::Wrong, "OFF", {"Senha incorreta!"}},
        {"abc", R::Commanded, "ON", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ui.messages.clear();
        // The correct case comes last. Once StCom is ON against StLido OFF, another click would be
        // Pending rather than Password.
        ASSERT_EQ(ClickOutcome::Password, panel.ListBox1ItemClick("00001122"));
        CommandPassword dialog(panel);
        dialog.FormShow();
        EXPECT_EQ(c.result, dialog.Button1Click(c.typed));
        EXPECT_EQ(c.stCom, cell(col::StCom, r));
        EXPECT_EQ(c.messages, ui.messages);
    }
    // Only the correct password stored an event.
    EXPECT_EQ(1u, commandEvents().size());
}

TEST_F(CustomPanelFixture, CommandPasswordActsOnlyOnThePointItWasOpenedFor) {
    framesArrived();
    addRow("0000112", "1", "ENTRADA DIG", "OFF");
    const int r = addRow("0000112", "2", "SAIDA DIG", "OFF", "abc");
    using R = CommandPassword::Result;
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    // Each case changes the table while the dialog is open. It empties the table, refills the same
    // rows with another module's points, or marks the clicked row Desconectado.
    const Case cases[] = {
        {"reset",
         [&] {
             resetTable();
         }},
        {"re-registered",
         [&] {
             resetTable();
             addRow("0000220", "1", "ENTRADA DIG", "OFF");
             addRow("0000220", "2", "SAIDA DIG", "OFF", "abc");
         }},
        {"disconnected",
         [&] {
             set(col::Evento, r, "Desconectado");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTable();
        addRow("0000112", "1", "ENTRADA DIG", "OFF");
        addRow("0000112", "2", "SAIDA DIG", "OFF", "abc");
        ui = {};
        ASSERT_EQ(ClickOutcome::Password, panel.ListBox1ItemClick("00001122"));
        CommandPassword dialog(panel);
        dialog.FormShow();
        c.meanwhile();
        // At the completing key the dialog checks its point again. It answers NotConnected, beeps
        // once, shows the module message, switches nothing and leaves the list enabled.
        EXPECT_EQ(R::NotConnected, dialog.Edit1KeyUp("abc"));
        EXPECT_EQ(kModuloNaoConectado, ui.statusLine);
        EXPECT_EQ(1, ui.beeps);
        // Compared with NE because a reset changes what the cell holds; it only must not be ON.
        EXPECT_NE("ON", cell(col::StCom, r));
        EXPECT_TRUE(ui.listEnabled);
    }
    EXPECT_TRUE(commandEvents().empty());
}

TEST_F(CustomPanelFixture, SoftwarePasswordAndItsFlags) {
    const QString senha = "Telvara";
    SoftwarePassword dialog(panel, senha);
    struct Case {
        QString typed;
        bool correct;
        QString message;
    };
    const Case cases[] = {
        {"Telvara", true, "Senha CORRETA!"}, {"telvara", false, "Senha INCORRETA!"},
        {"Telv", false, "Senha INCORRETA!"}, {"Telvara1", false, "Senha INCORRETA!"},
        {"", false, "Senha INCORRETA!"},     {" Telvara", false, "Senha INCORRETA!"},
    };
    // One showing and closing per case. While shown, FormSenhaAberto is set and FormCloseQuery
    // refuses; after FormClose both turn back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        dialog.FormShow();
        EXPECT_TRUE(panel.FormSenhaAberto);
        EXPECT_FALSE(panel.FormCloseQuery()) << "the panel refuses to close meanwhile";
        // check compares exactly: case, length and a leading space each matter.
        const SoftwarePassword::Answer a = dialog.check(c.typed);
        EXPECT_EQ(c.correct, a.correct);
        EXPECT_EQ(c.message, a.message);
        EXPECT_EQ(c.correct, dialog.Correta);
        // abrirAoIniciarAfterClose is the opposite of correct in every case.
        EXPECT_EQ(!c.correct, dialog.abrirAoIniciarAfterClose());
        dialog.FormClose();
        EXPECT_FALSE(panel.FormSenhaAberto);
        EXPECT_TRUE(panel.FormCloseQuery());
    }
    dialog.FormShow();
    EXPECT_FALSE(dialog.Correta) << "every showing starts over";
}

TEST_F(CustomPanelFixture, ShowWithNothingMarkedOnlyShowsTheMessage) {
    storePoint({"0000112", "2", "Sirene", "SAIDA DIG", "", false});
    ConfigRecord(bd.table()).setAbrir_painel(true);
    // With no point marked for display, FormShow returns no value and shows one message.
    EXPECT_FALSE(panel.FormShow().has_value());
    ASSERT_EQ(1, ui.messages.size());
    EXPECT_EQ("Não existem itens selecionados. Clique sobre o dispositivo que deseja exibir no "
              "painel e selecione \"Exibir no painel\" .",
              ui.messages[0]);
    EXPECT_TRUE(ConfigRecord(bd.table()).read().Abrir_painel) << "the operator is not locked out";
}

TEST_F(CustomPanelFixture, CloseStoresTheEventCounterAndTheStartSetting) {
    storePoint({"0000112", "2", "Sirene", "SAIDA DIG", ""});
    const auto shown = panel.FormShow();
    ASSERT_TRUE(shown.has_value());
    EXPECT_FALSE(shown->Abrir_painel);
    // The counter set on the log is what FormClose stores as Ultimo_indice_registrado.
    log.setNum_evento(42);
    // FormClose's argument becomes the stored Abrir_painel: true here, false on the second call.
    panel.FormClose(true);
    const ConfigValues v = ConfigRecord(bd.table()).read();
    EXPECT_TRUE(v.Abrir_painel);
    EXPECT_EQ(42, v.Ultimo_indice_registrado);
    panel.FormClose(false);
    EXPECT_FALSE(ConfigRecord(bd.table()).read().Abrir_painel);
}
