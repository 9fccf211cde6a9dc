#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The download records of the Telegram screen, one per TDLib file id, in the order they
// were made. A record's row is updated in place as TDLib reports progress.
class TgDownloadListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the Telegram screen state")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        SizeRole,
        DownloadedSizeRole,
        CompletedRole,
        ActiveRole,
        PathRole,
        FileNameRole,
        FileTypeRole,
        ProgressRole,
        DurationRole,
        DurationStrRole,
        SizeStrRole,
        RecordRole,
    };

    explicit TgDownloadListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    bool contains(qint64 fileId) const { return m_rowOf.contains(fileId); }
    Q_INVOKABLE int rowOf(qint64 fileId) const { return m_rowOf.value(fileId, -1); }
    // The record of `fileId`, empty when there is none.
    Q_INVOKABLE QVariantMap get(qint64 fileId) const;

    void append(const QVariantMap &record);
    // Sets the given keys of an existing record, one change signal for the row.
    void update(qint64 fileId, const QVariantMap &changes);

signals:
    void countChanged();
    // Any change of one record, for bindings that follow a single file.
    void recordChanged(qint64 fileId);

private:
    QList<QVariantMap> m_rows;
    QHash<qint64, int> m_rowOf;
};
