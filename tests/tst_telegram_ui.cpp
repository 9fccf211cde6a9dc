// The Telegram screen as the user sees it: the real QML page in a window, its state driven
// by the scripted TDLib stand-in. QR sign-in, chat rows and their previews and avatars,
// selection and hover, Esc, the message box and its keys, media messages, the drawer.
// With VELK_TG_SHOTS=<folder> it also saves pictures of the pages there.
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/secretstore.h"
#include "app/settingsstore.h"
#include "controller/commoncontroller.h"
#include "telegram/telegrammainscreenstate.h"
#include "uisetup.h"
#include "utils/utils.h"

#include "tdjsonstub.h"
#include "tdobjects.h"
#include "toasts.h"
#include "testcontext.h"

#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>

// Both plugins are linked in statically. Without these two lines nothing refers to them, so the
// linker may drop them and the `import Velk` in open() would find no module.
Q_IMPORT_QML_PLUGIN(Velk_CorePlugin)
Q_IMPORT_QML_PLUGIN(VelkPlugin)

using State = TelegramMainScreenState;

namespace {

// The id of the signed-in user. It must differ from 5, the default sender in message(), because
// the side a message is drawn on depends on whether its sender is this user.
constexpr qint64 kMe = 777;

using TdObjects::chat;
using TdObjects::file;
using TdObjects::photoContent;
using TdObjects::textContent;
using TdObjects::videoContent;

// Messages here come from user 5 unless another sender is named.
QJsonObject message(qint64 id, qint64 chatId, const QJsonObject &content, const QJsonObject &sender = {})
{
    // An empty sender object stands for "not given", so a test that needs an own message or a
    // channel post has to pass a full sender object.
    return TdObjects::message(id, chatId, content, sender.isEmpty() ? TdObjects::fromUser(5) : sender);
}

// Returns the encoded file, not pixels: initTestCase() writes it to disk for pictures that count
// as downloaded and turns it into base64 for minithumbnails. The image starts with undefined
// pixels, which is harmless because the gradient fills the whole rectangle first.
QByteArray jpeg(const QColor &color, QSize size)
{
    // A gradient with a sun, so that the pictures read as pictures in the screenshots.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, color.lighter(150));
    gradient.setColorAt(1, color.darker(130));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 240, 180));
    // The radius follows the shorter side, so the sun fits any shape: 640 × 480 gives a radius of
    // 96 around (426, 160), and 20 × 20 gives 4 around (13, 6).
    const int r = std::min(size.width(), size.height()) / 5;
    painter.drawEllipse(QPoint(size.width() * 2 / 3, size.height() / 3), r, r);
    // Ends painting before the image is read for saving; otherwise the painter would stay active
    // on it until the function returns.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Works out the expected avatar colour apart from the page: the first three bytes of the MD5 of
// the UTF-8 title are red, green and blue.
QColor md5Colour(const QString &name)
{
    const QByteArray d = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5);
    // The casts matter where char is signed: a byte of 200 would otherwise arrive as -56, which is
    // outside the 0 to 255 range of QColor.
    return QColor(quint8(d[0]), quint8(d[1]), quint8(d[2]));
}

// Walks the visual tree depth first, parents before their children, and goes on below a match as
// well. It follows childItems() and not QObject children, so items that a view created count too.
// The starting item itself is not tested.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    for (QQuickItem *c : item->childItems()) {
        if (c->objectName() == name)
            out << c;
        collect(c, name, out);
    }
}

// A null root gives an empty list, so a lookup inside an item that was not found ends as "nothing
// found" and not as a crash.
QList<QQuickItem *> named(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> out;
    if (root)
        collect(root, name, out);
    return out;
}

// Takes the first match in tree order, hidden or not, and null when there is none. Tests that go
// on to ask isVisible() therefore need the item to exist already; where it is created later, they
// wait for the item itself first.
QQuickItem *first(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> all = named(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// Visible ones only, top to bottom.
QList<QQuickItem *> shown(QQuickItem *root, const QString &name)
{
    // isVisible() is the effective state, so an item inside a hidden parent is left out as well.
    QList<QQuickItem *> out;
    for (QQuickItem *i : named(root, name)) {
        if (i->isVisible())
            out << i;
    }
    // The order of child items need not be the order on screen. Sorting by the scene position is
    // what lets tests say rows[1] for the second row or entries.last() for the lowest message.
    std::sort(out.begin(), out.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    return out;
}

// QTest wants whole window coordinates. An item of 55 × 55 at (10, 20) has its centre at (37.5,
// 47.5), which is rounded to (38, 48).
QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Reads the QML property by name, so it works for any item with a `color`. Without such a property
// the result is an invalid colour, which equals none of the expected ones.
QColor colourOf(QQuickItem *item)
{
    return item->property("color").value<QColor>();
}

} // namespace

// Every test runs the same course: init() sets the stub's standard answers, the test adds its own,
// open() or signIn() builds a new window, and pushed updates or simulated input change the page.
// Settings, controller and stub live for the whole run, while engine, window and state belong to
// one test.
class TestTelegramUi : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. The Telegram options have to be in the context before
    // open() loads the page, because they name the stub as the library to use. A failed check here
    // keeps all the tests from running.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_store = std::make_unique<SettingsStore>(m_dir.filePath("s.ini"));
        AppConfig config = AppConfig::defaults();
        // Documents, app folder, downloads and later the cache all lie inside the temporary
        // directory, so a run leaves the user's own folders alone.
        config.documentsDir = m_dir.path();
        config.appDir = m_dir.filePath("app");
        QDir().mkpath(config.appDir);
        config.telegramApiId = "12345";
        config.telegramApiHash = "0123456789abcdef0123456789abcdef";
        // Assigned here and not in the member's initialiser, since the config needs paths that are
        // known only once the temporary directory exists.
        m_controller = TestContext(config, *m_store, m_vault);
        m_controller->setDownloadFolder(m_dir.filePath("downloads"));
        VelkUi::installFonts();

        State::Options options;
        options.libraryPath = TdJsonStub::path();
        // Both times are far below the five seconds a QTRY check waits by default, so whatever
        // hangs on them can finish within a single check.
        options.timings.historyRepeatMs = 40;
        options.timings.logOutPauseMs = 200;
        m_controller.context()->setTelegram(options);

        // Base64, because that is how TDLib's JSON interface carries binary fields. The picture is
        // 20 × 20, the size chatRows() expects back from miniThumbImage().
        m_mini = QString::fromLatin1(jpeg(QColor("#3366CC"), QSize(20, 20)).toBase64());
        m_photoPath = m_dir.filePath("photo.jpg");
        m_thumbPath = m_dir.filePath("thumb.jpg");
        m_avatarPath = m_dir.filePath("avatar.jpg");
        // These have to be real pictures on disk: the tests report them as completely downloaded
        // files and then wait until the page has loaded them. Each QFile closes at the end of its
        // turn, which flushes the data.
        for (const auto &[path, colour, size] : {std::tuple{m_photoPath, QColor("#CC6633"), QSize(640, 480)},
                                                 std::tuple{m_thumbPath, QColor("#336633"), QSize(320, 180)},
                                                 std::tuple{m_avatarPath, QColor("#993399"), QSize(160, 160)}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(jpeg(colour, size));
        }
        // An unset variable gives an empty string, and that turns shot() into a no-op.
        m_shots = qEnvironmentVariable("VELK_TG_SHOTS");
    }


    // Clears what the previous test taught the stub. The general answer for getChatHistory is an
    // empty list; tests that need messages add an answer for one chat_id on top of it.
    void init()
    {
        m_stub.reset();
        TdObjects::answerBasics(m_stub, kMe, "Lovelace");
        m_stub.onType("getChatHistory", {{"@type", "messages"}, {"total_count", 0}, {"messages", QJsonArray()}});
    }

    // The window goes before the engine because its QML objects were made by that engine. The wait
    // for zero clients keeps a client of this test from talking to the stub after the next init()
    // has reset it. It runs after failed tests too.
    void cleanup()
    {
        m_window.reset();
        m_engine.reset();
        QTRY_COMPARE(m_stub.liveClients(), 0);
    }

    // Walks through the sign-in states in TDLib's order and checks at each one which of spinner,
    // placeholder and code is on screen. It uses open() and not signIn(), since the user never
    // gets as far as the chats.
    void qrSignInPage()
    {
        open();
        QTRY_VERIFY(item("tgLoading")->isVisible());
        m_stub.push(TdJsonStub::authState("authorizationStateWaitTdlibParameters"));
        QVERIFY(m_stub.waitForRequests("setTdlibParameters"));
        m_stub.push(TdJsonStub::authState("authorizationStateWaitPhoneNumber"));
        QTRY_COMPARE(m_state->pageState(), QStringLiteral("qrcode"));
        // Waits for the item to exist before the next lines use it without a null check.
        QTRY_VERIFY(item("tgQrBusy"));
        QVERIFY(!item("tgLoading")->isVisible());
        // No link yet: a spinner in the code's place.
        QVERIFY(item("tgQrBusy")->isVisible());
        QVERIFY(!item("tgQrCode")->isVisible());

        m_stub.push(TdJsonStub::authState("authorizationStateWaitOtherDeviceConfirmation", {{"link", "tg://login?token=AAAA"}}));
        QTRY_VERIFY(item("tgQrCode")->isVisible());
        QCOMPARE(item("tgQrCode")->property("text").toString(), QStringLiteral("tg://login?token=AAAA"));
        QVERIFY(item("tgQrCode")->property("modules").toInt() > 0);
        QCOMPARE(item("tgQrCode")->property("roundEyes").toBool(), true);
        QCOMPARE(item("tgQrCode")->width(), 200.0);
        QVERIFY(!item("tgQrBusy")->isVisible());
        shot("telegram-qr");

        // A new link replaces the code in place.
        m_stub.push(TdJsonStub::authState("authorizationStateWaitOtherDeviceConfirmation",
                                          {{"link", "tg://login?token=BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"}}));
        // The second link is much longer than the first, so the code has more to hold. The check
        // reads the same item name again and expects the new text in full.
        QTRY_COMPARE(item("tgQrCode")->property("text").toString(),
                     QStringLiteral("tg://login?token=BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"));

        // The spy has to be listening before the click, or the toast could be missed. The button
        // only shows this message; the page state checked afterwards is still the QR code.
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(item("tgPhoneLogin")));
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("没做,但放着好看,😂,请通过二维码登录"));
        QCOMPARE(m_state->pageState(), QStringLiteral("qrcode"));

        // The title bar's close button goes back.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(item("closeArea")));
        // back() of the host window made in open() sets this flag, so it shows that the page asked
        // its host to leave.
        QTRY_VERIFY(m_window->property("wentBack").toBool());
    }

    // One chat for each kind of preview. The ids run from 1 to 10 in list order, so rows[i] is the
    // chat with id i + 1; adding a chat in the middle shifts all the indexes below.
    void chatRows()
    {
        const QJsonArray sizes{QJsonObject{{"type", "x"}, {"width", 640}, {"height", 480}, {"photo", file(90, 10)}}};
        const QList<QJsonObject> chats{
            chat(1, "Text chat", message(101, 1, textContent("hello\nsecond line"))),
            chat(2, "Photo chat", message(102, 2, photoContent("a caption", m_mini, sizes))),
            chat(3, "Video chat", message(103, 2, videoContent("", m_mini))),
            chat(4, "Service", message(104, 4, {{"@type", "messageCustomServiceAction"}, {"text", "x"}})),
            chat(5, "Sticker", message(105, 5, {{"@type", "messageSticker"}})),
            chat(6, "News", message(106, 6, textContent("post")), false, true),
            chat(7, "Twin"),
            chat(8, "Twin"),
            chat(9, ""),
            chat(10, "Photo without mini", message(110, 10, photoContent("", QString(), sizes))),
        };
        signIn(chats);
        const QList<QQuickItem *> rows = shown(m_window->contentItem(), "tgChatRow");
        QCOMPARE(rows.size(), chats.size());

        auto previewOf = [](QQuickItem *row) { return first(row, "tgPreviewText")->property("text").toString(); };
        // The line break of the message becomes a space, which keeps the preview on one line.
        QCOMPARE(previewOf(rows[0]), QStringLiteral("hello second line"));
        QCOMPARE(previewOf(rows[1]), QStringLiteral("a caption"));
        // No caption gives an empty text and not the "other message" label, because the content is
        // known to be a video. The photo in rows[9] behaves the same even without a minithumbnail
        // to show.
        QCOMPARE(previewOf(rows[2]), QString());
        QCOMPARE(previewOf(rows[3]), QStringLiteral("系统消息"));
        QCOMPARE(previewOf(rows[4]), QStringLiteral("其他消息"));
        QCOMPARE(previewOf(rows[6]), QStringLiteral("其他消息"));   // no last message
        QCOMPARE(previewOf(rows[9]), QString());

        // Minithumbnails: 20 × 20 for a photo, 30 × 20 for a video, none without one.
        for (int i : {1, 2}) {
            QQuickItem *thumb = first(rows[i], "tgPreviewThumb");
            // Stops here with the row number if the thumbnail is missing, before the next lines
            // would use a null pointer.
            QVERIFY2(thumb && thumb->isVisible(), qPrintable(QString::number(i)));
            QTRY_VERIFY(thumb->property("ready").toBool());
            // Both rows got the same 20 × 20 picture, so the width of 30 comes from the message
            // being a video and not from the image data.
            QCOMPARE(thumb->width(), i == 1 ? 20.0 : 30.0);
            QCOMPARE(thumb->height(), 20.0);
        }
        // Decoded once per message: later asks get the first picture, whatever data they bring.
        QCOMPARE(m_state->miniThumbImage(102, QStringLiteral("bm90IGEgcGljdHVyZQ==")).size(), QSize(20, 20));
        QVERIFY(shown(rows[9], "tgPreviewThumb").isEmpty());
        QVERIFY(shown(rows[0], "tgPreviewThumb").isEmpty());

        // Channel mark only before the channel's title.
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(first(rows[i], "tgChannelIcon")->isVisible(), i == 5);

        // Avatars: the title's MD5 colour, the same for the same title; an empty title
        // gives an empty circle.
        auto circleOf = [](QQuickItem *row) { return first(row, "tgAvatarCircle"); };
        QCOMPARE(colourOf(circleOf(rows[6])), md5Colour("Twin"));
        QCOMPARE(colourOf(circleOf(rows[7])), colourOf(circleOf(rows[6])));
        QCOMPARE(colourOf(circleOf(rows[0])), md5Colour("Text chat"));
        QVERIFY(colourOf(circleOf(rows[0])) != colourOf(circleOf(rows[6])));
        QCOMPARE(colourOf(circleOf(rows[0])).alpha(), 255);
        QVERIFY(circleOf(rows[8])->isVisible());
        // The first child of the circle is the text with the initial: "T" for "Twin", nothing for
        // the empty title.
        QCOMPARE(circleOf(rows[8])->childItems().first()->property("text").toString(), QString());
        QCOMPARE(circleOf(rows[6])->childItems().first()->property("text").toString(), QStringLiteral("T"));
        QCOMPARE(circleOf(rows[0])->width(), 55.0);
    }

    // Follows one selection from nothing to a chat and back. Esc has two meanings, depending on
    // whether a chat is selected, so the order of the steps is part of the test.
    void selectionHoverAndEsc()
    {
        signIn({chat(1, "One"), chat(2, "Two"), chat(3, "Three")});
        QList<QQuickItem *> rows = shown(m_window->contentItem(), "tgChatRow");
        QCOMPARE(rows.size(), 3);
        QVERIFY(item("tgNoChat")->isVisible());
        QSignalSpy chatChanges(m_state, &State::currentChatChanged);

        // Esc with nothing selected selects nothing: it leaves the page.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        // The flag stays true from here on, since nothing sets it back. The later Esc is therefore
        // judged by the selection and not by wentBack.
        QTRY_VERIFY(m_window->property("wentBack").toBool());
        QCOMPARE(chatChanges.size(), 0);

        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(rows[0]));
        QTRY_VERIFY(m_state->hasCurrentChat());
        QCOMPARE(m_state->currentChat().value("id").toInteger(), 1);
        QTRY_VERIFY(!item("tgNoChat")->isVisible());
        QTRY_COMPARE(item("tgChatHeaderTitle")->property("text").toString(), QStringLiteral("One"));
        QCOMPARE(first(item("tgChatHeader"), "tgAvatarCircle")->width(), 46.0);
        QCOMPARE(item("tgChatHeader")->height(), 50.0);

        // The mouse over another row: that one grey, the selected one stays blue.
        QTest::mouseMove(m_window.get(), centreOf(rows[1]));
        // Waiting for the index first is enough: the row colours are bound to the state and can be
        // compared at once afterwards.
        QTRY_COMPARE(m_state->hoverIndex(), 1);
        QCOMPARE(colourOf(rows[0]), QColor("#42A5F5"));
        QCOMPARE(colourOf(rows[1]), QColor("#EEEEEE"));
        // Alpha 0 means that the row paints no background of its own, which is how a row that is
        // neither selected nor hovered looks.
        QCOMPARE(colourOf(rows[2]).alpha(), 0);
        QCOMPARE(first(rows[0], "tgChatTitle")->property("color").value<QColor>(), QColor(Qt::white));
        QCOMPARE(first(rows[1], "tgChatTitle")->property("color").value<QColor>(), QColor(Qt::black));
        // Over the selected row: still blue.
        QTest::mouseMove(m_window.get(), centreOf(rows[0]));
        QTRY_COMPARE(m_state->hoverIndex(), 0);
        QCOMPARE(colourOf(rows[0]), QColor("#42A5F5"));
        QCOMPARE(colourOf(rows[1]).alpha(), 0);
        // Off the rows: none.
        QTest::mouseMove(m_window.get(), centreOf(item("tgNoChat")->parentItem()));
        // -1 stands for no row. The parent of the hint text is used as the target because its
        // centre lies in the message pane, away from the chat rows.
        QTRY_COMPARE(m_state->hoverIndex(), -1);

        // Esc clears the selection and the message pane.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!m_state->hasCurrentChat());
        QCOMPARE(m_state->messageList()->count(), 0);
        QTRY_VERIFY(item("tgNoChat")->isVisible());
        QTRY_COMPARE(colourOf(rows[0]).alpha(), 0);

        // The search box: Enter hands its text to the link search.
        m_stub.hold({{"@type", "searchPublicChat"}});
        QQuickItem *search = item("tgSearch");
        QCOMPARE(search->property("placeholderText").toString(), QStringLiteral("输入消息连接搜索"));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(search));
        QTRY_VERIFY(search->hasActiveFocus());
        typeText("https://t.me/somebody");
        QCOMPARE(m_state->searchText(), QStringLiteral("https://t.me/somebody"));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QVERIFY(m_stub.waitForRequests("searchPublicChat"));
        // Only the last part of the link is sent as the username, without the host.
        QCOMPARE(m_stub.requests("searchPublicChat").constLast().value("username").toString(), QStringLiteral("somebody"));
        // A tap on free space takes the focus back to the page.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(item("tgNoChat")->parentItem()) + QPoint(0, 100));
        QTRY_VERIFY(!search->hasActiveFocus());
    }

    // Covers which chats get a message box and what each key does in it. The fourth argument of
    // chat() decides whether the user may write, the fifth makes it a channel.
    void messageBoxKeys()
    {
        // Newest first, as TDLib returns history. The posts are sent by the chat itself, which is
        // the usual sender in a channel.
        m_stub.on({{"@type", "getChatHistory"}, {"chat_id", 6}},
                  {{"@type", "messages"}, {"total_count", 2}, {"messages", QJsonArray{
                       message(61, 6, textContent("post 2"), {{"@type", "messageSenderChat"}, {"chat_id", 6}}),
                       message(60, 6, textContent("post 1"), {{"@type", "messageSenderChat"}, {"chat_id", 6}})}}});
        signIn({chat(1, "Alice", {}, true), chat(6, "News", {}, false, true)});
        QList<QQuickItem *> rows = shown(m_window->contentItem(), "tgChatRow");

        // A channel the user cannot post in: its posts, no box.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(rows[1]));
        QTRY_COMPARE(shown(m_window->contentItem(), "tgMessage").size(), 2);
        // The box must not exist at all here, hidden is not enough. The wait for the two posts
        // just before makes sure that the chat is really open when its absence is checked.
        QVERIFY(!item("tgMessageBox"));

        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(rows[0]));
        QTRY_VERIFY(item("tgMessageBox"));
        QQuickItem *box = item("tgMessageBox");
        QCOMPARE(item("tgMessageBoxView")->width(), 300.0);
        QCOMPARE(box->property("placeholderText").toString(), QStringLiteral("输入消息 回车发送 shift+回车换行"));
        // The height of the empty box is the yardstick for the growth checks below, so it has to
        // be read before anything is typed.
        const qreal oneLine = item("tgMessageBoxView")->height();
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(box));
        QTRY_VERIFY(box->hasActiveFocus());

        // Enter on an empty box sends nothing.
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // A request that must not happen cannot be waited for, so the test gives it a short time
        // to show up and then counts.
        QTest::qWait(50);
        QCOMPARE(m_stub.requests("sendMessage").size(), 0);

        // Enter sends the trimmed text with exactly these fields and empties the box.
        typeText("  hello ");
        QCOMPARE(m_state->msgContent(), QStringLiteral("  hello "));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QVERIFY(m_stub.waitForRequests("sendMessage"));
        QJsonObject sent = m_stub.requests("sendMessage").constLast();
        // These two fields belong to the exchange and not to the message. With them gone the whole
        // object can be compared, so a field too many fails just like a missing one.
        sent.remove("@extra");
        sent.remove("@client");
        const QJsonObject expected{
            {"@type", "sendMessage"},
            {"chat_id", 1},
            {"message_thread_id", 0},
            {"input_message_content",
             QJsonObject{{"@type", "inputMessageText"},
                         {"text", QJsonObject{{"@type", "formattedText"}, {"text", "hello"}, {"entities", QJsonArray()}}},
                         {"clear_draft", false}}}};
        QCOMPARE(sent, expected);
        QTRY_COMPARE(box->property("text").toString(), QString());
        QCOMPARE(m_state->msgContent(), QString());

        // Shift+Enter is a line break; the box grows, at most to five lines.
        typeText(" a");
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        typeText("b ");
        QCOMPARE(box->property("text").toString(), QStringLiteral(" a\nb "));
        QCOMPARE(m_stub.requests("sendMessage").size(), 1);
        QTRY_VERIFY(item("tgMessageBoxView")->height() > oneLine);
        // The text has two lines already, so eight more breaks make ten, well past the limit. One
        // further break below must then leave the height unchanged.
        for (int i = 0; i < 8; ++i)
            QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        const qreal tallest = item("tgMessageBoxView")->height();
        // Five lines plus half a line of slack, so the check does not hang on the exact line
        // height or padding.
        QVERIFY(tallest < oneLine * 5.5);
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(item("tgMessageBoxView")->height(), tallest);
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // The second argument is the total since the stub was reset, so 2 means the first message
        // plus this one. Trimming takes the outer spaces and all the trailing breaks but keeps the
        // one between a and b.
        QVERIFY(m_stub.waitForRequests("sendMessage", 2));
        QCOMPARE(m_stub.requests("sendMessage").constLast()["input_message_content"]["text"]["text"].toString(),
                 QStringLiteral("a\nb"));

        // A line break at the very start is dropped.
        box->setProperty("text", QStringLiteral("\nxy"));
        QTRY_COMPARE(box->property("text").toString(), QStringLiteral("xy"));
        QCOMPARE(m_state->msgContent(), QStringLiteral("xy"));

        // Esc from inside the box clears the selection, and the box goes.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!m_state->hasCurrentChat());
        QTRY_VERIFY(!item("tgMessageBox"));
    }

    // Opens one chat that holds a message of every drawn kind and takes its video through a whole
    // download. Files marked complete point at the pictures from initTestCase(); the others have
    // no path, so asking for one would show up as a downloadFile request.
    void mediaMessages()
    {
        const QJsonObject thumbnail{{"format", QJsonObject{{"@type", "thumbnailFormatJpeg"}}},
                                    {"width", 320},
                                    {"height", 180},
                                    {"file", file(51, 3000, m_thumbPath, true, 3000)}};
        // The larger size is the complete one, file 71. Choosing file 70 by mistake would give a
        // different source and ask for a download.
        const QJsonArray sizes{
            QJsonObject{{"type", "m"}, {"width", 320}, {"height", 240}, {"photo", file(70, 100)}},
            QJsonObject{{"type", "y"}, {"width", 640}, {"height", 480}, {"photo", file(71, 900, m_photoPath, true, 900)}}};
        const QJsonObject me{{"@type", "messageSenderUser"}, {"user_id", kMe}};
        // Newest first, while the screen shows the newest at the bottom. From top to bottom the
        // entries are therefore 201 sticker, 202 photo, 203 video, 204 long text and 205 own text,
        // as entries[0] to entries[4].
        const QJsonArray history{
            message(205, 2, textContent("mine"), me),
            message(204, 2, textContent("a long text that should wrap inside a bubble of at most three hundred "
                                        "pixels, so it takes several lines here")),
            message(203, 2, videoContent("the clip", m_mini, file(50, 4000000), thumbnail)),
            message(202, 2, photoContent("a photo", m_mini, sizes), me),
            message(201, 2, {{"@type", "messageSticker"}})};
        m_stub.on({{"@type", "getChatHistory"}, {"chat_id", 2}},
                  {{"@type", "messages"}, {"total_count", int(history.size())}, {"messages", history}});
        // With the download left unanswered, the ring moves only through the updateFile messages
        // pushed below, and each step can be checked on its own.
        m_stub.hold({{"@type", "downloadFile"}, {"file_id", 50}});
        // chat() takes no photo, so it is added afterwards. Only the big file is complete, and its
        // path is what the header's avatar is expected to show.
        const QJsonObject withPhoto = [&] {
            QJsonObject c = chat(2, "Media", history.first().toObject(), true);
            c.insert("photo", QJsonObject{{"@type", "chatPhotoInfo"},
                                          {"small", file(80, 10)},
                                          {"big", file(81, 5000, m_avatarPath, true, 5000)}});
            return c;
        }();
        signIn({chat(1, "Alice", message(1, 1, textContent("hi"))), withPhoto,
                chat(3, "Video chat", message(103, 3, videoContent("look", m_mini))),
                chat(4, "Photo chat", message(104, 4, photoContent("", m_mini)))});
        QList<QQuickItem *> rows = shown(m_window->contentItem(), "tgChatRow");
        QTRY_VERIFY(first(rows[1], "tgAvatarPhoto")->isVisible());
        QTRY_VERIFY(first(rows[1], "tgAvatarPhoto")->property("ready").toBool());
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(rows[1]));
        QTRY_COMPARE(named(m_window->contentItem(), "tgMessage").size(), 5);
        // Lets the list settle, because several positions below are compared once, without
        // retrying.
        QTest::qWait(100);
        // The header's avatar: the selected chat's photo.
        QTRY_VERIFY(first(item("tgChatHeader"), "tgAvatarPhoto")->isVisible());
        QCOMPARE(first(item("tgChatHeader"), "tgAvatarPhoto")->property("source").toString(), m_avatarPath);

        // Newest at the bottom with 60 free under it; own on the right, others on the left.
        QList<QQuickItem *> entries = shown(m_window->contentItem(), "tgMessage");
        QCOMPARE(entries.size(), 5);
        QQuickItem *list = item("tgMessageList");
        const qreal listBottom = list->mapToScene(QPointF(0, list->height())).y();
        // Scene positions can carry fractions, so both sides are rounded to whole pixels before
        // they are compared.
        QCOMPARE(qRound(entries.last()->mapToScene(QPointF(0, entries.last()->height())).y()), qRound(listBottom - 60));
        QCOMPARE(first(entries.last(), "tgTextBubble") != nullptr, true);
        auto bodyOf = [](QQuickItem *e) { return first(e, "tgMessageBody"); };
        QQuickItem *mine = bodyOf(entries[4]);
        QQuickItem *theirs = bodyOf(entries[3]);
        // The same margin of 16 applies on both sides: an own message ends 16 before the right
        // edge, any other starts at 16.
        QCOMPARE(mine->x() + mine->width(), entries[4]->width() - 16);
        QCOMPARE(theirs->x(), 16.0);
        QVERIFY(first(entries[3], "tgTextBubble")->width() <= 300.0);
        QCOMPARE(first(entries[0], "tgOtherMessage")->property("text").toString(), QStringLiteral("其他消息"));

        // Photo: the largest size, at most 300 × 300, downloaded already.
        QQuickItem *photo = first(entries[1], "tgMessagePhoto");
        QTRY_VERIFY(photo->property("ready").toBool());
        QCOMPARE(photo->width(), 300.0);
        // 640 × 480 is scaled by 300 / 640, so the width becomes 300 and the height 480 × 300 /
        // 640 = 225.
        QCOMPARE(photo->height(), 225.0);
        QCOMPARE(photo->property("source").toString(), m_photoPath);
        QCOMPARE(bodyOf(entries[1])->x() + bodyOf(entries[1])->width(), entries[1]->width() - 16);

        // Video: thumbnail, name, size and duration; the button starts the download and a ring at 0
        // replaces it; updateFile moves the ring; the finished file gives the folder button.
        QQuickItem *video = entries[2];
        QTRY_VERIFY(first(video, "tgVideoThumb")->property("ready").toBool());
        QCOMPARE(first(video, "tgVideoName")->property("text").toString(), QStringLiteral("clip.mp4"));
        QCOMPARE(first(video, "tgVideoSize")->property("text").toString(), Utils::formatBytes(4000000));
        QCOMPARE(first(video, "tgVideoDuration")->property("text").toString(), Utils::secondsToHMSTime(65));
        QVERIFY(first(video, "tgVideoDownload")->isVisible());
        QVERIFY(!first(video, "tgVideoRing")->isVisible());
        shot("telegram-chat");
        // Zero also shows that the video, file 50, is not fetched until the user asks for it with
        // the click below.
        QCOMPARE(m_stub.requests("downloadFile").size(), 0);   // nothing fetched that was complete
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(first(video, "tgVideoDownload")));
        QVERIFY(m_stub.waitForRequests("downloadFile"));
        QCOMPARE(m_stub.requests("downloadFile").constLast().value("file_id").toInteger(), 50);
        QTRY_VERIFY(first(video, "tgVideoRing")->isVisible());
        QVERIFY(!first(video, "tgVideoDownload")->isVisible());
        QCOMPARE(first(video, "tgVideoRing")->property("progress").toDouble(), 0.0);
        // One million of four million bytes, with the download still active, gives a progress of
        // 0.25.
        m_stub.push(TdJsonStub::update("updateFile", {{"file", file(50, 4000000, "", false, 1000000, true)}}));
        QTRY_COMPARE(first(video, "tgVideoRing")->property("progress").toDouble(), 0.25);
        shot("telegram-video-ring");
        // The test never creates this file. The path only has to travel from the update to the
        // entry for file 50 in downloadMaps().
        const QString done = m_dir.filePath("downloads/videos/clip.mp4");
        m_stub.push(TdJsonStub::update("updateFile", {{"file", file(50, 4000000, done, true, 4000000, false)}}));
        QTRY_VERIFY(first(video, "tgVideoFolder")->isVisible());
        QVERIFY(!first(video, "tgVideoRing")->isVisible());
        QCOMPARE(m_state->downloadMaps()->get(50).value("path").toString(), done);

        // The drawer over the chat: no picture of the user, so the placeholder in the ring.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(item("tgMenuButton")));
        // The drawer is a popup and not an item, so the item search cannot find it. findChild()
        // gets the popup, and its contentItem is the root for the lookups inside.
        QObject *popup = m_window->findChild<QObject *>("tgDrawer");
        QTRY_VERIFY(popup->property("opened").toBool());
        QQuickItem *drawer = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(first(drawer, "tgMyAvatarPlaceholder")->isVisible());
        QVERIFY(!first(drawer, "tgMyAvatar")->isVisible());
        shot("telegram-drawer");
    }

    // Own messages stay on the right after signing out and in again, also when the list is
    // drawn before TDLib has said who the user is.
    void ownMessagesAfterSigningInAgain()
    {
        const QJsonObject me{{"@type", "messageSenderUser"}, {"user_id", kMe}};
        m_stub.on({{"@type", "getChatHistory"}, {"chat_id", 2}},
                  {{"@type", "messages"}, {"total_count", 2}, {"messages", QJsonArray{
                       message(205, 2, textContent("mine"), me), message(204, 2, textContent("theirs"))}}});
        signIn({chat(2, "Alice", {}, true)});
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(shown(m_window->contentItem(), "tgChatRow").at(0)));
        // Top to bottom: theirs, then mine.
        const auto sides = [&] {
            QStringList out;
            for (QQuickItem *e : shown(m_window->contentItem(), "tgMessage"))
                out << (first(e, "tgMessageBody")->x() > 16 ? QStringLiteral("right") : QStringLiteral("left"));
            return out;
        };
        QTRY_COMPARE(sides(), (QStringList{"left", "right"}));

        // Read before signing out, because the sign is one client more than before, not a fixed
        // number.
        const int created = m_stub.createdClients();
        m_state->signOut();
        QTRY_COMPARE(m_stub.createdClients(), created + 1);
        QTRY_VERIFY(shown(m_window->contentItem(), "tgMessage").isEmpty());
        // Has to come before the ready state is pushed; otherwise the answer from init() would
        // come at once and the moment with an unknown user could not be seen. The count of earlier
        // requests is needed because the stub still lists those of the first sign-in.
        m_stub.hold({{"@type", "getMe"}});
        const int asked = int(m_stub.requests("getMe").size());
        m_stub.push(TdJsonStub::authState("authorizationStateReady"));
        QVERIFY(m_stub.waitForRequests("getMe", asked + 1));
        // The kept chat is drawn again before the user is known.
        QTRY_COMPARE(shown(m_window->contentItem(), "tgMessage").size(), 2);
        // 0 means that the user is not known yet. Only the reply below brings the id, and the own
        // message must then be on the right without the history being opened again.
        QCOMPARE(m_state->myUserId(), 0);
        m_stub.reply(m_stub.requests("getMe").constLast(),
                     {{"@type", "user"}, {"id", kMe}, {"first_name", "Ada"}, {"last_name", "Lovelace"}});
        QTRY_COMPARE(m_state->myUserId(), kMe);
        QTRY_COMPARE(sides(), (QStringList{"left", "right"}));

        // Signed in again as someone else: none of the kept messages is theirs.
        m_state->signOut();
        QTRY_COMPARE(m_stub.createdClients(), created + 2);
        // getMe is still held from above, so this sign-in is answered by hand as well. The new id
        // is 778, and message 205 from 777 has to move to the left.
        const int askedAgain = int(m_stub.requests("getMe").size());
        m_stub.push(TdJsonStub::authState("authorizationStateReady"));
        QVERIFY(m_stub.waitForRequests("getMe", askedAgain + 1));
        m_stub.reply(m_stub.requests("getMe").constLast(),
                     {{"@type", "user"}, {"id", kMe + 1}, {"first_name", "Bob"}, {"last_name", ""}});
        QTRY_COMPARE(m_state->myUserId(), kMe + 1);
        QTRY_COMPARE(shown(m_window->contentItem(), "tgMessage").size(), 2);
        QTRY_COMPARE(sides(), (QStringList{"left", "left"}));
    }

    void drawerCreditAndSignOut()
    {
        // Takes the place of the getMe answer from init(), so it has to be set before signIn()
        // starts the client. The picture is already complete on disk.
        m_stub.onType("getMe", {{"@type", "user"}, {"id", kMe}, {"first_name", "Ada"}, {"last_name", "Lovelace"},
                                {"profile_photo", QJsonObject{{"big", file(85, 5000, m_avatarPath, true, 5000)}}}});
        signIn({chat(1, "Alice", message(1, 1, textContent("hi")))});
        QQuickItem *drawer = nullptr;
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(item("tgMenuButton")));
        QObject *popup = m_window->findChild<QObject *>("tgDrawer");
        QVERIFY(popup);
        // `opened` becomes true only after the opening animation, so the clicks further down hit
        // items at their final position.
        QTRY_VERIFY(popup->property("opened").toBool());
        drawer = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(drawer);
        QCOMPARE(popup->property("width").toDouble(), 320.0);
        QCOMPARE(first(drawer, "tgMyName")->property("text").toString(), QStringLiteral("Ada Lovelace"));
        // The user's picture (already on disk: no download) in the ring.
        QTRY_VERIFY(first(drawer, "tgMyAvatar")->isVisible());
        QTRY_VERIFY(first(drawer, "tgMyAvatar")->property("ready").toBool());
        QVERIFY(!first(drawer, "tgMyAvatarPlaceholder")->isVisible());
        QCOMPARE(first(drawer, "tgMyAvatar")->width(), 60.0);
        // Both animations load (Ready) and play only while the drawer is out.
        const QList<QQuickItem *> lotties = named(drawer, "tgLottie");
        QCOMPARE(lotties.size(), 2);
        for (QQuickItem *l : lotties)
            QTRY_COMPARE(l->property("status").toInt(), 2);   // LottieAnimation.Ready

        // The credit line: copied, said, the author's chat asked for, the drawer closed.
        m_stub.hold({{"@type", "searchPublicChat"}});
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(first(drawer, "tgCredit")));
        // `visible` turns false only after the closing animation, so the next click on the menu
        // button cannot land on a drawer still sliding out.
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(QGuiApplication::clipboard()->text(), State::kAuthorLink);
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toastsOf(toasts).first(), Toast(Notifier::Success, State::kAuthorLink + QStringLiteral(" 复制成功")));
        QVERIFY(m_stub.waitForRequests("searchPublicChat"));
        // The expected username is cut from the link itself, the part after the last slash, so the
        // test follows the constant if it changes.
        QCOMPARE(m_stub.requests("searchPublicChat").constLast().value("username").toString(),
                 State::kAuthorLink.section(QLatin1Char('/'), -1));

        // Sign-out: back to the spinner with a fresh client, the drawer closed.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(item("tgMenuButton")));
        QTRY_VERIFY(popup->property("opened").toBool());
        const int created = m_stub.createdClients();
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centreOf(first(drawer, "tgLogOut")));
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(m_state->pageState(), QStringLiteral("loading"));
        QTRY_VERIFY(item("tgLoading")->isVisible());
        QVERIFY(shown(m_window->contentItem(), "tgChatRow").isEmpty());
        QVERIFY(m_stub.waitForRequests("logOut"));
        QTRY_COMPARE(m_stub.createdClients(), created + 1);
        // The user is gone from the drawer too.
        QVERIFY(m_state->myAvatarPath().isEmpty());
        // The name is the first name, a space and the last name. "Ada" and "Lovelace" gave "Ada
        // Lovelace"; with both empty only the space is left.
        QCOMPARE(first(drawer, "tgMyName")->property("text").toString(), QStringLiteral(" "));
        QCOMPARE(first(drawer, "tgMyAvatar")->property("source").toString(), QString());
    }

private:
    // Sends one key click per character to the window, so the text ends up in whichever item has
    // the focus. Callers click the field and wait for its focus first. Meant for plain ASCII text.
    void typeText(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(m_window.get(), *c);
    }

    // Searches anew on every call and keeps no pointer, so it also finds items that the page has
    // made again since. Gives null if there is none.
    QQuickItem *item(const char *name) const { return first(m_window->contentItem(), QString::fromLatin1(name)); }

    // Builds the page in a small host window that offers what the page expects around it: a back()
    // function and a place for toasts. The engine is prepared before the component is loaded,
    // since the import and the context depend on it.
    void open(QSize size = QSize(980, 760))
    {
        m_engine = std::make_unique<QQmlEngine>();
        VelkUi::prepareEngine(*m_engine, *m_controller.context(), m_dir.filePath("cache"));
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Velk\n"
                          "ApplicationWindow { visible: true; color: 'white'\n"
                          "  property bool wentBack: false\n"
                          "  function back() { wentBack = true }\n"
                          "  TelegramScreen { objectName: 'screen'; anchors.fill: parent }\n"
                          "  ToastHost {}\n}\n",
                          QUrl(QStringLiteral("qrc:/tg_host.qml")));
        // A component that fails to load gives null, and the next line then reports the QML error.
        // On success m_window owns the root object.
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_window->resize(size);
        // Simulated keys reach the focused item only in an active window, hence the request and
        // the wait for it to be exposed.
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QQuickItem *screen = first(m_window->contentItem(), QStringLiteral("screen"));
        QVERIFY(screen);
        // Belongs to the page, so the pointer is good only as long as the window lives.
        m_state = screen->property("tgState").value<State *>();
        QVERIFY(m_state);
        // This request shows that the client is up and talking to the stub. Without the wait a
        // test could push a state before anyone is listening.
        QVERIFY(m_stub.waitForRequests("setLogVerbosityLevel"));
    }

    // TDLib announces the chats before it answers getChats.
    void signIn(const QList<QJsonObject> &chats)
    {
        // The ids keep the order of the list, so the getChats answer names the chats just as the
        // caller gave them.
        QList<qint64> ids;
        for (const QJsonObject &c : chats) {
            m_stub.on({{"@type", "getChat"}, {"chat_id", c.value("id")}}, c);
            ids << c.value("id").toInteger();
        }
        m_stub.addChats(chats);
        m_stub.onGetChats(ids);
        open();
        // Goes straight to the ready state, without the QR page. All the answers above have to be
        // in place by now, because the client starts asking right after this.
        m_stub.push(TdJsonStub::authState("authorizationStateReady"));
        QVERIFY(m_stub.waitForRequests("getChats"));
        QTRY_COMPARE(m_state->chatList()->count(), int(chats.size()));
        // The model fills before the rows are drawn, so both are awaited. Every chat must get a
        // visible row, which limits a test to as many chats as fit in the window.
        QTRY_COMPARE(shown(m_window->contentItem(), "tgChatRow").size(), int(chats.size()));
    }

    void shot(const QString &name)
    {
        if (m_shots.isEmpty())
            return;
        // Lets animations come to rest before the picture is taken. It stands after the early
        // return, so normal runs do not pay for it.
        QTest::qWait(400);
        const QString path = QDir(m_shots).filePath(name + QStringLiteral(".png"));
        // save() does not create folders, so the one named in the variable has to exist, or this
        // check fails.
        QVERIFY(m_window->grabWindow().save(path));
        qInfo("wrote %s", qPrintable(path));
    }

    // Members are destroyed from the last to the first, so the directory goes last, after
    // everything that may still have files in it, and the controller goes before the store and the
    // vault it was given.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_store;
    SecretStore m_vault{QStringLiteral("velk_downloader_test")};
    TestContext m_controller;
    TdJsonStub m_stub;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Not owned. open() sets it for each test, and it must not be used after cleanup() has
    // destroyed the window.
    State *m_state = nullptr;
    QString m_mini;
    QString m_photoPath;
    QString m_thumbPath;
    QString m_avatarPath;
    QString m_shots;
};

// Makes the application object that windows and the clipboard need and runs the slots in the order
// they are declared. The include below is required because a class with Q_OBJECT is defined in
// this source file.
QTEST_MAIN(TestTelegramUi)
#include "tst_telegram_ui.moc"
