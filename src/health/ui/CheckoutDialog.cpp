/*
 * A dialog that checks one module's digital outputs during commissioning. A password page comes
 * first. A second page picks the module, starts, interrupts or repeats a run, and shows outputs
 * and changed inputs. A CommissioningCheckout holds the run. A timer calls its step every kStepMs,
 * and the dialog redraws both tables from it after each step. A run goes from switching, to
 * restoring (checking that outputs are back as they were found), to done. finished then stops the
 * timer, saves a PDF and a CSV report and sums up the counts. Every way of closing or hiding
 * passes through stopSwitching, and each start waits on confirm_.
 */
#include "health/ui/CheckoutDialog.h"

#include "core/SoftwarePasswordCheck.h"
#include "health/CheckoutReport.h"
#include "health/ui/CheckoutReportPdf.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace telvara {

namespace {

// Read-only tables with no selection, columns sized to their contents and the last one stretched.
QTableWidget* table(const QStringList& headers, QWidget* parent) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// %1 takes the module's serial.
const QString kWarning = QStringLiteral(
    "A verificação liga e desliga as saídas reais do módulo %1, uma de cada vez. Confirme que "
    "ninguém corre perigo e que as cargas podem ser acionadas. Iniciar?");

// Ok shows the answer time and NoReturn its text. An untested direction stays blank until the run
// has ended, so an output still to come is not shown as a result.
QString directionText(const CheckoutDirection& d, bool ended) {
    switch (d.result) {
    case CheckoutResult::Ok:
        return QStringLiteral("OK (%1 ms)").arg(d.answerMs);
    case CheckoutResult::NoReturn:
        return checkoutResultText(d.result);
    case CheckoutResult::NotTested:
        break;
    }
    return ended ? checkoutResultText(d.result) : QString();
}

} // namespace

CheckoutDialog::CheckoutDialog(CheckoutParts parts, QWidget* parent)
    : QDialog(parent)
    , parts_(std::move(parts)) {
    setWindowTitle(QStringLiteral("Verificação de comissionamento"));
    setObjectName(QStringLiteral("CheckoutDialog"));
    resize(720, 520);
    Paginas = new QStackedWidget(this);

    // Page 0: the software password.
    auto* login = new QWidget(Paginas);
    LabelSenha = new QLabel(QStringLiteral("Senha do software:"), login);
    EditSenha = new QLineEdit(login);
    EditSenha->setObjectName(QStringLiteral("EditSenha"));
    EditSenha->setEchoMode(QLineEdit::Password);
    LabelSenha->setBuddy(EditSenha);
    ButtonEntrar = new QPushButton(QStringLiteral("Entrar"), login);
    ButtonEntrar->setObjectName(QStringLiteral("ButtonEntrar"));
    // With auto-default off, a focused push button does not become the dialog's default, so Enter
    // alone does not press it.
    ButtonEntrar->setAutoDefault(false);
    auto* loginLayout = new QVBoxLayout(login);
    loginLayout->addStretch();
    loginLayout->addWidget(LabelSenha);
    loginLayout->addWidget(EditSenha);
    loginLayout->addWidget(ButtonEntrar, 0, Qt::AlignRight);
    loginLayout->addStretch();
    Paginas->addWidget(login);

    // Page 1: module, outputs, progress.
    auto* work = new QWidget(Paginas);
    ComboModulo = new QComboBox(work);
    ComboModulo->setObjectName(QStringLiteral("ComboModulo"));
    ComboModulo->setAccessibleName(QStringLiteral("Módulo"));
    Pontos =
        table({QStringLiteral("Ponto"), QStringLiteral("Tipo"), QStringLiteral("Nome"),
               QStringLiteral("Encontrado"), QStringLiteral("Resultado"), QStringLiteral("Ligar"),
               QStringLiteral("Desligar"), QStringLiteral("Restauração")},
              work);
    Pontos->setObjectName(QStringLiteral("Pontos"));
    Pontos->setAccessibleName(QStringLiteral("Saídas"));
    Entradas = table({QStringLiteral("Hora"), QStringLiteral("Entrada"), QStringLiteral("Nome"),
                      QStringLiteral("Mudou")},
                     work);
    Entradas->setObjectName(QStringLiteral("Entradas"));
    Entradas->setAccessibleName(QStringLiteral("Entradas que mudaram"));
    LabelEstado = new QLabel(work);
    LabelEstado->setObjectName(QStringLiteral("LabelEstado"));
    LabelEstado->setWordWrap(true);
    // Keeps room for three lines of status, so longer messages do not resize the tables.
    LabelEstado->setMinimumHeight(3 * LabelEstado->fontMetrics().lineSpacing());
    LabelEstado->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ButtonIniciar = new QPushButton(QStringLiteral("Iniciar"), work);
    ButtonIniciar->setObjectName(QStringLiteral("ButtonIniciar"));
    ButtonInterromper = new QPushButton(QStringLiteral("Interromper"), work);
    ButtonInterromper->setObjectName(QStringLiteral("ButtonInterromper"));
    ButtonInterromper->setEnabled(false);
    ButtonRepetir = new QPushButton(QStringLiteral("Repetir pontos com falha"), work);
    ButtonRepetir->setObjectName(QStringLiteral("ButtonRepetir"));
    ButtonRepetir->setEnabled(false);
    ButtonFechar = new QPushButton(QStringLiteral("Fechar"), work);
    ButtonFechar->setObjectName(QStringLiteral("ButtonFechar"));
    for (QPushButton* b : {ButtonIniciar, ButtonInterromper, ButtonRepetir, ButtonFechar})
        b->setAutoDefault(false);
    auto* top = new QHBoxLayout;
    auto* moduleLabel = new QLabel(QStringLiteral("Módulo:"), work);
    moduleLabel->setBuddy(ComboModulo);
    top->addWidget(moduleLabel);
    top->addWidget(ComboModulo, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonIniciar);
    buttons->addWidget(ButtonInterromper);
    buttons->addWidget(ButtonRepetir);
    buttons->addStretch();
    buttons->addWidget(ButtonFechar);
    auto* workLayout = new QVBoxLayout(work);
    workLayout->addLayout(top);
    workLayout->addWidget(new QLabel(QStringLiteral("Saídas"), work));
    workLayout->addWidget(Pontos, 3);
    workLayout->addWidget(new QLabel(QStringLiteral("Entradas que mudaram"), work));
    workLayout->addWidget(Entradas, 2);
    workLayout->addWidget(LabelEstado);
    workLayout->addLayout(buttons);
    Paginas->addWidget(work);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Paginas);

    timer_ = new QTimer(this);
    // The dialog's pace matches the checkout's own step length, the same one stopBeforeExit uses.
    timer_->setInterval(CommissioningCheckout::kStepMs);
    connect(timer_, &QTimer::timeout, this, &CheckoutDialog::stepCheckout);
    connect(ButtonEntrar, &QPushButton::clicked, this, &CheckoutDialog::enter);
    connect(EditSenha, &QLineEdit::returnPressed, this, &CheckoutDialog::enter);
    // Changing module builds a new checkout and discards the previous run's results.
    connect(ComboModulo, &QComboBox::currentIndexChanged, this, &CheckoutDialog::pickModule);
    connect(ButtonIniciar, &QPushButton::clicked, this, [this] { begin(); });
    connect(ButtonInterromper, &QPushButton::clicked, this, &CheckoutDialog::stopSwitching);
    // Repeating is only possible after a run is done, and only over its rows that were not OK.
    connect(ButtonRepetir, &QPushButton::clicked, this, [this] {
        if (checkout_ && checkout_->done())
            begin(checkout_->notOkRows());
    });
    connect(ButtonFechar, &QPushButton::clicked, this, &QDialog::close);
    // The default question box; setConfirm can replace it.
    confirm_ = [this](const QString& text) {
        QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::NoButton, this);
        QPushButton* yes = box.addButton(QStringLiteral("Sim"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("Não"), QMessageBox::NoRole);
        // Outputs move only on a deliberate "Sim".
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    };
}

// Interrupts a run still switching.
CheckoutDialog::~CheckoutDialog() {
    // Outputs are never left switched by a dialog that goes away.
    if (checkout_ && checkout_->switching())
        checkout_->interrupt();
}

void CheckoutDialog::setConfirm(std::function<bool(const QString&)> confirm) {
    confirm_ = std::move(confirm);
}

// Returns to the password page unless a run is still going, so reopening during a restore check
// keeps the work page and its tables.
void CheckoutDialog::showEvent(QShowEvent* event) {
    if (!checkout_ || !checkout_->running()) {
        Paginas->setCurrentIndex(0);
        EditSenha->clear();
        LabelSenha->setText(QStringLiteral("Senha do software:"));
        EditSenha->setFocus();
    }
    QDialog::showEvent(event);
}

// Escape, the close button, the window manager's close and "Fechar" all end here, before the
// dialog is hidden: a checkout must never go on switching outputs that nobody sees.
void CheckoutDialog::done(int result) {
    // Stops the run before the base class hides the dialog.
    stopSwitching();
    QDialog::done(result);
}

void CheckoutDialog::hideEvent(QHideEvent* event) {
    // Hidden by the program rather than minimised by the operator.
    if (!event->spontaneous())
        stopSwitching();
    QDialog::hideEvent(event);
}

// Does nothing without a run or once switching has ended. After the interrupt, a run already done
// gets its report; otherwise the restore check is shown.
void CheckoutDialog::stopSwitching() {
    if (!checkout_ || !checkout_->switching())
        return;
    checkout_->interrupt();
    // The restore check goes on with the timer, hidden or not: it only watches.
    if (checkout_->done())
        finished();
    else
        restoring();
}

// Steps the checkout on this thread, at the timer's pace, until it stops running or the limit
// passes. A restore check still open is then ended. A report still owed is written before hiding.
void CheckoutDialog::stopBeforeExit(std::chrono::milliseconds limit) {
    stopSwitching();
    // The link's own thread carries the restoring commands meanwhile; the panel stops it next.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (checkout_ && checkout_->running() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CommissioningCheckout::kStepMs));
        checkout_->step();
    }
    if (checkout_ && checkout_->running())
        checkout_->endRestoreCheck();
    if (reportDue_)
        finished();
    hide();
}

// A wrong password keeps page 0, prefixes the label with kSenhaIncorreta and clears the field.
void CheckoutDialog::enter() {
    if (!softwarePasswordMatches(EditSenha->text(), parts_.softwarePassword())) {
        LabelSenha->setText(kSenhaIncorreta + QStringLiteral(" Senha do software:"));
        EditSenha->clear();
        EditSenha->setFocus();
        return;
    }
    EditSenha->clear();
    // The module list is read again at each entry. The signal blocker keeps the combo's filling
    // from calling pickModule for each item; pickModule is called once afterwards.
    modules_ = registeredModules(parts_.table);
    {
        const QSignalBlocker quiet(ComboModulo);
        ComboModulo->clear();
        for (const CheckoutModule& m : modules_)
            ComboModulo->addItem(m.label());
    }
    Paginas->setCurrentIndex(1);
    pickModule();
    ComboModulo->setFocus();
}

// Drops the previous run first. An index of -1 means the combo is empty.
void CheckoutDialog::pickModule() {
    checkout_.reset();
    ButtonRepetir->setEnabled(false);
    const int i = ComboModulo->currentIndex();
    if (i < 0 || i >= static_cast<int>(modules_.size())) {
        Pontos->setRowCount(0);
        LabelEstado->setText(QStringLiteral("Nenhum módulo registrado."));
        ButtonIniciar->setEnabled(false);
        return;
    }
    checkout_ = std::make_unique<CommissioningCheckout>(parts_.table, parts_.commands,
                                                        parts_.health, parts_.clock,
                                                        modules_[static_cast<std::size_t>(i)]);
    ButtonIniciar->setEnabled(!checkout_->points().empty());
    LabelEstado->setText(checkout_->points().empty()
                             ? QStringLiteral("O módulo não tem saídas digitais.")
                             : QStringLiteral("%1 saídas serão ligadas e desligadas uma a uma.")
                                   .arg(checkout_->points().size()));
    Entradas->setRowCount(0);
    showPoints();
}

// Ignored without a module or while a run goes on. Without a "Sim" nothing starts. Non-empty rows
// mark the run as a repeat of the one that started at the previous startedAt.
void CheckoutDialog::begin(const std::vector<int>& rows) {
    if (!checkout_ || checkout_->running())
        return;
    if (!confirm_(kWarning.arg(checkout_->module().serial)))
        return;
    // A new run starts from the outputs as they are now.
    auto next = std::make_unique<CommissioningCheckout>(
        parts_.table, parts_.commands, parts_.health, parts_.clock, checkout_->module(), rows);
    if (!rows.empty())
        next->setRepeatOf(checkout_->startedAt());
    next->setAudit(parts_.audit);
    next->setWho(parts_.login);
    checkout_ = std::move(next);
    checkout_->start();
    // A run that does not start leaves the controls as they were.
    if (!checkout_->running()) {
        LabelEstado->setText(QStringLiteral("Nenhuma saída a verificar."));
        showPoints();
        return;
    }
    // A report is owed from here until finished runs.
    reportDue_ = true;
    ComboModulo->setEnabled(false);
    ButtonIniciar->setEnabled(false);
    ButtonRepetir->setEnabled(false);
    ButtonInterromper->setEnabled(true);
    ButtonInterromper->setFocus();
    pdfPath_.clear();
    csvPath_.clear();
    LabelEstado->setText(QStringLiteral("Verificação em andamento..."));
    showPoints();
    timer_->start();
}

// Only the restore check remains, so interrupting is disabled.
void CheckoutDialog::restoring() {
    ButtonInterromper->setEnabled(false);
    LabelEstado->setText(
        checkout_->interrupted()
            ? QStringLiteral("Verificação interrompida: as saídas voltam ao estado em que foram "
                             "encontradas; conferindo...")
            : QStringLiteral("Conferindo se as saídas ficaram como foram encontradas..."));
    showPoints();
}

// Switching is read before the step, to notice the step that ends it and show the restore message
// once.
void CheckoutDialog::stepCheckout() {
    if (!checkout_ || !checkout_->running())
        return;
    const bool wasSwitching = checkout_->switching();
    checkout_->step();
    if (checkout_->done())
        finished();
    else if (wasSwitching && !checkout_->switching())
        restoring();
    else
        showPoints();
}

// Rebuilds every item at each call. The current row reads "em teste...". Other rows show a result
// once they started, or once switching has ended. Results are green when OK and red otherwise, and
// a failed or unconfirmed restore is red.
void CheckoutDialog::showPoints() {
    if (!checkout_)
        return;
    const auto& points = checkout_->points();
    const bool began = checkout_->startedAt().isValid();
    const bool ended = began && !checkout_->switching();
    Pontos->setRowCount(static_cast<int>(points.size()));
    for (int r = 0; r < static_cast<int>(points.size()); ++r) {
        const CheckoutPoint& p = points[static_cast<std::size_t>(r)];
        const bool now = checkout_->current() == r;
        const bool shown = began && (p.started.isValid() || ended);
        const QString result = now     ? QStringLiteral("em teste...")
                               : shown ? checkoutResultText(p.result)
                                       : QString();
        const QStringList cells{p.io,
                                p.kind,
                                p.name,
                                p.foundRead,
                                result,
                                directionText(p.towards(QStringLiteral("ON")), ended),
                                directionText(p.towards(QStringLiteral("OFF")), ended),
                                restoreCheckText(p.restore)};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 4 && shown && !now)
                item->setForeground(p.result == CheckoutResult::Ok ? QColor(0x2E, 0x8B, 0x57)
                                                                   : QColor(0xC6, 0x28, 0x28));
            if (c == 7 &&
                (p.restore == RestoreCheck::Failed || p.restore == RestoreCheck::Unconfirmed))
                item->setForeground(QColor(0xC6, 0x28, 0x28));
            Pontos->setItem(r, c, item);
        }
    }
    const auto& changes = checkout_->inputChanges();
    Entradas->setRowCount(static_cast<int>(changes.size()));
    for (int r = 0; r < static_cast<int>(changes.size()); ++r) {
        const InputChange& c = changes[static_cast<std::size_t>(r)];
        const QStringList cells{parts_.formats.time(c.at.time()), c.io, c.name,
                                QStringLiteral("%1 → %2").arg(c.from, c.to)};
        for (int k = 0; k < cells.size(); ++k)
            Entradas->setItem(r, k, new QTableWidgetItem(cells[k]));
    }
}

void CheckoutDialog::finished() {
    timer_->stop();
    reportDue_ = false;
    showPoints();
    ComboModulo->setEnabled(true);
    ButtonIniciar->setEnabled(true);
    ButtonInterromper->setEnabled(false);
    ButtonRepetir->setEnabled(!checkout_->notOkRows().empty());
    // Files are named Verificacao_<serial>_<start time>, one name for both the PDF and the CSV.
    const QString stamp = checkout_->startedAt().toString(QStringLiteral("dd_MM_yy_HH_mm_ss"));
    const QString base =
        QDir(parts_.reportFolder)
            .filePath(QStringLiteral("Verificacao_%1_%2").arg(checkout_->module().serial, stamp));
    QDir().mkpath(parts_.reportFolder);
    QString error = saveCheckoutPdf(base + QStringLiteral(".pdf"),
                                    checkoutReport(*checkout_, parts_.login, parts_.formats));
    // A path is recorded only for a file that was saved. The PDF's error is shown first, and the
    // CSV's only when the PDF saved.
    if (error.isEmpty())
        pdfPath_ = base + QStringLiteral(".pdf");
    const QString csvError =
        saveCheckoutCsv(base + QStringLiteral(".csv"), *checkout_, parts_.login, parts_.formats);
    if (csvError.isEmpty())
        csvPath_ = base + QStringLiteral(".csv");
    if (error.isEmpty())
        error = csvError;
    const auto n = checkout_->counts();
    // The closing note warns when any output's restore failed or was not confirmed.
    const bool allBack = n.restoreFailed + n.restoreUnconfirmed == 0;
    QString how = checkout_->interrupted()
                      ? QStringLiteral("Verificação interrompida.")
                      : QStringLiteral("Verificação concluída: %1 OK, %2 sem retorno, %3 não "
                                       "testadas.")
                            .arg(n.ok)
                            .arg(n.noReturn)
                            .arg(n.notTested);
    how += allBack ? QStringLiteral(" As saídas estão como foram encontradas.")
                   : QStringLiteral(" ATENÇÃO: restauração não conferida em %1 saídas.")
                         .arg(n.restoreFailed + n.restoreUnconfirmed);
    LabelEstado->setText(error.isEmpty()
                             ? how + QStringLiteral(" Relatório salvo em %1 (.pdf e .csv).")
                                         .arg(QDir::toNativeSeparators(base))
                             : how + ' ' + error);
}

} // namespace telvara
