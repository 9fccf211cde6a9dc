#include "app/appconfig.h"
#include "app/lifecycle.h"
#include "app/settingsstore.h"
#include "app/translations.h"

#include <QTemporaryDir>
#include <QTest>

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void translationFallbackChain_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("own map") << "both" << "zh_CN" << "中文";
        QTest::newRow("same language, other country") << "both" << "zh_TW" << "中文";
        QTest::newRow("missing in chinese -> english") << "enOnly" << "zh_CN" << "english only";
        QTest::newRow("unknown locale -> english") << "both" << "fr_FR" << "english";
        QTest::newRow("missing everywhere -> key") << "nowhere" << "zh_CN" << "nowhere";
    }
    void translationFallbackChain()
    {
        QFETCH(QString, key);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        const Translations::Table table = {
            {QStringLiteral("zh_CN"), {{QStringLiteral("both"), QStringLiteral("中文")}}},
            {QStringLiteral("en_US"),
             {{QStringLiteral("both"), QStringLiteral("english")}, {QStringLiteral("enOnly"), QStringLiteral("english only")}}},
        };
        QCOMPARE(Translations::lookup(key, locale, table), text);
    }

    void connectTimeoutTexts()
    {
        const QString key = QStringLiteral("requestType.connectTimeout");
        QCOMPARE(Translations::lookup(key, QStringLiteral("zh_CN")), QStringLiteral("网络连接超时,请检查网络设置"));
        QCOMPARE(Translations::lookup(key, QStringLiteral("en_US")),
                 QStringLiteral("Network connection timeout, please check network settings"));
    }

    void localeChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("first start, zh_CN") << "" << "zh_CN" << "zh_CN";
        QTest::newRow("first start, zh_TW") << "" << "zh_TW" << "zh_CN";
        QTest::newRow("first start, zh_Hant_HK") << "" << "zh_Hant_HK" << "zh_CN";
        QTest::newRow("first start, de_DE") << "" << "de_DE" << "en_US";
        QTest::newRow("first start, ja_JP") << "" << "ja_JP" << "en_US";
        QTest::newRow("stored en wins over zh system") << "en_US" << "zh_CN" << "en_US";
        QTest::newRow("stored zh wins over en system") << "zh_CN" << "en_GB" << "zh_CN";
    }
    void localeChoice()
    {
        QFETCH(QString, stored);
        QFETCH(QString, system);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("s.ini"));
        {
            SettingsStore store(file);
            if (!stored.isEmpty())
                store.setValue(QStringLiteral("language"), stored);
            QCOMPARE(chooseLocale(store, QLocale(system)).name(), chosen);
        }
        // The choice is stored and survives a restart, whatever the system says then.
        SettingsStore reopened(file);
        QCOMPARE(reopened.value(QStringLiteral("language")), chosen);
        QCOMPARE(chooseLocale(reopened, QLocale(QStringLiteral("ko_KR"))).name(), chosen);
    }

    void lifecycleNames_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("hasWindow");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("name");
        QTest::newRow("active") << int(Qt::ApplicationActive) << true << true << "resumed";
        QTest::newRow("inactive, visible") << int(Qt::ApplicationInactive) << true << true << "inactive";
        QTest::newRow("minimised") << int(Qt::ApplicationInactive) << true << false << "paused";
        QTest::newRow("hidden state") << int(Qt::ApplicationHidden) << true << true << "paused";
        QTest::newRow("no window") << int(Qt::ApplicationActive) << false << false << "detached";
    }
    void lifecycleNames()
    {
        QFETCH(int, state);
        QFETCH(bool, hasWindow);
        QFETCH(bool, visible);
        QFETCH(QString, name);
        QCOMPARE(lifecycleStateName(Qt::ApplicationState(state), hasWindow, visible), name);
    }

    void installationFileOverridesDefaults()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("velk.ini"));
        const AppConfig defaults = AppConfig::load(file);   // no file: the build's values
        QCOMPARE(defaults.serviceBaseUrl, AppConfig::defaults().serviceBaseUrl);
        QVERIFY(!defaults.serviceBaseUrl.isEmpty());
        {
            QSettings ini(file, QSettings::IniFormat);
            ini.setValue(QStringLiteral("serviceBaseUrl"), QStringLiteral("https://velk.example.org"));
            ini.setValue(QStringLiteral("probeIntervalMs"), QStringLiteral("not a number"));
        }
        const AppConfig c = AppConfig::load(file);
        QCOMPARE(c.serviceBaseUrl, QStringLiteral("https://velk.example.org"));
        QCOMPARE(c.probeIntervalMs, defaults.probeIntervalMs);   // a bad value keeps the default
        QCOMPARE(c.probeUrl, defaults.probeUrl);
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
