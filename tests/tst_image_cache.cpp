// Network pictures through MCacheNetWorkImage: memory and disk cache, service-relative URLs,
// the placeholder and the error state.
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "loopbackserver.h"
#include "imagecache.h"
#include "uisetup.h"
#include "testcontext.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {
std::string pngBytes()
{
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}
} // namespace

class TestImageCache : public QObject
{
    Q_OBJECT

    // Loads one picture in a fresh engine (as a new start of the program would) and
    // returns the element's final status: 1 ready, 3 error.
    int load(const QString &url, TestContext *context = nullptr)
    {
        QQmlEngine engine;
        VelkUi::prepareEngine(engine, *(context ? context : &m_context)->context(), m_dir.filePath(QStringLiteral("cache")));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Velk\nMCacheNetWorkImage { width: 64; height: 36 }",
                          QUrl(QStringLiteral("qrc:/image_host.qml")));
        std::unique_ptr<QObject> item(component.create());
        if (!item) {
            qWarning() << component.errorString();
            return -1;
        }
        item->setProperty("url", url);
        const auto settled = [&item]() {
            const int s = item->property("status").toInt();
            return s == 1 || s == 3;
        };
        if (!QTest::qWaitFor(settled, 5000))
            return -2;
        return item->property("status").toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_server.http().Get("/thumb.png", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(pngBytes(), "image/png");
        });
        m_server.http().Get("/gone.png", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });
        QVERIFY(m_server.start());
        // Another host on this machine (not the service): a page's picture link pointing here
        // would make the program call a local service.
        m_local.http().Get("/thumb.png", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(pngBytes(), "image/png");
        });
        m_local.http().Get("/huge.bmp", [](const httplib::Request &, httplib::Response &res) {
            // A valid picture of 9.7 MB: over the cap.
            QImage image(1800, 1800, QImage::Format_RGB888);
            image.fill(Qt::blue);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "BMP");
            res.set_content(bytes.toStdString(), "image/bmp");
        });
        QVERIFY(m_local.start("127.0.0.2"));
        // Service-relative pictures resolve against the current context's service address.
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("settings.ini")));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(QStringLiteral("docs"));
        config.serviceBaseUrl = m_server.baseUrl();
        m_context = TestContext(config, *m_store, m_vault);
    }

    void secondStartIsServedFromDisk()
    {
        QCOMPARE(load(m_server.url(QStringLiteral("/thumb.png"))), 1);
        QCOMPARE(m_server.hits("/thumb.png"), 1);
        QCOMPARE(load(m_server.url(QStringLiteral("/thumb.png"))), 1);
        QCOMPARE(m_server.hits("/thumb.png"), 1);   // the disk cache answered
    }

    void serviceRelativePath()
    {
        QCOMPARE(load(QStringLiteral("/thumb.png")), 1);   // base URL + path, then cached
        QCOMPARE(m_server.hits("/thumb.png"), 1);
    }

    void failedPictureShowsError()
    {
        QCOMPARE(load(m_server.url(QStringLiteral("/gone.png"))), 3);
    }

    // Picture links follow the engine's rule: nothing on this machine or the local network
    // but the service's own origin, unless the installation allows local hosts; a picture
    // over the size cap is dropped.
    void localPicturesRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowLocal");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("hits");
        QTest::newRow("loopback, not the service") << "/thumb.png" << false << 3 << 0;
        QTest::newRow("loopback allowed") << "/thumb.png" << true << 1 << 1;
        QTest::newRow("too large") << "/huge.bmp" << true << 3 << 1;
    }
    void localPicturesRefused()
    {
        QFETCH(QString, path);
        QFETCH(bool, allowLocal);
        QFETCH(int, status);
        QFETCH(int, hits);
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(QStringLiteral("docs"));
        config.serviceBaseUrl = m_server.baseUrl();
        TestContext context(config, *m_store, m_vault, allowLocal);
        const int before = m_local.hits(path.toStdString());
        QCOMPARE(load(m_local.url(path), &context), status);
        QCOMPARE(m_local.hits(path.toStdString()) - before, hits);
    }

    // Links that are not the web's are not fetched at all.
    void otherSchemesRefused()
    {
        QCOMPARE(ImageCacheFactory::allowed(QUrl(QStringLiteral("ftp://example.org/a.png")), {}), false);
        QCOMPARE(ImageCacheFactory::allowed(QUrl(QStringLiteral("https://example.org/a.png")), {}), true);
        QCOMPARE(ImageCacheFactory::allowed(QUrl(QStringLiteral("http://[::1]:8917/a.png")), {}), false);
        QCOMPARE(ImageCacheFactory::allowed(QUrl(QStringLiteral("http://192.168.1.2/a.png")), {}), false);
        ImageCacheFactory::Rules service;
        service.trustedOrigin = QUrl(QStringLiteral("http://127.0.0.1:8917"));
        QCOMPARE(ImageCacheFactory::allowed(QUrl(QStringLiteral("http://127.0.0.1:8917/img/a.png")), service), true);
        QCOMPARE(ImageCacheFactory::allowed(QUrl(QStringLiteral("http://127.0.0.1:8918/img/a.png")), service), false);
        QCOMPARE(ImageCacheFactory::allowed(QUrl(QStringLiteral("https://127.0.0.1:8917/img/a.png")), service), false);
    }

private:
    QTemporaryDir m_dir;
    LoopbackServer m_server;
    LoopbackServer m_local;
    std::unique_ptr<SettingsStore> m_store;
    SecretStore m_vault{QStringLiteral("velk_downloader_test_image_cache")};
    TestContext m_context;
};

QTEST_MAIN(TestImageCache)
#include "tst_image_cache.moc"
