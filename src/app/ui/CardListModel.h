#pragma once

#include "card/VocabularyCard.h"
#include "library/VocabularySearchIndex.h"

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

    void setCards(const QList<VocabularyCard> &cards);
    QString query() const { return m_query; }
    void setQuery(const QString &query);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int indexOfId(const QString &id) const;
    Q_INVOKABLE QString idAt(int row) const;
    const VocabularyCard *cardAt(int row) const;

    static QString idText(const QUuid &id);

signals:
    void countChanged();
    void queryChanged();

private:
    // Pointers into the index's cards, which must not change while they are in use.
    QList<const VocabularyCard *> matchingRows() const;

    VocabularySearchIndex m_index;
    QList<const VocabularyCard *> m_rows;
    QString m_query;
    QString m_normalized;
};

} // namespace kelvark
