#include "library/VocabularyMerge.h"

#include "card/JsonMembers.h"
#include "library/VocabularySearch.h"

#include <QCollator>
#include <QHash>

#include <algorithm>

namespace kelvark {

const VocabularyCard &VocabularyMerge::newer(const VocabularyCard &first, const VocabularyCard &second)
{
    if (first.updatedAt == second.updatedAt)
        return first.createdAt >= second.createdAt ? first : second;
    return first.updatedAt > second.updatedAt ? first : second;
}

QList<VocabularyCard> VocabularyMerge::merge(const QList<VocabularyCard> &local, const QList<VocabularyCard> &remote)
{
    // One version per id: local order first, remote newcomers after.
    QList<VocabularyCard> byId;
    byId.reserve(local.size() + remote.size());
    QHash<QUuid, qsizetype> idIndex;
    idIndex.reserve(local.size() + remote.size());
    for (const VocabularyCard &card : local) {
        const auto it = idIndex.constFind(card.id);
        if (it != idIndex.constEnd()) {
            // The same id twice in the local list is not expected; fold it like a remote copy.
            byId[*it] = newer(byId[*it], card);
            continue;
        }
        idIndex.insert(card.id, byId.size());
        byId.append(card);
    }
    for (const VocabularyCard &card : remote) {
        const auto it = idIndex.constFind(card.id);
        if (it != idIndex.constEnd()) {
            if (&newer(byId[*it], card) == &card)
                byId[*it] = card;
            continue;
        }
        idIndex.insert(card.id, byId.size());
        byId.append(card);
    }

    // One version per looked-up text; cards without text keep their own key.
    QList<qsizetype> kept;
    kept.reserve(byId.size());
    QHash<QString, qsizetype> textIndex;
    textIndex.reserve(byId.size());
    for (qsizetype i = 0; i < byId.size(); ++i) {
        QString key = VocabularySearch::normalized(byId[i].sourceText);
        if (key.isEmpty())
            key = u"id:" + json::uuidText(byId[i].id);
        const auto it = textIndex.find(key);
        if (it == textIndex.end()) {
            textIndex.insert(key, kept.size());
            kept.append(i);
        } else if (&newer(byId[kept[*it]], byId[i]) == &byId[i]) {
            kept[*it] = i;
        }
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(kept.begin(), kept.end(), [&byId, &collator](qsizetype a, qsizetype b) {
        const VocabularyCard &left = byId[a];
        const VocabularyCard &right = byId[b];
        if (left.createdAt != right.createdAt)
            return left.createdAt > right.createdAt;
        return collator.compare(left.headword, right.headword) < 0;
    });

    QList<VocabularyCard> result;
    result.reserve(kept.size());
    for (qsizetype i : kept)
        result.append(byId[i]);
    return result;
}

} // namespace kelvark
