#pragma once

#include "card/VocabularyCard.h"
#include "library/VocabularySearchIndex.h"
#include "ui/CardListDiff.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// The cards of one library section, in store order, filtered by the search text. Rows are
// the store's own card values (their texts are shared, not copied); the JSON form a view
// shows is made only for the card asked for. A new list changes only the rows that
// changed (inserted, removed, redrawn), so a view keeps its selection and scroll position.
class CardListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its controller")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)

public:
    enum Roles { IdRole = Qt::UserRole + 1, HeadwordRole, ChineseDefinitionRole, CardRole };

    explicit CardListModel(QObject *parent = nullptr);

    // Cards whose searched texts `donor` (such as the store's index) holds prepared are not
    // prepared again.
    void setCards(const QList<RestingCard> &cards, const VocabularySearchIndex *donor = nullptr,
        VocabularySearchIndex::Covered shown = VocabularySearchIndex::Covered::All);
    void setCards(
        const QList<VocabularyCard> &cards, VocabularySearchIndex::Covered shown = VocabularySearchIndex::Covered::All);
    QString query() const { return m_query; }
    void setQuery(const QString &query);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int indexOfId(const QString &id) const;
    Q_INVOKABLE QString idAt(int row) const;
    const RestingCard *cardAt(int row) const;

    static QString idText(const QUuid &id);

signals:
    void countChanged();
    void queryChanged();

private:
    // Pointers into the index's cards, which must not change while they are in use.
    QList<const RestingCard *> matchingRows() const;
    void applyDiff(const QList<const RestingCard *> &next, const CardListDiff &diff, bool cardsMayDiffer);

    // More than a screenful of rows; past it a filter's change is one removal and one insertion.
    static constexpr int maxFilterGaps = 64;

    VocabularySearchIndex m_index;
    QList<const RestingCard *> m_rows;
    QString m_query;
    QString m_normalized;
};

} // namespace kelvark
