#pragma once

#include "ui/ZUW_Mobile.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <vector>

namespace telvara::test {

// Real message boxes, as the panel shows them, answered by the operator: each box that opens is
// looked at (title, text, place, a picture of it and of the window under it), then its OK is
// pressed with Enter on whatever has the focus in it.
class RealMessageBoxes {
public:
    struct Seen {
        QString title;
        QString text;
        QRect geometry;
        QWidget* parent = nullptr;
        QImage picture;        // the box
        QImage windowBelow;    // its parent's window, with the box open over it
        bool hadFocus = false; // the box was the active window
    };
    std::vector<Seen> seen;

    RealMessageBoxes() {
        TZUW_Mobile::messageHook() = &TZUW_Mobile::informationBox;
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] { answer(); });
        poll_.start();
    }
    ~RealMessageBoxes() { poll_.stop(); }
    RealMessageBoxes(const RealMessageBoxes&) = delete;
    RealMessageBoxes& operator=(const RealMessageBoxes&) = delete;

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box == answered_)
            return;
        if (!QTest::qWaitForWindowExposed(box))
            return;
        answered_ = box;
        Seen s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.geometry = box->frameGeometry();
        s.parent = box->parentWidget();
        s.picture = box->grab().toImage();
        if (s.parent != nullptr)
            s.windowBelow = s.parent->window()->grab().toImage();
        s.hadFocus = QTest::qWaitForWindowActive(box);
        seen.push_back(s);
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr && box->isAncestorOf(focus) ? focus : box, Qt::Key_Return);
    }

    QTimer poll_;
    QPointer<QMessageBox> answered_;
};

// Pictures of windows for a person to look at: written into $TELVARA_TEST_SHOTS when it is set.
inline void saveShot(const QImage& picture, const QString& name) {
    const QString folder = qEnvironmentVariable("TELVARA_TEST_SHOTS");
    if (!folder.isEmpty())
        picture.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace telvara::test
