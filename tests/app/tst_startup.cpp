#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = 0;
    bool finished = false;
    QString output;
};

// Starts the program with QUILLMARSH_HOME set to `home` (unset when null), lets it run for
// `runMs` and stops it when it is still running then.
Run runProgram(const QString &binary, const QString &home, int runMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("QT_FORCE_STDERR_LOGGING", "1");
    QTemporaryDir fakeHome;
    env.insert("HOME", fakeHome.path()); // never the real home folder
    if (home.isNull())
        env.remove("QUILLMARSH_HOME");
    else
        env.insert("QUILLMARSH_HOME", home);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(fakeHome.path());
    process.start(binary, {});
    Run run;
    run.finished = process.waitForFinished(runMs);
    if (!run.finished) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void damagedCatalogueStopsBeforeAnyWindow()
    {
        QTemporaryDir home;
        const Run run = runProgram(QStringLiteral(QM_DAMAGED_APP_BINARY), home.path(), 30000);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.exitCode, 255); // main returned -1
        QVERIFY2(run.output.contains("Каталог переводов испорчен: "), qPrintable(run.output));
        // Nothing after the catalogue ran: no QML engine, so no QML or window output.
        QVERIFY2(!run.output.contains("qrc:/"), qPrintable(run.output));
    }

    void startsWithDataRootOverride()
    {
        QTemporaryDir home;
        const Run run = runProgram(QStringLiteral(QM_APP_BINARY), home.path(), 4000);
        QVERIFY2(!run.finished, qPrintable("the launcher ended by itself:\n" + run.output));
        const QString root = QDir(home.path()).absolutePath() + "/AppData/Roaming/Quillmarsh";
        QVERIFY2(run.output.contains("QUILLMARSH_HOME: данные лаунчера в " + QDir::toNativeSeparators(root)),
                 qPrintable(run.output));
        QVERIFY2(QFileInfo(root).isDir(), "the data root was not created");
        QVERIFY2(!run.output.contains("qrc:/"), qPrintable("QML warnings:\n" + run.output));
    }

    void noOverrideLineWithoutAbsoluteHome_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("unset") << QString();
        QTest::newRow("empty") << QString("");
        QTest::newRow("relative") << QString("relative/home");
    }
    void noOverrideLineWithoutAbsoluteHome()
    {
        QFETCH(QString, value);
        const Run run = runProgram(QStringLiteral(QM_APP_BINARY), value, 3000);
        QVERIFY2(!run.finished, qPrintable(run.output));
        QVERIFY2(!run.output.contains("QUILLMARSH_HOME"), qPrintable(run.output));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
