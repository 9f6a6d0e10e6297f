#pragma once

#include <QWidget>

namespace telvara {

// The bell on the banner: a bell drawn with the number of unacknowledged alarms beside it, large
// and in white on red while there are any, so it reads from across the room.
class AlarmBell : public QWidget {
    Q_OBJECT
public:
    explicit AlarmBell(QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return count_; }
    QSize sizeHint() const override { return {92, 44}; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int count_ = 0;
};

} // namespace telvara
