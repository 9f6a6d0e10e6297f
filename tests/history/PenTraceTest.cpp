/*
 * Checks the pure functions behind a pen's gaps and drawing: gapsBetween finds silences in a
 * series of sample times, gapsOutside finds them around a module's heard spans, joinGaps merges
 * gap lists, tracePieces cuts a Trace of values and gaps into drawable pieces, and valueAt reads a
 * cursor time against the same gaps.
 */
#include "history/PenTrace.h"

#include <gtest/gtest.h>

namespace telvara {
namespace {

constexpr qint64 kS = 1000;
constexpr qint64 kGap = 90 * kS; // a keep-alive of a minute and its margin

TEST(PenTrace, SilenceLongerThanTheGapIsAGapUpToThePresent) {
    // A gap needs strictly more than 90 s between times, so 0 and 90 s are continuous, while a
    // silence from the last time to now longer than that ends open at kOpenEnd.
    const struct {
        const char* what;
        std::vector<qint64> times;
        qint64 now;
        std::vector<Span> gaps;
    } cases[] = {
        {"a sample a minute", {0, 60 * kS, 120 * kS, 180 * kS}, 200 * kS, {}},
        {"a minute and a half exactly", {0, 90 * kS}, 100 * kS, {}},
        {"panel stopped 15 minutes",
         {0, 60 * kS, 960 * kS, 1020 * kS},
         1030 * kS,
         {{60 * kS, 960 * kS}}},
        {"silent since the last sample", {0, 60 * kS}, 1000 * kS, {{60 * kS, kOpenEnd}}},
        {"nothing stored", {}, 1000 * kS, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gapsBetween(c.times, kGap, c.now), c.gaps) << c.what;
}

TEST(PenTrace, AModuleIsSilentBetweenItsHeardSpansAndAfterTheLast) {
    // 840 s from the last span's end to now is past the gap, so the silence stays open; no spans
    // means no gaps at all.
    const struct {
        const char* what;
        std::vector<Span> heard;
        qint64 now;
        std::vector<Span> gaps;
    } cases[] = {
        {"heard now", {{0, 1000 * kS}}, 1001 * kS, {}},
        {"silent 14 minutes", {{0, 1000 * kS}}, 1840 * kS, {{1000 * kS, kOpenEnd}}},
        {"an outage", {{0, 100 * kS}, {1000 * kS, 2000 * kS}}, 2000 * kS, {{100 * kS, 1000 * kS}}},
        {"nothing known (a file from before)", {}, 5000 * kS, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gapsOutside(c.heard, kGap, c.now), c.gaps) << c.what;
    // {0,10} and {5,20} overlap and merge into {0,20}; the rest stay as they are, ordered by
    // start.
    EXPECT_EQ(joinGaps({{0, 10}, {50, 60}}, {{5, 20}, {100, kOpenEnd}}),
              (std::vector<Span>{{0, 20}, {50, 60}, {100, kOpenEnd}}));
}

using Pieces = std::vector<std::vector<TimeValue>>;

TEST(PenTrace, PiecesBreakAtEveryGapAndDigitalStatesHoldUntilTheNextChange) {
    // Digital pieces repeat the old value at each change to draw a step, start at from with the
    // state held before it, and run to the earlier of to and now. A gap ends a piece, and the next
    // resumes with the held state unless a sample sits at the gap's end. Analog pieces split at
    // gaps but are not extended.
    const struct {
        const char* what;
        Trace trace;
        bool digital;
        qint64 from, to, now;
        Pieces pieces;
    } cases[] = {
        {"digital steps held to the present",
         {{{0, 0}, {300, 1}}, {}},
         true,
         0,
         1000,
         800,
         {{{0, 0}, {300, 0}, {300, 1}, {800, 1}}}},
        {"digital entering before the range",
         {{{-500, 1}, {300, 0}}, {}},
         true,
         0,
         1000,
         2000,
         {{{0, 1}, {300, 1}, {300, 0}, {1000, 0}}}},
        {"digital through an outage",
         {{{0, 1}, {500, 0}}, {{200, 300}}},
         true,
         0,
         1000,
         1000,
         {{{0, 1}, {200, 1}}, {{300, 1}, {500, 1}, {500, 0}, {1000, 0}}}},
        {"digital heard again with a new state at the gap's end",
         {{{0, 1}, {300, 0}}, {{200, 300}}},
         true,
         0,
         1000,
         1000,
         {{{0, 1}, {200, 1}}, {{300, 0}, {1000, 0}}}},
        {"digital of a module silent since 400",
         {{{0, 1}}, {{400, kOpenEnd}}},
         true,
         0,
         1000,
         1000,
         {{{0, 1}, {400, 1}}}},
        {"analog across a gap",
         {{{0, 5}, {100, 6}, {1000, 7}, {1100, 8}}, {{100, 1000}}},
         false,
         0,
         2000,
         2000,
         {{{0, 5}, {100, 6}}, {{1000, 7}, {1100, 8}}}},
        {"analog without gaps", {{{0, 5}, {100, 6}}, {}}, false, 0, 200, 200, {{{0, 5}, {100, 6}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tracePieces(c.trace, c.digital, c.from, c.to, c.now), c.pieces) << c.what;
}

TEST(PenTrace, TheCursorReadsNoDataInsideAGapAndBeforeTheFirstValue) {
    // A gap's ends still read the held value (1 at 200 and 400), while 300 inside it, 50 before
    // the first value and 700 in the open gap give nothing.
    const Trace t{{{100, 1}, {500, 0}}, {{200, 400}, {600, kOpenEnd}}};
    const struct {
        qint64 at;
        std::optional<double> value;
    } cases[] = {{50, std::nullopt}, {100, 1},   {200, 1},           {300, std::nullopt},
                 {400, 1},           {550, 0.0}, {700, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(valueAt(t, c.at), c.value) << c.at;
}

} // namespace
} // namespace telvara
