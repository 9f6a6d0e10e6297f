#include "records/ui/Form_Registros.h"

#include "core/DataRoot.h"
#include "records/EventLog.h"
#include "records/ui/Form_Senha_Apaga.h"
#include "records/ui/ReportExport.h"
#include "records/ui/ReportGridView.h"
#include "ui/widgets/WindowPlacement.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace telvara {

TForm_Registros::TForm_Registros(EventLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , log_(log) {
    setObjectName(QStringLiteral("Form_Registros"));
    setWindowTitle(log.caption().isEmpty() ? QStringLiteral("Relatório de Eventos")
                                           : log.caption());
    resize(776, 568);

    StringGrid1 = new QTableView(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    setUpReportGrid(*StringGrid1, log.grid(), {50, 110, 55, 140, 100, 70, 80, 65, 90});

    Button2 = new QPushButton(QStringLiteral("Salvar"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button1 = new QPushButton(QStringLiteral("Apagar"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button3 = new QPushButton(QStringLiteral("Sair"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    for (QPushButton* b : {Button2, Button1, Button3}) {
        b->setMinimumSize(100, 30);
        b->setAccessibleName(b->text());
    }
    connect(Button2, &QPushButton::clicked, this, &TForm_Registros::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm_Registros::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &QWidget::close);
    ButtonCsv = new QPushButton(QStringLiteral("Exportar CSV"), this);
    ButtonCsv->setObjectName(QStringLiteral("ButtonCsv"));
    ButtonImprimir = new QPushButton(QStringLiteral("Imprimir / PDF"), this);
    ButtonImprimir->setObjectName(QStringLiteral("ButtonImprimir"));
    for (QPushButton* b : {ButtonCsv, ButtonImprimir}) {
        b->setMinimumSize(100, 30);
        b->setAccessibleName(b->text());
    }
    connect(ButtonCsv, &QPushButton::clicked, this, [this] {
        ShowMsg(
            exportShownCsv(*StringGrid1, DataRoot::savedReportFolder(), QStringLiteral("Eventos")));
    });
    connect(ButtonImprimir, &QPushButton::clicked, this, [this] {
        const QString said =
            printShown(this, *StringGrid1, windowTitle(), 6, QStringLiteral("nenhum"),
                       DataRoot::savedReportFolder(), QStringLiteral("Eventos"));
        if (!said.isEmpty())
            ShowMsg(said);
    });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 0, 16, 0);
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    buttons->addWidget(ButtonCsv);
    buttons->addWidget(ButtonImprimir);
    buttons->addStretch();
    buttons->addWidget(Button3);

    // The grid is 500 high at the design size and takes whatever the window gains.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(StringGrid1, 1);
    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(68);
    bottom->setLayout(buttons);
    layout->addWidget(bottom);

    connect(&log, &RecordRing::captionChanged, this, &QWidget::setWindowTitle);
    connect(&log, &RecordRing::selectedRowChanged, this,
            [this](int row) { selectReportRow(*StringGrid1, row); });
}

void TForm_Registros::showEvent(QShowEvent* event) {
    centreOnScreenOnce(*this);
    QWidget::showEvent(event);
    showReportSelection(*StringGrid1);
}

void TForm_Registros::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TForm_Registros::FormActivate() {
    selectReportRow(*StringGrid1, log_.nextRow());
}

void TForm_Registros::Button1Click() {
    if (Form_Senha_Apaga == nullptr)
        return;
    Form_Senha_Apaga->ask(this, [this](bool apagar) {
        Apagar = apagar;
        if (!Apagar)
            return;
        try {
            log_.apagar();
        } catch (const std::exception& e) {
            ShowMsg(QString::fromUtf8(e.what()));
        }
    });
}

void TForm_Registros::Button2Click() {
    try {
        const QString path = log_.salvar(DataRoot::savedReportFolder());
        ShowMsg(QStringLiteral("Relatório salvo em %1").arg(QDir::toNativeSeparators(path)));
    } catch (const std::exception& e) {
        ShowMsg(QString::fromUtf8(e.what()));
    }
}

void TForm_Registros::ShowMsg(const QString& text) {
    if (showMsg_)
        showMsg_(text);
    else
        QMessageBox::information(this, QString(), text, QMessageBox::Ok);
}

} // namespace telvara
