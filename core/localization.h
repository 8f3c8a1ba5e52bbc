#pragma once

#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

class QQmlEngine;

// `Localization::tr(key)` is the catalogue lookup, so the class leaves out the Qt translation
// helper `tr` that Q_OBJECT would declare (it would shadow the lookup for text literals).
#pragma push_macro("QT_TR_FUNCTIONS")
#undef QT_TR_FUNCTIONS
#define QT_TR_FUNCTIONS

// The catalogue of user-visible texts in every language, loaded once at start-up.
// Program code asks `Localization::tr(key)`; the window reads the nested object `t`
// through the QML singleton `Loc`.
class Localization : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QJSValue t READ t NOTIFY languageChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QString resolvedLanguage READ resolvedLanguage NOTIFY languageChanged)

public:
    static Localization *instance();
    static QString tr(const char *key);
    static QString tr(const QString &key);
    static QString savedLanguage();
    static Localization *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    static QString catalogueResource();

    bool load();
    QString text(const char *key) const;
    QString text(const QString &key) const;
    // The key's text in every language of the catalogue: for a text an earlier run stored on disk
    // in whichever language was chosen then.
    QStringList textsInEveryLanguage(const char *key) const;
    QJSValue t() const { return m_engine ? m_t : QJSValue(); }
    QString language() const { return m_language; }
    QString resolvedLanguage() const;
    QStringList languages() const { return m_languages; }
    QStringList keys() const;
    QStringList listKeys() const { return m_listStrings.keys(); }
    void setLanguage(const QString &code);
    Q_INVOKABLE QVariantList availableLanguages() const;

    // Loads a catalogue from any file; `load()` reads the compiled-in one.
    bool loadFrom(const QString &path);

signals:
    void languageChanged();

private:
    explicit Localization(QObject *parent = nullptr);
    void rebuildTable();
    int indexOf(const QString &code) const;

    QHash<QString, QStringList> m_strings;
    QHash<QString, QList<QStringList>> m_listStrings;
    QStringList m_languages;
    QHash<QString, QString> m_displayNames;
    int m_languageIndex = -1;
    QString m_language = QStringLiteral("system");
    // Not owned: a QML engine may go away while the catalogue lives on (tests make several).
    QPointer<QJSEngine> m_engine;
    QJSValue m_t;
};

#pragma pop_macro("QT_TR_FUNCTIONS")
