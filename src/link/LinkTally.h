#pragma once

#include <QString>

#include <optional>
#include <string>

namespace telvara {

// Why a frame was not taken into the point table.
enum class Refusal {
    BadSerial,    // the serial number is not five decimal digits
    BadDigits,    // an analog value is not a number
    WrongLength,  // the frame ends before a position its model reads
    UnknownModel, // the model digit or code names no model
    TableFull,    // the module does not fit into the grid
    Other,
};

// Counts what the link does per module (by serial number as a number). Every call comes with the
// point-table lock held, from the step that already holds it; an implementation neither waits nor
// allocates per frame.
class LinkTally {
public:
    virtual ~LinkTally() = default;
    // A status frame completed by the module's connection, taken or not.
    virtual void frameReceived(int module) = 0;
    // A refused frame from `address`; module is unknown when neither the frame nor its connection
    // names one. Returns the module the refusal was put down to, if any (the implementation may
    // know a module by its address).
    virtual std::optional<int> frameRefused(std::optional<int> module, Refusal kind,
                                            const QString& reason,
                                            const std::string& address = {}) = 0;
    // An answer to the module: an idle frame (command false) or a command frame.
    virtual void frameSent(int module, bool command) = 0;
    // A connection speaks for the module from now on, or no longer does.
    virtual void connectionOpened(int module, const std::string& address = {}) = 0;
    virtual void connectionClosed(int module) = 0;
};

} // namespace telvara
