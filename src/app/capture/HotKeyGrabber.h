#pragma once

#include "capture/HotKeyCombination.h"

#include <functional>
#include <memory>

namespace kelvark {

// The window system's side of a global hot key. One grabber holds at most one combination.
class HotKeyGrabber
{
public:
    virtual ~HotKeyGrabber() = default;
    // 0 on success, else the window system's error code (nothing stays grabbed then).
    // onPress is called on the main thread from inside the event handling.
    virtual int grab(HotKeyCombination combination, std::function<void()> onPress) = 0;
    virtual void ungrab() = 0;
};

// The grabber of the running platform (X11 here); one that always fails where there is none.
std::unique_ptr<HotKeyGrabber> createPlatformHotKeyGrabber();

} // namespace kelvark
