#pragma once

#include "history/HistorySample.h"
#include "history/RecordingRules.h"
#include "points/HistoryTap.h"
#include "points/PendingItems.h"

#include <QString>

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace telvara {

// Decides, under the point-table lock, which values the link reads are kept, and holds them in a
// bounded buffer until the history writer takes them (under the same lock). When the writer
// cannot keep up the oldest samples go and are counted.
class HistoryRecorder final : public HistoryTap {
public:
    explicit HistoryRecorder(RecordingRules rules = {}, std::size_t capacity = 500'000);

    void analogRead(const PointTable& table, int row, double value, double span,
                    const QDateTime& at) override;
    void digitalRead(const PointTable& table, int row, bool on, const QDateTime& at) override;

    // The rest below with the point-table lock held.
    // A deadband of its own for one channel, as a fraction of its scale span.
    void setDeadband(const QString& serial, int io, double fraction);
    std::deque<HistorySample> take() { return buffer_.takeAll(); }
    void putBack(std::deque<HistorySample> samples);
    // When each module was heard since the last call: what the chart needs to tell a silence
    // from a steady state.
    std::vector<Heard> takeHeard();
    void putBackHeard(std::vector<Heard> heard);
    std::size_t pending() const { return buffer_.size(); }
    std::size_t dropped() const { return dropped_; }

private:
    struct RowState {
        QString serial; // whose row it was when last stored; another serial starts afresh
        std::optional<StoredValue> last;
        std::optional<qint64> heardMs;         // the row's last frame
        qint64 passFromMs = -1, passToMs = -1; // frames since the last takeHeard
    };
    RowState& state(const PointTable& table, int row);
    void push(const PointTable& table, int row, bool digital, double value, qint64 ms);
    // Notes a frame of the row's module; returns the row's frame before it.
    std::optional<qint64> heard(RowState& s, qint64 ms);

    RecordingRules rules_;
    std::array<RowState, 1000> rows_{};
    std::map<std::pair<QString, int>, double> deadbands_;
    BoundedQueue<HistorySample> buffer_;
    std::size_t dropped_ = 0;
    std::vector<Heard> heardBack_;
};

} // namespace telvara
