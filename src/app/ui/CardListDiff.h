#pragma once

#include <QList>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace kelvark {

// How one list of cards (by id, in order) becomes another: the rows to remove (indexes of
// the old list), then the rows to insert (indexes of the new list), and the rows kept (old
// index, new index). Applied in that order, removals from the end and insertions from the
// start, every step leaves the rows in the new list's order. A card that moved counts as
// removed and inserted; as few as possible move.
struct CardListDiff {
    QList<int> removed;
    QList<int> inserted;
    QList<std::pair<int, int>> kept;

    friend bool operator==(const CardListDiff &, const CardListDiff &) = default;
};

// Nothing when an id appears twice in a list (then only a reset describes the change).
std::optional<CardListDiff> diffCardLists(const QList<QUuid> &before, const QList<QUuid> &after);

// The same for two lists of places in one list (both strictly increasing, as a filter's
// results are): one pass, nothing moves. Past `maxGaps` gaps between kept rows, the rest
// of the old list is removed and the rest of the new one inserted as one last gap, so a
// view gets a few large changes instead of thousands of small ones.
// `Place` is anything ordered: indexes, or pointers into one array (no copy of the rows).
template<typename Place>
CardListDiff diffOrderedRows(const QList<Place> &before, const QList<Place> &after, int maxGaps)
{
    CardListDiff diff;
    // At most every row of each list, and rows stay rows: no reallocation on a long list.
    diff.kept.reserve(std::min(before.size(), after.size()));
    int gaps = 0;
    bool inGap = false;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < before.size() || j < after.size()) {
        const bool removes = j == after.size() || (i < before.size() && before[i] < after[j]);
        const bool inserts = !removes && (i == before.size() || after[j] < before[i]);
        if (!removes && !inserts) {
            diff.kept.append({int(i++), int(j++)});
            inGap = false;
            continue;
        }
        if (!inGap && ++gaps > maxGaps) {
            // One last gap holds all that is left.
            diff.removed.reserve(diff.removed.size() + before.size() - i);
            for (; i < before.size(); ++i)
                diff.removed.append(int(i));
            diff.inserted.reserve(diff.inserted.size() + after.size() - j);
            for (; j < after.size(); ++j)
                diff.inserted.append(int(j));
            break;
        }
        inGap = true;
        if (removes)
            diff.removed.append(int(i++));
        else
            diff.inserted.append(int(j++));
    }
    return diff;
}

} // namespace kelvark
