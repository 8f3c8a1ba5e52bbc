#include "core/appidentity.h"
#include "core/localization.h"
#include "core/paths.h"
#include "core/platform.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QLockFile>
#include <QQmlContext>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

Q_IMPORT_QML_PLUGIN(QuillmarshPlugin)

namespace {

// The second copy's only window: it says why it stops, touches no file and ends when closed.
const char kAlreadyRunningQml[] = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    visible: true
    width: 460
    height: column.implicitHeight + 48
    title: "Quillmarsh"
    flags: Qt.Dialog
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        Label {
            Layout.fillWidth: true
            text: alreadyRunningText
            wrapMode: Text.Wrap
        }
        Button {
            Layout.alignment: Qt.AlignRight
            text: okText
            onClicked: Qt.quit()
        }
    }
}
)";

int showAlreadyRunning(QGuiApplication &app, const QString &root)
{
    const QString message =
        Localization::tr("app.error.alreadyRunning").arg(QDir::toNativeSeparators(root));
    qWarning().noquote() << message;
    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        []() { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.rootContext()->setContextProperty(QStringLiteral("alreadyRunningText"), message);
    engine.rootContext()->setContextProperty(QStringLiteral("okText"),
                                             Localization::tr("common.button.ok"));
    engine.loadData(QByteArray(kAlreadyRunningQml));
    app.exec();
    return 1;
}

void setApplicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/icon_%1x%1.png").arg(size), QSize(size, size));
    for (int size : {16, 32, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/icon_%1x%1@2x.png").arg(size), QSize(2 * size, 2 * size));
    QGuiApplication::setWindowIcon(icon);
}

// The embedded browser refuses to start as root with its sandbox on, and ends the whole process
// when it first shows a page (the Microsoft sign-in), with no word to the user. As root the
// sandbox is switched off, as ./run.sh does, unless the switch is already set either way.
void allowWebEngineAsRoot()
{
    if (Platform::runsAsRoot() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

} // namespace

int main(int argc, char *argv[])
{
    // The web view must be prepared before the application object exists.
    allowWebEngineAsRoot();
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);

    applyAppIdentity();

    QGuiApplication::setDesktopFileName(QStringLiteral("quillmarsh"));

    // Without the catalogue no message could be shown: stop before any window exists.
    if (!Localization::instance()->load())
        return -1;

    // In the window's language, from the same catalogue: the catalogue comes first.
    if (!Paths::launcherHomeOverride().isEmpty()) {
        qWarning().noquote() << Localization::tr("app.status.dataRootOverride")
                                    .arg(QDir::toNativeSeparators(Paths::launcherRootDir()));
    }

    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // Two copies on one data root would race on the data files and on the build journal (one
    // clearing the game folder while the other archives it). The first copy holds this lock for
    // its whole life; a lock left by a copy that died is taken over.
    const QString root = Paths::launcherRootDir();
    QDir().mkpath(root);
    QLockFile instanceLock(root + QStringLiteral("/quillmarsh.lock"));
    instanceLock.setStaleLockTime(0); // stale only when its owner no longer runs
    if (!instanceLock.tryLock(0) && instanceLock.error() == QLockFile::LockFailedError)
        return showAlreadyRunning(app, root);

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        []() { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Quillmarsh/Main.qml")));

    // Decoding the thirteen icon pictures holds up the first frame, and the platform asks for
    // every size when the icon is set: set it once the first frame is out.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (window) {
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, setApplicationIcon,
                         static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    } else {
        setApplicationIcon();
    }
    return app.exec();
}
