// The queue store alone: the unfinished tasks' own SQLite file, its round trip, a file of a
// newer program left whole, a row that does not read.
#include "download/queuestore.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {
// QCoro::waitFor does not return when the awaited task throws; catch inside a coroutine.
// The answer: "ok", "too new <version>" or "failed".
QCoro::Task<QString> tryLoad(QueueStore &store, QList<QueueStore::Entry> *out)
{
    try {
        *out = co_await store.load();
    } catch (const QueueStoreTooNewError &e) {
        co_return QStringLiteral("too new %1").arg(e.version());
    } catch (const DatabaseError &) {
        co_return QStringLiteral("failed");
    }
    co_return QStringLiteral("ok");
}

QCoro::Task<QString> tryWrite(QueueStore &store, QList<QueueStore::Entry> entries)
{
    try {
        co_await store.replaceAll(std::move(entries));
    } catch (const QueueStoreTooNewError &e) {
        co_return QStringLiteral("too new %1").arg(e.version());
    } catch (const DatabaseError &) {
        co_return QStringLiteral("failed");
    }
    co_return QStringLiteral("ok");
}

// Runs statements on the file the way the sqlite3 shell would, outside the store.
void sql(const QString &path, const QStringList &statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString &s : statements) {
            QSqlQuery q(db);
            QVERIFY2(q.exec(s), qPrintable(s));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
}

QByteArray digestOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QueueStore::Entry entry(const QString &key, const QString &title, const QString &secret = QString())
{
    QJsonObject task{{QStringLiteral("title"), title},
                     {QStringLiteral("status"), QStringLiteral("paused")},
                     {QStringLiteral("dataSize"), 5'000'000'000.0},
                     {QStringLiteral("backups"), QJsonArray{QStringLiteral("https://b1/x"), QStringLiteral("https://b2/x")}}};
    return QueueStore::Entry{key, task, secret};
}
} // namespace

class TestQueueStore : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void roundTripKeepsOrderAndReplaces()
    {
        const QString path = m_dir.filePath(QStringLiteral("round/Documents/") + QueueStore::fileName());
        const QList<QueueStore::Entry> first{entry(QStringLiteral("k3"), QStringLiteral("第三 'quoted' \"x\"")),
                                             entry(QStringLiteral("k1"), QStringLiteral("one"), QStringLiteral("queueTask/k1")),
                                             entry(QStringLiteral("k2"), QString())};
        {
            QueueStore store(path);
            QList<QueueStore::Entry> none;
            QCOMPARE(QCoro::waitFor(tryLoad(store, &none)), QStringLiteral("ok"));
            QVERIFY(none.isEmpty());
            QCOMPARE(QCoro::waitFor(tryWrite(store, first)), QStringLiteral("ok"));
        }
        {
            QueueStore store(path);   // the next run
            QList<QueueStore::Entry> back;
            QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), QStringLiteral("ok"));
            QCOMPARE(back.size(), 3);
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(back[i].key, first[i].key);
                QCOMPARE(back[i].task, first[i].task);
                QCOMPARE(back[i].secretName, first[i].secretName);
            }
            // The list becomes exactly the new one: a task that left is gone.
            QCOMPARE(QCoro::waitFor(tryWrite(store, {first[1]})), QStringLiteral("ok"));
            QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), QStringLiteral("ok"));
            QCOMPARE(back.size(), 1);
            QCOMPARE(back[0].key, QStringLiteral("k1"));
            QCOMPARE(QCoro::waitFor(tryWrite(store, {})), QStringLiteral("ok"));
            QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), QStringLiteral("ok"));
            QVERIFY(back.isEmpty());
        }
    }

    // A file of a newer program is neither read nor written: it stays byte for byte.
    void newerFileIsLeftWhole()
    {
        const QString path = m_dir.filePath(QStringLiteral("newer.db"));
        sql(path, {QStringLiteral("create table queue_task(task_key text primary key, position integer not null, "
                                  "secret_name text, task text not null, priority integer)"),
                   QStringLiteral("insert into queue_task values('a', 0, null, '{}', 7)"),
                   QStringLiteral("PRAGMA user_version = %1").arg(QueueStore::kVersion + 1)});
        const QByteArray before = digestOf(path);
        QVERIFY(!before.isEmpty());
        {
            QueueStore store(path);
            QList<QueueStore::Entry> back;
            const QString tooNew = QStringLiteral("too new %1").arg(QueueStore::kVersion + 1);
            QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), tooNew);
            QVERIFY(back.isEmpty());
            QCOMPARE(QCoro::waitFor(tryWrite(store, {entry(QStringLiteral("b"), QStringLiteral("b"))})), tooNew);
        }
        QCOMPARE(digestOf(path), before);
    }

    // A row whose task does not read is skipped; the others come back.
    void unreadableRowIsSkipped()
    {
        const QString path = m_dir.filePath(QStringLiteral("garbled.db"));
        {
            QueueStore store(path);
            QCOMPARE(QCoro::waitFor(tryWrite(store, {entry(QStringLiteral("good"), QStringLiteral("g"))})),
                     QStringLiteral("ok"));
        }
        sql(path, {QStringLiteral("insert into queue_task values('bad', 1, null, '{not json')"),
                   QStringLiteral("insert into queue_task values('arr', 2, null, '[1,2]')")});
        QueueStore store(path);
        QList<QueueStore::Entry> back;
        QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), QStringLiteral("ok"));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].key, QStringLiteral("good"));
    }

    // Not a database at all: an error, and the file is not replaced.
    void notADatabase()
    {
        const QString path = m_dir.filePath(QStringLiteral("text.db"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        const QByteArray before = digestOf(path);
        QueueStore store(path);
        QList<QueueStore::Entry> back;
        QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), QStringLiteral("failed"));
        QCOMPARE(digestOf(path), before);
    }
};

QTEST_GUILESS_MAIN(TestQueueStore)
#include "tst_queue_store.moc"
