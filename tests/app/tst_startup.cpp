#include "testenv.h"
#include "core/localization.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = 0;
    bool finished = false;
    QString output;
};

// How a test starts the program.
struct Start {
    bool sandboxSwitch = true; // QTWEBENGINE_DISABLE_SANDBOX=1, as ./run.sh sets it for root
    QString until;             // stop waiting once the output holds this line (then 1 s more)
};

// Starts the program with QUILLMARSH_HOME set to `home` (unset when null), lets it run for
// `runMs` (or until the awaited line) and stops it when it is still running then.
Run runProgram(const QString &binary, const QString &home, int runMs, const Start &start = Start())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (start.sandboxSwitch)
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    else
        env.remove("QTWEBENGINE_DISABLE_SANDBOX");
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
    QByteArray output;
    if (start.until.isEmpty()) {
        run.finished = process.waitForFinished(runMs);
    } else {
        QElapsedTimer clock;
        clock.start();
        while (!run.finished && clock.elapsed() < runMs && !output.contains(start.until.toUtf8())) {
            run.finished = process.waitForFinished(100);
            output += process.readAll();
        }
        if (!run.finished)
            run.finished = process.waitForFinished(1000);
    }
    if (!run.finished) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(output + process.readAll());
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

    // The line naming the data root is in the language of the window: the one the settings
    // hold, from the one catalogue.
    void startsWithDataRootOverride_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }
    void startsWithDataRootOverride()
    {
        QFETCH(QString, language);
        QTemporaryDir home;
        const QString root = QDir(home.path()).absolutePath() + "/AppData/Roaming/Quillmarsh";
        QVERIFY(QDir().mkpath(root));
        QFile settings(root + "/settings.json");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{"language", language}}).toJson());
        settings.close();
        const Run run = runProgram(QStringLiteral(QM_APP_BINARY), home.path(), 4000);
        QVERIFY2(!run.finished, qPrintable("the launcher ended by itself:\n" + run.output));
        QVERIFY(Localization::instance()->load());
        const QStringList texts = Localization::instance()->textsInEveryLanguage("app.status.dataRootOverride");
        const int index = Localization::instance()->languages().indexOf(language);
        QVERIFY(index >= 0 && index < texts.size());
        const QString line = texts.at(index).arg(QDir::toNativeSeparators(root));
        QVERIFY2(run.output.contains(line), qPrintable(line + "\nnot in:\n" + run.output));
        // Not the other language's line.
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY2(i == index || !run.output.contains(texts.at(i).arg(QDir::toNativeSeparators(root))),
                     qPrintable(run.output));
        QVERIFY2(QFileInfo(root).isDir(), "the data root was not created");
        QVERIFY2(!run.output.contains("qrc:/"), qPrintable("QML warnings:\n" + run.output));
    }

    // Started without the web engine's sandbox switch (as the program is started by hand, not
    // through ./run.sh), the Microsoft sign-in shows its page and the launcher stays, also as
    // root, where the engine refuses to run with its sandbox on and took the process with it.
    void signInShowsWithoutSandboxSwitch()
    {
        QTemporaryDir home;
        Start start;
        start.sandboxSwitch = false;
        start.until = QStringLiteral("sign-in page shown");
        const Run run = runProgram(QStringLiteral(QM_SIGNIN_APP_BINARY), home.path(), 60000, start);
        QVERIFY2(run.output.contains("opening the sign-in"), qPrintable(run.output));
        QVERIFY2(!run.finished, qPrintable("the launcher ended by itself:\n" + run.output));
        QVERIFY2(run.output.contains("sign-in page shown"), qPrintable(run.output));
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
