#pragma once

#include "state/ViewStates.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelvark {

using AppThemeMode = ViewStates::ThemeMode;

// All cases, in order.
QList<AppThemeMode> allThemeModes();
// "system", "dark", "light": the stored form.
QString rawValue(AppThemeMode mode);
QString displayName(AppThemeMode mode);
// Exact match on the raw values only (letter case counts).
std::optional<AppThemeMode> themeModeFromRawValue(const QString &raw);

} // namespace kelvark
