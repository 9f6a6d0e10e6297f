#pragma once

#include <QChartView>

class QGraphicsLineItem;
class QRubberBand;

namespace telvara {

// The chart of the trend window with its own mouse: the wheel zooms the time around the
// pointer, a box dragged with the left button zooms into it, the right button (or the middle)
// drags the time sideways, and the pointer's time is told for the reading of every pen.
class TrendChartView : public QChartView {
    Q_OBJECT
public:
    explicit TrendChartView(QChart* chart, QWidget* parent = nullptr);

    // The time shown from the left edge of the plot to its right edge.
    void setTimeSpan(qint64 fromMs, qint64 toMs);
    qint64 fromMs() const { return from_; }
    qint64 toMs() const { return to_; }
    // The time under an x position of the view; nullopt outside the plot.
    std::optional<qint64> timeAt(int x) const;
    // Once the time shown or the pens have changed under a pointer that stayed put: the line
    // reads again where it stands.
    void readCursorAgain();
    // The chart as shown, without the cursor's line.
    QPixmap picture();

signals:
    // The operator moved or zoomed the time shown.
    void spanChanged(qint64 fromMs, qint64 toMs);
    void cursorMoved(qint64 ms);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void moveCursorLine(int x);
    void pan(qint64 byMs);

    qint64 from_ = 0, to_ = 1;
    std::optional<int> panFrom_;
    qint64 panFromMs_ = 0, panToMs_ = 0;
    std::optional<int> boxFrom_;
    QGraphicsLineItem* cursor_ = nullptr;
    std::optional<int> cursorX_; // where the line stands, while it shows
    QRubberBand* band_ = nullptr;
};

} // namespace telvara
