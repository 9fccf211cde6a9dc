// Network pictures through MCacheNetWorkImage: memory and disk cache, service-relative URLs,
// the placeholder and the error state.
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "loopbackserver.h"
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
    int load(const QString &url)
    {
        QQmlEngine engine;
        VelkUi::prepareEngine(engine, *m_context.context(), m_dir.filePath(QStringLiteral("cache")));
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

private:
    QTemporaryDir m_dir;
    LoopbackServer m_server;
    std::unique_ptr<SettingsStore> m_store;
    SecretStore m_vault{QStringLiteral("velk_downloader_test_image_cache")};
    TestContext m_context;
};

QTEST_MAIN(TestImageCache)
#include "tst_image_cache.moc"
