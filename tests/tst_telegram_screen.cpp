// The Telegram screen's state against the scripted TDLib stand-in: sign-in, chats,
// history, message links, downloads and sign-out, with every request it sends recorded.
#include "app/appconfig.h"
#include "app/notifier.h"
#include "app/settingsstore.h"
#include "app/secretstore.h"
#include "controller/commoncontroller.h"
#include "telegram/telegrammainscreenstate.h"

#include "tdjsonstub.h"
#include "tdobjects.h"
#include "toasts.h"
#include "testcontext.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QFileInfo>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using State = TelegramMainScreenState;

namespace {

using TdObjects::chat;
using TdObjects::file;
using TdObjects::messages;

// Wraps the text in a text content. Tests that only look at ids leave the text out and get an
// empty message text.
QJsonObject message(qint64 id, qint64 chatId, const QString &text = QString())
{
    return TdObjects::message(id, chatId, TdObjects::textContent(text));
}

// Collects this thread's log lines while it lives.
struct LogLines
{
    // Qt takes a plain function as message handler, with no room for an object, so the handler
    // finds its collector through this pointer. Only one collector may live at a time: a second
    // would take the pointer over and set it to null when it goes.
    static inline LogLines *current = nullptr;
    QStringList lines;
    QtMessageHandler previous;
    // The handler is installed before the pointer is set, so handle() can run with no collector
    // and has to test for null.
    LogLines() : previous(qInstallMessageHandler(&LogLines::handle)) { current = this; }
    ~LogLines()
    {
        // The old handler goes back in first, so no new line is sent to this collector while it is
        // being taken apart.
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (current) {
            current->lines << text;
            // Lines are passed on as well as kept, so the test log still shows them.
            current->previous(type, context, text);
        }
    }
    bool contains(const char *word) const
    {
        for (const QString &l : lines)
            if (l.contains(QLatin1String(word)))
                return true;
        return false;
    }
};

QList<qint64> ids(const TdObjectListModel *model)
{
    // The ids come out in row order with repeats kept, so one comparison checks which rows are
    // there, their order, and that none is listed twice.
    QList<qint64> out;
    for (const QJsonObject &o : model->rows())
        out << o.value("id").toInteger();
    return out;
}

} // namespace

// The tests drive the screen from TDLib's side: they script answers, push updates, and then look
// at the models, the properties and the recorded requests. Where nothing is supposed to happen, a
// short wait gives a wrong reaction time to show before the check.
class TestTelegramScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This runs once for the whole class. The settings, the database and the downloads all
        // live under this directory, so nothing else makes sense without it.
        QVERIFY(m_dir.isValid());
        m_store = std::make_unique<SettingsStore>(m_dir.filePath("s.ini"));
        AppConfig config = AppConfig::defaults();
        config.documentsDir = m_dir.path();
        config.appDir = m_dir.filePath("app");
        QDir().mkpath(config.appDir);
        // A whole number and 32 hex digits, the form the screen accepts. The rows of
        // withoutCredentialsTdlibIsNotStarted break it in one way each or leave it out.
        config.telegramApiId = "12345";
        config.telegramApiHash = "0123456789abcdef0123456789abcdef";
        m_controller = TestContext(config, *m_store, m_vault);
        // The download folder is a setting of the controller and not part of the config, so it can
        // only be set once the controller exists.
        m_controller->setDownloadFolder(m_dir.filePath("downloads"));
    }

    void init()
    {
        // The stub is shared by the tests, so the answers and requests of the last one are dropped
        // before the usual answers go in. Tests add their own on top.
        m_stub.reset();
        TdObjects::answerBasics(m_stub, 777, "L");
        // "$chat_id" is filled in from the request, so one answer serves any chat. The screen
        // lists what getChat returns, not what was announced: signIn announces the title "t", yet
        // chatOrdering finds "chat" in the list.
        m_stub.onType("getChat", {{"@type", "chat"}, {"id", "$chat_id"}, {"title", "chat"}});
    }

    void cleanup()
    {
        // Also runs after a failed test, which may have returned early with its screen still
        // alive. The next test must not start before that client is gone.
        m_state.reset();
        QTRY_COMPARE(m_stub.liveClients(), 0);
    }

    void withoutCredentialsTdlibIsNotStarted_data()
    {
        QTest::addColumn<QString>("apiId");
        QTest::addColumn<QString>("apiHash");
        QTest::newRow("none") << "" << "";
        QTest::newRow("id only") << "12345" << "";
        // The length is right, 32 characters, but the last one is Z, so checking the length alone
        // would let it through.
        QTest::newRow("hash not hex") << "12345" << "0123456789abcdef0123456789abcdeZ";
        // The text starts with digits, so reading only the leading number would wrongly accept it
        // as 12.
        QTest::newRow("id not a number") << "12a" << "0123456789abcdef0123456789abcdef";
    }
    void withoutCredentialsTdlibIsNotStarted()
    {
        QFETCH(QString, apiId);
        QFETCH(QString, apiHash);
        // This test builds its own controller on its own settings file, so the shared one keeps
        // its good credentials.
        SettingsStore store(m_dir.filePath("other.ini"));
        AppConfig config = m_controller->config();
        config.telegramApiId = apiId;
        config.telegramApiHash = apiHash;
        TestContext controllerContext(config, store, m_vault);
        CommonController &controller = *controllerContext;
        // Compared with the count before, not with zero, so the check does not depend on how many
        // clients exist already.
        const int created = m_stub.createdClients();
        // A local screen, not m_state: start() would insist on a running client, and here there
        // must be none.
        State state(controller.config(), downloadFolderOf(controller), controller.notifier(), options());
        state.initState();
        // Gives a start that was merely queued the time to run; without the wait the next check
        // could pass too early.
        QTest::qWait(20);
        QCOMPARE(m_stub.createdClients(), created);
        QVERIFY(!state.client());
        // The message names both settings and the file they belong in, even when only one of the
        // two is wrong.
        QVERIFY(state.setupError().contains("telegramApiId"));
        QVERIFY(state.setupError().contains("telegramApiHash"));
        QVERIFY(state.setupError().contains("velk.ini"));
        // The page stays empty and not "loading", because nothing is on its way.
        QCOMPARE(state.pageState(), QString());
    }

    void signInRoad()
    {
        start();
        QCOMPARE(m_state->pageState(), QStringLiteral("loading"));
        // The first request is the log level, tagged 1.
        QVERIFY(m_stub.waitForRequests("setLogVerbosityLevel"));
        const QJsonObject verbosity = m_stub.requests("setLogVerbosityLevel").constLast();
        QCOMPARE(verbosity.value("@extra").toInteger(), 1);
        QCOMPARE(verbosity.value("new_verbosity_level").toInt(), 0);

        // A second start while a client runs does nothing.
        const int created = m_stub.createdClients();
        auto again = m_state->start();
        QCOMPARE(m_stub.createdClients(), created);

        m_stub.push(TdJsonStub::authState("authorizationStateWaitTdlibParameters"));
        QVERIFY(m_stub.waitForRequests("setTdlibParameters"));
        QJsonObject params = m_stub.requests("setTdlibParameters").constFirst();
        // The tag is 2, so the second start() above sent nothing and used up no tag.
        QCOMPARE(params.value("@extra").toInteger(), 2);
        // The tag and the client number belong to the transport. With them removed, the rest can
        // be compared as a whole, and an extra parameter fails the test just as a missing one
        // does.
        params.remove("@extra");
        params.remove("@client");
        // The database goes under the config's appDir, while the files go straight to the user's
        // download folder. The id is text in the config but has to be sent as a number.
        const QJsonObject expected{{"@type", "setTdlibParameters"},
                                   {"use_test_dc", false},
                                   {"database_directory", m_dir.filePath("app/database")},
                                   {"files_directory", m_dir.filePath("downloads")},
                                   {"database_encryption_key", ""},
                                   {"use_file_database", true},
                                   {"use_chat_info_database", true},
                                   {"use_message_database", true},
                                   {"use_secret_chats", false},
                                   {"api_id", 12345},
                                   {"api_hash", "0123456789abcdef0123456789abcdef"},
                                   {"system_language_code", "en"},
                                   {"device_model", "VelkDownloader"},
                                   {"system_version", "0.0.1"},
                                   {"application_version", "0.0.1"}};
        QCOMPARE(params, expected);

        // The QR page shows once the QR request is answered, with no link yet.
        m_stub.hold({{"@type", "requestQrCodeAuthentication"}});
        m_stub.push(TdJsonStub::authState("authorizationStateWaitPhoneNumber"));
        QVERIFY(m_stub.waitForRequests("requestQrCodeAuthentication"));
        const QJsonObject qr = m_stub.requests("requestQrCodeAuthentication").constFirst();
        QCOMPARE(qr.value("other_user_ids").toArray(), QJsonArray());
        // The request is held, so the page must not move yet. The wait would expose a switch made
        // on sending instead of on the answer.
        QTest::qWait(20);
        QCOMPARE(m_state->pageState(), QStringLiteral("loading"));
        // The recorded request is handed back to the stub so that the answer carries the tag the
        // waiting call is looking for.
        m_stub.reply(qr, {{"@type", "ok"}});
        QTRY_COMPARE(m_state->pageState(), QStringLiteral("qrcode"));
        QCOMPARE(m_state->qrLink(), QString());

        // Each new link replaces the last one in place.
        QSignalSpy pageChanges(m_state.get(), &State::pageStateChanged);
        m_stub.push(TdJsonStub::authState("authorizationStateWaitOtherDeviceConfirmation", {{"link", "tg://login?token=A"}}));
        QTRY_COMPARE(m_state->qrLink(), QStringLiteral("tg://login?token=A"));
        m_stub.push(TdJsonStub::authState("authorizationStateWaitOtherDeviceConfirmation", {{"link", "tg://login?token=B"}}));
        QTRY_COMPARE(m_state->qrLink(), QStringLiteral("tg://login?token=B"));
        QCOMPARE(pageChanges.size(), 0);
        // Two-step verification is not handled: the QR page stays.
        m_stub.push(TdJsonStub::authState("authorizationStateWaitPassword"));
        QTest::qWait(30);
        QCOMPARE(m_state->pageState(), QStringLiteral("qrcode"));

        // The ids are in neither rising nor falling order, so a list that sorts them by itself
        // would be noticed.
        m_stub.addChats({chat(30, "t"), chat(10, "t"), chat(20, "t")});
        m_stub.onGetChats({30, 10, 20});
        // Starts collecting before sign-in completes, so a complaint about the getChats answer
        // cannot slip by. It lives to the end of the test.
        LogLines log;
        m_stub.push(TdJsonStub::authState("authorizationStateReady"));
        QTRY_COMPARE(m_state->pageState(), QStringLiteral("ready"));
        QTRY_COMPARE(m_state->myUserId(), 777);
        // Checked without waiting: once the id is there, the names from the same answer must be
        // there too.
        QCOMPARE(m_state->myFirstName(), QStringLiteral("Ada"));
        QCOMPARE(m_state->myLastName(), QStringLiteral("L"));
        QCOMPARE(m_state->myAvatarPath(), QString());   // no profile photo
        QVERIFY(m_stub.waitForRequests("getChats"));
        const QJsonObject getChats = m_stub.requests("getChats").constFirst();
        QCOMPARE(getChats.value("limit").toInt(), 1000);
        // A missing key reads as undefined, and isNull() is false for that. The request therefore
        // has to carry chat_list with an explicit null.
        QVERIFY(getChats.value("chat_list").isNull());

        // The chats, announced before the answer, in TDLib's order; the answer is taken as
        // what TDLib sends ("chats"), no failure.
        QTRY_COMPARE(ids(m_state->chatList()), (QList<qint64>{30, 10, 20}));
        // One getChat for each announced chat; the ids in the getChats answer must not cause a
        // second round.
        QCOMPARE(m_stub.requests("getChat").size(), 3);
        QVERIFY2(!log.contains("getChats"), qPrintable(log.lines.join('\n')));

        // The tags grew by one per request (execute calls, client 0, carry none).
        QList<QJsonObject> all;
        // One client serves this whole test, so its requests must be numbered 1, 2, 3 and so on
        // without a gap. A gap would mean a tag was spent on something that was not sent.
        for (const QJsonObject &r : m_stub.requests()) {
            if (r.value("@client").toInt() != 0)
                all << r;
        }
        for (int i = 0; i < all.size(); ++i)
            QCOMPARE(all.at(i).value("@extra").toInteger(), i + 1);
    }

    void filesDirectoryEmptyWithoutDownloadFolder()
    {
        // Must come before start(), which hands the folder to the new screen.
        m_controller->setDownloadFolder(QString());
        start();
        m_stub.push(TdJsonStub::authState("authorizationStateWaitTdlibParameters"));
        QVERIFY(m_stub.waitForRequests("setTdlibParameters"));
        // Put back before the value checks, because a failing check returns from the test and
        // would leave the shared controller without a folder.
        m_controller->setDownloadFolder(m_dir.filePath("downloads"));
        const QJsonObject params = m_stub.requests("setTdlibParameters").constFirst();
        // A missing key also reads as an empty string, so its presence is checked separately.
        QVERIFY(params.contains("files_directory"));
        QCOMPARE(params.value("files_directory").toString(), QString());
    }

    void failedRequestEndsOnlyItsHandler()
    {
        m_stub.onType("requestQrCodeAuthentication", {{"@type", "error"}, {"code", 500}, {"message", "x"}});
        m_stub.onType("getChat", {{"@type", "error"}, {"code", 400}, {"message", "Chat not found"}});
        // The answer for chat 2 is more specific than the error set for getChat as a whole, so
        // chat 2 succeeds and the others fail.
        m_stub.on({{"@type", "getChat"}, {"chat_id", 2}}, chat(2, "two"));
        start();
        m_stub.push(TdJsonStub::authState("authorizationStateWaitPhoneNumber"));
        QVERIFY(m_stub.waitForRequests("requestQrCodeAuthentication"));
        QTest::qWait(30);
        // The page changes to "qrcode" only after a successful answer, so the error leaves it at
        // "loading".
        QCOMPARE(m_state->pageState(), QStringLiteral("loading"));
        // A chat whose getChat fails is not listed; the next one is.
        m_stub.push(QJsonArray{QJsonObject{{"@type", "updateNewChat"}, {"chat", chat(1, "one")}},
                               QJsonObject{{"@type", "updateNewChat"}, {"chat", chat(2, "two")}}});
        // Chat 1 comes first and fails. Chat 2 showing up proves that the failure neither stopped
        // the updates behind it nor left an empty row.
        QTRY_COMPARE(ids(m_state->chatList()), QList<qint64>{2});
    }

    void chatOrdering()
    {
        signIn({1, 2, 3});
        // The tester follows the model's signals and fails the test when they do not match its
        // rows, which a wrong row number in a move would cause.
        QAbstractItemModelTester tester(m_state->chatList(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Both spies start after sign-in, so filling the list is not counted and only the updates
        // below are.
        QSignalSpy resets(m_state->chatList(), &QAbstractItemModel::modelReset);
        QSignalSpy moves(m_state->chatList(), &QAbstractItemModel::rowsMoved);
        // Row 1 holds chat 2. The chat is selected by id, so it must stay selected while its row
        // number changes.
        m_state->clickChat(m_state->chatList()->at(1).value("id").toInteger());   // chat 2 selected
        QVERIFY(m_stub.waitForRequests("getChatHistory"));

        auto lastMessage = [](qint64 chatId, qint64 msgId) {
            return QJsonObject{{"@type", "updateChatLastMessage"}, {"chat_id", chatId},
                               {"last_message", message(msgId, chatId, "hi")}};
        };
        // Top chat: replaced in place with a copy that carries the new last message.
        m_stub.push(lastMessage(1, 100));
        // The order does not change here, so the wait has to look at the new message id. The title
        // checked below shows the copy kept its other fields.
        QTRY_COMPARE(m_state->chatList()->at(0).value("last_message").toObject().value("id").toInteger(), 100);
        QCOMPARE(ids(m_state->chatList()), (QList<qint64>{1, 2, 3}));
        QCOMPARE(m_state->chatList()->at(0).value("title").toString(), QStringLiteral("chat"));
        // Another chat rises to the top; the selection stays.
        m_stub.push(lastMessage(3, 300));
        // Chat 3 goes from the last row to the first and the others move down: 1, 2, 3 becomes 3,
        // 1, 2.
        QTRY_COMPARE(ids(m_state->chatList()), (QList<qint64>{3, 1, 2}));
        QCOMPARE(m_state->currentChat().value("id").toInteger(), 2);
        // Without a last message: still moves up, keeps the old preview.
        m_stub.push(QJsonObject{{"@type", "updateChatLastMessage"}, {"chat_id", 1}});
        // Chat 1 goes up from the second row: 3, 1, 2 becomes 1, 3, 2. Its preview must still be
        // message 100, so a missing last_message does not erase the old one.
        QTRY_COMPARE(ids(m_state->chatList()), (QList<qint64>{1, 3, 2}));
        QCOMPARE(m_state->chatList()->at(0).value("last_message").toObject().value("id").toInteger(), 100);
        // Unknown chat: no change. Other updates: nothing.
        m_stub.push(lastMessage(99, 1));
        m_stub.push(QJsonObject{{"@type", "updateChatPosition"}, {"chat_id", 2}});
        // New messages: only the selected chat's, at the newest end.
        m_stub.push(QJsonObject{{"@type", "updateNewMessage"}, {"message", message(501, 3)}});
        m_stub.push(QJsonObject{{"@type", "updateNewMessage"}, {"message", message(502, 2)}});
        // Updates are handled in order, so once 502 is listed, the ones pushed before it have had
        // their turn and the checks below are meaningful. value(0) gives 0 while the list is
        // empty, where at(0) would abort.
        QTRY_COMPARE(ids(m_state->messageList()).value(0), 502);
        QCOMPARE(ids(m_state->chatList()), (QList<qint64>{1, 3, 2}));
        QCOMPARE(ids(m_state->messageList()), QList<qint64>{502});
        QCOMPARE(resets.size(), 0);
        // One move for chat 3 and one for chat 1. The update to the top chat must not count as a
        // move, and no reset may happen, since a view would lose its place.
        QCOMPARE(moves.size(), 2);
    }

    // The views get plain values: each row's id, title, photo file and channel mark; the
    // selection by chat id, with its title, photo file and whether it takes text.
    void chatsReachTheViewsById()
    {
        QJsonObject two = chat(2, "Two", {}, true, true);
        // The two sizes have different file ids, so the checks for 81 prove that the big photo is
        // used and not the small one, 80.
        two.insert("photo", QJsonObject{{"@type", "chatPhotoInfo"}, {"small", file(80, 10)}, {"big", file(81, 5000)}});
        m_stub.addChats({chat(1, "One"), two});
        // The general getChat answer from init() has no photo and no other title, and the list
        // shows what getChat returns, so both chats need an answer of their own.
        m_stub.on({{"@type", "getChat"}, {"chat_id", 1}}, chat(1, "One"));
        m_stub.on({{"@type", "getChat"}, {"chat_id", 2}}, two);
        m_stub.onGetChats({1, 2});
        start();
        m_stub.push(TdJsonStub::authState("authorizationStateReady"));
        QTRY_COMPARE(ids(m_state->chatList()), (QList<qint64>{1, 2}));
        TdObjectListModel *list = m_state->chatList();
        auto viewOf = [list](int row) { return list->data(list->index(row), TdObjectListModel::ViewRole).toMap(); };
        QCOMPARE(viewOf(1).value("id").toLongLong(), 2);
        QCOMPARE(viewOf(1).value("title").toString(), QStringLiteral("Two"));
        QCOMPARE(viewOf(1).value("photoFileId").toLongLong(), 81);
        QCOMPARE(viewOf(1).value("channel").toBool(), true);
        // The id 0 stands for "no photo", so a view can test the number and needs no separate
        // flag.
        QCOMPARE(viewOf(0).value("photoFileId").toLongLong(), 0);
        QCOMPARE(viewOf(0).value("channel").toBool(), false);

        // An id that is not listed selects nothing.
        QSignalSpy chatChanges(m_state.get(), &State::currentChatChanged);
        m_state->clickChat(99);
        // No signal at all, so an unknown id does not even clear or repeat the selection. The
        // properties below keep their empty values: 0, no title, no sending.
        QCOMPARE(chatChanges.size(), 0);
        QVERIFY(!m_state->hasCurrentChat());
        QCOMPARE(m_state->currentChatId(), 0);
        QCOMPARE(m_state->currentChatTitle(), QString());
        QCOMPARE(m_state->currentChatPhotoFileId(), 0);
        QVERIFY(!m_state->canSendMessages());

        m_state->clickChat(2);
        // Read right after the click with no wait in between: the selection changes at once and
        // does not depend on the history's answer.
        QCOMPARE(chatChanges.size(), 1);
        QCOMPARE(m_state->currentChatId(), 2);
        QCOMPARE(m_state->currentChatTitle(), QStringLiteral("Two"));
        QCOMPARE(m_state->currentChatPhotoFileId(), 81);
        QVERIFY(m_state->canSendMessages());
        QVERIFY(m_stub.waitForRequests("getChatHistory"));
        QCOMPARE(m_stub.requests("getChatHistory").constFirst().value("chat_id").toInteger(), 2);

        // The avatar asks for its chat's big photo by chat id.
        m_stub.hold({{"@type", "downloadFile"}});
        // The record comes back at once although the download is held, so the avatar has something
        // to show from the start.
        QCOMPARE(m_state->showChatPhoto(2).value("id").toLongLong(), 81);
        QVERIFY(m_stub.waitForRequests("downloadFile"));
        QCOMPARE(m_stub.requests("downloadFile").constFirst().value("file_id").toInteger(), 81);
        QVERIFY(m_state->showChatPhoto(1).isEmpty());    // no photo
        QVERIFY(m_state->showChatPhoto(99).isEmpty());   // not known
        // Still the one request for file 81: a chat without a photo and an unknown chat ask for
        // nothing.
        QCOMPARE(m_stub.requests("downloadFile").size(), 1);

        m_state->clickChat(1);
        QCOMPARE(m_state->currentChatTitle(), QStringLiteral("One"));
        QCOMPARE(m_state->currentChatPhotoFileId(), 0);
        QVERIFY(!m_state->canSendMessages());
        m_state->clearCurrentChat();
        QCOMPARE(m_state->currentChatId(), 0);
        // Selecting 2, selecting 1 and clearing make three changes; the click on 99 is not among
        // them.
        QCOMPARE(chatChanges.size(), 3);
    }

    void historyOfTheLatestSelectionOnly()
    {
        signIn({1, 2});
        // Both requests have to be open together so that they can be answered in the wrong order.
        m_stub.hold({{"@type", "getChatHistory"}});
        m_state->clickChat(m_state->chatList()->at(0).value("id").toInteger());
        m_state->clickChat(m_state->chatList()->at(1).value("id").toInteger());
        QVERIFY(m_stub.waitForRequests("getChatHistory", 2));
        const auto reqs = m_stub.requests("getChatHistory");
        const QJsonObject a = reqs.at(0), b = reqs.at(1);
        QCOMPARE(a.value("chat_id").toInteger(), 1);
        QCOMPARE(a.value("from_message_id").toInteger(), 0);
        QCOMPARE(a.value("offset").toInt(), -1);
        QCOMPARE(a.value("limit").toInt(), 100);
        // The default of true makes a missing key fail the check too, so only_local has to be sent
        // as false.
        QCOMPARE(a.value("only_local").toBool(true), false);
        m_stub.reply(b, messages({21, 20}, 2));
        QTRY_COMPARE(ids(m_state->messageList()), (QList<qint64>{21, 20}));
        // The late answer belongs to chat 1, which is no longer selected. If it were taken, 11 and
        // 10 would show up in the list of chat 2.
        m_stub.reply(a, messages({11, 10}, 1));
        QTest::qWait(50);
        QCOMPARE(ids(m_state->messageList()), (QList<qint64>{21, 20}));

        // The same chat selected twice: only the second load fills the list.
        m_state->clickChat(m_state->chatList()->at(1).value("id").toInteger());
        // Both loads are for the same chat, so comparing chat ids cannot tell the old answer from
        // the current one. The screen has to know which selection a load belongs to.
        m_state->clickChat(m_state->chatList()->at(1).value("id").toInteger());
        QVERIFY(m_stub.waitForRequests("getChatHistory", 4));
        const auto more = m_stub.requests("getChatHistory");
        // Indexes 0 and 1 are the requests from the first half; 2 and 3 are the two clicks just
        // made. If both answers were added, the list would hold six rows and not three.
        m_stub.reply(more.at(2), messages({22, 21, 20}, 2));
        m_stub.reply(more.at(3), messages({22, 21, 20}, 2));
        QTRY_COMPARE(ids(m_state->messageList()), (QList<qint64>{22, 21, 20}));
        QTest::qWait(50);
        QCOMPARE(ids(m_state->messageList()).size(), 3);

        // A failed page leaves the list as it was (here, emptied by the new selection).
        m_stub.onType("getChatHistory", {{"@type", "error"}, {"code", 400}, {"message", "x"}});
        // The new selection empties the list at once, and the error then adds nothing. The chat
        // itself stays selected.
        m_state->clickChat(m_state->chatList()->at(0).value("id").toInteger());
        QVERIFY(m_stub.waitForRequests("getChatHistory", 5));
        QTest::qWait(30);
        QCOMPARE(m_state->messageList()->count(), 0);
        QCOMPARE(m_state->currentChat().value("id").toInteger(), 1);
    }

    void oneMessageFirstPageIsAskedAgain()
    {
        signIn({1, 2});
        // The two answers ending in true serve one request each, and this one serves those that
        // follow. The requests are answered with {10}, {10} and then {10, 9, 8}.
        m_stub.on({{"@type", "getChatHistory"}}, messages({10, 9, 8}, 1));
        m_stub.on({{"@type", "getChatHistory"}}, messages({10}, 1), {}, {}, true);
        m_stub.on({{"@type", "getChatHistory"}}, messages({10}, 1), {}, {}, true);
        m_state->clickChat(m_state->chatList()->at(0).value("id").toInteger());
        QVERIFY(m_stub.waitForRequests("getChatHistory", 3));
        // Message 10 came in three answers but is listed once, so a repeated page must not be
        // added to the one before.
        QTRY_COMPARE(ids(m_state->messageList()), (QList<qint64>{10, 9, 8}));
        // Three times the repeat interval, 120 ms, leaves room for a further request to show
        // itself.
        QTest::qWait(3 * kRepeatMs);
        QCOMPARE(m_stub.requests("getChatHistory").size(), 3);   // three messages: no more asking

        // A chat left while its repeat waits is not asked for again.
        m_stub.on({{"@type", "getChatHistory"}, {"chat_id", 2}}, messages({20}, 2));
        m_state->clickChat(m_state->chatList()->at(1).value("id").toInteger());
        // Three requests went to chat 1, so the fifth is the first repeat for chat 2. By then
        // another repeat can be waiting, which is the case to be cut off.
        QVERIFY(m_stub.waitForRequests("getChatHistory", 5));
        QTRY_COMPARE(ids(m_state->messageList()), QList<qint64>{20});
        m_state->clearCurrentChat();
        // Counted after the selection is cleared, so a later rise can only come from a repeat that
        // was not stopped.
        const int asked = int(m_stub.requests("getChatHistory").size());
        QTest::qWait(3 * kRepeatMs);
        QCOMPARE(m_stub.requests("getChatHistory").size(), asked);
        QCOMPARE(m_state->messageList()->count(), 0);
    }

    void links_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toast");            // empty: none
        QTest::addColumn<QString>("requestType");      // empty: no request
        QTest::addColumn<QString>("requestValue");     // username or url sent
        QTest::addColumn<QList<qint64>>("chatsAfter"); // list 1, 2, 3 before
        QTest::addColumn<qint64>("selected");          // 0: none
        QTest::addColumn<qint64>("fromMessageId");

        const QList<qint64> same{1, 2, 3};
        QTest::newRow("empty") << "" << "" << "" << "" << same << qint64(0) << qint64(0);
        QTest::newRow("no link") << "hello" << "不是有效Url" << "" << "" << same << qint64(0) << qint64(0);
        // The name is one that the stub knows, so the row fails because of http and not because
        // the chat cannot be found.
        QTest::newRow("http refused") << "http://t.me/listed" << "不是有效Url" << "" << "" << same << qint64(0) << qint64(0);
        QTest::newRow("other site") << "https://example.org/x" << "不是有效Url" << "" << "" << same << qint64(0) << qint64(0);
        QTest::newRow("bare prefix") << "https://t.me/" << "不是有效Url" << "" << "" << same << qint64(0) << qint64(0);
        // A known chat is moved up and not added again: 1, 2, 3 becomes 3, 1, 2. With no message
        // in the link, the history starts from 0.
        QTest::newRow("listed public chat") << "https://t.me/listed" << "" << "searchPublicChat" << "listed"
                                            << QList<qint64>{3, 1, 2} << qint64(3) << qint64(0);
        // The slashes must go before the request; otherwise the name looked up would be
        // "listed///".
        QTest::newRow("trailing slashes") << "https://t.me/listed///" << "" << "searchPublicChat" << "listed"
                                          << QList<qint64>{3, 1, 2} << qint64(3) << qint64(0);
        // The link is cut out of the text and ends at the space, so the words on both sides do not
        // become part of the name.
        QTest::newRow("text around") << "看看 https://t.me/listed 这个频道" << "" << "searchPublicChat" << "listed"
                                     << QList<qint64>{3, 1, 2} << qint64(3) << qint64(0);
        // Chat 9 is not in the list, so it is put in at the top and the three others keep their
        // order.
        QTest::newRow("unlisted public chat") << "https://t.me/newone" << "" << "searchPublicChat" << "newone"
                                              << QList<qint64>{9, 1, 2, 3} << qint64(9) << qint64(0);
        QTest::newRow("unknown name") << "https://t.me/nobody" << "用户不存在" << "searchPublicChat" << "nobody"
                                      << same << qint64(0) << qint64(0);
        // A second part after the name makes it a message link. The whole link is sent on, TDLib
        // answers with chat 2 and message 55, and the history is then loaded from 55.
        QTest::newRow("message in listed chat") << "https://t.me/listed/55" << "" << "getMessageLinkInfo"
                                                << "https://t.me/listed/55" << QList<qint64>{2, 1, 3} << qint64(2)
                                                << qint64(55);
        // The slash at the end is removed here too, as the url expected in the request shows.
        QTest::newRow("private message link") << "https://t.me/c/1234/55/" << "" << "getMessageLinkInfo"
                                              << "https://t.me/c/1234/55" << QList<qint64>{2, 1, 3} << qint64(2)
                                              << qint64(55);
        // TDLib announces the chat just before the link's answer; its own getChat is still
        // on the way when the answer comes.
        QTest::newRow("message in a chat just announced") << "https://t.me/elsewhere/7" << "" << "getMessageLinkInfo"
                                                          << "https://t.me/elsewhere/7" << QList<qint64>{42, 1, 2, 3}
                                                          << qint64(42) << qint64(7);
        // The link itself is answered with chat 43, but getChat for 43 fails. Nothing may be
        // listed or selected then, and the user sees the same message as for a bad link.
        QTest::newRow("message in a chat TDLib cannot give") << "https://t.me/gone/8" << "无效信息" << "getMessageLinkInfo"
                                                             << "https://t.me/gone/8" << same << qint64(0) << qint64(0);
        QTest::newRow("message link error") << "https://t.me/broken/1" << "无效信息" << "getMessageLinkInfo"
                                            << "https://t.me/broken/1" << same << qint64(0) << qint64(0);
        QTest::newRow("link without message") << "https://t.me/nomsg/1" << "无效信息" << "getMessageLinkInfo"
                                              << "https://t.me/nomsg/1" << same << qint64(0) << qint64(0);
    }
    void links()
    {
        QFETCH(QString, text);
        QFETCH(QString, toast);
        QFETCH(QString, requestType);
        QFETCH(QString, requestValue);
        QFETCH(QList<qint64>, chatsAfter);
        QFETCH(qint64, selected);
        QFETCH(qint64, fromMessageId);

        signIn({1, 2, 3});
        // The general answer is an error and the exact ones below take precedence over it, so a
        // name or link sent in the wrong form fails and does not pass by chance.
        m_stub.onType("searchPublicChat", {{"@type", "error"}, {"code", 400}, {"message", "USERNAME_NOT_OCCUPIED"}});
        m_stub.on({{"@type", "searchPublicChat"}, {"username", "listed"}}, chat(3, "listed"));
        m_stub.on({{"@type", "searchPublicChat"}, {"username", "newone"}}, chat(9, "newone"));
        m_stub.onType("getMessageLinkInfo", {{"@type", "error"}, {"code", 400}, {"message", "Invalid link"}});
        for (const char *url : {"https://t.me/listed/55", "https://t.me/c/1234/55"})
            m_stub.on({{"@type", "getMessageLinkInfo"}, {"url", url}},
                      {{"@type", "messageLinkInfo"}, {"chat_id", 2}, {"message", message(55, 2)}});
        m_stub.on({{"@type", "getMessageLinkInfo"}, {"url", "https://t.me/elsewhere/7"}},
                  {{"@type", "messageLinkInfo"}, {"chat_id", 42}, {"message", message(7, 42)}});
        m_stub.addChats({chat(42, "elsewhere")});
        m_stub.on({{"@type", "getMessageLinkInfo"}, {"url", "https://t.me/gone/8"}},
                  {{"@type", "messageLinkInfo"}, {"chat_id", 43}, {"message", message(8, 43)}});
        m_stub.on({{"@type", "getChat"}, {"chat_id", 43}}, {{"@type", "error"}, {"code", 400}, {"message", "Chat not found"}});
        m_stub.on({{"@type", "getMessageLinkInfo"}, {"url", "https://t.me/nomsg/1"}},
                  {{"@type", "messageLinkInfo"}, {"chat_id", 2}});
        // Three messages, because a page with a single message would be asked for again and add
        // requests of its own.
        m_stub.onType("getChatHistory", messages({56, 55, 54}, 2));
        QSignalSpy toasts(&m_controller->notifier(), &Notifier::toast);
        // Sign-in has already sent requests, so the position is noted and only what follows
        // belongs to the submitted text.
        const int before = int(m_stub.requests().size());

        auto submit = m_state->searchSubmit(text);
        QVERIFY(QTest::qWaitFor([&] { return submit.isReady(); }, 5000));
        QTest::qWait(30);

        const auto sent = m_stub.requests().mid(before);
        if (requestType.isEmpty()) {
            QCOMPARE(sent.size(), 0);
        } else {
            QVERIFY(!sent.isEmpty());
            // Only the first request is looked at, since a found chat goes on to load its history.
            // Rows without a request type must send nothing at all.
            const QJsonObject r = sent.constFirst();
            QCOMPARE(r.value("@type").toString(), requestType);
            QCOMPARE(r.value(requestType == "searchPublicChat" ? "username" : "url").toString(), requestValue);
        }
        // A refused link gives one toast, not one for each step that failed, and a good link gives
        // none.
        QCOMPARE(toastsOf(toasts).size(), toast.isEmpty() ? 0 : 1);
        if (!toast.isEmpty())
            QCOMPARE(toastsOf(toasts).constFirst().second, toast);
        QTRY_COMPARE(ids(m_state->chatList()), chatsAfter);
        // Late replies (the announced chat's own getChat) list nothing twice.
        QTest::qWait(100);
        QCOMPARE(ids(m_state->chatList()), chatsAfter);
        QCOMPARE(m_state->hasCurrentChat(), selected != 0);
        if (!selected)
            return;
        QCOMPARE(m_state->currentChat().value("id").toInteger(), selected);
        QVERIFY(m_stub.waitForRequests("getChatHistory"));
        // The last history request is the one that counts; it must be for the chat found and start
        // from the message in the link.
        const QJsonObject history = m_stub.requests("getChatHistory").constLast();
        QCOMPARE(history.value("chat_id").toInteger(), selected);
        QCOMPARE(history.value("from_message_id").toInteger(), fromMessageId);
        QCOMPARE(history.value("offset").toInt(), -1);
        QTRY_COMPARE(m_state->messageList()->count(), 3);
        // The search box keeps its text; a new message goes to the newest end.
        m_stub.push(QJsonObject{{"@type", "updateNewMessage"}, {"message", message(900, selected)}});
        QTRY_COMPARE(ids(m_state->messageList()).value(0), 900);
    }

    void downloadRecords()
    {
        // Records need a client to follow updateFile but no sign-in, so the test stops at start().
        start();
        QAbstractItemModelTester tester(m_state->downloadMaps(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // First record wins, whatever a second caller passes.
        const QVariantMap video = m_state->createOrGetDownloadMap(file(1, 3 * 1048576), "clip.mp4", "video", 3725);
        QCOMPARE(video.value("fileName").toString(), QStringLiteral("clip.mp4"));
        // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds; minutes and seconds are
        // padded to two digits. The size, 3 * 1048576 bytes, divided by 1048576 gives "3.00 MB".
        QCOMPARE(video.value("durationStr").toString(), QStringLiteral("1:02:05"));
        QCOMPARE(video.value("sizeStr").toString(), QStringLiteral("3.00 MB"));
        QCOMPARE(video.value("progress").toDouble(), 0.0);
        const QVariantMap again = m_state->createOrGetDownloadMap(file(1, 99), "other.mp4", "image", 9);
        // The whole record is compared, so neither the size 99 nor the other name, type or
        // duration may have leaked into it.
        QCOMPARE(again, video);
        QCOMPARE(m_state->downloadMaps()->count(), 1);
        // Below a second: no duration text. Images: no duration at all.
        QCOMPARE(m_state->createOrGetDownloadMap(file(2, 10), "s.mp4", "video", 0).value("durationStr").toString(),
                 QString());
        const QVariantMap image = m_state->createOrGetDownloadMap(file(3, 10, "/x/p.jpg", true), QString(), "image");
        // Null and not 0, so a view can tell "has no duration" from a video shorter than a second.
        QVERIFY(image.value("duration").isNull());
        QCOMPARE(image.value("downloadedSize").toLongLong(), 10);

        // Progress follows updateFile; files without a record are not followed.
        m_stub.push(QJsonObject{{"@type", "updateFile"}, {"file", file(1, 3 * 1048576, "/d/clip.mp4", false, 1048576, true)}});
        m_stub.push(QJsonObject{{"@type", "updateFile"}, {"file", file(77, 100, "/d/x", false, 50, true)}});
        QTRY_COMPARE(m_state->downloadMaps()->get(1).value("downloadedSize").toLongLong(), 1048576);
        // 1048576 of 3145728 bytes have arrived, which is one third.
        QCOMPARE(m_state->downloadMaps()->get(1).value("progress").toDouble(), 1.0 / 3.0);
        QCOMPARE(m_state->downloadMaps()->get(1).value("isDownloadingActive").toBool(), true);
        QCOMPARE(m_state->downloadMaps()->get(1).value("path").toString(), QStringLiteral("/d/clip.mp4"));
        QVERIFY(!m_state->downloadMaps()->contains(77));
        // Size not known yet: progress stays 0.
        m_state->createOrGetDownloadMap(file(4, 0), "u.mp4", "video", 5);
        m_stub.push(QJsonObject{{"@type", "updateFile"}, {"file", file(4, 0, "/d/u", false, 500, true)}});
        QTRY_COMPARE(m_state->downloadMaps()->get(4).value("downloadedSize").toLongLong(), 500);
        // With a total size of 0 the division would give no usable number, so progress must hold
        // at 0.0 although 500 bytes have arrived.
        QCOMPARE(m_state->downloadMaps()->get(4).value("progress").toDouble(), 0.0);
    }

    void downFile()
    {
        start();
        const QString present = m_dir.filePath("present.jpg");
        QFile f(present);
        // The file has to exist on disk, because fetchFile checks the path and does not rely on
        // the completed flag alone.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("jpg");
        f.close();
        // "$file_id" is filled in from the request, so the same answer fits whichever file is
        // asked for.
        m_stub.onType("downloadFile", {{"@type", "file"}, {"id", "$file_id"},
                                       {"local", QJsonObject{{"path", "/d/fetched"}, {"is_downloading_completed", true}}}});
        // Completed and on disk: no request.
        auto ready = m_state->fetchFile(file(5, 3, present, true, 3));
        QVERIFY(QTest::qWaitFor([&] { return ready.isReady(); }, 2000));
        QCOMPARE(QCoro::waitFor(ready), present);
        QCOMPARE(m_stub.requests("downloadFile").size(), 0);
        // Completed by TDLib's account but missing on disk: fetched again.
        auto missing = m_state->fetchFile(file(6, 3, m_dir.filePath("gone.jpg"), true, 3));
        QVERIFY(QTest::qWaitFor([&] { return missing.isReady(); }, 2000));
        QCOMPARE(QCoro::waitFor(missing), QStringLiteral("/d/fetched"));
        const QJsonObject req = m_stub.requests("downloadFile").constFirst();
        QCOMPARE(req.value("file_id").toInt(), 6);
        QCOMPARE(req.value("priority").toInt(), 1);
        QCOMPARE(req.value("offset").toInt(), 0);
        QCOMPARE(req.value("limit").toInt(), 0);
        // With synchronous set, TDLib answers when the download has ended and not when it begins.
        // That is why the path can be taken from the answer.
        QCOMPARE(req.value("synchronous").toBool(), true);
        // No file: empty path. A failed download: empty path.
        auto none = m_state->fetchFile(QJsonObject());
        // Ready without a turn of the event loop: an empty file object must not lead to a request.
        QVERIFY(none.isReady());
        QCOMPARE(QCoro::waitFor(none), QString());
        m_stub.onType("downloadFile", {{"@type", "error"}, {"code", 400}, {"message", "x"}});
        auto failed = m_state->fetchFile(file(7, 3));
        QVERIFY(QTest::qWaitFor([&] { return failed.isReady(); }, 2000));
        // The error ends inside fetchFile. Callers test for an empty path and need no exception
        // handling.
        QCOMPARE(QCoro::waitFor(failed), QString());
    }

    void sharedFileSharesOneRecord()
    {
        start();
        // The downloads stay open, so the state of the records changes only through the calls and
        // updates below.
        m_stub.hold({{"@type", "downloadFile"}});
        // Two messages showing the same photo file.
        const QJsonObject photo = file(8, 1000);
        m_state->showMessagePhoto(photo);
        QVERIFY(m_stub.waitForRequests("downloadFile"));
        m_stub.push(QJsonObject{{"@type", "updateFile"}, {"file", file(8, 1000, "/d/p", false, 10, true)}});
        // The second call must find the record active, so the update has to be in before it is
        // made.
        QTRY_VERIFY(m_state->downloadMaps()->get(8).value("isDownloadingActive").toBool());
        m_state->showMessagePhoto(photo);   // active: not asked for twice
        QCOMPARE(m_state->downloadMaps()->count(), 1);
        QTest::qWait(30);
        QCOMPARE(m_stub.requests("downloadFile").size(), 1);

        // The video button: a ring at 0 at once, before TDLib says anything.
        m_state->downloadVideo(file(9, 500), "v.mp4", 12);
        // Read straight after the call, before an update could arrive, so the active flag was set
        // by the screen itself.
        const QVariantMap ring = m_state->downloadMaps()->get(9);
        QCOMPARE(ring.value("isDownloadingActive").toBool(), true);
        QCOMPARE(ring.value("isDownloadingCompleted").toBool(), false);
        QCOMPARE(ring.value("progress").toDouble(), 0.0);
        // Two in all: one for photo 8, shown twice, and one for video 9.
        QVERIFY(m_stub.waitForRequests("downloadFile", 2));

        // A thumbnail TDLib already holds goes straight to thumbPaths.
        QCOMPARE(m_state->showVideoThumbnail(file(10, 5, "/d/t.jpg", true, 5)), QStringLiteral("/d/t.jpg"));
        // The keys of this map are text, so file id 10 is looked up as "10".
        QCOMPARE(m_state->thumbPaths().value("10").toString(), QStringLiteral("/d/t.jpg"));
    }

    // The message views carry file ids; what they start goes by the message's id.
    void messageFilesByMessageId()
    {
        signIn({1});
        // The message is 300, the video file 20 and the thumbnail file 21. As the numbers all
        // differ, using one in place of another is caught by the checks below.
        const QJsonObject thumbnail{{"@type", "thumbnail"}, {"width", 90}, {"height", 50}, {"file", file(21, 9)}};
        const QJsonObject video = TdObjects::message(300, 1, TdObjects::videoContent("", QString(), file(20, 500), thumbnail));
        m_stub.on({{"@type", "getChatHistory"}, {"chat_id", 1}},
                  {{"@type", "messages"}, {"total_count", 1}, {"messages", QJsonArray{video}}});
        m_stub.hold({{"@type", "downloadFile"}});
        m_state->clickChat(1);
        QTRY_COMPARE(ids(m_state->messageList()), QList<qint64>{300});
        TdObjectListModel *list = m_state->messageList();
        const QVariantMap view = list->data(list->index(0), TdObjectListModel::ViewRole).toMap();
        QCOMPARE(view.value("messageId").toLongLong(), 300);
        QCOMPARE(view.value("fileId").toLongLong(), 20);
        QCOMPARE(view.value("thumbFileId").toLongLong(), 21);
        // The view gets the file's id and not the file object, so the screen must find the file
        // again through the message id.
        QVERIFY(!view.contains("file"));

        // A message not listed: nothing made, nothing asked.
        QVERIFY(m_state->showVideo(301).isEmpty());
        QVERIFY(m_state->showMessagePhoto(301).isEmpty());
        QCOMPARE(m_state->showVideoThumbnail(301), QString());
        m_state->downloadVideo(301);
        // No record either, so an unknown message id leaves no trace, whichever of the four calls
        // is used.
        QCOMPARE(m_state->downloadMaps()->count(), 0);

        const QVariantMap shown = m_state->showVideo(300);
        // The record carries the file's id, 20, although the call was made with the message's id.
        QCOMPARE(shown.value("id").toLongLong(), 20);
        QCOMPARE(shown.value("fileName").toString(), QStringLiteral("clip.mp4"));
        QCOMPARE(shown.value("duration").toInt(), 65);
        QCOMPARE(m_state->showVideoThumbnail(300), QString());   // asked for
        QVERIFY(m_stub.waitForRequests("downloadFile"));
        // The last download asked for is the thumbnail's, 21; the video's own file, 20, is
        // requested only after downloadVideo.
        QCOMPARE(m_stub.requests("downloadFile").constLast().value("file_id").toInteger(), 21);
        m_state->downloadVideo(300);
        QVERIFY(m_state->downloadMaps()->get(20).value("isDownloadingActive").toBool());
        QVERIFY(m_stub.waitForRequests("downloadFile", 2));
        QCOMPARE(m_stub.requests("downloadFile").constLast().value("file_id").toInteger(), 20);
    }

    void signedInAvatar()
    {
        // Replaces the usual answer from init(), whose user has no profile photo and so never
        // reaches the avatar download.
        m_stub.onType("getMe", {{"@type", "user"}, {"id", 5}, {"first_name", "B"}, {"last_name", ""},
                                {"profile_photo", QJsonObject{{"big", file(11, 100)}}}});
        m_stub.onType("downloadFile", {{"@type", "file"}, {"id", 11},
                                       {"local", QJsonObject{{"path", "/d/me.jpg"}, {"is_downloading_completed", true}}}});
        start();
        m_stub.push(TdJsonStub::authState("authorizationStateReady"));
        QTRY_COMPARE(m_state->myAvatarPath(), QStringLiteral("/d/me.jpg"));
        // No wait is needed: the avatar is fetched from the user's data, so once its path is known
        // the id has been set.
        QCOMPARE(m_state->myUserId(), 5);
    }

    void logOutStartsAFreshClient()
    {
        signIn({1, 2});
        m_state->clickChat(m_state->chatList()->at(1).value("id").toInteger());
        // The draft and the record are there to be told apart later: signing out clears the first
        // and keeps the second.
        m_state->setMsgContent("draft");
        m_state->createOrGetDownloadMap(file(1, 10), QString(), "image");
        QSignalSpy drawer(m_state.get(), &State::drawerCloseRequested);
        const int created = m_stub.createdClients();
        const int requestsBefore = int(m_stub.requests().size());

        // The call runs up to its first pause before it returns. The checks below come before the
        // event loop turns, so the screen must already be cleared and the old client gone by then.
        auto out = m_state->logOut();
        QCOMPARE(drawer.size(), 1);
        QCOMPARE(m_state->pageState(), QStringLiteral("loading"));
        QCOMPARE(m_state->myUserId(), 0);
        QCOMPARE(m_state->myFirstName(), QString());
        QCOMPARE(m_state->chatList()->count(), 0);
        QCOMPARE(m_state->msgContent(), QString());
        QVERIFY(!m_state->client());
        QCOMPARE(m_stub.liveClients(), 0);
        // The first request after the noted position. It has to be sent before the client is
        // destroyed, or TDLib would never be told.
        QCOMPARE(m_stub.requests().at(requestsBefore).value("@type").toString(), QStringLiteral("logOut"));
        // Selection, its messages and the records stay.
        QCOMPARE(m_state->currentChat().value("id").toInteger(), 2);
        QCOMPARE(m_state->downloadMaps()->count(), 1);

        // Half of the 300 ms pause: long enough to notice a client created too early, and well
        // short of the moment it is due.
        QTest::qWait(kLogOutPauseMs / 2);
        QCOMPARE(m_stub.createdClients(), created);   // still pausing
        QVERIFY(QTest::qWaitFor([&] { return out.isReady(); }, 5000));
        QCOMPARE(m_stub.createdClients(), created + 1);
        QVERIFY(m_state->client());
        // The new client counts its tags from 1 again.
        QVERIFY(QTest::qWaitFor([&] { return m_stub.requests().constLast().value("@client").toInt() == created + 1; }));
        QCOMPARE(m_stub.requests().constLast().value("@extra").toInteger(), 1);

        // TDLib closing the client also starts a new one.
        m_stub.push(TdJsonStub::authState("authorizationStateClosed"));
        QTRY_COMPARE(m_stub.createdClients(), created + 2);
        // Two clients have been created since the start of the test's sign-out, but the closed one
        // must be gone, leaving only the newest.
        QCOMPARE(m_stub.liveClients(), 1);
        QCOMPARE(m_state->pageState(), QStringLiteral("loading"));
    }

    // TDLib closing the client (a sign-out elsewhere): the fresh client announces every
    // chat again, and each is listed once.
    void closedClientListsEachChatOnce()
    {
        signIn({1, 2});
        const int created = m_stub.createdClients();
        m_stub.push(TdJsonStub::authState("authorizationStateClosed"));
        QTRY_COMPARE(m_stub.createdClients(), created + 1);
        m_stub.push(TdJsonStub::authState("authorizationStateReady"));
        QTRY_VERIFY(m_stub.requests("getChats").size() >= 2);
        // Two chats announced by each of two clients make four requests. Waiting for the fourth
        // makes sure the second round is really under way before the list is judged.
        QTRY_COMPARE(m_stub.requests("getChat").size(), 4);
        QTest::qWait(50);
        QCOMPARE(ids(m_state->chatList()), (QList<qint64>{1, 2}));
    }

    void disposeDuringRequest()
    {
        signIn({1});
        m_stub.hold({{"@type", "getChatHistory"}});
        m_state->clickChat(m_state->chatList()->at(0).value("id").toInteger());
        QVERIFY(m_stub.waitForRequests("getChatHistory"));
        // dispose() has to take the client down while a request is still open, and the count is
        // checked at once, without waiting.
        m_state->dispose();
        QCOMPARE(m_stub.liveClients(), 0);
        auto restart = m_state->start();   // a disposed screen starts nothing
        QVERIFY(!m_state->client());
        m_state.reset();   // the waiting history request ends without touching the state
        // A waiting request fails from the event loop and not during teardown, so the loop must
        // turn after the reset for that code to run with the screen gone.
        QTest::qWait(50);
    }

    // The real library takes the screen's own parameters and asks for a phone number
    // (offline, nothing further happens: the QR request waits for Telegram's servers).
    void realTdlibAcceptsTheParameters()
    {
        // The usual test options with only the library exchanged, so the short timings still
        // apply.
        State::Options o = options();
        o.libraryPath = QDir(QCoreApplication::applicationDirPath()).filePath("libtdjson.so");
        // Checked first so that a missing library is reported with the way to get it, and not as a
        // setup error further on.
        QVERIFY2(QFileInfo::exists(o.libraryPath), "TDLib missing: scripts/setup installs it");
        m_state = std::make_unique<State>(m_controller->config(), downloadFolderOf(*m_controller), m_controller->notifier(), o);
        m_state->initState();
        QVERIFY2(m_state->client(), qPrintable(m_state->setupError()));
        QStringList states;
        // The client exists only after initState(), so this is the earliest point to connect. Its
        // updates are delivered by the event loop, which has not run since.
        connect(m_state->client(), &TdClient::updateReceived, this, [&](const QJsonObject &u) {
            if (u.value("@type").toString() == QLatin1String("updateAuthorizationState"))
                states << u.value("authorization_state").toObject().value("@type").toString();
        });
        QTRY_VERIFY_WITH_TIMEOUT(states.contains("authorizationStateWaitPhoneNumber"), 15000);
        // TDLib creates this directory only after it has taken the parameters, so it also shows
        // that the path went through.
        QVERIFY(QFileInfo(m_dir.filePath("app/database")).isDir());
        // The QR request has no answer, and the page waits for one, as in signInRoad.
        QCOMPARE(m_state->pageState(), QStringLiteral("loading"));
        m_state->dispose();
        QVERIFY(!m_state->client());
    }

private:
    // Short enough to keep the tests quick; the waits are written as multiples of it and follow
    // when it changes.
    static constexpr int kRepeatMs = 40;
    // Longer than the repeat interval, because logOutStartsAFreshClient has to look at the screen
    // in the middle of the pause.
    static constexpr int kLogOutPauseMs = 300;

    State::Options options() const
    {
        State::Options o;
        o.libraryPath = TdJsonStub::path();
        o.timings.historyRepeatMs = kRepeatMs;
        o.timings.logOutPauseMs = kLogOutPauseMs;
        return o;
    }

    void start()
    {
        // The checks in this helper return from the helper only, so after a failure the calling
        // test still goes on with its next line.
        m_state = std::make_unique<State>(m_controller->config(), downloadFolderOf(*m_controller), m_controller->notifier(), options());
        m_state->initState();
        QVERIFY(m_state->client());
        // Waiting for the first request gives tests a fixed starting point: tag 1 is spent and the
        // stub has a client to push updates to.
        QVERIFY(m_stub.waitForRequests("setLogVerbosityLevel"));
    }

    // TDLib announces the chats before it answers getChats.
    void signIn(const QList<qint64> &chatIds)
    {
        QList<QJsonObject> chats;
        for (qint64 id : chatIds)
            chats << chat(id, "t");
        // The answers are scripted before start(), so they are in place by the time the screen
        // asks.
        m_stub.addChats(chats);
        m_stub.onGetChats(chatIds);
        start();
        // Goes straight to the ready state. The screen reacts to the state it is told and needs
        // none of the earlier ones first.
        m_stub.push(TdJsonStub::authState("authorizationStateReady"));
        QVERIFY(m_stub.waitForRequests("getChats"));
        // Each chat is listed after its own getChat is answered, so this wait ensures that callers
        // can rely on the rows and their order.
        QTRY_COMPARE(ids(m_state->chatList()), chatIds);
    }

    // Declared first and so destroyed last, after the members that keep files in it.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_store;
    SecretStore m_vault{QStringLiteral("velk_downloader_test")};
    // Empty until initTestCase() fills it. It is built on the store and the vault, so it stands
    // below both and is destroyed before them.
    TestContext m_controller;
    TdJsonStub m_stub;
    // Declared last, so it goes first: the screen uses the controller's notifier and a client of
    // the stub, and both must outlive it.
    std::unique_ptr<State> m_state;
};

// The screen's state and its models need no window, so a QCoreApplication is enough and the tests
// run without a display.
QTEST_GUILESS_MAIN(TestTelegramScreen)
#include "tst_telegram_screen.moc"
