#pragma once

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// The cards of one library section, in store order, filtered by the search text. Cards
// are held in their JSON form (what the views show); each row keeps a folded search text
// built once, so a keystroke over 10,000 cards is a plain substring scan.
class CardListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its view model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)

public:
    enum Roles { IdRole = Qt::UserRole + 1, HeadwordRole, ChineseDefinitionRole, CardRole };

    explicit CardListModel(QObject *parent = nullptr);

    void setCards(const QList<QJsonObject> &cards);
    QString query() const { return m_query; }
    void setQuery(const QString &query);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int indexOfId(const QString &id) const;
    Q_INVOKABLE QString idAt(int row) const;
    QJsonObject cardAt(int row) const;

    // The folded text a query is looked for in, and the search rule itself.
    static QString searchText(const QJsonObject &card);
    static QString foldQuery(const QString &query);

signals:
    void countChanged();
    void queryChanged();

private:
    struct Row {
        QJsonObject card;
        QString id;
        QString searchText;
    };
    void refilter();

    QList<Row> m_all;
    QList<int> m_visible;
    QString m_query;
    QString m_folded;
};

} // namespace kelvark
