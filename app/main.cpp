#include "core/localization.h"
#include "core/endpoints.h"
#include "core/paths.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

Q_IMPORT_QML_PLUGIN(QuillmarshPlugin)

namespace {

void setApplicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/icon_%1x%1.png").arg(size), QSize(size, size));
    for (int size : {16, 32, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/icon_%1x%1@2x.png").arg(size), QSize(2 * size, 2 * size));
    QGuiApplication::setWindowIcon(icon);
}

} // namespace

int main(int argc, char *argv[])
{
    // The web view must be prepared before the application object exists.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);

    QGuiApplication::setApplicationName(QStringLiteral("Quillmarsh"));
    QGuiApplication::setApplicationVersion(QStringLiteral(QUILLMARSH_VERSION));
    QGuiApplication::setOrganizationName(QStringLiteral("Velmordyn"));
    QGuiApplication::setOrganizationDomain(QString::fromLatin1(kMakerDomain));

    QGuiApplication::setDesktopFileName(QStringLiteral("quillmarsh"));

    if (!Paths::launcherHomeOverride().isEmpty()) {
        qWarning().noquote() << "QUILLMARSH_HOME: данные лаунчера в"
                             << QDir::toNativeSeparators(Paths::launcherRootDir());
    }

    // Without the catalogue no message could be shown: stop before any window exists.
    if (!Localization::instance()->load())
        return -1;

    QQuickStyle::setStyle(QStringLiteral("Basic"));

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
