/*
 * Holds the home page's fixed platform and feed data and offers it to QML as two read-only list
 * models. Both tables are built on first use and then stay put, so spans, row pointers and
 * references into them remain valid while the program runs. A feed card names its platform by key,
 * and find() turns that key into the row that supplies its display name and logo. The tile model
 * picks its rows once, in its constructor, while the feed model reads the table on each call.
 */
#include "screens/homeplatforms.h"

#include <array>

namespace {
using Tap = HomePlatform::Tap;

// The row count is part of the array type: a tenth row needs the 9 raised here and below, and a
// count above the number of rows would leave blank entries with an empty key. Row order is also
// tile order, and rows of one strip group must stay next to each other, as the tile model draws a
// line wherever the group changes.
const std::array<HomePlatform, 9> &platformTable()
{
    static const std::array<HomePlatform, 9> rows{{
        {QStringLiteral("telegram"), QStringLiteral("Telegram"), QStringLiteral("telegram"), QStringLiteral("telegram"), Tap::OpenTelegram, false, 0, {}},
        {QStringLiteral("bilibili"), QStringLiteral("Bilibili"), QStringLiteral("bilibili"), QStringLiteral("bilibili"), Tap::Nothing, true, 1, {}},
        {QStringLiteral("douyin"), QStringLiteral("抖音"), QStringLiteral("douyin"), QStringLiteral("douyin"), Tap::Nothing, true, 1, {}},
        {QStringLiteral("xiaohongshu"), QStringLiteral("小红书"), QStringLiteral("小红书"), QStringLiteral("xiaohongshu"), Tap::SearchSwitchedOff, false, 2, {}},
        {QStringLiteral("youtube"), QStringLiteral("Youtube"), QStringLiteral("youtube"), QStringLiteral("youtube"), Tap::SearchSwitchedOff, false, 2, {}},
        {QStringLiteral("pornhub"), QStringLiteral("PornHub"), QStringLiteral("pornhub"), QStringLiteral("porn"), Tap::SearchSwitchedOff, false, 2, {}},
        {QStringLiteral("tiktok"), QStringLiteral("TikTok"), QStringLiteral("tiktok"), QStringLiteral("tiktok"), Tap::SearchSwitchedOff, false, 2, {}},
        {QStringLiteral("more"), {}, {}, {}, Tap::SearchSwitchedOff, false, 2, QStringLiteral("100+")},
        // In the feed only.
        {QStringLiteral("facebook"), QStringLiteral("Facebook"), QStringLiteral("facebook"), QStringLiteral("facebook"), Tap::SearchSwitchedOff, false, -1, {}},
    }};
    return rows;
}

// Builds one card. The cover path comes from the number and extension, so 8 and "png" give
// assets/images/homeItem8.png. It carries no qrc:/ prefix; the feed model adds that when QML asks
// for the cover.
HomeFeedItem item(const char16_t *platform, int n, const char16_t *ext, const char16_t *size, const char16_t *duration,
                  const char16_t *title, const char16_t *tags, const char16_t *link)
{
    return {QString::fromUtf16(platform), QStringLiteral("assets/images/homeItem%1.%2").arg(n).arg(QString::fromUtf16(ext)),
            QString::fromUtf16(size), QString::fromUtf16(duration), QString::fromUtf16(title), QString::fromUtf16(tags),
            QString::fromUtf16(link)};
}

// Each platform key here should match a key in platformTable(); a card whose key has no row shows
// the bare key as its source and has no logo.
const std::array<HomeFeedItem, 10> &feedTable()
{
    static const std::array<HomeFeedItem, 10> rows{{
        item(u"bilibili", 1, u"jpg", u"32.45MB", u"00:17", u"迎面的都是自由的风", u"#美女",
             u"https://www.bilibili.com/video/BV1xx411c7mD/"),
        item(u"bilibili", 2, u"jpg", u"33.4MB", u"01:59", u"要在有限的生命里，获得尽可能更多的生命体验", u"#风景",
             u"https://www.bilibili.com/video/BV1GJ411x7h7/"),
        item(u"youtube", 3, u"jpg", u"5.49MB", u"00:14", u"Ранкова пробіжка біля моря 🏃‍♀️ #sport", u"#运动",
             u"https://www.youtube.com/shorts/aqz-KE-bpKQ"),
        item(u"youtube", 4, u"jpg", u"4.07MB", u"00:13", u"Осенний лес на рассвете 🍂 #nature", u"#风景",
             u"https://www.youtube.com/shorts/LXb3EKWsInQ"),
        item(u"youtube", 5, u"jpg", u"6.93MB", u"00:13", u"猫が箱に入れない 😹 #funny", u"#搞笑",
             u"https://www.youtube.com/shorts/J---aiyznGQ"),
        item(u"tiktok", 6, u"jpg", u"4.41MB", u"00:15", u"New dance challenge 💃 #dance #fyp", u"#舞蹈",
             u"https://www.tiktok.com/@scout2015/video/6718335390845095173"),
        item(u"tiktok", 7, u"jpg", u"3.97MB", u"00:13", u"Street dance in the rain 🌧️ #dance", u"#舞蹈",
             u"https://www.tiktok.com/@scout2015/video/6718335390845095174"),
        item(u"facebook", 8, u"png", u"59MB", u"07:40", u"Summer travel diary ☀️ #travel", u"#美女",
             u"https://www.facebook.com/watch/?v=10153231379946729"),
        item(u"pornhub", 9, u"jpg", u"104MB", u"05:42", u"Yoga basics for beginners #tutorial", u"#教学",
             u"https://www.pornhub.com/view_video.php?viewkey=ph5e3b3b3b3b3b3"),
        item(u"xiaohongshu", 10, u"jpg", u"29.6MB", u"01:42", u"三分钟学会手冲咖啡 ☕ #教程", u"#教学",
             u"https://www.xiaohongshu.com/explore/64b1f1a1000000001e03a7b2"),
    }};
    return rows;
}

// "telegram" becomes qrc:/assets/images/telegram.png. An empty icon gives an empty string rather
// than a path to a file named just ".png".
QString imageUrl(const QString &icon)
{
    return icon.isEmpty() ? QString() : QStringLiteral("qrc:/assets/images/") + icon + QStringLiteral(".png");
}
} // namespace

namespace HomePlatforms {
std::span<const HomePlatform> all()
{
    return platformTable();
}

std::span<const HomeFeedItem> feed()
{
    return feedTable();
}

// Compares keys exactly, including case, so "YouTube" does not find the "youtube" row. The pointer
// refers to the static table and must not be deleted.
const HomePlatform *find(const QString &key)
{
    for (const HomePlatform &p : platformTable()) {
        if (p.key == key)
            return &p;
    }
    return nullptr;
}

// An unknown key counts as false, which sends its links to the service instead of the parse page.
bool parsedHere(const QString &key)
{
    const HomePlatform *p = find(key);
    return p && p->parsedHere;
}
} // namespace HomePlatforms

HomeTileModel::HomeTileModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Starting at -1 keeps a line from being put before the first tile.
    int group = -1;
    for (const HomePlatform &p : HomePlatforms::all()) {
        // Skipped before the group is compared, so an off-strip row neither adds a line nor
        // changes the current group.
        if (p.stripGroup < 0)
            continue;
        // With the groups 0, 1, 1, 2, 2, 2, 2, 2 of the present table, lines go in after the first
        // and third tiles: eight tiles and two lines make ten rows.
        if (group >= 0 && p.stripGroup != group)
            m_rows.append(nullptr);
        group = p.stripGroup;
        m_rows.append(&p);
    }
}

int HomeTileModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HomeTileModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Null for a line between groups, so the text roles below test it and answer with an empty
    // string.
    const HomePlatform *p = m_rows.at(index.row());
    switch (role) {
    case SeparatorRole:
        return p == nullptr;
    case KeyRole:
        return p ? p->key : QString();
    case NameRole:
        return p ? p->name : QString();
    case IconRole:
        return p ? imageUrl(p->icon) : QString();
    case BadgeRole:
        return p ? p->badge : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> HomeTileModel::roleNames() const
{
    return {{KeyRole, "key"}, {NameRole, "name"}, {IconRole, "icon"}, {BadgeRole, "badge"}, {SeparatorRole, "separator"}};
}

HomeFeedModel::HomeFeedModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int HomeFeedModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(HomePlatforms::feed().size());
}

// Returns the path without the qrc:/ prefix, unlike imageUrl(). It is empty both for a platform
// with no row and for a row with no icon.
QString HomeFeedModel::logoPath(const HomeFeedItem &item)
{
    const HomePlatform *p = HomePlatforms::find(item.platform);
    return p && !p->icon.isEmpty() ? QStringLiteral("assets/images/") + p->icon + QStringLiteral(".png") : QString();
}

QVariant HomeFeedModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const HomeFeedItem &item = at(index.row());
    switch (role) {
    case TitleRole:
        return item.title;
    case CoverRole:
        // The outer QString makes sure the variant holds a plain string even if the build turns +
        // on strings into a QStringBuilder expression.
        return QString(QStringLiteral("qrc:/") + item.cover);
    case SizeRole:
        return item.size;
    case DurationRole:
        return item.duration;
    case TagsRole:
        return item.tags;
    case SourceRole: {
        const HomePlatform *p = HomePlatforms::find(item.platform);
        return p ? p->source : item.platform;
    }
    case LogoRole: {
        const QString path = logoPath(item);
        // The prefix is added only to a path that exists, so a missing logo stays an empty string
        // and not a bare "qrc:/".
        return path.isEmpty() ? QString() : QString(QStringLiteral("qrc:/") + path);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> HomeFeedModel::roleNames() const
{
    return {{TitleRole, "title"},   {CoverRole, "cover"}, {SizeRole, "size"},   {DurationRole, "duration"},
            {TagsRole, "tags"},     {SourceRole, "source"}, {LogoRole, "logo"}};
}
