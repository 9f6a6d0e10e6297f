#include "operator/ui/FormAlarme.h"

#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace telvara {

TFormAlarme::TFormAlarme(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("FormAlarme"));
    setWindowTitle(QStringLiteral("ALARME"));
    setFixedSize(394, 144);
    // The alarm is seen, not typed into: the keys stay with the window the operator works in.
    setAttribute(Qt::WA_ShowWithoutActivating);

    Label1 = new QLabel(QStringLiteral("ALARME"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    QFont font = Label1->font();
    font.setBold(true);
    font.setPointSize(13);
    Label1->setFont(font);
    QPalette palette = Label1->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(palette);

    Button1 = new QPushButton(QStringLiteral("FECHAR"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    Button1->setMinimumWidth(100);
    connect(Button1, &QPushButton::clicked, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(Label1, 1);
    layout->addWidget(Button1, 0, Qt::AlignHCenter);
}

namespace {

// A window where the operator types a password now: a shown top-level window with a masked edit.
QRect passwordBox(const QWidget& self) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == &self || !w->isVisible() || w->isMinimized())
            continue;
        for (const QLineEdit* e : w->findChildren<QLineEdit*>())
            if (e->echoMode() == QLineEdit::Password && e->isVisible())
                return w->frameGeometry();
    }
    return {};
}

} // namespace

// Centred on the desktop, unless that covers a password box: the operator would type blind, so
// the pop-up goes just above the box (below it when there is no room above).
void TFormAlarme::place() {
    centreOnScreen(*this);
    const QRect box = passwordBox(*this);
    if (box.isNull() || !frameGeometry().intersects(box))
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desk = screen ? screen->availableGeometry() : QRect();
    const int gap = 8;
    const int frameHeight = frameGeometry().height();
    int top = box.top() - gap - frameHeight;
    if (desk.isValid() && top < desk.top())
        top = box.bottom() + 1 + gap;
    move(x(), top + (y() - frameGeometry().top()));
}

bool TFormAlarme::showAlarm(const QString& text) {
    Label1->setText(text);
    place();
    if (isVisible())
        return false;
    show();
    return true;
}

void TFormAlarme::bringToFront() {
    if (!isVisible())
        return;
    place();
    raise();
}

} // namespace telvara
