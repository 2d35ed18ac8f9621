#include "CardListModel.h"

#include "library/VocabularySearch.h"

namespace kelvark {

CardListModel::CardListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

QString CardListModel::idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QList<int> CardListModel::matchingRows() const
{
    QList<int> rows;
    rows.reserve(m_cards.size());
    for (int i = 0; i < m_cards.size(); ++i) {
        if (m_normalized.isEmpty() || VocabularySearch::matches(m_cards[i], m_normalized))
            rows.append(i);
    }
    return rows;
}

void CardListModel::setCards(const QList<VocabularyCard> &cards)
{
    beginResetModel();
    m_cards = cards;
    m_visible = matchingRows();
    endResetModel();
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
    QList<int> visible = matchingRows();
    if (visible == m_visible)
        return;
    beginResetModel();
    m_visible = std::move(visible);
    endResetModel();
    emit countChanged();
}

int CardListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_visible.size());
}

QVariant CardListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VocabularyCard &card = m_cards[m_visible[index.row()]];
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
    for (int i = 0; i < m_visible.size(); ++i) {
        if (m_cards[m_visible[i]].id == wanted)
            return i;
    }
    return -1;
}

QString CardListModel::idAt(int row) const
{
    if (row < 0 || row >= m_visible.size())
        return {};
    return idText(m_cards[m_visible[row]].id);
}

const VocabularyCard *CardListModel::cardAt(int row) const
{
    if (row < 0 || row >= m_visible.size())
        return nullptr;
    return &m_cards[m_visible[row]];
}

} // namespace kelvark
