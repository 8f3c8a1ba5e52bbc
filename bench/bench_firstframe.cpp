// First-frame benchmark of the window.
//
// Starts the real program and a bare Qt Quick window of the same size that shows the same
// background picture, each in a fresh process with an empty data folder, and measures the time
// from the start of the process to its first drawn frame (the scene graph's own "frame
// rendered" log line). Runs alternate, after one warm-up of each; the medians are compared:
//
//   bench_firstframe [--runs N]
//
// prints both medians and the ratio program / bare window; the goal is 1.5 or less. It uses the
// platform of the environment: run it under Xvfb (xvfb-run -a bench_firstframe) for numbers
// comparable to a desktop, or with QT_QPA_PLATFORM=offscreen. The bare window is this program
// started with --bare.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The bare window: nothing but the picture, at the window's size.
int runBareWindow(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("bare.qml")));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("import QtQuick\nImage { width: 1280; height: 720; source: \""
               + QUrl::fromLocalFile(QStringLiteral(QM_BACKGROUND_PNG)).toEncoded() + "\" }\n");
    file.close();
    QQuickView view;
    view.resize(1280, 720);
    view.setSource(QUrl::fromLocalFile(file.fileName()));
    view.show();
    return app.exec();
}

// Milliseconds from the start of `program` to its first rendered frame; -1 when none came.
double timeToFirstFrame(const QString &program, const QStringList &args)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QUILLMARSH_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop=true"));
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    double firstFrame = -1;
    QByteArray pending;
    while (firstFrame < 0 && clock.elapsed() < 30000) {
        if (!process.waitForReadyRead(100)) {
            if (process.state() == QProcess::NotRunning)
                break;
            continue;
        }
        pending += process.readAll();
        // The render loop reports an empty frame before the window is exposed; the first
        // frame that draws anything is the one the user sees.
        for (const QByteArray &line : pending.split('\n')) {
            if (line.contains("rendered") && !line.contains("in 0ms, sync=0, render=0, swap=0")) {
                firstFrame = clock.nsecsElapsed() / 1e6;
                break;
            }
        }
    }
    process.kill();
    process.waitForFinished(5000);
    return firstFrame;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--bare") == 0)
            return runBareWindow(argc, argv);
    }
    QCoreApplication app(argc, argv);
    int runs = 5;
    const QStringList args = app.arguments();
    const int runsAt = args.indexOf(QStringLiteral("--runs"));
    if (runsAt > 0 && runsAt + 1 < args.size())
        runs = std::max(1, args.at(runsAt + 1).toInt());

    const QString program = QStringLiteral(QM_APP_BINARY);
    const QString self = QCoreApplication::applicationFilePath();
    // One warm-up of each fills the disk cache.
    timeToFirstFrame(program, {});
    timeToFirstFrame(self, {QStringLiteral("--bare")});
    std::vector<double> full, bare;
    for (int i = 0; i < runs; ++i) {
        const double f = timeToFirstFrame(program, {});
        const double b = timeToFirstFrame(self, {QStringLiteral("--bare")});
        if (f < 0 || b < 0) {
            fprintf(stderr, "no first frame (%s)\n", f < 0 ? "program" : "bare window");
            return 1;
        }
        full.push_back(f);
        bare.push_back(b);
        printf("run %d: program %.0f ms, bare window %.0f ms\n", i + 1, f, b);
    }
    const double fm = median(full), bm = median(bare);
    printf("first frame, median of %d: program %.0f ms, bare window %.0f ms\n", runs, fm, bm);
    printf("first-frame ratio: %.2f (goal: 1.50 or less)\n", fm / bm);
    return 0;
}
