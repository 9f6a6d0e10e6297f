#pragma once

#include <QString>

#include <stdexcept>

namespace telvara {

// A failed database operation. The message is meant for the operator: the caller shows it as is.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString& message, bool busy = false)
        : std::runtime_error(message.toStdString())
        , busy_(busy) {}
    QString message() const { return QString::fromUtf8(what()); }
    // Another program (or another connection) holds the file: trying again later may succeed.
    bool busy() const { return busy_; }

private:
    bool busy_ = false;
};

} // namespace telvara
