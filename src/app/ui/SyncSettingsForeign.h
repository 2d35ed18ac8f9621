#pragma once

#include "sync/SyncSettings.h"

#include <QtQml/qqmlregistration.h>

namespace kelvark {

// The sync settings (of the sync area) as Ui.SyncSettings.
struct SyncSettingsForeign {
    Q_GADGET
    QML_FOREIGN(kelvark::SyncSettings)
    QML_NAMED_ELEMENT(SyncSettings)
    QML_UNCREATABLE("given to the view")
};

} // namespace kelvark
