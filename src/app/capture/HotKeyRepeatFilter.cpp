/*
 * Keeps the keycodes that have answered: shouldAnswer adds one and then refuses it until
 * keyWentDown, keyWentUp or clear takes it out.
 */
#include "HotKeyRepeatFilter.h"

namespace kelvark {

void HotKeyRepeatFilter::keyWentDown(int keycode)
{
    m_answered.removeAll(keycode);
}

void HotKeyRepeatFilter::keyWentUp(int keycode)
{
    m_answered.removeAll(keycode);
}

bool HotKeyRepeatFilter::shouldAnswer(int keycode)
{
    if (m_answered.contains(keycode))
        return false;
    m_answered.append(keycode);
    return true;
}

void HotKeyRepeatFilter::clear()
{
    m_answered.clear();
}

} // namespace kelvark
