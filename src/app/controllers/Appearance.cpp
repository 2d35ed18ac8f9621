/*
 * Holds no mode of its own: reads and writes go straight to AppSettings, whose change signal is
 * forwarded, so changes made elsewhere also arrive.
 */
#include "Appearance.h"

#include "settings/AppSettings.h"

namespace kelvark {

Appearance::Appearance(AppSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    connect(m_settings, &AppSettings::themeModeChanged, this, &Appearance::themeModeChanged);
}

ViewStates::ThemeMode Appearance::themeMode() const
{
    return m_settings->themeMode();
}

void Appearance::setThemeMode(ViewStates::ThemeMode mode)
{
    m_settings->setThemeMode(mode);
}

} // namespace kelvark
