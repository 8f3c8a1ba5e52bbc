#pragma once
// What every fuzz target shares: a Qt application object (the code under test may run a local
// event loop or use timers) and a way to cut one input into the several files a reader takes.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace FuzzSupport {

inline void startApplication(int *argc, char ***argv)
{
    // Logging of refused input is expected by the thousand; it only slows the fuzzer down.
    qputenv("QT_LOGGING_RULES", "*=false");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QCoreApplication app(*argc, *argv);
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input cut at NUL bytes into at most `parts` pieces (the last one keeps any further NULs);
// missing pieces are empty. Seeds are written as "<first>\0<second>...".
inline QList<QByteArray> split(const uint8_t *data, size_t size, int parts)
{
    QList<QByteArray> out;
    QByteArray rest = bytes(data, size);
    while (out.size() < parts - 1) {
        const qsizetype nul = rest.indexOf('\0');
        if (nul < 0)
            break;
        out.append(rest.left(nul));
        rest = rest.mid(nul + 1);
    }
    out.append(rest);
    while (out.size() < parts)
        out.append(QByteArray());
    return out;
}

// One scratch folder for the whole run, emptied before each input.
inline QString freshFolder()
{
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid())
            qFatal("no temporary folder");
    }
    QDir(dir->path()).removeRecursively();
    QDir().mkpath(dir->path());
    return dir->path();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace FuzzSupport
