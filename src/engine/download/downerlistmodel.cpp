/*
 * Backs a QML list with task pointers, one per row. Both append and both prepend overloads go
 * through insertAt, and remove is its counterpart; each wraps the change to m_items in Qt's begin
 * and end calls, which keep attached views in step, then emits countChanged. Nothing here deletes
 * a task.
 */
#include "download/downerlistmodel.h"

#include <algorithm>

#include "download/downeritem.h"

DownerListModel::DownerListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int DownerListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no child rows, so a valid parent gets zero.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant DownerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size() || role != ItemRole)
        return {};
    return QVariant::fromValue(m_items.at(index.row()));
}

QHash<int, QByteArray> DownerListModel::roleNames() const
{
    return {{ItemRole, "item"}};
}

DownerItem *DownerListModel::at(int row) const
{
    return (row >= 0 && row < m_items.size()) ? m_items.at(row) : nullptr;
}

int DownerListModel::indexOf(const DownerItem *item) const
{
    return int(m_items.indexOf(const_cast<DownerItem *>(item)));
}

void DownerListModel::append(DownerItem *item)
{
    insertAt(int(m_items.size()), {item});
}

void DownerListModel::append(const QList<DownerItem *> &items)
{
    insertAt(int(m_items.size()), items);
}

void DownerListModel::prepend(DownerItem *item)
{
    insertAt(0, {item});
}

void DownerListModel::prepend(const QList<DownerItem *> &items)
{
    insertAt(0, items);
}

void DownerListModel::insertAt(int row, const QList<DownerItem *> &items)
{
    if (items.isEmpty())
        return;
    // The last row is inclusive: two items inserted at row 3 announce rows 3 to 4.
    beginInsertRows(QModelIndex(), row, row + int(items.size()) - 1);
    // One move of the rows below, not one per item (thousands of restored tasks).
    m_items.insert(row, items.size(), nullptr);
    // Fills the null slots before endInsertRows, so views reacting to it read real tasks.
    std::copy(items.cbegin(), items.cend(), m_items.begin() + row);
    endInsertRows();
    emit countChanged();
}

bool DownerListModel::remove(DownerItem *item)
{
    // An absent task gives -1 and leaves without any signal.
    const int row = indexOf(item);
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_items.removeAt(row);
    endRemoveRows();
    emit countChanged();
    return true;
}
