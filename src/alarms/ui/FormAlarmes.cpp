/*
 * Builds the alarm window with two tabs. Active alarms sit in a QTableWidget refreshed from the
 * alarm center; the history sits in a model-backed QTableView loaded on a worker thread. A 500 ms
 * timer calls refresh while the window is visible, and refresh refills the active grid only when
 * the center's revision has changed, carrying the selection across by alarm id through activeIds_.
 * loadHistory reads the store off the GUI thread and posts the result to historyDone, which joins
 * the thread and fills the model. loading_ keeps a second read from starting meanwhile.
 */
#include "alarms/ui/FormAlarmes.h"

#include "alarms/AlarmCenter.h"
#include "alarms/ui/AlarmOptions.h"
#include "alarms/ui/AlarmTableModel.h"
#include "core/SoftwarePasswordCheck.h"
#include "records/CsvWriter.h"

#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace telvara {

namespace {

void setUpGrid(QTableView* g, const QString& name, const QString& accessible) {
    g->setObjectName(name);
    // A selected row keeps its state's colour, with a frame around it.
    g->setItemDelegateForColumn(0, new AlarmStateDelegate(g));
    g->setAccessibleName(accessible);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab leaves the grid instead of walking its cells, so the tab order set in the constructor
    // reaches the buttons.
    g->setTabKeyNavigation(false);
    g->verticalHeader()->hide();
    g->horizontalHeader()->setStretchLastSection(true);
}

// Room for the longest state in bold, so that none is cut.
int stateColumnWidth(const QTableView& g) {
    QFont bold = g.font();
    bold.setBold(true);
    const QFontMetrics m(bold);
    int width = 0;
    for (const QString& s :
         {QStringLiteral("normalizado, não reconhecido (oscilou)"),
          QStringLiteral("ativo, não reconhecido (oscilou)"), QStringLiteral("oscilando")})
        width = std::max(width, m.horizontalAdvance(s));
    // The widest of the three labels plus 24 pixels of margin.
    return width + 24;
}

QTableWidget* alarmGrid(const QString& name, const QString& accessible, QWidget* parent) {
    auto* g = new QTableWidget(0, static_cast<int>(kAlarmHeaders.size()), parent);
    g->setHorizontalHeaderLabels(kAlarmHeaders);
    setUpGrid(g, name, accessible);
    // The active grid sizes its columns to their contents, unlike the history, whose widths are
    // fixed.
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return g;
}

QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    // Not auto-default, so Enter does not press a focused button; in the active grid, Enter
    // acknowledges through eventFilter instead.
    b->setAutoDefault(false);
    return b;
}

QLineEdit* edit(const QString& name, const QString& accessible, const QString& hint,
                QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setAccessibleName(accessible);
    e->setPlaceholderText(hint);
    return e;
}

// An empty field is an open end; anything else must be a dd/mm/yyyy date.
bool dateFrom(const QString& text, QDate& out) {
    // Cleared first, so an empty field returns true with a null date, while text not in dd/MM/yyyy
    // form returns false.
    out = {};
    if (text.trimmed().isEmpty())
        return true;
    out = QDate::fromString(text.trimmed(), QStringLiteral("dd/MM/yyyy"));
    return out.isValid();
}

} // namespace

TFormAlarmes::TFormAlarmes(Rules rules, QWidget* parent)
    : QDialog(parent, Qt::Window)
    , rules_(std::move(rules)) {
    setObjectName(QStringLiteral("FormAlarmes"));
    setWindowTitle(QStringLiteral("Alarmes"));
    setAccessibleName(QStringLiteral("Alarmes"));
    resize(1000, 460);

    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("Tabs"));
    Tabs->setAccessibleName(QStringLiteral("Alarmes ativos e histórico"));

    auto* ativos = new QWidget(Tabs);
    GridAtivos = alarmGrid(QStringLiteral("GridAtivos"), QStringLiteral("Alarmes ativos"), ativos);
    // Lets eventFilter see the grid's key presses, so Enter acknowledges the selected rows.
    GridAtivos->installEventFilter(this);
    ButtonReconhecer =
        button(QStringLiteral("Reconhecer"), QStringLiteral("ButtonReconhecer"), ativos);
    ButtonReconhecerTodos =
        button(QStringLiteral("Reconhecer todos"), QStringLiteral("ButtonReconhecerTodos"), ativos);
    ButtonSilenciar =
        button(QStringLiteral("Silenciar"), QStringLiteral("ButtonSilenciar"), ativos);
    ButtonOpcoes = button(QStringLiteral("Opções..."), QStringLiteral("ButtonOpcoes"), ativos);
    ButtonOpcoes->setAccessibleName(QStringLiteral("Opções dos alarmes"));
    auto* ativosButtons = new QHBoxLayout;
    for (QPushButton* b : {ButtonReconhecer, ButtonReconhecerTodos, ButtonSilenciar})
        ativosButtons->addWidget(b);
    ativosButtons->addStretch(1);
    ativosButtons->addWidget(ButtonOpcoes);
    auto* ativosLayout = new QVBoxLayout(ativos);
    ativosLayout->addWidget(GridAtivos, 1);
    ativosLayout->addLayout(ativosButtons);
    Tabs->addTab(ativos, QStringLiteral("Ativos"));

    auto* historico = new QWidget(Tabs);
    EditDe = edit(QStringLiteral("EditDe"), QStringLiteral("De (dd/mm/aaaa)"),
                  QStringLiteral("dd/mm/aaaa"), historico);
    EditAte = edit(QStringLiteral("EditAte"), QStringLiteral("Até (dd/mm/aaaa)"),
                   QStringLiteral("dd/mm/aaaa"), historico);
    EditPonto = edit(QStringLiteral("EditPonto"), QStringLiteral("Nome do ponto"),
                     QStringLiteral("nome do ponto"), historico);
    ButtonFiltrar = button(QStringLiteral("Filtrar"), QStringLiteral("ButtonFiltrar"), historico);
    ButtonExportar =
        button(QStringLiteral("Exportar CSV"), QStringLiteral("ButtonExportar"), historico);
    LabelHistorico = new QLabel(historico);
    LabelHistorico->setObjectName(QStringLiteral("LabelHistorico"));
    GridHistorico = new QTableView(historico);
    setUpGrid(GridHistorico, QStringLiteral("GridHistorico"),
              QStringLiteral("Histórico de alarmes"));
    // Parented to the view, so it is deleted with it.
    HistoryModel = new AlarmTableModel(rules_.formats, GridHistorico);
    GridHistorico->setModel(HistoryModel);
    // Fixed widths: measuring 20,000 rows to fit them would cost what the model saves.
    const int widths[] = {0, 140, 140, 190, 90, 70, 110, 90, 140, 140, 120};
    for (int c = 1; c < static_cast<int>(std::size(widths)); ++c)
        GridHistorico->setColumnWidth(c, widths[c]);
    GridHistorico->setColumnWidth(0, stateColumnWidth(*GridHistorico));
    // Fixed 22-pixel rows spare the view from measuring each row's height.
    GridHistorico->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    GridHistorico->verticalHeader()->setDefaultSectionSize(22);
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("De:"), historico));
    filters->addWidget(EditDe);
    filters->addWidget(new QLabel(QStringLiteral("Até:"), historico));
    filters->addWidget(EditAte);
    filters->addWidget(new QLabel(QStringLiteral("Ponto:"), historico));
    filters->addWidget(EditPonto, 1);
    filters->addWidget(ButtonFiltrar);
    filters->addWidget(ButtonExportar);
    auto* historicoLayout = new QVBoxLayout(historico);
    historicoLayout->addLayout(filters);
    historicoLayout->addWidget(GridHistorico, 1);
    historicoLayout->addWidget(LabelHistorico);
    Tabs->addTab(historico, QStringLiteral("Histórico"));

    auto* root = new QVBoxLayout(this);
    root->addWidget(Tabs);

    // The tab order is set per tab; the two chains are not linked.
    setTabOrder(GridAtivos, ButtonReconhecer);
    setTabOrder(ButtonReconhecer, ButtonReconhecerTodos);
    setTabOrder(ButtonReconhecerTodos, ButtonSilenciar);
    setTabOrder(ButtonSilenciar, ButtonOpcoes);
    setTabOrder(EditDe, EditAte);
    setTabOrder(EditAte, EditPonto);
    setTabOrder(EditPonto, ButtonFiltrar);
    setTabOrder(ButtonFiltrar, ButtonExportar);
    setTabOrder(ButtonExportar, GridHistorico);

    connect(ButtonReconhecer, &QPushButton::clicked, this, [this] { acknowledgeSelected(); });
    connect(ButtonReconhecerTodos, &QPushButton::clicked, this, [this] {
        // Refreshes at once, so the change shows without waiting up to 500 ms for the timer.
        rules_.center.acknowledgeAll();
        refresh();
    });
    connect(ButtonSilenciar, &QPushButton::clicked, this, [this] { rules_.center.silence(); });
    connect(ButtonOpcoes, &QPushButton::clicked, this, [this] { openOptions(); });
    connect(ButtonFiltrar, &QPushButton::clicked, this, [this] { loadHistory(); });
    connect(EditPonto, &QLineEdit::returnPressed, this, [this] { loadHistory(); });
    connect(ButtonExportar, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(Tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        // Index 1 is the history tab, added second; switching to it reloads with the current
        // filters.
        if (tab == 1)
            loadHistory();
    });

    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(500);
    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        // A hidden window skips the work; showEvent refreshes when it is shown again.
        if (isVisible())
            refresh();
    });
    refreshTimer_->start();
}

TFormAlarmes::~TFormAlarmes() {
    // Waits for a history read still running, whose thread captures this, before the window goes
    // away.
    if (worker_.joinable())
        worker_.join();
}

// Opened again, it starts on "Ativos", whatever tab it was closed on.
void TFormAlarmes::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Tabs->setCurrentIndex(0);
    refresh();
    // Focus starts in the active grid, so Enter acknowledges at once.
    GridAtivos->setFocus();
}

bool TFormAlarmes::eventFilter(QObject* watched, QEvent* event) {
    if (watched == GridAtivos && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return and Enter are consumed here, so they neither reach the grid nor close the dialog.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            acknowledgeSelected();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormAlarmes::refresh() {
    // Nothing changed since the last fill: the grid, its selection and its scroll position are
    // left untouched.
    if (rules_.center.revision() == shownRevision_)
        return;
    shownRevision_ = rules_.center.revision();
    // The selection follows the alarms, not the rows, while the list moves under it.
    std::set<qint64> selected;
    for (const QModelIndex& i : GridAtivos->selectionModel()->selectedRows())
        if (i.row() < static_cast<int>(activeIds_.size()))
            selected.insert(activeIds_[static_cast<std::size_t>(i.row())]);
    const qint64 current = GridAtivos->currentRow() >= 0 &&
                                   GridAtivos->currentRow() < static_cast<int>(activeIds_.size())
                               ? activeIds_[static_cast<std::size_t>(GridAtivos->currentRow())]
                               : 0;
    const std::vector<AlarmRecord> listed = rules_.center.listed();
    activeIds_.clear();
    for (const AlarmRecord& a : listed)
        activeIds_.push_back(a.id);
    fill(GridAtivos, listed);
    // Cleared and re-selected by id: an alarm that moved to another row stays selected, and one
    // that left the list drops out.
    GridAtivos->clearSelection();
    for (int r = 0; r < static_cast<int>(activeIds_.size()); ++r) {
        const qint64 id = activeIds_[static_cast<std::size_t>(r)];
        if (id == current)
            GridAtivos->setCurrentCell(r, 0, QItemSelectionModel::NoUpdate);
        if (selected.contains(id))
            GridAtivos->selectRow(r);
    }
}

void TFormAlarmes::fill(QTableWidget* grid, const std::vector<AlarmRecord>& alarms) {
    // Updates are off during the fill, so the grid repaints once at the end.
    grid->setUpdatesEnabled(false);
    // Existing items are reused and only the row count changes, so refilling does not recreate
    // every cell.
    grid->setRowCount(static_cast<int>(alarms.size()));
    for (int r = 0; r < static_cast<int>(alarms.size()); ++r) {
        const AlarmRecord& a = alarms[static_cast<std::size_t>(r)];
        const QStringList cells = alarmRow(a, rules_.formats);
        const AlarmStateLook look = alarmStateLook(a);
        for (int c = 0; c < cells.size(); ++c) {
            QTableWidgetItem* item = grid->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                grid->setItem(r, c, item);
            }
            item->setText(cells[c]);
            if (c == 0) {
                item->setBackground(look.back);
                item->setForeground(look.text);
                QFont f = item->font();
                // Bold is set both ways because a reused item may still carry the previous alarm's
                // font.
                f.setBold(!a.acknowledged());
                item->setFont(f);
            }
        }
    }
    grid->setUpdatesEnabled(true);
}

void TFormAlarmes::acknowledgeSelected() {
    std::vector<qint64> ids;
    for (const QModelIndex& i : GridAtivos->selectionModel()->selectedRows())
        if (i.row() < static_cast<int>(activeIds_.size()))
            ids.push_back(activeIds_[static_cast<std::size_t>(i.row())]);
    // Nothing is selected until the operator selects it: Enter alone acknowledges nothing.
    if (ids.empty())
        return;
    rules_.center.acknowledge(ids);
    refresh();
}

void TFormAlarmes::loadHistory() {
    // While a read runs, another request is dropped, not queued.
    if (loading_)
        return;
    AlarmFilter filter;
    // A bad date in either field stops here with a message; the model keeps the previous result.
    if (!dateFrom(EditDe->text(), filter.from) || !dateFrom(EditAte->text(), filter.to)) {
        LabelHistorico->setText(QStringLiteral("Data inválida: use dd/mm/aaaa."));
        return;
    }
    filter.name = EditPonto->text().trimmed();
    const QString path = rules_.center.databasePath();
    if (path.isEmpty()) {
        LabelHistorico->setText(QStringLiteral("O histórico de alarmes não está disponível."));
        return;
    }
    // A finished thread must be joined before worker_ is assigned, since assigning over a joinable
    // std::thread terminates the program.
    if (worker_.joinable())
        worker_.join();
    loading_ = true;
    LabelHistorico->setText(QStringLiteral("Lendo o histórico..."));
    // path and filter are copied into the thread, which touches no widgets; the result comes back
    // through a queued call run on this object's thread.
    worker_ = std::thread([this, path, filter] {
        std::vector<AlarmRecord> rows;
        QString error;
        try {
            rows = AlarmStore::history(path, filter);
        } catch (const std::exception& e) {
            // A failure still posts back, with no rows and the message, so loading_ is cleared
            // either way.
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, rows = std::move(rows), error]() mutable {
                historyDone(std::move(rows), error);
            },
            Qt::QueuedConnection);
    });
}

void TFormAlarmes::historyDone(std::vector<AlarmRecord> rows, QString error) {
    loading_ = false;
    // Posting this call is the worker's last step, so the join only waits for that lambda to
    // return.
    if (worker_.joinable())
        worker_.join();
    const std::size_t n = rows.size();
    HistoryModel->setAlarms(std::move(rows));
    // An error replaces the count, and the model then holds no rows.
    LabelHistorico->setText(error.isEmpty() ? QStringLiteral("%1 alarme(s).").arg(n) : error);
    emit historyLoaded();
}

void TFormAlarmes::exportCsv() {
    std::vector<QStringList> rows;
    // Exports what the history model holds, the last filter's result, not the active list.
    rows.reserve(HistoryModel->alarms().size());
    for (const AlarmRecord& a : HistoryModel->alarms())
        rows.push_back(alarmRow(a, rules_.formats));
    const QString folder = rules_.exportFolder();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(
        QStringLiteral("Alarmes_%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    const QString error =
        saveCsv(path, kAlarmHeaders, rows, CsvWriter::separatorFor(rules_.formats));
    rules_.showMsg(
        this,
        error.isEmpty()
            ? QStringLiteral("Histórico exportado para \"%1\".").arg(QDir::toNativeSeparators(path))
            : error);
}

void TFormAlarmes::openOptions() {
    AlarmPasswordDialog password(this);
    // Cancelling the password box ends here with no message.
    if (password.exec() != QDialog::Accepted)
        return;
    // A wrong password shows kSenhaIncorreta, and the options never open.
    if (!softwarePasswordMatches(password.typed(), rules_.softwarePassword())) {
        rules_.showMsg(this, kSenhaIncorreta);
        return;
    }
    // Channels are asked for at each opening, so the grid lists the current ones.
    TAlarmOptions options(rules_.center, rules_.channels(), rules_.formats, this);
    if (options.exec() != QDialog::Accepted)
        return;
    // save runs only after Gravar; its message names the first bad row, and rows after it stay
    // unsaved.
    if (const QString error = options.save(); !error.isEmpty())
        rules_.showMsg(this, error);
}

} // namespace telvara
