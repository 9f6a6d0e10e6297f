#include "history/HistoryRecorder.h"

#include "points/PointTable.h"

namespace telvara {

HistoryRecorder::HistoryRecorder(RecordingRules rules, std::size_t capacity)
    : rules_(rules)
    , buffer_(capacity) {}

HistoryRecorder::RowState& HistoryRecorder::state(const PointTable& table, int row) {
    RowState& s = rows_.at(static_cast<std::size_t>(row));
    const QString& serial = table.cell(col::Numero, row);
    if (s.serial != serial) {
        s.serial = serial;
        s.last.reset();
    }
    return s;
}

void HistoryRecorder::push(const PointTable& table, int row, bool digital, double value,
                           qint64 ms) {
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
    if (!deadbands_.empty()) {
        const auto it = deadbands_.find({s.serial, table.cell(col::IO, row).toInt()});
        if (it != deadbands_.end())
            fraction = it->second;
    }
    const qint64 ms = at.toMSecsSinceEpoch();
    if (!keepAnalog(s.last, value, deadbandFor(span, fraction), ms, rules_.keepAliveMs))
        return;
    s.last = StoredValue{value, ms};
    push(table, row, false, value, ms);
}

void HistoryRecorder::digitalRead(const PointTable& table, int row, bool on, const QDateTime& at) {
    RowState& s = state(table, row);
    if (!keepDigital(s.last, on))
        return;
    const qint64 ms = at.toMSecsSinceEpoch();
    s.last = StoredValue{on ? 1.0 : 0.0, ms};
    push(table, row, true, on ? 1.0 : 0.0, ms);
}

void HistoryRecorder::setDeadband(const QString& serial, int io, double fraction) {
    deadbands_[{serial, io}] = fraction;
}

void HistoryRecorder::putBack(std::deque<HistorySample> samples) {
    const std::size_t before = samples.size() + buffer_.size();
    buffer_.putBack(std::move(samples));
    dropped_ += before - buffer_.size();
}

} // namespace telvara
