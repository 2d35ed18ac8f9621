#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kelvark {

// The eight shared colours; every view reads them by name. One instance for the process:
// all windows share one appearance, so switching it redraws every window at once.
class Palette : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor pageBackground READ pageBackground NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor raisedSurface READ raisedSurface NOTIFY changed)
    Q_PROPERTY(QColor pressedSurface READ pressedSurface NOTIFY changed)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    // Not a palette colour: the red of failure texts, readable on both surfaces.
    Q_PROPERTY(QColor failure READ failure NOTIFY changed)

public:
    enum class Role {
        PageBackground,
        Surface,
        RaisedSurface,
        PressedSurface,
        PrimaryText,
        SecondaryText,
        Border,
        Accent
    };
    Q_ENUM(Role)

    static QColor color(Role role, bool dark);

    static Palette *instance();
    static Palette *create(QQmlEngine *, QJSEngine *);

    bool isDark() const { return m_dark; }
    void setDark(bool dark);

    QColor pageBackground() const { return color(Role::PageBackground, m_dark); }
    QColor surface() const { return color(Role::Surface, m_dark); }
    QColor raisedSurface() const { return color(Role::RaisedSurface, m_dark); }
    QColor pressedSurface() const { return color(Role::PressedSurface, m_dark); }
    QColor primaryText() const { return color(Role::PrimaryText, m_dark); }
    QColor secondaryText() const { return color(Role::SecondaryText, m_dark); }
    QColor border() const { return color(Role::Border, m_dark); }
    QColor accent() const { return color(Role::Accent, m_dark); }
    QColor failure() const { return m_dark ? QColor(0xFF, 0x5C, 0x5C) : QColor(0xD7, 0x26, 0x26); }

signals:
    void changed();

private:
    explicit Palette(QObject *parent = nullptr);
    bool m_dark = false;
};

} // namespace kelvark
