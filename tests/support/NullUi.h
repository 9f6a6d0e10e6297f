#pragma once

#include "link/UiPort.h"

namespace telvara::test {

// Keeps nothing but the last status text: the recorder of the tests grows with every call, which a
// benchmark or a fuzzer cannot afford.
class NullUi final : public UiPort {
public:
    void setCaption(const QString&) override {}
    void setLabelTotalConec(const QString&) override {}
    void setLabelStatus(const QString& t) override { lastStatus = t; }
    void stopNoConnectionTimer() override {}
    void TocarSom() override {}
    void moduleRegistered() override {}
    QString lastStatus;
};

} // namespace telvara::test
