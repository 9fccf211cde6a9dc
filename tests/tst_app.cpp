/*
 * Checks parts of the application that need no window: the lookup of translations, the choice of
 * language, lifecycle names, log categories and the reading of velk.ini. Most tests come in pairs,
 * where a function ending in _data supplies the rows and the one of the same name fetches the
 * columns and compares the result. Settings and ini files live in a temporary directory made by
 * the test itself, so nothing on disk passes from one test to the next. Log filter rules do apply
 * to the whole process, so the test that changes them has to restore the defaults before it can
 * fail.
 */
#include "app/appconfig.h"
#include "app/baselog.h"
#include "app/lifecycle.h"
#include "app/settingsstore.h"
#include "app/translations.h"
#include "context/corelog.h"
#include "download/enginelog.h"
#include "net/netlog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    // The rows go down the chain one step at a time: the locale's own map, a map of the same
    // language for another country, the English map, and at last the key itself. With "enOnly" and
    // zh_CN, for example, the Chinese map exists but lacks the key, so the English text is used.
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
        // A small table of its own is passed in, so the rows test the order of the fallbacks and
        // do not change with the application's real texts.
        const Translations::Table table = {
            {QStringLiteral("zh_CN"), {{QStringLiteral("both"), QStringLiteral("中文")}}},
            {QStringLiteral("en_US"),
             {{QStringLiteral("both"), QStringLiteral("english")}, {QStringLiteral("enOnly"), QStringLiteral("english only")}}},
        };
        QCOMPARE(Translations::lookup(key, locale, table), text);
    }

    // Without a table argument lookup() uses the application's own texts, so this pins the exact
    // wording in both languages.
    void connectTimeoutTexts()
    {
        const QString key = QStringLiteral("requestType.connectTimeout");
        QCOMPARE(Translations::lookup(key, QStringLiteral("zh_CN")), QStringLiteral("网络连接超时,请检查网络设置"));
        QCOMPARE(Translations::lookup(key, QStringLiteral("en_US")),
                 QStringLiteral("Network connection timeout, please check network settings"));
    }

    // An empty stored value stands for a first start. Then each Chinese system locale listed,
    // whatever its country or script, gives zh_CN, and the others give en_US. A stored choice wins
    // over the system in both directions.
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
            // The block ends this store's life before the file is opened again below, so the
            // second half of the test works with a new store, as after a restart.
            SettingsStore store(file);
            // For a first start the key is left out altogether, not written as an empty text.
            if (!stored.isEmpty())
                store.setValue(QStringLiteral("language"), stored);
            QCOMPARE(chooseLocale(store, QLocale(system)).name(), chosen);
        }
        // The choice is stored and survives a restart, whatever the system says then.
        SettingsStore reopened(file);
        QCOMPARE(reopened.value(QStringLiteral("language")), chosen);
        // Korean as the system language would lead to en_US on a first start, so the rows that
        // expect zh_CN show that the stored choice is what decides.
        QCOMPARE(chooseLocale(reopened, QLocale(QStringLiteral("ko_KR"))).name(), chosen);
    }

    // The rows settle which input wins. Without a window the name is "detached" even if the
    // application is active; a hidden state gives "paused" even if the window counts as visible;
    // and an inactive application is "inactive" or "paused" depending on that visibility.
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
        // The state travels through the table as an int and is turned back into the enum here.
        QCOMPARE(lifecycleStateName(Qt::ApplicationState(state), hasWindow, visible), name);
    }

    // The names the README documents; a user turns each on by name. Debug lines start off,
    // information and warnings on.
    void logCategoriesAndDefaults()
    {
        // Rules from the environment override the defaults, so with them set the test would judge
        // the user's settings. It is skipped, not failed.
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            QSKIP("QT_LOGGING_RULES is set: the defaults cannot be seen");
        const QList<std::pair<const QLoggingCategory *, const char *>> categories{
            {&lcNet(), "velk.net"},
            {&lcBase(), "velk.base"},
            {&lcPlatform(), "velk.base.platform"},
            {&lcEngine(), "velk.engine"},
            {&lcFfmpeg(), "velk.engine.ffmpeg"},
            {&lcStore(), "velk.engine.store"},
            {&lcCore(), "velk.core"},
            {&lcRequest(), "velk.core.api"},
            {&lcQueue(), "velk.core.queue"},
            {&lcUpdate(), "velk.core.update"},
            {&lcIntake(), "velk.core.intake"},
            {&lcBilibili(), "velk.core.bilibili"},
            {&lcDouyin(), "velk.core.douyin"},
            {&lcTelegram(), "velk.core.telegram"},
        };
        for (const auto &[category, name] : categories) {
            QCOMPARE(category->categoryName(), name);
            // The category's name is given as the message, because inside a loop the failing line
            // alone would not tell which category was wrong.
            QVERIFY2(!category->isDebugEnabled(), name);
            QVERIFY2(category->isInfoEnabled(), name);
            QVERIFY2(category->isWarningEnabled(), name);
        }
    }

    // velk.ini's logRules, written by hand the way QT_LOGGING_RULES is.
    void iniLogRulesSwitchCategories_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("commas") << QByteArray("logRules=velk.engine.debug=true,velk.core.telegram.debug=true");
        QTest::newRow("quoted semicolons, spaced")
            << QByteArray("logRules=\"velk.engine.debug = true; velk.core.telegram.debug=true;\"");
        // The wildcard turns on debug lines for all categories under velk, and the later rule
        // takes velk.net out again. The order matters, since the last matching rule wins.
        QTest::newRow("wildcard, one off") << QByteArray("logRules=velk.*.debug=true, velk.net.debug=false");
    }

    // All rows must lead to the same result: debug lines on for the engine and telegram categories
    // but off for velk.net, which the first two rows never mention.
    void iniLogRulesSwitchCategories()
    {
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("velk.ini"));
        {
            QFile ini(file);
            // Written as plain bytes and not through QSettings, which would apply its own quoting;
            // this way the parser sees the line just as a user typed it.
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("serviceBaseUrl=https://velk.example.org\n" + line + "\nprobeIntervalMs=7000\n");
        }
        const AppConfig c = AppConfig::load(file);
        QCOMPARE(c.probeIntervalMs, 7000);   // the lines after it are still read
        Logging::applyRules(c.logRules);
        // All states are read first, then the rules are reset, and only then are the results
        // verified. A failing QVERIFY leaves the function at once, so verifying earlier could
        // leave the changed rules active for the tests that follow.
        const bool engine = lcEngine().isDebugEnabled(), telegram = lcTelegram().isDebugEnabled(),
                   net = lcNet().isDebugEnabled(), telegramWarnings = lcTelegram().isWarningEnabled();
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(engine);
        QVERIFY(telegram);
        QVERIFY(!net);
        QVERIFY(telegramWarnings);
        QVERIFY(!lcEngine().isDebugEnabled());   // back to the default
    }

    void installationFileOverridesDefaults()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("velk.ini"));
        const AppConfig defaults = AppConfig::load(file);   // no file: the build's values
        QCOMPARE(defaults.serviceBaseUrl, AppConfig::defaults().serviceBaseUrl);
        QVERIFY(!defaults.serviceBaseUrl.isEmpty());
        {
            // The block matters: QSettings writes the file at the latest when it is destroyed, so
            // the values are on disk before load() reads them.
            QSettings ini(file, QSettings::IniFormat);
            ini.setValue(QStringLiteral("serviceBaseUrl"), QStringLiteral("https://velk.example.org"));
            // Each key falls back on its own: this unusable number is ignored, while the address
            // from the same file is still taken. A key that is missing from the file, such as the
            // probe address, keeps its default too.
            ini.setValue(QStringLiteral("probeIntervalMs"), QStringLiteral("not a number"));
        }
        const AppConfig c = AppConfig::load(file);
        QCOMPARE(c.serviceBaseUrl, QStringLiteral("https://velk.example.org"));
        QCOMPARE(c.probeIntervalMs, defaults.probeIntervalMs);   // a bad value keeps the default
        QCOMPARE(c.probeUrl, defaults.probeUrl);
    }
};

// Only a QCoreApplication is created, so these tests run without a display.
QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
