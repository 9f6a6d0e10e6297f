/*
 * Builds the alarm options dialog from the alarm center's current settings and writes them back on
 * save. The constructor copies the two flags into check boxes. It also copies each given channel's
 * deadband and on-delay into an editable grid, one row per channel in channels_ order. save reads
 * the same rows back by index and checks each before handing it to the center. The password dialog
 * only gives the shared password dialog its own object name.
 */
#include "alarms/ui/AlarmOptions.h"

#include "alarms/AlarmCenter.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace telvara {

AlarmPasswordDialog::AlarmPasswordDialog(QWidget* parent)
    : SoftwarePasswordDialog(parent) {
    setObjectName(QStringLiteral("SenhaAlarmes"));
}

namespace {

// Grid column indexes; their order must match the header labels set in the constructor.
enum Column { Ponto, Modulo, Banda, Retardo };

} // namespace

TAlarmOptions::TAlarmOptions(AlarmCenter& center, std::vector<AlarmChannel> channels,
                             LocaleFormats formats, QWidget* parent)
    : QDialog(parent)
    , center_(center)
    , channels_(std::move(channels))
    , formats_(std::move(formats)) {
    setObjectName(QStringLiteral("OpcoesAlarmes"));
    setWindowTitle(QStringLiteral("Opções de alarmes"));
    resize(560, 360);

    CheckSom = new QCheckBox(QStringLiteral("Tocar o som até o alarme ser reconhecido"), this);
    CheckSom->setObjectName(QStringLiteral("CheckSom"));
    CheckSom->setAccessibleName(CheckSom->text());
    CheckSom->setChecked(center_.soundRepeat());
    CheckNormalizado = new QCheckBox(
        QStringLiteral("Registrar o retorno ao normal no relatório de eventos"), this);
    CheckNormalizado->setObjectName(QStringLiteral("CheckNormalizado"));
    CheckNormalizado->setAccessibleName(CheckNormalizado->text());
    CheckNormalizado->setChecked(center_.returnEvents());

    GridCanais = new QTableWidget(static_cast<int>(channels_.size()), 4, this);
    GridCanais->setObjectName(QStringLiteral("GridCanais"));
    GridCanais->setAccessibleName(QStringLiteral("Canais analógicos"));
    GridCanais->setHorizontalHeaderLabels(
        {QStringLiteral("Ponto"), QStringLiteral("Nº de série / I/O"),
         QStringLiteral("Banda morta"), QStringLiteral("Retardo (s)")});
    GridCanais->verticalHeader()->hide();
    GridCanais->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < static_cast<int>(channels_.size()); ++r) {
        const AlarmChannel& ch = channels_[static_cast<std::size_t>(r)];
        // Each row starts from the center's current options for that serial and I/O pair.
        const ChannelOptions o = center_.options(ch.serial, ch.io);
        auto fixed = [&](const QString& text) {
            auto* item = new QTableWidgetItem(text);
            // The name and module columns are read-only; only the deadband and delay cells are
            // edited and read back by save.
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            return item;
        };
        GridCanais->setItem(r, Ponto, fixed(ch.nome));
        GridCanais->setItem(r, Modulo, fixed(ch.serial + QStringLiteral(" / ") + ch.io));
        // The deadband is shown with two decimals in the locale's format, so save has to undo the
        // locale's decimal separator before parsing.
        GridCanais->setItem(r, Banda, new QTableWidgetItem(formats_.fixed(o.deadband, 2)));
        GridCanais->setItem(r, Retardo, new QTableWidgetItem(QString::number(o.onDelaySecs)));
    }

    auto* buttons = new QDialogButtonBox(this);
    auto* gravar = buttons->addButton(QStringLiteral("Gravar"), QDialogButtonBox::AcceptRole);
    gravar->setObjectName(QStringLiteral("ButtonGravar"));
    auto* cancelar = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    cancelar->setObjectName(QStringLiteral("ButtonCancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CheckSom);
    layout->addWidget(CheckNormalizado);
    layout->addWidget(new QLabel(QStringLiteral("Canais analógicos:"), this));
    layout->addWidget(GridCanais, 1);
    layout->addWidget(buttons);
}

QString TAlarmOptions::save() {
    try {
        center_.setSoundRepeat(CheckSom->isChecked());
        center_.setReturnEvents(CheckNormalizado->isChecked());
        for (int r = 0; r < static_cast<int>(channels_.size()); ++r) {
            const AlarmChannel& ch = channels_[static_cast<std::size_t>(r)];
            // Row r is matched to channels_[r], the order the constructor filled them in, and
            // every cell read here was created there.
            QString band = GridCanais->item(r, Banda)->text().trimmed();
            band.replace(formats_.decimalSeparator, QLatin1Char('.'));
            bool okBand = false, okDelay = false;
            const double deadband = band.toDouble(&okBand);
            const int delay = GridCanais->item(r, Retardo)->text().trimmed().toInt(&okDelay);
            // Empty, non-numeric or negative values stop the loop. By then the two flags and
            // earlier rows are already stored; later rows keep their old values.
            if (!okBand || !okDelay || deadband < 0 || delay < 0)
                return QStringLiteral("Valor inválido para o ponto %1: a banda morta e o retardo "
                                      "são números não negativos.")
                    .arg(ch.nome);
            center_.setOptions(ch.serial, ch.io, ChannelOptions{deadband, delay});
        }
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    // An empty result means every row was stored.
    return {};
}

} // namespace telvara
