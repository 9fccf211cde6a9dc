#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

// TDLib objects (chats, messages) in display order. QML sees each row's id and view (plain
// values), never the object itself. Rows are inserted, moved and replaced one at a time,
// never reset, so a view keeps its place while updates arrive.
class TdObjectListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the Telegram screen state")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // ObjectRole is for C++ only (not among the role names).
    enum Roles { IdRole = Qt::UserRole + 1, ObjectRole, ViewRole };
    // What a row's delegate draws, worked out once per row from its object (role "view").
    using View = std::function<QVariantMap(const QJsonObject &)>;

    explicit TdObjectListModel(QObject *parent = nullptr);
    explicit TdObjectListModel(View view, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<QJsonObject> &rows() const { return m_rows; }
    QJsonObject at(int row) const { return m_rows.value(row); }
    // Row of the object whose "id" is `id`, -1 when absent.
    int indexOfId(qint64 id) const;

    void insert(int row, const QJsonObject &object);
    void append(const QList<QJsonObject> &objects);
    void replace(int row, const QJsonObject &object);
    void move(int from, int to);
    void clear();
    // Works every row's view out again (what it depends on besides the object changed).
    void refreshViews();

signals:
    void countChanged();

private:
    QVariantMap viewOf(const QJsonObject &object) const { return m_view ? m_view(object) : QVariantMap(); }

    View m_view;
    QList<QJsonObject> m_rows;
    QList<QVariantMap> m_views;   // one per row
};
