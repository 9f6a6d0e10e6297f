#pragma once

#include "link/ModuleServer.h"
#include "support/PointRows.h"
#include "support/RecorderPanelUi.h"
#include "support/TableFixture.h"

#include <gtest/gtest.h>

namespace telvara::test {

// A point table with a module server on a free loopback port and a recording window.
class PointsFixture : public TableFixture {
protected:
    RecorderPanelUi ui;
    ModuleServer server{table, ui, clock, formats};

    PointsFixture() { server.setDefaultPort(0); }

    // Writes a module block the way a registration does.
    int addBlock(const QString& serial, int rows, const QString& tipo = "ENTRADA DIG") {
        return appendModule(table, rows, {.numero = serial, .tipo = tipo, .rx = "0"});
    }
    void set(int column, int row, const QString& v) { setLockedCell(table, column, row, v); }
    QString cell(int column, int row) { return lockedCell(table, column, row); }
};

} // namespace telvara::test
