#pragma once

#include "state/ViewStates.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

class AppSettings;

// The appearance setting: follow the desktop, dark or light. Stored at once; the window
// controller applies it to every window when it changes.
class Appearance : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(kelvark::ViewStates::ThemeMode themeMode READ themeMode WRITE setThemeMode NOTIFY themeModeChanged)

public:
    explicit Appearance(AppSettings *settings, QObject *parent = nullptr);

    ViewStates::ThemeMode themeMode() const;
    Q_INVOKABLE void setThemeMode(kelvark::ViewStates::ThemeMode mode);

Q_SIGNALS:
    void themeModeChanged();

private:
    AppSettings *m_settings;
};

} // namespace kelvark
