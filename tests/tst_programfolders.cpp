// Where the program's own files go: beside the executable, or in the user's data folder when
// the program folder belongs to the package manager or cannot be written.
#include "app/programfolders.h"
#include "download/enginesettings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

class TestProgramFolders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }

    void folderChoice_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("managed");
        QTest::newRow("unpacked ZIP") << false << false << false;
        QTest::newRow("installed package") << true << false << true;
        QTest::newRow("folder not writable") << false << true << true;
    }
    void folderChoice()
    {
        QFETCH(bool, marker);
        QFETCH(bool, readOnly);
        QFETCH(bool, managed);
        if (readOnly && ::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        const QString program = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(program));
        if (marker) {
            QFile f(QDir(program).filePath(ProgramFolders::packageMarkerName()));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QDir(data).removeRecursively();
        if (readOnly)
            QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

        QCOMPARE(ProgramFolders::isManaged(program), managed);
        const QString expected = managed ? data : program;
        QCOMPARE(ProgramFolders::writableFolder(program), expected);
        QVERIFY(QFileInfo(expected).isDir());   // made for the caller to write into

        // FFmpeg follows: its copy and its archive never go into a managed folder.
        EngineSettings engine;
        engine.appDir = program;
        QCOMPARE(engine.resolvedAppDir(), expected);
        QCOMPARE(engine.ffmpegFolder(), QDir(expected).filePath(QStringLiteral("ffmpeg")));

        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QDir(program).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 marker ? QStringList{ProgramFolders::packageMarkerName()} : QStringList{});
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestProgramFolders)
#include "tst_programfolders.moc"
