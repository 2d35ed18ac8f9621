/*
 * Turns theme modes into stored strings and display labels, and finds a mode again by comparing
 * its rawValue, so both directions share one spelling.
 */
#include "AppThemeMode.h"

namespace kelvark {

QList<AppThemeMode> allThemeModes()
{
    return {AppThemeMode::System, AppThemeMode::Dark, AppThemeMode::Light};
}

QString rawValue(AppThemeMode mode)
{
    // System falls through to the final return, which also catches values outside the enum.
    switch (mode) {
    case AppThemeMode::Dark:
        return QStringLiteral("dark");
    case AppThemeMode::Light:
        return QStringLiteral("light");
    case AppThemeMode::System:
        break;
    }
    return QStringLiteral("system");
}

QString displayName(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::Dark:
        return QStringLiteral("Dark（深色模式）");
    case AppThemeMode::Light:
        return QStringLiteral("日间模式");
    case AppThemeMode::System:
        break;
    }
    return QStringLiteral("跟随系统");
}

std::optional<AppThemeMode> themeModeFromRawValue(const QString &raw)
{
    // A mode missing from allThemeModes() could be stored but not read back.
    for (AppThemeMode mode : allThemeModes()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

} // namespace kelvark
