/*
 * Defines configValue by returning panelValue from the app layer's header.
 */
#include "core/Config.h"
#include "app/Panel.h"

int configValue() {
    return panelValue();
}
