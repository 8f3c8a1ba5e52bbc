/*
 * Tests the Localization singleton against the shipped translations.json and against small
 * catalogues written by individual tests. Each test starts from a fresh TestHome and a freshly
 * loaded shipped catalogue with the language set to "system", because the singleton keeps its
 * language and table from one test to the next. Static checks compare the Russian and English
 * entries and scan the source tree so that every key the C++ or QML code uses exists. Runtime
 * checks cover tr lookup, the language list, the saved setting, the JS table bound to a QJSEngine,
 * and the critical messages that loading logs for broken catalogues.
 */
#include "core/localization.h"
#include "core/paths.h"
#include "testenv.h"

#include <QDirIterator>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Collects the numbers of %N placeholders as a set, so order and repeats don't matter. "from %2 to
// %1" and "to %1 from %2" both give {"1","2"}.
QSet<QString> placeholders(const QString &text)
{
    QSet<QString> out;
    static const QRegularExpression re(QStringLiteral("%(\\d+)"));
    for (auto it = re.globalMatch(text); it.hasNext();)
        out.insert(it.next().captured(1));
    return out;
}

QJsonObject shippedCatalogue()
{
    return QJsonDocument::fromJson(readFile(QStringLiteral(QM_SOURCE_DIR) + "/qml/Quillmarsh/i18n/translations.json"))
        .object();
}

// Every catalogue key the program's own code and QML files use.
QMap<QString, QString> keysUsedInSources()
{
    // C++ keys are quoted strings that start with one of the listed top-level names, followed by
    // one or more dot segments that each begin with a lowercase letter.
    // "storage.error.createFailed" matches; "storage" alone does not.
    static const QRegularExpression cppKey(QStringLiteral(
        "\"((?:app|common|settings|profile|build|seasonal|version|java|loader|auth|launch|game|"
        "switch|storage|zlib)(?:\\.[a-z][A-Za-z0-9]*)+)\""));
    // QML keys follow Loc.t. and the match stops at the first character other than letters,
    // digits, '_' and '.'. So Loc.t.profile.authTypes[0] yields "profile.authTypes".
    static const QRegularExpression qmlKey(QStringLiteral("Loc\\.t\\.([A-Za-z0-9_.]+)"));
    // These strings fit the C++ key pattern but are Java names, not catalogue keys.
    static const QSet<QString> notKeys = {QStringLiteral("java.exe"), QStringLiteral("java.library.path"),
                                          QStringLiteral("java.class.path"), QStringLiteral("java.io.tmpdir"),
                                          QStringLiteral("java.home"), QStringLiteral("java.version")};
    // QMap keeps the keys sorted, so failures are listed in a stable order. Only the first file
    // per key is recorded.
    QMap<QString, QString> used; // key -> first file using it
    const QString root = QStringLiteral(QM_SOURCE_DIR);
    for (const char *dir : {"app", "core", "versions", "java", "auth", "loaders", "builds", "updates", "qml"}) {
        QDirIterator it(root + "/" + dir, {"*.cpp", "*.h", "*.qml", "*.js"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString text = QString::fromUtf8(readFile(file));
            const bool qml = file.endsWith(".qml") || file.endsWith(".js");
            for (auto m = (qml ? qmlKey : cppKey).globalMatch(text); m.hasNext();) {
                const QString key = m.next().captured(1);
                // Matches ending like a file extension or a domain are not keys either.
                static const QRegularExpression notKey(QStringLiteral("\\.(json|com|net|org|by|moe)$"));
                if (!notKeys.contains(key) && !notKey.match(key).hasMatch() && !used.contains(key))
                    used.insert(key, file.mid(root.size() + 1));
            }
        }
    }
    return used;
}

QString writeCatalogue(QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath("translations.json");
    writeFile(path, content);
    return path;
}

} // namespace

class TestLocalization : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A fresh home for every test, then the shipped catalogue with the "system" language, so
        // no test sees what an earlier one left in the singleton.
        m_home.reset(new TestHome);
        QVERIFY(Localization::instance()->load());
        Localization::instance()->setLanguage("system");
    }
    void cleanup() { m_home.reset(); }

    void shippedCatalogueIsComplete()
    {
        const QJsonObject root = shippedCatalogue();
        const QJsonObject strings = root.value("strings").toObject();
        // More than 400 entries rejects an empty or truncated catalogue, including one that failed
        // to parse.
        QVERIFY(strings.size() > 400);
        // Exactly ru then en, in that order; availableLanguages lists them the same way.
        QCOMPARE(root.value("_meta").toObject().value("languages").toVariant().toStringList(),
                 QStringList({"ru", "en"}));
        QStringList problems;
        for (auto it = strings.begin(); it != strings.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            // List entries are compared only by length, and the text checks are skipped for them.
            if (entry.value("ru").isArray()) {
                if (entry.value("ru").toArray().size() != entry.value("en").toArray().size())
                    problems << it.key() + ": list lengths differ";
                continue;
            }
            const QString ru = entry.value("ru").toString(), en = entry.value("en").toString();
            // Both texts must be non-empty and carry the same placeholder numbers, so arg fills
            // every language alike.
            if (ru.isEmpty() || en.isEmpty())
                problems << it.key() + ": missing text";
            else if (placeholders(ru) != placeholders(en))
                problems << it.key() + ": placeholders differ";
        }
        // Problems are gathered first, so one run reports every bad key.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    void everyKeyUsedExists()
    {
        const QJsonObject strings = shippedCatalogue().value("strings").toObject();
        const QMap<QString, QString> used = keysUsedInSources();
        QStringList missing;
        for (auto it = used.begin(); it != used.end(); ++it) {
            // A QML path may go through a prefix of a key (Loc.t.profile.authTypes[0]).
            if (!strings.contains(it.key()))
                missing << it.key() + " (" + it.value() + ")";
        }
        // Each unknown key is shown with the first file that uses it.
        QVERIFY2(missing.isEmpty(), qPrintable("unknown keys:\n" + missing.join('\n')));
    }

    void lookup()
    {
        Localization *loc = Localization::instance();
        loc->setLanguage("en");
        QCOMPARE(Localization::tr("storage.error.createFailed"), QStringLiteral("could not create %1"));
        // An unknown key comes back as the key itself.
        QCOMPARE(Localization::tr("no.such.key"), QStringLiteral("no.such.key"));
        // A key that holds a list also comes back as the key, since tr returns text only.
        QCOMPARE(Localization::tr("profile.authTypes"), QStringLiteral("profile.authTypes"));
        loc->setLanguage("ru");
        // The Russian text differs from the English one but keeps the same placeholder.
        QVERIFY(Localization::tr("storage.error.createFailed") != QStringLiteral("could not create %1"));
        QVERIFY(Localization::tr("storage.error.createFailed").contains("%1"));
    }

    void availableLanguages()
    {
        Localization *loc = Localization::instance();
        loc->setLanguage("en");
        const QVariantList list = loc->availableLanguages();
        // Three entries: the "system" choice first, then the catalogue's languages in _meta order.
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0].toMap().value("code").toString(), QStringLiteral("system"));
        // The system entry's name is in the current language, English here, while each language's
        // own entry carries its native name.
        QCOMPARE(list[0].toMap().value("name").toString(), QStringLiteral("Same as system"));
        QCOMPARE(list[1].toMap().value("name").toString(), QStringLiteral("Русский"));
        QCOMPARE(list[2].toMap().value("code").toString(), QStringLiteral("en"));
    }

    void savedLanguage_data()
    {
        QTest::addColumn<QByteArray>("settings"); // null: no file
        QTest::addColumn<QString>("expected");
        // Any missing, unparsable, non-object or non-string value falls back to "system". A string
        // is returned as is, even an unknown code such as "de".
        QTest::newRow("no file") << QByteArray() << "system";
        QTest::newRow("damaged") << QByteArray("{\"language\": ") << "system";
        QTest::newRow("not an object") << QByteArray("[\"ru\"]") << "system";
        QTest::newRow("number") << QByteArray("{\"language\": 7}") << "system";
        QTest::newRow("missing") << QByteArray("{\"gameDir\": \"x\"}") << "system";
        QTest::newRow("ru") << QByteArray("{\"language\": \"ru\"}") << "ru";
        QTest::newRow("unknown is still read") << QByteArray("{\"language\": \"de\"}") << "de";
    }
    void savedLanguage()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, expected);
        // A null row writes nothing, so the fresh TestHome has no settings file.
        if (!settings.isNull())
            QVERIFY(writeFile(Paths::settingsFile(), settings));
        QCOMPARE(Localization::savedLanguage(), expected);
        if (!settings.isNull())
            QCOMPARE(readFile(Paths::settingsFile()), settings); // never touched
    }

    void loadTakesSavedLanguage()
    {
        QVERIFY(writeFile(Paths::settingsFile(), "{\"language\": \"ru\"}"));
        // load takes the saved "ru" as both the chosen and the resolved language.
        QVERIFY(Localization::instance()->load());
        QCOMPARE(Localization::instance()->language(), QStringLiteral("ru"));
        QCOMPARE(Localization::instance()->resolvedLanguage(), QStringLiteral("ru"));

        QVERIFY(writeFile(Paths::settingsFile(), "{\"language\": \"de\"}"));
        // Unlike savedLanguage, load checks the code against the catalogue: "de" logs this warning
        // and falls back to "system".
        QTest::ignoreMessage(QtWarningMsg, "Неизвестный язык в настройках: de — берём системный");
        QVERIFY(Localization::instance()->load());
        QCOMPARE(Localization::instance()->language(), QStringLiteral("system"));
    }

    void setLanguage()
    {
        Localization *loc = Localization::instance();
        QSignalSpy spy(loc, &Localization::languageChanged);
        // init already set "system", so nothing changes and no signal is sent.
        loc->setLanguage("system");
        QCOMPARE(spy.count(), 0);
        loc->setLanguage("en");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(loc->resolvedLanguage(), QStringLiteral("en"));
        // Setting the same language again emits nothing.
        loc->setLanguage("en");
        QCOMPARE(spy.count(), 1);
        QTest::ignoreMessage(QtWarningMsg, "Неизвестный язык: EN — берём системный");
        // Codes are case-sensitive. "EN" is unknown, so it warns and resets to "system"; that is a
        // change from "en", so the signal fires a second time.
        loc->setLanguage("EN");
        QCOMPARE(loc->language(), QStringLiteral("system"));
        QCOMPARE(spy.count(), 2);
        // "system" resolves to ru on a Russian system locale and to en on any other.
        const QString expected = QLocale::system().language() == QLocale::Russian ? "ru" : "en";
        QCOMPARE(loc->resolvedLanguage(), expected);
    }

    void tableFollowsEngineAndLanguage()
    {
        Localization *loc = Localization::instance();
        {
            QJSEngine first;
            // create binds the singleton to the given engine and returns that same instance.
            QCOMPARE(Localization::create(nullptr, &first), loc);
            loc->setLanguage("en");
            QJSValue t = loc->t();
            // Dotted keys become nested properties: "app.title" is t.app.title, with the same text
            // tr returns.
            QCOMPARE(t.property("app").property("title").toString(), Localization::tr("app.title"));
            // List entries become JS arrays; authTypes has three items.
            QJSValue types = t.property("profile").property("authTypes");
            QVERIFY(types.isArray());
            QCOMPARE(types.property("length").toInt(), 3);
            QCOMPARE(types.property(0).toString(), QStringLiteral("Offline (no password)"));
            QCOMPARE(t.property("common").property("java").property("kind").property("jdk").toString(),
                     Localization::tr("common.java.kind.jdk"));
            // A language switch rebuilds the table, so the first auth type is no longer the
            // English one.
            loc->setLanguage("ru");
            QVERIFY(loc->t().property("profile").property("authTypes").property(0).toString()
                    != QStringLiteral("Offline (no password)"));
        }
        // The engine is gone: no stale value is handed out, and nothing crashes.
        QVERIFY(loc->t().isUndefined());
        loc->setLanguage("en");
        QJSEngine second;
        // Binding a new engine makes t() usable again, in the language set before the binding.
        Localization::create(nullptr, &second);
        QCOMPARE(loc->t().property("profile").property("authTypes").property(2).toString(),
                 QStringLiteral("Microsoft (licensed)"));
    }

    void brokenCatalogues_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "Каталог переводов не найден: ";
        QTest::newRow("unparsable") << QByteArray("{\"_meta\": ") << "Каталог переводов испорчен: ";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "Каталог переводов должен быть объектом JSON";
        // An empty language list is refused even when strings exist, and an empty strings object
        // is refused even when a language is listed.
        QTest::newRow("no languages")
            << QByteArray("{\"_meta\": {\"languages\": []}, \"strings\": {\"a.b\": {}}}")
            << "В каталоге переводов не перечислен ни один язык (_meta.languages)";
        QTest::newRow("no strings")
            << QByteArray("{\"_meta\": {\"languages\": [\"en\"]}, \"strings\": {}}")
            << "В каталоге переводов нет ни одной строки (strings)";
    }
    void brokenCatalogues()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = content.isNull() ? dir.filePath("absent.json") : writeCatalogue(dir, content);
        // The expected text is escaped and anchored only at the start, so whatever follows it,
        // such as a path or parser detail, may vary.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^" + QRegularExpression::escape(message)));
        QVERIFY(!Localization::instance()->loadFrom(path));
    }

    void languageMissingFromCatalogue()
    {
        // The catalogue below has only Russian. On a Russian system "system" would resolve to it,
        // and the missing-language case would never arise.
        if (QLocale::system().language() == QLocale::Russian)
            QSKIP("needs a machine whose language is not Russian");
        QTemporaryDir dir;
        const QString path = writeCatalogue(dir, R"({"_meta": {"languages": ["ru"]},
            "strings": {"a.b.c": {"ru": "текст"}, "l.ist": {"ru": ["x", "y"]}}})");
        // A catalogue lacking the resolved language still loads.
        QVERIFY(Localization::instance()->loadFrom(path));
        QCOMPARE(Localization::tr("a.b.c"), QString()); // known key, no text in this language
        QCOMPARE(Localization::tr("x.y.z"), QStringLiteral("x.y.z"));
        QCOMPARE(Localization::instance()->availableLanguages().at(1).toMap().value("name").toString(),
                 QStringLiteral("ru")); // no display name: the code itself
    }

private:
    // Created in init and destroyed in cleanup, so each test gets its own home and settings file.
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
