#pragma once

#include "card/VocabularyCard.h"

#include <QList>

namespace kelvark {

// Combines the local library with a version received from the sync service.
class VocabularyMerge
{
public:
    // One card per id and one per normalised source text, the newer version winning,
    // sorted newest createdAt first (equal instants by headword, case-insensitive, in the
    // user's locale).
    static QList<VocabularyCard> merge(const QList<VocabularyCard> &local, const QList<VocabularyCard> &remote);

    // The later updatedAt wins; on equal updatedAt the later createdAt (both to the whole
    // second, as stored); on a complete tie the version with the larger content hash, so
    // that every machine keeps the same one (identical versions: the first argument).
    static const VocabularyCard &newer(const VocabularyCard &first, const VocabularyCard &second);
};

} // namespace kelvark
