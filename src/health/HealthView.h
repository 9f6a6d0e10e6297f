#pragma once

#include "core/LocaleFormats.h"
#include "health/DailyHealthStore.h"
#include "health/ModuleHealth.h"
#include "points/PointTable.h"

#include <QString>

#include <vector>

namespace telvara {

// What the module health window reads: the counters, taken under the point-table lock for a copy
// that the window then shows without it, and the daily summary's export.
class HealthView {
public:
    virtual ~HealthView() = default;
    virtual std::vector<ModuleFigures> figures() = 0;
    virtual ModuleDetail detail(int module) = 0;
    // Returns empty or the reason in Portuguese.
    virtual QString exportDaily(const QString& path) = 0;
    virtual const LocaleFormats& formats() const = 0;
};

class PanelHealthView final : public HealthView {
public:
    PanelHealthView(PointTable& table, ModuleHealth& health, DailyHealthStore& store,
                    LocaleFormats formats)
        : table_(table)
        , health_(health)
        , store_(store)
        , formats_(std::move(formats)) {}

    std::vector<ModuleFigures> figures() override {
        auto lock = table_.lock();
        auto all = health_.figures();
        for (ModuleFigures& f : health_.unidentified())
            all.push_back(std::move(f));
        return all;
    }
    ModuleDetail detail(int module) override {
        auto lock = table_.lock();
        return health_.detail(module);
    }
    QString exportDaily(const QString& path) override {
        // What is queued goes into the file first, so the export holds today as well.
        store_.flush(QDate::currentDate());
        return store_.exportCsv(path, formats_);
    }
    const LocaleFormats& formats() const override { return formats_; }

private:
    PointTable& table_;
    ModuleHealth& health_;
    DailyHealthStore& store_;
    LocaleFormats formats_;
};

} // namespace telvara
