/*
 * Builds the audit dialog and runs reading and checking away from the window's thread. filter and
 * verify gather their input on the window's thread and hand a job to run. run starts the single
 * worker thread and disables Filtrar and Verificar. The finishing part is queued back to the
 * window's thread, where it joins the worker, re-enables the buttons, fills the model or the
 * status label and emits loaded. Results pass between the two threads through shared pointers
 * captured by both parts.
 */
#include "audit/ui/FormAuditoria.h"

#include "audit/AuditReport.h"
#include "audit/ui/AuditTableModel.h"
#include "records/ui/ReportExport.h"
#include "ui/widgets/WindowPlacement.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

namespace telvara {

namespace {

// Sets the object name and returns the same pointer, so a widget can be created and named in one
// expression.
template <typename W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

FormAuditoria::FormAuditoria(AuditWindowParts parts, QWidget* parent)
    : QDialog(parent)
    , parts_(std::move(parts)) {
    setObjectName(QStringLiteral("FormAuditoria"));
    setWindowTitle(QStringLiteral("Auditoria"));
    resize(1100, 600);

    EditDe = named(new QLineEdit(this), "EditDe");
    EditAte = named(new QLineEdit(this), "EditAte");
    for (QLineEdit* e : {EditDe, EditAte}) {
        e->setPlaceholderText(QStringLiteral("dd/mm/aaaa"));
        e->setMaxLength(10);
        e->setFixedWidth(100);
    }
    ComboOrigem = named(new QComboBox(this), "ComboOrigem");
    // "todas" carries an empty string as its data, which filter passes on as an empty source,
    // meaning any.
    ComboOrigem->addItem(QStringLiteral("todas"), QString());
    for (const QString& s : auditSources())
        ComboOrigem->addItem(s, s);
    EditQuem = named(new QLineEdit(this), "EditQuem");
    EditPonto = named(new QLineEdit(this), "EditPonto");
    ButtonFiltrar = named(new QPushButton(QStringLiteral("Filtrar"), this), "ButtonFiltrar");

    Modelo = new AuditTableModel(parts_.formats, this);
    Tabela = named(new QTableView(this), "Tabela");
    Tabela->setAccessibleName(QStringLiteral("Registros da auditoria"));
    Tabela->setModel(Modelo);
    Tabela->setSelectionBehavior(QAbstractItemView::SelectRows);
    Tabela->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Tabela->verticalHeader()->hide();
    Tabela->horizontalHeader()->setStretchLastSection(true);
    Tabela->setWordWrap(false);

    LabelEstado = named(new QLabel(this), "LabelEstado");
    ButtonVerificar =
        named(new QPushButton(QStringLiteral("Verificar integridade"), this), "ButtonVerificar");
    ButtonCsv = named(new QPushButton(QStringLiteral("Exportar CSV"), this), "ButtonCsv");
    ButtonImprimir =
        named(new QPushButton(QStringLiteral("Imprimir / PDF"), this), "ButtonImprimir");
    ButtonFechar = named(new QPushButton(QStringLiteral("Fechar"), this), "ButtonFechar");
    // These buttons are kept from becoming the default when focused, so Enter in the dialog stays
    // with Filtrar.
    for (QPushButton* b : {ButtonVerificar, ButtonCsv, ButtonImprimir, ButtonFechar})
        b->setAutoDefault(false);
    ButtonFiltrar->setDefault(true);

    auto* filters = new QGridLayout;
    const std::pair<const char*, QWidget*> boxes[] = {{"De", EditDe},
                                                      {"Até", EditAte},
                                                      {"Origem", ComboOrigem},
                                                      {"Quem", EditQuem},
                                                      {"Ponto", EditPonto}};
    int c = 0;
    for (const auto& [text, box] : boxes) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setBuddy(box);
        box->setAccessibleName(label->text());
        filters->addWidget(label, 0, c);
        filters->addWidget(box, 1, c);
        ++c;
    }
    filters->addWidget(ButtonFiltrar, 1, c);
    // Column 4 holds Ponto, the last of the five boxes, so it takes the spare width. Filtrar sits
    // after it in column 5.
    filters->setColumnStretch(4, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LabelEstado, 1);
    for (QPushButton* b : {ButtonVerificar, ButtonCsv, ButtonImprimir, ButtonFechar})
        buttons->addWidget(b);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(Tabela, 1);
    layout->addLayout(buttons);

    connect(ButtonFiltrar, &QPushButton::clicked, this, &FormAuditoria::filter);
    for (QLineEdit* e : {EditDe, EditAte, EditQuem, EditPonto})
        connect(e, &QLineEdit::returnPressed, this, &FormAuditoria::filter);
    connect(ButtonVerificar, &QPushButton::clicked, this, &FormAuditoria::verify);
    connect(ButtonFechar, &QPushButton::clicked, this, &QDialog::close);
    // An empty result text is not shown, and nothing is shown when no showMsg was given.
    const auto tell = [this](const QString& text) {
        if (!text.isEmpty() && parts_.showMsg)
            parts_.showMsg(this, text);
    };
    connect(ButtonCsv, &QPushButton::clicked, this, [this, tell] {
        tell(exportShownCsv(*Tabela, parts_.exportFolder, QStringLiteral("Auditoria")));
    });
    connect(ButtonImprimir, &QPushButton::clicked, this, [this, tell] {
        QStringList shown;
        const std::pair<QString, QLineEdit*> edits[] = {{QStringLiteral("De"), EditDe},
                                                        {QStringLiteral("Até"), EditAte},
                                                        {QStringLiteral("Quem"), EditQuem},
                                                        {QStringLiteral("Ponto"), EditPonto}};
        for (const auto& [text, e] : edits)
            if (!e->text().trimmed().isEmpty())
                shown << QStringLiteral("%1 %2").arg(text, e->text().trimmed());
        if (!ComboOrigem->currentData().toString().isEmpty())
            shown << QStringLiteral("Origem %1").arg(ComboOrigem->currentText());
        tell(
            printShown(this, *Tabela, windowTitle(), 1,
                       shown.isEmpty() ? QStringLiteral("todos") : shown.join(QStringLiteral(", ")),
                       parts_.exportFolder, QStringLiteral("Auditoria")));
    });
}

// A running job captures `this`, so the window waits for it before its members are destroyed.
FormAuditoria::~FormAuditoria() {
    if (worker_.joinable())
        worker_.join();
}

void FormAuditoria::showEvent(QShowEvent* event) {
    centreOnScreenOnce(*this);
    QDialog::showEvent(event);
    // Every showing reloads the rows with the current filters.
    filter();
}

void FormAuditoria::run(std::function<void()> work, std::function<void()> done) {
    // Only one worker thread object exists. A previous thread is joined before the object is
    // reused, since assigning to a joinable std::thread terminates the program.
    if (worker_.joinable())
        worker_.join();
    ButtonFiltrar->setEnabled(false);
    ButtonVerificar->setEnabled(false);
    worker_ = std::thread([this, work = std::move(work), done = std::move(done)] {
        work();
        // The finishing part is posted to the window's thread, where widgets may be touched. By
        // the time it runs, work has already returned, so the join there only waits for the thread
        // to end.
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                if (worker_.joinable())
                    worker_.join();
                ButtonFiltrar->setEnabled(true);
                ButtonVerificar->setEnabled(true);
                done();
                emit loaded();
            },
            Qt::QueuedConnection);
    });
}

void FormAuditoria::filter() {
    AuditFilter f;
    // Each filled date box must parse with the locale formats. The first bad one stops the whole
    // filter, shows a message and puts focus on that box. An empty box leaves that end of the
    // period open.
    for (auto [edit, date] : {std::pair{EditDe, &f.from}, std::pair{EditAte, &f.to}}) {
        const QString text = edit->text().trimmed();
        if (text.isEmpty())
            continue;
        const auto parsed = parts_.formats.parseDate(text);
        if (!parsed) {
            LabelEstado->setText(QStringLiteral("Data inválida: use dd/mm/aaaa."));
            edit->setFocus();
            return;
        }
        *date = *parsed;
    }
    f.origem = ComboOrigem->currentData().toString();
    f.quem = EditQuem->text().trimmed();
    f.ponto = EditPonto->text().trimmed();
    // A missing or empty path function means the trail is not open, and nothing is read.
    const QString path = parts_.databasePath ? parts_.databasePath() : QString();
    if (path.isEmpty()) {
        LabelEstado->setText(QStringLiteral("A trilha de auditoria não está disponível."));
        return;
    }
    LabelEstado->setText(QStringLiteral("Lendo a auditoria..."));
    // The worker writes into these shared objects, and the finishing part reads them only after
    // the worker is done.
    auto rows = std::make_shared<std::vector<AuditRow>>();
    auto error = std::make_shared<QString>();
    run(
        [path, f, rows, error] {
            try {
                *rows = AuditTrail::query(path, f);
            } catch (const std::exception& e) {
                *error = QString::fromUtf8(e.what());
            }
        },
        [this, rows, error] {
            // The count is taken before the rows are moved into the model. When the query failed,
            // the rows stay empty, the table is cleared and the error text replaces the count.
            const std::size_t n = rows->size();
            Modelo->setRows(std::move(*rows));
            Tabela->resizeColumnsToContents();
            LabelEstado->setText(error->isEmpty() ? QStringLiteral("%1 registro(s).").arg(n)
                                                  : *error);
        });
}

void FormAuditoria::verify() {
    const QString path = parts_.databasePath ? parts_.databasePath() : QString();
    if (path.isEmpty()) {
        LabelEstado->setText(QStringLiteral("A trilha de auditoria não está disponível."));
        return;
    }
    LabelEstado->setText(QStringLiteral("Verificando a auditoria..."));
    auto check = std::make_shared<AuditCheck>();
    run(
        [path, check] {
            try {
                *check = AuditTrail::verify(path);
            } catch (const std::exception& e) {
                // A file that cannot be read is reported as a failed check, so the message box
                // below shows it as well as the label.
                check->ok = false;
                check->message = QString::fromUtf8(e.what());
            }
        },
        [this, check] {
            LabelEstado->setText(check->message);
            if (!check->ok && parts_.showMsg)
                parts_.showMsg(this, check->message);
        });
}

} // namespace telvara
