#pragma once

#include "cloud/CloudDatabase.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <stop_token>

// The opening steps both syncs share.
namespace kelvark::cloudsync {

// The name the texts use for the service ("WebDAV" when none is set up).
QString serviceName(const CloudDatabase *database);
// Throws CloudVocabularySyncError unless an account is signed in (or when no service is set).
QCoro::Task<> ensureAccountAvailable(CloudDatabase *database, std::stop_token token);
// Creates the zone when missing; `ready` remembers it for the life of the sync object.
QCoro::Task<> ensureRecordZone(CloudDatabase *database, QString zoneName, bool *ready, std::stop_token token);

} // namespace kelvark::cloudsync
