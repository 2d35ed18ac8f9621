#include "CardListModel.h"

#include "library/VocabularySearch.h"
#include "ui/CardListDiff.h"

namespace kelvark {

CardListModel::CardListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

QString CardListModel::idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QList<const VocabularyCard *> CardListModel::matchingRows() const
{
    const QList<VocabularyCard> &cards = m_index.cards();
    QList<const VocabularyCard *> rows;
    if (m_normalized.isEmpty()) {
        rows.reserve(cards.size());
        for (const VocabularyCard &card : cards)
            rows.append(&card);
        return rows;
    }
    const QList<qsizetype> positions = m_index.matchingPositions(m_query);
    rows.reserve(positions.size());
    for (const qsizetype position : positions)
        rows.append(&cards.at(position));
    return rows;
}

namespace {

QList<QUuid> idsOf(const QList<const VocabularyCard *> &rows)
{
    QList<QUuid> ids;
    ids.reserve(rows.size());
    for (const VocabularyCard *card : rows)
        ids.append(card->id);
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

void CardListModel::setCards(const QList<VocabularyCard> &cards)
{
    // The old rows point into the old list: it stays alive until every row points into the new one.
    const QList<VocabularyCard> previous = m_index.cards();
    // Only the cards that changed have their searched texts prepared again.
    m_index.update(cards);
    const QList<const VocabularyCard *> next = matchingRows();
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
    const qsizetype countBefore = m_rows.size();
    const QList<std::pair<int, int>> removed = ranges(diff->removed);
    for (auto range = removed.crbegin(); range != removed.crend(); ++range) {
        beginRemoveRows({}, range->first, range->second);
        m_rows.remove(range->first, range->second - range->first + 1);
        endRemoveRows();
    }
    // Rows kept point into the new list from here on; those whose card differs are redrawn.
    QList<int> changed;
    for (int i = 0; i < int(diff->kept.size()); ++i) {
        const int row = i; // after the removals, the kept rows are the rows, in order
        const VocabularyCard *card = next[diff->kept[i].second];
        if (!(*m_rows[row] == *card))
            changed.append(diff->kept[i].second);
        m_rows[row] = card;
    }
    for (const auto &[first, last] : ranges(diff->inserted)) {
        beginInsertRows({}, first, last);
        for (int row = first; row <= last; ++row)
            m_rows.insert(row, next[row]);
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
    QList<const VocabularyCard *> rows = matchingRows();
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    emit countChanged();
}

int CardListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CardListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VocabularyCard &card = *m_rows[index.row()];
    switch (role) {
    case IdRole:
        return idText(card.id);
    case Qt::DisplayRole:
    case HeadwordRole:
        return card.headword;
    case ChineseDefinitionRole:
        return card.chineseDefinition;
    case CardRole:
        return card.toJson().toVariantMap();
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
        if (m_rows[i]->id == wanted)
            return i;
    }
    return -1;
}

QString CardListModel::idAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    return idText(m_rows[row]->id);
}

const VocabularyCard *CardListModel::cardAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    return m_rows[row];
}

} // namespace kelvark
