/*
 * Remembers the first reply to each command id in a hash. A deque of ids in arrival order is used
 * to drop entries older than kKeepMs or beyond kMaxKept, and both find and remember prune first.
 */
#include "mqtt/AnsweredCommands.h"

namespace telvara {

std::optional<CommandReply> AnsweredCommands::find(const QString& id, const QDateTime& now) {
    forgetOlderThan(now.toMSecsSinceEpoch() - kKeepMs);
    const auto it = replies_.constFind(id);
    if (it == replies_.constEnd())
        return std::nullopt;
    return *it;
}

void AnsweredCommands::remember(const QString& id, const CommandReply& reply,
                                const QDateTime& now) {
    const qint64 at = now.toMSecsSinceEpoch();
    forgetOlderThan(at - kKeepMs);
    // A repeated id keeps its first reply.
    if (replies_.contains(id))
        return;
    while (order_.size() >= kMaxKept) {
        replies_.remove(order_.front().id);
        order_.pop_front();
    }
    order_.push_back({id, at});
    replies_.insert(id, reply);
}

void AnsweredCommands::forgetOlderThan(qint64 limitMs) {
    // In arrival order: a clock set back leaves some a little longer, within the count's bound.
    while (!order_.empty() && order_.front().atMs <= limitMs) {
        replies_.remove(order_.front().id);
        order_.pop_front();
    }
}

} // namespace telvara
