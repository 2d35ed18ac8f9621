#include "library/VocabularyMerge.h"

#include "card/CardAccess.h"
#include "card/JsonMembers.h"
#include "library/VocabularySearch.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kelvark {

namespace {

using cardaccess::createdOf;
using cardaccess::headwordOf;
using cardaccess::idOf;
using cardaccess::sourceTextOf;
using cardaccess::wholeOf;

const QDateTime &updatedOf(const VocabularyCard &card)
{
    return card.updatedAt;
}
const QDateTime &updatedOf(const RestingCard &card)
{
    return card.updatedAt();
}

QByteArray contentHash(const VocabularyCard &card)
{
    return QCryptographicHash::hash(
        QJsonDocument(card.toJson()).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256);
}

template<typename Card> const Card &newerOf(const Card &first, const Card &second)
{
    // At the precision the library and the sync keep: whole seconds.
    const qint64 firstUpdated = updatedOf(first).toSecsSinceEpoch();
    const qint64 secondUpdated = updatedOf(second).toSecsSinceEpoch();
    if (firstUpdated != secondUpdated)
        return firstUpdated > secondUpdated ? first : second;
    const qint64 firstCreated = createdOf(first).toSecsSinceEpoch();
    const qint64 secondCreated = createdOf(second).toSecsSinceEpoch();
    if (firstCreated != secondCreated)
        return firstCreated > secondCreated ? first : second;
    if (&first == &second || first == second)
        return first;
    // Two versions of one age: every machine must keep the same one, whichever it holds and
    // however it holds it (a packed card hashes as the whole card it stands for).
    const QByteArray firstHash = contentHash(wholeOf(first));
    const QByteArray secondHash = contentHash(wholeOf(second));
    return firstHash >= secondHash ? first : second;
}

} // namespace

const VocabularyCard &VocabularyMerge::newer(const VocabularyCard &first, const VocabularyCard &second)
{
    return newerOf(first, second);
}

const RestingCard &VocabularyMerge::newer(const RestingCard &first, const RestingCard &second)
{
    return newerOf(first, second);
}

namespace {

// A kept card and its sort key: createdAt, turned so that the newest comes first in the
// unsigned order.
template<typename Card> struct SortEntry {
    quint64 key;
    const Card *card;
};

quint64 newestFirstKey(const QDateTime &createdAt)
{
    return ~(quint64(createdAt.toMSecsSinceEpoch()) ^ (quint64(1) << 63));
}

// Stable least-significant-digit radix sort: linear in the number of cards, and passes over
// digits that all keys share (the high ones, for dates of a few decades) are skipped.
template<typename Entry> void sortByKey(std::vector<Entry> &entries)
{
    constexpr int digitBits = 11;
    constexpr int digits = (64 + digitBits - 1) / digitBits;
    constexpr size_t buckets = size_t(1) << digitBits;
    const size_t n = entries.size();
    if (n < 2)
        return;
    std::vector<std::array<quint32, buckets>> counts(digits);
    for (auto &count : counts)
        count.fill(0);
    for (const Entry &entry : entries) {
        for (int d = 0; d < digits; ++d)
            ++counts[size_t(d)][(entry.key >> (d * digitBits)) & (buckets - 1)];
    }
    std::vector<Entry> scratch(n);
    for (int d = 0; d < digits; ++d) {
        auto &count = counts[size_t(d)];
        if (std::find(count.begin(), count.end(), quint32(n)) != count.end())
            continue; // every key has the same digit here
        quint32 offset = 0;
        for (quint32 &c : count)
            offset += std::exchange(c, offset);
        for (const Entry &entry : entries)
            scratch[count[(entry.key >> (d * digitBits)) & (buckets - 1)]++] = entry;
        entries.swap(scratch);
    }
}

// Copying a card touches every one of its texts, scattered over the heap: for a large
// library that is the slowest part of the merge, so a few threads share it.
template<typename Card> QList<Card> copiesOf(const std::vector<SortEntry<Card>> &kept)
{
    QList<Card> result(qsizetype(kept.size()));
    Card *const copies = result.data();
    const auto copyRange = [&kept, copies](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            copies[i] = *kept[i].card;
    };
    constexpr size_t cardsPerThread = 5000;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::clamp<size_t>(kept.size() / cardsPerThread, 1, std::min<size_t>(cores, 4));
    if (threads == 1) {
        copyRange(0, kept.size());
        return result;
    }
    const size_t share = (kept.size() + threads - 1) / threads;
    std::vector<std::jthread> workers;
    for (size_t t = 1; t < threads; ++t)
        workers.emplace_back(copyRange, t * share, std::min(kept.size(), (t + 1) * share));
    copyRange(0, std::min(kept.size(), share));
    workers.clear(); // joins
    return result;
}

template<typename Card> QList<Card> mergeCards(const QList<Card> &local, const QList<Card> &remote)
{
    // One version per id: local order first, remote newcomers after. Only pointers to the
    // inputs move about; the result's cards are copied once, at the end.
    std::vector<const Card *> byId;
    byId.reserve(size_t(local.size() + remote.size()));
    QHash<QUuid, qsizetype> idIndex;
    idIndex.reserve(local.size() + remote.size());
    const auto take = [&](const Card &card) {
        const auto it = idIndex.constFind(idOf(card));
        if (it != idIndex.constEnd()) {
            // A second copy of an id (remote, or unexpectedly local): the newer stays.
            byId[size_t(*it)] = &newerOf(*byId[size_t(*it)], card);
            return;
        }
        idIndex.insert(idOf(card), qsizetype(byId.size()));
        byId.push_back(&card);
    };
    for (const Card &card : local)
        take(card);
    for (const Card &card : remote)
        take(card);
    idIndex = {};

    // One version per looked-up text; cards without text keep their own key.
    std::vector<SortEntry<Card>> kept;
    kept.reserve(byId.size());
    QHash<QString, qsizetype> textIndex;
    textIndex.reserve(qsizetype(byId.size()));
    for (const Card *card : byId) {
        QString key = VocabularySearch::normalized(sourceTextOf(*card));
        if (key.isEmpty())
            key = u"id:" + json::uuidText(idOf(*card));
        const auto it = textIndex.constFind(key);
        if (it == textIndex.constEnd()) {
            textIndex.insert(key, qsizetype(kept.size()));
            kept.push_back({0, card});
        } else {
            SortEntry<Card> &held = kept[size_t(*it)];
            held.card = &newerOf(*held.card, *card);
        }
    }
    textIndex = {};
    byId = {};

    // Newest createdAt first; cards created in the same instant by headword, ignoring case,
    // in the user's locale; cards equal in both keep their order.
    for (SortEntry<Card> &entry : kept)
        entry.key = newestFirstKey(createdOf(*entry.card));
    sortByKey(kept);
    std::optional<QCollator> collator;
    for (size_t start = 0; start < kept.size();) {
        size_t end = start + 1;
        while (end < kept.size() && kept[end].key == kept[start].key)
            ++end;
        if (end - start > 1) {
            if (!collator) {
                collator.emplace();
                collator->setCaseSensitivity(Qt::CaseInsensitive);
            }
            std::stable_sort(kept.begin() + qsizetype(start), kept.begin() + qsizetype(end),
                [&collator](const SortEntry<Card> &a, const SortEntry<Card> &b) {
                    return collator->compare(headwordOf(*a.card), headwordOf(*b.card)) < 0;
                });
        }
        start = end;
    }

    // Nothing came in and the local list is in merged order already (a pass with nothing
    // new): the local list is the result, and no card is copied.
    if (kept.size() == size_t(local.size())) {
        const Card *const first = local.constData();
        bool same = true;
        for (size_t i = 0; same && i < kept.size(); ++i)
            same = kept[i].card == first + i;
        if (same)
            return local;
    }
    return copiesOf(kept);
}

} // namespace

QList<VocabularyCard> VocabularyMerge::merge(const QList<VocabularyCard> &local, const QList<VocabularyCard> &remote)
{
    return mergeCards(local, remote);
}

QList<RestingCard> VocabularyMerge::mergePacked(const QList<RestingCard> &local, const QList<RestingCard> &remote)
{
    return mergeCards(local, remote);
}

} // namespace kelvark
