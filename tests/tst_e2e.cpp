// The whole road through the real QML screens, headless: sign in, paste a share text, get
// the service's result card, start the local download, watch it in the download manager,
// and find it in the history after a restart. Against the fake service once each for a
// plain file, a video+audio pair muxed by FFmpeg and an HLS playlist; built a second time
// (VELK_SERVICE_EXE) against the real velk_service, registering through the dialogs.
#include "api/serviceclient.h"
#include "app/appconfig.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "download/downeritem.h"
#include "fakeservice.h"
#include "mediaserver.h"
#ifdef VELK_SERVICE_EXE
#include "serviceprocess.h"
#endif
#include "uisetup.h"
#include "velk.pb.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {
QByteArray searchReply(const QString &title, const QString &downloadUrl)
{
    proto::VelkSearch item;
    item.set_platform("other");
    item.set_id("e2e-" + title.toStdString());
    item.set_title(title.toStdString());
    item.set_size(123456);
    item.set_duration(5);
    item.set_width(160);
    item.set_height(120);
    item.set_downloadurl(downloadUrl.toStdString());
    // As the service answers: two streams joined by "|||" come with merge set.
    item.set_merge(downloadUrl.contains(QLatin1String("|||")));
    item.set_sourceurl("https://example.org/watch/" + title.toStdString());
    proto::VelkSearchList list;
    *list.add_data() = item;
    proto::ResultMsg msg;
    msg.set_code(0);
    msg.set_data(list.SerializeAsString());
    return QByteArray::fromStdString(msg.SerializeAsString());
}

void click(QObject *button)
{
    QVERIFY2(button, "button not found");
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
}
} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

    TestContext makeController()
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(QStringLiteral("Documents"));
        config.serviceBaseUrl = m_service.baseUrl();
        auto c = TestContext(config, *m_store, m_vault);
        c->setUpdateHooks({.exitApp = [](int) {}, .retryDelayMs = 10, .statusClearMs = 10});
        return c;
    }

    template<typename T = QObject>
    T *find(const QString &name) const
    {
        return m_window ? m_window->findChild<T *>(name) : nullptr;
    }

    // The card sits in the popup's focus scope; the popup is the first owner that closes.
    void closeCard(QObject *card) const
    {
        QObject *popup = card->parent();
        while (popup && popup->metaObject()->indexOfMethod("close()") < 0)
            popup = popup->parent();
        QVERIFY(popup);
        QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(!find(QStringLiteral("searchResultScreen")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
#ifdef VELK_SERVICE_EXE
        QVERIFY(m_service.ok());
#else
        QVERIFY(m_service.start());
        m_service.answerJson("/api/checkUpdate", FakeService::envelope(0));
#endif
        QVERIFY(m_media.start());
        QVERIFY(TestMedia::get().ok);
        QCoro::waitFor(m_vault.remove(SecretStore::Token));   // signed out at the start, whatever an earlier run left
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("settings.ini")));
        m_store->setValue(QStringLiteral("downloadFolder"), m_dir.filePath(QStringLiteral("Downloads")));
        m_controller = makeController();
        VelkUi::installFonts();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        VelkUi::prepareEngine(*m_engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        m_engine->load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
        m_controller->start();   // as main does once the window is loaded
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
        QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("homeScreen")), 5000);
    }

    void cleanupTestCase()
    {
        m_engine.reset();
    }

    // Signed out, "本地下载" on a result card opens the window's sign-in dialog, saying why,
    // and queues nothing; closed without a sign-in, the request is dropped; signed in
    // through the dialog, it is queued once and downloads. The card shows the service's
    // result.
    void signedOutDownloadAsksForSignIn()
    {
#ifdef VELK_SERVICE_EXE
        QSKIP("the real service resolves links for signed-in users only");
#else
        const QString title = QStringLiteral("e2e signed out");
        m_service.answer("/api/search",
                         {200, searchReply(title, m_media.url(QStringLiteral("/bytes/1000"))), "application/x-protobuf"});
        find(QStringLiteral("linkField"))->setProperty("text", QStringLiteral("https://example.org/watch/1"));
        click(find(QStringLiteral("parseButton")));
        QObject *card = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((card = find(QStringLiteral("searchResultScreen"))), 20000);
        QCOMPARE(card->findChild<QObject *>(QStringLiteral("addressText"))->property("text").toString(),
                 QStringLiteral("https://example.org/watch/") + title);   // the result's link
        auto openDialog = [&]() -> QObject * {
            click(card->findChild<QObject *>(QStringLiteral("localDownButton")));
            QObject *dialog = nullptr;
            [&]() { QTRY_VERIFY((dialog = find(QStringLiteral("loginDialog")))); }();
            return dialog;
        };
        QObject *dialog = openDialog();
        QVERIFY(dialog);
        auto *reason = dialog->findChild<QQuickItem *>(QStringLiteral("loginReason"));
        QVERIFY(reason);
        QVERIFY(reason->isVisible());
        QCOMPARE(reason->property("text").toString(), QStringLiteral("下载需要先登录，登录后会自动加入下载队列"));
        QTest::qWait(100);
        QCOMPARE(m_controller->downingList()->count() + m_controller->downedList()->count(), 0);
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!find(QStringLiteral("loginDialog")));
        QTest::qWait(100);
        QCOMPARE(m_controller->downingList()->count() + m_controller->downedList()->count(), 0);

        // Again, and this time the user signs in.
        dialog = openDialog();
        QVERIFY(dialog);
        m_service.answerJson("/api/login", FakeService::envelope(0, QStringLiteral("tok-signed-out")));
        dialog->findChild<QObject *>(QStringLiteral("emailInput"))->setProperty("text", QStringLiteral("late@example.com"));
        dialog->findChild<QObject *>(QStringLiteral("passwordInput"))->setProperty("text", QStringLiteral("secret1"));
        click(dialog->findChild<QObject *>(QStringLiteral("loginButton")));
        QTRY_VERIFY(!find(QStringLiteral("loginDialog")));
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->downedList()->count(), 1, 10000);
        QTest::qWait(100);
        QCOMPARE(m_controller->downingList()->count() + m_controller->downedList()->count(), 1);
        QVERIFY(m_controller->downedList()->at(0)->title().startsWith(title));
        closeCard(card);

        // Signed out again for the sign-in below.
        m_service.answerJson("/api/logout", FakeService::envelope(0));
        m_controller->requestLogout();
        QTRY_VERIFY(m_controller->token().isEmpty());
#endif
    }

    void signIn()
    {
        QObject *account = find(QStringLiteral("accountButton"));
        QCOMPARE(account->property("text").toString(), QStringLiteral("登录"));
        click(account);
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = find(QStringLiteral("loginDialog"))));
#ifdef VELK_SERVICE_EXE
        // A new account: "注册" in the sign-in dialog, then the registration dialog.
        click(dialog->findChild<QObject *>(QStringLiteral("toRegisterButton")));
        QTRY_VERIFY((dialog = find(QStringLiteral("registerDialog"))));
        const QString submit = QStringLiteral("registerButton");
#else
        m_service.answerJson("/api/login", FakeService::envelope(0, QStringLiteral("tok-e2e")));
        const QString submit = QStringLiteral("loginButton");
#endif
        dialog->findChild<QObject *>(QStringLiteral("emailInput"))->setProperty("text", QStringLiteral(" viewer@example.com "));
        dialog->findChild<QObject *>(QStringLiteral("passwordInput"))->setProperty("text", QStringLiteral("secret1"));
        click(dialog->findChild<QObject *>(submit));
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->token().isEmpty(), 10000);
#ifndef VELK_SERVICE_EXE
        QCOMPARE(m_controller->token(), QStringLiteral("tok-e2e"));
#endif
        QTRY_VERIFY(!find(QStringLiteral("loginDialog")) && !find(QStringLiteral("registerDialog")));
        QCOMPARE(account->property("text").toString(), QStringLiteral("vie***@example.com"));
    }

    void pasteSearchDownload_data()
    {
        QTest::addColumn<QString>("source");
#ifdef VELK_SERVICE_EXE
        // The service looks at the link itself: a video file by its content type.
        QTest::newRow("direct") << "/open/video.mp4";
#else
        QTest::newRow("direct") << "/slow/600000";
        QTest::newRow("two streams") << "/open/video.mp4|||/open/audio.m4a";
        QTest::newRow("hls") << "/hls/video.mp4/index.m3u8";
#endif
    }
    void pasteSearchDownload()
    {
        QFETCH(QString, source);
        QString downloadUrl;
        for (const QString &part : source.split(QStringLiteral("|||")))
            downloadUrl += (downloadUrl.isEmpty() ? QString() : QStringLiteral("|||")) + m_media.url(part);
        const int finishedBefore = m_controller->downedList()->count();
#ifdef VELK_SERVICE_EXE
        const QString title = QStringLiteral("video");   // the service names it after the file
        const QString link = downloadUrl;
#else
        const QString title = QStringLiteral("e2e %1").arg(QString::fromLatin1(QTest::currentDataTag()));
        const QString link = QStringLiteral("https://example.org/watch/%1").arg(title);
        m_service.answer("/api/search", {200, searchReply(title, downloadUrl), "application/x-protobuf"});
#endif

        // A share text with the link inside; the field is trimmed and the link found.
        QObject *field = find(QStringLiteral("linkField"));
        field->setProperty("text", QStringLiteral("  快来看 %1 复制打开  ").arg(link));
        click(find(QStringLiteral("parseButton")));
        QObject *card = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((card = find(QStringLiteral("searchResultScreen"))), 20000);
#ifndef VELK_SERVICE_EXE
        const auto sent = m_service.received("/api/search");
        QVERIFY(sent.last().body.contains("\"content\":\"https://example.org/watch/e2e"));
        QCOMPARE(sent.last().token, std::optional<QByteArray>("tok-e2e"));
#endif
        click(card->findChild<QObject *>(QStringLiteral("localDownButton")));

        // The manager page from "历史": the running row, then the finished one.
        click(find(QStringLiteral("historyButton")));
        QQuickItem *downing = nullptr;
        QTRY_VERIFY((downing = find<QQuickItem>(QStringLiteral("downingView"))));
        QQuickItem *downed = find<QQuickItem>(QStringLiteral("downedView"));
        QTRY_VERIFY_WITH_TIMEOUT(downing->property("count").toInt() == 1
                                     || downed->property("count").toInt() == finishedBefore + 1,
                                 10000);
        if (source.startsWith(QLatin1String("/slow"))) {
            // Slow enough to be seen running, with its live status.
            DownerItem *running = m_controller->downingList()->at(0);
            QVERIFY(running);
            QTRY_VERIFY(running->downSize() > 0);
            QCOMPARE(running->status(), QStringLiteral("downing"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(downed->property("count").toInt(), finishedBefore + 1, 30000);
        QCOMPARE(downing->property("count").toInt(), 0);
        DownerItem *done = m_controller->downedList()->at(0);
        QVERIFY2(done->title().startsWith(title), qPrintable(done->title()));
        QCOMPARE(done->status(), QStringLiteral("downed"));
        QVERIFY(QFileInfo(QDir(done->savePath()).filePath(done->fileName())).size() > 0);
        QTRY_VERIFY(done->id() > 0);   // stored

        // Back to the home page for the next link.
        QMetaObject::invokeMethod(m_window, "back");
        QTRY_VERIFY(!find(QStringLiteral("downerScreen")));
        closeCard(card);
    }

    void historySurvivesRestart()
    {
        QList<std::tuple<QString, qint64, bool, QString>> before;
        for (DownerItem *item : m_controller->downedList()->items())
            before.append({item->title(), item->dataSize(), item->endTaskTimestamp().has_value(), item->platform()});
        const int runs = int(before.size());
#ifdef VELK_SERVICE_EXE
        QCOMPARE(runs, 1);
#else
        QCOMPARE(runs, 4);   // the three above and the one queued after the sign-in
#endif
        m_engine.reset();
        m_window = nullptr;
        m_controller.reset();

        auto restarted = makeController();
        restarted->startInitDownloadConfig();
        QTRY_COMPARE(restarted->downedList()->count(), runs);
        for (int i = 0; i < runs; ++i) {
            DownerItem *item = restarted->downedList()->at(i);
            QCOMPARE(item->title(), std::get<0>(before[i]));
            QCOMPARE(item->dataSize(), std::get<1>(before[i]));
            QCOMPARE(item->endTaskTimestamp().has_value(), std::get<2>(before[i]));
            QCOMPARE(item->platform(), std::get<3>(before[i]));
        }
#ifndef VELK_SERVICE_EXE
        QCOMPARE(restarted->downedList()->at(2)->title(), QStringLiteral("e2e direct"));
        QVERIFY(restarted->downedList()->at(2)->dataSize() == 600000);
        QVERIFY(!restarted->downedList()->at(0)->endTaskTimestamp().has_value());   // HLS keeps no end time
#else
        QVERIFY(restarted->downedList()->at(0)->endTaskTimestamp().has_value());
#endif
    }

private:
    QTemporaryDir m_dir;
#ifdef VELK_SERVICE_EXE
    ServiceProcess m_service{{QStringLiteral("--allow-local-links")}};
#else
    FakeService m_service;
#endif
    MediaServer m_media;
    std::unique_ptr<SettingsStore> m_store;
#ifdef VELK_SERVICE_EXE
    SecretStore m_vault{QStringLiteral("velk_downloader_e2e_service")};
#else
    SecretStore m_vault{QStringLiteral("velk_downloader_e2e")};
#endif
    TestContext m_controller;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
