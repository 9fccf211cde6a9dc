/*
 * Keeps two parallel lists, the objects and the view maps worked out from them, and serves both
 * through roles. The methods that change rows update both lists at the same index and then tell
 * Qt, so attached views follow row by row. Views are worked out when a row comes in or is
 * replaced, or in refreshViews(); data() only reads what is stored.
 */
#include "telegram/tdobjectlistmodel.h"

TdObjectListModel::TdObjectListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

TdObjectListModel::TdObjectListModel(View view, QObject *parent)
    : QAbstractListModel(parent)
    , m_view(std::move(view))
{
}

int TdObjectListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TdObjectListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QJsonObject &o = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return o.value(QLatin1String("id")).toInteger();
    case ObjectRole:
        return o;
    case ViewRole:
        return m_views.at(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> TdObjectListModel::roleNames() const
{
    return {{IdRole, "objectId"}, {ViewRole, "view"}};
}

int TdObjectListModel::indexOfId(qint64 id) const
{
    // A missing "id" reads as 0, so a search for 0 finds the first object without one.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).value(QLatin1String("id")).toInteger() == id)
            return i;
    }
    return -1;
}

void TdObjectListModel::insert(int row, const QJsonObject &object)
{
    // Out-of-range rows are clamped: with 3 rows, -1 becomes 0 and 10 becomes 3, the end.
    row = qBound(0, row, int(m_rows.size()));
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(row, object);
    m_views.insert(row, viewOf(object));
    endInsertRows();
    emit countChanged();
}

void TdObjectListModel::append(const QList<QJsonObject> &objects)
{
    if (objects.isEmpty())
        return;
    const int first = int(m_rows.size());
    // Qt wants the last row inclusive: 3 objects after 5 rows are rows 5 to 7. An empty list would
    // give a last row before the first, hence the early return.
    beginInsertRows(QModelIndex(), first, first + int(objects.size()) - 1);
    m_rows.append(objects);
    for (const QJsonObject &o : objects)
        m_views.append(viewOf(o));
    endInsertRows();
    emit countChanged();
}

void TdObjectListModel::replace(int row, const QJsonObject &object)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row] = object;
    m_views[row] = viewOf(object);
    const QModelIndex i = index(row);
    // No role list, so views read the id again too, not just the view.
    emit dataChanged(i, i);
}

void TdObjectListModel::move(int from, int to)
{
    if (from == to || from < 0 || to < 0 || from >= m_rows.size() || to >= m_rows.size())
        return;
    // Qt's destination is the row before which the moved row lands, counted before the move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    // QList::move takes the final index, so `to` is used as it is here. For 1 to 2 Qt was given 3;
    // a plain 2 would mean "before row 2", where the row already is, and beginMoveRows refuses
    // that.
    m_rows.move(from, to);
    m_views.move(from, to);
    endMoveRows();
}

void TdObjectListModel::clear()
{
    if (m_rows.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, int(m_rows.size()) - 1);
    m_rows.clear();
    m_views.clear();
    endRemoveRows();
    emit countChanged();
}

void TdObjectListModel::refreshViews()
{
    if (m_rows.isEmpty() || !m_view)
        return;
    for (int i = 0; i < m_rows.size(); ++i)
        m_views[i] = m_view(m_rows.at(i));
    emit dataChanged(index(0), index(int(m_rows.size()) - 1), {ViewRole});
}
