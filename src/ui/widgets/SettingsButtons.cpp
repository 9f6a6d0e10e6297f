/*
 * Wraps a settings form in a vertical layout owned by the window, with a right-aligned row beneath
 * it. The row holds "Gravar", which runs the caller's save function, and "Sair", which closes the
 * window.
 */
#include "ui/widgets/SettingsButtons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace telvara {

void layOutSettings(QDialog& window, QLayout* form, std::function<void()> save) {
    auto* gravar = new QPushButton(QStringLiteral("Gravar"), &window);
    gravar->setObjectName(QStringLiteral("BotaoGravar"));
    gravar->setAutoDefault(false);
    auto* sair = new QPushButton(QStringLiteral("Sair"), &window);
    sair->setObjectName(QStringLiteral("BotaoSair"));
    sair->setAutoDefault(false);
    // Because the window is the context object, the save function is disconnected once the window
    // is destroyed.
    QObject::connect(gravar, &QPushButton::clicked, &window, std::move(save));
    QObject::connect(sair, &QPushButton::clicked, &window, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(gravar);
    buttons->addWidget(sair);
    auto* root = new QVBoxLayout(&window);
    root->addLayout(form);
    root->addLayout(buttons);
}

} // namespace telvara
