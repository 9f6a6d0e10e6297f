#include "history/ui/FormTendencias.h"

#include "history/Reduction.h"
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
constexpr qint64 kHour = 3600LL * 1000;

struct RangeChoice {
    const char* text;
    qint64 spanMs; // 0: from/to
};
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

constexpr int kPointRole = Qt::UserRole + 1;

} // namespace

template <typename R>
void TFormTendencias::inBackground(std::function<R()> work, std::function<void(R)> done) {
    ++running_;
    QPointer<TFormTendencias> self(this);
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)] {
        auto result = std::make_shared<R>();
        try {
            *result = work();
        } catch (const std::exception&) {
            // A file that cannot be read shows as no history.
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result, done] {
                if (!self)
                    return;
                --self->running_;
                done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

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

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    Grafico = new TrendChartView(chart_, this);
    Grafico->setObjectName(QStringLiteral("Grafico"));
    Grafico->setAccessibleName(QStringLiteral("Gráfico"));
    LabelCursor = new QLabel(this);
    LabelCursor->setObjectName(QStringLiteral("LabelCursor"));
    LabelCursor->setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    auto* right = new QVBoxLayout;
    right->addLayout(bar);
    right->addWidget(Grafico, 1);
    right->addWidget(LabelCursor);
    right->addWidget(LabelStatus);
    auto* root = new QHBoxLayout(this);
    root->addLayout(left);
    root->addLayout(right, 1);

    live_ = new QTimer(this);
    live_->setInterval(1000);
    connect(live_, &QTimer::timeout, this, &TFormTendencias::liveTick);

    connect(EditFiltro, &QLineEdit::textChanged, this, &TFormTendencias::applyFilter);
    connect(ListaPontos, &QTreeWidget::itemChanged, this, &TFormTendencias::itemChanged);
    connect(ComboPeriodo, &QComboBox::currentIndexChanged, this, &TFormTendencias::rangeChosen);
    for (QDateTimeEdit* e : {EditDe, EditAte})
        connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] {
            if (filling_ || !EditDe->isEnabled())
                return;
            setSpan(EditDe->dateTime().toMSecsSinceEpoch(),
                    EditAte->dateTime().toMSecsSinceEpoch());
        });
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

    rangeChosen();
}

TFormTendencias::~TFormTendencias() = default;

qint64 TFormTendencias::shownFromMs() const {
    return from_;
}
qint64 TFormTendencias::shownToMs() const {
    return to_;
}

std::vector<int> TFormTendencias::drawnPoints() const {
    std::vector<int> n;
    for (QAbstractSeries* s : chart_->series())
        n.push_back(static_cast<int>(static_cast<QLineSeries*>(s)->count()));
    return n;
}

void TFormTendencias::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadPoints();
    live_->start();
}

void TFormTendencias::loadPoints() {
    const QString db = sources_.database();
    if (db.isEmpty())
        return;
    inBackground<std::vector<HistoryPoint>>(
        [db] { return HistoryQuery(db).points(); },
        [this](std::vector<HistoryPoint> points) { showPoints(std::move(points)); });
}

void TFormTendencias::showPoints(std::vector<HistoryPoint> points) {
    filling_ = true;
    std::map<qint64, bool> checked;
    for (const Pen& p : pens_)
        checked[p.point.id] = true;
    ListaPontos->clear();
    std::map<QString, QTreeWidgetItem*> modules;
    for (const HistoryPoint& p : points) {
        QTreeWidgetItem*& module = modules[p.serial];
        if (!module) {
            module = new QTreeWidgetItem(ListaPontos,
                                         {QStringLiteral("Módulo %1 (%2)").arg(p.serial, p.model)});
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
    applyFilter();
}

QString TFormTendencias::penName(const HistoryPoint& p) const {
    QString text = QStringLiteral("E/S %1").arg(p.io);
    if (!p.name.isEmpty())
        text += QStringLiteral(" - ") + p.name;
    if (!p.unit.isEmpty() && !p.digital)
        text += QStringLiteral(" [%1]").arg(p.unit);
    return text;
}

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
    if (filling_ || !item->parent())
        return;
    const qint64 id = item->data(0, kPointRole).toLongLong();
    const auto it =
        std::find_if(pens_.begin(), pens_.end(), [id](const Pen& p) { return p.point.id == id; });
    if (item->checkState(0) == Qt::Checked) {
        if (it != pens_.end())
            return;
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
        pens_.push_back(Pen{std::move(p), color, {}});
    } else {
        if (it == pens_.end())
            return;
        pens_.erase(it);
    }
    LabelStatus->clear();
    requery();
}

void TFormTendencias::rangeChosen() {
    const RangeChoice& r = kRanges[std::clamp(ComboPeriodo->currentIndex(), 0, 5)];
    const bool fromTo = r.spanMs == 0;
    EditDe->setEnabled(fromTo);
    EditAte->setEnabled(fromTo);
    if (fromTo) {
        CheckAoVivo->setChecked(false);
        setSpan(EditDe->dateTime().toMSecsSinceEpoch(), EditAte->dateTime().toMSecsSinceEpoch());
        return;
    }
    const qint64 now = sources_.clock.now().toMSecsSinceEpoch();
    setSpan(now - r.spanMs, now);
}

void TFormTendencias::setSpan(qint64 fromMs, qint64 toMs) {
    from_ = fromMs;
    to_ = std::max(toMs, fromMs + 1000);
    Grafico->setTimeSpan(from_, to_);
    filling_ = true;
    EditDe->setDateTime(QDateTime::fromMSecsSinceEpoch(from_));
    EditAte->setDateTime(QDateTime::fromMSecsSinceEpoch(to_));
    filling_ = false;
    requery();
}

void TFormTendencias::liveTick() {
    if (!CheckAoVivo->isChecked() || !isVisible())
        return;
    const qint64 span = to_ - from_;
    const qint64 now = sources_.clock.now().toMSecsSinceEpoch();
    setSpan(now - span, now);
}

void TFormTendencias::requery() {
    const QString db = sources_.database();
    const int generation = ++generation_;
    if (db.isEmpty() || pens_.empty()) {
        for (Pen& p : pens_)
            p.data.clear();
        draw();
        return;
    }
    std::vector<qint64> ids;
    for (const Pen& p : pens_)
        ids.push_back(p.point.id);
    const qint64 from = from_, to = to_;
    const int columns = std::max(100, static_cast<int>(chart_->plotArea().width()));
    using Result = std::vector<std::vector<TimeValue>>;
    inBackground<Result>(
        [db, ids, from, to, columns] {
            HistoryQuery q(db);
            Result r;
            for (qint64 id : ids)
                r.push_back(q.drawable(id, from, to, columns));
            return r;
        },
        [this, generation, ids](Result r) {
            if (generation != generation_ || r.size() != ids.size())
                return; // a newer request is on its way
            for (std::size_t i = 0; i < ids.size() && i < pens_.size(); ++i)
                if (pens_[i].point.id == ids[i])
                    pens_[i].data = std::move(r[i]);
            draw();
        });
}

void TFormTendencias::draw() {
    chart_->removeAllSeries();
    // The chart gives up an axis it removes without deleting it.
    for (QAbstractAxis* a : chart_->axes()) {
        chart_->removeAxis(a);
        delete a;
    }
    auto* time = new QDateTimeAxis;
    const qint64 span = to_ - from_;
    time->setFormat(span <= 24 * kHour ? QStringLiteral("HH:mm:ss")
                                       : QStringLiteral("dd/MM HH:mm"));
    time->setTitleText(QStringLiteral("Hora"));
    time->setTickCount(7);
    time->setRange(QDateTime::fromMSecsSinceEpoch(from_), QDateTime::fromMSecsSinceEpoch(to_));
    chart_->addAxis(time, Qt::AlignBottom);

    std::map<QString, QValueAxis*> unitAxes;
    std::map<QString, std::pair<double, double>> unitRanges;
    QCategoryAxis* onOff = nullptr;
    int sides = 0;
    for (const Pen& pen : pens_) {
        auto* s = new QLineSeries;
        s->setName(QStringLiteral("%1 %2").arg(pen.point.serial, penName(pen.point)));
        QPen line(pen.color);
        line.setWidthF(1.5);
        s->setPen(line);
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(pen.data.size() * (pen.point.digital ? 2 : 1)) + 1);
        double prev = 0;
        for (std::size_t i = 0; i < pen.data.size(); ++i) {
            const TimeValue& v = pen.data[i];
            const qint64 t = pen.point.digital ? std::max(v.ms, from_) : v.ms;
            if (pen.point.digital && i > 0)
                points.append(QPointF(static_cast<double>(t), prev)); // a step, not a slope
            points.append(QPointF(static_cast<double>(t), v.value));
            prev = v.value;
        }
        // A digital state lasts until the next change: drawn up to the present or the range end.
        const qint64 held = std::min(to_, sources_.clock.now().toMSecsSinceEpoch());
        if (pen.point.digital && !pen.data.empty() && pen.data.back().ms < held)
            points.append(QPointF(static_cast<double>(held), prev));
        s->replace(points);
        chart_->addSeries(s);
        s->attachAxis(time);
        if (pen.point.digital) {
            if (!onOff) {
                onOff = new QCategoryAxis;
                onOff->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
                onOff->setStartValue(-0.2);
                onOff->append(QStringLiteral("OFF"), 0);
                onOff->append(QStringLiteral("ON"), 1);
                onOff->setRange(-0.2, 1.2);
                onOff->setTitleText(QStringLiteral("ON/OFF"));
                chart_->addAxis(onOff, sides++ % 2 ? Qt::AlignRight : Qt::AlignLeft);
            }
            s->attachAxis(onOff);
            continue;
        }
        QValueAxis*& axis = unitAxes[pen.point.unit];
        if (!axis) {
            axis = new QValueAxis;
            axis->setTitleText(pen.point.unit.isEmpty() ? QStringLiteral("Valor") : pen.point.unit);
            chart_->addAxis(axis, sides++ % 2 ? Qt::AlignRight : Qt::AlignLeft);
            unitRanges[pen.point.unit] = {1e300, -1e300};
        }
        auto& range = unitRanges[pen.point.unit];
        for (const QPointF& p : points) {
            range.first = std::min(range.first, p.y());
            range.second = std::max(range.second, p.y());
        }
        s->attachAxis(axis);
    }
    for (auto& [unit, axis] : unitAxes) {
        auto [lo, hi] = unitRanges[unit];
        if (lo > hi) {
            lo = 0;
            hi = 1;
        }
        const double margin = hi > lo ? (hi - lo) * 0.05 : 1;
        axis->setRange(lo - margin, hi + margin);
        axis->applyNiceNumbers();
    }
    chart_->legend()->setVisible(!pens_.empty());
    Grafico->readCursorAgain();
}

QString TFormTendencias::valueText(const Pen& pen, double v) const {
    if (pen.point.digital)
        return v != 0 ? QStringLiteral("ON") : QStringLiteral("OFF");
    return sources_.formats.fixed(v, 2);
}

void TFormTendencias::cursorAt(qint64 ms) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    QStringList parts{sources_.formats.date(t.date()) + QLatin1Char(' ') +
                      sources_.formats.time(t.time())};
    for (const Pen& pen : pens_) {
        // The value in force at that moment: the last sample not after it.
        const auto it = std::upper_bound(pen.data.begin(), pen.data.end(), ms,
                                         [](qint64 m, const TimeValue& v) { return m < v.ms; });
        QString value = QStringLiteral("-");
        if (it != pen.data.begin()) {
            value = valueText(pen, std::prev(it)->value);
            if (!pen.point.digital && !pen.point.unit.isEmpty())
                value += QLatin1Char(' ') + pen.point.unit;
        }
        parts << QStringLiteral("%1: %2").arg(penName(pen.point), value);
    }
    LabelCursor->setText(parts.join(QStringLiteral("   ")));
}

QString TFormTendencias::exportPath(const QString& suffix) const {
    QDir().mkpath(sources_.exportFolder);
    const QString stamp = sources_.clock.now().toString(QStringLiteral("dd_MM_yy_HH_mm_ss"));
    return QDir(sources_.exportFolder).filePath(QStringLiteral("Tendencias_") + stamp + suffix);
}

void TFormTendencias::exportCsv() {
    const QString db = sources_.database();
    if (pens_.empty() || db.isEmpty()) {
        LabelStatus->setText(QStringLiteral("Escolha ao menos um ponto para exportar."));
        return;
    }
    // Every stored sample of the range, not only those drawn.
    std::vector<Pen> pens = pens_;
    const qint64 from = from_, to = to_;
    const LocaleFormats formats = sources_.formats;
    const QString path = exportPath(QStringLiteral(".csv"));
    using Result = std::pair<QString, bool>;
    inBackground<Result>(
        [db, pens, from, to, formats, path] {
            HistoryQuery q(db);
            std::vector<QStringList> rows;
            for (const Pen& pen : pens)
                for (const TimeValue& v : q.range(pen.point.id, from, to)) {
                    if (v.ms < from || v.ms > to)
                        continue;
                    const QDateTime t = QDateTime::fromMSecsSinceEpoch(v.ms);
                    rows.push_back({formats.date(t.date()), formats.time(t.time()),
                                    pen.point.serial, QString::number(pen.point.io), pen.point.name,
                                    pen.point.digital ? (v.value != 0 ? QStringLiteral("ON")
                                                                      : QStringLiteral("OFF"))
                                                      : formats.fixed(v.value, 2),
                                    pen.point.digital ? QString() : pen.point.unit});
                }
            const QString error =
                saveCsv(path,
                        {QStringLiteral("Data"), QStringLiteral("Hora"), QStringLiteral("Módulo"),
                         QStringLiteral("E/S"), QStringLiteral("Nome"), QStringLiteral("Valor"),
                         QStringLiteral("Unidade")},
                        rows, CsvWriter::separatorFor(formats));
            return Result{error, error.isEmpty()};
        },
        [this, path](Result r) {
            if (r.second) {
                lastCsv_ = path;
                LabelStatus->setText(QStringLiteral("CSV gravado em %1").arg(path));
            } else {
                LabelStatus->setText(r.first.isEmpty() ? QStringLiteral("Falha ao ler o histórico.")
                                                       : r.first);
            }
        });
}

void TFormTendencias::exportPng() {
    const QString path = exportPath(QStringLiteral(".png"));
    if (Grafico->grab().save(path, "PNG")) {
        lastPng_ = path;
        LabelStatus->setText(QStringLiteral("Imagem gravada em %1").arg(path));
    } else {
        LabelStatus->setText(QStringLiteral("Não foi possível gravar %1").arg(path));
    }
}

} // namespace telvara
