/*
 * Finds the cards two lists share and keeps the largest set of them that stands in the same order
 * in both. diffCardLists maps each id to its new row, collects the new rows of the surviving cards
 * in old order and passes them to longestIncreasing. Old and new rows outside that result become
 * the removals and insertions, both in ascending order.
 */
#include "CardListDiff.h"

#include <QHash>

#include <algorithm>

namespace kelvark {

namespace {

// Positions (into `values`) of one longest strictly increasing subsequence.
QList<int> longestIncreasing(const QList<int> &values)
{
    QList<int> tails; // tails[k]: index of the smallest tail of an increasing run of length k + 1
    QList<int> previous(values.size(), -1);
    for (int i = 0; i < values.size(); ++i) {
        // The tail values ascend, so a binary search finds the run to extend. For 2, 0, 1 the 0
        // replaces 2 as the tail of length 1, then 1 extends it, which gives positions 1 and 2.
        const auto place = std::lower_bound(
            tails.begin(), tails.end(), values[i], [&values](int index, int value) { return values[index] < value; });
        const int length = int(place - tails.begin());
        if (length > 0)
            previous[i] = tails[length - 1];
        if (place == tails.end())
            tails.append(i);
        else
            *place = i;
    }
    QList<int> positions;
    for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous[i])
        positions.prepend(i);
    return positions;
}

} // namespace

std::optional<CardListDiff> diffCardLists(const QList<QUuid> &before, const QList<QUuid> &after)
{
    QHash<QUuid, int> newRow;
    newRow.reserve(after.size());
    for (int i = 0; i < after.size(); ++i) {
        if (newRow.contains(after[i]))
            return std::nullopt;
        newRow.insert(after[i], i);
    }

    // The old rows that are still there, in old order, with their new places.
    QList<int> commonOld;
    QList<int> commonNew;
    QHash<QUuid, int> seen;
    seen.reserve(before.size());
    for (int i = 0; i < before.size(); ++i) {
        if (seen.contains(before[i]))
            return std::nullopt;
        seen.insert(before[i], i);
        const auto found = newRow.constFind(before[i]);
        if (found != newRow.constEnd()) {
            commonOld.append(i);
            commonNew.append(*found);
        }
    }

    CardListDiff diff;
    QList<bool> keptOld(before.size(), false);
    QList<bool> keptNew(after.size(), false);
    // commonOld and commonNew are filled in step, so one position names the same card in both.
    for (int position : longestIncreasing(commonNew)) {
        keptOld[commonOld[position]] = true;
        keptNew[commonNew[position]] = true;
        diff.kept.append({commonOld[position], commonNew[position]});
    }
    for (int i = 0; i < before.size(); ++i) {
        if (!keptOld[i])
            diff.removed.append(i);
    }
    for (int i = 0; i < after.size(); ++i) {
        if (!keptNew[i])
            diff.inserted.append(i);
    }
    return diff;
}

} // namespace kelvark
