// Loads every screen and component offscreen; any QML warning fails the test.
#include "app/appconfig.h"
#include "app/navigator.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "mediaserver.h"
#include "screens/accountdialogs.h"
#include "screens/homescreenstate.h"
#include "lifecycleobserver.h"
#include "uisetup.h"
#include "testcontext.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QImage>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <tuple>

// Builds the program's QML in fresh engines tied to an application context and fails when Qt
// reports a warning meanwhile. A message handler installed at the end of the set-up gathers
// warnings into one global list; the loading tests clear it, build their objects, let the event
// loop run, destroy what they hosted and then require the list to be empty. Other tests compare
// the objects QML sees with those of the context, drive the main window through closing and
// downloading, or scan the QML sources as text. The controller, settings store and download folder
// are shared by the tests, so what one changes there the next one sees. main() has a second role:
// started with a special argument, it is the child process that one test expects to die.
Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

namespace {
// QML source with its comments removed and its string literals emptied (their quotes kept),
// line breaks kept: braces and words inside them no longer count.
QString withoutCommentsAndStrings(const QString &source)
{
    // A small scanner with no state beyond the index: at each position it decides whether a
    // comment, a string or plain code starts there. For example, Text { text: "a}" } keeps its
    // outer braces but comes out as Text { text: "" }.
    QString out;
    out.reserve(source.size());
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        const QChar next = i + 1 < source.size() ? source.at(i + 1) : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            while (i < source.size() && source.at(i) != QLatin1Char('\n'))
                ++i;
            // The loop above stopped on the line break and the for's own step passes over it, so
            // it is put back by hand; without it the line numbers reported later would be too
            // small.
            out += QLatin1Char('\n');
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            for (i += 2; i + 1 < source.size() && !(source.at(i) == QLatin1Char('*') && source.at(i + 1) == QLatin1Char('/')); ++i)
                if (source.at(i) == QLatin1Char('\n'))
                    out += QLatin1Char('\n');
            // The loop ended on the closing star; this moves to the slash, and the for's step
            // moves past it.
            ++i;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`')) {
            out += c;
            // A backslash takes the next character with it, so "a\"b" ends at its last quote and
            // not at the escaped one. The other two kinds of quote are ordinary characters until c
            // comes again.
            for (++i; i < source.size() && source.at(i) != c; ++i)
                if (source.at(i) == QLatin1Char('\\'))
                    ++i;
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// Shared by the whole process and never emptied by the handler, so a test that checks it must
// clear it first or it answers for earlier tests.
QStringList g_warnings;
// The handler that was in place before collect: messages are passed on to it, and
// cleanupTestCase() puts it back.
QtMessageHandler g_previous = nullptr;

// Records warnings and worse, then hands the message on whatever its type, so the test log still
// shows everything, debug output and ignored platform noise included.
void collect(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // The offscreen platform cannot pass size hints on; that is the platform, not our QML.
    const bool platformNoise = msg.contains(QLatin1String("does not support propagateSizeHints"));
    if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !platformNoise)
        g_warnings << msg;
    // Null until qInstallMessageHandler() has returned in initTestCase(), hence the check.
    if (g_previous)
        g_previous(type, ctx, msg);
}
} // namespace

// QTest runs the private slots in the order they are declared, on this one object. Engines are
// made inside the tests, while the controller lives from initTestCase() to the end; a test that
// needs to end a controller's queue or compare two contexts makes its own.
class TestQmlSmoke : public QObject
{
    Q_OBJECT

    // A window of the given content, made the way the program's own frame is.
    static std::unique_ptr<QObject> hostWindow(QQmlEngine &engine, const QByteArray &content)
    {
        // The source is compiled from memory. The content is pasted between the window's braces,
        // so it must be valid as members of an ApplicationWindow, and the URL, which names no real
        // file, is what warnings about it will show.
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Velk\nimport Velk.Core\n"
                          "ApplicationWindow { width: 800; height: 600; visible: true\n"
                              + content + "}\n",
                          QUrl(QStringLiteral("qrc:/smoke_host.qml")));
        std::unique_ptr<QObject> root(component.create());
        // The error is sent as a warning on purpose: it passes through collect into g_warnings,
        // where callers that get null find the reason to print.
        if (!root)
            qWarning().noquote() << component.errorString();
        return root;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("settings.ini")));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        // The tests count on no service answering here: the update check has to fail for its
        // status text to appear.
        config.serviceBaseUrl = QStringLiteral("http://127.0.0.1:9");
        m_controller = TestContext(config, *m_store, m_vault);
        // An exit asked for through the hook does nothing, so a failed update check cannot end the
        // test run. The 10 ms delays replace waits that would slow the tests.
        m_controller->setUpdateHooks({.exitApp = [](int) {}, .retryDelayMs = 10, .statusClearMs = 10});
        VelkUi::installFonts();
        // The user's language is Chinese: Qt's own dialogs must speak it too.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        // QLocale() yields the default set just above, so the order of these two lines matters;
        // the other way round the machine's own language would be looked up.
        QVERIFY2(VelkUi::installQtTranslations(QLocale()), "Qt's Chinese translations are not installed");
        // Non-Latin letters, a space and a # in one name: code that pastes the path into a URL
        // without encoding it would lose everything from the # on, and folderPickerOpens() would
        // see a different folder.
        m_folder = m_dir.filePath(QStringLiteral("下载 #1"));
        QVERIFY(QDir().mkpath(m_folder));
        m_controller->setDownloadFolder(m_folder);
        // Installed last, so messages of the set-up itself are not collected.
        g_previous = qInstallMessageHandler(collect);
    }

    void cleanupTestCase()
    {
        // The controller and the store are destroyed after this, when the test object goes in
        // main(); their messages then no longer reach g_warnings.
        qInstallMessageHandler(g_previous);
    }

    void loadsWithoutWarnings_data()
    {
        QTest::addColumn<QString>("file");
        // Paths are relative to qrc:/Velk/qml/ and serve as row names too. The list is kept by
        // hand: a new component is not loaded here until it is added, unlike in
        // everyTextIsPlain(), which walks the resources.
        for (const char *f : {"components/CubeGrid.qml", "components/TitleBar.qml", "components/Icon.qml",
                              "components/PubBottomBar.qml", "components/MCacheNetWorkImage.qml",
                              "components/ToastHost.qml", "components/LoadingOverlay.qml", "components/ShimmerText.qml",
                              "components/DialogButton.qml", "components/ResizeGrips.qml",
                              "screens/DownerScreen.qml", "screens/PubUrlParseScreen.qml", "screens/SearchResultScreen.qml",
                              "screens/WelcomeScreen.qml", "screens/HomeScreen.qml", "screens/FeedbackScreen.qml",
                              "components/AccountField.qml", "screens/TelegramScreen.qml",
                              "components/TgQrLogin.qml", "components/TgChannelIcon.qml",
                              "components/DouyinResultTable.qml", "components/BilibiliResultTable.qml",
                              "components/BiliLoginDialog.qml", "components/FolderPicker.qml",
                              "components/FocusFrame.qml"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }

    void loadsWithoutWarnings()
    {
        QFETCH(QString, file);
        g_warnings.clear();
        QQmlApplicationEngine engine;
        // The engine is new for each row but the context is the shared one, so a file sees
        // whatever state the controller has by now.
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        // Each file is hosted in a window, as in the program.
        std::unique_ptr<QObject> root = hostWindow(engine, "  function back() {}\n function replaceRoute(n) {}\n"
                                                           "  function layoutWindow(w, h, a, b) {}\n"
                                                           "  Loader { objectName: \"loader\"; anchors.fill: parent; "
                                                           "source: \"qrc:/Velk/qml/"
                                                               + file.toUtf8() + "\" }\n");
        // Null means that the host window itself did not compile. A broken file under test leaves
        // the host intact and shows in the loader's status instead.
        QVERIFY(root);
        auto *loader = root->findChild<QQuickItem *>(QStringLiteral("loader"));
        QVERIFY(loader);
        // Waits for the loader to leave Loading rather than to reach Ready, so a file with an
        // error fails on the next line at once, with its status, and not after a timeout.
        QTRY_VERIFY(loader->property("status").toInt() != 2);   // Loader.Loading
        QCOMPARE(loader->property("status").toInt(), 1);          // Loader.Ready
        QTest::qWait(300);   // bindings, timers and first frames settle
        // Destroyed before the check, so warnings from bindings that run while the objects are
        // torn down count as well.
        root.reset();
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }

    // Every Text and Label of the screens and components states its format as plain text:
    // titles, names, captions, messages and reasons come from outside, and the default
    // (AutoText) would render markup in them, loading the pictures an <img> names. Read from
    // the program's own resources, so a new file or a new Text is checked too.
    void everyTextIsPlain()
    {
        // Gathers all offending places before failing, so one run names them all.
        QStringList missing;
        int texts = 0;
        QDirIterator files(QStringLiteral(":/Velk/qml"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
        // The lookbehind refuses a letter, digit, underscore or dot before the name: ShimmerText {
        // is not taken for a Text, and neither is a qualified X.Text {. The brace keeps uses such
        // as Text.PlainText out.
        static const QRegularExpression opening(QStringLiteral("(?<![\\w.])(Text|Label)\\s*\\{"));
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Must come before the search: a brace inside a string would upset the depth count
            // below, and a Text { in a comment would be counted as an object.
            const QString source = withoutCommentsAndStrings(QString::fromUtf8(file.readAll()));
            for (auto it = opening.globalMatch(source); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                ++texts;
                // The object's own lines: what lies at depth one of its braces.
                QString own;
                // The match ended just after the opening brace, so the walk starts inside the
                // object and ends when its own closing brace brings the depth to zero.
                int depth = 1;
                for (qsizetype i = m.capturedEnd(); i < source.size() && depth > 0; ++i) {
                    const QChar c = source.at(i);
                    depth += c == QLatin1Char('{') ? 1 : c == QLatin1Char('}') ? -1 : 0;
                    // Text { a: 1; Item { textFormat: Text.PlainText } } gathers only " a: 1; Item
                    // ": the inner brace raises the depth to 2 until it closes. A child's format
                    // therefore does not excuse its parent, and the child, if it is a Text, gets
                    // its own match.
                    if (depth == 1 && c != QLatin1Char('}'))
                        own += c;
                }
                if (!own.contains(QRegularExpression(QStringLiteral("\\btextFormat\\s*:\\s*Text\\.PlainText\\b"))))
                    missing << QStringLiteral("%1:%2").arg(path).arg(source.left(m.capturedStart()).count(QLatin1Char('\n')) + 1);
            }
        }
        // If the resource path changed, the walk would find no files, nothing would be missing and
        // the test would pass without having read a line.
        QVERIFY(texts > 50);   // the walk saw the program's files
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("Text without textFormat: Text.PlainText at\n") + missing.join(QLatin1Char('\n'))));
    }

    // The Telegram screen's pieces need a screen state: each is made with one, over every
    // kind of chat and message they draw (no client runs, so nothing is fetched).
    void telegramPiecesWithoutWarnings()
    {
        g_warnings.clear();
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        // The pieces are given edge cases as well as full data: an avatar with an empty title,
        // chats whose photo id is 0, and a row without a preview and a message without info, which
        // must manage on their property defaults.
        std::unique_ptr<QObject> root = hostWindow(engine, R"(
  TelegramMainScreenState { id: s }
  Flickable { anchors.fill: parent; contentHeight: col.height
  Column {
    id: col
    width: 400
    TgAvatar { tg: s; chatId: 1; title: "A" }
    TgAvatar { tg: s; size: 46; chatId: 2; title: ""; fileId: 6 }
    TgChatRow { tg: s; width: 320; selected: true
                preview: ({ "id": 3, "title": "B", "photoFileId": 0, "kind": "video", "text": "", "messageId": 9, "thumbData": "AAAA", "channel": true }) }
    TgChatRow { tg: s; width: 320; hovered: true
                preview: ({ "id": 4, "title": "C", "photoFileId": 7, "kind": "photo", "text": "c", "messageId": 10, "thumbData": "AAAA", "channel": false }) }
    TgChatRow { tg: s; width: 320
                preview: ({ "id": 5, "title": "D", "photoFileId": 0, "kind": "other", "text": "其他消息", "messageId": 0, "thumbData": "", "channel": false }) }
    TgChatRow { tg: s; width: 320 }
    TgMessage { tg: s; width: 400; info: ({ "kind": "text", "own": true, "text": "t", "caption": "" }) }
    TgMessage { tg: s; width: 400; info: ({ "kind": "photo", "own": false, "text": "", "caption": "c",
                "messageId": 11, "fileId": 3, "width": 90, "height": 60 }) }
    TgMessage { tg: s; width: 400; info: ({ "kind": "video", "own": false, "text": "", "caption": "",
                "messageId": 12, "fileId": 4, "fileName": "v.mp4", "duration": 3,
                "thumbFileId": 5, "width": 90, "height": 50 }) }
    TgMessage { tg: s; width: 400; info: ({ "kind": "other", "own": false, "text": "其他消息", "caption": "" }) }
    TgMessage { tg: s; width: 400 }
    TgDrawer { tg: s; height: 500; playing: true }
  } }
)");
        // On failure the list already holds the compile errors, since hostWindow() reports them as
        // warnings.
        QVERIFY2(root, qPrintable(g_warnings.join(QLatin1Char('\n'))));
        QTest::qWait(300);
        root.reset();
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }

    // The window listens to the QML singletons, the states QML makes use the context's
    // controller and push on its navigator: they must be the same objects.
    void singletonsAreTheContexts()
    {
        QQmlEngine engine;
        m_controller.context()->attach(engine);
        QQmlComponent component(&engine);
        // A singleton has no place in the object tree, so each is put in a property from which C++
        // can read the pointer that QML sees.
        component.setData("import QtQuick\nimport Velk.Core\nQtObject {\n"
                          "  property QtObject n: Navigator\n  property QtObject c: CommonController\n"
                          "  property QtObject t: Notifier\n  property QtObject d: AccountDialogs\n"
                          "  property QtObject home: HomeScreenState {}\n}\n",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        AppContext *context = m_controller.context();
        // Addresses are compared, so a second instance with the same contents fails too.
        QCOMPARE(object->property("n").value<QObject *>(), &context->navigator());
        QCOMPARE(object->property("c").value<QObject *>(), m_controller.get());
        QCOMPARE(object->property("t").value<QObject *>(), &context->notifier());
        QCOMPARE(object->property("d").value<QObject *>(), &context->dialogs());
        auto *home = object->property("home").value<HomeScreenState *>();
        QVERIFY(home);
        // Made before the tap, as a spy records only what is emitted after it exists.
        QSignalSpy pushed(&context->navigator(), &Navigator::routeRequested);
        // The state was made by QML and given nothing by this test, so a signal on the context's
        // navigator proves that it found the context through its engine.
        home->platformTileTapped(QStringLiteral("telegram"));
        QCOMPARE(pushed.count(), 1);
        QCOMPARE(pushed.at(0).at(0).toString(), Navigator::Telegram);
    }

    // Two engines with a context each, in one process: what each engine makes (states
    // bound in classBegin(), singletons) is its own context's, never the other's.
    void eachEngineItsOwnContext()
    {
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(QStringLiteral("second"));
        config.serviceBaseUrl = QStringLiteral("http://127.0.0.1:9");
        // Shares the settings store and vault with the first context; what must stay separate is
        // its controller, navigator and notifier.
        TestContext second(config, *m_store, m_vault);
        QQmlEngine firstEngine;
        QQmlEngine secondEngine;
        m_controller.context()->attach(firstEngine);
        second.context()->attach(secondEngine);
        // Both engines are attached before either makes an object. A single process-wide "current
        // context" would hold the second one by now, and the first round would fail.
        for (const auto &[engine, context, other] :
             {std::tuple{&firstEngine, m_controller.context(), second.context()},
              std::tuple{&secondEngine, second.context(), m_controller.context()}}) {
            QQmlComponent component(engine);
            component.setData("import QtQuick\nimport Velk.Core\nQtObject {\n"
                              "  property QtObject t: Notifier\n  property QtObject c: CommonController\n"
                              "  property QtObject home: HomeScreenState {}\n"
                              "  property QtObject login: LoginDialogState {}\n}\n",
                              QUrl());
            std::unique_ptr<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
            QCOMPARE(object->property("t").value<QObject *>(), &context->notifier());
            QCOMPARE(object->property("c").value<QObject *>(), &context->controller());
            QSignalSpy pushed(&context->navigator(), &Navigator::routeRequested);
            // Watches the other context during the same tap: a route that reached both navigators
            // would satisfy the first spy alone.
            QSignalSpy elsewhere(&other->navigator(), &Navigator::routeRequested);
            object->property("home").value<HomeScreenState *>()->platformTileTapped(QStringLiteral("telegram"));
            QCOMPARE(pushed.count(), 1);
            QCOMPARE(elsewhere.count(), 0);
            // The sign-in form checks its inputs and says why on its engine's context's toasts.
            QSignalSpy toasts(&context->notifier(), &Notifier::toast);
            QSignalSpy otherToasts(&other->notifier(), &Notifier::toast);
            // The fields are untouched, so the form has something to complain about.
            // invokeMethod() returns false if there is no such method, which keeps a renamed
            // submit from passing as silence.
            QVERIFY(QMetaObject::invokeMethod(object->property("login").value<QObject *>(), "submit"));
            QTRY_COMPARE(toasts.count(), 1);
            // Looked at after the expected toast has arrived; before that, a zero would say
            // nothing.
            QCOMPARE(otherToasts.count(), 0);
        }
    }

    // QML made in an engine nobody attached a context to stops the program and says what
    // to do (in a child run of this binary: see main()).
    void withoutContextQmlStops_data()
    {
        // The first column is pasted into the child's QML as a property value: a type needs its
        // braces, a singleton stands by its bare name. The second is the name expected at the
        // start of the message.
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("type");
        QTest::newRow("screen state") << QByteArray("HomeScreenState {}") << QStringLiteral("HomeScreenState");
        QTest::newRow("dialog state") << QByteArray("LoginDialogState {}") << QStringLiteral("LoginDialogState");
        QTest::newRow("toasts") << QByteArray("Notifier") << QStringLiteral("Notifier");
        QTest::newRow("helpers") << QByteArray("Utils") << QStringLiteral("Utils");
    }

    void withoutContextQmlStops()
    {
        QFETCH(QByteArray, object);
        QFETCH(QString, type);
        QProcess child;
        // A process of its own, because the expected end is that of the whole program. The child
        // inherits the environment, the choice of platform included, and main() recognises it by
        // having exactly these two arguments.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--without-context"), QString::fromLatin1(object)});
        // Also false when the child could not be started, or hangs for 30 seconds.
        QVERIFY(child.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        // An abort counts as a crash, but a plain exit with an error code is accepted too. The
        // child returns 0 when its QML was made undisturbed, and that is what fails here.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, qPrintable(errors));
        QVERIFY2(errors.contains(type + QStringLiteral(": its QML engine has no application context")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("Attach an AppContext to the engine")), qPrintable(errors));
    }

    // Popups cannot sit in a Loader: each dialog is made in a window, opened and closed.
    void dialogsOpenWithoutWarnings_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("login") << QStringLiteral("components/LoginDialog.qml");
        QTest::newRow("register") << QStringLiteral("components/RegisterDialog.qml");
        QTest::newRow("bilibili sign-in") << QStringLiteral("components/BiliLoginDialog.qml");
    }

    void dialogsOpenWithoutWarnings()
    {
        QFETCH(QString, file);
        g_warnings.clear();
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        // The dialog is made once the window is complete, with the window's content item as its
        // parent, and is kept in a property so that C++ can reach it.
        std::unique_ptr<QObject> root =
            hostWindow(engine, "  property var dialog: null\n"
                               "  Component.onCompleted: { dialog = Qt.createComponent(\"qrc:/Velk/qml/"
                                   + file.toUtf8() + "\").createObject(contentItem); dialog.open(); }\n");
        QVERIFY(root);
        auto *dialog = root->property("dialog").value<QObject *>();
        // If the file does not compile, createObject() or open() fails inside the handler, the
        // property holds no object and the reason is in the warnings.
        QVERIFY2(dialog, qPrintable(g_warnings.join(QLatin1Char('\n'))));
        // A popup's opened turns true when its enter transition is over, and visible turns false
        // when its exit transition is, so both ends are waited for.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::qWait(200);
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        root.reset();
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }

    void mainWindowStartsHiddenThenShowsSmall()
    {
        g_warnings.clear();
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        engine.load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
        m_controller->start();   // as main does once the window is loaded
        QVERIFY2(!engine.rootObjects().isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QVERIFY(window);
        QVERIFY(window->flags() & Qt::FramelessWindowHint);
        QTRY_VERIFY(window->isVisible());
        // Compared without waiting, right after the window shows: this is the size of the welcome
        // stage, and it lasts only until the home screen comes.
        QCOMPARE(window->width(), 120);
        QCOMPARE(window->height(), 120);
        // After the welcome sequence the home page takes over and enlarges the window.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QQuickItem *>(QStringLiteral("homeScreen")), 10000);   // a loaded machine
        QTRY_COMPARE(window->width(), 980);
        QCOMPARE(window->height(), 760);
        QTRY_VERIFY(!window->findChild<QQuickItem *>(QStringLiteral("welcomeScreen")));
        QTest::qWait(200);
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));

        // Lifecycle: the window's visibility and the application state reach the controller.
        LifecycleObserver lifecycle(m_controller.get());
        // The observer is made after the engine, so it is destroyed first and never outlives the
        // window it watches.
        lifecycle.setWindow(window);
        // Activation is only asked of the window system and arrives later through the event loop,
        // so the state is polled.
        window->requestActivate();
        QTRY_COMPARE(m_controller->appState(), QStringLiteral("resumed"));
        window->hide();
        QTRY_COMPARE(m_controller->appState(), QStringLiteral("paused"));
        window->show();
        window->requestActivate();
        QTRY_COMPARE(m_controller->appState(), QStringLiteral("resumed"));
    }

    // The update's status shows above the open download sheet (which covers the status
    // bar): here the check that could not reach the service.
    void updateStatusAboveTheSheet()
    {
        g_warnings.clear();
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        engine.load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
        m_controller->start();   // as main does once the window is loaded
        QVERIFY(!engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QQuickItem *>(QStringLiteral("homeScreen")), 10000);
        QQuickItem *pill = window->findChild<QQuickItem *>(QStringLiteral("downloadPill"));
        QVERIFY(pill);
        // The pill is found by its object name, but the method that opens the sheet belongs to the
        // item around it; the result is checked so that a change in that structure shows here.
        QVERIFY(QMetaObject::invokeMethod(pill->parentItem(), "openDraw"));
        QTRY_VERIFY(window->findChild<QQuickItem *>(QStringLiteral("downerScreen")));
        QTRY_COMPARE(m_controller->updateStatusText(), QStringLiteral("无法检查更新"));   // the service is away
        QQuickItem *banner = window->findChild<QQuickItem *>(QStringLiteral("updateBanner"));
        QVERIFY(banner);
        QTRY_VERIFY(banner->isVisible());
        const QImage image = window->grabWindow();
        // A point 6 units in from the banner's left edge at half its height: a banner 40 high is
        // sampled at (6, 20) of its own coordinates. The scene position is used directly as a
        // pixel, which holds while one unit is one device pixel.
        const QPointF middle = banner->mapToScene(QPointF(6, banner->height() / 2));
        // isVisible() would be true for a banner hidden under the sheet, so the drawn pixel
        // decides: lightness runs from 0 to 255, and below 100 means the dark banner is on top.
        QVERIFY2(image.pixelColor(middle.toPoint()).lightness() < 100, "the banner is drawn above the sheet");
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }

    // Closing asks while a task runs; agreeing cancels it (its partial file goes) before
    // the program ends. A controller of its own: leaving ends a controller's queue.
    void closeAsksWhileTasksRun()
    {
        // Declared before the controller, so it is destroyed after it and can serve the download
        // to the end.
        MediaServer server;
        QVERIFY(server.start());
        // Filled by the exit hook in place of a real exit, so the test can tell whether the
        // program would have ended, how often and with which code. The retry delay of 600000 ms,
        // ten minutes, keeps the update check's retry out of the test.
        QList<int> exits;
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.filePath(QStringLiteral("leaving"));
        config.serviceBaseUrl = QStringLiteral("http://127.0.0.1:9");
        TestContext controllerContext(config, *m_store, m_vault);
        CommonController &controller = *controllerContext;
        // The update check fails here; its own exit must not come first.
        controller.setUpdateHooks({.exitApp = [&exits](int code) { exits << code; },
                                   .retryDelayMs = 600000, .statusClearMs = 10});
        const QString folder = m_dir.filePath(QStringLiteral("leaving/downloads"));
        QDir().mkpath(folder);
        controller.account().setToken(QStringLiteral("signed-in"));
        controller.setDownloadFolder(folder);
        // Waits until the task is made, not until it is downloaded; the transfer goes on while the
        // event loop runs.
        QCoro::waitFor(controller.createDownTask(QStringLiteral("big"), QStringLiteral("big.bin"),
                                                 server.url(QStringLiteral("/slow/50000000")), QStringLiteral("test"),
                                                 QString(), QStringLiteral("thumb")));
        QCOMPARE(controller.downingList()->count(), 1);
        // Bytes have to arrive before leaving is tried, or the missing file at the end could mean
        // that the download never began.
        QTRY_VERIFY(controller.downingList()->at(0)->downSize() > 0);

        g_warnings.clear();
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *controllerContext.context(), m_dir.filePath(QStringLiteral("cache")));
        engine.load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
        controllerContext->start();   // as main does once the window is loaded
        QVERIFY(!engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QTRY_VERIFY(window->isVisible());
        // Searched as a QObject, because a popup is not an item.
        auto *confirm = engine.rootObjects().constFirst()->findChild<QObject *>(QStringLiteral("exitConfirm"));
        QVERIFY(confirm);

        // The window may refuse the close event: it must stay visible while the question is open.
        window->close();
        QTRY_VERIFY(confirm->property("opened").toBool());
        QVERIFY(window->isVisible());
        auto *cancel = window->findChild<QObject *>(QStringLiteral("exitConfirmCancel"));
        QVERIFY(cancel);
        // Emits the button's signal by name, so no mouse position or layout is involved.
        QMetaObject::invokeMethod(cancel, "clicked");
        QTRY_VERIFY(!confirm->property("visible").toBool());
        // Time for a wrong exit to show itself; checked at once, the empty list would prove
        // little.
        QTest::qWait(100);
        QVERIFY(window->isVisible());
        QVERIFY(exits.isEmpty());
        QVERIFY(controller.hasActiveTasks());

        // The second round shows that declining left the question usable: it must open again.
        window->close();
        QTRY_VERIFY(confirm->property("opened").toBool());
        auto *ok = window->findChild<QObject *>(QStringLiteral("exitConfirmOk"));
        QVERIFY(ok);
        QMetaObject::invokeMethod(ok, "clicked");
        QTRY_VERIFY(!window->isVisible());
        // The whole list is compared: exactly one exit, with code 0. The longer limit leaves room
        // for the cancelling that comes before it.
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 10000);
        // Checked without waiting, since the order is the point: once the exit is asked for, the
        // partial file must already be gone.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/big.bin")));
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }

    // The folder picker of "修改" (and of a task made without a folder) loads, opens at the
    // current download folder and offers 选择此文件夹, 新建文件夹 and 取消. Without the
    // modules it needs it would not open at all.
    void folderPickerOpens_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("download manager") << "manager";
        QTest::newRow("folder asked for a task") << "main";
    }
    void folderPickerOpens()
    {
        QFETCH(QString, from);
        g_warnings.clear();
        QQmlApplicationEngine engine;
        VelkUi::prepareEngine(engine, *m_controller.context(), m_dir.filePath(QStringLiteral("cache")));
        std::unique_ptr<QObject> root;
        QObject *dialog = nullptr;
        // Two ways to two dialogs: the download screen alone in a host window, opened by its own
        // method, or the full main window, opened by the controller's signal. The rest of the test
        // treats both alike.
        if (from == QLatin1String("manager")) {
            root = hostWindow(engine, "  function back() {}\n"
                                      "  Loader { objectName: \"loader\"; anchors.fill: parent; "
                                      "source: \"qrc:/Velk/qml/screens/DownerScreen.qml\" }\n");
            QVERIFY(root);
            QTRY_VERIFY(root->findChild<QQuickItem *>(QStringLiteral("downerScreen")));
            QQuickItem *screen = root->findChild<QQuickItem *>(QStringLiteral("downerScreen"));
            QVERIFY(QMetaObject::invokeMethod(screen, "openFolderDialog"));
            dialog = screen->findChild<QObject *>(QStringLiteral("folderDialog"));
        } else {
            engine.load(QUrl(QStringLiteral("qrc:/Velk/qml/Main.qml")));
            m_controller->start();   // as main does once the window is loaded
            QVERIFY(!engine.rootObjects().isEmpty());
            QTRY_VERIFY(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst())->isVisible());
            // The signal is emitted directly instead of making a task without a folder. The window
            // has to be loaded first, as its handler is what opens the dialog.
            emit m_controller->folderPickerRequested();
            dialog = engine.rootObjects().constFirst()->findChild<QObject *>(QStringLiteral("folderPicker"));
        }
        QVERIFY(dialog);
        QTRY_VERIFY2(dialog->property("visible").toBool(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
        // Compared as URLs built from the local path, in which the # of the folder's name stays
        // part of the path and does not start a fragment.
        QCOMPARE(dialog->property("folder").toUrl(), QUrl::fromLocalFile(m_folder));
        // The buttons, drawn in the window's overlay.
        QQuickWindow *window = nullptr;
        // The dialog may hang several objects below its window, so the parents are climbed until
        // one is a window; if none is, the root object is taken.
        for (QObject *o = dialog; o && !window; o = o->parent())
            window = qobject_cast<QQuickWindow *>(o);
        if (!window)
            window = qobject_cast<QQuickWindow *>(root ? root.get() : engine.rootObjects().constFirst());
        QVERIFY(window);
        QStringList labels;
        bool openEnabled = false;
        // The search starts from the window because a popup's items are not children of the dialog
        // object. The type is tested by class name, which needs no private Qt header.
        for (QQuickItem *item : window->findChildren<QQuickItem *>())
            if (item->inherits("QQuickAbstractButton") && item->isVisible()) {
                labels << item->property("text").toString();
                // Contained and not equal, so that extra characters in the label do not matter.
                if (labels.last().contains(QStringLiteral("选择此文件夹")))
                    openEnabled = item->isEnabled();
            }
        QVERIFY2(openEnabled, "the shown folder must be choosable");
        QVERIFY2(labels.contains(QStringLiteral("新建文件夹")), qPrintable(labels.join(QLatin1Char(','))));
        QVERIFY2(std::any_of(labels.cbegin(), labels.cend(), [](const QString &l) { return l.contains(QStringLiteral("取消")); }),
                 qPrintable(labels.join(QLatin1Char(','))));
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(m_controller->downloadFolder(), m_folder);   // a cancelled picker changes nothing
        // Does nothing in the second row, where root was never set; that window belongs to the
        // engine and goes after the check.
        root.reset();
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }

private:
    // Members are destroyed in reverse order: the context goes first, then the vault and the store
    // it was given, and last the folder that holds their files.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_store;
    SecretStore m_vault{QStringLiteral("velk_downloader_test")};
    // Empty until initTestCase() assigns it, since the context needs the folder and the store to
    // exist.
    TestContext m_controller;
    QString m_folder;
};

// Written out instead of using a QTest macro, because the child run has to branch off before a
// test object exists.
int main(int argc, char *argv[])
{
    // The child run of withoutContextQmlStops: QML made in an engine without a context.
    if (argc == 3 && qstrcmp(argv[1], "--without-context") == 0) {
        QGuiApplication app(argc, argv);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // The argument becomes the value of property x, so HomeScreenState {} makes an object and
        // Notifier reads the singleton. Nothing is attached to this engine, which is the condition
        // under test.
        component.setData(QByteArray("import QtQuick\nimport Velk.Core\nQtObject { property QtObject x: ") + argv[2]
                              + " }\n",
                          QUrl());
        std::unique_ptr<QObject> made(component.create());
        return 0;   // reached only when nothing stopped
    }
    // Made before the test object and so destroyed after it: the controller and anything else it
    // holds still have an application while they go.
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestQmlSmoke test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qml_smoke.moc"
