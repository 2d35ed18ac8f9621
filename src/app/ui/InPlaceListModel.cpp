/*
 * Compares the new list with the old one position by position, without looking for moved values.
 * setValues cuts surplus rows first, then rewrites the rows that differ, then appends the rest.
 * The property signals come last, when the list is complete.
 */
#include "InPlaceListModel.h"

#include <algorithm>

namespace kelvark {

InPlaceListModel::InPlaceListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

void InPlaceListModel::setValues(const QVariantList &values)
{
    if (values == m_values)
        return;
    const int before = int(m_values.size());
    const int after = int(values.size());
    const int kept = std::min(before, after);
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        m_values.resize(after);
        endRemoveRows();
    }
    // Runs of rows whose value differs, each one dataChanged.
    int first = -1;
    // The extra pass at row == kept counts as no difference and closes a run that reaches the last
    // shared row. From a, b, c to a, x, y, d, rows 1 and 2 go out as one dataChanged, then row 3
    // is inserted.
    for (int row = 0; row <= kept; ++row) {
        const bool differs = row < kept && m_values.at(row) != values.at(row);
        if (differs) {
            m_values[row] = values.at(row);
            if (first < 0)
                first = row;
        } else if (first >= 0) {
            Q_EMIT dataChanged(index(first), index(row - 1), {ValueRole});
            first = -1;
        }
    }
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        m_values.append(values.mid(before));
        endInsertRows();
    }
    Q_EMIT valuesChanged();
    if (after != before)
        Q_EMIT countChanged();
}

int InPlaceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_values.size());
}

QVariant InPlaceListModel::data(const QModelIndex &index, int role) const
{
    if (role != ValueRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_values.at(index.row());
}

QHash<int, QByteArray> InPlaceListModel::roleNames() const
{
    return {{ValueRole, "value"}};
}

} // namespace kelvark
