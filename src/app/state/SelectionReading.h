#pragma once

#include "capture/SelectedTextContext.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

namespace kelvark {

// What the lookup coordinator needs of the selected-text reader.
class SelectionReading
{
public:
    virtual ~SelectionReading() = default;
    // Never fails: the selection with its place on screen, or nothing.
    virtual QCoro::Task<std::optional<SelectedTextContext>> readSelection(std::stop_token token) = 0;
};

} // namespace kelvark
