#pragma once

#include <QList>
#include <QUuid>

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
CardListDiff diffOrderedRows(const QList<qsizetype> &before, const QList<qsizetype> &after, int maxGaps);

} // namespace kelvark
