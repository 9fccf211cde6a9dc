// The queue store alone: the unfinished tasks' own SQLite file, its round trip, a file of a
// newer program left whole, a row that does not read.
#include "download/downeritem.h"
#include "download/queuestore.h"
#include "download/thumbnail.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QBuffer>
#include <QFile>
#include <QImage>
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
    // `*out` is assigned only when load() returns, so after a throw the caller's list is as it
    // was. The too-new handler stands first so that this case keeps its own answer with the
    // version and can't end as a plain "failed".
    try {
        *out = co_await store.load();
    } catch (const QueueStoreTooNewError &e) {
        co_return QStringLiteral("too new %1").arg(e.version());
    } catch (const DatabaseError &) {
        co_return QStringLiteral("failed");
    }
    co_return QStringLiteral("ok");
}

// Gives the same three answers as tryLoad, for replaceAll(). The entries are taken by value so
// that the coroutine frame owns them while it is suspended, even when the caller passed a braced
// temporary. The store is held by reference and must outlive the task.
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

// The partial write: `changed` is stored and the keys in `removed` go. There is no separate
// too-new answer, as the callers work on a file that the store made itself.
QCoro::Task<QString> tryApply(QueueStore &store, QList<QueueStore::Entry> changed, QStringList removed)
{
    try {
        co_await store.write(std::move(changed), std::move(removed));
    } catch (const DatabaseError &) {
        co_return QStringLiteral("failed");
    }
    co_return QStringLiteral("ok");
}

// As in tryLoad, `*out` is written only on success. The limit is passed on as it is.
QCoro::Task<QString> tryLoadSome(QueueStore &store, qsizetype limit, QueueStore::Loaded *out)
{
    try {
        *out = co_await store.loadSome(limit);
    } catch (const DatabaseError &) {
        co_return QStringLiteral("failed");
    }
    co_return QStringLiteral("ok");
}

// Reads one value past the store: the first column of the first row. The result is an invalid
// QVariant when the statement fails or yields no row.
QVariant scalarOf(const QString &path, const QString &statement)
{
    QVariant v;
    {
        // The inner block ends `q` and `db` before removeDatabase() below. Qt wants no live handle
        // to a connection when its name is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("scalar"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        if (q.exec(statement) && q.next())
            v = q.value(0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("scalar"));
    return v;
}

// Runs statements on the file the way the sqlite3 shell would, outside the store.
void sql(const QString &path, const QStringList &statements)
{
    {
        // The same scoping as in scalarOf: the handles must be gone before the connection name is
        // removed and can be used by the next call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        // A failed check returns from this helper alone. The test is marked as failed, but the
        // calling slot runs on.
        QVERIFY(db.open());
        for (const QString &s : statements) {
            QSqlQuery q(db);
            QVERIFY2(q.exec(s), qPrintable(s));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
}

// An empty result means that the file could not be opened. A caller has to rule that out before
// comparing, or two unreadable files would count as equal.
QByteArray digestOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The fields are chosen to strain the round trip: 5,000,000,000 does not fit in 32 bits, and
// `backups` is an array nested in the object. The position is not set here; a test that needs one
// sets it itself.
QueueStore::Entry entry(const QString &key, const QString &title, const QString &secret = QString())
{
    QJsonObject task{{QStringLiteral("title"), title},
                     {QStringLiteral("status"), QStringLiteral("paused")},
                     {QStringLiteral("dataSize"), 5'000'000'000.0},
                     {QStringLiteral("backups"), QJsonArray{QStringLiteral("https://b1/x"), QStringLiteral("https://b2/x")}}};
    return QueueStore::Entry{key, task, secret};
}
} // namespace

// The slots share one temporary directory, but each works on a file name of its own, so none
// depends on what another left there.
class TestQueueStore : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void roundTripKeepsOrderAndReplaces()
    {
        // Nothing has created round/Documents, so the store has to make the missing folders
        // itself.
        const QString path = m_dir.filePath(QStringLiteral("round/Documents/") + QueueStore::fileName());
        // The keys are deliberately not in alphabetical order: a load that sorted by key would
        // give k1, k2, k3 and fail below. The quotes and the Chinese text check that values
        // survive storing, and k2 has an empty title.
        const QList<QueueStore::Entry> first{entry(QStringLiteral("k3"), QStringLiteral("第三 'quoted' \"x\"")),
                                             entry(QStringLiteral("k1"), QStringLiteral("one"), QStringLiteral("queueTask/k1")),
                                             entry(QStringLiteral("k2"), QString())};
        {
            QueueStore store(path);
            QList<QueueStore::Entry> none;
            // A file that does not exist yet is an empty queue, not an error.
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
            // An empty list is a valid replacement and clears the table.
            QCOMPARE(QCoro::waitFor(tryWrite(store, {})), QStringLiteral("ok"));
            QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), QStringLiteral("ok"));
            QVERIFY(back.isEmpty());
        }
    }

    // A file of a newer program is neither read nor written: it stays byte for byte.
    void newerFileIsLeftWhole()
    {
        const QString path = m_dir.filePath(QStringLiteral("newer.db"));
        // Builds a file whose version is one above the store's and whose table has an additional
        // column, `priority`, that rewriting the file in the known layout would lose.
        sql(path, {QStringLiteral("create table queue_task(task_key text primary key, position integer not null, "
                                  "secret_name text, task text not null, priority integer)"),
                   QStringLiteral("insert into queue_task values('a', 0, null, '{}', 7)"),
                   QStringLiteral("PRAGMA user_version = %1").arg(QueueStore::kVersion + 1)});
        const QByteArray before = digestOf(path);
        // Without this check a file that could not be read would give two empty digests, and the
        // comparison at the end would pass.
        QVERIFY(!before.isEmpty());
        {
            QueueStore store(path);
            QList<QueueStore::Entry> back;
            const QString tooNew = QStringLiteral("too new %1").arg(QueueStore::kVersion + 1);
            // Loading fails before anything is assigned, so `back` is still empty on the next
            // line.
            QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), tooNew);
            QVERIFY(back.isEmpty());
            QCOMPARE(QCoro::waitFor(tryWrite(store, {entry(QStringLiteral("b"), QStringLiteral("b"))})), tooNew);
        }
        // Compared after the store has gone out of scope, so that anything written while closing
        // would show as well.
        QCOMPARE(digestOf(path), before);
    }

    // A row whose task does not read is skipped; the others come back.
    void unreadableRowIsSkipped()
    {
        const QString path = m_dir.filePath(QStringLiteral("garbled.db"));
        {
            QueueStore store(path);
            // The store is closed at the end of this block, so the rows added next come from
            // outside, into a finished file.
            QCOMPARE(QCoro::waitFor(tryWrite(store, {entry(QStringLiteral("good"), QStringLiteral("g"))})),
                     QStringLiteral("ok"));
        }
        // Two ways of not reading: the first text is no JSON, the second is valid JSON but an
        // array where an object is needed. The inserts name no columns, so they rely on the
        // store's table having just these four, in this order.
        sql(path, {QStringLiteral("insert into queue_task values('bad', 1, null, '{not json')"),
                   QStringLiteral("insert into queue_task values('arr', 2, null, '[1,2]')")});
        QueueStore store(path);
        QList<QueueStore::Entry> back;
        QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), QStringLiteral("ok"));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].key, QStringLiteral("good"));
    }

    // Only what changed is written: a row left alone keeps its place on disk (its rowid),
    // a removed key goes with its thumbnail, a thumbnail is stored once; a load past its
    // limit says how many rows it left, which stay stored.
    void writesOnlyWhatChanged()
    {
        const QString path = m_dir.filePath(QStringLiteral("partial.db"));
        QueueStore store(path);
        QList<QueueStore::Entry> rows;
        for (int i = 0; i < 7; ++i) {
            QueueStore::Entry e = entry(QStringLiteral("k%1").arg(i), QStringLiteral("t%1").arg(i));
            // The position decides the order that loadSome() is checked for below, and the highest
            // one, 6, leads to nextPosition 7.
            e.position = i;
            if (i == 1)
                e.thumb = QByteArray("picture-1");
            rows << e;
        }
        QCOMPARE(QCoro::waitFor(tryApply(store, rows, {})), QStringLiteral("ok"));
        // A row updated in place keeps its rowid, while one deleted and inserted again beside the
        // others would get a new one past the largest.
        const QVariant untouched = scalarOf(path, QStringLiteral("select rowid from queue_task where task_key = 'k0'"));

        QueueStore::Entry changed = rows[1];
        changed.task.insert(QStringLiteral("status"), QStringLiteral("error"));
        changed.thumb = QByteArray("picture-2");   // the stored one stays
        QCOMPARE(QCoro::waitFor(tryApply(store, {changed}, {QStringLiteral("k2")})), QStringLiteral("ok"));
        QCOMPARE(scalarOf(path, QStringLiteral("select rowid from queue_task where task_key = 'k0'")), untouched);
        QCOMPARE(QCoro::waitFor(store.thumbnail(QStringLiteral("k1"))), QByteArray("picture-1"));
        QCOMPARE(scalarOf(path, QStringLiteral("select count(*) from queue_thumb")).toInt(), 1);

        QueueStore::Loaded some;
        QCOMPARE(QCoro::waitFor(tryLoadSome(store, 4, &some)), QStringLiteral("ok"));
        QStringList keys;
        for (const QueueStore::Entry &e : std::as_const(some.entries))
            keys << e.key;
        // Seven rows less k2 leave k0, k1, k3, k4, k5 and k6. The limit of 4 takes the first four
        // by position, and the other two are counted in leftOut.
        QCOMPARE(keys, (QStringList{"k0", "k1", "k3", "k4"}));
        QCOMPARE(some.leftOut, qsizetype(2));
        // One past the highest stored position, 6, although the row holding it was not loaded.
        // Counting from the loaded rows alone would give 5, a place already taken by k5.
        QCOMPARE(some.nextPosition, qint64(7));
        QCOMPARE(some.entries[1].task.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        // The entry only says that a picture exists; the bytes were fetched by key through
        // thumbnail() above.
        QVERIFY(some.entries[1].hasThumb);
        QVERIFY(!some.entries[0].hasThumb);

        // Removing the task removes its picture too.
        QCOMPARE(QCoro::waitFor(tryApply(store, {}, {QStringLiteral("k1")})), QStringLiteral("ok"));
        // A key without a picture gives an empty array, not an error.
        QCOMPARE(QCoro::waitFor(store.thumbnail(QStringLiteral("k1"))), QByteArray());
        QCOMPARE(scalarOf(path, QStringLiteral("select count(*) from queue_thumb")).toInt(), 0);
        QList<QueueStore::Entry> all;
        QCOMPARE(QCoro::waitFor(tryLoad(store, &all)), QStringLiteral("ok"));
        // The six rows less k1. The two that loadSome() left out are among them, so a limited load
        // deletes nothing.
        QCOMPARE(all.size(), 5);
    }

    // A task keeps at most 1 MiB of thumbnail: a larger picture is scaled down (one that
    // does not decode is not kept), a larger one handed over whole is not held at all.
    void thumbnailIsCapped()
    {
        // Pseudo-random pixels barely compress: 2400 x 1200 at 3 bytes is about 8.6 MB, so the PNG
        // stays far above the cap. The fixed start value gives the same picture in each run, and
        // the or-ed top byte keeps the pixels opaque.
        QImage image(2400, 1200, QImage::Format_RGB32);
        quint32 x = 7;
        for (int row = 0; row < image.height(); ++row) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(row));
            for (int col = 0; col < image.width(); ++col)
                line[col] = (x = x * 1664525u + 1013904223u) | 0xff000000u;
        }
        QByteArray big;
        QBuffer buffer(&big);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        QVERIFY(big.size() > Thumbnail::kMaxBytes);
        const QByteArray small = Thumbnail::capped(big);
        QVERIFY(!small.isEmpty() && small.size() <= Thumbnail::kMaxBytes);
        const QImage back = QImage::fromData(small);
        // 2400 x 1200 is 2:1, and scaling down has to keep that ratio.
        QCOMPARE(back.width(), 2 * back.height());
        // Data within the cap comes back unchanged without having to be a picture. One byte over
        // it, as on the next line, the data must decode, and this does not, so the result is
        // empty.
        QCOMPARE(Thumbnail::capped(QByteArray("tiny")), QByteArray("tiny"));
        QVERIFY(Thumbnail::capped(QByteArray(Thumbnail::kMaxBytes + 1, 'x')).isEmpty());

        DownerItemOptions options;
        options.thumbBase64 = QString::fromLatin1(big.toBase64());
        DownerItem held(QStringLiteral("t"), m_dir.path(), QStringLiteral("t.bin"), QStringLiteral("https://example.com/t"),
                        QStringLiteral("test"), QString(), options);
        QVERIFY(!held.thumbBase64());
        // The same options with only the picture exchanged, so that size alone explains why this
        // item keeps its thumbnail and the one before did not.
        options.thumbBase64 = QString::fromLatin1(small.toBase64());
        DownerItem kept(QStringLiteral("t"), m_dir.path(), QStringLiteral("t.bin"), QStringLiteral("https://example.com/t"),
                        QStringLiteral("test"), QString(), options);
        QCOMPARE(kept.thumbBase64(), options.thumbBase64);
    }

    // Not a database at all: an error, and the file is not replaced.
    void notADatabase()
    {
        const QString path = m_dir.filePath(QStringLiteral("text.db"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file needs content: SQLite takes an empty file for a new database. These bytes lack
        // the header that a database starts with.
        f.write(QByteArray(4096, 'x'));
        // Closing flushes the bytes, so the digest below covers the whole file.
        f.close();
        const QByteArray before = digestOf(path);
        QueueStore store(path);
        QList<QueueStore::Entry> back;
        QCOMPARE(QCoro::waitFor(tryLoad(store, &back)), QStringLiteral("failed"));
        QCOMPARE(digestOf(path), before);
    }
};

// An application object without a GUI is enough: waitFor needs an event loop, and QImage works
// without a window system.
QTEST_GUILESS_MAIN(TestQueueStore)
#include "tst_queue_store.moc"
