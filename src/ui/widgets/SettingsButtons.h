#pragma once

#include <functional>

class QDialog;
class QLayout;

namespace telvara {

// A settings window's body: its form above "Gravar" (which calls `save`) and "Sair" (which closes
// the window), both on the right, neither taking Enter from the form's fields.
void layOutSettings(QDialog& window, QLayout* form, std::function<void()> save);

} // namespace telvara
