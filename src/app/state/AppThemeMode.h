#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace kelvark {

// Holds the appearance setting's enumeration so that QML and QSettings see its cases.
class AppThemeModes
{
    Q_GADGET
public:
    enum class AppThemeMode { System, Dark, Light };
    Q_ENUM(AppThemeMode)
};

using AppThemeMode = AppThemeModes::AppThemeMode;

// All cases, in order.
QList<AppThemeMode> allThemeModes();
// "system", "dark", "light": the stored form.
QString rawValue(AppThemeMode mode);
QString displayName(AppThemeMode mode);
// Exact match on the raw values only (letter case counts).
std::optional<AppThemeMode> themeModeFromRawValue(const QString &raw);

} // namespace kelvark
