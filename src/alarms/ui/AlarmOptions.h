// The alarm options and the password that guards them.
#pragma once

#include "alarms/AlarmRows.h"
#include "core/LocaleFormats.h"
#include "ui/widgets/SoftwarePasswordDialog.h"

#include <QDialog>
#include <QString>

#include <vector>

class QCheckBox;
class QTableWidget;

namespace telvara {

class AlarmCenter;

// The software password asked before the options open.
class AlarmPasswordDialog : public SoftwarePasswordDialog {
    Q_OBJECT
public:
    explicit AlarmPasswordDialog(QWidget* parent = nullptr);
};

// "Opções de alarmes": the sound until acknowledged, the return to normal as an event, and each
// analog channel's deadband and on-delay. Read when it opens, written by "Gravar".
class TAlarmOptions : public QDialog {
    Q_OBJECT
public:
    TAlarmOptions(AlarmCenter& center, std::vector<AlarmChannel> channels, LocaleFormats formats,
                  QWidget* parent = nullptr);
    // Stores what the dialog holds; returns an empty text, or the reason in Portuguese (nothing
    // after the failing field is stored).
    QString save();

    QCheckBox* CheckSom = nullptr;
    QCheckBox* CheckNormalizado = nullptr;
    QTableWidget* GridCanais = nullptr;

private:
    AlarmCenter& center_;
    std::vector<AlarmChannel> channels_;
    LocaleFormats formats_;
};

} // namespace telvara
