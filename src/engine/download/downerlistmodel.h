#pragma once

#include <QAbstractListModel>
#include <QList>

class DownerItem;

// A list of tasks for QML. Rows hold the task object itself, so a delegate binds to the
// task's own properties and redraws when the task changes; the list changes only by
// inserting and removing rows.
class DownerListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles { ItemRole = Qt::UserRole + 1 };

    explicit DownerListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const QList<DownerItem *> &items() const { return m_items; }
    Q_INVOKABLE DownerItem *at(int row) const;
    int indexOf(const DownerItem *item) const;
    bool contains(const DownerItem *item) const { return indexOf(item) >= 0; }

    void append(DownerItem *item);
    void append(const QList<DownerItem *> &items);
    void prepend(DownerItem *item);
    // `items` on top, in their order, as one insertion.
    void prepend(const QList<DownerItem *> &items);
    // Takes the task out of the list; the caller decides its fate.
    bool remove(DownerItem *item);

signals:
    void countChanged();

private:
    void insertAt(int row, const QList<DownerItem *> &items);
    QList<DownerItem *> m_items;
};
