#pragma once

#include <QString>

namespace kelvark {

// Whether a window's WM_CLASS (instance and class names) belongs to a terminal emulator,
// where Ctrl+C is an interrupt, not a copy.
bool isTerminalEmulator(const QString &instanceName, const QString &className);

} // namespace kelvark
