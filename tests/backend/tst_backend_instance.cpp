// One copy of the program per data root: the real program started twice on one temporary
// QUILLMARSH_HOME. The second copy says so and changes no file; a lock left by a killed copy
// is taken over.
#include "core/localization.h"
#include "testenv.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Every file and folder under `dir` with its size and modification time.
QStringList snapshot(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        out << QStringLiteral("%1 %2 %3").arg(info.filePath()).arg(info.size())
                   .arg(info.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

} // namespace

class TestBackendInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_fakeHome;

    std::unique_ptr<QProcess> start(const QString &home)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("QT_FORCE_STDERR_LOGGING", "1");
        env.insert("HOME", m_fakeHome.path()); // never the real home folder
        env.insert("QUILLMARSH_HOME", home);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setWorkingDirectory(m_fakeHome.path());
        process->start(QStringLiteral(QM_APP_BINARY), {});
        return process;
    }
    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    static QString rootOf(const QString &home)
    {
        return QDir(home).absolutePath() + "/AppData/Roaming/Quillmarsh";
    }
    // The first copy is up once its lock and its data files exist.
    static bool waitUntilUp(const QString &root)
    {
        return QTest::qWaitFor([&] {
            return QFileInfo::exists(root + "/quillmarsh.lock") && QFileInfo::exists(root + "/customBuilds.json");
        }, 30000);
    }
    // The start of the refusal in both languages (the program follows the system language).
    static bool saysAlreadyRunning(const QString &output)
    {
        for (const QString &language : {QStringLiteral("ru"), QStringLiteral("en")}) {
            Localization::instance()->setLanguage(language);
            if (output.contains(textStem("app.error.alreadyRunning")))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Localization::instance()->load());
        QVERIFY(m_fakeHome.isValid());
    }

    void secondCopyStopsWithoutTouchingFiles()
    {
        QTemporaryDir home;
        const QString root = rootOf(home.path());
        auto first = start(home.path());
        QVERIFY(waitUntilUp(root));
        QTest::qWait(500);
        const QStringList before = snapshot(root);

        auto second = start(home.path());
        QString output;
        const bool said = QTest::qWaitFor([&] {
            output += QString::fromUtf8(second->readAll());
            return saysAlreadyRunning(output);
        }, 30000);
        stop(*second);
        output += QString::fromUtf8(second->readAll());
        QVERIFY2(said, qPrintable(output));
        QVERIFY2(output.contains(QDir::toNativeSeparators(root) + ")"), qPrintable(output));
        // It never got as far as the main window.
        QVERIFY2(!output.contains("Main.qml"), qPrintable(output));
        QCOMPARE(snapshot(root), before);
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    // A copy that was killed leaves its lock behind; the next start takes it over.
    void staleLockIsTakenOver()
    {
        QTemporaryDir home;
        const QString root = rootOf(home.path());
        auto first = start(home.path());
        QVERIFY(waitUntilUp(root));
        first->kill();
        QVERIFY(first->waitForFinished(5000));
        QVERIFY(QFileInfo::exists(root + "/quillmarsh.lock"));

        auto next = start(home.path());
        QVERIFY(next->waitForStarted(10000));
        // The lock comes to name the new copy (however long its start takes), and it runs on.
        const auto lockHolder = [&] { return readFile(root + "/quillmarsh.lock").split('\n').value(0).toLongLong(); };
        QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), next->processId(), 60000);
        const bool ended = next->waitForFinished(1000);
        const QString output = QString::fromUtf8(next->readAll());
        QVERIFY2(!ended, qPrintable("the program ended by itself:\n" + output));
        QVERIFY2(!saysAlreadyRunning(output), qPrintable(output));
        stop(*next);
    }
};

QTEST_GUILESS_MAIN(TestBackendInstance)
#include "tst_backend_instance.moc"
