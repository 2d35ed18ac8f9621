#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace kelvark {

// The desktop's light or dark preference: the desktop portal's "color-scheme" setting
// where a portal answers, else the lightness of the platform palette. Never blocks: the
// portal is asked asynchronously and its answer (and later changes) arrive as changed().
class SystemColorScheme : public QObject
{
    Q_OBJECT

public:
    explicit SystemColorScheme(QObject *parent = nullptr);

    bool prefersDark() const;
    // Portal values: 1 = prefer dark, 2 = prefer light, 0 = no preference.
    static std::optional<bool> fromPortalValue(uint value);

signals:
    void changed();

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void setPortalPreference(std::optional<bool> dark);
    std::optional<bool> m_portalDark;
};

} // namespace kelvark
