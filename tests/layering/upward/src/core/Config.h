/*
 * Declares configValue, an int function with no parameters.
 */
#pragma once

int configValue();
