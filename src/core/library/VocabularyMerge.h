#pragma once

#include "card/RestingCard.h"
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
    // The same over the cards as the library holds them: no card is made whole but the two
    // versions of one age whose tie-break needs their content. When the result is the local
    // list as it stands, that list itself comes back (sharing its data).
    static QList<RestingCard> mergePacked(const QList<RestingCard> &local, const QList<RestingCard> &remote);

    // The later updatedAt wins; on equal updatedAt the later createdAt (both to the whole
    // second, as stored); on a complete tie the version with the larger content hash, so
    // that every machine keeps the same one (identical versions: the first argument).
    static const VocabularyCard &newer(const VocabularyCard &first, const VocabularyCard &second);
    // The same rule, with the same winner as for the two cards made whole.
    static const RestingCard &newer(const RestingCard &first, const RestingCard &second);
};

} // namespace kelvark
