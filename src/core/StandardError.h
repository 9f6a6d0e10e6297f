#pragma once

#include <QString>

namespace telvara {

// Messages of a program to standard error, one line each, as "<program>: <level>: <text>".
// Under a service manager the journal stores them; when standard error is the journal's own
// stream, each line also starts with the priority the journal reads ("<3>" ...).
enum class MessageLevel { Error, Warning, Notice };

void setMessageProgram(const QString& program);
void writeMessage(MessageLevel level, const QString& text);

} // namespace telvara
