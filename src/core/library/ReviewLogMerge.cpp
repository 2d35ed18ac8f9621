/*
 * Joins two logs in three steps: a hash settles on one entry per id, small keys pointing into that
 * hash are sorted by time, and the entries are copied out in that order and cut to the limit.
 */
#include "library/ReviewLogMerge.h"

#include <QHash>
#include <QJsonDocument>

#include <algorithm>
#include <vector>

namespace kelvark {

namespace {

QByteArray contentKey(const ReviewLogEntry &entry)
{
    return QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace

QList<ReviewLogEntry> mergeReviewLogs(
    const QList<ReviewLogEntry> &local, const QList<ReviewLogEntry> &remote, qsizetype maxEntries)
{
    QHash<QUuid, ReviewLogEntry> byId;
    byId.reserve(local.size() + remote.size());
    const auto take = [&byId](const ReviewLogEntry &entry) {
        auto it = byId.find(entry.id);
        if (it == byId.end())
            byId.insert(entry.id, entry);
        else if (!(*it == entry) && contentKey(entry) < contentKey(*it))
            *it = entry;
    };
    for (const ReviewLogEntry &entry : local)
        take(entry);
    for (const ReviewLogEntry &entry : remote)
        take(entry);

    // Sorted by keys taken out once: comparing QDateTimes converts them at every step.
    struct Key {
        qint64 time;
        QUuid id;
        const ReviewLogEntry *entry;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(byId.size()));
    // The keys hold pointers into byId, so it must not change until the entries are copied out.
    for (auto it = byId.cbegin(); it != byId.cend(); ++it)
        keys.push_back(Key {it->reviewedAt.toMSecsSinceEpoch(), it->id, &*it});
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.time != b.time)
            return a.time < b.time;
        // Ids are unique by now, so no two keys tie and std::sort, which is not stable, still
        // gives one order.
        return a.id < b.id;
    });
    QList<ReviewLogEntry> merged;
    merged.reserve(qsizetype(keys.size()));
    for (const Key &key : keys)
        merged.append(*key.entry);
    // The oldest stand first: 5 entries with a limit of 3 lose the first 2. A negative limit keeps
    // all.
    if (maxEntries >= 0 && merged.size() > maxEntries)
        merged.remove(0, merged.size() - maxEntries);
    return merged;
}

} // namespace kelvark
