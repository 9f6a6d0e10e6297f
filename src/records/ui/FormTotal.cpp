#include "records/ui/FormTotal.h"

#include "core/DataRoot.h"
#include "records/ReportGridModel.h"
#include "records/TotalizerLog.h"
#include "records/ui/ReportExport.h"
#include "records/ui/ReportGridView.h"
#include "ui/widgets/WindowPlacement.h"

#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include <vector>

namespace telvara {

namespace {
const std::vector<int> kColumnWidths{100, 125, 100, 100, 100, 60};
} // namespace

TFormTotal::TFormTotal(TotalizerLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , log_(log) {
    setObjectName(QStringLiteral("FormTotal"));
    setWindowTitle(log.caption().isEmpty() ? QStringLiteral("Totalizador") : log.caption());
    resize(606, 487);

    StringGrid1 = new QTableView(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    setUpReportGrid(*StringGrid1, log.grid(), kColumnWidths);
    filtered_ = new ReportGridModel(log.grid().rows(), kTotalizerGridHeaders, 5, this);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(70);

    RadioNome = new QRadioButton(QStringLiteral("Nome:"), Panel1);
    RadioNome->setObjectName(QStringLiteral("RadioNome"));
    RadioNome->setChecked(true);
    EditNome = new QLineEdit(Panel1);
    EditNome->setObjectName(QStringLiteral("EditNome"));
    RadioData = new QRadioButton(QStringLiteral("Data:"), Panel1);
    RadioData->setObjectName(QStringLiteral("RadioData"));
    EditDataIni = new QDateEdit(QDate(2017, 5, 15), Panel1);
    EditDataIni->setObjectName(QStringLiteral("EditDataIni"));
    EditDataIni->setCalendarPopup(true);
    // The form the records hold, so that the box shows what the filter compares.
    EditDataIni->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    Button1 = new QPushButton(QStringLiteral("Filtrar"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Ver todos"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    for (QPushButton* b : {Button1, Button2}) {
        b->setMinimumWidth(100);
        b->setAccessibleName(b->text());
    }
    EditNome->setAccessibleName(RadioNome->text());
    EditDataIni->setAccessibleName(RadioData->text());

    auto* filters = new QGridLayout(Panel1);
    filters->setContentsMargins(12, 6, 12, 6);
    filters->setVerticalSpacing(4);
    filters->addWidget(RadioNome, 0, 0);
    filters->addWidget(EditNome, 0, 1);
    filters->addWidget(Button1, 0, 3);
    filters->addWidget(RadioData, 1, 0);
    filters->addWidget(EditDataIni, 1, 1);
    filters->addWidget(Button2, 1, 3);
    ButtonCsv = new QPushButton(QStringLiteral("Exportar CSV"), Panel1);
    ButtonCsv->setObjectName(QStringLiteral("ButtonCsv"));
    ButtonImprimir = new QPushButton(QStringLiteral("Imprimir / PDF"), Panel1);
    ButtonImprimir->setObjectName(QStringLiteral("ButtonImprimir"));
    for (QPushButton* b : {ButtonCsv, ButtonImprimir})
        b->setAccessibleName(b->text());
    filters->addWidget(ButtonCsv, 0, 4);
    filters->addWidget(ButtonImprimir, 1, 4);
    auto tell = [this](const QString& text) {
        if (showMsg_ && !text.isEmpty())
            showMsg_(text);
    };
    connect(ButtonCsv, &QPushButton::clicked, this, [this, tell] {
        tell(exportShownCsv(*StringGrid1, DataRoot::savedReportFolder(),
                            QStringLiteral("Totalizacoes")));
    });
    connect(ButtonImprimir, &QPushButton::clicked, this, [this, tell] {
        tell(printShown(this, *StringGrid1, windowTitle(), 2,
                        StringGrid1->model() == filtered_ ? filterShown_ : QStringLiteral("todos"),
                        DataRoot::savedReportFolder(), QStringLiteral("Totalizacoes")));
    });
    filters->setColumnMinimumWidth(1, 220);
    filters->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(StringGrid1, 1);
    layout->addWidget(Panel1);

    connect(Button1, &QPushButton::clicked, this, &TFormTotal::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormTotal::Button2Click);
    connect(RadioNome, &QRadioButton::clicked, this, [this] { EditNome->setFocus(); });
    EditNome->installEventFilter(this);
    // The operator selects a cell with the keyboard or the mouse (also the one already
    // selected); the window's own moves of the selection copy nothing.
    connectSelection();
    connect(StringGrid1, &QAbstractItemView::pressed, this,
            [this](const QModelIndex& cell) { selectCell(cell); });

    connect(&log, &RecordRing::captionChanged, this, &QWidget::setWindowTitle);
    connect(&log, &RecordRing::selectedRowChanged, this, [this](int row) {
        if (StringGrid1->model() != &log_.grid())
            return; // a filtered list keeps its place
        const QModelIndex current = StringGrid1->currentIndex();
        select(row, current.isValid() ? current.column() : 0);
    });
}

// The operator selects a cell with the keyboard or the mouse (also the one already selected);
// the window's own moves of the selection copy nothing.
void TFormTotal::selectCell(const QModelIndex& cell) {
    if (!selecting_ && cell.isValid())
        StringGrid1SelectCell(cell.column(), cell.row());
}

void TFormTotal::connectSelection() {
    connect(StringGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& cell) { selectCell(cell); });
}

void TFormTotal::showModel(QAbstractItemModel* model) {
    if (StringGrid1->model() == model)
        return;
    QItemSelectionModel* old = StringGrid1->selectionModel();
    StringGrid1->setModel(model);
    delete old;
    connectSelection();
    for (int c = 0; c < static_cast<int>(kColumnWidths.size()); ++c)
        StringGrid1->setColumnWidth(c, kColumnWidths[static_cast<std::size_t>(c)]);
}

bool TFormTotal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditNome && event->type() == QEvent::MouseButtonPress)
        RadioNome->setChecked(true); // EditNomeClick
    return QWidget::eventFilter(watched, event);
}

// The filtered list is kept apart from the log's grid, which every new total writes into: it
// stays as listed until "Ver todos" or the next "Filtrar".
void TFormTotal::Button1Click() {
    const auto by = RadioNome->isChecked() ? TotalizerFilter::Nome : TotalizerFilter::Data;
    const int row = log_.Filtrar(by, EditNome->text(), EditDataIni->date());
    filterShown_ = by == TotalizerFilter::Nome
                       ? QStringLiteral("Nome = %1").arg(EditNome->text())
                       : QStringLiteral("Data = %1")
                             .arg(EditDataIni->date().toString(QStringLiteral("dd/MM/yyyy")));
    const ReportGridModel& grid = log_.grid();
    filtered_->clearAll();
    for (int r = 0; r < grid.rows(); ++r) {
        QStringList cells;
        bool empty = true;
        for (int c = 0; c < grid.columns(); ++c) {
            cells << grid.cell(r, c);
            empty = empty && cells.last().isEmpty();
        }
        if (empty)
            break;
        filtered_->setRow(r, cells);
    }
    showModel(filtered_);
    select(row, 0);
}

void TFormTotal::Button2Click() {
    const int row = log_.VerTodos();
    showModel(&log_.grid());
    select(row, 0);
}

void TFormTotal::StringGrid1SelectCell(int column, int row) {
    EditNome->setText(StringGrid1->model()->index(row, column).data().toString());
}

void TFormTotal::select(int row, int column) {
    selecting_ = true;
    selectReportCell(*StringGrid1, row, column);
    selecting_ = false;
}

void TFormTotal::showEvent(QShowEvent* event) {
    centreOnScreenOnce(*this);
    QWidget::showEvent(event);
    showReportSelection(*StringGrid1);
}

} // namespace telvara
