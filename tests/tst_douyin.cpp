// The parse page and the Douyin parser against the real browser engine: a fake Douyin site on
// loopback whose pages ask for their own detail answer, the page script that captures it, the
// poll with its captcha, restart and give-up paths, and the whole road from a pasted share
// text to a file on disk and in the history.
#include "app/appconfig.h"
#include "app/navigator.h"
#include "app/notifier.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "browser/embeddedbrowser.h"
#include "controller/commoncontroller.h"
#include "download/downeritem.h"
#include "download/downerrecord.h"
#include "services/downloadqueue.h"
#include "fakedouyin.h"
#include "fakeservice.h"
#include "loopbackserver.h"
#include "mediaserver.h"
#include "screens/accountdialogs.h"
#include "screens/puburlparsescreenstate.h"
#include "sites/douyin/douyincapture.h"
#include "sites/douyin/douyinpage.h"
#include "uisetup.h"
#include "utils/utils.h"
#include "webenginebrowser.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {
// Repeater rows are visual children only, so they are looked up through the item tree.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestDouyin : public QObject
{
    Q_OBJECT

    AppConfig config() const
    {
        AppConfig c = AppConfig::defaults();
        c.documentsDir = m_dir.filePath(QStringLiteral("Documents"));
        c.serviceBaseUrl = m_service.baseUrl();
        // The fake site stands in for the Douyin domain.
        c.douyinDomain = QStringLiteral("127.0.0.1:%1").arg(QUrl(m_site.baseUrl()).port());
        return c;
    }

    // A parse page for `path` of the fake site, in a window of its own as in the program.
    struct Page
    {
        std::unique_ptr<QObject> window;
        QQuickItem *page = nullptr;
        PubUrlParseScreenState *state = nullptr;
    };
    Page openPage(const QString &path, const QByteArray &timing = QByteArray(), QSize size = QSize(900, 640))
    {
        return openUrl(m_site.url(path), timing, size);
    }
    Page openUrl(const QString &url, const QByteArray &timing = QByteArray(), QSize size = QSize(900, 640))
    {
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Velk\n"
                          "ApplicationWindow { width: " + QByteArray::number(size.width()) + "; height: "
                              + QByteArray::number(size.height()) + "; visible: true\n"
                          "function back() {}\nfunction pushPage(c, p) {}\nfunction layoutWindow(a, b, c, d) {}\n"
                          "PubUrlParseScreen { objectName: 'page'; anchors.fill: parent; platform: 'douyin'; url: '"
                              + url.toUtf8() + "' } }",
                          QUrl(QStringLiteral("qrc:/tst_douyin.qml")));
        Page p;
        p.window.reset(component.beginCreate(m_engine->rootContext()));
        if (!p.window) {
            qWarning() << component.errorString();
            return p;
        }
        p.page = p.window->findChild<QQuickItem *>(QStringLiteral("page"));
        p.state = p.page ? p.page->property("parseState").value<PubUrlParseScreenState *>() : nullptr;
        if (p.state && !timing.isEmpty()) {
            const QList<QByteArray> parts = timing.split(',');
            p.state->setDouyinTiming({parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).toInt()});
        }
        component.completeCreate();
        return p;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(TestMedia::get().ok, qPrintable(TestMedia::get().error));
        QVERIFY(m_site.start());
        // The welcome screen's update check: up to date.
        QVERIFY(m_service.start());
        m_service.answerJson("/api/checkUpdate", FakeService::envelope(0));
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("settings.ini")));
        m_folder = m_dir.filePath(QStringLiteral("下载"));
        m_store->setValue(QStringLiteral("downloadFolder"), m_folder);
        m_controller = TestContext(config(), *m_store, m_vault);
        m_controller->setUpdateHooks({.exitApp = [](int) {}, .retryDelayMs = 10, .statusClearMs = 10});
        QCoro::waitFor(m_controller->initDownloadConfig());
        m_controller->account().setToken(QStringLiteral("tok"));
        VelkUi::installFonts();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        VelkUi::prepareEngine(*m_engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        m_browsers = std::make_unique<WebEngineBrowserFactory>(m_engine.get());
        m_controller.context()->setBrowsers(m_browsers.get());
    }

    void cleanupTestCase()
    {
        m_engine.reset();
        m_controller.context()->setBrowsers(nullptr);
    }

    // The browser's own operations, on one real instance.
    void browserRunsScripts()
    {
        QQuickWindow window;
        window.resize(400, 300);
        std::unique_ptr<EmbeddedBrowser> browser(m_browsers->create(nullptr));
        QVERIFY(QCoro::waitFor(browser->initialize()));
        QCoro::waitFor(browser->setUserAgent(PubUrlParseScreenState::BrowserUserAgent));
        qobject_cast<QQuickItem *>(browser->view())->setParentItem(window.contentItem());
        window.show();
        QSignalSpy loading(browser.get(), &EmbeddedBrowser::loadingStateChanged);
        browser->addDocumentCreationScript(QStringLiteral("probe"),
                                           QStringLiteral("window.seenBeforePage = typeof askDetail;"));
        browser->navigate(QUrl(m_site.url(QStringLiteral("/video/never"))));
        QTRY_VERIFY_WITH_TIMEOUT(loading.count() >= 2, 15000);
        QCOMPARE(loading.first().first().value<EmbeddedBrowser::LoadingState>(), EmbeddedBrowser::LoadingState::Loading);
        QCOMPARE(loading.last().first().value<EmbeddedBrowser::LoadingState>(),
                 EmbeddedBrowser::LoadingState::NavigationCompleted);

        const auto run = [&](const char *script) { return QCoro::waitFor(browser->runScript(QString::fromUtf8(script))); };
        // Ran before the page's own script defined its function.
        QCOMPARE(run("window.seenBeforePage"), std::optional<QJsonValue>(QStringLiteral("undefined")));
        QCOMPARE(run("typeof askDetail"), std::optional<QJsonValue>(QStringLiteral("function")));
        QCOMPARE(run("1 + 2"), std::optional<QJsonValue>(3));
        QCOMPARE(run("navigator.userAgent"), std::optional<QJsonValue>(PubUrlParseScreenState::BrowserUserAgent));
        QCOMPARE(run("true"), std::optional<QJsonValue>(true));
        QCOMPARE(run("({a: [1, 'x']})")->toObject().value(QStringLiteral("a")).toArray().at(1).toString(),
                 QStringLiteral("x"));
        QVERIFY(!run("undefined"));
        QVERIFY(!run("null"));
        QVERIFY(!run("window.nothingHere"));
        QVERIFY(!run("throw new Error('x')"));
        // Pop-ups are refused: the page asked for one, nothing loaded it.
        run("window.open('/video/popup'); 1");
        QTest::qWait(1000);
        QCOMPARE(m_site.hits("/video/popup"), 0);
        QVERIFY(m_site.hits("/video/never") > 0);

        // A script still running when the instance closes answers nothing; so does every later one.
        auto pending = browser->runScript(QStringLiteral("new Promise(function () {})"));
        browser->close();
        QVERIFY(!QCoro::waitFor(std::move(pending)));
        QVERIFY(!run("1"));
        QVERIFY(browser->view() == nullptr);
    }

    // The page script captures the detail however the page asks for it, and the page still
    // gets and reads its own answer.
    void capturesEveryWayThePageAsks_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("XMLHttpRequest") << "ok";
        QTest::newRow("XMLHttpRequest reading JSON") << "xhrjson";
        QTest::newRow("fetch through the site's wrapper") << "fetch";
    }
    void capturesEveryWayThePageAsks()
    {
        QFETCH(QString, id);
        QQuickWindow window;
        window.resize(400, 300);
        std::unique_ptr<EmbeddedBrowser> browser(m_browsers->create(nullptr));
        QVERIFY(QCoro::waitFor(browser->initialize()));
        qobject_cast<QQuickItem *>(browser->view())->setParentItem(window.contentItem());
        window.show();
        browser->addDocumentCreationScript(QStringLiteral("douyin_capture"), DouyinCapture::pageScript(config().douyinDomain));
        browser->navigate(QUrl(m_site.url(QStringLiteral("/video/") + id)));
        const auto run = [&](const QString &script) { return QCoro::waitFor(browser->runScript(script)); };
        std::optional<QVariantMap> captured;
        QTRY_VERIFY_WITH_TIMEOUT((captured = DouyinCapture::capture(run(DouyinCapture::captureProbe()))), 15000);
        const auto detail = DouyinPage::read(*captured);
        QVERIFY(detail);
        QCOMPARE(detail->title, QStringLiteral("测试视频的描述 #") + id);
        QCOMPARE(detail->variants->size(), 3);
        // The page's own request got its answer and read it whole.
        QTRY_COMPARE_WITH_TIMEOUT(run(QStringLiteral("document.getElementById('status').textContent")),
                                  std::optional<QJsonValue>(QStringLiteral("detail 200 0")), 5000);
        browser->close();
    }

    // A detail answer from another origin than the site's is not taken, though the page got it.
    void takesOnlyTheSitesOwnAnswer()
    {
        QQuickWindow window;
        window.resize(400, 300);
        std::unique_ptr<EmbeddedBrowser> browser(m_browsers->create(nullptr));
        QVERIFY(QCoro::waitFor(browser->initialize()));
        qobject_cast<QQuickItem *>(browser->view())->setParentItem(window.contentItem());
        window.show();
        browser->addDocumentCreationScript(QStringLiteral("douyin_capture"), DouyinCapture::pageScript(config().douyinDomain));
        browser->navigate(QUrl(m_site.url(QStringLiteral("/video/foreign"))));
        const auto run = [&](const QString &script) { return QCoro::waitFor(browser->runScript(script)); };
        QTRY_COMPARE_WITH_TIMEOUT(run(QStringLiteral("document.getElementById('status').textContent")),
                                  std::optional<QJsonValue>(QStringLiteral("detail 200 0")), 15000);
        QTest::qWait(500);
        QVERIFY(!DouyinCapture::capture(run(DouyinCapture::captureProbe())));
        browser->close();
    }

    // Answers that are not the plain case still make a table and a download: the page asks
    // with fetch, the cover only under "cover"/"origin_cover", no "bit_rate" but "play_addr".
    void parsesAwkwardAnswers_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("media");   // what the first line downloads
        const QString s0 = Utils::formatBytes(m_site.media(0).size()), s1 = Utils::formatBytes(m_site.media(1).size());
        const QStringList three{"607 X 1080  " + s0, "405 X 720  " + s1, "303 X 540  0 Bytes"};
        QTest::newRow("fetch") << "fetch" << three << 0;
        QTest::newRow("no cover_original_scale") << "nocover" << three << 0;
        QTest::newRow("play_addr only") << "playaddr" << QStringList{"720 X 1280  0 Bytes"} << 2;
    }
    void parsesAwkwardAnswers()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, lines);
        QFETCH(int, media);
        Page p = openPage(QStringLiteral("/video/") + id);
        QTRY_COMPARE_WITH_TIMEOUT(p.state->contentKind(), QStringLiteral("douyin"), 30000);
        QCOMPARE(p.state->douyinCover(), m_site.url(QStringLiteral("/cover.png")));
        QVERIFY(!p.state->douyinListError());
        QVERIFY(!p.state->douyinImageNote());
        QStringList shown;
        for (int i = 0; i < lines.size(); ++i) {
            QQuickItem *line = nullptr;
            QTRY_VERIFY((line = findItem(p.page, QStringLiteral("douyinVariant%1").arg(i))));
            shown << line->property("text").toString();
        }
        QCOMPARE(shown, lines);
        QVERIFY(!findItem(p.page, QStringLiteral("douyinVariant%1").arg(lines.size())));

        const int before = m_controller->downedList()->count();
        p.state->downDouyinVariant(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->downedList()->count(), before + 1, 30000);
        DownerItem *done = m_controller->downedList()->at(0);
        QCOMPARE(done->fileName(), QStringLiteral("测试视频_%1.mp4").arg(id));
        QCOMPARE(readAll(QDir(m_folder).filePath(done->fileName())), m_site.media(media));
    }

    // An image note in a small window: its pictures, "下载全部" and its music, no video line;
    // every picture lands on disk as "title_N.jpg" through the queue, the music beside them.
    void imageNoteDownloads()
    {
        Page p = openPage(QStringLiteral("/video/note"), QByteArray(), QSize(600, 720));
        auto *window = qobject_cast<QQuickWindow *>(p.window.get());
        QTRY_COMPARE_WITH_TIMEOUT(p.state->contentKind(), QStringLiteral("douyin"), 30000);
        QVERIFY(p.state->douyinImageNote());
        QVERIFY(!p.state->douyinListError());
        QVERIFY(p.state->douyinVariants().isEmpty());
        QCOMPARE(p.state->douyinTitle(), QStringLiteral("周末\"随手拍\"\n第二行 / 斜杠 #图文"));
        QCOMPARE(p.state->douyinAuthor(), QStringLiteral("图文作者"));
        QCOMPARE(p.state->douyinCover(), m_site.url(QStringLiteral("/cover.png")));
        QCOMPARE(p.state->douyinPictures().size(), 3);
        QCOMPARE(p.state->douyinMusic(), QStringLiteral("背景音乐：原声 - 图文作者 - 图文作者"));

        QQuickItem *all = nullptr;
        QTRY_VERIFY((all = findItem(p.page, QStringLiteral("douyinAllPictures"))) && all->isVisible() && all->width() > 0);
        QCOMPARE(all->property("text").toString(), QStringLiteral("下载全部（3张）"));
        QVERIFY(findItem(p.page, QStringLiteral("douyinPicture2")));
        QVERIFY(!findItem(p.page, QStringLiteral("douyinVariant0")));
        QTest::qWait(300);   // the page's fade-in
        if (qEnvironmentVariableIsSet("VELK_SHOTS_OUT"))
            window->grabWindow().save(
                QDir(qEnvironmentVariable("VELK_SHOTS_OUT")).filePath(QStringLiteral("screenshot-douyin-note.png")));

        const QString name = Utils::sanitizeWindowsFilename(p.state->douyinTitle());
        const int before = m_controller->downedList()->count();
        const QPoint allCentre = all->mapToScene(QPointF(all->width() / 2, all->height() / 2)).toPoint();
        // Signed out: one sign-in dialog, not one per picture, and nothing queued.
        {
            QSignalSpy login(&m_controller.context()->dialogs(), &AccountDialogs::loginDialogRequested);
            m_controller->account().setToken(QString());
            QTest::mouseClick(window, Qt::LeftButton, {}, allCentre);
            QTRY_COMPARE(login.count(), 1);
            QTest::qWait(300);
            QCOMPARE(login.count(), 1);
            QCOMPARE(m_controller->downingList()->count() + m_controller->downedList()->count(), before);
            m_controller->account().setToken(QStringLiteral("tok"));
        }
        QTest::mouseClick(window, Qt::LeftButton, {}, allCentre);
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->downedList()->count(), before + 3, 30000);
        for (int n = 1; n <= 3; ++n) {
            const QString file = QStringLiteral("%1_%2.jpg").arg(name).arg(n);
            QCOMPARE(readAll(QDir(m_folder).filePath(file)), m_site.picture(n));
        }

        QQuickItem *music = findItem(p.page, QStringLiteral("douyinMusic"));
        QVERIFY(music && music->isVisible());
        QTest::mouseClick(window, Qt::LeftButton, {},
                          music->mapToScene(QPointF(music->width() / 2, music->height() / 2)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->downedList()->count(), before + 4, 30000);
        QCOMPARE(m_controller->downedList()->at(0)->fileName(), name + QStringLiteral("_music.mp3"));
        QCOMPARE(readAll(QDir(m_folder).filePath(name + QStringLiteral("_music.mp3"))), m_site.music());
    }

    // Long texts in a 600×720 window stay inside the table: wrapped, nothing past the edge.
    void longTextsStayInside()
    {
        Page p = openPage(QStringLiteral("/video/long"), QByteArray(), QSize(600, 720));
        auto *window = qobject_cast<QQuickWindow *>(p.window.get());
        QTRY_COMPARE_WITH_TIMEOUT(p.state->contentKind(), QStringLiteral("douyin"), 30000);
        QQuickItem *line = nullptr;
        QTRY_VERIFY((line = findItem(p.page, QStringLiteral("douyinVariant2"))) && line->width() > 0);
        QTest::qWait(300);
        const QRectF bounds = line->mapRectToScene(QRectF(0, 0, line->width(), line->height()));
        QVERIFY2(bounds.right() <= window->width(), qPrintable(QString::number(bounds.right())));
        auto *share = findItem(p.page, QStringLiteral("shareButton"));
        QVERIFY(share);
        const QRectF shareBounds = share->mapRectToScene(QRectF(0, 0, share->width(), share->height()));
        QVERIFY2(shareBounds.bottom() <= window->height(), qPrintable(QString::number(shareBounds.bottom())));
        if (qEnvironmentVariableIsSet("VELK_SHOTS_OUT"))
            window->grabWindow().save(
                QDir(qEnvironmentVariable("VELK_SHOTS_OUT")).filePath(QStringLiteral("screenshot-douyin-long.png")));
    }

    // No captcha: the table comes without the browser view ever being shown.
    void parsesWithoutCaptcha()
    {
        Page p = openPage(QStringLiteral("/video/ok"));
        QVERIFY(p.state);
        QSignalSpy webview(p.state, &PubUrlParseScreenState::showWebviewChanged);
        QTRY_COMPARE_WITH_TIMEOUT(p.state->contentKind(), QStringLiteral("douyin"), 30000);
        QCOMPARE(webview.count(), 0);
        QVERIFY(!p.state->hasPollTimer());
        // The page is not needed any more.
        QVERIFY(!p.state->webviewController());
        QCOMPARE(p.state->douyinAuthor(), QStringLiteral("测试作者"));
        QCOMPARE(p.state->douyinTitle(), QStringLiteral("测试视频的描述 #ok"));
        QCOMPARE(p.state->douyinCover(), m_site.url(QStringLiteral("/cover.png")));
        const QVariantList lines = p.state->douyinVariants();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).toMap().value(QStringLiteral("text")).toString(), QStringLiteral("607 X 1080  "));
        QCOMPARE(lines.at(0).toMap().value(QStringLiteral("sizeText")).toString(),
                 Utils::formatBytes(m_site.media(0).size()));
        // The variant without "data_size".
        QCOMPARE(lines.at(2).toMap().value(QStringLiteral("sizeText")).toString(), QStringLiteral("0 Bytes"));
        QVERIFY(!p.state->douyinListError());

        // The table is drawn: rows, variant lines, the share button.
        auto *table = p.page->findChild<QQuickItem *>(QStringLiteral("douyinResultTable"));
        QVERIFY(table);
        QTRY_VERIFY(findItem(p.page, QStringLiteral("douyinVariant2")));
        QCOMPARE(findItem(p.page, QStringLiteral("douyinVariant1"))->property("text").toString(),
                 QStringLiteral("405 X 720  ") + Utils::formatBytes(m_site.media(1).size()));
        QVERIFY(p.page->findChild<QQuickItem *>(QStringLiteral("shareButton")));
        if (qEnvironmentVariableIsSet("VELK_SHOTS_OUT")) {
            QTest::qWait(800);
            qobject_cast<QQuickWindow *>(p.window.get())
                ->grabWindow()
                .save(QDir(qEnvironmentVariable("VELK_SHOTS_OUT")).filePath(QStringLiteral("screenshot-douyin-result.png")));
        }
    }

    void unreadableVariantList()
    {
        Page p = openPage(QStringLiteral("/video/badlist"));
        QTRY_COMPARE_WITH_TIMEOUT(p.state->contentKind(), QStringLiteral("douyin"), 30000);
        QVERIFY(p.state->douyinListError());
        QVERIFY(p.state->douyinVariants().isEmpty());
        QTRY_VERIFY(p.page->findChild<QQuickItem *>(QStringLiteral("douyinListError"))->isVisible());
        // The rest of the table stays.
        QCOMPARE(p.state->douyinAuthor(), QStringLiteral("测试作者"));
    }

    // The captcha: the view about a second after it is seen, its ticks not counted, solved by a
    // click into the page, then the loading view again and the result.
    void captchaShownAndSolved()
    {
        Page p = openPage(QStringLiteral("/video/captcha"));
        auto *window = qobject_cast<QQuickWindow *>(p.window.get());
        QElapsedTimer sinceOpen;
        sinceOpen.start();
        QTRY_VERIFY_WITH_TIMEOUT(p.state->showWebview(), 30000);
        QVERIFY(sinceOpen.elapsed() >= 1000);
        QCOMPARE(p.state->contentKind(), QStringLiteral("webview"));
        auto *host = p.page->findChild<QQuickItem *>(QStringLiteral("browserHost"));
        QVERIFY(host && host->isVisible());
        auto *view = qobject_cast<QQuickItem *>(p.state->browserView());
        QVERIFY(view && view->parentItem() == host);

        // Ticks while the captcha shows bring neither the restart nor the give-up nearer.
        const int count = p.state->pollCount();
        QTest::qWait(2000);
        QCOMPARE(p.state->pollCount(), count);
        QCOMPARE(m_site.hits("/video/captcha"), 1);
        if (qEnvironmentVariableIsSet("VELK_SHOTS_OUT"))
            window->grabWindow().save(
                QDir(qEnvironmentVariable("VELK_SHOTS_OUT")).filePath(QStringLiteral("screenshot-douyin-captcha.png")));

        QStringList kinds;
        connect(p.state, &PubUrlParseScreenState::contentKindChanged, this,
                [&kinds, state = p.state]() { kinds.append(state->contentKind()); });
        const QPointF centre = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(p.state->contentKind(), QStringLiteral("douyin"), 30000);
        QVERIFY(!p.state->showWebview());
        // Once the box is gone, the loading view comes back until the answer is there.
        QCOMPARE(kinds, (QStringList{QStringLiteral("loading"), QStringLiteral("douyin")}));
        QCOMPARE(p.state->douyinVariants().size(), 3);
    }

    // A page that never asks: restarts at the 15th and 30th tick without data, gives up at the
    // 45th with its reason and goes back after the pause.
    void givesUpAfterRestarts()
    {
        const int loadsBefore = m_site.hits("/video/never");
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QSignalSpy backs(&m_controller.context()->navigator(), &Navigator::backRequested);
        Page p = openPage(QStringLiteral("/video/never"), "40,50,300");
        QSignalSpy gaveUp(p.state, &PubUrlParseScreenState::douyinGaveUp);
        QTRY_COMPARE_WITH_TIMEOUT(gaveUp.count(), 1, 60000);
        QCOMPARE(p.state->pollCount(), 46);
        // The first load and the two restarts, each a new browser.
        QCOMPARE(m_site.hits("/video/never") - loadsBefore, 3);
        QVERIFY(!p.state->webviewController());
        QVERIFY(!p.state->hasPollTimer());
        QCOMPARE(toasts.count(), 1);
        // The reason, in the toast and on the page in place of the spinner until it goes back.
        QCOMPARE(toasts.first().at(0).toString(), QStringLiteral("解析失败：抖音页面一直没有给出视频信息，请稍后重试或换一个链接"));
        QCOMPARE(p.state->contentKind(), QStringLiteral("failed"));
        QCOMPARE(p.state->failureText(), toasts.first().at(0).toString());
        QVERIFY(!findItem(p.page, QStringLiteral("parseLoading"))->isVisible());
        QCOMPARE(findItem(p.page, QStringLiteral("parseFailed"))->property("text").toString(), p.state->failureText());
        QVERIFY(findItem(p.page, QStringLiteral("parseFailed"))->isVisible());
        QCOMPARE(backs.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(backs.count(), 1, 3000);
        QTest::qWait(300);
        QCOMPARE(backs.count(), 1);
    }

    // A page that cannot be reached (offline, nothing listening) ends the parse at once with
    // its reason, long before the restarts would give up.
    void unreachablePageSaysSo()
    {
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QSignalSpy backs(&m_controller.context()->navigator(), &Navigator::backRequested);
        // Ticks slow enough that the restart road would take 15 s to give up.
        Page p = openUrl(QStringLiteral("http://127.0.0.1:%1/video/1").arg(LoopbackServer::refusedPort()), "1000,50,300");
        QSignalSpy gaveUp(p.state, &PubUrlParseScreenState::douyinGaveUp);
        QTRY_COMPARE_WITH_TIMEOUT(gaveUp.count(), 1, 10000);
        QVERIFY(p.state->pollCount() < 15);
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().at(0).toString(), QStringLiteral("解析失败：无法打开抖音页面，请检查网络后重试"));
        QVERIFY(!p.state->webviewController());
        QVERIFY(!p.state->hasPollTimer());
        QTRY_COMPARE_WITH_TIMEOUT(backs.count(), 1, 3000);
    }

    // A page global of the same name without a type is not the answer: the poll goes on
    // (counting) until the real capture comes.
    void untypedGlobalKeepsPolling()
    {
        // Ticks far enough apart that the page asks long before the 15th (a restart).
        Page p = openPage(QStringLiteral("/video/untyped"), "300,50,300");
        QTRY_COMPARE_WITH_TIMEOUT(p.state->contentKind(), QStringLiteral("douyin"), 30000);
        QVERIFY(p.state->pollCount() > 1);   // ticks without the capture were counted
        QCOMPARE(p.state->douyinVariants().size(), 3);
        QVERIFY(!p.state->hasPollTimer());
    }

    // No browser engine: the parse fails with its reason, then back to the page before.
    void withoutBrowserGoesBack()
    {
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QSignalSpy backs(&m_controller.context()->navigator(), &Navigator::backRequested);
        PubUrlParseScreenState state(m_controller->config(), &m_controller.context()->settings(), &m_controller.context()->secrets(), &m_controller->queue(), nullptr, &m_controller.context()->navigator(), &m_controller.context()->dialogs(), m_controller->notifier());
        state.setDouyinTiming({40, 50, 300});
        state.setUrlModel({QStringLiteral("douyin"), UrlType::douyin, m_site.url(QStringLiteral("/video/ok"))});
        state.start();
        QTRY_COMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().at(0).toString(), QStringLiteral("解析失败：内置浏览器无法启动，请重新启动程序后再试"));
        QCOMPARE(state.contentKind(), QStringLiteral("failed"));
        QCOMPARE(backs.count(), 0);   // not before the pause
        QTRY_COMPARE_WITH_TIMEOUT(backs.count(), 1, 3000);
        QVERIFY(!state.hasPollTimer());
    }

    // Leaving mid-poll stops the poll and closes the browser; nothing runs afterwards.
    void leavingStopsEverything()
    {
        QSignalSpy backs(&m_controller.context()->navigator(), &Navigator::backRequested);
        Page p = openPage(QStringLiteral("/video/never"), "40,50,300");
        QTRY_VERIFY_WITH_TIMEOUT(p.state->webviewController() && p.state->pollCount() > 3, 30000);
        QPointer<EmbeddedBrowser> browser = p.state->webviewController();
        const int loads = m_site.hits("/video/never");
        p.window.reset();
        QVERIFY(!browser || browser->isClosed());
        QTRY_VERIFY(!browser);
        // Long enough for the restart and the give-up had the poll lived on.
        QTest::qWait(2500);
        QCOMPARE(m_site.hits("/video/never"), loads);
        QCOMPARE(backs.count(), 0);
    }

    // Two pages for the same link, one after the other: each has its own fresh browser, so the
    // cookie the first visit got is not sent by the second.
    void samePageTwiceIsIndependent()
    {
        Page first = openPage(QStringLiteral("/video/cookie"));
        QTRY_COMPARE_WITH_TIMEOUT(first.state->contentKind(), QStringLiteral("douyin"), 30000);
        Page second = openPage(QStringLiteral("/video/cookie"));
        QTRY_COMPARE_WITH_TIMEOUT(second.state->contentKind(), QStringLiteral("douyin"), 30000);
        QCOMPARE(m_site.cookiesSent(QStringLiteral("/video/cookie")), (QList<QString>{QString(), QString()}));
        first.window.reset();
        QCOMPARE(second.state->contentKind(), QStringLiteral("douyin"));
    }

    // A title with path characters and no "preview_title" or "format" stays one file in the
    // download folder, named from the description, with ".mp4".
    void downloadStaysInFolder()
    {
        Page p = openPage(QStringLiteral("/video/bare"));
        QTRY_COMPARE_WITH_TIMEOUT(p.state->contentKind(), QStringLiteral("douyin"), 30000);
        const int before = m_controller->downedList()->count();
        p.state->downDouyinVariant(1);
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->downedList()->count(), before + 1, 30000);
        DownerItem *done = m_controller->downedList()->at(0);
        QCOMPARE(done->status(), QStringLiteral("downed"));
        QCOMPARE(done->platform(), QStringLiteral("douyin"));
        QVERIFY2(done->fileName().endsWith(QLatin1String(".mp4")), qPrintable(done->fileName()));
        QVERIFY(!done->fileName().contains(QLatin1Char('/')));
        QCOMPARE(QFileInfo(done->savePath()).canonicalFilePath(), QFileInfo(m_folder).canonicalFilePath());
        QCOMPARE(readAll(QDir(m_folder).filePath(done->fileName())), m_site.media(1));
    }

    // The whole road through the program's own window: a share text on the home screen, the
    // parse page, a click on a variant line, the file on disk, and the history after a restart.
    void endToEndFromHomeScreen()
    {
        m_engine->load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
        m_controller->start();   // as main does once the window is loaded
        auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constLast());
        QVERIFY(window);
        window->show();
        QQuickItem *home = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((home = findItem(window->contentItem(), QStringLiteral("homeScreen"))), 10000);
        const int before = m_controller->downedList()->count();

        QObject *field = findItem(window->contentItem(), QStringLiteral("linkField"));
        QVERIFY(field);
        field->setProperty("text", QStringLiteral("3.07 复制打开抖音，看看【测试作者的作品】 %1 k@x.Ag 02/11")
                                       .arg(m_site.url(QStringLiteral("/video/ok"))));
        QVERIFY(QMetaObject::invokeMethod(findItem(window->contentItem(), QStringLiteral("parseButton")), "clicked"));
        QQuickItem *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = findItem(window->contentItem(), QStringLiteral("pubUrlParseScreen"))), 10000);
        auto *state = page->property("parseState").value<PubUrlParseScreenState *>();
        QVERIFY(state);
        QCOMPARE(state->url(), m_site.url(QStringLiteral("/video/ok")));
        QTRY_COMPARE_WITH_TIMEOUT(state->contentKind(), QStringLiteral("douyin"), 30000);

        QQuickItem *line = nullptr;
        QTRY_VERIFY((line = findItem(page, QStringLiteral("douyinVariant0"))) && line->width() > 0);
        QTest::qWait(200);   // the page's fade-in
        QTest::mouseClick(window, Qt::LeftButton, {},
                          line->mapToScene(QPointF(line->width() / 2, line->height() / 2)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->downedList()->count(), before + 1, 30000);
        DownerItem *done = m_controller->downedList()->at(0);
        QCOMPARE(done->fileName(), QStringLiteral("测试视频_ok.mp4"));
        QCOMPARE(done->title(), QStringLiteral("测试视频_ok"));
        QCOMPARE(done->thumbUrl(), m_site.url(QStringLiteral("/cover.png")));
        QCOMPARE(readAll(QDir(m_folder).filePath(done->fileName())), m_site.media(0));

        // A restart: the history holds it. The store writes on its own thread; the restart
        // reads only once, so it waits for the write (a busy machine can delay it).
        const auto stored = [&]() {
            const QList<DownerRecord> records = QCoro::waitFor(m_controller->queue().database().queryRecords());
            return std::any_of(records.cbegin(), records.cend(),
                               [&](const DownerRecord &r) { return r.fileName == done->fileName(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(stored(), 10000);
        TestContext restartedContext(config(), *m_store, m_vault);
        CommonController &restarted = *restartedContext;
        restarted.startInitDownloadConfig();
        const auto inHistory = [&]() {
            for (int i = 0; i < restarted.downedList()->count(); ++i) {
                DownerItem *item = restarted.downedList()->at(i);
                if (item->fileName() == done->fileName() && item->platform() == QLatin1String("douyin"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(inHistory(), 10000);
    }

private:
    QTemporaryDir m_dir;
    FakeDouyin m_site;
    FakeService m_service;
    std::unique_ptr<SettingsStore> m_store;
    SecretStore m_vault{QStringLiteral("velk_tst_douyin")};
    TestContext m_controller;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<WebEngineBrowserFactory> m_browsers;
    QString m_folder;
};

int main(int argc, char *argv[])
{
    // Chromium's sandbox refuses to run as root; only the test switches it off.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine writes under HOME: a fresh one per run.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral(".local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", QDir(home.path()).filePath(QStringLiteral(".cache")).toLocal8Bit());
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TestDouyin test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_douyin.moc"
