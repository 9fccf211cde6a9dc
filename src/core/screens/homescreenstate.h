#pragma once

#include "api/searchresult.h"
#include "intake/urlparsehelper.h"
#include "screens/homeplatforms.h"
#include "utils/utils.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class CancelToken;
class CommonApi;
struct AppConfig;
class NetworkProbe;
struct ServiceResult;
class Notifier;
class Navigator;

// The home screen's fields and operations: the link field and its routing, the account
// control, the feed and the wheel rule of the vertical tab view.
class HomeScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(int maxInputLength READ maxInputLength CONSTANT)
    Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY tabIndexChanged)
    Q_PROPERTY(double scrollPosition READ scrollPosition NOTIFY scrollPositionChanged)
    Q_PROPERTY(HomeTileModel *tiles READ tiles CONSTANT)
    Q_PROPERTY(HomeFeedModel *feed READ feed CONSTANT)
    Q_PROPERTY(QStringList categories READ categories CONSTANT)

public:
    // For QML: bound to its engine's context in classBegin().
    explicit HomeScreenState(QObject *parent = nullptr);
    // `probe` says whether sites abroad are reachable (the search tells the service);
    // `navigator` opens the parse page.
    HomeScreenState(const AppConfig &config, NetworkProbe *probe, CommonApi *api, Navigator *navigator,
                    Notifier &notifier, QObject *parent = nullptr);

    void classBegin() override;
    void componentComplete() override {}

    QString input() const { return m_input; }
    // Text longer than maxInputLength is refused whole (inputTooLong), never cut.
    void setInput(const QString &v);
    int maxInputLength() const { return int(Utils::maxLinkLength); }
    // The field was handed more than maxInputLength characters: it keeps what it had, and
    // the user is told why.
    Q_INVOKABLE void inputTooLong();
    int tabIndex() const { return m_tabIndex; }
    void setTabIndex(int v);
    double scrollPosition() const { return m_scrollPosition; }
    HomeTileModel *tiles() const { return m_tiles; }
    HomeFeedModel *feed() const { return m_feed; }
    QStringList categories() const;

    // Runs when the home page is ready: the window grows and the probe starts.
    Q_INVOKABLE void init();

    // The parse action: the given text, or the field's text trimmed. A link the program
    // parses itself opens the parse page; any other goes to the server search, and the
    // action ends with that search.
    QCoro::Task<> parseUrlContent(std::optional<QString> content = std::nullopt);
    Q_INVOKABLE void parse() { parseUrlContent(); }
    Q_INVOKABLE void goHomeItem(int index);
    // Links the program does not parse itself: the service resolves them.
    QCoro::Task<> localServerSearch(QString link);
    // Calls off the search in flight; it ends without a result card.
    Q_INVOKABLE void cancelSearch();
    // Mouse wheel over the tab view: a delta of exactly 100 shows the about page.
    Q_INVOKABLE void onWheel(double deltaY);
    // Qt's wheel: 120 per notch, negative downwards; one notch down is a delta of 100.
    Q_INVOKABLE void onWheelAngle(int angleDeltaY);
    Q_INVOKABLE void platformTileTapped(const QString &tile);
    Q_INVOKABLE void categoryTapped(const QString &name);
    // About-page links: copy, confirm, then open in the browser a second later.
    Q_INVOKABLE void copyAndOpen(const QString &url);

    // First three characters, "***", then from the "@" on; "已登录" when the name is not known.
    Q_INVOKABLE static QString maskUsername(const QString &name);

signals:
    void inputChanged();
    void tabIndexChanged();
    void scrollPositionChanged();
    // Asks the window to take this size, minimum size and centre itself.
    void windowLayoutRequested(int width, int height, int minWidth, int minHeight);
    // The first result of a search, for the result card.
    void searchResultReady(const SearchResult &result);
    // A search ended without a result card (failed or called off).
    void searchEnded();

private:
    void setUp(const AppConfig &config, NetworkProbe *probe, CommonApi *api, Navigator *navigator, Notifier &notifier);
    void navigate(const QString &route, const QVariantMap &properties);
    UrlSites m_sites;
    QPointer<NetworkProbe> m_probe;
    CommonApi *m_api = nullptr;
    // The window's toasts.
    Notifier *m_notifier = nullptr;
    QPointer<Navigator> m_navigator;
    QString m_input;
    int m_tabIndex = 0;
    double m_scrollPosition = 0;
    HomeTileModel *m_tiles = nullptr;
    HomeFeedModel *m_feed = nullptr;
    std::shared_ptr<CancelToken> m_searchCancel;
};
