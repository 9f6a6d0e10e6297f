/*
 * Header-only inline function that always returns the constant 1.
 */
#pragma once

inline int panelValue() {
    return 1;
}
