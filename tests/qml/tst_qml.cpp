#include "core/localization.h"
#include "testenv.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuillmarshPlugin)

// What the QML tests may do beyond the window's own surface.
class QmlTestHelper : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void setLanguage(const QString &code) { Localization::instance()->setLanguage(code); }
    Q_INVOKABLE QString text(const QString &key) const { return Localization::tr(key); }
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        m_home = std::make_unique<TestHome>();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        if (!Localization::instance()->load())
            qFatal("the translation catalogue did not load");
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("QmlTest"), &m_helper);
    }
    void cleanupTestCase() { m_home.reset(); }

private:
    std::unique_ptr<TestHome> m_home;
    QmlTestHelper m_helper;
};

// The Microsoft sign-in dialog embeds a web view, and the web engine must be set up before the
// application object exists, so the runner has its own main.
int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "quillmarsh_qml", QUICK_TEST_SOURCE_DIR, &setup);
}
#include "tst_qml.moc"
