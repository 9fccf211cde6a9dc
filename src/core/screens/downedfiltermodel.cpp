/*
 * Narrows a list of download items by search words. setQuery() splits the text once and
 * invalidates the filter, and the base class then asks filterAcceptsRow() about the source rows.
 * The count is the proxy's own row count, so the row signals are relayed as countChanged.
 */
#include "screens/downedfiltermodel.h"

#include "download/downeritem.h"
#include "download/downerlistmodel.h"

DownedFilterModel::DownedFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &DownedFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &DownedFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &DownedFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &DownedFilterModel::countChanged);
}

void DownedFilterModel::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    // "  big   bunny " gives "big" and "bunny"; a query of blanks gives no words. Set before
    // invalidateFilter(), which filters with them.
    m_words = query.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    invalidateFilter();
    emit queryChanged();
    emit countChanged();
}

bool DownedFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_words.isEmpty())
        return true;
    // Any other source model must hand out the item under ItemRole.
    const auto *list = qobject_cast<const DownerListModel *>(sourceModel());
    const DownerItem *item = list ? list->at(sourceRow)
                                  : sourceModel()->index(sourceRow, 0, sourceParent).data(DownerListModel::ItemRole).value<DownerItem *>();
    if (!item)
        return false;
    const QString title = item->title();
    const QString platform = item->platform();
    const QString fileName = item->fileName();
    // Words may match in different fields: "bunny youtube" keeps a title "Big Bunny" on platform
    // youtube.
    for (const QString &word : m_words) {
        if (!title.contains(word, Qt::CaseInsensitive) && !platform.contains(word, Qt::CaseInsensitive)
            && !fileName.contains(word, Qt::CaseInsensitive))
            return false;
    }
    return true;
}
