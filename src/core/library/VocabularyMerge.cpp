#include "library/VocabularyMerge.h"

#include "card/JsonMembers.h"
#include "library/VocabularySearch.h"

#include "support/IsoDate.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>

#include <algorithm>

namespace kelvark {

namespace {

QByteArray contentHash(const VocabularyCard &card)
{
    return QCryptographicHash::hash(
        QJsonDocument(card.toJson()).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256);
}

} // namespace

const VocabularyCard &VocabularyMerge::newer(const VocabularyCard &first, const VocabularyCard &second)
{
    // At the precision the library and the sync keep: whole seconds.
    const QDateTime firstUpdated = isodate::wholeSeconds(first.updatedAt);
    const QDateTime secondUpdated = isodate::wholeSeconds(second.updatedAt);
    if (firstUpdated != secondUpdated)
        return firstUpdated > secondUpdated ? first : second;
    const QDateTime firstCreated = isodate::wholeSeconds(first.createdAt);
    const QDateTime secondCreated = isodate::wholeSeconds(second.createdAt);
    if (firstCreated != secondCreated)
        return firstCreated > secondCreated ? first : second;
    if (first == second)
        return first;
    // Two versions of one age: every machine must keep the same one, whichever it holds.
    const QByteArray firstHash = contentHash(first);
    const QByteArray secondHash = contentHash(second);
    return firstHash >= secondHash ? first : second;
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
