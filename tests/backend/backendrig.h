// A backend in a private home, with every host on the local HTTPS server and a record of what
// it told the window. Shared by the build, seasonal, catalogue and download tests.
#pragma once

#include "backendtest.h"
#include "builds/buildstore.h"
#include "builds/buildarchiveworker.h"
#include "builds/buildswitcher.h"
#include "builds/seasonalpackdownloader.h"
#include "buildtest.h"
#include "gamefixture.h"
#include "treeutil.h"

#include <QAtomicInt>
#include <QSignalSpy>

#include <functional>
#include <memory>

class BackendRig
{
public:
    BackendRig()
    {
        QString error;
        if (!server.start(&error))
            qFatal("cannot start the test server: %s", qPrintable(error));
        Endpoints::setActive(endpointsAt(server.base()));
    }
    ~BackendRig()
    {
        server.closeStalled();
        backend.reset();
        Endpoints::setActive(Endpoints());
    }

    // (Re)creates the backend on the home's data root, as a start of the program would.
    LauncherBackend &start()
    {
        backend.reset();
        backend = std::make_unique<LauncherBackend>();
        QObject::connect(backend.get(), &LauncherBackend::launchProgress, backend.get(),
                         [this](const QString &m) { progress << m; log << "progress:" + m; });
        QObject::connect(backend.get(), &LauncherBackend::launchError, backend.get(),
                         [this](const QString &m) { errors << m; log << "error:" + m; });
        QObject::connect(backend.get(), &LauncherBackend::gameOutput, backend.get(),
                         [this](const QString &line) { output << line; });
        return *backend;
    }
    // The program closed and started again once every refused write goes through once more (the
    // disk has room again), after the start's first turns have run.
    LauncherBackend &restartWritable()
    {
        backend.reset();
        WriteFaults::clear();
        clearLog();
        start();
        BackendTest::settle(300);
        return *backend;
    }
    LauncherBackend &b() { return *backend; }
    BackendProbe probe() { return BackendProbe(*backend); }
    LauncherDataStore &store() { return *backend->dataStore(); }
    template <typename T> T *service() { return backend->findChild<T *>(); }

    QString gameDir() const { return home.gameDir(); }
    // The build's contents in the game directory (the shared folders left out), by hash.
    TreeUtil::Tree content() const { return TreeUtil::snapshot(home.gameDir(), BuildStore::sharedEntries(), true); }

    int buildIndexByName(const QString &name) { return backend->customBuildNames().indexOf(name); }
    CustomBuild build(const QString &name)
    {
        const int index = buildIndexByName(name);
        return index < 0 ? CustomBuild() : store().customBuilds().at(index);
    }

    // Removes the build at `index` as the window does: the question opens (the removal of the
    // active build records the game folder on the switcher's worker then, once the folder has
    // settled, as a user's has by the time they answer), then the user confirms, and the removal
    // goes on once its journal is on disk: this waits for that answer, so what follows sees the
    // removal as the window then shows it. `meanwhile` runs between the question and the answer.
    void removeBuild(int index, const std::function<void()> &meanwhile = {})
    {
        BuildSwitcher *switcher = service<BuildSwitcher>();
        askRemove(index);
        if (meanwhile)
            meanwhile();
        QSignalSpy recorded(switcher, &BuildSwitcher::removalRecorded);
        backend->removeCustomBuild(index);
        if (switcher->isBusy() && switcher->stage() == BuildSwitcher::Idle)
            recorded.wait(60000);
    }

    // The removal question opens for the build at `index` (LauncherBackend::prepareBuildRemoval),
    // with the game folder settled first; waits until the switcher's worker has done what it was
    // given until then (the record walk, when the removal drops the folder).
    void askRemove(int index)
    {
        BuildSwitcher *switcher = service<BuildSwitcher>();
        BuildTest::waitSettled(gameDir());
        backend->prepareBuildRemoval(index);
        // Shared with the worker, which may run the marker after a wait that gave up.
        const auto through = std::make_shared<QAtomicInt>(0);
        QMetaObject::invokeMethod(const_cast<BuildArchiveWorker *>(switcher->archiveWorker()),
                                  [through] { through->storeRelease(1); }, Qt::QueuedConnection);
        QTest::qWaitFor([&] { return through->loadAcquire() == 1; }, 60000);
    }

    bool waitIdle(int ms = 60000)
    {
        return QTest::qWaitFor([this] { return !backend->busy() && !backend->seasonalInstalling(); }, ms);
    }
    bool waitSwitched(int ms = 60000)
    {
        return QTest::qWaitFor([this] { return !backend->switching(); }, ms);
    }
    void clearLog()
    {
        progress.clear();
        errors.clear();
        log.clear();
        output.clear();
    }
    // Progress and error texts that start like the key's text (up to its first placeholder).
    int countStarting(const QStringList &list, const char *key) const
    {
        int n = 0;
        for (const QString &m : list)
            n += m.startsWith(textStem(key)) ? 1 : 0;
        return n;
    }

    TestHome home;
    HttpsServer server;
    std::unique_ptr<LauncherBackend> backend;
    QStringList progress;
    QStringList errors;
    QStringList log;
    QStringList output;
};

