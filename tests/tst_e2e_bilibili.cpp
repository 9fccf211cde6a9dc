// A Bilibili link the whole road through the real QML screens, headless, against the fake
// site and passport on loopback and FFmpeg-made streams: paste a share text, the table
// signed out, sign in through the QR dialog (its code decoded with zbarimg), the larger
// list, a two-stream download checked with ffprobe, the history after a restart, the next
// page signed in, and signing out. Writes the README's pictures into the build folder.
#include "app/appconfig.h"
#include "app/navigator.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "controller/commoncontroller.h"
#include "download/downeritem.h"
#include "fakebilibili.h"
#include "fakeservice.h"
#include "mediaserver.h"
#include "uisetup.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <QImage>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {
const QString kVideo = QStringLiteral("/video/BV1demo/");

void click(QObject *button)
{
    QVERIFY2(button, "button not found");
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
}

// The text of the one QR code in a picture, through zbarimg.
QString decodeQr(const QString &png)
{
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    p.closeWriteChannel();
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
} // namespace

class TestEndToEndBilibili : public QObject
{
    Q_OBJECT

    TestContext makeController()
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(QStringLiteral("Documents"));
        config.serviceBaseUrl = m_service.baseUrl();
        // Links of the fake site count as Bilibili's; the passport is the fake one.
        config.bilibiliPrefix = m_site->baseUrl();   // videos and bangumi
        config.bilibiliApiHost = m_site->baseUrl();
        config.bilibiliShortPrefix = m_site->url(QStringLiteral("/s/"));
        config.bilibiliPassportHost = m_site->baseUrl();
        // The fake site stands at the origin, so the sign-in cookie's domain is its address.
        config.bilibiliOrigin = m_site->baseUrl();
        auto c = TestContext(config, *m_store, *m_vault);
        c->setUpdateHooks({.exitApp = [](int) {}, .retryDelayMs = 10, .statusClearMs = 10});
        return c;
    }

    void startUi()
    {
        m_controller = makeController();
        m_controller->account().setToken(QStringLiteral("tok-e2e"));   // signed in to the service
        m_engine = std::make_unique<QQmlApplicationEngine>();
        VelkUi::prepareEngine(*m_engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        m_engine->load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
        m_controller->start();   // as main does once the window is loaded
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
        QVERIFY(m_window);
        m_window->resize(m_windowSize);
        QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("homeScreen")), 5000);
    }

    void stopUi()
    {
        m_engine.reset();
        m_window = nullptr;
        m_controller.reset();
    }

    // Waits in a real event loop: the secret store's D-Bus answers are not delivered by
    // the processEvents() loop of QTRY_*, as they are by the program's own loop.
    static bool loopUntil(const std::function<bool()> &done, int ms = 10000)
    {
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
            if (done())
                loop.quit();
        });
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        tick.start(20);
        if (!done())
            loop.exec();
        return done();
    }

    template<typename T = QObject>
    T *find(const QString &name) const
    {
        return m_window ? m_window->findChild<T *>(name) : nullptr;
    }

    // Pastes a share text with the link; returns the result table once it is drawn.
    QQuickItem *openLink(const QString &path)
    {
        QObject *field = find(QStringLiteral("linkField"));
        if (!field)
            return nullptr;
        field->setProperty("text", QStringLiteral("【测试视频: 第一集】 %1 复制链接打开").arg(m_site->url(path)));
        QMetaObject::invokeMethod(find(QStringLiteral("parseButton")), "clicked");
        QQuickItem *table = nullptr;
        loopUntil([&]() { return (table = find<QQuickItem>(QStringLiteral("bilibiliResultTable"))) != nullptr; });
        return table;
    }

    // Repeater rows are only in the visual tree.
    static QQuickItem *findItem(QQuickItem *root, const QString &name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems()) {
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    int variantCount(QQuickItem *table) const
    {
        return table->property("downList").toMap().value(QStringLiteral("lines")).toList().size();
    }

    QString shot(const QString &name)
    {
        const QString path = QDir(QStringLiteral(VELK_SHOTS_DIR)).filePath(name);
        QDir().mkpath(QStringLiteral(VELK_SHOTS_DIR));
        m_window->grabWindow().save(path);
        return path;
    }

    // Clicks line `index` of the table and waits for `count` more finished tasks; returns
    // them, newest first.
    QList<DownerItem *> downloadLine(QQuickItem *table, int index, int count)
    {
        const int before = m_controller->downedList()->count();
        QQuickItem *line = nullptr;
        if (!loopUntil([&]() { return (line = findItem(table, QStringLiteral("biliVariant%1").arg(index))) != nullptr; }))
            return {};
        QMetaObject::invokeMethod(line, "click");
        if (!loopUntil([&]() { return m_controller->downedList()->count() >= before + count; }, 30000))
            return {};
        QList<DownerItem *> out;
        for (int i = 0; i < count; ++i)
            out << m_controller->downedList()->at(i);
        return out;
    }

    // The merged file: a video and an audio stream, as long as the test media.
    static bool mergedWhole(DownerItem *item, QString *why)
    {
        double seconds = 0;
        QStringList kinds;
        if (!TestMedia::probe(QDir(item->savePath()).filePath(item->fileName()), &seconds, &kinds)) {
            *why = QStringLiteral("ffprobe failed on ") + item->fileName();
            return false;
        }
        kinds.sort();
        *why = kinds.join(QLatin1Char(',')) + QStringLiteral(" ") + QString::number(seconds);
        return kinds == QStringList{QStringLiteral("audio"), QStringLiteral("video")}
            && qAbs(seconds - TestMedia::get().streamSeconds) < 0.5;
    }

    void leaveParsePage()
    {
        QMetaObject::invokeMethod(m_window, "back");
        QTRY_VERIFY(!find(QStringLiteral("pubUrlParseScreen")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty());
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty());
        QVERIFY(m_service.start());
        m_service.answerJson("/api/checkUpdate", FakeService::envelope(0));
        QVERIFY(m_media.start());
        QVERIFY2(TestMedia::get().ok, qPrintable(TestMedia::get().error));
        m_site = std::make_unique<FakeBilibili>(m_media.baseUrl());
        QVERIFY(m_site->start());
        m_site->setOrigin(m_site->baseUrl());
        m_media.setStreamOrigin(m_site->baseUrl());
        QCoro::waitFor(m_vault->remove(SecretStore::BilibiliCookie));   // whatever an earlier run left
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("settings.ini")));
        m_store->setValue(QStringLiteral("downloadFolder"), m_dir.filePath(QStringLiteral("Downloads")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("Downloads")));
        VelkUi::installFonts();
        startUi();
    }

    void cleanupTestCase()
    {
        stopUi();
    }

    void signInAndDownload()
    {
        // Signed out: the short link, redirected, the smaller list, no cookie sent.
        QQuickItem *table = openLink(QStringLiteral("/s/demo"));
        QVERIFY(table);
        QTRY_COMPARE(variantCount(table), 2);
        QVERIFY(!m_site->requests(kVideo).constLast().contains(QStringLiteral("cookie")));
        QObject *login = find(QStringLiteral("biliLoginButton"));
        QVERIFY(login);
        QCOMPARE(login->property("text").toString(), QStringLiteral("点击登录"));
        QVERIFY(find<QQuickItem>(QStringLiteral("biliLoginHint"))->isVisible());
        QCOMPARE(find(QStringLiteral("biliTitleText"))->property("text").toString(), FakeBilibili::title());
        QCOMPARE(find(QStringLiteral("biliAuthorText"))->property("text").toString(), FakeBilibili::author());
        QTRY_COMPARE(find(QStringLiteral("bilibiliCover"))->property("status").toInt(), 1);   // Image.Ready
        shot(QStringLiteral("bilibili-signed-out.png"));

        // The QR dialog: its code says what the passport generated.
        click(login);
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = find(QStringLiteral("biliLoginDialog"))) && dialog->property("opened").toBool());
        QQuickItem *code = nullptr;
        QTRY_VERIFY((code = find<QQuickItem>(QStringLiteral("biliQrCode"))) && code->isVisible()
                    && code->property("modules").toInt() > 0);
        QCOMPARE(code->property("text").toString(), m_site->lastQrUrl());
        QTest::qWait(100);
        const QString dialogShot = shot(QStringLiteral("bilibili-qr-dialog.png"));
        QCOMPARE(decodeQr(dialogShot), m_site->lastQrUrl());

        // "我已登录", then the app confirms: the dialog closes, signed in, the larger list.
        click(find(QStringLiteral("biliLoggedInButton")));
        QTRY_VERIFY(find<QQuickItem>(QStringLiteral("biliQrBusy"))->isVisible());
        m_site->confirmLatest();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
        QObject *signedIn = nullptr;
        QTRY_VERIFY((signedIn = find(QStringLiteral("biliSignedInButton"))));
        QCOMPARE(signedIn->property("text").toString(), QStringLiteral("已登录"));
        QVERIFY(!signedIn->property("enabled").toBool());
        QVERIFY(find<QQuickItem>(QStringLiteral("biliLogoutButton"))->isVisible());
        QTRY_COMPARE(variantCount(table), 4);
        QCOMPARE(m_site->requests(kVideo).constLast().value(QStringLiteral("cookie")), FakeBilibili::cookie());
        QTRY_COMPARE(QCoro::waitFor(m_vault->read(SecretStore::BilibiliCookie)), FakeBilibili::cookie());
        QTest::qWait(100);
        shot(QStringLiteral("bilibili-signed-in.png"));

        // A 1080p line: video and the first audio, muxed.
        QQuickItem *line = nullptr;
        QTRY_VERIFY((line = findItem(table, QStringLiteral("biliVariant1"))));
        QVERIFY(QMetaObject::invokeMethod(line, "click"));
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->downedList()->count(), 1, 30000);
        DownerItem *done = m_controller->downedList()->at(0);
        QCOMPARE(done->status(), QStringLiteral("downed"));
        QCOMPARE(done->title(), FakeBilibili::title());
        QCOMPARE(done->platform(), QStringLiteral("bilibili"));
        QCOMPARE(done->fileName(), QStringLiteral("测试视频__第一集_预告.mp4"));
        QVERIFY(done->sourceUrl().contains(QStringLiteral("q=80")));   // 1080p: id 81 before 80 within the resolution
        QVERIFY(done->sourceUrl().endsWith(QStringLiteral("|||") + m_media.url(QStringLiteral("/bili/audio.m4a?id=30280"))));
        double seconds = 0;
        QStringList kinds;
        QVERIFY(TestMedia::probe(QDir(done->savePath()).filePath(done->fileName()), &seconds, &kinds));
        kinds.sort();
        QCOMPARE(kinds, (QStringList{QStringLiteral("audio"), QStringLiteral("video")}));
        QVERIFY2(qAbs(seconds - TestMedia::get().streamSeconds) < 0.5, qPrintable(QString::number(seconds)));
        QTRY_VERIFY(done->id() > 0);   // stored
        leaveParsePage();
    }

    void historyAfterRestart()
    {
        // The sign-in reached the secret store itself: a store of its own reads it back.
        QCOMPARE(QCoro::waitFor(SecretStore(QStringLiteral("velk_downloader_e2e_bilibili")).read(SecretStore::BilibiliCookie)),
                 FakeBilibili::cookie());
        stopUi();
        m_vault = std::make_unique<SecretStore>(QStringLiteral("velk_downloader_e2e_bilibili"));
        startUi();   // the welcome screen loads the history
        QTRY_COMPARE(m_controller->downedList()->count(), 1);
        DownerItem *item = m_controller->downedList()->at(0);
        QCOMPARE(item->title(), FakeBilibili::title());
        QCOMPARE(item->platform(), QStringLiteral("bilibili"));
        QVERIFY(item->dataSize() > 0);
    }

    void nextPageAfterRestartSignedInThenSignOut()
    {
        // After the restart the next page starts signed in: the cookie came back from the
        // secret store.
        QQuickItem *table = openLink(kVideo);
        QVERIFY(table);
        QVERIFY(loopUntil([&]() { return variantCount(table) == 4; }));
        QCOMPARE(m_site->requests(kVideo).constLast().value(QStringLiteral("cookie")), FakeBilibili::cookie());
        QVERIFY(find(QStringLiteral("biliSignedInButton")));

        // "退出登录": the sign-in row again; the list stays until the next parse.
        click(find(QStringLiteral("biliLogoutButton")));
        QTRY_VERIFY(find(QStringLiteral("biliLoginButton")));
        QCOMPARE(variantCount(table), 4);
        QTRY_COMPARE(QCoro::waitFor(m_vault->read(SecretStore::BilibiliCookie)), QString());
        leaveParsePage();

        const int before = int(m_site->requests(kVideo).size());
        table = openLink(kVideo);
        QVERIFY(table);
        QTRY_COMPARE(variantCount(table), 2);
        QCOMPARE(m_site->requests(kVideo).size(), before + 1);
        QVERIFY(!m_site->requests(kVideo).constLast().contains(QStringLiteral("cookie")));
        QVERIFY(find(QStringLiteral("biliLoginButton")));
        leaveParsePage();
    }

    // A code that expires after "我已登录": the spinner gives way to the message and
    // "刷新二维码", which brings a fresh code.
    void expiredCodeAfterIHaveSignedIn()
    {
        QQuickItem *table = openLink(kVideo);
        QVERIFY(table);
        QObject *login = nullptr;
        QTRY_VERIFY((login = find(QStringLiteral("biliLoginButton"))));
        click(login);
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = find(QStringLiteral("biliLoginDialog"))) && dialog->property("opened").toBool());
        QTRY_VERIFY(find<QQuickItem>(QStringLiteral("biliQrCode")) && find<QQuickItem>(QStringLiteral("biliQrCode"))->isVisible());
        const QString firstCode = m_site->lastQrUrl();
        click(find(QStringLiteral("biliLoggedInButton")));
        QTRY_VERIFY(find<QQuickItem>(QStringLiteral("biliQrBusy"))->isVisible());
        m_site->expireLatest();
        QQuickItem *refresh = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((refresh = find<QQuickItem>(QStringLiteral("biliRefreshQrButton"))) && refresh->isVisible(), 5000);
        QCOMPARE(refresh->property("text").toString(), QStringLiteral("刷新二维码"));
        QQuickItem *message = find<QQuickItem>(QStringLiteral("biliQrMessage"));
        QVERIFY(message && message->isVisible());
        QCOMPARE(message->property("text").toString(), QStringLiteral("二维码已失效"));
        QVERIFY(!find<QQuickItem>(QStringLiteral("biliQrBusy"))->isVisible());
        QTest::qWait(100);
        shot(QStringLiteral("bilibili-qr-expired.png"));

        click(refresh);
        QTRY_VERIFY(m_site->lastQrUrl() != firstCode);
        QQuickItem *code = nullptr;
        QTRY_VERIFY((code = find<QQuickItem>(QStringLiteral("biliQrCode"))) && code->isVisible()
                    && code->property("text").toString() == m_site->lastQrUrl());
        QTRY_VERIFY(find<QQuickItem>(QStringLiteral("biliLoggedInButton")));
        QVERIFY(!find<QQuickItem>(QStringLiteral("biliQrMessage"))->isVisible());
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(find(QStringLiteral("biliLoginButton")));   // still signed out
        leaveParsePage();
    }

    // A page that never carries play information: four page requests, then the view,
    // nav and signed player endpoints; the title with its escapes decoded; merged.
    void pageWithoutPlayInformation()
    {
        const QString path = QStringLiteral("/video/BVnoblock/");
        const int navBefore = m_site->hits("/x/web-interface/nav");
        QQuickItem *table = openLink(path);
        QVERIFY(table);
        QVERIFY(loopUntil([&]() { return variantCount(table) == 2; }));
        QCOMPARE(m_site->hits(path.toStdString()), 4);
        QCOMPARE(m_site->hits("/x/web-interface/view"), 1);
        QVERIFY(m_site->hits("/x/web-interface/nav") <= navBefore + 1);   // kept for the run
        QCOMPARE(m_site->refusedSignatures(), 0);
        QCOMPARE(find(QStringLiteral("biliTitleText"))->property("text").toString(), FakeBilibili::noBlockTitle());
        QVERIFY(!find<QQuickItem>(QStringLiteral("biliPartList"))->isVisible());   // one part: no list
        const QList<DownerItem *> done = downloadLine(table, 0, 1);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0)->status(), QStringLiteral("downed"));
        QCOMPARE(done.at(0)->title(), FakeBilibili::noBlockTitle());
        QVERIFY(done.at(0)->sourceUrl().contains(QLatin1String("v=BVnoblock")));
        QVERIFY(done.at(0)->sourceUrl().contains(QLatin1String("audio.m4a?id=30280")));   // the 192K stream, listed last
        QString why;
        QVERIFY2(mergedWhole(done.at(0), &why), qPrintable(why));
        leaveParsePage();
    }

    // Part 3 of ten at the smallest window: its name as the title, the list of parts with
    // long names; part 3 from the page, part 5 ticked too from the player endpoint, each
    // its own task named after the video and the part.
    void thirdPartOfTen()
    {
        stopUi();
        m_windowSize = QSize(600, 720);
        startUi();
        // The window chrome restores the last geometry once it is shown: the smallest size again.
        QTest::qWait(200);
        m_window->resize(m_windowSize);
        QVERIFY(loopUntil([&]() { return m_window->width() == 600 && m_window->height() == 720; }, 3000));
        QQuickItem *table = openLink(QStringLiteral("/video/BVparts/?p=3"));
        QVERIFY(table);
        QVERIFY(loopUntil([&]() { return variantCount(table) == 2; }));
        QCOMPARE(find(QStringLiteral("biliTitleText"))->property("text").toString(), FakeBilibili::partName(3));
        QQuickItem *list = find<QQuickItem>(QStringLiteral("biliPartList"));
        QVERIFY(list && list->isVisible());
        QCOMPARE(table->property("parts").toList().size(), 10);
        QCOMPARE(table->property("selectedParts").toList(), QVariantList{3});
        // Signed out at the smallest width, the sign-in hint stays inside its cell.
        QQuickItem *hint = find<QQuickItem>(QStringLiteral("biliLoginHint"));
        QVERIFY(hint && hint->isVisible());
        QQuickItem *cell = hint->parentItem()->parentItem();
        QVERIFY2(hint->mapToItem(cell, QPointF(hint->width(), hint->height())).x() <= cell->width() + 1,
                 qPrintable(QStringLiteral("%1 + %2 > %3").arg(hint->mapToItem(cell, QPointF()).x()).arg(hint->width()).arg(cell->width())));
        QVERIFY(hint->property("contentWidth").toDouble() <= hint->width() + 1);
        QQuickItem *fifth = nullptr;
        QVERIFY(loopUntil([&]() { return (fifth = findItem(table, QStringLiteral("biliPart5"))) != nullptr; }));
        QVERIFY(QMetaObject::invokeMethod(fifth, "toggle"));
        QMetaObject::invokeMethod(fifth, "clicked");
        QVERIFY(loopUntil([&]() { return table->property("selectedParts").toList() == QVariantList{3, 5}; }));
        QTest::qWait(150);
        shot(QStringLiteral("bilibili-parts-600x720.png"));

        const QList<DownerItem *> done = downloadLine(table, 0, 2);
        QCOMPARE(done.size(), 2);
        QStringList titles;
        for (DownerItem *item : done) {
            QCOMPARE(item->status(), QStringLiteral("downed"));
            titles << item->title();
            QString why;
            QVERIFY2(mergedWhole(item, &why), qPrintable(why));
        }
        titles.sort();
        QCOMPARE(titles, (QStringList{FakeBilibili::partsTitle() + QStringLiteral(" - P3 ") + FakeBilibili::partName(3),
                                      FakeBilibili::partsTitle() + QStringLiteral(" - P5 ") + FakeBilibili::partName(5)}));
        for (DownerItem *item : done)
            QVERIFY(item->sourceUrl().contains(item->title().contains(QLatin1String("P3")) ? QLatin1String("p=3") : QLatin1String("p=5")));
        leaveParsePage();
        stopUi();
        m_windowSize = QSize(1100, 720);
        startUi();
    }

    // A bangumi episode: no page asked, the season and the PGC player; merged.
    void bangumiEpisode()
    {
        QQuickItem *table = openLink(QStringLiteral("/bangumi/play/ep7002"));
        QVERIFY(table);
        QVERIFY(loopUntil([&]() { return variantCount(table) == 2; }));
        QCOMPARE(m_site->hits("/bangumi/play/ep7002"), 0);
        QCOMPARE(find(QStringLiteral("biliTitleText"))->property("text").toString(),
                 FakeBilibili::seasonTitle() + QStringLiteral(" 2 雨中的车站"));
        QCOMPARE(table->property("selectedParts").toList(), QVariantList{2});
        const QList<DownerItem *> done = downloadLine(table, 0, 1);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0)->title(), FakeBilibili::seasonTitle() + QStringLiteral(" - P2 2 雨中的车站"));
        QVERIFY(done.at(0)->sourceUrl().contains(QLatin1String("v=ep7002")));
        QString why;
        QVERIFY2(mergedWhole(done.at(0), &why), qPrintable(why));
        leaveParsePage();
    }

    // The base link refuses (a peer CDN's 404): the transfer tries the backup link.
    void backupLinkWhenTheBaseFails()
    {
        QQuickItem *table = openLink(QStringLiteral("/video/BVbackup/"));
        QVERIFY(table);
        QVERIFY(loopUntil([&]() { return variantCount(table) == 2; }));
        const int downing = m_controller->downingList()->count();
        const int downed = m_controller->downedList()->count();
        QQuickItem *line = nullptr;
        QVERIFY(loopUntil([&]() { return (line = findItem(table, QStringLiteral("biliVariant0"))) != nullptr; }));
        QMetaObject::invokeMethod(line, "click");
        // Settled: finished, or ended in error among the running tasks.
        QVERIFY(loopUntil([&]() {
            if (m_controller->downedList()->count() > downed)
                return true;
            for (int i = 0; i < m_controller->downingList()->count(); ++i)
                if (m_controller->downingList()->at(i)->status().contains(QLatin1String("error")))
                    return true;
            return false;
        }, 30000));
        QVERIFY(m_media.hits("/status/404") > 0);   // the base link was tried first
        QCOMPARE(m_controller->downedList()->count(), downed + 1);
        QString why;
        QVERIFY2(mergedWhole(m_controller->downedList()->at(0), &why), qPrintable(why));
        Q_UNUSED(downing);
        leaveParsePage();
    }

private:
    QTemporaryDir m_dir;
    FakeService m_service;
    MediaServer m_media;
    std::unique_ptr<FakeBilibili> m_site;
    std::unique_ptr<SettingsStore> m_store;
    // Made again on a restart: only what the secret store kept survives.
    std::unique_ptr<SecretStore> m_vault = std::make_unique<SecretStore>(QStringLiteral("velk_downloader_e2e_bilibili"));
    TestContext m_controller;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QSize m_windowSize{1100, 720};
};

QTEST_MAIN(TestEndToEndBilibili)
#include "tst_e2e_bilibili.moc"
