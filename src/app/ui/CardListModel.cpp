#include "CardListModel.h"

#include "support/TextRules.h"

#include <QJsonArray>

namespace kelvark {

namespace {
QString joinStrings(const QJsonArray &array)
{
    QStringList parts;
    for (const QJsonValue &value : array)
        parts << value.toString();
    return parts.join(QLatin1Char(' '));
}

QString exampleText(const QJsonValue &example)
{
    if (example.isString())
        return example.toString() + QLatin1Char(' ');
    const QJsonObject object = example.toObject();
    return object.value(QLatin1String("english")).toString() + QLatin1Char(' ')
        + object.value(QLatin1String("chinese")).toString();
}
} // namespace

CardListModel::CardListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

QString CardListModel::searchText(const QJsonObject &card)
{
    QStringList examples;
    for (const QJsonValue &example : card.value(QLatin1String("examples")).toArray())
        examples << exampleText(example);
    const QJsonObject related = card.value(QLatin1String("relatedWords")).toObject();
    QStringList relatedParts;
    for (const char *list : {"sameRoot", "synonyms", "antonyms"}) {
        for (const QJsonValue &word : related.value(QLatin1String(list)).toArray())
            relatedParts << word.toString();
    }
    const QStringList fields {
        card.value(QLatin1String("sourceText")).toString(),
        card.value(QLatin1String("headword")).toString(),
        card.value(QLatin1String("chineseDefinition")).toString(),
        card.value(QLatin1String("englishExplanation")).toString(),
        examples.join(QLatin1Char(' ')),
        relatedParts.join(QLatin1Char(' ')),
        joinStrings(card.value(QLatin1String("tags")).toArray()),
    };
    // A separator no query can hold keeps a match inside one field.
    return text::nfc(fields.join(QChar(0x1F)).toLower());
}

QString CardListModel::foldQuery(const QString &query)
{
    return text::nfc(text::normalize(query));
}

void CardListModel::setCards(const QList<QJsonObject> &cards)
{
    beginResetModel();
    m_all.clear();
    m_all.reserve(cards.size());
    for (const QJsonObject &card : cards)
        m_all.append(Row {card, card.value(QLatin1String("id")).toString(), searchText(card)});
    m_visible.clear();
    for (int i = 0; i < m_all.size(); ++i) {
        if (m_folded.isEmpty() || m_all[i].searchText.contains(m_folded))
            m_visible.append(i);
    }
    endResetModel();
    emit countChanged();
}

void CardListModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    const QString folded = foldQuery(query);
    if (folded == m_folded)
        return;
    m_folded = folded;
    refilter();
}

void CardListModel::refilter()
{
    QList<int> visible;
    visible.reserve(m_all.size());
    for (int i = 0; i < m_all.size(); ++i) {
        if (m_folded.isEmpty() || m_all[i].searchText.contains(m_folded))
            visible.append(i);
    }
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
    const Row &row = m_all[m_visible[index.row()]];
    switch (role) {
    case IdRole:
        return row.id;
    case Qt::DisplayRole:
    case HeadwordRole:
        return row.card.value(QLatin1String("headword")).toString();
    case ChineseDefinitionRole:
        return row.card.value(QLatin1String("chineseDefinition")).toString();
    case CardRole:
        return row.card.toVariantMap();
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
    for (int i = 0; i < m_visible.size(); ++i) {
        if (m_all[m_visible[i]].id.compare(id, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString CardListModel::idAt(int row) const
{
    if (row < 0 || row >= m_visible.size())
        return {};
    return m_all[m_visible[row]].id;
}

QJsonObject CardListModel::cardAt(int row) const
{
    if (row < 0 || row >= m_visible.size())
        return {};
    return m_all[m_visible[row]].card;
}

} // namespace kelvark
