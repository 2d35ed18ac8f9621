#pragma once

#include <QList>

namespace kelvark {

// Tells a press of the hot key from the repeats the window system sends while the key is
// held: a key answers once, then not again until it has been let go or pressed anew.
// The grab reports every press it sees, repeats included; the physical downs and ups come
// from a source that repeats never reach (the X server's raw key events).
class HotKeyRepeatFilter
{
public:
    // The key really went down or up (never said of a repeat).
    void keyWentDown(int keycode);
    void keyWentUp(int keycode);
    // The grab saw the hot key pressed; true when this press is to answer.
    bool shouldAnswer(int keycode);
    void clear();

private:
    // Keys that answered and were not let go since. A new down clears its key too, so a
    // lost up cannot silence the key for good.
    QList<int> m_answered;
};

} // namespace kelvark
