#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// A short list (a card's examples, tags, related words) for a Repeater. A new list rewrites
// the rows that stay in place and adds or removes only the rows past the old end, so the
// view keeps its delegates and redraws only the texts that differ; a JavaScript array as
// the model would have every delegate made anew.
class InPlaceListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList values READ values WRITE setValues NOTIFY valuesChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Roles { ValueRole = Qt::UserRole + 1 };

    explicit InPlaceListModel(QObject *parent = nullptr);

    QVariantList values() const { return m_values; }
    void setValues(const QVariantList &values);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void valuesChanged();
    void countChanged();

private:
    QVariantList m_values;
};

} // namespace kelvark
