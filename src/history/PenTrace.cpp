/*
 * Turns stored times and heard spans into gaps, and cuts a pen's values into drawable pieces
 * around them. gapsBetween and gapsOutside each yield gaps oldest first, and joinGaps merges them
 * into one sorted list without overlaps. valueAt and tracePieces rely on that order: tracePieces
 * walks the gaps with a single index that only moves forward as the values advance.
 */
#include "history/PenTrace.h"

#include <algorithm>

namespace telvara {

std::vector<Span> gapsBetween(const std::vector<qint64>& times, qint64 gapMs, qint64 nowMs) {
    std::vector<Span> gaps;
    // With gapMs 90000, times 0, 50000 and 200000 give one gap, {50000, 200000}; the first step of
    // 50000 is within the limit.
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > gapMs)
            gaps.push_back({times[i - 1], times[i]});
    if (!times.empty() && nowMs - times.back() > gapMs)
        gaps.push_back({times.back(), kOpenEnd});
    return gaps;
}

std::vector<Span> gapsOutside(const std::vector<Span>& heard, qint64 gapMs, qint64 nowMs) {
    std::vector<Span> gaps;
    for (std::size_t i = 1; i < heard.size(); ++i)
        if (heard[i].fromMs > heard[i - 1].toMs)
            gaps.push_back({heard[i - 1].toMs, heard[i].fromMs});
    if (!heard.empty() && nowMs - heard.back().toMs > gapMs)
        gaps.push_back({heard.back().toMs, kOpenEnd});
    return gaps;
}

std::vector<Span> joinGaps(std::vector<Span> a, const std::vector<Span>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), [](const Span& x, const Span& y) { return x.fromMs < y.fromMs; });
    std::vector<Span> out;
    for (const Span& g : a) {
        // Using <= merges gaps that only touch, so {0,10} and {10,20} become {0,20}.
        if (!out.empty() && g.fromMs <= out.back().toMs)
            out.back().toMs = std::max(out.back().toMs, g.toMs);
        else
            out.push_back(g);
    }
    return out;
}

namespace {

// The first gap that ends after `ms`, from `i` on.
std::size_t gapAfter(const std::vector<Span>& gaps, std::size_t i, qint64 ms) {
    // A gap that ends at or before `ms` can cover nothing later, so callers can pass back the
    // index and never look at it again.
    while (i < gaps.size() && gaps[i].toMs <= ms)
        ++i;
    return i;
}

void add(std::vector<TimeValue>& piece, TimeValue v) {
    // An equal point is dropped, so where one step ends and the next begins at the same point it
    // appears once.
    if (piece.empty() || !(piece.back() == v))
        piece.push_back(v);
}

void close(std::vector<std::vector<TimeValue>>& out, std::vector<TimeValue>& piece) {
    if (!piece.empty())
        out.push_back(std::move(piece));
    piece.clear();
}

} // namespace

std::optional<double> valueAt(const Trace& trace, qint64 ms) {
    for (const Span& g : trace.gaps)
        if (g.fromMs < ms && ms < g.toMs)
            return std::nullopt;
    // upper_bound finds the first value after `ms`; the one before it is the last value not after
    // `ms`.
    const auto it = std::upper_bound(trace.values.begin(), trace.values.end(), ms,
                                     [](qint64 m, const TimeValue& v) { return m < v.ms; });
    if (it == trace.values.begin())
        return std::nullopt;
    return std::prev(it)->value;
}

std::vector<std::vector<TimeValue>> tracePieces(const Trace& trace, bool digital, qint64 fromMs,
                                                qint64 toMs, qint64 nowMs) {
    std::vector<std::vector<TimeValue>> out;
    std::vector<TimeValue> piece;
    const auto& values = trace.values;
    const auto& gaps = trace.gaps;
    std::size_t g = 0;
    if (!digital) {
        for (const TimeValue& v : values) {
            if (!piece.empty()) {
                g = gapAfter(gaps, g, piece.back().ms);
                // A gap that starts before this value breaks the line between it and the previous
                // value.
                if (g < gaps.size() && gaps[g].fromMs < v.ms)
                    close(out, piece);
            }
            add(piece, v);
        }
        close(out, piece);
        return out;
    }
    // A state is never drawn past the present, even when the range reaches further.
    const qint64 end = std::min(toMs, nowMs);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double value = values[i].value;
        qint64 t = std::max(values[i].ms, fromMs);
        // Example: a value at 0, the next at 100 and a gap {30,60} give the pieces (0)-(30) and
        // (60)-(100) at that value.
        const qint64 stop = std::min(i + 1 < values.size() ? values[i + 1].ms : end, end);
        // A value stored after the end, such as the one after toMs, draws nothing.
        if (t > stop)
            continue;
        for (;;) {
            g = gapAfter(gaps, g, t);
            if (g < gaps.size() && gaps[g].fromMs < stop) {
                // When the gap began before t, t already lies inside it: nothing is drawn, and
                // only the piece is closed.
                if (gaps[g].fromMs >= t) {
                    add(piece, {t, value});
                    add(piece, {gaps[g].fromMs, value});
                }
                close(out, piece);
                t = gaps[g].toMs;
                if (t >= stop) // the next value, if any, starts the next piece
                    break;
                continue;
            }
            add(piece, {t, value});
            add(piece, {stop, value});
            break;
        }
    }
    close(out, piece);
    return out;
}

} // namespace telvara
