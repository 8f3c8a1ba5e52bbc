/*
 * Loads a JSON catalogue whose entries are keyed by dotted names and hold one text, or one list of
 * texts, per language in the order of _meta.languages, and serves the chosen language's texts.
 * loadFrom fills the tables and picks the language from the settings file; text answers program
 * code, while rebuildTable folds the same texts into a nested script object for the window. That
 * object exists only after create has handed over a script engine, and it is rebuilt on each
 * language change.
 */
#include "core/localization.h"

#include "core/paths.h"

#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QVariantMap>

namespace {


// A value that is not an array gives an empty list; items that are not strings become empty texts.
QStringList textList(const QJsonValue &value)
{
    QStringList out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const QJsonValue &item : array)
        out.append(item.toString());
    return out;
}

// Places `value` at the dotted path `key` inside `map`, making nested maps as needed.
void placeAt(QVariantMap &map, const QStringList &segments, int at, const QVariant &value)
{
    const QString &segment = segments.at(at);
    if (at == segments.size() - 1) {
        map.insert(segment, value);
        return;
    }
    // The child map is a copy, so it is written back into the slot once the deeper segments are
    // placed.
    QVariant &slot = map[segment];
    // A segment holding a text is replaced by a map here, and a leaf insert overwrites a map, so
    // with keys "a" and "a.b" whichever is placed last decides what "a" becomes.
    QVariantMap child = slot.typeId() == QMetaType::QVariantMap ? slot.toMap() : QVariantMap();
    placeAt(child, segments, at + 1, value);
    slot = child;
}

} // namespace

Localization::Localization(QObject *parent) : QObject(parent) {}

// Created on the first call and never deleted, so the static tr helpers work before and after any
// QML engine.
Localization *Localization::instance()
{
    // Thread-safe one-time creation; lives until the process ends.
    static Localization *const theInstance = new Localization();
    return theInstance;
}

QString Localization::tr(const char *key) { return instance()->text(key); }
QString Localization::tr(const QString &key) { return instance()->text(key); }

QString Localization::catalogueResource()
{
    return QStringLiteral(":/qt/qml/Quillmarsh/i18n/translations.json");
}

// A missing or unreadable settings file, a document that is not an object, or a language that is
// not a string all give "system".
QString Localization::savedLanguage()
{
    QFile file(Paths::settingsFile());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("system");
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonValue value = doc.object().value(QLatin1String("language"));
    return doc.isObject() && value.isString() ? value.toString() : QStringLiteral("system");
}

// Factory for the QML singleton: every engine gets the same instance, and C++ ownership keeps a
// script engine from deleting it.
Localization *Localization::create(QQmlEngine *, QJSEngine *jsEngine)
{
    Localization *self = instance();
    self->m_engine = jsEngine;
    self->rebuildTable();
    QJSEngine::setObjectOwnership(self, QJSEngine::CppOwnership);
    return self;
}

bool Localization::load() { return loadFrom(catalogueResource()); }

// Any failure returns false before the string tables are touched; once the strings check passes,
// the old tables are cleared and refilled.
bool Localization::loadFrom(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("Каталог переводов не найден: %s", qUtf8Printable(path));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCritical("Каталог переводов испорчен: %s (смещение %d)",
                  qUtf8Printable(parseError.errorString()), parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        qCritical("Каталог переводов должен быть объектом JSON");
        return false;
    }
    const QJsonObject root = doc.object();
    const QJsonObject meta = root.value(QLatin1String("_meta")).toObject();
    m_languages = textList(meta.value(QLatin1String("languages")));
    if (m_languages.isEmpty()) {
        qCritical("В каталоге переводов не перечислен ни один язык (_meta.languages)");
        return false;
    }
    m_displayNames.clear();
    const QJsonObject names = meta.value(QLatin1String("displayNames")).toObject();
    for (auto it = names.begin(); it != names.end(); ++it)
        m_displayNames.insert(it.key(), it.value().toString());

    const QJsonObject strings = root.value(QLatin1String("strings")).toObject();
    if (strings.isEmpty()) {
        qCritical("В каталоге переводов нет ни одной строки (strings)");
        return false;
    }
    m_strings.clear();
    m_listStrings.clear();
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // The first listed language decides the entry's kind; for a list entry every language is
        // read as a list, and a language missing from a plain entry gives an empty text.
        if (entry.value(m_languages.first()).isArray()) {
            QList<QStringList> lists;
            for (const QString &code : std::as_const(m_languages))
                lists.append(textList(entry.value(code)));
            m_listStrings.insert(it.key(), lists);
        } else {
            QStringList texts;
            for (const QString &code : std::as_const(m_languages))
                texts.append(entry.value(code).toString());
            m_strings.insert(it.key(), texts);
        }
    }

    // The saved language is checked against this catalogue, so a language dropped from it falls
    // back to the system one.
    m_language = savedLanguage();
    if (m_language != QLatin1String("system") && !m_languages.contains(m_language)) {
        qWarning("Неизвестный язык в настройках: %s — берём системный", qUtf8Printable(m_language));
        m_language = QStringLiteral("system");
    }
    // -1 when the resolved code is not listed: with the system giving "en" and a catalogue of only
    // "ru", every known key then reads as an empty text.
    m_languageIndex = indexOf(resolvedLanguage());
    return true;
}

int Localization::indexOf(const QString &code) const { return m_languages.indexOf(code); }

QString Localization::text(const char *key) const { return text(QString::fromLatin1(key)); }

// An unknown key comes back as itself, which makes a missing entry visible; a known key with no
// text for the current language gives an empty string.
QString Localization::text(const QString &key) const
{
    const auto it = m_strings.constFind(key);
    if (it == m_strings.constEnd())
        return key;
    return m_languageIndex >= 0 && m_languageIndex < it->size() ? it->at(m_languageIndex) : QString();
}

QStringList Localization::textsInEveryLanguage(const char *key) const
{
    // Only plain entries are held here; a list key or an unknown key gives an empty list.
    return m_strings.value(QString::fromLatin1(key));
}

QStringList Localization::keys() const { return m_strings.keys(); }

// "system" maps to "ru" for a Russian locale and to "en" for any other.
QString Localization::resolvedLanguage() const
{
    if (m_language == QLatin1String("system"))
        return QLocale::system().language() == QLocale::Russian ? QStringLiteral("ru")
                                                               : QStringLiteral("en");
    return m_language;
}

// An unknown code is logged and replaced by "system" rather than rejected.
void Localization::setLanguage(const QString &requested)
{
    QString code = requested;
    if (code != QLatin1String("system") && !m_languages.contains(code)) {
        qWarning("Неизвестный язык: %s — берём системный", qUtf8Printable(code));
        code = QStringLiteral("system");
    }
    // Compared as requested, not as resolved: switching from "system" to "en" still emits even
    // when the system already resolves to "en".
    if (code == m_language)
        return;
    m_language = code;
    m_languageIndex = indexOf(resolvedLanguage());
    rebuildTable();
    emit languageChanged();
}

// The "system" choice comes first, named by its catalogue text; each catalogue language follows
// under its display name, or its code when none is given.
QVariantList Localization::availableLanguages() const
{
    QVariantList out;
    out.append(QVariantMap{{QStringLiteral("code"), QStringLiteral("system")},
                           {QStringLiteral("name"), text("settings.language.system")}});
    for (const QString &code : m_languages) {
        out.append(QVariantMap{{QStringLiteral("code"), code},
                               {QStringLiteral("name"), m_displayNames.value(code, code)}});
    }
    return out;
}

// Each dotted key becomes nested maps, so "a.b" is read as t.a.b; without an engine t is left
// empty.
void Localization::rebuildTable()
{
    if (!m_engine) {
        m_t = QJSValue();
        return;
    }
    QVariantMap tree;
    for (auto it = m_strings.constBegin(); it != m_strings.constEnd(); ++it) {
        const QString value = m_languageIndex >= 0 && m_languageIndex < it->size()
                                  ? it->at(m_languageIndex)
                                  : QString();
        placeAt(tree, it.key().split(QLatin1Char('.')), 0, value);
    }
    for (auto it = m_listStrings.constBegin(); it != m_listStrings.constEnd(); ++it) {
        const QStringList value = m_languageIndex >= 0 && m_languageIndex < it->size()
                                      ? it->at(m_languageIndex)
                                      : QStringList();
        placeAt(tree, it.key().split(QLatin1Char('.')), 0, value);
    }
    m_t = m_engine->toScriptValue(tree);
}
