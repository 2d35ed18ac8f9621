#pragma once

#include <QString>
#include <Qt>

#include <optional>

namespace kelvark {

// A system-wide key combination: one key and the modifiers that must be held with it.
struct HotKeyCombination {
    Qt::KeyboardModifiers modifiers;
    Qt::Key key = Qt::Key_unknown;

    friend bool operator==(const HotKeyCombination &, const HotKeyCombination &) = default;

    static HotKeyCombination standard() { return {Qt::ControlModifier | Qt::AltModifier, Qt::Key_E}; }

    // "Ctrl+Alt+E" (the portable key sequence form kept in the settings); nothing when the
    // text is not one key with at least one of Ctrl, Alt or Meta.
    static std::optional<HotKeyCombination> fromString(const QString &text);
    QString toString() const;
    // What the user reads: "Ctrl + Alt + E".
    QString displayText() const;
};

} // namespace kelvark
