/*
 * Filters the values the link reads into history samples and tracks when each table row's module
 * was heard. Each read resolves the row's state, notes the frame time, then asks keepAnalog or
 * keepDigital whether to store; a kept value becomes the row's last and goes into the bounded
 * buffer. takeHeard folds the rows' frame times into one span per module, and putBack and
 * putBackHeard return what the writer could not store.
 */
#include "history/HistoryRecorder.h"

#include "points/PointTable.h"

#include <algorithm>

namespace telvara {

HistoryRecorder::HistoryRecorder(RecordingRules rules, std::size_t capacity)
    : rules_(rules)
    , buffer_(capacity) {}

// rows_.at throws std::out_of_range for a row beyond the 1000 slots.
HistoryRecorder::RowState& HistoryRecorder::state(const PointTable& table, int row) {
    RowState& s = rows_.at(static_cast<std::size_t>(row));
    const QString& serial = table.cell(col::Numero, row);
    // A different serial means the row now holds another module's point, so its last value and
    // heard times must not carry over; otherwise the new point would be judged against the old
    // one's value.
    if (s.serial != serial)
        s = RowState{serial, {}, {}, -1, -1};
    return s;
}

void HistoryRecorder::push(const PointTable& table, int row, bool digital, double value,
                           qint64 ms) {
    // Counted before pushing, while the buffer still reports full, because this push costs the
    // oldest sample.
    if (buffer_.size() >= buffer_.capacity())
        ++dropped_;
    buffer_.push(HistorySample{table.cell(col::Numero, row), table.cell(col::IO, row).toInt(),
                               digital, value, ms, table.cell(col::Nome, row),
                               table.cell(col::Unid, row), table.cell(col::Modelo, row)});
}

void HistoryRecorder::analogRead(const PointTable& table, int row, double value, double span,
                                 const QDateTime& at) {
    RowState& s = state(table, row);
    double fraction = rules_.deadbandFraction;
    // The map lookup is skipped while no channel has a deadband of its own.
    if (!deadbands_.empty()) {
        const auto it = deadbands_.find({s.serial, table.cell(col::IO, row).toInt()});
        if (it != deadbands_.end())
            fraction = it->second;
    }
    const qint64 ms = at.toMSecsSinceEpoch();
    // Noted before the deadband test, so a frame whose value is not stored still counts as the
    // module being heard.
    heard(s, ms);
    if (!keepAnalog(s.last, value, deadbandFor(span, fraction), ms, rules_.keepAliveMs))
        return;
    s.last = StoredValue{value, ms};
    push(table, row, false, value, ms);
}

void HistoryRecorder::digitalRead(const PointTable& table, int row, bool on, const QDateTime& at) {
    RowState& s = state(table, row);
    const qint64 ms = at.toMSecsSinceEpoch();
    // keepDigital gets the row's frame before this one, as heard returns it, together with the gap
    // length.
    if (!keepDigital(s.last, on, ms, heard(s, ms), rules_.gapMs()))
        return;
    s.last = StoredValue{on ? 1.0 : 0.0, ms};
    push(table, row, true, on ? 1.0 : 0.0, ms);
}

std::optional<qint64> HistoryRecorder::heard(RowState& s, qint64 ms) {
    const std::optional<qint64> before = s.heardMs;
    s.heardMs = ms;
    if (s.passFromMs < 0 || ms < s.passFromMs)
        s.passFromMs = ms;
    s.passToMs = std::max(s.passToMs, ms);
    return before;
}

std::vector<Heard> HistoryRecorder::takeHeard() {
    std::vector<Heard> out = std::move(heardBack_);
    heardBack_.clear();
    std::map<QString, Span> modules;
    for (RowState& s : rows_) {
        if (s.passToMs < 0)
            continue;
        // Several rows share one serial, so their passes merge into one span: rows at [10, 20] and
        // [15, 30] give [10, 30].
        auto [it, fresh] = modules.try_emplace(s.serial, Span{s.passFromMs, s.passToMs});
        if (!fresh) {
            it->second.fromMs = std::min(it->second.fromMs, s.passFromMs);
            it->second.toMs = std::max(it->second.toMs, s.passToMs);
        }
        s.passFromMs = s.passToMs = -1;
    }
    for (const auto& [serial, span] : modules)
        out.push_back({serial, span});
    return out;
}

void HistoryRecorder::putBackHeard(std::vector<Heard> heard) {
    // Bounded by the modules and the passes that failed in a row: a file refused for a day keeps
    // one span per module a pass, so only the newest few thousand are held.
    heard.insert(heard.end(), heardBack_.begin(), heardBack_.end());
    if (heard.size() > 20'000)
        heard.erase(heard.begin(), heard.end() - 20'000);
    heardBack_ = std::move(heard);
}

void HistoryRecorder::setDeadband(const QString& serial, int io, double fraction) {
    deadbands_[{serial, io}] = fraction;
}

void HistoryRecorder::putBack(std::deque<HistorySample> samples) {
    // Whatever putBack cannot fit counts as dropped: 10 samples returned onto 499,995 held, with
    // capacity 500,000, leave 500,000, so 5 are counted.
    const std::size_t before = samples.size() + buffer_.size();
    buffer_.putBack(std::move(samples));
    dropped_ += before - buffer_.size();
}

} // namespace telvara
