#include "uisetup.h"

#include "app/translations.h"
#include "context/appcontext.h"
#include "imagecache.h"
#include "uiutil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QQmlEngine>

namespace VelkUi {

void installFonts()
{
    const QStringList chain = {
        QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("sans-serif"),      QStringLiteral("system-ui"),
    };
    QFont::insertSubstitutions(QStringLiteral("wendao"), chain);
    QFont::insertSubstitutions(QStringLiteral("douyin"), chain);
}

bool installQtTranslations(const QLocale &locale)
{
    // Once per process: the translators stay installed for the life of the application.
    static bool done = false;
    static bool found = false;
    if (done)
        return found;
    done = true;
    auto *app = QCoreApplication::instance();
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalog : {"qtbase", "qtdeclarative"}) {
        auto *translator = new QTranslator(app);
        if (translator->load(locale, QString::fromLatin1(catalog), QStringLiteral("_"), dir)) {
            QCoreApplication::installTranslator(translator);
            found = found || qstrcmp(catalog, "qtbase") == 0;
        } else {
            delete translator;   // English, or the translations are not installed
        }
    }
    return found;
}

void prepareEngine(QQmlEngine &engine, AppContext &context, const QString &cacheDir)
{
    context.attach(engine);
    installQtTranslations(QLocale());
    UiUtil::installEnterClicksButtons();
    // Qt 6.4 does not search the resource root for modules by itself.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The engine takes the factory but does not delete it; it lives as long as the engine.
    ImageCacheFactory::Rules rules;
    rules.allowLocalHosts = context.config().allowLocalMediaHosts;
    rules.trustedOrigin = QUrl(context.config().serviceBaseUrl);
    auto *factory = new ImageCacheFactory(cacheDir, rules);
    engine.setNetworkAccessManagerFactory(factory);
    QObject::connect(&engine, &QObject::destroyed, [factory]() { delete factory; });
}

namespace {
class LocaleFollower : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
            Translations::setCurrentLocale(QLocale::system().name());
        return false;
    }
};
} // namespace

void followSystemLocale()
{
    auto *app = QCoreApplication::instance();
    app->installEventFilter(new LocaleFollower(app));
}

} // namespace VelkUi
