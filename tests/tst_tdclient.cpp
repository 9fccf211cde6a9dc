// The TDLib client: the loader, the "@extra" tags, replies and updates in order, teardown.
// Against the scripted stand-in and against the real library from npm.
#include "telegram/tdclient.h"
#include "telegram/tgsession.h"
#include "telegram/tdjson.h"

#include "tdjsonstub.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs a task to its end on the event loop; false when it did not end in time.
template<typename T>
bool finish(QCoro::Task<T> &task, int timeoutMs = 10000)
{
    // The wait spins the event loop, which lets replies reach the task while the test stands here.
    // The task is only looked at, not consumed, so the caller can still read its result or its
    // error afterwards.
    return QTest::qWaitFor([&] { return task.isReady(); }, timeoutMs);
}

// TDLib's error code of a failed request; 0 when it succeeded. (QCoro::waitFor would
// swallow the exception and wait forever.)
QCoro::Task<int> errorCodeOf(QCoro::Task<QJsonObject> &task)
{
    // Turning the exception into a plain number gives QCoro::waitFor a value to return. Only
    // TdError is caught; another exception type would pass through.
    try {
        co_await task;
        co_return 0;
    } catch (const TdError &e) {
        co_return e.code;
    }
}

int threadCount()
{
    // Linux lists one directory per thread of the process here. Without NoDotAndDotDot the count
    // would be two too high.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QString realLibrary()
{
    return TdJson::defaultPath(QCoreApplication::applicationDirPath());
}

} // namespace

class TestTdClient : public QObject
{
    Q_OBJECT

private slots:
    void loaderRefusesWhatIsNotTdjson()
    {
        QString error;
        QVERIFY(!TdJson::load(QDir::temp().filePath(QStringLiteral("no-such-tdjson.so")), &error));
        QVERIFY(!error.isEmpty());
        // A real shared library without the client functions.
        error.clear();
        // The error text was cleared first, so the message checked next can only come from this
        // second load.
        QVERIFY(!TdJson::load(QStringLiteral("libz.so.1"), &error));
        QVERIFY(error.contains(QStringLiteral("td_json_client")));
        const auto stub = TdJson::load(TdJsonStub::path(), &error);
        QVERIFY2(stub, qPrintable(error));
        // Comparing the two results shows that both loads hand out the same object. This call also
        // leaves out the error argument.
        QCOMPARE(TdJson::load(TdJsonStub::path()), stub);   // loaded once
    }

    void tagsRepliesAndUpdatesInOrder()
    {
        // The stub is declared before the client, so it is destroyed after it and still stands
        // while the client shuts down.
        TdJsonStub stub;
        // Held requests get no automatic answer, which leaves the test free to push the answers
        // itself in an order of its choosing.
        stub.hold({{"@type", "getMe"}});
        stub.hold({{"@type", "getChat"}});
        TdClient client(TdJson::load(TdJsonStub::path()));
        QSignalSpy updates(&client, &TdClient::updateReceived);
        auto init = client.initialize();
        QVERIFY(finish(init));

        auto first = client.send({{"@type", "getMe"}}, "user");
        auto second = client.send({{"@type", "getChat"}, {"chat_id", 7}}, "chat");
        // Requests go out in the order they were sent, so once getChat has arrived, getMe has too.
        QVERIFY(stub.waitForRequests("getChat"));
        const auto sent = stub.requests();
        QCOMPARE(sent.size(), 2);
        // The first request carries 1, so initialize() used up no tag of its own.
        QCOMPARE(sent.at(0).value("@extra").toInteger(), 1);
        QCOMPARE(sent.at(1).value("@extra").toInteger(), 2);
        QCOMPARE(sent.at(1).value("chat_id").toInteger(), 7);

        // Answered in reverse order, with updates before, between and after.
        QJsonArray burst;
        // Only the tag decides who gets an answer. The chat with id 7 arrives first but carries 2
        // and goes to the second task; the user with id 42 carries 1 and goes to the first.
        burst << QJsonObject{{"@type", "updateOption"}, {"name", "a"}}
              << QJsonObject{{"@type", "chat"}, {"id", 7}, {"@extra", 2}}
              << QJsonObject{{"@type", "updateOption"}, {"name", "b"}}
              << QJsonObject{{"@type", "user"}, {"id", 42}, {"@extra", 1}}
              << QJsonObject{{"@type", "updateOption"}, {"name", "c"}};
        QVERIFY(stub.push(burst));
        QVERIFY(finish(first));
        QVERIFY(finish(second));
        // Both tasks have already ended, so waitFor returns at once. It has no time limit, which
        // is why finish() comes first.
        QCOMPARE(QCoro::waitFor(first).value("id").toInteger(), 42);
        QCOMPARE(QCoro::waitFor(second).value("id").toInteger(), 7);
        // Five objects were pushed and three are updates; the two tagged answers must not show up
        // as updates as well.
        QTRY_COMPARE(updates.size(), 3);
        QStringList names;
        for (const auto &args : updates)
            names << args.at(0).toJsonObject().value("name").toString();
        QCOMPARE(names, (QStringList{"a", "b", "c"}));
        client.destroy();
        QCOMPARE(stub.liveClients(), 0);
    }

    void failedReplies_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("code");
        QTest::newRow("error") << QJsonObject{{"@type", "error"}, {"code", 400}, {"message", "CHAT_NOT_FOUND"}} << 400;
        // The request itself succeeds here. It fails only because send() was told to expect "chat"
        // and got "ok".
        QTest::newRow("other type") << QJsonObject{{"@type", "ok"}} << TdError::kUnexpectedType;
    }
    void failedReplies()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, code);
        TdJsonStub stub;
        stub.onType("getChat", reply);
        TdClient client(TdJson::load(TdJsonStub::path()));
        auto init = client.initialize();
        QVERIFY(finish(init));
        auto send = client.send({{"@type", "getChat"}, {"chat_id", 1}}, "chat");
        QVERIFY(finish(send));
        // finish() is also true for a task that ended in an error, so the outcome has to be read
        // separately.
        QCOMPARE(QCoro::waitFor(errorCodeOf(send)), code);
        // The client carries on.
        stub.onType("getMe", {{"@type", "user"}, {"id", 5}});
        auto next = client.send({{"@type", "getMe"}}, "user");
        QVERIFY(finish(next));
        QCOMPARE(QCoro::waitFor(next).value("id").toInteger(), 5);
    }

    void destroyWithWaitingRequestAndReceive()
    {
        TdJsonStub stub;
        stub.hold({{"@type", "getMe"}});
        // The baseline is taken before the client exists, so the one extra thread seen after
        // initialize() is the client's.
        const int threadsBefore = threadCount();
        auto client = std::make_unique<TdClient>(TdJson::load(TdJsonStub::path()));
        auto init = client->initialize();
        QVERIFY(finish(init));
        QCOMPARE(threadCount(), threadsBefore + 1);
        auto waiting = client->send({{"@type", "getMe"}}, "user");
        QVERIFY(stub.waitForRequests("getMe"));
        QTest::qWait(50);   // the receive loop now waits inside the library

        // The stand-in aborts the process if the client is destroyed during a receive.
        QElapsedTimer t;
        t.start();
        // The timer covers the whole destruction, including waking the receive loop and ending its
        // thread.
        client.reset();
        QVERIFY2(t.elapsed() < 500, "the receive wait was sat out instead of woken");
        QCOMPARE(stub.liveClients(), 0);
        QCOMPARE(threadCount(), threadsBefore);
        // The waiting request fails, from the event loop.
        QVERIFY(!waiting.isReady());
        // The task outlives its client. Destruction must not resume it on the spot; its error
        // arrives only once the loop turns again, and that happens inside finish().
        QVERIFY(finish(waiting));
        QCOMPARE(QCoro::waitFor(errorCodeOf(waiting)), TdError::kClosed);
    }

    void realTdlibReachesPhoneNumberOffline()
    {
        QString error;
        const auto lib = TdJson::load(realLibrary(), &error);
        QVERIFY2(lib, qPrintable(QStringLiteral("TDLib missing (scripts/setup installs it): ") + error));
        QVERIFY(lib->execute);
        // execute answers on the spot and needs no client, hence the null pointer. QByteArray
        // copies the text at once, because TDLib may reuse its buffer on a later call.
        const QByteArray quiet(lib->execute(nullptr, R"({"@type":"setLogVerbosityLevel","new_verbosity_level":0})"));
        QCOMPARE(QJsonDocument::fromJson(quiet).object().value("@type").toString(), QStringLiteral("ok"));

        // The directory is declared before the client, so it is removed only after the client that
        // keeps its database there is gone.
        QTemporaryDir dir;
        TdClient client(lib);
        QStringList states;
        // The connection is made before initialize(), so the first states are not missed. They are
        // kept as a list because several can arrive between two checks.
        connect(&client, &TdClient::updateReceived, this, [&](const QJsonObject &u) {
            if (u.value("@type").toString() == QLatin1String("updateAuthorizationState"))
                states << u.value("authorization_state").toObject().value("@type").toString();
        });
        auto init = client.initialize();
        QVERIFY(finish(init));
        QTRY_VERIFY_WITH_TIMEOUT(states.contains("authorizationStateWaitTdlibParameters"), 10000);

        // Test credentials: nothing checks them before the network is reached.
        QJsonObject request = TgSession::tdlibParameters(QStringLiteral("12345"),
                                                         QStringLiteral("0123456789abcdef0123456789abcdef"),
                                                         dir.filePath("database"), dir.filePath("files"));
        // insert replaces a value already stored under this key, so the rest of the parameters
        // stay as the screen builds them.
        request.insert("use_test_dc", true);
        auto params = client.send(request, "ok");
        QVERIFY(finish(params));
        QCOMPARE(QCoro::waitFor(params).value("@type").toString(), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(states.contains("authorizationStateWaitPhoneNumber"), 10000);
        QVERIFY(QFileInfo::exists(dir.filePath("database")));

        // A malformed request comes back as an error of that request.
        auto bad = client.send({{"@type", "getChat"}, {"chat_id", "not a number"}}, "chat");
        QVERIFY(finish(bad));
        // Only the sign is checked, because the exact number is for the library to choose.
        QVERIFY(QCoro::waitFor(errorCodeOf(bad)) > 0);

        QElapsedTimer t;
        t.start();
        client.destroy();
        qDebug() << "destroy after sign-in states took" << t.elapsed() << "ms";
        QVERIFY(!client.isRunning());
    }

    void realTdlibManyClientsAndDestroyDuringReceive()
    {
        const auto lib = TdJson::load(realLibrary());
        QVERIFY(lib);
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < 20; ++i) {
            // The client belongs to one pass of the loop, so it is created and destroyed twenty
            // times in this process, with its destructor doing the teardown.
            TdClient client(lib);
            bool sawState = false;
            connect(&client, &TdClient::updateReceived, this, [&](const QJsonObject &u) {
                sawState |= u.value("@type").toString() == QLatin1String("updateAuthorizationState");
            });
            auto init = client.initialize();
            QVERIFY(finish(init));
            QTRY_VERIFY_WITH_TIMEOUT(sawState, 10000);
        }
        qDebug() << "20 clients created and destroyed in" << total.elapsed() << "ms";

        // Destroyed while its receive loop waits in the library with nothing to deliver.
        const int threadsBefore = threadCount();
        auto client = std::make_unique<TdClient>(lib);
        auto init = client->initialize();
        QVERIFY(finish(init));
        // The pause lets the startup updates drain, leaving the receive loop with nothing to
        // return.
        QTest::qWait(300);
        QElapsedTimer t;
        t.start();
        client.reset();
        qDebug() << "destroy during a receive wait took" << t.elapsed() << "ms";
        // The limit is wider than for the stub, since the real library does its own closing work
        // here.
        QVERIFY(t.elapsed() < 1000);
        // Our receive thread is gone; TDLib may keep its own worker pool.
        QVERIFY(threadCount() <= threadsBefore);
    }
};

// No test needs a window, so the program runs on a QCoreApplication and works without a display.
QTEST_GUILESS_MAIN(TestTdClient)
#include "tst_tdclient.moc"
