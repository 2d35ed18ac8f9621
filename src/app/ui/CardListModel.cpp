#include "CardListModel.h"

#include "library/VocabularySearch.h"
#include "ui/CardListDiff.h"

#include <algorithm>

namespace kelvark {

CardListModel::CardListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

QString CardListModel::idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QList<const RestingCard *> CardListModel::matchingRows() const
{
    const QList<RestingCard> &cards = m_index.cards();
    QList<const RestingCard *> rows;
    const QList<qsizetype> positions
        = m_normalized.isEmpty() ? m_index.coveredPositions() : m_index.matchingPositions(m_query);
    rows.reserve(positions.size());
    for (const qsizetype position : positions)
        rows.append(&cards.at(position));
    return rows;
}

namespace {

QList<QUuid> idsOf(const QList<const RestingCard *> &rows)
{
    QList<QUuid> ids;
    ids.reserve(rows.size());
    for (const RestingCard *card : rows)
        ids.append(card->id());
    return ids;
}

// Consecutive numbers as [first, last] ranges.
QList<std::pair<int, int>> ranges(const QList<int> &rows)
{
    QList<std::pair<int, int>> result;
    for (int row : rows) {
        if (!result.isEmpty() && result.last().second + 1 == row)
            result.last().second = row;
        else
            result.append({row, row});
    }
    return result;
}

} // namespace

void CardListModel::setCards(const QList<VocabularyCard> &cards, VocabularySearchIndex::Covered shown)
{
    QList<RestingCard> resting;
    resting.reserve(cards.size());
    for (const VocabularyCard &card : cards)
        resting.append(RestingCard(card));
    setCards(resting, nullptr, shown);
}

void CardListModel::setCards(
    const QList<RestingCard> &cards, const VocabularySearchIndex *donor, VocabularySearchIndex::Covered shown)
{
    // The old rows point into the old list: it stays alive until every row points into the new one.
    const QList<RestingCard> previous = m_index.cards();
    // Only the cards that changed have their searched texts prepared again.
    m_index.update(cards, donor, shown);
    const QList<const RestingCard *> next = matchingRows();
    // From or to nothing there is no selection or scroll position to keep.
    const std::optional<CardListDiff> diff
        = m_rows.isEmpty() || next.isEmpty() ? std::nullopt : diffCardLists(idsOf(m_rows), idsOf(next));
    if (!diff) {
        beginResetModel();
        m_rows = next;
        endResetModel();
        emit countChanged();
        return;
    }
    applyDiff(next, *diff, true);
}

void CardListModel::applyDiff(const QList<const RestingCard *> &next, const CardListDiff &diff, bool cardsMayDiffer)
{
    const qsizetype countBefore = m_rows.size();
    const QList<std::pair<int, int>> removed = ranges(diff.removed);
    for (auto range = removed.crbegin(); range != removed.crend(); ++range) {
        beginRemoveRows({}, range->first, range->second);
        m_rows.remove(range->first, range->second - range->first + 1);
        endRemoveRows();
    }
    // Rows kept point into the new list from here on; those whose card differs are redrawn.
    QList<int> changed;
    for (int i = 0; i < int(diff.kept.size()); ++i) {
        const int row = i; // after the removals, the kept rows are the rows, in order
        const RestingCard *card = next[diff.kept[i].second];
        if (cardsMayDiffer && !(*m_rows[row] == *card))
            changed.append(diff.kept[i].second);
        m_rows[row] = card;
    }
    for (const auto &[first, last] : ranges(diff.inserted)) {
        beginInsertRows({}, first, last);
        m_rows.insert(first, last - first + 1, nullptr);
        std::copy(next.cbegin() + first, next.cbegin() + last + 1, m_rows.begin() + first);
        endInsertRows();
    }
    for (const auto &[first, last] : ranges(changed))
        emit dataChanged(index(first), index(last));
    if (m_rows.size() != countBefore)
        emit countChanged();
}

void CardListModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    const QString normalized = VocabularySearch::normalized(query);
    if (normalized == m_normalized)
        return;
    m_normalized = normalized;
    const QList<const RestingCard *> rows = matchingRows();
    if (rows == m_rows)
        return;
    // Both lists point into the same cards, in order: the rows that stay keep their
    // delegates in a view, where a reset would make every visible one again.
    applyDiff(rows, diffOrderedRows(m_rows, rows, maxFilterGaps), false);
}

int CardListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CardListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RestingCard &card = *m_rows[index.row()];
    switch (role) {
    case IdRole:
        return idText(card.id());
    case Qt::DisplayRole:
    case HeadwordRole:
        return card.headword();
    case ChineseDefinitionRole:
        return card.chineseDefinition();
    case CardRole:
        return card.card().toJson().toVariantMap();
    default:
        return {};
    }
}

QHash<int, QByteArray> CardListModel::roleNames() const
{
    return {{IdRole, "cardId"}, {HeadwordRole, "headword"}, {ChineseDefinitionRole, "chineseDefinition"},
        {CardRole, "card"}};
}

int CardListModel::indexOfId(const QString &id) const
{
    const QUuid wanted = QUuid::fromString(id);
    if (wanted.isNull())
        return -1;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->id() == wanted)
            return i;
    }
    return -1;
}

QString CardListModel::idAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    return idText(m_rows[row]->id());
}

const RestingCard *CardListModel::cardAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    return m_rows[row];
}

} // namespace kelvark
