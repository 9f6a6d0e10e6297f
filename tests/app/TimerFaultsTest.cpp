/*
 * Tests TimerFaults, which remembers, for each panel timer, the text of its current failure. Each
 * fail or succeed call returns a notice saying which message to open or close. A text gets a
 * notice only when no timer is already showing it, and it is closed only when no timer still fails
 * with it. statusText joins the distinct failure texts and can append how many events and totals
 * are waiting to be written.
 */
#include "app/TimerFaults.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace telvara;

TEST(TimerFaults, OneNoticePerDistinctFailureWhileItLasts) {
    using T = PanelTimer;
    struct Step {
        T timer;
        const char* failure; // nullptr: the work succeeded
        const char* shows;
        const char* closes;
    };
    // Traced: TimerRegLog opens "A", so Timer_Carrega_Banco failing with "A" opens nothing. When
    // TimerRegLog then succeeds, "A" stays open because Timer_Carrega_Banco still fails with it,
    // and it closes only when that timer succeeds. A timer that switches from "B" to "C" opens "C"
    // and closes "B" in one notice.
    const Step steps[] = {
        {T::TimerRegLog, "A", "A", nullptr},
        {T::TimerRegLog, "A", nullptr, nullptr}, // the same failure again: no new notice
        {T::TimerRegTot, "B", "B", nullptr},     // another timer, another text: its own notice
        {T::TimerRegLog, "A", nullptr, nullptr},
        {T::TimerRegTot, "B", nullptr, nullptr},
        {T::Timer_Carrega_Banco, "A", nullptr, nullptr}, // said already by TimerRegLog
        {T::TimerRegLog, nullptr, nullptr, nullptr},     // Timer_Carrega_Banco still fails so
        {T::Timer_Carrega_Banco, nullptr, nullptr, "A"},
        {T::TimerRegTot, "C", "C", "B"}, // a new failure replaces the old one
        {T::TimerOut, nullptr, nullptr, nullptr},
        {T::TimerRegTot, nullptr, nullptr, "C"},
    };
    TimerFaults faults;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        // A null failure means the step is a success, which goes through succeed instead of fail.
        const TimerFaults::Notices n = s.failure
                                           ? faults.fail(s.timer, QString::fromLatin1(s.failure))
                                           : faults.succeed(s.timer);
        EXPECT_EQ(s.shows ? std::optional(QString::fromLatin1(s.shows)) : std::nullopt, n.show);
        EXPECT_EQ(s.closes ? std::optional(QString::fromLatin1(s.closes)) : std::nullopt, n.close);
    }
    // Every timer that failed has succeeded by the last step, so nothing is left failing.
    EXPECT_FALSE(faults.any());
}

TEST(TimerFaults, StatusSaysEachFailureOnceAndWhatWaits) {
    TimerFaults faults;
    // Two timers fail with the same text, and that text appears in the status only once, followed
    // by the 12 waiting events and 3 waiting totals.
    faults.fail(PanelTimer::TimerRegLog, QStringLiteral("Banco em uso"));
    faults.fail(PanelTimer::TimerRegTot, QStringLiteral("Banco em uso"));
    EXPECT_EQ(QStringLiteral("Status: Banco em uso - aguardando gravação: 12 evento(s), 3 "
                             "totalização(ões)"),
              faults.statusText(12, 3));
    // With a second distinct text and nothing waiting, the status holds only the texts, joined by
    // " | ".
    faults.fail(PanelTimer::Timer_Carrega_Banco, QStringLiteral("Disco cheio"));
    EXPECT_EQ(QStringLiteral("Status: Banco em uso | Disco cheio"), faults.statusText(0, 0));
}
