/*
 * Keeps download records as QVariantMaps in a list and exposes them to views row by row. m_rows
 * holds the records in append order and m_rowOf maps a file id to its row. Nothing here removes or
 * moves a row, so a stored row number stays valid once append() has written it.
 */
#include "telegram/tgdownloadmodel.h"

namespace {
const char *const kKeys[] = {"id",         "size",     "downloadedSize", "isDownloadingCompleted",
                             "isDownloadingActive", "path", "fileName", "fileType",
                             "progress",   "duration", "durationStr",    "sizeStr"};
} // namespace

TgDownloadListModel::TgDownloadListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int TgDownloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TgDownloadListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariantMap &r = m_rows.at(index.row());
    if (role == RecordRole)
        return r;
    // The position in kKeys must match the order of Roles: PathRole is IdRole + 5, and kKeys[5] is
    // "path". RecordRole comes after the last key, so it is answered above.
    const int k = role - IdRole;
    if (k < 0 || k >= int(std::size(kKeys)))
        return {};
    return r.value(QLatin1String(kKeys[k]));
}

QHash<int, QByteArray> TgDownloadListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int k = 0; k < int(std::size(kKeys)); ++k)
        names.insert(IdRole + k, kKeys[k]);
    names.insert(RecordRole, "record");
    return names;
}

QVariantMap TgDownloadListModel::get(qint64 fileId) const
{
    const int row = rowOf(fileId);
    return row < 0 ? QVariantMap() : m_rows.at(row);
}

void TgDownloadListModel::append(const QVariantMap &record)
{
    const qint64 id = record.value(QStringLiteral("id")).toLongLong();
    if (m_rowOf.contains(id))
        return;
    const int row = int(m_rows.size());
    // The new row is the old size: with 3 records it is row 3. Both containers are filled before
    // endInsertRows(), so a slot reacting to the insertion can already find the id.
    beginInsertRows(QModelIndex(), row, row);
    m_rows.append(record);
    m_rowOf.insert(id, row);
    endInsertRows();
    emit countChanged();
}

void TgDownloadListModel::update(qint64 fileId, const QVariantMap &changes)
{
    const int row = rowOf(fileId);
    if (row < 0)
        return;
    QVariantMap &r = m_rows[row];
    for (auto it = changes.begin(); it != changes.end(); ++it)
        r.insert(it.key(), it.value());
    const QModelIndex i = index(row);
    emit dataChanged(i, i);
    emit recordChanged(fileId);
}
