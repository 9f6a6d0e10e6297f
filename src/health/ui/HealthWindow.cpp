/*
 * Shows one row per module in a sortable grid, refreshed from the HealthView each kRefreshMs while
 * the window is visible. Below the grid, two lists hold the selected module's silence periods and
 * refusals. refresh rewrites the grid's items in place with signals blocked, finds the selected
 * module again after the re-sort by its key, then calls showDetail, which reads the selection and
 * fills both lists. The daily export writes a CSV through the view and reports the outcome through
 * showMsg_, which setShowMsg can replace. The checkout button appears only once setCheckout gives
 * it an opener.
 */
#include "health/ui/HealthWindow.h"

#include "core/DataRoot.h"

#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace telvara {

namespace {

// A cell that sorts by the number it stands for, not by its text.
class NumberItem : public QTableWidgetItem {
public:
    // Cells compare by the key in Qt::UserRole, so "10" sorts after "9" and a negative age, shown
    // as "-", sorts before every real age.
    bool operator<(const QTableWidgetItem& other) const override {
        return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
    }
};

// The detail lists are refilled every second: their items are kept and only their text changes.
void setCell(QTableWidget& table, int row, int column, const QString& text) {
    // An item is created only the first time its cell is written. Cells cut off by a smaller
    // setRowCount are dropped with their rows.
    if (QTableWidgetItem* item = table.item(row, column))
        item->setText(text);
    else
        table.setItem(row, column, new QTableWidgetItem(text));
}

// The colour is painted behind white text. A value outside the four cases gets an invalid QColor.
QColor stateColour(HealthState s) {
    switch (s) {
    case HealthState::Normal:
        return QColor(0x2E, 0x8B, 0x57);
    case HealthState::Late:
        return QColor(0xE0, 0x8A, 0x00);
    case HealthState::Silent:
        return QColor(0xC6, 0x28, 0x28);
    case HealthState::NoConnection:
        return QColor(0x75, 0x75, 0x75);
    }
    return {};
}

QString ageText(qint64 ms, const LocaleFormats& f) {
    // Milliseconds become seconds with one decimal in the locale's format, so 2300 reads as 2.3
    // with the locale's separator. A negative age reads "-".
    return ms < 0 ? QStringLiteral("-") : f.fixed(static_cast<double>(ms) / 1000.0, 1) + " s";
}

// Read-only tables that select one whole row at a time, with no row numbers and columns sized to
// their texts.
QTableWidget* table(const QStringList& headers, QWidget* parent) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return t;
}

} // namespace

HealthWindow::HealthWindow(HealthView& view, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , view_(view) {
    setWindowTitle(QStringLiteral("Saúde dos módulos"));
    setObjectName(QStringLiteral("HealthWindow"));
    resize(1100, 560);

    // The headings must stay in the order of the column constants that refresh writes through, or
    // values land under the wrong heading.
    Grade = table(
        {QStringLiteral("Módulo"), QStringLiteral("Estado"), QStringLiteral("Conexões"),
         QStringLiteral("Quadros"), QStringLiteral("Quadros/s"), QStringLiteral("Último quadro há"),
         QStringLiteral("Respostas"), QStringLiteral("Comandos"), QStringLiteral("Recusados"),
         QStringLiteral("Último motivo"), QStringLiteral("Silêncios"), QStringLiteral("Reconexões"),
         QStringLiteral("Segundos ouvido"), QStringLiteral("Disponib. desde o início (%)"),
         QStringLiteral("Disponib. desde a meia-noite (%)")},
        this);
    Grade->setObjectName(QStringLiteral("Grade"));
    // Sized to the texts when the modules change, not at every cell written each second.
    Grade->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Grade->setAccessibleName(QStringLiteral("Módulos"));
    Grade->setSortingEnabled(true);
    // Modules start sorted by the Modulo column's key, the module number.
    Grade->sortByColumn(Modulo, Qt::AscendingOrder);

    LabelDetalhe = new QLabel(QStringLiteral("Selecione um módulo para ver os detalhes."), this);
    LabelDetalhe->setObjectName(QStringLiteral("LabelDetalhe"));
    Silencios = table({QStringLiteral("Silêncio desde"), QStringLiteral("Duração")}, this);
    Silencios->setObjectName(QStringLiteral("Silencios"));
    Silencios->setAccessibleName(QStringLiteral("Últimos períodos em silêncio"));
    Recusas = table({QStringLiteral("Recusa em"), QStringLiteral("Tipo"), QStringLiteral("Motivo")},
                    this);
    Recusas->setObjectName(QStringLiteral("Recusas"));
    Recusas->setAccessibleName(QStringLiteral("Últimas recusas"));

    ButtonExportar = new QPushButton(QStringLiteral("Exportar resumo diário (CSV)"), this);
    ButtonExportar->setObjectName(QStringLiteral("ButtonExportar"));
    ButtonVerificar = new QPushButton(QStringLiteral("Verificação de comissionamento..."), this);
    ButtonVerificar->setObjectName(QStringLiteral("ButtonVerificar"));
    // Hidden until setCheckout supplies an opener.
    ButtonVerificar->hide();

    auto* details = new QWidget(this);
    auto* detailLayout = new QVBoxLayout(details);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->addWidget(LabelDetalhe);
    auto* lists = new QHBoxLayout;
    lists->addWidget(Silencios, 2);
    lists->addWidget(Recusas, 3);
    detailLayout->addLayout(lists);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(Grade);
    split->addWidget(details);
    split->setStretchFactor(0, 3);
    // The grid gets three parts of the height and the details two.
    split->setStretchFactor(1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonExportar);
    buttons->addStretch();
    buttons->addWidget(ButtonVerificar);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addLayout(buttons);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("TimerSaude"));
    timer_->setInterval(kRefreshMs);
    // The timer runs only between showEvent and hideEvent, so a hidden window never refreshes.
    connect(timer_, &QTimer::timeout, this, &HealthWindow::refresh);
    connect(Grade, &QTableWidget::itemSelectionChanged, this, &HealthWindow::showDetail);
    connect(ButtonExportar, &QPushButton::clicked, this, &HealthWindow::exportDaily);
    connect(ButtonVerificar, &QPushButton::clicked, this, [this] {
        // The opener can be cleared later by setCheckout, so it is tested on each click.
        if (openCheckout_)
            openCheckout_();
    });
    exportFolder_ = DataRoot::savedReportFolder();
    // The default is an information box; tests can swap it through setShowMsg.
    showMsg_ = [this](const QString& text) {
        QMessageBox::information(this, windowTitle(), text);
    };
}

void HealthWindow::setCheckout(std::function<void()> open) {
    openCheckout_ = std::move(open);
    // An empty function hides the button again.
    ButtonVerificar->setVisible(static_cast<bool>(openCheckout_));
}

// Sizing to contents only fits the states present at that moment. Here the column is made wide
// enough for the heading and all four state texts, plus three header margins and 16 px. It only
// ever widens, so a width the user enlarged is kept.
void HealthWindow::fitStateColumn() {
    const QFontMetrics text(Grade->font());
    int widest = Grade->horizontalHeader()->fontMetrics().horizontalAdvance(
        Grade->horizontalHeaderItem(Estado)->text());
    for (HealthState s :
         {HealthState::Normal, HealthState::Late, HealthState::Silent, HealthState::NoConnection})
        widest = std::max(widest, text.horizontalAdvance(stateText(s)));
    // The cell's margins and the sort arrow's room.
    const int wanted = widest + 3 * Grade->style()->pixelMetric(QStyle::PM_HeaderMargin) + 16;
    if (Grade->columnWidth(Estado) < wanted)
        Grade->setColumnWidth(Estado, wanted);
}

void HealthWindow::setShowMsg(std::function<void(const QString&)> show) {
    showMsg_ = std::move(show);
}

void HealthWindow::showEvent(QShowEvent* event) {
    // Filling the grid before the timer starts means it is not empty until the first tick.
    refresh();
    timer_->start();
    QWidget::showEvent(event);
}

void HealthWindow::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

int HealthWindow::selectedModule() const {
    // The key read is the module number that refresh stored in the Modulo column's UserRole, not
    // the row index.
    const auto rows = Grade->selectionModel()->selectedRows(Modulo);
    if (rows.isEmpty())
        return kNoModule;
    return rows.first().data(Qt::UserRole).toInt();
}

void HealthWindow::refresh() {
    const std::vector<ModuleFigures> all = view_.figures();
    const LocaleFormats& f = view_.formats();
    const int selected = selectedModule();
    // Rows move while sorted; they are filled in place and sorted once at the end.
    Grade->setSortingEnabled(false);
    // With updates off and signals blocked, the many cell writes neither redraw nor fire
    // itemSelectionChanged. The blocker lasts to the end of the function, so the selection
    // restored below emits nothing.
    Grade->setUpdatesEnabled(false);
    const QSignalBlocker quiet(Grade);
    // Columns are refitted only when the number of modules changes, which keeps widths the user
    // set on the other refreshes.
    const bool resize = Grade->rowCount() != static_cast<int>(all.size());
    Grade->setRowCount(static_cast<int>(all.size()));
    int selectRow = -1;
    for (int r = 0; r < static_cast<int>(all.size()); ++r) {
        const ModuleFigures& m = all[static_cast<std::size_t>(r)];
        // Every grid cell is a NumberItem holding its text and a numeric sort key. Motivo sorts by
        // the refused count, and Estado by the state's enum value.
        auto put = [&](int column, const QString& text, double key) {
            QTableWidgetItem* item = Grade->item(r, column);
            if (!item) {
                item = new NumberItem;
                Grade->setItem(r, column, item);
            }
            item->setText(text);
            item->setData(Qt::UserRole, key);
            return item;
        };
        QTableWidgetItem* module = put(Modulo, moduleText(m), m.module);
        module->setToolTip(m.address.isEmpty() ? QString()
                                               : QStringLiteral("Endereço: %1").arg(m.address));
        QTableWidgetItem* state =
            put(Estado, stateText(m.state), static_cast<double>(static_cast<int>(m.state)));
        state->setBackground(stateColour(m.state));
        state->setForeground(Qt::white);
        put(Conexoes, QString::number(m.connections), m.connections);
        put(Quadros, QString::number(m.frames), static_cast<double>(m.frames));
        put(QuadrosPorSegundo, f.fixed(m.framesPerSecond, 2), m.framesPerSecond);
        put(Idade, ageText(m.ageMs, f), static_cast<double>(m.ageMs));
        put(Respostas, QString::number(m.answers), static_cast<double>(m.answers));
        put(Comandos, QString::number(m.commands), static_cast<double>(m.commands));
        put(Recusados, QString::number(m.refused), static_cast<double>(m.refused));
        QTableWidgetItem* reason = put(Motivo, m.lastReason, static_cast<double>(m.refused));
        reason->setToolTip(m.lastReason);
        put(Silencios_, QString::number(m.silentPeriods), static_cast<double>(m.silentPeriods));
        put(Reconexoes, QString::number(m.reconnects), static_cast<double>(m.reconnects));
        put(SegundosOuvido, QString::number(m.secondsHeard), static_cast<double>(m.secondsHeard));
        put(DispInicio, f.fixed(m.availabilityStart, 2), m.availabilityStart);
        put(DispHoje, f.fixed(m.availabilityToday, 2), m.availabilityToday);
        // Only the selection is recorded here; its final row is known after sorting is turned back
        // on.
        if (m.module == selected)
            selectRow = r;
    }
    Grade->setSortingEnabled(true);
    if (resize) {
        Grade->resizeColumnsToContents();
        fitStateColumn();
    }
    Grade->setUpdatesEnabled(true);
    // A row is selected when its Modulo key equals the remembered module.
    if (selectRow >= 0) {
        // The row moved with the sort; find the module again.
        for (int r = 0; r < Grade->rowCount(); ++r)
            if (Grade->item(r, Modulo)->data(Qt::UserRole).toInt() == selected)
                Grade->selectRow(r);
    }
    // The signal blocker suppressed itemSelectionChanged, so the details are brought up to date by
    // this direct call.
    showDetail();
}

void HealthWindow::showDetail() {
    const int module = selectedModule();
    // With nothing selected, both lists are emptied.
    if (module == kNoModule) {
        LabelDetalhe->setText(QStringLiteral("Selecione um módulo para ver os detalhes."));
        Silencios->setRowCount(0);
        Recusas->setRowCount(0);
        return;
    }
    const LocaleFormats& f = view_.formats();
    const ModuleDetail d = view_.detail(module);
    // A negative key is labelled with the grid's own text for that row, while other keys use
    // serialText.
    LabelDetalhe->setText(
        module < 0
            ? QStringLiteral("Recusas de %1: as últimas %2")
                  .arg(Grade->selectionModel()->selectedRows(Modulo).first().data().toString())
                  .arg(kHealthHistory)
            : QStringLiteral("Módulo %1: últimos %2 períodos em silêncio e recusas")
                  .arg(serialText(module))
                  .arg(kHealthHistory));
    // Epoch milliseconds become a local date and time in the locale's formats.
    auto when = [&](qint64 ms) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
        return f.date(t.date()) + ' ' + f.time(t.time());
    };
    Silencios->setRowCount(static_cast<int>(d.silences.size()));
    for (int r = 0; r < static_cast<int>(d.silences.size()); ++r) {
        const SilentPeriod& p = d.silences[static_cast<std::size_t>(r)];
        setCell(*Silencios, r, 0, when(p.startMs));
        setCell(*Silencios, r, 1,
                p.lengthMs < 0 ? QStringLiteral("em curso")
                               : f.fixed(p.lengthMs / 1000.0, 1) + " s");
    }
    Recusas->setRowCount(static_cast<int>(d.refusals.size()));
    for (int r = 0; r < static_cast<int>(d.refusals.size()); ++r) {
        const RefusalRecord& x = d.refusals[static_cast<std::size_t>(r)];
        setCell(*Recusas, r, 0, when(x.atMs));
        setCell(*Recusas, r, 1, refusalText(x.kind));
        setCell(*Recusas, r, 2, x.reason);
    }
}

void HealthWindow::exportDaily() {
    // The folder is made if it is missing. The name carries the day, month, two-digit year, hour,
    // minute and second, so exports made in different seconds get different files.
    QDir().mkpath(exportFolder_);
    const QString path =
        QDir(exportFolder_)
            .filePath(QStringLiteral("Saude_modulos") +
                      QDateTime::currentDateTime().toString(QStringLiteral("_dd_MM_yy_HH_mm_ss")) +
                      QStringLiteral(".csv"));
    // An empty result means the export succeeded, and the message then names the file's path.
    const QString error = view_.exportDaily(path);
    showMsg_(
        error.isEmpty()
            ? QStringLiteral("Resumo diário exportado para %1.").arg(QDir::toNativeSeparators(path))
            : error);
}

} // namespace telvara
