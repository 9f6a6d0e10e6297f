/*
 * Keeps each timer's current failure text in a map and turns each fail or succeed into at most one
 * notice to show and one to close, so repeats and texts shared by timers are said once.
 */
#include "app/TimerFaults.h"

#include <QStringList>

namespace telvara {

bool TimerFaults::failing(const QString& text) const {
    for (const auto& [timer, t] : failures_)
        if (t == text)
            return true;
    return false;
}

TimerFaults::Notices TimerFaults::fail(PanelTimer timer, const QString& text) {
    // Clearing the old failure first lets a changed text close the old notice; a repeat of text A
    // by the same timer yields close A, which the next line drops, so nothing changes.
    Notices n = succeed(timer);
    if (n.close == text)
        n.close.reset(); // the same failure again
    else if (!failing(text))
        n.show = text;
    failures_[timer] = text;
    return n;
}

TimerFaults::Notices TimerFaults::succeed(PanelTimer timer) {
    const auto it = failures_.find(timer);
    if (it == failures_.end())
        return {};
    const QString text = it->second;
    failures_.erase(it);
    // Another timer still fails with this text, so its notice stays open.
    if (failing(text))
        return {};
    return {std::nullopt, text};
}

QString TimerFaults::statusText(std::size_t eventsWaiting, std::size_t totalsWaiting) const {
    QStringList texts;
    for (const auto& [timer, t] : failures_)
        if (!texts.contains(t))
            texts << t;
    QString status = QStringLiteral("Status: ") + texts.join(QStringLiteral(" | "));
    if (eventsWaiting > 0 || totalsWaiting > 0)
        status += QStringLiteral(" - aguardando gravação: %1 evento(s), %2 totalização(ões)")
                      .arg(eventsWaiting)
                      .arg(totalsWaiting);
    return status;
}

} // namespace telvara
