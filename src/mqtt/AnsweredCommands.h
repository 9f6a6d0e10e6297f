#pragma once

#include "mqtt/RemoteCommand.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <cstddef>
#include <deque>
#include <optional>

namespace telvara {

// The first answer to each remote command that carried an "id", kept for 10 minutes, so that the
// same id again (a QoS 1 redelivery, a sender's retry, from any topic) is answered again and not
// carried out twice. Bounded in time and in count, the oldest forgotten first. Times are passed
// in; the window's thread owns it.
class AnsweredCommands {
public:
    static constexpr qint64 kKeepMs = 10 * 60 * 1000;
    static constexpr std::size_t kMaxKept = 4096;

    // The first answer to `id` when it came less than 10 minutes before `now`.
    std::optional<CommandReply> find(const QString& id, const QDateTime& now);
    // Keeps the answer to a command seen for the first time.
    void remember(const QString& id, const CommandReply& reply, const QDateTime& now);
    std::size_t size() const { return order_.size(); }

private:
    void forgetOlderThan(qint64 limitMs);

    struct Seen {
        QString id;
        qint64 atMs;
    };
    std::deque<Seen> order_; // oldest first
    QHash<QString, CommandReply> replies_;
};

} // namespace telvara
