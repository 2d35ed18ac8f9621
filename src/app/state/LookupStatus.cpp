/*
 * Converts a ready draft through JSON into a QML-readable map.
 */
#include "LookupStatus.h"

namespace kelvark {

QVariantMap LookupStatus::draftForView() const
{
    if (kind != Kind::Ready)
        return {};
    return draft.toJson().toVariantMap();
}

} // namespace kelvark
