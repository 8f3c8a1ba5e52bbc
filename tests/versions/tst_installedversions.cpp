/*
 * Tests the installed-version helpers: listing version ids, finding direct dependents through
 * inheritsFrom, measuring a version folder, rejecting unsafe ids and removing a version. init
 * gives each case and data row its own game folder under one temporary directory, so writes never
 * collide. Error texts are compared through Localization, which initTestCase loads.
 */
#include "core/localization.h"
#include "testenv.h"
#include "versions/installedversions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestInstalledVersions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QString m_gameDir;

    // Writes versions/<id>/<id>.json. A failed QVERIFY here only returns from this helper; the
    // calling case keeps running.
    void version(const QString &id, const QByteArray &json)
    {
        QVERIFY(writeFile(versionJsonPath(m_gameDir, id), json));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        // currentDataTag is null for cases without data rows, hence the fallback to an empty tag.
        m_gameDir = m_temp.path() + "/" + QTest::currentTestFunction() + "-"
                    + (QTest::currentDataTag() ? QTest::currentDataTag() : "");
        QVERIFY(QDir().mkpath(m_gameDir));
    }

    void listingAndDependents()
    {
        // With no versions folder yet, the list is empty.
        QCOMPARE(installedVersionIds(m_gameDir), QStringList());
        version("a", R"({"id":"a"})");                       // inherited by B
        version("B", R"({"inheritsFrom":"a"})");
        version("C", R"({"inheritsFrom":"B"})");             // grandchild: not a dependent of a
        version("self", R"({"inheritsFrom":"self"})");
        version("broken", "{not json");
        version(".hidden", R"({"inheritsFrom":"a"})");
        QVERIFY(QDir().mkpath(versionsDir(m_gameDir) + "/nojson"));   // a download that never wrote it
        QVERIFY(writeFile(versionsDir(m_gameDir) + "/nojson/other.json", R"({"inheritsFrom":"a"})"));

        // Sorted in byte order (B and C before a). .hidden and the folder whose json has another
        // name are left out, while broken json and a self-inheriting id still count as installed.
        QCOMPARE(installedVersionIds(m_gameDir), (QStringList{"B", "C", "a", "broken", "self"}));
        QCOMPARE(versionDependents(m_gameDir, "a"), QStringList{"B"});
        QCOMPARE(versionDependents(m_gameDir, "B"), QStringList{"C"});
        // A version naming itself is not its own dependent, and an empty id has none.
        QCOMPARE(versionDependents(m_gameDir, "self"), QStringList());
        QCOMPARE(versionDependents(m_gameDir, QString()), QStringList());
        QCOMPARE(versionJarPath(m_gameDir, "a"), m_gameDir + "/versions/a/a.jar");
    }

    void size()
    {
        QVERIFY(writeFile(versionJsonPath(m_gameDir, "v"), QByteArray(100, 'j')));
        QVERIFY(writeFile(versionJarPath(m_gameDir, "v"), QByteArray(1000, 'x')));
        QVERIFY(writeFile(versionsDir(m_gameDir) + "/v/natives/lib.so", QByteArray(10, 'n')));
        QVERIFY(writeFile(versionsDir(m_gameDir) + "/v/.hidden", QByteArray(1, 'h')));
        QVERIFY(writeFile(m_temp.path() + "/outside.bin", QByteArray(5000, 'o')));
        QVERIFY(QFile::link(m_temp.path() + "/outside.bin", versionsDir(m_gameDir) + "/v/link.bin"));
        // 1111 = 100 json + 1000 jar + 10 natives + 1 hidden; the 5000-byte file reached through
        // the symbolic link is not counted.
        QCOMPARE(versionDirSize(m_gameDir, "v"), qint64(1111));
        QCOMPARE(versionDirSize(m_gameDir, "missing"), qint64(0));
        // ".." is not a valid id, so the parent folder is never measured.
        QCOMPARE(versionDirSize(m_gameDir, ".."), qint64(0));
    }

    void invalidIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("two dots") << "..";
        QTest::newRow("leading dot") << ".v";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
    }
    void invalidIds()
    {
        QFETCH(QString, id);
        QVERIFY(!isValidVersionId(id));
        QCOMPARE(versionDirSize(m_gameDir, id), qint64(0));
        QString error;
        QVERIFY(!removeInstalledVersion(m_gameDir, id, &error));
        QCOMPARE(error, Localization::tr("version.error.invalidId"));
        // The game folder survives every refused removal.
        QVERIFY(QFileInfo(m_gameDir).isDir());
    }

    void removal_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << "";
        QTest::newRow("trailing slash") << "/";
        QTest::newRow("dot segment") << "/./";
    }
    void removal()
    {
        QFETCH(QString, suffix);
        version("keep", "{}");
        version("gone", "{}");
        QVERIFY(writeFile(versionsDir(m_gameDir) + "/gone/natives/x.so", "x"));
        QString error;
        // Each row spells the same game path differently; removal must resolve it to the same
        // versions folder.
        QVERIFY2(removeInstalledVersion(m_gameDir + suffix, "gone", &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(versionsDir(m_gameDir) + "/gone"));
        QVERIFY(QFileInfo::exists(versionJsonPath(m_gameDir, "keep")));
        // Removing a version that was never installed still succeeds.
        QVERIFY(removeInstalledVersion(m_gameDir + suffix, "never-installed", &error));
        // An empty game path is refused with the invalid id message.
        QVERIFY(!removeInstalledVersion(QString(), "keep", &error));
        QCOMPARE(error, Localization::tr("version.error.invalidId"));
    }
};

QTEST_GUILESS_MAIN(TestInstalledVersions)
#include "tst_installedversions.moc"
