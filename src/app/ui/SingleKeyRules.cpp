/*
 * Decides what a key press means without keeping any state. A caller classifies the focused item
 * with focusOf and passes the result to actionFor, which turns away held modifiers, repeats and
 * typing before it looks at the key itself.
 */
#include "SingleKeyRules.h"

#include <QObject>
#include <QVariant>

namespace kelvark::singleKey {

Action actionFor(WindowKind kind, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, Focus focus)
{
    // KeypadModifier is left out on purpose: Enter on the keypad arrives with it and still has to
    // reveal the answer.
    constexpr Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (autoRepeat || (modifiers & held))
        return Action::None;
    if (takesTyping(focus))
        return Action::None;
    // The number keys of the main row only; keypad digits are other keys.
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (kind == WindowKind::Lookup)
        return key == Qt::Key_Space ? Action::Speak : Action::None;
    switch (key) {
    case Qt::Key_Space:
        return Action::Speak;
    case Qt::Key_1:
        return keypad ? Action::None : Action::Again;
    case Qt::Key_2:
        return keypad ? Action::None : Action::Remembered;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Action::Reveal;
    default:
        return Action::None;
    }
}

Focus focusOf(const QObject *item)
{
    if (!item)
        return Focus::Nothing;
    // Matching by class name also accepts derived types, such as the TextField control, and needs
    // no private Qt Quick header.
    if (item->inherits("QQuickTextInput"))
        return Focus::TextField;
    if (item->inherits("QQuickTextEdit"))
        return item->property("readOnly").toBool() ? Focus::ReadOnlyText : Focus::EditableText;
    return Focus::Other;
}

bool takesTyping(Focus focus)
{
    return focus == Focus::TextField || focus == Focus::EditableText;
}

} // namespace kelvark::singleKey
