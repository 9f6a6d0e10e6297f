#pragma once

#include "core/Clock.h"
#include "points/HistoryTap.h"
#include "points/PendingItems.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace telvara {

// Columns of Matriz_grid (and of the main grid).
namespace col {
enum : int {
    Numero = 0,
    IP = 1,
    Porta = 2,
    Modelo = 3,
    IO = 4,
    StLido = 5,
    StCom = 6,
    Tipo = 7,
    Valor = 8,
    Nome = 9,
    Senha = 10,
    EP = 11,
    Evento = 12,
    Param1 = 13,
    Param2 = 14,
    Param3 = 15,
    Param4 = 16,
    ALMin = 17,
    ALMax = 18,
    ValorExibido = 19,
    Unid = 20,
    Rx1 = 21,
    Rx2 = 22,
};
}

inline constexpr int kColumns = 23;
inline constexpr int kRows = 1000;
// A new module is placed only when its first row lies below this row.
inline constexpr int kScanRows = 100;
inline constexpr int kEventQueueCapacity = 1000;
inline constexpr int kTotalQueueCapacity = 5000;
inline constexpr int kReceivedSerials = 1000;
// Four channels of 34 modules at ten frames a second, for several seconds of a stalled window.
inline constexpr int kAnalogQueueCapacity = 8192;

inline const QString kBareCaption = QStringLiteral("Telvara - Painel de Controle");

// std::mutex that knows its owner, so that functions needing the lock can assert it is held.
class OwnedMutex {
public:
    void lock() {
        m_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        if (!m_.try_lock())
            return false;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        m_.unlock();
    }
    bool heldByThisThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
};

// The point table Matriz_grid with its companion fields, the pending queues and the request
// flags, all guarded by one lock. Every member below `mutex` is read and written only while it is
// held: the network thread holds it for the whole processing of one frame, a timer or dialog for
// its own step.
class PointTable {
public:
    PointTable();

    mutable OwnedMutex mutex;
    std::unique_lock<OwnedMutex> lock() const { return std::unique_lock(mutex); }
    void assertHeld() const;

    // Cells are addressed [column, row], column 0 to 22 and row 0 to 999; any other address
    // throws std::out_of_range, whatever the build.
    const QString& cell(int column, int row) const { return cells_[cellIndex(column, row)]; }
    void setCell(int column, int row, const QString& text);
    // "Número" and "Rx1" as numbers (nullopt where the text is none), kept with every write: the
    // row scan compares them for every frame. Throws std::out_of_range for a row outside the
    // table and std::invalid_argument for any other column.
    std::optional<int> number(int column, int row) const {
        const int i = numberIndex(column, row);
        if (i < 0) [[unlikely]]
            noNumbers(column);
        return numbers_[static_cast<std::size_t>(i)];
    }

    // Empties columns 0..lastColumn of every row, sets Total_disp to 0 and brings back the bare
    // caption. The F6 and automatic resets keep "Unid", "Rx1" and "Rx2" (lastColumn 19); the
    // port change empties all 23 columns.
    void reset(int lastColumn);

    // Counts the cell writes and resets, so that a reader can tell that nothing changed since it
    // last looked without comparing the cells.
    std::uint64_t changes() const { return changes_; }

    int Total_disp = 0;
    QString Num_serie_agora;
    // Indexed 1 to 1000 as declared; only entries 1 to 40 ever hold a serial (41 is emptied with
    // them).
    std::array<QString, kReceivedSerials + 1> Vetor_NSRec;
    int cont_vetor = 0;
    QString DataON;
    // Serial numbers of the modules already told that they do not fit into the table.
    std::set<QString> tableFullTold;

    // Told every read state and analog value while a frame is processed; none when null.
    HistoryTap* historyTap = nullptr;

    // Mirror of the main window caption: the network thread tests and changes it under the lock
    // and post the new text to the window.
    QString caption = kBareCaption;
    // Raised by a reset, lowered once the caption has been looked at under the lock: lets the
    // network thread skip the lock for the first-contact check on arrivals without a frame.
    std::atomic<bool> captionMayBeBare{true};

    bool Timer_Carrega_Banco_Enabled = false;
    bool TimerAtualizaGrid_Enabled = false;
    bool TimerNinguemConectou_Enabled = false;
    bool TimerOut_Enabled = false;
    bool TimerSuperv_Enabled = false;

    // The event and totalizer requests are raised while their queues hold anything.
    bool TimerRegistraLog_Enabled() const;
    bool TimerRegTot_Enabled() const;
    // Queued with the time of the table's clock unless the item already carries one.
    void pushEvent(PendingEvent e);
    void pushTotal(PendingTotal t);
    // The clock that stamps queued items (the system's unless set); set before any thread runs.
    // Any type with now() returning a QDateTime.
    template <typename C> void setClock(const C& clock) {
        now_ = [&clock] {
            return clock.now();
        };
    }
    // The time of that clock.
    QDateTime now() const { return now_(); }
    std::deque<PendingEvent> takeEvents();
    std::deque<PendingTotal> takeTotals();
    // What a timer took but could not write goes back to the head of its queue.
    void putBackEvents(std::deque<PendingEvent> events);
    void putBackTotals(std::deque<PendingTotal> totals);
    std::size_t pendingEvents() const;
    std::size_t pendingTotals() const;

    // Analog values for the alarm list, stamped like events; the oldest go when it is full.
    void pushAnalogReading(AnalogReading r);
    std::deque<AnalogReading> takeAnalogReadings();

private:
    std::uint64_t changes_ = 0;
    std::vector<QString> cells_;              // column after column: [c, r] is c * kRows + r
    std::vector<std::optional<int>> numbers_; // "Número", then "Rx1"

    [[noreturn]] static void outOfRange(int column, int row);
    [[noreturn]] static void noNumbers(int column);
    static std::size_t cellIndex(int column, int row) {
        // One comparison each: a negative index wraps to a large unsigned one.
        if (static_cast<unsigned>(column) >= static_cast<unsigned>(kColumns) ||
            static_cast<unsigned>(row) >= static_cast<unsigned>(kRows)) [[unlikely]]
            outOfRange(column, row);
        return static_cast<std::size_t>(column) * kRows + static_cast<std::size_t>(row);
    }
    // Where a cell's number is kept; -1 for the columns without. Throws for a row outside the
    // table.
    static int numberIndex(int column, int row) {
        if (static_cast<unsigned>(row) >= static_cast<unsigned>(kRows)) [[unlikely]]
            outOfRange(column, row);
        return column == col::Numero ? row : column == col::Rx1 ? kRows + row : -1;
    }
    BoundedQueue<PendingEvent> events_{kEventQueueCapacity};
    BoundedQueue<PendingTotal> totals_{kTotalQueueCapacity};
    BoundedQueue<AnalogReading> readings_{kAnalogQueueCapacity};
    std::function<QDateTime()> now_ = [] {
        return QDateTime::currentDateTime();
    };
};

} // namespace telvara
