/*
 * Builds the trend window: a list of points grouped by module, a bar of range, live and export
 * controls, the chart, and labels for legend, cursor reading and status. Every change of time goes
 * through setSpan and every change of pens through itemChanged, and both end in requery, which
 * reads one trace per pen on a worker thread and, if no newer request was made meanwhile, stores
 * the traces in pens_ and calls draw. draw rebuilds every series and axis from pens_ each time.
 * filling_ is raised while the code itself writes to the list or the date editors, so their change
 * signals do not feed back into pen or span changes. A CSV export runs on the thread pool and
 * shares a cancel flag with the window through exportCancel_; its progress and end are posted back
 * to the window's thread.
 */
#include "history/ui/FormTendencias.h"

#include "history/PenTrace.h"
#include "history/Reduction.h"
#include "history/TrendExport.h"
#include "history/ui/TrendChartView.h"
#include "records/CsvWriter.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <map>
#include <memory>

namespace telvara {

namespace {

const QString kDateTimeFormat = QStringLiteral("dd/MM/yyyy HH:mm");
// The LL keeps the range products in 64 bits: 30 days is 30 * 24 * 3,600,000 = 2,592,000,000 ms,
// more than an int holds.
constexpr qint64 kHour = 3600LL * 1000;

// One entry of the period combo. The entries are added in this order, so the combo's index is the
// index into kRanges.
struct RangeChoice {
    const char* text;
    qint64 spanMs; // 0: from/to
};
// rangeChosen clamps the combo index to 0..5, that is, to these six entries; the clamp must change
// with their count. The zero span of the last entry is what enables the date editors.
const RangeChoice kRanges[] = {
    {"1 h", kHour},
    {"8 h", 8 * kHour},
    {"24 h", 24 * kHour},
    {"7 dias", 7 * 24 * kHour},
    {"30 dias", 30 * 24 * kHour},
    {"De/até", 0},
};

// Eight colours far apart from each other, also for the colour-blind.
const QColor kPenColors[TFormTendencias::kMaxPens] = {
    QColor(0, 114, 178), QColor(213, 94, 0),   QColor(0, 158, 115), QColor(204, 121, 167),
    QColor(230, 159, 0), QColor(86, 180, 233), QColor(0, 0, 0),     QColor(160, 40, 40),
};

// Each point item keeps the point's id at this role and its other fields at the next six roles.
// itemChanged reads them back in the order of HistoryPoint's aggregate initialiser to build a pen
// without another query.
constexpr int kPointRole = Qt::UserRole + 1;

} // namespace

template <typename R>
void TFormTendencias::inBackground(std::function<R()> work, std::function<void(R)> done) {
    // Counted up here and down only when the result arrives on the window's thread, so
    // readsRunning covers the whole read, including the wait in the queue.
    ++running_;
    // Lets the posted callback see whether the window was deleted while the work ran.
    QPointer<TFormTendencias> self(this);
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)] {
        // The result starts default-constructed, so when work throws, done still runs, with an
        // empty R: for example, an empty point list or an empty set of traces.
        auto result = std::make_shared<R>();
        try {
            *result = work();
        } catch (const std::exception&) {
            // A file that cannot be read shows as no history.
        }
        // Posted with a queued connection to the application object, so done runs in the main
        // thread's event loop, never on the pool thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result, done] {
                if (!self)
                    return;
                // Decremented before done, so a read that done starts is counted on top of the
                // right total.
                --self->running_;
                done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

// Qt::Window makes the form a top-level window of its own even when it has a parent.
TFormTendencias::TFormTendencias(TrendSources sources, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , sources_(std::move(sources)) {
    setWindowTitle(QStringLiteral("Tendências"));
    setObjectName(QStringLiteral("FormTendencias"));
    resize(1100, 640);

    EditFiltro = new QLineEdit(this);
    EditFiltro->setObjectName(QStringLiteral("EditFiltro"));
    EditFiltro->setPlaceholderText(QStringLiteral("Filtrar por nome"));
    EditFiltro->setAccessibleName(QStringLiteral("Filtrar por nome"));
    ListaPontos = new QTreeWidget(this);
    ListaPontos->setObjectName(QStringLiteral("ListaPontos"));
    ListaPontos->setHeaderLabels({QStringLiteral("Pontos")});
    ListaPontos->setAccessibleName(QStringLiteral("Pontos"));
    ListaPontos->setMinimumWidth(240);

    ComboPeriodo = new QComboBox(this);
    ComboPeriodo->setObjectName(QStringLiteral("ComboPeriodo"));
    ComboPeriodo->setAccessibleName(QStringLiteral("Período"));
    for (const RangeChoice& r : kRanges)
        ComboPeriodo->addItem(QString::fromUtf8(r.text));
    EditDe = new QDateTimeEdit(this);
    EditAte = new QDateTimeEdit(this);
    // Both editors stay disabled until "De/até" is chosen; rangeChosen enables them.
    for (QDateTimeEdit* e : {EditDe, EditAte}) {
        e->setDisplayFormat(kDateTimeFormat);
        e->setCalendarPopup(true);
        e->setEnabled(false);
    }
    EditDe->setObjectName(QStringLiteral("EditDe"));
    EditDe->setAccessibleName(QStringLiteral("De"));
    EditAte->setObjectName(QStringLiteral("EditAte"));
    EditAte->setAccessibleName(QStringLiteral("Até"));
    CheckAoVivo = new QCheckBox(QStringLiteral("Ao vivo"), this);
    CheckAoVivo->setObjectName(QStringLiteral("CheckAoVivo"));
    CheckAoVivo->setChecked(true);
    ButtonCsv = new QPushButton(QStringLiteral("Exportar CSV"), this);
    ButtonCsv->setObjectName(QStringLiteral("ButtonCsv"));
    ButtonPng = new QPushButton(QStringLiteral("Exportar PNG"), this);
    ButtonPng->setObjectName(QStringLiteral("ButtonPng"));
    BarraExportacao = new QProgressBar(this);
    BarraExportacao->setObjectName(QStringLiteral("BarraExportacao"));
    BarraExportacao->setAccessibleName(QStringLiteral("Progresso da exportação"));
    BarraExportacao->setRange(0, 100);
    BarraExportacao->setMaximumWidth(160);
    BarraExportacao->hide();
    ButtonCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    ButtonCancelar->setObjectName(QStringLiteral("ButtonCancelar"));
    ButtonCancelar->hide();

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    Grafico = new TrendChartView(chart_, this);
    Grafico->setObjectName(QStringLiteral("Grafico"));
    Grafico->setAccessibleName(QStringLiteral("Gráfico"));
    LabelLegenda = new QLabel(this);
    LabelLegenda->setObjectName(QStringLiteral("LabelLegenda"));
    LabelLegenda->setAccessibleName(QStringLiteral("Legenda"));
    LabelLegenda->setTextFormat(Qt::RichText);
    LabelLegenda->setWordWrap(true);
    LabelLegenda->hide();
    LabelCursor = new QLabel(this);
    LabelCursor->setObjectName(QStringLiteral("LabelCursor"));
    LabelCursor->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The reading never widens the window: what does not fit is cut with "...", the whole of it
    // in the tooltip.
    LabelCursor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelCursor->setMinimumWidth(0);
    LabelStatus = new QLabel(this);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));

    auto* left = new QVBoxLayout;
    left->addWidget(EditFiltro);
    left->addWidget(ListaPontos, 1);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Período:"), this));
    bar->addWidget(ComboPeriodo);
    bar->addWidget(new QLabel(QStringLiteral("De:"), this));
    bar->addWidget(EditDe);
    bar->addWidget(new QLabel(QStringLiteral("Até:"), this));
    bar->addWidget(EditAte);
    bar->addWidget(CheckAoVivo);
    bar->addStretch(1);
    bar->addWidget(ButtonCsv);
    bar->addWidget(ButtonPng);
    bar->addWidget(BarraExportacao);
    bar->addWidget(ButtonCancelar);
    auto* right = new QVBoxLayout;
    right->addLayout(bar);
    right->addWidget(Grafico, 1);
    right->addWidget(LabelLegenda);
    right->addWidget(LabelCursor);
    right->addWidget(LabelStatus);
    auto* root = new QHBoxLayout(this);
    root->addLayout(left);
    root->addLayout(right, 1);

    // Started in showEvent; liveTick ignores ticks while live is off or the window is hidden.
    live_ = new QTimer(this);
    live_->setInterval(1000);
    connect(live_, &QTimer::timeout, this, &TFormTendencias::liveTick);

    connect(EditFiltro, &QLineEdit::textChanged, this, &TFormTendencias::applyFilter);
    connect(ListaPontos, &QTreeWidget::itemChanged, this, &TFormTendencias::itemChanged);
    // Chosen, not changed: the range already selected, picked again after a zoom, shows again.
    connect(ComboPeriodo, &QComboBox::activated, this, &TFormTendencias::rangeChosen);
    // Only the user's edits, made while "De/até" enables the editors, set the span. setSpan writes
    // both editors under filling_, so its own writes do not come back here.
    for (QDateTimeEdit* e : {EditDe, EditAte})
        connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] {
            if (filling_ || !EditDe->isEnabled())
                return;
            setSpan(EditDe->dateTime().toMSecsSinceEpoch(),
                    EditAte->dateTime().toMSecsSinceEpoch());
        });
    // Only turning live on acts: it returns to the chosen range ending now. Turning it off keeps
    // the span shown.
    connect(CheckAoVivo, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            rangeChosen();
    });
    connect(Grafico, &TrendChartView::spanChanged, this, [this](qint64 a, qint64 b) {
        // Zooming or moving looks at a moment that no longer follows the present.
        CheckAoVivo->setChecked(false);
        setSpan(a, b);
    });
    connect(Grafico, &TrendChartView::cursorMoved, this, &TFormTendencias::cursorAt);
    connect(ButtonCsv, &QPushButton::clicked, this, &TFormTendencias::exportCsv);
    connect(ButtonPng, &QPushButton::clicked, this, &TFormTendencias::exportPng);
    // Only raises the flag; the worker sees it between pages, and the controls are reset in
    // exportEnded when the worker reports back.
    connect(ButtonCancelar, &QPushButton::clicked, this, [this] {
        if (exportCancel_)
            *exportCancel_ = true;
        LabelStatus->setText(QStringLiteral("Cancelando a exportação..."));
    });

    // Sets the first span: index 0, the last hour ending now. With no pens yet, requery goes
    // straight to draw, which shows the empty chart with its prompt title.
    rangeChosen();
}

// A running export stops at its next page. Its posted callbacks then find the window gone and are
// dropped, and the shared flag outlives the window.
TFormTendencias::~TFormTendencias() {
    if (exportCancel_)
        *exportCancel_ = true;
}

qint64 TFormTendencias::shownFromMs() const {
    return from_;
}
qint64 TFormTendencias::shownToMs() const {
    return to_;
}

// In pen order, as draw last counted them.
std::vector<int> TFormTendencias::drawnPoints() const {
    std::vector<int> n;
    for (const Pen& p : pens_)
        n.push_back(p.drawn);
    return n;
}

// The point list is read again each time the window is shown, so points recorded since the last
// showing appear.
void TFormTendencias::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadPoints();
    live_->start();
}

// With no database yet, the list is left as it is.
void TFormTendencias::loadPoints() {
    const QString db = sources_.database();
    if (db.isEmpty())
        return;
    inBackground<std::vector<HistoryPoint>>(
        [db] { return HistoryQuery(db).points(); },
        [this](std::vector<HistoryPoint> points) { showPoints(std::move(points)); });
}

// The ids of the current pens are remembered so that their items come back checked after the
// reload. filling_ keeps these setCheckState calls from reaching itemChanged and adding or
// removing pens.
void TFormTendencias::showPoints(std::vector<HistoryPoint> points) {
    filling_ = true;
    std::map<qint64, bool> checked;
    for (const Pen& p : pens_)
        checked[p.point.id] = true;
    ListaPontos->clear();
    std::map<QString, QTreeWidgetItem*> modules;
    for (const HistoryPoint& p : points) {
        // The first point of each serial creates the module row, with that point's model; later
        // points of the serial join it.
        QTreeWidgetItem*& module = modules[p.serial];
        if (!module) {
            module = new QTreeWidgetItem(ListaPontos,
                                         {QStringLiteral("Módulo %1 (%2)").arg(p.serial, p.model)});
            // A module row is only enabled: it cannot be checked or selected.
            module->setFlags(Qt::ItemIsEnabled);
            module->setExpanded(true);
        }
        auto* item = new QTreeWidgetItem(module, {penName(p)});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, checked.count(p.id) ? Qt::Checked : Qt::Unchecked);
        item->setData(0, kPointRole, QVariant::fromValue(p.id));
        item->setData(0, kPointRole + 1, p.serial);
        item->setData(0, kPointRole + 2, p.io);
        item->setData(0, kPointRole + 3, p.digital);
        item->setData(0, kPointRole + 4, p.name);
        item->setData(0, kPointRole + 5, p.unit);
        item->setData(0, kPointRole + 6, p.model);
    }
    filling_ = false;
    // Applies the current filter text to the new items.
    applyFilter();
}

// Used for the legend and the series names, where pens of different modules must be told apart.
// The cursor reading uses penName alone.
QString TFormTendencias::fullName(const HistoryPoint& p) const {
    return QStringLiteral("%1 %2").arg(p.serial, penName(p));
}

// For example, an analog point on io 3 named "Pressão" with unit "bar" reads "E/S 3 (analógica) -
// Pressão [bar]"; a digital point never shows a unit.
QString TFormTendencias::penName(const HistoryPoint& p) const {
    // A point without a name still says what it is.
    QString text = QStringLiteral("E/S %1 (%2)")
                       .arg(p.io)
                       .arg(p.digital ? QStringLiteral("digital") : QStringLiteral("analógica"));
    if (!p.name.isEmpty())
        text += QStringLiteral(" - ") + p.name;
    if (!p.unit.isEmpty() && !p.digital)
        text += QStringLiteral(" [%1]").arg(p.unit);
    return text;
}

// The filter is a trimmed, case-insensitive substring. When it matches a module's text, all of
// that module's points show. A module with no point shown is hidden, and an empty filter shows
// everything.
void TFormTendencias::applyFilter() {
    const QString f = EditFiltro->text().trimmed();
    for (int m = 0; m < ListaPontos->topLevelItemCount(); ++m) {
        QTreeWidgetItem* module = ListaPontos->topLevelItem(m);
        bool any = false;
        for (int c = 0; c < module->childCount(); ++c) {
            QTreeWidgetItem* item = module->child(c);
            const bool shown = f.isEmpty() || item->text(0).contains(f, Qt::CaseInsensitive) ||
                               module->text(0).contains(f, Qt::CaseInsensitive);
            item->setHidden(!shown);
            any = any || shown;
        }
        module->setHidden(!any);
    }
}

void TFormTendencias::itemChanged(QTreeWidgetItem* item) {
    // Ignores changes made by the code itself and any change on a module row.
    if (filling_ || !item->parent())
        return;
    const qint64 id = item->data(0, kPointRole).toLongLong();
    const auto it =
        std::find_if(pens_.begin(), pens_.end(), [id](const Pen& p) { return p.point.id == id; });
    if (item->checkState(0) == Qt::Checked) {
        // itemChanged also fires for changes other than the check state; a checked point that
        // already has a pen adds nothing.
        if (it != pens_.end())
            return;
        // The item is unchecked under filling_, so this call does not come back to itemChanged.
        if (pens_.size() >= static_cast<std::size_t>(kMaxPens)) {
            filling_ = true;
            item->setCheckState(0, Qt::Unchecked);
            filling_ = false;
            LabelStatus->setText(QStringLiteral("No máximo %1 penas no gráfico.").arg(kMaxPens));
            return;
        }
        // The first colour no pen uses.
        QColor color = kPenColors[0];
        for (const QColor& c : kPenColors)
            if (std::none_of(pens_.begin(), pens_.end(),
                             [&](const Pen& p) { return p.color == c; })) {
                color = c;
                break;
            }
        HistoryPoint p{id,
                       item->data(0, kPointRole + 1).toString(),
                       item->data(0, kPointRole + 2).toInt(),
                       item->data(0, kPointRole + 3).toBool(),
                       item->data(0, kPointRole + 4).toString(),
                       item->data(0, kPointRole + 5).toString(),
                       item->data(0, kPointRole + 6).toString()};
        // The trace starts empty; the requery below fills it.
        pens_.push_back(Pen{std::move(p), color, {}});
    } else {
        if (it == pens_.end())
            return;
        pens_.erase(it);
    }
    // Clears any earlier "No máximo" message.
    LabelStatus->clear();
    requery();
}

void TFormTendencias::rangeChosen() {
    // The clamp also covers index -1, which the combo reports when nothing is selected.
    const RangeChoice& r = kRanges[std::clamp(ComboPeriodo->currentIndex(), 0, 5)];
    const bool fromTo = r.spanMs == 0;
    EditDe->setEnabled(fromTo);
    EditAte->setEnabled(fromTo);
    // A fixed from/to interval cannot follow the present, so live mode is turned off and the span
    // comes from the editors.
    if (fromTo) {
        CheckAoVivo->setChecked(false);
        setSpan(EditDe->dateTime().toMSecsSinceEpoch(), EditAte->dateTime().toMSecsSinceEpoch());
        return;
    }
    // For example, "8 h" at 14:00 shows 06:00 to 14:00 by the window's clock.
    const qint64 now = sources_.clock.now().toMSecsSinceEpoch();
    setSpan(now - r.spanMs, now);
}

void TFormTendencias::setSpan(qint64 fromMs, qint64 toMs) {
    from_ = fromMs;
    // The span is at least one second: from 10:00:00 and to 09:00:00 give 10:00:00 to 10:00:01.
    to_ = std::max(toMs, fromMs + 1000);
    Grafico->setTimeSpan(from_, to_);
    filling_ = true;
    EditDe->setDateTime(QDateTime::fromMSecsSinceEpoch(from_));
    EditAte->setDateTime(QDateTime::fromMSecsSinceEpoch(to_));
    filling_ = false;
    // Every change of span reads the pens' traces again.
    requery();
}

void TFormTendencias::liveTick() {
    if (!CheckAoVivo->isChecked() || !isVisible())
        return;
    // Live mode keeps the span's length and slides its end to now.
    const qint64 span = to_ - from_;
    const qint64 now = sources_.clock.now().toMSecsSinceEpoch();
    // Over a long range the present moves a pixel column in minutes: redrawing every second
    // would read and draw the same picture again.
    const qint64 column =
        span > 8 * kHour ? span / std::max(100, static_cast<int>(chart_->plotArea().width())) : 0;
    // When now falls before to_ (for example, when the clock is set back), the span still moves.
    if (now >= to_ && now - to_ < column)
        return;
    setSpan(now - span, now);
}

void TFormTendencias::requery() {
    const QString db = sources_.database();
    // Bumped on every call, the early return included, so a read still running is discarded when
    // it arrives.
    const int generation = ++generation_;
    if (db.isEmpty() || pens_.empty()) {
        for (Pen& p : pens_)
            p.trace = {};
        draw();
        return;
    }
    // Everything the worker needs is copied by value: the lambda runs on a pool thread and touches
    // neither the window nor pens_.
    std::vector<HistoryPoint> points;
    std::vector<qint64> ids;
    for (const Pen& p : pens_) {
        points.push_back(p.point);
        ids.push_back(p.point.id);
    }
    const qint64 from = from_, to = to_;
    const qint64 now = sources_.clock.now().toMSecsSinceEpoch();
    // The trace is reduced to this many columns, at least 100 even before the plot has a width.
    const int columns = std::max(100, static_cast<int>(chart_->plotArea().width()));
    using Result = std::vector<Trace>;
    inBackground<Result>(
        [db, points, from, to, columns, now] {
            HistoryQuery q(db);
            Result r;
            for (const HistoryPoint& p : points)
                r.push_back(q.trace(p, from, to, columns, now));
            return r;
        },
        [this, generation, ids](Result r) {
            // A failed read returns an empty vector, which fails the size check, so the traces
            // drawn before stay.
            if (generation != generation_ || r.size() != ids.size())
                return; // a newer request is on its way
            // Each trace is stored by position, and only where that position still holds the pen
            // it was read for.
            for (std::size_t i = 0; i < ids.size() && i < pens_.size(); ++i)
                if (pens_[i].point.id == ids[i])
                    pens_[i].trace = std::move(r[i]);
            draw();
        });
}

namespace {

// A digital pen's lane: its OFF and ON levels, apart from every other digital pen's.
constexpr double kLaneStep = 1.5;

// A square in the colour, as rich text for the legend label and the axis titles.
QString square(const QColor& c) {
    return QStringLiteral("<span style=\"color:%1\">&#9632;</span>").arg(c.name());
}

} // namespace

void TFormTendencias::draw() {
    chart_->removeAllSeries();
    // The chart gives up an axis it removes without deleting it.
    for (QAbstractAxis* a : chart_->axes()) {
        chart_->removeAxis(a);
        delete a;
    }
    auto* time = new QDateTimeAxis;
    const qint64 span = to_ - from_;
    // Spans up to 24 h label the time alone; longer spans add day and month.
    time->setFormat(span <= 24 * kHour ? QStringLiteral("HH:mm:ss")
                                       : QStringLiteral("dd/MM HH:mm"));
    time->setTitleText(QStringLiteral("Hora"));
    time->setTickCount(7);
    time->setRange(QDateTime::fromMSecsSinceEpoch(from_), QDateTime::fromMSecsSinceEpoch(to_));
    chart_->addAxis(time, Qt::AlignBottom);
    chart_->setTitle(pens_.empty() ? QStringLiteral("Escolha até %1 pontos na lista").arg(kMaxPens)
                                   : QString());

    // One value axis is shared by all analog pens with the same unit text; its range is the union
    // of their values.
    struct UnitAxis {
        QValueAxis* axis = nullptr;
        // The sentinels make the first value replace both; a unit whose pens have no value keeps
        // lo > hi.
        double lo = 1e300, hi = -1e300;
        QString marks; // the squares of its pens' colours
    };
    std::map<QString, UnitAxis> unitAxes;
    QCategoryAxis* onOff = nullptr;
    const int lanes = static_cast<int>(
        std::count_if(pens_.begin(), pens_.end(), [](const Pen& p) { return p.point.digital; }));
    int lane = 0;
    // Each new axis goes to the other side: the first on the left, the second on the right, and so
    // on.
    int sides = 0;
    QStringList legend;
    const qint64 now = sources_.clock.now().toMSecsSinceEpoch();
    for (std::size_t k = 0; k < pens_.size(); ++k) {
        Pen& pen = pens_[k];
        const int number = static_cast<int>(k) + 1;
        // An entry is never broken inside (after "E/" or "-" neither), only between entries.
        legend << QStringLiteral("%1&nbsp;%2.&nbsp;%3")
                      .arg(square(pen.color))
                      .arg(number)
                      .arg(fullName(pen.point)
                               .toHtmlEscaped()
                               .replace(QLatin1Char(' '), QStringLiteral("&nbsp;"))
                               .replace(QLatin1Char('/'), QStringLiteral("/&#8288;"))
                               .replace(QLatin1Char('-'), QStringLiteral("-&#8288;")));
        // One series a piece: a gap is no line.
        const auto pieces = tracePieces(pen.trace, pen.point.digital, from_, to_, now);
        const double base = pen.point.digital ? lane * kLaneStep : 0;
        pen.drawn = 0;
        std::vector<QLineSeries*> series;
        double lo = 1e300, hi = -1e300;
        // A pen with no pieces still gets one empty series, so its axis is still created and its
        // numbering still holds.
        for (const auto& piece : pieces.empty() ? std::vector<std::vector<TimeValue>>(1) : pieces) {
            auto* s = new QLineSeries;
            s->setName(fullName(pen.point));
            QPen line(pen.color);
            line.setWidthF(1.5);
            s->setPen(line);
            QList<QPointF> corners;
            corners.reserve(static_cast<qsizetype>(piece.size()));
            for (const TimeValue& v : piece) {
                // Digital values are raised to their lane. lo and hi take the raw value, and only
                // analog axes use them.
                corners.append(QPointF(static_cast<double>(v.ms), base + v.value));
                lo = std::min(lo, v.value);
                hi = std::max(hi, v.value);
            }
            // The count adds up the corners over all pieces, as drawnPoints reports them.
            pen.drawn += static_cast<int>(corners.size());
            // A value alone between two gaps is no line: it shows as a dot.
            if (corners.size() == 1) {
                s->setPointsVisible(true);
                s->setMarkerSize(4);
            }
            s->replace(corners);
            chart_->addSeries(s);
            s->attachAxis(time);
            series.push_back(s);
        }
        if (pen.point.digital) {
            // The ON/OFF axis is made once, at the first digital pen, with the labels of every
            // digital pen. j + 1 is the pen's place in pens_, the same number the legend gives.
            if (!onOff) {
                onOff = new QCategoryAxis;
                onOff->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
                onOff->setStartValue(-0.2);
                // Labels must differ: each lane's carry its pen's number from the legend.
                int l = 0;
                for (std::size_t j = 0; j < pens_.size(); ++j) {
                    if (!pens_[j].point.digital)
                        continue;
                    onOff->append(QStringLiteral("%1: OFF").arg(j + 1), l * kLaneStep);
                    onOff->append(QStringLiteral("%1: ON").arg(j + 1), l * kLaneStep + 1);
                    ++l;
                }
                // With two digital pens, for example, the range is -0.2 to 1.5 + 1.2 = 2.7.
                onOff->setRange(-0.2, (lanes - 1) * kLaneStep + 1.2);
                onOff->setTitleText(QStringLiteral("ON/OFF"));
                chart_->addAxis(onOff, sides++ % 2 ? Qt::AlignRight : Qt::AlignLeft);
            }
            for (QLineSeries* s : series)
                s->attachAxis(onOff);
            ++lane;
            continue;
        }
        // Pens with an empty unit share one axis titled "Valor".
        UnitAxis& u = unitAxes[pen.point.unit];
        if (!u.axis) {
            u.axis = new QValueAxis;
            // The axis in its first pen's colour; its title carries the marks of all its pens.
            u.axis->setLinePenColor(pen.color);
            u.axis->setLabelsColor(pen.color);
            u.axis->setTitleBrush(pen.color);
            chart_->addAxis(u.axis, sides++ % 2 ? Qt::AlignRight : Qt::AlignLeft);
        }
        u.marks += square(pen.color);
        u.lo = std::min(u.lo, lo);
        u.hi = std::max(u.hi, hi);
        for (QLineSeries* s : series)
            s->attachAxis(u.axis);
    }
    for (auto& [unit, u] : unitAxes) {
        double lo = u.lo, hi = u.hi;
        // A unit axis with no values shows 0 to 1.
        if (lo > hi) {
            lo = 0;
            hi = 1;
        }
        // 5% of the range on each side, or 1 when the values are flat: lo = hi = 20 gives 19 to
        // 21, and 0 to 100 gives -5 to 105 before nice numbers round it.
        const double margin = hi > lo ? (hi - lo) * 0.05 : 1;
        u.axis->setRange(lo - margin, hi + margin);
        u.axis->applyNiceNumbers();
        u.axis->setTitleText(u.marks + QLatin1Char(' ') +
                             (unit.isEmpty() ? QStringLiteral("Valor") : unit.toHtmlEscaped()));
    }
    // The chart's own legend cuts long names; the list under the chart wraps instead.
    chart_->legend()->setVisible(false);
    LabelLegenda->setText(legend.join(QStringLiteral(" &nbsp; ")));
    LabelLegenda->setVisible(!pens_.empty());
    Grafico->readCursorAgain();
}

QString TFormTendencias::valueText(const Pen& pen, double v) const {
    if (pen.point.digital)
        return v != 0 ? QStringLiteral("ON") : QStringLiteral("OFF");
    // Analog values show two decimals in the workstation's format.
    return sources_.formats.fixed(v, 2);
}

// The reading lists the cursor's date and time, then each pen's value there, or "sem dados" where
// the trace has none.
void TFormTendencias::cursorAt(qint64 ms) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    QStringList parts{sources_.formats.date(t.date()) + QLatin1Char(' ') +
                      sources_.formats.time(t.time())};
    for (const Pen& pen : pens_) {
        const auto v = valueAt(pen.trace, ms);
        QString value = QStringLiteral("sem dados");
        if (v) {
            value = valueText(pen, *v);
            if (!pen.point.digital && !pen.point.unit.isEmpty())
                value += QLatin1Char(' ') + pen.point.unit;
        }
        parts << QStringLiteral("%1: %2").arg(penName(pen.point), value);
    }
    const QString reading = parts.join(QStringLiteral("   "));
    LabelCursor->setToolTip(reading);
    // The visible text is cut to the label's width less 4 pixels; the full reading stays in the
    // tooltip.
    LabelCursor->setText(LabelCursor->fontMetrics().elidedText(
        reading, Qt::ElideRight, std::max(0, LabelCursor->width() - 4)));
}

QString TFormTendencias::exportPath(const QString& suffix) const {
    // Creates the export folder if needed; its result is not checked, so a failure shows when the
    // file is written.
    QDir().mkpath(sources_.exportFolder);
    // The stamp runs from the day down to the second, in the order
    // day_month_year_hour_minute_second.
    const QString stamp = sources_.clock.now().toString(QStringLiteral("dd_MM_yy_HH_mm_ss"));
    return QDir(sources_.exportFolder).filePath(QStringLiteral("Tendencias_") + stamp + suffix);
}

void TFormTendencias::exportCsv() {
    const QString db = sources_.database();
    if (exportCancel_)
        return; // one at a time: the button is off meanwhile
    if (pens_.empty() || db.isEmpty()) {
        LabelStatus->setText(QStringLiteral("Escolha ao menos um ponto para exportar."));
        return;
    }
    // The export covers the pens and span at the moment of the click; later zooms or pen changes
    // do not reach it.
    TrendExportRequest request;
    request.database = db;
    for (const Pen& p : pens_)
        request.points.push_back(p.point);
    request.fromMs = from_;
    request.toMs = to_;
    request.formats = sources_.formats;
    request.path = exportPath(QStringLiteral(".csv"));
    // Held by both the window and the worker, so either one can drop its reference first.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    exportCancel_ = cancel;
    ButtonCsv->setEnabled(false);
    BarraExportacao->setValue(0);
    BarraExportacao->show();
    ButtonCancelar->show();
    LabelStatus->setText(QStringLiteral("Exportando CSV..."));
    QPointer<TFormTendencias> self(this);
    // Posts work to the window's thread and drops it if the window has been deleted meanwhile.
    auto toWindow = [self](std::function<void(TFormTendencias&)> f) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, f = std::move(f)] {
                if (self)
                    f(*self);
            },
            Qt::QueuedConnection);
    };
    QThreadPool::globalInstance()->start([request, cancel, toWindow] {
        // The progress callback captures toWindow by reference, which holds because exportTrendCsv
        // calls it only while it runs.
        const TrendExportResult r = exportTrendCsv(request, *cancel, [&](int percent) {
            toWindow([percent](TFormTendencias& w) { w.BarraExportacao->setValue(percent); });
        });
        toWindow([r, path = request.path](TFormTendencias& w) { w.exportEnded(r, path); });
    });
}

void TFormTendencias::exportEnded(const TrendExportResult& r, const QString& path) {
    // Clears exporting() and allows the next export.
    exportCancel_.reset();
    ButtonCsv->setEnabled(true);
    BarraExportacao->hide();
    ButtonCancelar->hide();
    switch (r.outcome) {
    case TrendExportResult::Outcome::Done:
        // Only a finished export becomes lastCsv_.
        lastCsv_ = path;
        LabelStatus->setText(QStringLiteral("CSV gravado em %1").arg(path));
        break;
    case TrendExportResult::Outcome::Cancelled:
        LabelStatus->setText(QStringLiteral("Exportação cancelada; nenhum arquivo gravado."));
        break;
    case TrendExportResult::Outcome::Failed:
        // The exporter's reason is shown as it comes.
        LabelStatus->setText(r.error);
        break;
    }
}

// Runs on the window's thread; no progress bar or cancel is involved.
void TFormTendencias::exportPng() {
    const QString path = exportPath(QStringLiteral(".png"));
    if (Grafico->picture().save(path, "PNG")) {
        // lastPng_ changes only when the save succeeds.
        lastPng_ = path;
        LabelStatus->setText(QStringLiteral("Imagem gravada em %1").arg(path));
    } else {
        LabelStatus->setText(QStringLiteral("Não foi possível gravar %1").arg(path));
    }
}

} // namespace telvara
