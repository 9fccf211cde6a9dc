/*
 * Checks how the download history is kept in SQLite, using real files in a temporary folder. Tasks
 * are turned into records and written through DatabaseHelper, then read back by the same helper or
 * a new one, or looked at over a separate connection that bypasses it. The helper's calls are
 * coroutines, which wait() runs to their end. Where a failure is expected, small coroutines catch
 * the exception and turn it into a plain value. Each test, and each row of the version test, has a
 * file name of its own, so the order of the tests does not matter.
 */
#include "download/databasehelper.h"
#include "download/downeritem.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// Takes over the task and blocks in an event loop until its value is there, so the tests can be
// written as plain sequential code.
template<typename T>
T wait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

// The history as the queue reads and writes it: records made from and into tasks.
QCoro::Task<QList<DownerItem *>> queryItems(DatabaseHelper &db)
{
    const QList<DownerRecord> records = co_await db.queryRecords();
    // Plain pointers that belong to the caller, which is why the tests end with qDeleteAll.
    QList<DownerItem *> items;
    for (const DownerRecord &r : records)
        items.append(DownerItem::fromRecord(r));
    co_return items;
}

// Gives back the id of the new row. The item is only borrowed and must live until the task has
// finished.
QCoro::Task<qint64> insertItem(DatabaseHelper &db, const DownerItem *item)
{
    const qint64 id = co_await db.insertRecord(item->toRecord());
    co_return id;
}

// The caller owns the result. With an end time the start lies 5000000 before it, so
// 1700000000123456 gives 1699999995123456; without one, both times stay unset.
DownerItem *finishedTask(const QString &title, qint64 size, std::optional<qint64> end)
{
    auto *item = new DownerItem(title, QStringLiteral("/dl"), title + QStringLiteral(".mp4"),
                                QStringLiteral("https://x.y/") + title, QStringLiteral("douyin"),
                                QStringLiteral("https://x.y/t.jpg"),
                                {.orgData = QStringLiteral("{\"k\":1}")});
    item->setStatus(QStringLiteral("downed"));
    item->setDataSize(size);
    item->setDownSize(size);
    item->setStartTaskTimestamp(end ? std::optional<qint64>(*end - 5000000) : std::nullopt);
    item->setEndTaskTimestamp(end);
    return item;
}

// QCoro::waitFor does not return when the awaited task throws; catch inside a coroutine.
// The version a DatabaseTooNewError names; 0 for any other outcome.
QCoro::Task<int> tooNewVersion(DatabaseHelper &db)
{
    // The narrower handler has to come first, because a DatabaseTooNewError is also a
    // DatabaseError and would otherwise end in the general one. The records are not used; the
    // query is there to make the helper open the file.
    try {
        const QList<DownerRecord> records = co_await db.queryRecords();
    } catch (const DatabaseTooNewError &e) {
        co_return e.version();
    } catch (const DatabaseError &) {
    }
    co_return 0;
}

QCoro::Task<bool> failsWithDatabaseError(DatabaseHelper &db)
{
    try {
        const QList<DownerItem *> items = co_await queryItems(db);
        // Reached only when the query worked; the items are freed and the answer is false.
        qDeleteAll(items);
    } catch (const DatabaseError &) {
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> insertFails(DatabaseHelper &db, const DownerItem *item)
{
    try {
        co_await insertItem(db, item);
    } catch (const DatabaseError &) {
        co_return true;
    }
    co_return false;
}

// Reads the file the way the sqlite3 shell would, outside the helper.
QVariant scalar(const QString &path, const QString &sql)
{
    QVariant v;
    {
        // The connection and the query live in this inner block so that both are gone when
        // removeDatabase runs; Qt warns about a connection that is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        // If the statement fails or finds no row, v stays invalid and reads as 0 or as an empty
        // string.
        if (q.exec(sql) && q.next())
            v = q.value(0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return v;
}
} // namespace

class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void firstOpenCreatesTableAndVersion()
    {
        // The Documents folder does not exist yet, so the helper has to create it along with the
        // file.
        const QString path = m_dir.filePath(QStringLiteral("Documents/dd"));
        {
            DatabaseHelper db(path);
            QVERIFY(wait(queryItems(db)).isEmpty());
        }
        QVERIFY(QFile::exists(path));
        // SQLite keeps the statement's text from the table name on.
        const QString sql = scalar(path, QStringLiteral("select sql from sqlite_master where name='downer_item'")).toString();
        const QString given = QString::fromUtf8(DatabaseHelper::createStatement());
        QCOMPARE(sql.mid(sql.indexOf(QLatin1String("downer_item("))),
                 given.mid(given.indexOf(QLatin1String("downer_item("))));
        // A literal on purpose useful beside kVersion in versionLadder: raising the version makes
        // this check fail until it is changed too.
        QCOMPARE(scalar(path, QStringLiteral("PRAGMA user_version")).toInt(), 4);
    }

    void roundTripAcrossRestart()
    {
        const QString path = m_dir.filePath(QStringLiteral("dd2"));
        const qint64 end = 1700000000123456;
        // Kept outside the block, because the ids are compared after the first helper is gone.
        qint64 idDirect = 0, idHls = 0;
        {
            DatabaseHelper db(path);
            std::unique_ptr<DownerItem> direct(finishedTask(QStringLiteral("direct"), 123456789012, end));
            std::unique_ptr<DownerItem> hls(finishedTask(QStringLiteral("hls"), 0, std::nullopt));
            idDirect = wait(insertItem(db, direct.get()));
            idHls = wait(insertItem(db, hls.get()));
            QVERIFY(idDirect > 0);
            // Ids grow with each insert, and the order of the list after the restart is checked
            // against them.
            QVERIFY(idHls > idDirect);
        }
        // A new helper on the same file, as after a restart.
        DatabaseHelper db(path);
        const QList<DownerItem *> items = wait(queryItems(db));
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->id(), idHls);   // newest first
        QCOMPARE(items[1]->id(), idDirect);
        QCOMPARE(items[1]->title(), QStringLiteral("direct"));
        QCOMPARE(items[1]->dataSize(), qint64(123456789012));
        QCOMPARE(items[1]->platform(), QStringLiteral("douyin"));
        QCOMPARE(items[1]->endTaskTimestamp(), std::optional<qint64>(end));
        QCOMPARE(items[1]->startTaskTimestamp(), std::optional<qint64>(end - 5000000));
        QCOMPARE(items[0]->endTaskTimestamp(), std::nullopt);   // an HLS task has no end time
        // Members that are not read back keep their start values.
        QCOMPARE(items[1]->status(), QStringLiteral("waiting"));
        QCOMPARE(items[1]->downSize(), qint64(0));
        QCOMPARE(items[1]->orgData(), std::nullopt);
        // Stored columns that are not read back are still written.
        QCOMPARE(scalar(path, QStringLiteral("select org_data from downer_item where id=%1").arg(idDirect)).toString(),
                 QStringLiteral("{\"k\":1}"));
        // typeof asks SQLite how the value is stored, which tells a real NULL from a 0 or an empty
        // text.
        QCOMPARE(scalar(path, QStringLiteral("select typeof(end_task_timestamp) from downer_item where id=%1").arg(idHls))
                     .toString(),
                 QStringLiteral("null"));
        QCOMPARE(scalar(path, QStringLiteral("select status from downer_item where id=%1").arg(idDirect)).toString(),
                 QStringLiteral("downed"));
        qDeleteAll(items);

        wait(db.removeDownerItem(idDirect));
        wait(db.removeDownerItem(999999));   // no such row: nothing happens
        const QList<DownerItem *> after = wait(queryItems(db));
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0]->id(), idHls);
        qDeleteAll(after);
    }

    void valuesAreBoundNotPasted()
    {
        const QString path = m_dir.filePath(QStringLiteral("dd3"));
        DatabaseHelper db(path);
        // Pasted into a statement, this title would end the string and drop the table. Bound as a
        // value it is ordinary text and must come back unchanged.
        const QString evil = QStringLiteral("x'); drop table downer_item; --");
        std::unique_ptr<DownerItem> item(finishedTask(evil, 1, 1));
        wait(insertItem(db, item.get()));
        const QList<DownerItem *> items = wait(queryItems(db));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0]->title(), evil);
        qDeleteAll(items);
    }

    void incompleteRowsAreSkipped()
    {
        const QString path = m_dir.filePath(QStringLiteral("dd4"));
        {
            // The helper is used first because it creates the table that the raw inserts below
            // rely on.
            DatabaseHelper db(path);
            std::unique_ptr<DownerItem> ok(finishedTask(QStringLiteral("ok"), 10, 1));
            wait(insertItem(db, ok.get()));
        }
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            raw.setDatabaseName(path);
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            // One row lacks the title, the next one the size. Both inserts succeed, so the table
            // accepts them and it is the reading that must leave them out.
            QVERIFY(q.exec(QStringLiteral("insert into downer_item(title, save_path, file_name, source_url, data_size, "
                                          "platform, thumb_url) values(NULL, '/dl', 'a', 'u', 1, 'test', '')")));
            QVERIFY(q.exec(QStringLiteral("insert into downer_item(title, save_path, file_name, source_url, data_size, "
                                          "platform, thumb_url) values('no size', '/dl', 'a', 'u', NULL, 'test', '')")));
            raw.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        DatabaseHelper db(path);
        const QList<DownerItem *> items = wait(queryItems(db));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0]->title(), QStringLiteral("ok"));
        qDeleteAll(items);
    }

    void versionLadder_data()
    {
        QTest::addColumn<int>("startVersion");   // -1: no file at all
        QTest::addColumn<bool>("withTable");
        QTest::addColumn<bool>("refused");
        QTest::newRow("fresh") << -1 << false << false;
        QTest::newRow("version 4") << 4 << true << false;
        // A file whose user_version was never set reports 0, so the existing table and its row
        // have to be kept rather than taken for a new file.
        QTest::newRow("no version, table from an old build") << 0 << true << false;
        QTest::newRow("older version 2") << 2 << true << false;
        // One above the current version 4, the smallest number that has to be refused.
        QTest::newRow("newer version") << 5 << true << true;
    }

    // Every known version opens and ends at the current one with its rows kept; a file of a
    // newer program is refused and left byte for byte as it was.
    void versionLadder()
    {
        QFETCH(int, startVersion);
        QFETCH(bool, withTable);
        QFETCH(bool, refused);
        // The row's name is part of the file name, which gives every row a fresh file.
        const QString path = m_dir.filePath(QStringLiteral("ladder-%1").arg(QTest::currentDataTag()));
        if (startVersion >= 0) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            if (withTable) {
                // Each seeded file gets the current table layout; the rows differ only in the
                // version number written below.
                QVERIFY(q.exec(QString::fromUtf8(DatabaseHelper::createStatement())));
                QVERIFY(q.exec(QStringLiteral("insert into downer_item(title,save_path,file_name,source_url,data_size,"
                                              "platform,status,down_size,thumb_url) values('old','/dl','old.mp4',"
                                              "'https://x.y/old',7,'douyin','downed',7,'')")));
            }
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(startVersion)));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("seed"));
        }
        // Taken before the helper touches the file and compared only for the refused row. For
        // "fresh" there is nothing to open and it stays empty.
        QByteArray before;
        if (QFile f(path); f.open(QIODevice::ReadOnly))
            before = f.readAll();

        {
            DatabaseHelper db(path);
            if (refused) {
                // Told apart from other failures, so the queue can say why.
                QCOMPARE(wait(tooNewVersion(db)), startVersion);
                // The same helper is asked again after its first refusal, then for an insert: the
                // refusal must last and cover writing as well.
                QVERIFY(wait(failsWithDatabaseError(db)));
                std::unique_ptr<DownerItem> item(finishedTask(QStringLiteral("new"), 1, 1));
                QVERIFY(wait(insertFails(db, item.get())));
            } else {
                const QList<DownerItem *> items = wait(queryItems(db));
                QCOMPARE(items.size(), withTable ? 1 : 0);
                qDeleteAll(items);
            }
        }
        if (refused) {
            // Read once the helper is gone, so anything it wrote while closing would show up too.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        } else {
            QCOMPARE(scalar(path, QStringLiteral("PRAGMA user_version")).toInt(), DatabaseHelper::kVersion);
        }
    }

    void unopenableFileFails()
    {
        // A missing Documents folder is made; a path that is a folder cannot be opened.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("a/folder")));
        DatabaseHelper db(m_dir.filePath(QStringLiteral("a/folder")));
        QVERIFY(wait(failsWithDatabaseError(db)));
    }

private:
    // Shared by all tests and removed with its contents when the test object is destroyed.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
