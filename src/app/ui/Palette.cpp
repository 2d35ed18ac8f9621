/*
 * Maps each colour role to a light and a dark value and hands out the one process-wide Palette.
 * C++ reaches it through instance() and QML through create(), which returns the same object, so a
 * setDark call from C++ reaches the bindings of every engine.
 */
#include "Palette.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace kelvark {

namespace {
struct Pair {
    QRgb light;
    QRgb dark;
};

// Values are 0xRRGGBB with no alpha; QColor::fromRgb ignores alpha and makes them opaque.
constexpr Pair pairFor(Palette::Role role)
{
    switch (role) {
    case Palette::Role::PageBackground:
        return {0xF3F3F3, 0x000000};
    case Palette::Role::Surface:
        return {0xFFFFFF, 0x121212};
    case Palette::Role::RaisedSurface:
        return {0xF7F7F7, 0x181818};
    case Palette::Role::PressedSurface:
        return {0xE8E8E8, 0x282828};
    case Palette::Role::PrimaryText:
        return {0x121212, 0xFFFFFF};
    case Palette::Role::SecondaryText:
        return {0x656565, 0xB3B3B3};
    case Palette::Role::Border:
        return {0xDDDDDD, 0x2A2A2A};
    case Palette::Role::Accent:
        return {0x1ED760, 0x1ED760};
    }
    // Reached only by a value that is none of the enumerators.
    return {0, 0};
}
} // namespace

QColor Palette::color(Role role, bool dark)
{
    const Pair pair = pairFor(role);
    return QColor::fromRgb(dark ? pair.dark : pair.light);
}

Palette::Palette(QObject *parent)
    : QObject(parent)
{ }

Palette *Palette::instance()
{
    // Created on first use and never deleted, so it outlives every engine.
    static Palette *shared = new Palette;
    return shared;
}

Palette *Palette::create(QQmlEngine *, QJSEngine *)
{
    Palette *shared = instance();
    // The engine must not take the shared object: several engines (and C++) use it.
    QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
    return shared;
}

void Palette::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit changed();
}

} // namespace kelvark
