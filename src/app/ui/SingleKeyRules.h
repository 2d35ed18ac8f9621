#pragma once

#include <Qt>

class QObject;

namespace kelvark {

// What the lookup and review windows do with single key presses.
namespace singleKey {

enum class WindowKind { Lookup, Review };
enum class Action { None, Speak, Reveal, Again, Remembered };
// What holds the keyboard focus, as far as typing is concerned.
enum class Focus { Nothing, TextField, EditableText, ReadOnlyText, Other };

// The action a key press runs, or None when the window lets the event go on to its
// normal delivery (any modifier, auto-repeat, another key, a field that takes typing).
Action actionFor(WindowKind kind, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, Focus focus);

// Classifies a Qt Quick focus item (TextInput and TextField are fields; TextEdit and
// TextArea are text views, editable unless read-only).
Focus focusOf(const QObject *item);

// True when the focus item would take a typed blank (the library's space bar rule).
bool takesTyping(Focus focus);

} // namespace singleKey
} // namespace kelvark
