#pragma once

#include "alarms/AlarmEngine.h"
#include "alarms/AlarmRecord.h"
#include "core/Database.h"

#include <QDate>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace telvara {

// The history keeps the newest this many alarms.
inline constexpr int kAlarmHistoryLimit = 20000;
// Trimming removes at most this many per step, so a step stays short.
inline constexpr int kAlarmTrimStep = 200;

inline const QString kAlarmTable = QStringLiteral("Alarmes");
inline const QString kAlarmOptionsTable = QStringLiteral("Alarmes_Opcoes");

// What the history tab asks for: a range of raise dates (either end may be open) and a part of
// the point name ("comunicação" for a module's communication) or of the serial number, matched
// without regard to case or accents.
struct AlarmFilter {
    QDate from, to;
    QString name;
};

// Lower case without accents ("PRESSÃO" and "pressao" alike), for the name filter.
QString foldForSearch(const QString& text);

// The alarms in their own table of the panel's database, with their options in another; both are
// created when missing, next to the three tables that stay as they are. Writes are short tries
// (20 ms busy wait, 25 ms of writing per step); what a step does not store waits for the next.
class AlarmStore {
public:
    // Opens its own connection to the database file and creates the two tables when missing.
    explicit AlarmStore(const QString& databasePath);
    ~AlarmStore();

    const QString& path() const { return path_; }

    // The alarms still listed (active, or returned and not acknowledged) and the highest id.
    std::vector<AlarmRecord> loadListed();
    qint64 lastId();

    // Queued for the next write step; a newer copy of a record replaces the older one.
    void queue(const std::vector<AlarmRecord>& records);
    std::size_t queued() const { return queued_.size(); }
    // Writes queued records for at most `step`; returns how many. A busy or failing file leaves
    // them queued and throws DatabaseError.
    std::size_t writeStep(std::chrono::milliseconds step = std::chrono::milliseconds(25));
    // Removes a small batch of the oldest closed alarms beyond the limit; returns how many went.
    int trimStep(int limit = kAlarmHistoryLimit, int batch = kAlarmTrimStep);

    // Options: "sound until acknowledged" and each channel's deadband and on-delay.
    bool soundRepeat();
    void setSoundRepeat(bool on);
    bool returnEvents();
    void setReturnEvents(bool on);
    std::map<std::pair<QString, QString>, ChannelOptions> channelOptions();
    void setChannelOptions(const QString& serial, const QString& io, ChannelOptions options);

    // The history, newest first, at most kAlarmHistoryLimit rows, read on a connection of its own
    // opened read-only: safe on a worker thread. Throws DatabaseError.
    static std::vector<AlarmRecord> history(const QString& databasePath, const AlarmFilter& filter);

private:
    void addSearchColumn();
    void setOption(const QString& key, const QString& value);

    QString path_;
    std::unique_ptr<Database> db_;
    std::map<qint64, AlarmRecord> queued_;
};

} // namespace telvara
