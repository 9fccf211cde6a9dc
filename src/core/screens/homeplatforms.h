#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <span>

// The platforms the home page names, in one table: the tile strip and the feed's sources are
// drawn from it, and what a tile or a feed card does is read from its row.
struct HomePlatform
{
    // What a click on the platform's tile does.
    enum class Tap { Nothing, OpenTelegram, SearchSwitchedOff };

    QString key;
    QString name;     // the tile's tooltip
    QString source;   // the feed card's "来源"
    QString icon;     // assets/images/<icon>.png; empty for the "100+" tile
    Tap tap = Tap::SearchSwitchedOff;
    bool parsedHere = false;   // its links open the program's parse page, others go to the service
    int stripGroup = -1;       // groups on the strip are parted by a line; -1: not on the strip
    QString badge;             // text drawn in place of an icon
};

// A card of the feed; its platform is a row of the table.
struct HomeFeedItem
{
    QString platform;
    QString cover;   // a path under the program's resources
    QString size;
    QString duration;
    QString title;
    QString tags;
    QString link;
};

namespace HomePlatforms {
std::span<const HomePlatform> all();
std::span<const HomeFeedItem> feed();
// The row of `key`; nullptr when the table has none.
const HomePlatform *find(const QString &key);
// Whether the program parses links of this platform itself.
bool parsedHere(const QString &key);
} // namespace HomePlatforms

// The tile strip: the table's strip rows in order, a line between groups.
class HomeTileModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by HomeScreenState")
public:
    enum Role { KeyRole = Qt::UserRole + 1, NameRole, IconRole, BadgeRole, SeparatorRole };
    explicit HomeTileModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // nullptr is a line between two groups.
    QList<const HomePlatform *> m_rows;
};

// The feed grid's cards with their platform's name and logo.
class HomeFeedModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by HomeScreenState")
public:
    enum Role { TitleRole = Qt::UserRole + 1, CoverRole, SizeRole, DurationRole, TagsRole, SourceRole, LogoRole };
    explicit HomeFeedModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const HomeFeedItem &at(int row) const { return HomePlatforms::feed()[size_t(row)]; }
    // The logo's path under the program's resources.
    static QString logoPath(const HomeFeedItem &item);
};
