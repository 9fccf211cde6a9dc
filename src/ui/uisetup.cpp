#include "uisetup.h"

#include "app/translations.h"
#include "imagecache.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QLocale>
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

void prepareEngine(QQmlEngine &engine, const QString &cacheDir)
{
    // Qt 6.4 does not search the resource root for modules by itself.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The engine takes the factory but does not delete it; it lives as long as the engine.
    auto *factory = new ImageCacheFactory(cacheDir);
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
