/*
 * Converts a hot key to and from text. fromString is the gate that refuses unusable combinations;
 * toString writes the portable form that fromString can read back, while displayText builds a
 * separate form for reading only.
 */
#include "HotKeyCombination.h"

#include <QKeySequence>
#include <QStringList>

namespace kelvark {

std::optional<HotKeyCombination> HotKeyCombination::fromString(const QString &text)
{
    const QKeySequence sequence = QKeySequence::fromString(text.trimmed(), QKeySequence::PortableText);
    // Empty text gives a count of 0, and a chord such as "Ctrl+K, Ctrl+C" gives 2; both are
    // refused.
    if (sequence.count() != 1)
        return std::nullopt;
    const QKeyCombination combination = sequence[0];
    const Qt::Key key = combination.key();
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    // A modifier cannot serve as the key itself.
    if (key == Qt::Key_unknown || key == 0 || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift
        || key == Qt::Key_Meta)
        return std::nullopt;
    // Shift alone would steal a capital letter from every program.
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return std::nullopt;
    // Any further modifier, such as the keypad flag, is refused rather than silently dropped.
    if (modifiers & ~(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier))
        return std::nullopt;
    return HotKeyCombination {modifiers, key};
}

QString HotKeyCombination::toString() const
{
    return QKeySequence(QKeyCombination(modifiers, key)).toString(QKeySequence::PortableText);
}

QString HotKeyCombination::displayText() const
{
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("Super");
    // The key is formatted without its modifiers, which are already in the list.
    parts << QKeySequence(key).toString(QKeySequence::NativeText);
    return parts.join(QStringLiteral(" + "));
}

} // namespace kelvark
