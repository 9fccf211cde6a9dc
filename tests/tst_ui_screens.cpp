// The screens as the user sees them, in a real window (offscreen): layouts at the minimum
// size with long texts, toasts above popups, the loading spinner, the wheel over the home
// screen's pages, and resizing, maximising and placing the frameless window.
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "download/downeritem.h"
#include "download/downerlistmodel.h"
#include "app/navigator.h"
#include "screens/homescreenstate.h"
#include "telegram/telegrammainscreenstate.h"
#include "uisetup.h"
#include "uiutil.h"
#include "utils/utils.h"

#include "loopbackserver.h"
#include "tdjsonstub.h"
#include "testcontext.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QHostAddress>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <functional>
#include <QtQml/qqmlextensionplugin.h>
#include <QCoroTask>

// Drives the QML screens with simulated mouse, key and wheel events and checks what follows:
// geometry, focus, texts, grabbed pixels and the task lists behind them. One shared context,
// filled once with long titles and tasks in many states, serves the tests that mainly look, while
// tests that change lists or folders mostly build a context of their own. A typical test prepares
// a QML engine on a context, has host() load one screen into a stub window, waits for layouts and
// transitions to settle, acts, and then asserts. Layout checks go through faultsOf, which walks
// the window's whole item tree. In the tests using host(), the window is declared after its engine
// and so is destroyed first.
Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {
// One long run without spaces. It becomes the user name in both the shared context and those of
// freshContext, so any label showing the account has to cope with it.
const QString kLongEmail = QStringLiteral("averyveryverylongname.with.dots@subdomain.example-company.com");
// The two halves strain a layout differently: the Chinese part can break between characters, while
// the underscored part after the single space gives word wrapping no place to break.
const QString kLongTitle =
    QStringLiteral("一个非常非常长的视频标题，用来检查每一行在窄窗口里是否会被省略号截断而不是挤出窗口 "
                   "A_really_long_title_without_any_spaces_that_never_wraps_by_itself_0123456789");

// Everything but the title keeps its default. resultCardLines depends on that: it never sets width
// and height and expects the card to show no resolution line.
SearchResult titled(const QString &title)
{
    SearchResult result;
    result.title = title;
    return result;
}

// Counts the server searches a page starts: each shows the "正在解析…" overlay first.
class SearchCounter
{
public:
    // Counts starts, not changes: a signal that reports the end of loading fails the loading()
    // test, and an overlay with another text is passed over. The text is read while the signal is
    // being delivered, so the count relies on the notifier having set it before emitting
    // loadingChanged.
    explicit SearchCounter(Notifier &notifier)
    {
        QObject::connect(&notifier, &Notifier::loadingChanged, &m_receiver, [this, n = &notifier]() {
            if (n->loading() && n->loadingText() == QStringLiteral("正在解析…"))
                ++m_count;
        });
    }
    int count() const { return m_count; }

private:
    // Serves as the connection's context object, which a plain class cannot be: when the counter
    // goes out of scope the connection goes with it, and the lambda no longer runs on a dead
    // `this`. Being a QObject it also makes the counter impossible to copy, so the captured
    // address stays right.
    QObject m_receiver;
    int m_count = 0;
};

// Climbs parentItem() and puts each ancestor in front, so the path reads from the outermost item
// kept down to the item itself. An unnamed item appears under its class name. Null gives an empty
// string, which lets tabStaysInTheCard pass the focused item into its message before knowing that
// there is one.
QString describe(const QQuickItem *item)
{
    QString path;
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        QString name = i->objectName().isEmpty() ? QString::fromLatin1(i->metaObject()->className()) : i->objectName();
        // property() returns an invalid variant for an item that has no such property. Only the
        // item asked about shows its text, cut to 20 characters; ancestors show just their names.
        const QVariant text = i->property("text");
        if (i == item && text.isValid() && !text.toString().isEmpty())
            name += QStringLiteral("(\"%1\")").arg(text.toString().left(20));
        path = path.isEmpty() ? name : name + QStringLiteral(" > ") + path;
        // Tested after the name has been added, so a path may pass 300 characters by one name.
        // What gets dropped is the outermost end; the item itself is there from the first round.
        if (path.size() > 300)
            break;
    }
    return path;
}

// Goes by class name because QQuickFlickable and QQuickText are private Qt classes without a
// public header to cast to. Subclasses count as well, so a ListView is a flickable here. Null
// gives false, which collectFaults needs for an item without a parent.
bool inherits(const QObject *o, const char *cls)
{
    return o && o->inherits(cls);
}

// Every visible item lies inside its parent (a list's rows inside the list across its
// width), and no text that is neither cut nor wrapped runs out of its own box.
void collectFaults(QQuickItem *item, QStringList &faults)
{
    // Goes depth first through the visual children, which is the tree that also holds list rows.
    // The item passed in is not measured itself, only what lies below it.
    const QList<QQuickItem *> children = item->childItems();
    // A flickable's children sit in its contentItem, which is as large as the content and moves
    // when scrolled. If `item` is such a contentItem, its children have to be measured against the
    // flickable one level up. Until isFlickContent confirms this, `flickable` is merely item's
    // parent, possibly null.
    QQuickItem *flickable = item->parentItem();
    const bool isFlickContent = inherits(flickable, "QQuickFlickable")
                             && flickable->property("contentItem").value<QQuickItem *>() == item;
    for (QQuickItem *c : children) {
        // Skips the whole subtree, not just this item: what a hidden or fully transparent item
        // contains is not on the screen either, so a closed popup adds no faults.
        if (!c->isVisible() || c->opacity() <= 0.0)
            continue;
        if (c->objectName() == QLatin1String("animatedArrow"))
            continue;   // slides through its clipped box on purpose
        if (c->objectName() == QLatin1String("toastHost") && c->width() < 600)
            continue;   // a toast of the 120 px start-up window shows whole once the window grows
        // True when c is itself the contentItem of a flickable. Its box may rightly be larger than
        // the flickable and shifted against it, so it is not measured, but its children still are,
        // in the next call.
        const bool isContentOfC = inherits(c->parentItem(), "QQuickFlickable")
                               && c->parentItem()->property("contentItem").value<QQuickItem *>() == c;
        const QRectF r(c->x(), c->y(), c->width(), c->height());
        // Allows for fractional positions and rounding: in a parent 100 wide, a child ending at
        // 100.6 passes and one ending at 101.5 is reported.
        const double tol = 1.0;
        // An item without width or height has no box that could stick out. Its children may still
        // be drawn, which is why only the measuring is left out and not the descent.
        if (r.width() > 0 && r.height() > 0 && !isContentOfC) {
            bool outside = false;
            if (isFlickContent) {
                // An axis counts as scrolling when the content is longer than the view, and then
                // lying outside is normal. A list 600 wide and 500 high with content of 600 x 1500
                // may have rows below its bottom edge, but a row ending at 610 is still a fault
                // across its width.
                const bool scrollsX = flickable->property("contentWidth").toDouble() > flickable->width() + tol;
                const bool scrollsY = flickable->property("contentHeight").toDouble() > flickable->height() + tol;
                // Adding item->x() turns the row's place within the moving contentItem into its
                // place within the flickable, so the result holds at any scroll position.
                if (!scrollsX)
                    outside |= r.left() + item->x() < -tol || r.right() + item->x() > flickable->width() + tol;
                if (!scrollsY)
                    outside |= r.top() + item->y() < -tol || r.bottom() + item->y() > flickable->height() + tol;
            } else {
                // A plain child is already in its parent's coordinates. Whether the parent clips
                // is not asked, so a child that is cut off by clipping is reported too.
                outside = r.left() < -tol || r.top() < -tol || r.right() > item->width() + tol
                       || r.bottom() > item->height() + tol;
            }
            if (outside)
                faults << QStringLiteral("%1 at (%2,%3 %4x%5) outside its parent (%6x%7)")
                              .arg(describe(c))
                              .arg(r.x())
                              .arg(r.y())
                              .arg(r.width())
                              .arg(r.height())
                              .arg(item->width())
                              .arg(item->height());
        }
        if (inherits(c, "QQuickText") && c->property("elide").toInt() == 0 && c->property("wrapMode").toInt() == 0
            && c->property("contentWidth").toDouble() > c->width() + tol)
            faults << QStringLiteral("%1 runs out of its box (%2 > %3)")
                          .arg(describe(c))
                          .arg(c->property("contentWidth").toDouble())
                          .arg(c->width());
        // Done whether or not c was reported. Each child is measured against c, so a container
        // that is merely shifted out of place gives one fault rather than one for each of its
        // descendants.
        collectFaults(c, faults);
    }
}

// The point is in pixels of the image. Coordinates are truncated and held inside the image, so a
// point on the far edge still reads a colour: x = 980 in an image 980 wide reads column 979.
QColor pixelAt(const QImage &image, QPointF p)
{
    return image.pixelColor(qBound(0, int(p.x()), image.width() - 1), qBound(0, int(p.y()), image.height() - 1));
}
} // namespace

// Each private slot is a test and a slot ending in _data supplies the rows of its namesake.
// m_controller and the notifier in it live through the whole run, so a test that leaves a running
// count, a loading overlay or a changed list behind affects those after it; such tests put the
// state back or take a freshContext.
class TestUiScreens : public QObject
{
    Q_OBJECT

    // The screen `file` in a window of the program's frame, at the given size, made with
    // `properties` (a QML object literal).
    std::unique_ptr<QQuickWindow> host(QQmlEngine &engine, const QString &file, QSize size,
                                       const QByteArray &properties = "{}")
    {
        // The component is local, but the window it creates lives on and belongs to the caller,
        // who must destroy it before the engine. The result is null when the QML does not compile
        // or its root is not a window, so callers check it first.
        QQmlComponent component(&engine);
        // Screens call functions of the window they sit in, so the stub supplies them: back()
        // counts into `backs`, which the Escape tests read, and the others do nothing. ToastHost,
        // FocusFrame and LoadingOverlay are added because tests look up their items by name.
        // `properties` is pasted into the source unchanged and must be a valid object literal; the
        // Loader applies it while the screen is being created.
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Velk\n"
                          "ApplicationWindow { id: w; visible: true\n"
                          "  property int backs: 0\n  function back() { backs += 1 }\n function replaceRoute(n) {}\n function pushPage(c, p) {}\n"
                          "  function openFeedback() {}\n"
                          "  function layoutWindow(a, b, c, d) {}\n"
                          "  Loader { objectName: \"loader\"; anchors.fill: parent\n"
                          "    Component.onCompleted: setSource(\"qrc:/Velk/qml/" + file.toUtf8() + "\", " + properties + ") }\n"
                              "  ToastHost {}\n  FocusFrame {}\n  LoadingOverlay { anchors.fill: parent; z: 1000 }\n}\n",
                          QUrl(QStringLiteral("qrc:/ui_host.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
        if (!window) {
            qWarning().noquote() << component.errorString();
            return window;
        }
        // The stub QML names no size, so the test's size is applied here, ahead of the waits, and
        // the layout settles at it.
        window->resize(size);
        auto *loader = window->findChild<QQuickItem *>(QStringLiteral("loader"));
        // 1 is Loader.Ready. A screen that fails to load ends in another status, so this runs the
        // full 5 seconds and then only warns; the window is still returned, and the test fails
        // later when it misses the screen's items.
        if (!QTest::qWaitFor([&] { return loader->property("status").toInt() == 1; }, 5000))
            qWarning() << "screen did not load";
        // Gives the first layouts and frames time to pass. Tests that open popups or switch pages
        // add longer waits of their own.
        QTest::qWait(100);
        return window;
    }

    QStringList faultsOf(QQuickWindow *window)
    {
        QStringList faults;
        // Popups and toasts live in the window's overlay, not inside the screen, so the walk has
        // to begin at the top of the item tree. The content item's parent is taken where it has
        // one.
        collectFaults(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem(),
                      faults);
        // Rows of a list can yield the same path with the same numbers; one line for each distinct
        // fault keeps the failure message readable.
        faults.removeDuplicates();
        return faults;
    }

    // Searches the tree of QObject parents, hidden items included, and gives null if nothing
    // matches. Tests therefore use `!find(...)` to see that a popup's content has been destroyed,
    // and isVisible() to see that it is merely hidden. Items inside list rows need visualItems or
    // findShown instead.
    static QQuickItem *find(QObject *root, const char *name)
    {
        return root->findChild<QQuickItem *>(QString::fromLatin1(name));
    }

    // A context of its own (signed in, a download folder), for tests that change its lists.
    TestContext freshContext(const QString &name, const QString &service = QStringLiteral("http://127.0.0.1:9"))
    {
        // Only the context and its documents folder are new; the settings store and the vault are
        // the shared ones. The folder is named after `name`, so rows of a test that pass the same
        // name work in the same folder. The default service address is on this machine, so nothing
        // here depends on an outside server.
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(name);
        config.serviceBaseUrl = service;
        QDir().mkpath(config.documentsDir);
        TestContext c(config, *m_store, m_vault);
        // Ending the application becomes a no-op, since it would end the test process, and the
        // delays shrink to 10 ms so that no test sits them out.
        c->setUpdateHooks({.exitApp = [](int) {}, .retryDelayMs = 10, .statusClearMs = 10});
        c->account().setToken(QStringLiteral("t"));
        c->account().setUsername(kLongEmail);
        c->setDownloadFolder(config.documentsDir);
        return c;
    }

    // Every visible item of that name in the window's item tree (list rows included, which
    // have no QObject parent).
    static QList<QQuickItem *> visualItems(QQuickWindow *window, const QString &name)
    {
        QList<QQuickItem *> found;
        // A lambda cannot name itself, hence the std::function captured by reference. Parents come
        // before their children in the result. The descent goes on below hidden items, but
        // isVisible() takes the ancestors into account, so nothing under them is collected.
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == name && item->isVisible())
                found << item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(window->contentItem());
        return found;
    }

    // The item must not be null, as its size is read at once. A failed check in here leaves only
    // this helper: the click is not sent, the failure is recorded, and the calling test carries on
    // with its next line.
    static void click(QQuickWindow *window, QQuickItem *item)
    {
        // A button just shown may not have its place yet (its column lays out on the next
        // polish): under load the click would land where it is not.
        QVERIFY(QQuickTest::qWaitForPolish(window));
        // Aims at the centre. Scene coordinates are the window's own coordinates, which is what
        // mouseClick expects.
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

private slots:
    // Runs once, before the tests. Afterwards the shared context holds seven unfinished tasks, one
    // for each of six states plus a failed one with a long reason, and three finished ones; the
    // manager's layout rows are measured against these.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Kept in the temporary folder, so the run does not touch the settings of whoever starts
        // it.
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("settings.ini")));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        config.serviceBaseUrl = QStringLiteral("http://127.0.0.1:9");
        config.telegramApiId = QStringLiteral("12345");   // the Telegram screen runs the scripted stand-in
        config.telegramApiHash = QStringLiteral("0123456789abcdef0123456789abcdef");
        m_controller = TestContext(config, *m_store, m_vault);
        m_controller->setUpdateHooks({.exitApp = [](int) {}, .retryDelayMs = 10, .statusClearMs = 10});
        // Has to come before the first window: text widths depend on the font, and the layout
        // checks are meant for the program's own fonts.
        VelkUi::installFonts();
        // Points the Telegram screen at the scripted library instead of a real one. telegramFits
        // and escapeCloses then create a TdJsonStub and script its replies.
        TelegramMainScreenState::Options telegram;
        telegram.libraryPath = TdJsonStub::path();
        m_controller.context()->setTelegram(telegram);

        // Long texts everywhere: the address, the folder and the titles.
        m_controller->account().setToken(QStringLiteral("t"));
        m_controller->account().setUsername(kLongEmail);
        // The name holds two slashes, so this is three nested folders, which is why mkpath creates
        // it. The result is a long path mixing Latin and Chinese text for the footer that shows
        // it.
        const QString folder = m_dir.filePath(
            QStringLiteral("a_very_long_folder_name_for_downloads/and_another_level_that_is_long/视频下载目录"));
        QVERIFY(QDir().mkpath(folder));
        m_controller->setDownloadFolder(folder);
        // One row for each state, so that the texts and buttons that go with a state are laid out
        // together in a single list.
        const char *statuses[] = {"waiting", "downing", "merge", "error", "merge_error", "paused"};
        for (const char *status : statuses) {
            auto *item = new DownerItem(kLongTitle, folder, QStringLiteral("a.mp4"), QStringLiteral("http://127.0.0.1:9/a"),
                                        QStringLiteral("youtube"), QString(), {}, m_controller.get());
            item->setStatus(QString::fromLatin1(status));
            item->setDataSize(1536LL * 1024 * 1024);
            item->setDownSize(700LL * 1024 * 1024);
            // Set by hand, since nothing is being transferred, and close to the sizes above: 700
            // of 1536 MiB is about 0.456.
            item->setProgress(0.45);
            item->setSpeed(QStringLiteral("12.34 MB"));
            m_controller->downingList()->append(item);
        }
        {
            // A failed task with a long reason, as a stored task comes back.
            DownerItem source(kLongTitle, folder, QStringLiteral("c.mp4"), QStringLiteral("http://127.0.0.1:9/c"),
                              QStringLiteral("bilibili"), QString());
            source.setDataSize(1536LL * 1024 * 1024);
            source.setDownSize(700LL * 1024 * 1024);
            // The reason gets in through the stored form: the task is written out as JSON, its
            // status and reason are overwritten, and fromQueueJson reads it back as it would a
            // saved queue entry.
            QJsonObject json = source.toQueueJson();
            json.insert(QStringLiteral("status"), QStringLiteral("error"));
            json.insert(QStringLiteral("failReason"), QStringLiteral("服务器返回 403，地址可能已过期或需要登录后重新解析，请重新获取链接"));
            DownerItem *failed = DownerItem::fromQueueJson(json, EngineSettings::defaults(), m_controller.get());
            QVERIFY(failed);
            // Makes sure the long reason, 35 characters, really reaches the text of the row. Were
            // it dropped on reading, the layout tests would measure a short line and pass without
            // having tried anything.
            QVERIFY(failed->statusText().size() > 30);
            m_controller->downingList()->append(failed);
        }
        for (int i = 0; i < 3; ++i) {
            auto *item = new DownerItem(kLongTitle, folder, QStringLiteral("b.mp4"), QStringLiteral("http://127.0.0.1:9/b"),
                                        QStringLiteral("xiaohongshu"), QString(), {}, m_controller.get());
            item->setStatus(QStringLiteral("downed"));
            // Just short of 1024 GiB, so the size has many digits to show. The LL is needed: the
            // product is about 1.1 x 10^12, far beyond 32 bits.
            item->setDataSize(1023LL * 1024 * 1024 * 1024);
            item->setEndTaskTimestamp(1765800000000000LL);
            m_controller->downedList()->append(item);
        }
    }


    // Every screen at the minimum size (and the home screen at its start size) with long
    // texts: nothing lies outside its parent, no text spills out of its box.
    void screensFit_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QByteArray>("properties");
        QTest::addColumn<int>("homeTab");
        // The same minimum that startUpWindowGrowsInPlace requires of the program's main window.
        // If that changes, this has to change with it, or the screens are measured at a size the
        // user cannot reach or not at the smallest one.
        const QSize minimum(600, 720);
        QTest::newRow("home feed") << "screens/HomeScreen.qml" << minimum << QByteArray("{}") << 0;
        QTest::newRow("home feed 980") << "screens/HomeScreen.qml" << QSize(980, 760) << QByteArray("{}") << 0;
        QTest::newRow("home about") << "screens/HomeScreen.qml" << minimum << QByteArray("{}") << 1;
        QTest::newRow("manager, finished") << "screens/DownerScreen.qml" << minimum << QByteArray("{}") << 0;
        // tabIndex 0 selects the unfinished tasks, the seven rows with their different states. The
        // row before it passes no tab and gets the finished list.
        QTest::newRow("manager, unfinished") << "screens/DownerScreen.qml" << minimum
                                             << QByteArray("{ \"tabIndex\": 0, \"showTitleBar\": false }") << 0;
        QTest::newRow("manager, unfinished 980") << "screens/DownerScreen.qml" << QSize(980, 760)
                                                 << QByteArray("{ \"tabIndex\": 0, \"showTitleBar\": false }") << 0;
        QTest::newRow("feedback") << "screens/FeedbackScreen.qml" << minimum << QByteArray("{}") << 0;
        // The 300 added characters have no break in them, so the link is many times wider than the
        // 600 px window.
        QTest::newRow("parse page") << "screens/PubUrlParseScreen.qml" << minimum
                                    << QByteArray("{ \"url\": \"https://www.bilibili.com/video/BV1xx411c7mD_" + QByteArray(300, 'x') + "\" }") << 0;
        // The start-up window's own size. It is the one row narrower than 600, so it is also the
        // one where collectFaults passes over the toast host.
        QTest::newRow("welcome") << "screens/WelcomeScreen.qml" << QSize(120, 120) << QByteArray("{}") << 0;
    }
    void screensFit()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(QByteArray, properties);
        QFETCH(int, homeTab);
        // Each row gets a new engine, so no QML state carries over from the row before, while the
        // context behind it is shared.
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, file, size, properties);
        QVERIFY(window);
        // The page is switched after the screen has loaded, as a user would do it, so it moves
        // into place. Measuring before the wait below is over would catch it halfway. 0 is the
        // page shown at the start and needs no switch.
        if (homeTab)
            window->findChild<HomeScreenState *>()->setTabIndex(homeTab);
        QTest::qWait(400);   // page moves and layouts settle
        const QStringList faults = faultsOf(window.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The Telegram screen signed in, a chat with every kind of message selected, long titles
    // and texts: at the minimum size and at the start size.
    void telegramFits_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("600x720") << QSize(600, 720);
        QTest::newRow("980x760") << QSize(980, 760);
    }
    void telegramFits()
    {
        QFETCH(QSize, size);
        // Declared outside the block that holds the engine and the window, so it outlives them.
        // The screen's client can then shut down against a live stub, and the last line of the
        // test can count the clients left.
        TdJsonStub stub;
        stub.onType("setLogVerbosityLevel", {{"@type", "ok"}});
        stub.onType("getMe", {{"@type", "user"}, {"id", 7}, {"first_name", kLongTitle}, {"last_name", kLongTitle}});
        // The chats themselves arrive as updateNewChat events, pushed further down.
        stub.onGetChats({});
        const QJsonObject caption{{"text", kLongTitle}};
        const QJsonObject file{{"id", 40}, {"size", 123456789}, {"local", QJsonObject()}};
        const QJsonObject thumbFile{{"id", 41}, {"size", 9}, {"local", QJsonObject()}};
        const QJsonObject thumbnail{{"width", 1280}, {"height", 720}, {"file", thumbFile}};
        // 3725 seconds is 1 h 2 min 5 s, so the duration needs its hours part as well and takes
        // its widest form here.
        const QJsonObject videoBody{{"duration", 3725}, {"file_name", QString(kLongTitle + QStringLiteral(".mp4"))}, {"video", file},
                                    {"thumbnail", thumbnail}};
        const QJsonObject video{{"@type", "messageVideo"}, {"caption", caption}, {"video", videoBody}};
        const QJsonObject photoFile{{"id", 42}, {"size", 9}, {"local", QJsonObject()}};
        // An upright picture, in contrast to the video's 1280 x 720 thumbnail, so both shapes are
        // laid out in one chat.
        const QJsonObject photoSize{{"width", 900}, {"height", 1600}, {"photo", photoFile}};
        const QJsonObject photo{{"@type", "messagePhoto"}, {"caption", caption},
                                {"photo", QJsonObject{{"sizes", QJsonArray{photoSize}}}}};
        const QJsonObject longText{{"@type", "messageText"}, {"text", QJsonObject{{"text", kLongTitle}}}};
        QJsonArray history;
        int id = 10;
        // Braced lists are evaluated from left to right, so `id % 2` already sees the incremented
        // id. Message 10 tests 11 and gets sender 7, message 11 tests 12 and gets sender 8. 7 is
        // the id getMe reports, so the user's own messages and another person's alternate.
        for (const QJsonObject &content : {longText, video, photo, QJsonObject{{"@type", "messageSticker"}}, longText})
            history.append(QJsonObject{{"@type", "message"}, {"id", id++}, {"chat_id", 1}, {"content", content},
                                       {"sender_id", QJsonObject{{"@type", "messageSenderUser"}, {"user_id", id % 2 ? 7 : 8}}}});
        stub.onType("getChatHistory", {{"@type", "messages"}, {"total_count", int(history.size())}, {"messages", history}});
        QJsonArray chats;
        for (int i = 1; i <= 12; ++i) {
            // Even ids are channels and odd ones groups. Every third chat has a video as its last
            // message and the rest have text, so the list shows both kinds of preview.
            const QJsonObject chat{{"@type", "chat"}, {"id", i}, {"title", kLongTitle},
                                   {"type", QJsonObject{{"@type", "chatTypeSupergroup"}, {"is_channel", i % 2 == 0}}},
                                   {"permissions", QJsonObject{{"can_send_basic_messages", true}}},
                                   {"last_message", QJsonObject{{"id", 100 + i}, {"content", i % 3 ? longText : video}}}};
            // Matched by chat_id as well as by type, so that each chat gets its own answer rather
            // than one common to all getChat requests.
            stub.on({{"@type", "getChat"}, {"chat_id", i}}, chat);
            chats.append(QJsonObject{{"@type", "updateNewChat"}, {"chat", chat}});
        }
        {
            QQmlApplicationEngine engine;
            VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
            auto window = host(engine, QStringLiteral("screens/TelegramScreen.qml"), size);
            QVERIFY(window);
            auto *state = window->findChild<TelegramMainScreenState *>();
            QVERIFY(state);
            // The order follows the sign-in: the first request shows that the screen's client is
            // running and can receive a push, the ready state then makes it ask for chats, and
            // only after that request are the chats pushed.
            QVERIFY(stub.waitForRequests("setLogVerbosityLevel"));
            stub.push(TdJsonStub::authState("authorizationStateReady"));
            QVERIFY(stub.waitForRequests("getChats"));
            stub.push(chats);
            QTRY_COMPARE(state->chatList()->count(), 12);
            state->clickChat(state->chatList()->at(0).value("id").toInteger());
            // Five is the length of the scripted history, so the whole chat is in place before
            // anything is measured.
            QTRY_COMPARE(state->messageList()->count(), 5);
            state->setMsgContent(kLongTitle);
            QTest::qWait(500);
            // VELK_TG_SHOTS=<folder>: a picture of it for the README.
            if (const QString shots = qEnvironmentVariable("VELK_TG_SHOTS"); !shots.isEmpty())
                window->grabWindow().save(QDir(shots).filePath(QStringLiteral("telegram-%1x%2.png").arg(size.width()).arg(size.height())));
            const QStringList faults = faultsOf(window.get());
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
            // The video card's name along the bottom stays clear of its download button.
            const std::function<QQuickItem *(QQuickItem *, const QString &)> find = [&find](QQuickItem *item, const QString &name) -> QQuickItem * {
                if (item->objectName() == name)
                    return item;
                for (QQuickItem *child : item->childItems())
                    if (QQuickItem *hit = find(child, name))
                        return hit;
                return nullptr;
            };
            QQuickItem *name = find(window->contentItem(), QStringLiteral("tgVideoName"));
            QQuickItem *button = find(window->contentItem(), QStringLiteral("tgVideoDownload"));
            QVERIFY(name && button);
            // Both edges are taken in scene coordinates, where y grows downwards: the name's top
            // may touch the button's bottom edge but not lie above it.
            QVERIFY2(name->mapToScene(QPointF(0, 0)).y() >= button->mapToScene(QPointF(0, button->height())).y(),
                     qPrintable(QStringLiteral("name at %1, button ends at %2")
                                    .arg(name->mapToScene(QPointF(0, 0)).y())
                                    .arg(button->mapToScene(QPointF(0, button->height())).y())));
        }
        // The block's end has destroyed the window and the engine, so the client they ran has to
        // be gone too. It may take a moment to close, hence the repeated check.
        QTRY_COMPARE(stub.liveClients(), 0);
    }

    // The popups of the home screen at the minimum size: the result card (30 % × 60 % of
    // the window), the download sheet and the account dialogs.
    void popupsFit_data()
    {
        QTest::addColumn<QString>("popup");
        QTest::newRow("result card") << "card";
        QTest::newRow("download sheet") << "sheet";
    }
    void popupsFit()
    {
        QFETCH(QString, popup);
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(600, 720));
        QVERIFY(window);
        auto *state = window->findChild<HomeScreenState *>();
        QVERIFY(state);
        if (popup == QLatin1String("card")) {
            SearchResult result;
            result.title = kLongTitle;
            // Replacing the space leaves an id that is a single unbroken run, harder to lay out
            // than the title.
            result.id = QString(kLongTitle).replace(QLatin1Char(' '), QLatin1Char('_'));
            result.size = qint64(1536) * 1024 * 1024;
            result.duration = 3725.0;
            result.width = 1920;
            result.height = 1080;
            // A signal is a public function in Qt, so the test can emit it itself. The card then
            // opens as after a finished search, with no service involved.
            emit state->searchResultReady(result);
            QTRY_VERIFY(find(window.get(), "searchResultScreen"));
            // 30 % of the 600 px window is 180.
            QCOMPARE(find(window.get(), "searchResultScreen")->width(), 180.0);
        } else {
            QQuickItem *pill = find(window.get(), "downloadPill");
            QVERIFY(pill);
            // The function belongs to the item around the pill, so it is called on the parent.
            // invokeMethod returns false if the QML has no function of that name, which turns a
            // renamed function into a failure here rather than a timeout later.
            QVERIFY(QMetaObject::invokeMethod(pill->parentItem(), "openDraw"));
            QTRY_VERIFY(find(window.get(), "downerScreen"));
        }
        // A sheet that is still sliding in lies partly outside the window, and faultsOf would
        // report it.
        QTest::qWait(500);
        const QStringList faults = faultsOf(window.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void dialogsFit_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::newRow("sign-in") << "components/LoginDialog.qml" << "登录 Velk下载器";
        QTest::newRow("registration") << "components/RegisterDialog.qml" << "注册 Velk下载器 账号";
    }
    void dialogsFit()
    {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        // The dialogs are no screens and are created separately below. Icon.qml is just a small
        // component that gives host() something to load; what is needed is the window.
        auto window = host(engine, QStringLiteral("components/Icon.qml"), QSize(600, 720));
        QVERIFY(window);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Velk/qml/") + file));
        QTRY_VERIFY2(!component.isLoading(), "still loading");
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // A popup needs an item of a window as its parent before it can open, so it is given one
        // at creation. The object belongs to the test, which deletes it at the end while the
        // window still exists.
        QObject *dialog = component.createWithInitialProperties({{QStringLiteral("parent"), QVariant::fromValue(window->contentItem())}});
        QVERIFY2(dialog, qPrintable(component.errorString()));
        QMetaObject::invokeMethod(dialog, "open");
        // `opened` turns true only after the enter transition has ended, so the geometry read
        // below is final.
        QTRY_VERIFY(dialog->property("opened").toBool());
        auto *titleText = dialog->findChild<QQuickItem *>(QStringLiteral("dialogTitle"));
        QVERIFY(titleText);
        QCOMPARE(titleText->property("text").toString(), title);
        const QStringList faults = faultsOf(window.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // Inputs and buttons line up on both sides.
        auto *email = dialog->findChild<QQuickItem *>(QStringLiteral("emailInput"));
        QVERIFY(email);
        // The e-mail field serves as the measure: its left and right edges in the scene are where
        // the two buttons have to begin and end.
        const QRectF field = email->mapRectToScene(QRectF(0, 0, email->width(), email->height()));
        if (file.contains(QLatin1String("Login"))) {
            auto *left = dialog->findChild<QQuickItem *>(QStringLiteral("toRegisterButton"));
            auto *right = dialog->findChild<QQuickItem *>(QStringLiteral("loginButton"));
            QCOMPARE(left->mapToScene(QPointF(0, 0)).x(), field.left());
            QCOMPARE(right->mapToScene(QPointF(right->width(), 0)).x(), field.right());
            QCOMPARE(left->height(), right->height());
            QCOMPARE(left->width(), right->width());
            // No empty band: what is left of the panel below the buttons is about what is above the title.
            auto *panel = dialog->property("contentItem").value<QQuickItem *>();
            // Compares the gap under the buttons with the gap over the title, both in scene
            // coordinates. 24 above and 30 below pass; 24 and 36 differ by 12 and fail.
            const double below = panel->mapToScene(QPointF(0, panel->height())).y() - right->mapToScene(QPointF(0, right->height())).y();
            const double above = titleText->mapToScene(QPointF(0, 0)).y() - panel->mapToScene(QPointF(0, 0)).y();
            QVERIFY2(qAbs(below - above) < 12, qPrintable(QStringLiteral("%1 below, %2 above").arg(below).arg(above)));
        }
        delete dialog;
    }

    // The pill's arrow moves while a task runs, but not under the open download sheet, where
    // it would redraw the whole window every frame for nothing; it moves again once the
    // sheet is closed. Opened by a tap on the pill, closed with Escape.
    void pillArrowRestsUnderTheSheet()
    {
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        // The count lives in the shared context, so it is kept and put back at the end; otherwise
        // the pill's arrow would go on running in later tests.
        const int before = m_controller->downingCount();
        // A count of 1 is enough to set the pill moving, without a real transfer that could end in
        // the middle of the test.
        m_controller->queue().setDowningCount(1);
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        // Looked up as a plain QObject because an animation is not an item and find() would not
        // return it.
        QObject *motion = window->findChild<QObject *>(QStringLiteral("arrowMotion"));
        QVERIFY(motion);
        QTRY_VERIFY(motion->property("running").toBool());
        QQuickItem *pill = find(window.get(), "downloadPill");
        QVERIFY(pill);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint());
        QTRY_VERIFY(find(window.get(), "downerScreen"));
        QTRY_VERIFY(!motion->property("running").toBool());
        QTest::qWait(400);   // the sheet has slid in
        QTest::keyClick(window.get(), Qt::Key_Escape);
        // Closing destroys what the sheet contains, so the lookup comes back empty. Only then is
        // the animation expected to run again.
        QTRY_VERIFY(!find(window.get(), "downerScreen"));
        QTRY_VERIFY(motion->property("running").toBool());
        m_controller->queue().setDowningCount(before);
    }

    // A click on a row's × in the download sheet is the sheet's alone: the feed card under
    // it starts no search and no parse.
    void sheetTakesItsClicks()
    {
        TestContext c = freshContext(QStringLiteral("sheet-clicks"));
        // Six rows make the sheet's list long enough for one of its × buttons to lie over the
        // feed. They are failed tasks, so nothing starts downloading by itself.
        for (int i = 0; i < 6; ++i) {
            auto *item = new DownerItem(kLongTitle, c->downloadFolder(), QStringLiteral("a.mp4"),
                                        QStringLiteral("http://127.0.0.1:9/a"), QStringLiteral("youtube"), QString(), {}, c.get());
            item->setStatus(QStringLiteral("error"));
            c->downingList()->append(item);
        }
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        // Both listeners are in place before the first click. A feed card answers a click with a
        // search or with a route, as homeClickablesTakeTheKeyboard shows, so a click that fell
        // through the sheet would raise one of the two counts.
        SearchCounter searches(c->notifier());
        QSignalSpy routes(&c.context()->navigator(), &Navigator::routeRequested);
        QTRY_COMPARE(visualItems(window.get(), QStringLiteral("feedGrid")).size(), 1);
        QQuickItem *grid = visualItems(window.get(), QStringLiteral("feedGrid")).at(0);
        // Measured in scene coordinates before the sheet covers it, so that the centre of a sheet
        // button can be compared with it directly.
        const QRectF feed = grid->mapRectToScene(QRectF(0, 0, grid->width(), grid->height()));
        click(window.get(), find(window.get(), "downloadPill"));
        QTRY_VERIFY(find(window.get(), "downerScreen"));
        QTest::qWait(500);   // the sheet has slid in

        QQuickItem *over = nullptr;
        for (QQuickItem *button : visualItems(window.get(), QStringLiteral("cancelButton"))) {
            const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            // The button's centre must lie over the feed, or the click would prove nothing about
            // what is underneath. The lowest 60 px of the window are left out, so a row cut off by
            // the bottom edge is not picked.
            if (button->isVisible() && feed.contains(at) && at.y() < window->height() - 60) {
                over = button;
                break;
            }
        }
        QVERIFY2(over, "no × lies over the feed");
        const int rows = c->downingList()->count();
        click(window.get(), over);
        QTRY_COMPARE(c->downingList()->count(), rows - 1);   // the × did its own job
        // That nothing happens cannot be waited for, so a fixed pause gives a search or a route
        // time to appear before both counts are required to be zero.
        QTest::qWait(200);
        QCOMPARE(searches.count(), 0);
        QCOMPARE(routes.count(), 0);
        QVERIFY(!c->notifier().loading());
    }

    // A visible item of that name anywhere under `item` (rows of a list included).
    static QQuickItem *findShown(QQuickItem *item, const QString &name)
    {
        // Looks at each child and then at what lies under it before going on to the next, and
        // returns the first match; `item` itself is not considered. Unlike find() it sees list
        // rows and passes over hidden items, so null here means that the user cannot see such an
        // item.
        for (QQuickItem *c : item->childItems()) {
            if (c->objectName() == name && c->isVisible())
                return c;
            if (QQuickItem *found = findShown(c, name))
                return found;
        }
        return nullptr;
    }

    // The manager's row buttons reach the queue: 暂停 and 继续 of a waiting task, 重试 of a
    // failed one (with its reason shown), 清除失败 for every failed task.
    void rowButtonsPauseContinueRetryClear()
    {
        TestContext c = freshContext(QStringLiteral("row-buttons"));
        c->queue().setMaxDownTaskCount(0);   // the task waits
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/DownerScreen.qml"), QSize(980, 760), "{ \"tabIndex\": 0 }");
        QVERIFY(window);
        QQuickItem *root = window->contentItem();
        // waitFor runs the event loop until the coroutine has finished, so the task is in the list
        // when the next line counts it.
        QCoro::waitFor(c->createDownTask(QStringLiteral("clip"), QStringLiteral("clip.mp4"),
                                         QStringLiteral("http://127.0.0.1:1/clip.mp4"), QStringLiteral("test"), QString()));
        QCOMPARE(c->downingList()->count(), 1);
        // This pointer is used up to the point where the failed task is cleared. After that the
        // list no longer holds the task, and the test does not touch it again.
        DownerItem *task = c->downingList()->at(0);
        QCOMPARE(task->statusKind(), TaskStatus::Waiting);
        QTRY_VERIFY(findShown(root, QStringLiteral("pauseButton")));
        // Pause and resume stand in for each other: exactly one of them is shown at a time, here
        // and again after the click.
        QVERIFY(!findShown(root, QStringLiteral("resumeButton")));
        click(window.get(), findShown(root, QStringLiteral("pauseButton")));
        QCOMPARE(task->statusKind(), TaskStatus::Paused);
        QTRY_VERIFY(findShown(root, QStringLiteral("resumeButton")));
        QVERIFY(!findShown(root, QStringLiteral("pauseButton")));

        // The limit was 0 to keep the task waiting. It has to be raised before the click on
        // resume, or the task would only go back to waiting and never reach the failure the next
        // part needs.
        c->queue().setMaxDownTaskCount(1);
        click(window.get(), findShown(root, QStringLiteral("resumeButton")));
        // Nothing listens on port 1: it fails, says why, and offers 重试 and 清除失败.
        QTRY_VERIFY_WITH_TIMEOUT(task->statusKind() == TaskStatus::Error, 10000);
        QTRY_VERIFY(findShown(root, QStringLiteral("retryButton")));
        const QString shown = findShown(root, QStringLiteral("statusText"))->property("text").toString();
        // The prefix alone would say that the task failed; the colon means that a reason follows
        // it.
        QVERIFY2(shown.startsWith(QStringLiteral("下载失败：")), qPrintable(shown));
        click(window.get(), findShown(root, QStringLiteral("retryButton")));
        // Checked straight after the click without waiting: the retry leaves the failed state at
        // once. The next line then waits for the second failure, which would otherwise be mistaken
        // for the first.
        QVERIFY(task->statusKind() != TaskStatus::Error);
        QTRY_VERIFY_WITH_TIMEOUT(task->statusKind() == TaskStatus::Error, 10000);
        QTRY_VERIFY(findShown(root, QStringLiteral("clearFailedButton")));
        // 清除失败 asks once, saying how much downloaded data goes; Escape keeps everything.
        task->setDownSize(3 * 1024 * 1024 + 5);
        click(window.get(), findShown(root, QStringLiteral("clearFailedButton")));
        QObject *confirm = window->findChild<QObject *>(QStringLiteral("clearFailedConfirm"));
        QVERIFY(confirm);
        QTRY_VERIFY(confirm->property("opened").toBool());
        // The sum is compared through the same Utils::formatBytes the test calls itself, for the
        // 3,145,733 bytes set by hand above, as this task never received any data.
        const QString question = confirm->property("question").toString();
        QVERIFY2(question.contains(QStringLiteral("1 个失败的任务")) && question.contains(Utils::formatBytes(3 * 1024 * 1024 + 5)),
                 qPrintable(question));
        QCOMPARE(c->downingList()->count(), 1);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!confirm->property("opened").toBool());
        QCOMPARE(c->downingList()->count(), 1);
        QCOMPARE(window->property("backs").toInt(), 0);   // Escape closed the question, not the page
        click(window.get(), findShown(root, QStringLiteral("clearFailedButton")));
        QTRY_VERIFY(confirm->property("opened").toBool());
        QTest::qWait(300);   // the dialog's opening transition
        // The lookup goes by QObject and is then cast to an item, because click() needs a size and
        // a place in the scene.
        click(window.get(), qobject_cast<QQuickItem *>(window->findChild<QObject *>(QStringLiteral("clearFailedOk"))));
        QTRY_COMPARE(c->downingList()->count(), 0);
        QTRY_VERIFY(!findShown(root, QStringLiteral("clearFailedButton")));
    }

    // A title, a reason or a folder from outside is shown as its own characters: a title that
    // is markup loads no picture from the address it names (a GET to a local service) and
    // styles nothing, on the result card and on the manager's rows.
    void outsideTextIsPlain_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("result card") << "card";
        QTest::newRow("manager, unfinished") << "unfinished";
        QTest::newRow("manager, finished") << "finished";
    }
    void outsideTextIsPlain()
    {
        QFETCH(QString, where);
        // Counts requests by path. The markup below names a picture on this server, so a text
        // drawn as rich text would give itself away by fetching it.
        LoopbackServer server;
        QVERIFY(server.start());
        // Mixes an image, bold text, an entity and a link. Shown as plain text it keeps every
        // character, so even the &amp; stays as it is written.
        const QString hostile = QStringLiteral("<img src=\"%1\"><b>粗体</b> &amp; <a href=\"https://evil.example/\">重试</a>")
                                    .arg(server.url(QStringLiteral("/x.png")));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(QStringLiteral("plain-") + where);
        config.serviceBaseUrl = QStringLiteral("http://127.0.0.1:9");
        // The picture cache would refuse a loopback picture anyway: only the text format is tried.
        config.allowLocalMediaHosts = true;
        QDir().mkpath(config.documentsDir);
        // Built by hand rather than by freshContext, since allowLocalMediaHosts has to be in the
        // configuration before the context is made from it.
        TestContext c(config, *m_store, m_vault);
        c->account().setToken(QStringLiteral("t"));
        c->setDownloadFolder(config.documentsDir);
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        std::unique_ptr<QQuickWindow> window;
        if (where == QLatin1String("card")) {
            window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
            QVERIFY(window);
            SearchResult result = titled(hostile);
            result.sourceUrl = QStringLiteral("https://example.org/v/1?t=<b>x</b>");
            emit window->findChild<HomeScreenState *>()->searchResultReady(result);
            QTRY_VERIFY(find(window.get(), "searchResultScreen"));
        } else {
            DownerItem source(hostile, config.documentsDir, QStringLiteral("c.mp4"), QStringLiteral("http://127.0.0.1:9/c"),
                              QStringLiteral("test"), QString());
            // The same way through the stored form as in initTestCase, here to get the markup into
            // the failure reason as well as the title.
            QJsonObject json = source.toQueueJson();
            json.insert(QStringLiteral("status"), QStringLiteral("error"));
            json.insert(QStringLiteral("failReason"), hostile);
            DownerItem *failed = DownerItem::fromQueueJson(json, EngineSettings::defaults(), c.get());
            QVERIFY(failed);
            c->downingList()->append(failed);
            auto *done = new DownerItem(hostile, config.documentsDir, QStringLiteral("b.mp4"), QStringLiteral("http://127.0.0.1:9/b"),
                                        QStringLiteral("test"), QString(), {}, c.get());
            done->setStatus(QStringLiteral("downed"));
            c->downedList()->append(done);
            // Both lists are filled for either row of data; the tab passed here decides which of
            // the two is on the screen.
            window = host(engine, QStringLiteral("screens/DownerScreen.qml"), QSize(980, 760),
                          where == QLatin1String("unfinished") ? "{ \"tabIndex\": 0 }" : "{ \"tabIndex\": 1 }");
            QVERIFY(window);
        }
        // Leaves time for a picture request to reach the server. Counting sooner could give zero
        // simply because the request was still on its way.
        QTest::qWait(600);
        QCOMPARE(server.hits("/x.png"), 0);
        // Every text showing it is plain text, and at least the title shows it whole.
        QList<QQuickItem *> showing;
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            // Searches for a part of the markup, not the whole, so that a text which puts words in
            // front of it or shows only a piece is examined too.
            if (item->isVisible() && item->inherits("QQuickText") && item->property("text").toString().contains(QStringLiteral("<img")))
                showing << item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(window->contentItem());
        // Without this an empty list would let the loop below pass without having looked at a
        // single text.
        QVERIFY(!showing.isEmpty());
        bool titleWhole = false;
        for (QQuickItem *text : std::as_const(showing)) {
            QVERIFY2(text->property("textFormat").toInt() == 0, qPrintable(describe(text)));   // Text.PlainText
            // One text has to equal the title exactly. The others may carry a prefix, as the
            // failure reason does.
            titleWhole = titleWhole || text->property("text").toString() == hostile;
        }
        QVERIFY(titleWhole);
    }

    // The result card leaves out what it does not know (分辨率 0X0), shows the link the user
    // gave under 地址, reachable with Tab (framed) and copied with Enter, and its size and
    // duration sit on a dark band, readable over the light placeholder.
    void resultCardLines_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("980x760") << QSize(980, 760);
        QTest::newRow("600x720") << QSize(600, 720);
    }
    void resultCardLines()
    {
        QFETCH(QSize, size);
        TestContext c = freshContext(QStringLiteral("card-lines-%1").arg(size.width()));
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), size);
        QVERIFY(window);
        // Key events go to the focused item of the active window, so without this the Tab and
        // Enter steps could go nowhere.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        SearchResult result = titled(QStringLiteral("日落时分的海边"));
        result.id = QStringLiteral("markup-1");
        result.sourceUrl = QStringLiteral("https://example.org/watch/sunset-by-the-sea");
        result.size = 25 * 1024 * 1024;
        result.duration = 75;
        // Puts the focus where a user who has just entered a link would have it, behind the card
        // that is about to open.
        find(window.get(), "linkField")->forceActiveFocus();
        emit window->findChild<HomeScreenState *>()->searchResultReady(result);
        QTRY_VERIFY(find(window.get(), "searchResultScreen"));
        QQuickItem *card = find(window.get(), "searchResultScreen");
        QTest::qWait(400);
        QStringList lines;
        for (QQuickItem *line : visualItems(window.get(), QStringLiteral("cardLine")))
            lines << line->childItems().value(0)->property("text").toString();
        // The result has a size and a duration but no width or height, so exactly these two lines
        // may be visible, in this order.
        QCOMPARE(lines, (QStringList{QStringLiteral("大小"), QStringLiteral("时长")}));
        QQuickItem *address = find(card, "addressText");
        QCOMPARE(address->property("text").toString(), result.sourceUrl);

        // The size over the picture: the band under it is dark.
        QQuickItem *band = find(card, "cardOverlayBand");
        QVERIFY(band && band->isVisible());
        const QImage image = window->grabWindow();
        // Scene coordinates are logical while the image is in device pixels, so the point is
        // scaled: at a ratio of 2, scene (100, 50) is pixel (200, 100). The sample is taken 3 px
        // above the band's lower edge, in the middle of its width.
        const QColor under = pixelAt(image, band->mapToScene(QPointF(band->width() / 2, band->height() - 3)) * image.devicePixelRatio());
        QVERIFY2(under.lightnessF() < 0.5, qPrintable(under.name()));

        // Tab reaches 地址 (framed); Enter copies it.
        QQuickItem *frame = find(window.get(), "focusFrame");
        bool reached = false;
        // Six presses are the most the test allows for reaching the address; the loop stops as
        // soon as it has the focus, so that Enter goes to it.
        for (int i = 0; i < 6 && !reached; ++i) {
            QTest::keyClick(window.get(), Qt::Key_Tab);
            reached = window->activeFocusItem() == address;
        }
        QVERIFY(reached);
        QTRY_VERIFY(frame->isVisible());
        // Created only after the Tab presses, so the one toast it counts is the one that answers
        // Enter.
        QSignalSpy toasts(&c->notifier(), &Notifier::toast);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_COMPARE(toasts.count(), 1);
        QVERIFY(toasts.at(0).at(0).toString().contains(result.sourceUrl));
        // Writes a picture only when the variable is set. The folder must already exist, because
        // save() does not create it.
        if (const QString shots = qEnvironmentVariable("VELK_UI_SHOTS"); !shots.isEmpty())
            window->grabWindow().save(QDir(shots).filePath(QStringLiteral("result-card-%1x%2.png").arg(size.width()).arg(size.height())));
    }

    // The manager with a failed task, its 清除失败 question and the folder picker gone up from an
    // empty folder, at both sizes: nothing outside its parent, the question whole, the empty
    // folder's words gone with the rows.
    void managerDialogsFit_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("980x760") << QSize(980, 760);
        QTest::newRow("600x720") << QSize(600, 720);
    }
    void managerDialogsFit()
    {
        QFETCH(QSize, size);
        // Does nothing unless VELK_UI_SHOTS names a folder. The size is part of the file name, so
        // the two rows do not overwrite each other's pictures.
        const auto shot = [&](QQuickWindow *window, const QString &name) {
            if (const QString shots = qEnvironmentVariable("VELK_UI_SHOTS"); !shots.isEmpty())
                window->grabWindow().save(QDir(shots).filePath(QStringLiteral("%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height())));
        };
        TestContext c = freshContext(QStringLiteral("manager-dialogs-%1").arg(size.width()));
        // The last folder chosen in a picker is remembered for the whole process, not per context.
        // Forgetting it here and at the end keeps this test from starting where another left off,
        // and the other way round.
        UiUtil::forgetPicked();
        const QString root = c->downloadFolder();
        // These two are the only sub-folders, so going up from the empty one must list exactly two
        // rows.
        QVERIFY(QDir(root).mkpath(QStringLiteral("空文件夹")));
        QVERIFY(QDir(root).mkpath(QStringLiteral("视频")));
        DownerItem source(kLongTitle, root, QStringLiteral("c.mp4"), QStringLiteral("http://127.0.0.1:9/c"),
                          QStringLiteral("test"), QString());
        source.setDataSize(300LL * 1024 * 1024);
        source.setDownSize(120LL * 1024 * 1024);
        QJsonObject json = source.toQueueJson();
        json.insert(QStringLiteral("status"), QStringLiteral("error"));
        json.insert(QStringLiteral("failReason"), QStringLiteral("服务器返回 403"));
        DownerItem *failed = DownerItem::fromQueueJson(json, EngineSettings::defaults(), c.get());
        QVERIFY(failed);
        c->downingList()->append(failed);
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/DownerScreen.qml"), size, "{ \"tabIndex\": 0 }");
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(findShown(window->contentItem(), QStringLiteral("clearFailedButton")));
        shot(window.get(), QStringLiteral("manager-failed"));

        click(window.get(), findShown(window->contentItem(), QStringLiteral("clearFailedButton")));
        QObject *confirm = window->findChild<QObject *>(QStringLiteral("clearFailedConfirm"));
        QTRY_VERIFY(confirm->property("opened").toBool());
        QTest::qWait(400);
        // The question speaks of the 120 MiB already downloaded, the data that would be lost, and
        // not of the 300 MiB the whole file would have.
        QVERIFY(confirm->property("question").toString().contains(Utils::formatBytes(120LL * 1024 * 1024)));
        QStringList faults = faultsOf(window.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        shot(window.get(), QStringLiteral("clear-failed-question"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!confirm->property("opened").toBool());
        QCOMPARE(c->downingList()->count(), 1);

        // With no picked folder remembered, the picker opens in the download folder, so pointing
        // that at the empty folder makes the picker start without any rows.
        c->changeDownFolder(root + QStringLiteral("/空文件夹"));
        click(window.get(), find(window.get(), "changeFolderButton"));
        QObject *picker = window->findChild<QObject *>(QStringLiteral("folderDialog"));
        QTRY_VERIFY(picker->property("opened").toBool());
        QQuickItem *empty = find(window.get(), "folderListEmpty");
        QTRY_VERIFY(empty->isVisible());
        click(window.get(), find(window.get(), "folderUpButton"));
        QTRY_COMPARE(visualItems(window.get(), QStringLiteral("folderRow")).size(), 2);
        QTest::qWait(400);
        // Checked after the rows have come in and the pause has passed, since the words for an
        // empty folder could otherwise still be drawn over the list.
        QVERIFY(!empty->isVisible());
        faults = faultsOf(window.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        shot(window.get(), QStringLiteral("folder-picker-up"));
        UiUtil::forgetPicked();
    }

    // Every stop of the manager is reached with Tab and framed: the search box, the row
    // buttons, the 下载中/下载完成 tabs, 清除失败, 首页 and the footer's controls.
    void managerTabOrder_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("980x760") << QSize(980, 760);
        QTest::newRow("600x720") << QSize(600, 720);
    }
    void managerTabOrder()
    {
        QFETCH(QSize, size);
        TestContext c = freshContext(QStringLiteral("manager-tabs-%1").arg(size.width()));
        // One finished task is needed so that its row, with openFileButton, is there to be
        // reached; the screen opens on the finished list.
        auto *done = new DownerItem(QStringLiteral("完成的视频"), c->downloadFolder(), QStringLiteral("b.mp4"),
                                    QStringLiteral("http://127.0.0.1:9/b"), QStringLiteral("test"), QString(), {}, c.get());
        done->setStatus(QStringLiteral("downed"));
        c->downedList()->append(done);
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/DownerScreen.qml"), size);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QQuickItem *frame = find(window.get(), "focusFrame");
        QStringList reached;
        QStringList unframed;
        // Ends when a name comes up a second time, with 30 as a limit in case the focus never
        // comes round. Stops are told apart by object name, so two controls sharing a name would
        // end the round early.
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(window.get(), Qt::Key_Tab);
            QQuickItem *focused = window->activeFocusItem();
            QVERIFY(focused);
            // Waits with qWaitFor instead of asserting, so a stop without a frame is noted and the
            // round goes on; the failure message then names all such stops at once.
            if (!QTest::qWaitFor([frame]() { return frame->isVisible(); }, 1000))
                unframed << describe(focused);
            const QString name = focused->objectName().isEmpty() ? describe(focused) : focused->objectName();
            if (reached.contains(name))
                break;   // round once
            reached << name;
            if (i == 4)
                if (const QString shots = qEnvironmentVariable("VELK_UI_SHOTS"); !shots.isEmpty())
                    window->grabWindow().save(QDir(shots).filePath(QStringLiteral("manager-focus-%1x%2.png").arg(size.width()).arg(size.height())));
        }
        QVERIFY2(unframed.isEmpty(), qPrintable(unframed.join(QLatin1Char('\n'))));
        // These are the stops that must be among those reached. Others may come in between, and
        // the order is not checked.
        for (const char *name : {"managerTab0", "managerTab1", "managerHomeLink", "openFileButton", "changeFolderButton"})
            QVERIFY2(reached.contains(QString::fromLatin1(name)), qPrintable(reached.join(QStringLiteral(", "))));
        // Enter on a tab shows its list.
        QQuickItem *unfinished = visualItems(window.get(), QStringLiteral("managerTab0")).value(0);
        QVERIFY(unfinished);
        // Tab is given as the reason, so the control is treated as focused from the keyboard, as
        // it would be after a real Tab.
        unfinished->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_VERIFY(find(window.get(), "downingView")->isVisible());
    }

    // A task that fails frees its place at once: the pill no longer counts it and its arrow
    // stands still, so the idle home screen draws nothing.
    void failedTaskLeavesThePillAtRest()
    {
        TestContext c = freshContext(QStringLiteral("failed-task"));
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        QObject *motion = window->findChild<QObject *>(QStringLiteral("arrowMotion"));
        QVERIFY(motion);
        // Created while the window is already up, so the pill sees the count rise and fall again
        // as it would in use. Nothing listens on port 1, so the task fails by itself.
        QCoro::waitFor(c->createDownTask(QStringLiteral("clip"), QStringLiteral("clip.mp4"), QStringLiteral("http://127.0.0.1:1/clip.mp4"),
                                         QStringLiteral("test"), QString()));
        QCOMPARE(c->downingList()->count(), 1);
        DownerItem *task = c->downingList()->at(0);
        QTRY_VERIFY_WITH_TIMEOUT(task->status() == QLatin1String("error"), 10000);
        // Waited for separately, because the queue may lower its count a moment after the task has
        // changed its status.
        QTRY_COMPARE(c->downingCount(), 0);
        QVERIFY(!find(window.get(), "downingCountText")->isVisible());
        QVERIFY(!motion->property("running").toBool());
    }

    // Escape closes the result card and leaves the 历史, parse and Telegram pages.
    void escapeCloses_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("properties");
        QTest::newRow("result card") << "screens/HomeScreen.qml" << QByteArray("{}");
        QTest::newRow("历史") << "screens/DownerScreen.qml" << QByteArray("{}");
        QTest::newRow("parse page") << "screens/PubUrlParseScreen.qml"
                                    << QByteArray("{ \"url\": \"https://www.bilibili.com/video/BV1xx411c7mD\", \"platform\": \"bilibili\" }");
        QTest::newRow("telegram") << "screens/TelegramScreen.qml" << QByteArray("{}");
    }
    void escapeCloses()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, properties);
        // Made for every row, though only the Telegram screen talks to it. It stands outside the
        // block so that it outlives the window and can be asked at the end whether any client is
        // left; for the other rows that count is 0 at once.
        TdJsonStub stub;
        stub.onType("setLogVerbosityLevel", {{"@type", "ok"}});
        {
            QQmlApplicationEngine engine;
            VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
            auto window = host(engine, file, QSize(980, 760), properties);
            QVERIFY(window);
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            if (file.contains(QLatin1String("Home"))) {
                auto *state = window->findChild<HomeScreenState *>();
                emit state->searchResultReady(titled(kLongTitle));
                QTRY_VERIFY(find(window.get(), "searchResultScreen"));
                // Lets the card finish opening, so that Escape meets it in the state a user would
                // see.
                QTest::qWait(300);
                QTest::keyClick(window.get(), Qt::Key_Escape);
                QTRY_VERIFY(!find(window.get(), "searchResultScreen"));
            } else {
                QTest::qWait(300);
                QTest::keyClick(window.get(), Qt::Key_Escape);
                // A page cannot close itself; it asks the window through back(), which the stub
                // window counts. One press has to give one call.
                QTRY_COMPARE(window->property("backs").toInt(), 1);
            }
        }
        QTRY_COMPARE(stub.liveClients(), 0);
    }

    // Tab goes round the result card's own controls and never reaches the link field
    // behind it, so Enter there cannot stack a second card; the focused button is framed.
    void tabStaysInTheCard()
    {
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *state = window->findChild<HomeScreenState *>();
        find(window.get(), "linkField")->forceActiveFocus();
        emit state->searchResultReady(titled(kLongTitle));
        QTRY_VERIFY(find(window.get(), "searchResultScreen"));
        QQuickItem *card = find(window.get(), "searchResultScreen");
        QTest::qWait(300);
        QQuickItem *frame = find(window.get(), "focusFrame");
        QVERIFY(frame);
        QSet<QQuickItem *> visited;
        for (int i = 0; i < 6; ++i) {
            // Four steps forward and then two back, so both directions are shown to stay inside.
            // Shift is passed with Backtab, as a keyboard sends it.
            QTest::keyClick(window.get(), i >= 4 ? Qt::Key_Backtab : Qt::Key_Tab, i >= 4 ? Qt::ShiftModifier : Qt::NoModifier);
            QQuickItem *focused = window->activeFocusItem();
            // The card's parent is taken as the boundary rather than the card, so the popup item
            // around it may hold the focus too. The link field behind lies outside that parent and
            // would fail here.
            QVERIFY2(focused && card->parentItem()->isAncestorOf(focused), qPrintable(describe(focused)));
            visited << focused;
            QTRY_VERIFY(frame->isVisible());   // drawn round it
            // Both rectangles are brought into scene coordinates, as the frame is drawn by the
            // window and not inside the button. It has to enclose the focused item completely.
            const QRectF around = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
            QVERIFY(around.contains(focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()))));
        }
        QVERIFY(visited.size() >= 2);   // both buttons
        SearchCounter searches(m_controller->notifier());
        // With a link in the field, a key that got through to it would start a search, and the
        // counter would see it.
        state->setInput(QStringLiteral("https://example.org/v/1"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!find(window.get(), "searchResultScreen"));
        QCOMPARE(searches.count(), 0);
    }

    // The link field takes a paste whole up to 8,192 characters (a long signed link, a
    // percent-encoded one); more is refused whole: the field keeps what it had, a toast says why.
    void linkFieldTakesLongLinks_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<bool>("taken");
        // Repeats `unit` until the length is reached and then cuts to it exactly. For the signed
        // link the head has 55 characters, 42 units of 8 bring it to 391, and left() makes that
        // 390.
        const auto link = [](const QString &head, const QString &unit, int length) {
            QString out = head;
            while (out.size() < length)
                out += unit;
            return out.left(length);
        };
        QTest::newRow("390-character signed link")
            << link(QStringLiteral("https://cdn.example.org/v/1.mp4?expires=1766000000&sig="), QStringLiteral("a1B2c3D4"), 390) << true;
        // Cut at 200 this one ended inside an escape ("%E6%A0%").
        QTest::newRow("629-character percent-encoded")
            << link(QStringLiteral("https://example.org/s/"), QStringLiteral("%E6%A0%87%E9%A2%98"), 629) << true;
        QTest::newRow("8,192 characters") << link(QStringLiteral("https://example.org/"), QStringLiteral("x"), 8192) << true;
        // One character past the limit, paired with the row above that is exactly on it, so moving
        // the limit by one in either direction makes a row fail.
        QTest::newRow("8,193 characters") << link(QStringLiteral("https://example.org/"), QStringLiteral("x"), 8193) << false;
        QTest::newRow("1 MiB") << link(QStringLiteral("https://example.org/"), QStringLiteral("x"), 1 << 20) << false;
    }

    void linkFieldTakesLongLinks()
    {
        QFETCH(QString, pasted);
        QFETCH(bool, taken);
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *state = window->findChild<HomeScreenState *>();
        const QString before = QStringLiteral("https://before.example/1");
        // Gives the field something to lose: a refused paste must leave exactly this text, which
        // an empty field could not show.
        state->setInput(before);
        QQuickItem *field = find(window.get(), "linkField");
        QCOMPARE(field->property("text").toString(), before);
        field->forceActiveFocus();
        // The notifier is shared by many tests, so the spy is made just before the paste and
        // counts only what the paste causes.
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QGuiApplication::clipboard()->setText(pasted);
        // Selecting everything first makes the paste replace the old link instead of adding to it.
        // It also means that a refusal has to keep text that was selected for replacement.
        QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
        const QString expected = taken ? pasted : before;
        // Waits by length until the field has settled and then compares the contents once. For a
        // refused paste the length is right from the start, so this passes at once.
        QTRY_COMPARE(field->property("text").toString().size(), expected.size());
        QCOMPARE(field->property("text").toString(), expected);
        QCOMPARE(state->input(), expected);
        if (taken) {
            QCOMPARE(toasts.size(), 0);
            return;
        }
        QCOMPARE(toasts.size(), 1);
        // The toast signal carries its text as the first argument and its kind as the second.
        QCOMPARE(toasts.at(0).at(1).toInt(), int(Notifier::Error));
        QVERIFY2(toasts.at(0).at(0).toString().contains(QStringLiteral("超过 8192 个字符")), qPrintable(toasts.at(0).at(0).toString()));
    }

    // Enter on a focused button clicks it, as Space does.
    void enterClicksFocusedButton()
    {
        TestContext c = freshContext(QStringLiteral("enter-clicks"));
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QSignalSpy routes(&c.context()->navigator(), &Navigator::routeRequested);
        // Focused as by Tab, so that Enter meets the button in the state keyboard use leaves it
        // in, with no click having been made.
        find(window.get(), "historyButton")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_COMPARE(routes.count(), 1);
        QCOMPARE(routes.at(0).at(0).toString(), Navigator::Downloads);
    }

    // Every clickable of the home page is reached with Tab (framed), the hidden tab page's
    // are not; Enter or Space does what a click does.
    void homeClickablesTakeTheKeyboard()
    {
        TestContext c = freshContext(QStringLiteral("home-keys"));
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *state = window->findChild<HomeScreenState *>();
        QQuickItem *frame = find(window.get(), "focusFrame");
        QVERIFY(frame);
        // One round of Tab from the link field, by object name.
        const auto tabRound = [&]() {
            // A multi-hash, because tiles, links, tabs and cards each share one object name;
            // count() then says how many of a kind Tab has reached.
            QMultiHash<QString, QQuickItem *> reached;
            find(window.get(), "linkField")->forceActiveFocus(Qt::TabFocusReason);
            QList<QQuickItem *> seen;
            // Stops when an item comes round again or nothing has the focus; 80 is only the limit.
            // Items are compared by pointer here, since names repeat.
            for (int i = 0; i < 80; ++i) {
                QTest::keyClick(window.get(), Qt::Key_Tab);
                QQuickItem *focused = window->activeFocusItem();
                if (!focused || seen.contains(focused))
                    break;
                seen << focused;
                reached.insert(focused->objectName(), focused);
            }
            return reached;
        };
        QMultiHash<QString, QQuickItem *> reached = tabRound();
        for (const char *name : {"parseButton", "accountButton", "historyButton"})
            QVERIFY2(reached.contains(QLatin1String(name)), name);
        // Exact counts, so a tile, link, tab or card that Tab skips fails the test, and so does
        // one added to the page without updating these numbers. The about links must be missing
        // because their page is hidden at this point.
        QCOMPARE(reached.count(QStringLiteral("platformTile")), 8);
        QCOMPARE(reached.count(QStringLiteral("categoryLink")), 6);
        QCOMPARE(reached.count(QStringLiteral("homeTab")), 2);
        QCOMPARE(reached.count(QStringLiteral("feedCard")), 10);
        QCOMPARE(reached.count(QStringLiteral("aboutLink")), 0);

        QSignalSpy routes(&c.context()->navigator(), &Navigator::routeRequested);
        QSignalSpy toasts(&c->notifier(), &Notifier::toast);
        SearchCounter searches(c->notifier());
        // Sets the focus directly instead of tabbing to the item again, and waits for the frame so
        // that the key goes to an item that is visibly focused.
        const auto press = [&](QQuickItem *item, Qt::Key key) {
            item->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY(frame->isVisible());
            QTest::keyClick(window.get(), key);
        };
        // The strip in its order: the Telegram tile first, the "100+" tile last.
        QList<QQuickItem *> tiles = reached.values(QStringLiteral("platformTile"));
        // A hash gives its values in no useful order, so the strip's own order is restored from
        // the horizontal positions.
        std::sort(tiles.begin(), tiles.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
        press(tiles.first(), Qt::Key_Return);
        QTRY_COMPARE(routes.count(), 1);
        QCOMPARE(routes.at(0).at(0).toString(), Navigator::Telegram);
        press(tiles.last(), Qt::Key_Space);
        QTRY_COMPARE(toasts.count(), 1);
        // Uses the keypad's Enter, which has a key code of its own beside Return, so both are
        // covered along with Space.
        press(reached.value(QStringLiteral("categoryLink")), Qt::Key_Enter);
        QTRY_COMPARE(toasts.count(), 2);
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("资源广场已停用"));
        press(reached.value(QStringLiteral("feedCard")), Qt::Key_Return);
        // A card may start a search or open a page, depending on what it shows. The Telegram tile
        // has already put one route in the count, so a total of 2 means that the card did exactly
        // one of the two.
        QTRY_COMPARE(searches.count() + routes.count(), 2);

        QList<QQuickItem *> tabs = reached.values(QStringLiteral("homeTab"));
        // The tabs stand one above the other, so they are sorted by height; the lower one opens
        // page 1.
        std::sort(tabs.begin(), tabs.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        press(tabs.last(), Qt::Key_Space);
        QTRY_COMPARE(state->tabIndex(), 1);
        QTest::qWait(400);   // the page has moved in
        // A second round with the other page showing: now its four links are reached and the
        // feed's cards, though still part of the screen, are not.
        reached = tabRound();
        QCOMPARE(reached.count(QStringLiteral("aboutLink")), 4);
        QCOMPARE(reached.count(QStringLiteral("feedCard")), 0);
    }

    // A search whose service never answers can be called off: Escape, the title bar's ×
    // (which then leaves the window open) or the overlay's 取消.
    void hangingSearchCancels_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("title bar ×") << "close";
        QTest::newRow("取消") << "button";
    }
    void hangingSearchCancels()
    {
        QFETCH(QString, how);
        QTcpServer silent;   // takes the connection and never answers
        // No port is given, so the system picks a free one, which is then written into the
        // context's service address.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        TestContext c = freshContext(QStringLiteral("hanging-search"),
                                     QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *state = window->findChild<HomeScreenState *>();
        QSignalSpy toasts(&c->notifier(), &Notifier::toast);
        state->localServerSearch(QStringLiteral("https://example.org/v/1"));   // runs on by itself
        QTRY_VERIFY(find(window.get(), "loadingOverlay")->isVisible());
        // Makes sure the request has really gone out, so that what gets cancelled is the waiting
        // for an answer and not a search that had yet to begin.
        QTRY_VERIFY(silent.hasPendingConnections());
        QTest::qWait(200);
        if (how == QLatin1String("escape")) {
            QTest::keyClick(window.get(), Qt::Key_Escape);
        } else if (how == QLatin1String("close")) {
            click(window.get(), find(window.get(), "closeButton"));
        } else {
            click(window.get(), find(window.get(), "loadingCancel"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!find(window.get(), "loadingOverlay")->isVisible(), 3000);
        // Matters most for the title bar's ×: while a search is running it only calls the search
        // off, and the window has to stay.
        QVERIFY(window->isVisible());
        QTRY_VERIFY(!toasts.isEmpty());
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("已取消解析"));
    }

    // 打开文件夹 where no file manager can be started says so, with the folder to go to;
    // where one opens it, nothing is said.
    void openFolderFailureIsTold_data()
    {
        // An empty script text means that no xdg-open is written at all, which is the case of a
        // system without one.
        QTest::addColumn<QByteArray>("opener");   // the xdg-open on PATH: none, or its script
        QTest::addColumn<bool>("told");
        QTest::newRow("no xdg-open") << QByteArray() << true;
        QTest::newRow("xdg-open finds nothing") << QByteArray("#!/bin/sh\nexit 3\n") << true;
        QTest::newRow("xdg-open opens it") << QByteArray("#!/bin/sh\nexit 0\n") << false;
    }
    void openFolderFailureIsTold()
    {
        QFETCH(QByteArray, opener);
        QFETCH(bool, told);
        QTemporaryDir bin;
        if (!opener.isEmpty()) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(opener);
            script.close();
            // Without the execute permission the script could not be started, and the rows with a
            // script would behave like the one without.
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        // PATH is replaced, not extended, so an xdg-open installed on the machine is out of reach.
        // The scripts name /bin/sh by its full path and so still run.
        qputenv("PATH", bin.path().toLocal8Bit());
        // The environment belongs to the whole process. The guard puts PATH back on every way out,
        // including the early return of a failed check.
        const auto restore = qScopeGuard([&]() { qputenv("PATH", path); });
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/DownerScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        click(window.get(), find(window.get(), "folderText"));
        if (told) {
            QTRY_VERIFY(!toasts.isEmpty());
            const QString text = toasts.last().at(0).toString();
            QVERIFY2(text.contains(QStringLiteral("无法打开文件夹")) && text.contains(m_controller->downloadFolder()), qPrintable(text));
            QCOMPARE(toasts.last().at(1).value<Notifier::Kind>(), Notifier::Error);
        } else {
            // Silence cannot be waited for, so the test allows a full second in which an error
            // toast could still turn up.
            QTest::qWait(1000);
            QCOMPARE(toasts.count(), 0);
        }
    }

    // The folder picker of 修改: the folder shown is the one chosen, even without sub-folders
    // and with a sub-folder highlighted; 新建文件夹 makes one and goes into it; a bad name is
    // refused; the next picker of this run opens where the last one chose.
    void folderPickerChoosesTheShownFolder()
    {
        TestContext c = freshContext(QStringLiteral("picker"));
        // Clears the folder remembered from earlier pickers in this process; with one remembered,
        // the first check of the opening folder would not find the download folder.
        UiUtil::forgetPicked();
        const QString root = c->downloadFolder();
        QVERIFY(QDir(root).mkpath(QStringLiteral("empty")));
        QVERIFY(QDir(root).mkpath(QStringLiteral("other/inner")));
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *c.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/DownerScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        click(window.get(), find(window.get(), "changeFolderButton"));
        QObject *picker = window->findChild<QObject *>(QStringLiteral("folderDialog"));
        QVERIFY(picker);
        QTRY_VERIFY(picker->property("opened").toBool());
        QCOMPARE(picker->property("folder").toUrl(), QUrl::fromLocalFile(root));
        // Looked up afresh at each use, because the rows are replaced when the folder changes and
        // an old pointer would be of no use. The map sorts by name, so the comparison does not
        // depend on the order of the items in the window.
        const auto rows = [&]() {
            QMap<QString, QQuickItem *> named;
            for (QQuickItem *row : visualItems(window.get(), QStringLiteral("folderRow")))
                named.insert(row->property("fileName").toString(), row);
            return named;
        };
        QTRY_COMPARE(rows().keys(), (QStringList{QStringLiteral("empty"), QStringLiteral("other")}));
        // Into "empty" (no sub-folders) by a double click: still choosable.
        const QPoint at = rows().value(QStringLiteral("empty"))->mapToScene(QPointF(20, 10)).toPoint();
        QTest::mouseDClick(window.get(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(picker->property("folder").toUrl(), QUrl::fromLocalFile(root + QStringLiteral("/empty")));
        // The dialog object stays while it is closed, so this button and the words for an empty
        // folder are looked up once and used through all the openings below.
        QQuickItem *choose = find(window.get(), "folderChooseButton");
        QTRY_VERIFY(rows().isEmpty());
        QQuickItem *empty = find(window.get(), "folderListEmpty");
        QTRY_VERIFY(empty->isVisible());
        // Backspace goes up; the empty folder's words go with its rows coming in.
        find(window.get(), "folderList")->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_Backspace);
        QTRY_COMPARE(rows().size(), 2);
        QTest::qWait(200);
        QVERIFY(!empty->isVisible());
        QTest::mouseDClick(window.get(), Qt::LeftButton, {}, rows().value(QStringLiteral("empty"))->mapToScene(QPointF(20, 10)).toPoint());
        QTRY_VERIFY(rows().isEmpty());
        QTRY_VERIFY(empty->isVisible());
        // The heart of the case: with no rows there is nothing to highlight, and the folder shown
        // can still be chosen.
        QVERIFY(choose->isEnabled());
        click(window.get(), choose);
        QTRY_VERIFY(!picker->property("opened").toBool());
        QTRY_COMPARE(c->downloadFolder(), root + QStringLiteral("/empty"));

        // Next time it opens where it chose; "上一级", highlight "other", choose: the shown folder.
        c->changeDownFolder(root);
        click(window.get(), find(window.get(), "changeFolderButton"));
        QTRY_VERIFY(picker->property("opened").toBool());
        // The download folder has just been set back to the root, so this shows that the folder
        // last chosen wins over it.
        QCOMPARE(picker->property("folder").toUrl(), QUrl::fromLocalFile(root + QStringLiteral("/empty")));
        QTRY_VERIFY(empty->isVisible());
        click(window.get(), find(window.get(), "folderUpButton"));
        QTRY_COMPARE(rows().size(), 2);
        QTest::qWait(200);
        QVERIFY2(!empty->isVisible(), "此文件夹里没有子文件夹 drawn over the list after 上一级");
        click(window.get(), rows().value(QStringLiteral("other")));
        // A single click only highlights. With "empty" at 0 and "other" at 1 the index shows which
        // row is marked, while the folder shown stays the root, and that is what choosing must
        // return.
        QTRY_COMPARE(find(window.get(), "folderList")->property("currentIndex").toInt(), 1);
        click(window.get(), choose);
        QTRY_VERIFY(!picker->property("opened").toBool());
        QCOMPARE(c->downloadFolder(), root);

        // 新建文件夹: a bad name is refused and makes nothing; a good one is made and entered.
        click(window.get(), find(window.get(), "changeFolderButton"));
        QTRY_VERIFY(picker->property("opened").toBool());
        click(window.get(), find(window.get(), "newFolderButton"));
        QQuickItem *name = find(window.get(), "newFolderName");
        QTRY_VERIFY(name->hasActiveFocus());
        // Typed key by key as "a/b". The slash would make it a path of two folders, so the name is
        // refused.
        for (char ch : {'a', '/', 'b'})
            QTest::keyClick(window.get(), ch);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_VERIFY(find(window.get(), "newFolderError")->isVisible());
        // Not even the first part of the refused path may have been made.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/a")));
        name->setProperty("text", QStringLiteral("新的 文件夹"));   // typed text beyond Latin-1 cannot be simulated
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_COMPARE(picker->property("folder").toUrl(), QUrl::fromLocalFile(root + QStringLiteral("/新的 文件夹")));
        QVERIFY(QFileInfo(root + QStringLiteral("/新的 文件夹")).isDir());
        click(window.get(), choose);
        QTRY_COMPARE(c->downloadFolder(), root + QStringLiteral("/新的 文件夹"));
        UiUtil::forgetPicked();
    }

    // A toast shows above an open drawer and a modal dialog, a new one replaces the one
    // shown, and information and error toasts carry their icons.
    void toastsAbovePopups()
    {
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(600, 720));
        QVERIFY(window);
        QQuickItem *pill = find(window.get(), "downloadPill");
        QVERIFY(QMetaObject::invokeMethod(pill->parentItem(), "openDraw"));
        QTRY_VERIFY(find(window.get(), "downerScreen"));
        QTest::qWait(400);   // the sheet has slid in

        // Two toasts straight after each other, without letting the event loop run in between, so
        // the second arrives while the first is barely up.
        m_controller->notifier().showToast(QStringLiteral("第一条"));
        m_controller->notifier().showError(QStringLiteral("新的一条替换旧的"));
        QQuickItem *toast = find(window.get(), "toast");
        QVERIFY(toast);
        QTRY_VERIFY(toast->isVisible());
        QList<QQuickItem *> texts;
        // Goes through all items of that name and keeps the visible ones, so a first toast left on
        // the screen beside the second would be counted.
        for (QQuickItem *t : window->findChildren<QQuickItem *>(QStringLiteral("toastText")))
            if (t->isVisible())
                texts << t;
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts.at(0)->property("text").toString(), QStringLiteral("新的一条替换旧的"));
        QQuickItem *icon = find(window.get(), "toastIcon");
        QCOMPARE(icon->property("glyph").toString(), QStringLiteral("\uF159"));
        m_controller->notifier().showToast(QStringLiteral("信息"));
        // The same icon item is read again: the next toast changes its glyph in place, so the
        // pointer found above stays good.
        QTRY_COMPARE(icon->property("glyph").toString(), QStringLiteral("\uF2FC"));

        // Drawn: the toast's own colour at its middle, not the sheet's white.
        const QImage grabbed = window->grabWindow();   // lays out, then draws
        // Taken 3 px in from the left edge at half the height, so the sample meets the toast's
        // background and not its text.
        const QPointF middle = toast->mapToScene(QPointF(3, toast->height() / 2));
        const QColor seen = pixelAt(grabbed, middle);
        QVERIFY2(seen.lightness() < 100, qPrintable(seen.name()));

        // Above a modal dialog too, and not dimmed by it.
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Velk/qml/components/LoginDialog.qml")));
        QTRY_VERIFY2(!component.isLoading(), "still loading");
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        QObject *dialog = component.createWithInitialProperties({{QStringLiteral("parent"), QVariant::fromValue(window->contentItem())}});
        QVERIFY(dialog);
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY(dialog->property("opened").toBool());
        m_controller->notifier().showSuccess(QStringLiteral("在对话框之上"));
        const QImage grabbed2 = window->grabWindow();
        const QPointF middle2 = toast->mapToScene(QPointF(3, toast->height() / 2));
        const QColor seen2 = pixelAt(grabbed2, middle2);
        // The hue may differ by 10 degrees from the success green. The brightness tells whether
        // the dialog's shade lies over the toast: the plain colour has a value of 166, and a
        // half-transparent black layer would bring it to about 83, well below 140.
        QVERIFY2(qAbs(seen2.hue() - QColor(0x2B, 0xA6, 0x6B).hue()) < 10 && seen2.value() > 140, qPrintable(seen2.name()));
        delete dialog;
    }

    // The loading overlay's spinner stands out from its dark box.
    void spinnerVisible()
    {
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(600, 720));
        QVERIFY(window);
        // Started through the notifier, with no search behind it, so the overlay stays up until it
        // is dismissed below.
        m_controller->notifier().showLoading();
        QQuickItem *spinner = find(window.get(), "loadingSpinner");
        QVERIFY(spinner);
        QTRY_VERIFY(spinner->isVisible());
        QTest::qWait(200);
        const QImage image = window->grabWindow();
        const QRectF box = spinner->mapRectToScene(QRectF(0, 0, spinner->width(), spinner->height()));
        int light = 0;
        // Counts the pixels in the spinner's box that are lighter than 160 of 255. More than 20
        // are required, so a few bright edge pixels do not pass for a visible spinner.
        for (int y = int(box.top()); y < int(box.bottom()); ++y)
            for (int x = int(box.left()); x < int(box.right()); ++x)
                light += pixelAt(image, QPointF(x, y)).lightness() > 160 ? 1 : 0;
        // Comes before the check on purpose: a failed QVERIFY2 returns from the test, and the
        // overlay of the shared notifier would then cover the screens of the tests that follow.
        m_controller->notifier().dismiss();
        QVERIFY2(light > 20, qPrintable(QString::number(light)));
    }

    // One wheel notch down over the pages selects and shows "关于"; one up goes back.
    void wheelTurnsPages()
    {
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        auto window = host(engine, QStringLiteral("screens/HomeScreen.qml"), QSize(980, 760));
        QVERIFY(window);
        auto *state = window->findChild<HomeScreenState *>();
        QQuickItem *pages = find(window.get(), "tabPages");
        QVERIFY(state && pages);
        const QPointF at = pages->mapToScene(QPointF(pages->width() / 2, pages->height() / 3));
        const auto turn = [&](int angle) {
            // 120 is one notch of an ordinary wheel, and a negative value turns it down, towards
            // the user. sendEvent delivers at once, so the tab index can be compared on the very
            // next line.
            QWheelEvent event(at, window->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, angle), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(window.get(), &event);
        };
        turn(-120);
        QCOMPARE(state->tabIndex(), 1);
        // The pages stand one under the other, each as high as the view, so the second is fully
        // shown when the content has moved by exactly one height.
        QTRY_COMPARE(pages->property("contentY").toDouble(), pages->height());   // the page follows
        turn(120);
        QCOMPARE(state->tabIndex(), 0);
        QTRY_COMPARE(pages->property("contentY").toDouble(), 0.0);
    }

    // Without a window manager's help (offscreen has none) the grips resize the window
    // themselves; a double click on the title bar maximises and restores it.
    void frameIsResizableAndMaximisable()
    {
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        // Builds its own window, because the stub of host() has neither a title bar nor grips nor
        // a position to compare with.
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Velk\n"
                          "ApplicationWindow { id: w; visible: true; flags: Qt.Window | Qt.FramelessWindowHint\n"
                          "  x: 100; y: 100; width: 700; height: 740; minimumWidth: 600; minimumHeight: 720\n"
                          "  header: TitleBar {}\n"
                          "  ResizeGrips { anchors.fill: parent; z: 999; target: w }\n}\n",
                          QUrl(QStringLiteral("qrc:/ui_frame.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        const QRect before = window->geometry();
        // Two pixels inside the corner, where the grip for both directions lies. The drag makes
        // 700 x 740 into 750 x 770.
        const QPoint corner(window->width() - 2, window->height() - 2);
        QTest::mousePress(window.get(), Qt::LeftButton, {}, corner);
        QTest::mouseMove(window.get(), corner + QPoint(50, 30));
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, corner + QPoint(50, 30));
        QTRY_COMPARE(window->size(), before.size() + QSize(50, 30));
        // Dragging the lower right corner must leave the upper left one where it was.
        QCOMPARE(window->position(), before.topLeft());

        // The left edge moves the left side and keeps the right one; never below the minimum.
        const QRect wide = window->geometry();
        const QPoint left(1, window->height() / 2);
        QTest::mousePress(window.get(), Qt::LeftButton, {}, left);
        // The window is 750 wide by now, so a drag of 400 to the right asks for 350. It has to
        // stop at the minimum of 600, and the left edge may then move by only 150, or the right
        // edge would be pushed along.
        QTest::mouseMove(window.get(), left + QPoint(400, 0));
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, left + QPoint(400, 0));
        QTRY_COMPARE(window->width(), 600);
        QCOMPARE(window->geometry().right(), wide.right());

        QQuickItem *moveArea = find(window.get(), "moveArea");
        QVERIFY(moveArea);
        const QPoint title = moveArea->mapToScene(QPointF(moveArea->width() / 2, moveArea->height() / 2)).toPoint();
        QTest::mouseDClick(window.get(), Qt::LeftButton, {}, title);
        QTRY_COMPARE(window->visibility(), QWindow::Maximized);
        QTest::mouseDClick(window.get(), Qt::LeftButton, {}, title);
        QTRY_COMPARE(window->visibility(), QWindow::Windowed);
    }

    // From the small start-up window to the home screen the window is only ever seen at
    // the centred start-up geometry or the centred home geometry. (The offscreen platform
    // merges geometry requests, so one-by-one setters are caught on real displays only.)
    void startUpWindowGrowsInPlace()
    {
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        QList<QRect> seen;
        // Connected before load(), so that recording starts as soon as the window object exists
        // and covers its way from the small size to the large one.
        QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine, [&seen](QObject *object) {
            auto *window = qobject_cast<QQuickWindow *>(object);
            if (!window)
                return;
            // Keeps a geometry only while the window is visible and only if it differs from the
            // last one, since a single move or resize can raise several signals. What happens
            // before the window is shown is of no interest to the user.
            const auto record = [window, &seen]() {
                if (window->isVisible() && (seen.isEmpty() || seen.last() != window->geometry()))
                    seen << window->geometry();
            };
            for (auto signal : {&QWindow::xChanged, &QWindow::yChanged})
                QObject::connect(window, signal, window, record);
            for (auto signal : {&QWindow::widthChanged, &QWindow::heightChanged})
                QObject::connect(window, signal, window, record);
            // Showing the window changes none of the four values above, so the geometry it first
            // appears with has to be recorded from this signal.
            QObject::connect(window, &QWindow::visibleChanged, window, record);
        });
        engine.load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
        m_controller->start();   // as main does once the window is loaded
        QVERIFY(!engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        // Waits for the home screen to exist before the width is checked, since the window grows
        // only on the way to it.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QQuickItem *>(QStringLiteral("homeScreen")), 10000);   // a loaded machine
        QTRY_COMPARE(window->width(), 980);
        QTest::qWait(100);
        const QRect screen = window->screen()->geometry();
        QList<QRect> allowed = {QRect(QPoint(0, 0), QSize(120, 120)), QRect(QPoint(0, 0), QSize(980, 760))};
        // The sizes are fixed but the place depends on the screen, so each rectangle is centred on
        // the screen the window is actually on.
        for (QRect &r : allowed)
            r.moveCenter(screen.center());
        QStringList wrong;
        // Collects every geometry that fits neither rectangle, so a failure shows the whole path
        // of the window and not just its first wrong step.
        for (const QRect &r : seen)
            if (!allowed.contains(r))
                wrong << QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String("; "))));
        QCOMPARE(window->minimumSize(), QSize(600, 720));
    }

private:
    // Declared first and so destroyed last: the settings file and the download folders lie in it,
    // and the members below that use them are gone by the time it is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_store;
    // Carries a name for the tests, which keeps what they store apart from entries under any other
    // name.
    SecretStore m_vault{QStringLiteral("velk_downloader_test")};
    // Starts empty, because its configuration needs the temporary folder; initTestCase then moves
    // the real context in. Declared after the store and the vault it is built on, it is destroyed
    // before them.
    TestContext m_controller;
};

// Supplies main(), which creates the application object and runs the slots in their order of
// declaration. The moc file has to be included below because the class with Q_OBJECT is defined in
// a source file and not in a header.
QTEST_MAIN(TestUiScreens)
#include "tst_ui_screens.moc"
