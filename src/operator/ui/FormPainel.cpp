/*
 * Builds the custom panel window: a legend label, a sorted list that wraps into columns and is
 * drawn by PanelItemDelegate, and an "Abrir ao iniciar" box, all over a blue gradient. The panel's
 * rules live in logic_, a CustomPanel, which this window calls from its show, close, click and
 * timer handlers and which calls back through the CustomPanelUi overrides. On show it asks logic_
 * for the contents, fills the list, places itself with panelGeometry and hides the main window. On
 * close logic_ may veto; otherwise the main window returns and is also closed when the box is
 * checked.
 */
#include "operator/ui/FormPainel.h"

#include "core/AssetPath.h"
#include "operator/ui/DigitarSenha.h"
#include "operator/ui/PanelItemDelegate.h"
#include "operator/ui/SenhaComandar.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace telvara {

namespace {

// Every panel timer ticks once a second; only those created running start at once.
QTimer* makeTimer(QObject* owner, const char* name, bool running) {
    auto* t = new QTimer(owner);
    t->setObjectName(QLatin1String(name));
    t->setInterval(1000);
    if (running)
        t->start();
    return t;
}

// A missing picture file leaves the item without one.
QPixmap loadPicture(const QString& fileName) {
    // The delegate takes the pixmap from DecorationRole and skips a null one, so an empty name
    // simply draws no picture.
    return fileName.isEmpty() ? QPixmap() : QPixmap(AssetPath::find(fileName));
}

} // namespace

// senhaSoftware_ refers to parts.softwarePassword, so that string must outlive the panel; logic_
// is built before the body creates any widget, so its constructor must not reach the UI overrides
// that use Label1 or ListBox1.
TFormPainel::TFormPainel(const CustomPanelParts& parts, QWidget* mainWindow, MessageFn showMsg,
                         QWidget* parent)
    : QWidget(parent, Qt::Window)
    , senhaSoftware_(parts.softwarePassword)
    , mainWindow_(mainWindow)
    , showMsg_(std::move(showMsg))
    , logic_(*this, parts.table, parts.commands, parts.log, parts.bdValores) {
    setObjectName(QStringLiteral("FormPainel"));
    setWindowTitle(QStringLiteral("Telvara - Controle e Monitoramento"));
    resize(640, 570);

    // White text stands out on the dark gradient drawn by paintEvent.
    QPalette white = palette();
    white.setColor(QPalette::WindowText, Qt::white);

    // setStatusLine later replaces this legend text.
    Label1 = new QLabel(kPanelLegend, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setPalette(white);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setFixedHeight(22);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    // Uniform sizes below hold because the delegate's sizeHint is the same for every index.
    ListBox1->setItemDelegate(new PanelItemDelegate(ListBox1));
    // Items run down a column, then on to the next one.
    ListBox1->setViewMode(QListView::ListMode);
    ListBox1->setFlow(QListView::TopToBottom);
    ListBox1->setWrapping(true);
    ListBox1->setResizeMode(QListView::Adjust);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSpacing(0);
    // Rows follow item text, not the order given to setItems; keys() reads them back in row order.
    ListBox1->setSortingEnabled(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setFrameShape(QFrame::NoFrame);
    // Ten items a column: the window is made as wide as the columns need (212 each), so no
    // scroll bar takes room from the tenth item.
    ListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // All three settings leave the list transparent so the gradient shows through.
    ListBox1->viewport()->setAutoFillBackground(false);
    ListBox1->setAutoFillBackground(false);
    ListBox1->setAttribute(Qt::WA_TranslucentBackground);
    ListBox1->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    connect(ListBox1, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ListBox1ItemClick(item); });

    CheckBoxIni = new QCheckBox(QStringLiteral("Abrir ao iniciar"), this);
    CheckBoxIni->setObjectName(QStringLiteral("CheckBoxIni"));
    CheckBoxIni->setPalette(white);
    // Only the operator's change asks for the password; setting it back from code does not.
    connect(CheckBoxIni, &QCheckBox::clicked, this,
            [this](bool checked) { CheckBoxIniChange(checked); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(0);
    // Kept so that addCornerWidget can append to the legend's row.
    topRow_ = new QHBoxLayout;
    topRow_->setSpacing(0);
    topRow_->addWidget(Label1, 1);
    layout->addLayout(topRow_);
    layout->addWidget(ListBox1, 1);
    layout->addWidget(CheckBoxIni);

    Timer1_ = makeTimer(this, "Timer1", true);
    TimerConfRet_ = makeTimer(this, "TimerConfRet", false);
    TimerAtualVars_ = makeTimer(this, "TimerAtualVars", true);
    connect(Timer1_, &QTimer::timeout, this, &TFormPainel::Timer1Timer);
    connect(TimerConfRet_, &QTimer::timeout, this, &TFormPainel::TimerConfRetTimer);
    connect(TimerAtualVars_, &QTimer::timeout, this, &TFormPainel::TimerAtualVarsTimer);
}

// Either may be null; each handler that opens one checks first.
void TFormPainel::setPasswordDialogs(TDigitarSenha* digitarSenha, TSenhaComandar* senhaComandar) {
    DigitarSenha_ = digitarSenha;
    SenhaComandar_ = senhaComandar;
}

// The spacing copies the width at the time of the call: a 24-pixel bell gets 24 pixels of space
// before the stretched label.
void TFormPainel::addCornerWidget(QWidget* widget) {
    widget->setParent(this);
    topRow_->addWidget(widget);
    // As much room on the left, so that the legend stays centred.
    topRow_->insertSpacing(0, widget->width());
}

const QString& TFormPainel::senhaSoftware() const {
    return senhaSoftware_;
}

// Any value other than Timer1 gives TimerConfRet; TimerAtualVars cannot be reached here.
QTimer* TFormPainel::timer(PainelTimer which) const {
    return which == PainelTimer::Timer1 ? Timer1_ : TimerConfRet_;
}

// Only std::exception is caught; anything else thrown by the step goes on to the caller.
void TFormPainel::guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        ShowMsg(QString::fromUtf8(e.what()));
    }
}

// clear() deletes the old items. Each new item carries its key, detail and picture name, and its
// picture is loaded now. An item that is not selectable is still enabled, so it can be clicked but
// never highlighted.
void TFormPainel::setItems(const std::vector<PanelItem>& items) {
    ListBox1->clear();
    for (const PanelItem& it : items) {
        auto* item = new QListWidgetItem(it.text);
        item->setData(PanelItemDelegate::DetailRole, it.detail);
        item->setData(PanelItemDelegate::KeyRole, it.key);
        item->setData(PanelItemDelegate::CheckMarkRole, it.checkMark);
        item->setData(PanelItemDelegate::PictureRole, it.picture);
        item->setData(Qt::DecorationRole, loadPicture(it.picture));
        item->setData(Qt::AccessibleDescriptionRole, it.detail);
        item->setFlags(it.selectable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                     : Qt::ItemIsEnabled);
        ListBox1->addItem(item);
    }
}

// One key per row, in the current sorted order.
QStringList TFormPainel::keys() const {
    QStringList out;
    for (int i = 0; i < ListBox1->count(); ++i)
        out << ListBox1->item(i)->data(PanelItemDelegate::KeyRole).toString();
    return out;
}

// Each second the details are read again by key; detail is indexed by row, so itemDetails must
// return one entry per key in the same order. An empty entry leaves the item alone, and only
// changed text is written.
void TFormPainel::TimerAtualVarsTimer() {
    const auto details = itemDetails(logic_.table(), keys());
    for (int i = 0; i < ListBox1->count(); ++i) {
        const auto& detail = details[static_cast<std::size_t>(i)];
        QListWidgetItem* item = ListBox1->item(i);
        if (detail && item->data(PanelItemDelegate::DetailRole).toString() != *detail) {
            item->setData(PanelItemDelegate::DetailRole, *detail);
            item->setData(Qt::AccessibleDescriptionRole, *detail);
        }
    }
    // A clicked item stays highlighted for at most one tick.
    clearSelection();
}

// The pixmap is loaded again only when the picture name for that row has changed.
void TFormPainel::refreshPictures() {
    const auto pictures = itemPictures(logic_.table(), keys());
    for (int i = 0; i < ListBox1->count(); ++i) {
        const auto& picture = pictures[static_cast<std::size_t>(i)];
        QListWidgetItem* item = ListBox1->item(i);
        if (!picture || item->data(PanelItemDelegate::PictureRole).toString() == *picture)
            continue;
        item->setData(PanelItemDelegate::PictureRole, *picture);
        item->setData(Qt::DecorationRole, loadPicture(*picture));
    }
}

void TFormPainel::clearSelection() {
    ListBox1->clearSelection();
    ListBox1->setCurrentItem(nullptr);
}

void TFormPainel::Timer1Timer() {
    logic_.Timer1Timer();
}

void TFormPainel::TimerConfRetTimer() {
    logic_.TimerConfRetTimer();
}

// logic_ gets the item's key, never its text or its row.
void TFormPainel::ListBox1ItemClick(QListWidgetItem* item) {
    guarded([&] { logic_.ListBox1ItemClick(item->data(PanelItemDelegate::KeyRole).toString()); });
}

// Only unchecking opens the password dialog, without blocking; checking does nothing more here.
void TFormPainel::CheckBoxIniChange(bool checked) {
    if (!checked && DigitarSenha_ != nullptr)
        DigitarSenha_->show();
}

void TFormPainel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, QColor(10, 40, 120));
    gradient.setColorAt(1.0, QColor(60, 120, 210));
    painter.fillRect(rect(), gradient);
}

// FormShow runs on every show, after the base handling.
void TFormPainel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TFormPainel::FormShow() {
    ListBox1->clear();
    std::optional<PanelContents> contents;
    // The panel is not placed yet: a message of this step goes to the middle of the screen.
    placed_ = false;
    // If logic_ throws, the message is shown and contents stays empty, so the panel closes.
    guarded([&] { contents = logic_.FormShow(); });
    if (!contents) {
        // Nothing to list (or the database failed): close without storing or ending anything.
        closingEmpty_ = true;
        // Queued, so the close runs from the event loop after this show event has returned.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    CheckBoxIni->setChecked(contents->Abrir_painel);
    setItems(contents->items);
    // The height is kept; the width and position come from the item count and the screen size.
    // With no primary screen the panel stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->geometry();
        const PanelGeometry g = panelGeometry(static_cast<int>(contents->items.size()), height(),
                                              desktop.width(), desktop.height());
        setGeometry(desktop.left() + g.left, desktop.top() + g.top, g.width, height());
    }
    // From here ShowMsg puts its boxes over the panel.
    placed_ = true;
    if (mainWindow_ != nullptr)
        mainWindow_->hide();
    raise();
    activateWindow();
}

void TFormPainel::closeEvent(QCloseEvent* event) {
    // The flag serves one close only and bypasses both FormCloseQuery and FormClose.
    if (closingEmpty_) {
        closingEmpty_ = false;
        event->accept();
        if (mainWindow_ != nullptr)
            mainWindow_->show();
        return;
    }
    // logic_ can refuse; the panel then stays open.
    if (!logic_.FormCloseQuery()) {
        event->ignore();
        return;
    }
    // With "Abrir ao iniciar" checked, closing the panel also closes the main window; an error
    // from FormClose is shown but does not stop the close.
    const bool endProgram = CheckBoxIni->isChecked();
    guarded([&] { logic_.FormClose(endProgram); });
    event->accept();
    if (mainWindow_ != nullptr) {
        mainWindow_->show();
        if (endProgram)
            mainWindow_->close();
    }
}

void TFormPainel::setStatusLine(const QString& text) {
    Label1->setText(text);
}

void TFormPainel::beep() {
    QApplication::beep();
}

// placed_ picks the box's parent: the panel once it is placed, otherwise none.
void TFormPainel::ShowMsg(const QString& text) {
    showMsg_(placed_ ? this : nullptr, text);
}

// A disabled list takes no clicks, so logic_ receives none until it enables it again.
void TFormPainel::setListEnabled(bool enabled) {
    ListBox1->setEnabled(enabled);
}

void TFormPainel::startTimer(PainelTimer which) {
    timer(which)->start();
}

void TFormPainel::stopTimer(PainelTimer which) {
    timer(which)->stop();
}

void TFormPainel::showCommandPasswordDialog() {
    if (SenhaComandar_ != nullptr)
        SenhaComandar_->show();
}

} // namespace telvara
