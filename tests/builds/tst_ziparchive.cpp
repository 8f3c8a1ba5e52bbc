/*
 * Exercises the Zip::Writer and Zip::Reader pair end to end. A sample tree is put on disk with
 * TreeUtil::make, written through writeTree and read back with TreeUtil::archiveTree, so one Tree
 * map is both the input and the expected result. Archives made by zip, 7-Zip and Python must read
 * back as that same tree, and archives from this writer must pass unzip and Python's zipfile
 * checks. Other tests damage archives, cancel transfers through the per-chunk callback and, on
 * Linux, write under a file size limit, checking which Zip::Failure each case reports. A missing
 * external program skips its check instead of failing it.
 */
#include "core/ziparchive.h"
#include "openwatch.h"
#include "treeutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using TreeUtil::Tree;

namespace {

// Writes every entry of `tree` (files and links) into `zipPath` with our writer.
bool writeTree(const QString &root, const Tree &tree, const QString &zipPath, QString *error)
{
    Zip::Writer writer;
    if (!writer.open(zipPath)) {
        *error = writer.errorString();
        return false;
    }
    // Files are read from root plus the entry's key, so the tree must already be on disk under
    // root. The loop stops at the first entry the writer refuses and hands back that entry's
    // errorString.
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        // A value starting with "->" is a link whose target is the rest of the text, e.g.
        // "->../options.txt" gives "../options.txt". Any other value is a regular file.
        const bool ok = it.value().startsWith("->")
                            ? writer.addSymlink(it.key(), QString::fromUtf8(it.value().mid(2)))
                            : writer.addFile(it.key(), root + QLatin1Char('/') + it.key());
        if (!ok) {
            *error = writer.errorString();
            return false;
        }
    }
    // close can still fail after every add succeeded, so its result is checked like the adds.
    if (!writer.close()) {
        *error = writer.errorString();
        return false;
    }
    return true;
}

// Python's view of an archive: name -> [compress type, flag bits, size].
QJsonObject pythonListing(const QString &zipPath)
{
    QByteArray out;
    // testzip reads every member and returns None only when all CRCs match, so a damaged member
    // fails the assert and python exits non-zero. On success python prints one JSON object keyed
    // by member name.
    const int rc = TreeUtil::run(QStringLiteral("python3"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("import json,sys,zipfile\n"
                                                 "z=zipfile.ZipFile(sys.argv[1])\n"
                                                 "assert z.testzip() is None\n"
                                                 "print(json.dumps({i.filename:[i.compress_type,i.flag_bits,i.file_size] for i in z.infolist()}))"),
                                  zipPath},
                                 QString(), &out);
    // On failure the result has a single key holding python's output, so the caller's key
    // comparison fails and shows what python said.
    if (rc != 0)
        return QJsonObject{{QStringLiteral("<python failed>"), QString::fromUtf8(out)}};
    return QJsonDocument::fromJson(out).object();
}

// The entries cover Cyrillic names and names with spaces, dotfiles, empty files, deep nesting,
// .mca and .jar names, and two links, one of them pointing at nothing. Each link value starts with
// "->", as writeTree expects.
Tree sampleTree()
{
    QByteArray text;
    // About 2000 short, repetitive lines, which deflate well.
    for (int i = 0; i < 2000; ++i)
        text += "line " + QByteArray::number(i) + " of a config file\n";
    QByteArray binary;
    // 300000 bytes from a fixed arithmetic pattern: the same on every run, so the expected tree
    // never changes.
    for (int i = 0; i < 300000; ++i)
        binary.append(char((quint32(i) * 7919u) % 251u));
    return {
        {QStringLiteral("options.txt"), text},
        {QStringLiteral(".hidden/.dotfile"), "dot"},
        {QStringLiteral(".minecraftrc"), "rc"},
        {QStringLiteral("saves/Мой мир/level.dat"), binary},
        {QStringLiteral("saves/Мой мир/region/r.0.0.mca"), binary.left(70000)},
        {QStringLiteral("config/пустой.cfg"), QByteArray()},
        {QStringLiteral("mods/mod one.jar"), binary.left(5000)},
        {QStringLiteral("screenshots/a.png"), QByteArray()},
        {QStringLiteral("resourcepacks/deep/er/and/deeper/x.json"), "{}"},
        {QStringLiteral("links/up"), "->../options.txt"},
        {QStringLiteral("links/dangling"), "->nowhere/at all"},
    };
}

} // namespace

class TestZipArchive : public QObject
{
    Q_OBJECT

private slots:
    // Closing the archive syncs it through the handle that wrote it: the archive is never
    // opened again, read-only, for that (Windows flushes only through a handle with write
    // access, so such a sync fails there and every archive failed to close).
    void closeSyncsThroughTheWritingHandle()
    {
        // The archive goes into its own folder, the one the watch covers, apart from the source
        // files the writer reads.
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const Tree tree = sampleTree();
        QVERIFY(TreeUtil::make(src, tree));
        const QString out = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        OpenWatch watch(out);
        QVERIFY(watch.isValid());
        QString error;
        QVERIFY2(writeTree(src, tree, out + QStringLiteral("/a.zip"), &error), qPrintable(error));
        // Exactly one entry, a.zip, closed after writing, and nothing closed read-only. A
        // read-only reopen used for the sync would appear in the second list.
        QCOMPARE(watch.closedAfterWriting(), QStringList{QStringLiteral("a.zip")});
        QCOMPARE(watch.closedReadOnly(), QStringList());
    }

    void roundTripIsByteIdentical()
    {
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const Tree tree = sampleTree();
        QVERIFY(TreeUtil::make(src, tree));
        const QString zip = dir.filePath(QStringLiteral("out.zip"));
        QString error;
        QVERIFY2(writeTree(src, tree, zip, &error), qPrintable(error));

        // The reader's view must equal the input byte for byte, links included.
        QCOMPARE(TreeUtil::archiveTree(zip), tree);

        // Other tools read it too: names as UTF-8 with the language-encoding flag, CRCs intact.
        if (TreeUtil::hasProgram(QStringLiteral("unzip")))
            QCOMPARE(TreeUtil::run(QStringLiteral("unzip"), {QStringLiteral("-tqq"), zip}), 0);
        // Everything below needs python3. Without it the test ends as skipped, after the round
        // trip has already been checked.
        if (!TreeUtil::hasProgram(QStringLiteral("python3")))
            QSKIP("python3 is not installed");
        const QJsonObject listing = pythonListing(zip);
        // Equal key lists also mean the archive holds no directory entries, because the tree has
        // only file and link keys.
        QCOMPARE(listing.keys(), QStringList(tree.keys()));
        const QJsonArray cyrillic = listing.value(QStringLiteral("saves/Мой мир/level.dat")).toArray();
        // Index 1 is flag_bits. Bit 0x800 is the ZIP language-encoding flag, which marks the name
        // as UTF-8.
        QVERIFY(cyrillic.at(1).toInt() & 0x800);
        // Already-compressed files are stored, everything else deflated.
        QCOMPARE(listing.value(QStringLiteral("saves/Мой мир/region/r.0.0.mca")).toArray().at(0).toInt(), 0);
        QCOMPARE(listing.value(QStringLiteral("mods/mod one.jar")).toArray().at(0).toInt(), 0);
        // Index 0 is the compression method as the ZIP format numbers it: 0 for stored, 8 for
        // deflated.
        QCOMPARE(listing.value(QStringLiteral("options.txt")).toArray().at(0).toInt(), 8);
        // level.dat and r.0.0.mca hold the same byte pattern, yet one is deflated and the other
        // stored, so the choice follows the name and not the content.
        QCOMPARE(listing.value(QStringLiteral("saves/Мой мир/level.dat")).toArray().at(0).toInt(), 8);
    }

    // Each row names a producer. Rows whose program is absent are skipped, not failed.
    void foreignArchivesAreRead_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("Info-ZIP zip") << QStringLiteral("zip");
        QTest::newRow("python zipfile, no directory entries") << QStringLiteral("python");
        QTest::newRow("Windows-made names with backslashes") << QStringLiteral("python-dos");
        QTest::newRow("7-Zip") << QStringLiteral("7z");
    }
    void foreignArchivesAreRead()
    {
        QFETCH(QString, tool);
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        Tree tree = sampleTree();
        // Links are dropped, so the expected tree holds only regular files.
        tree.remove(QStringLiteral("links/up"));
        tree.remove(QStringLiteral("links/dangling"));
        QVERIFY(TreeUtil::make(src, tree));
        const QString zip = dir.filePath(QStringLiteral("foreign.zip"));

        QString program;
        QStringList args;
        // Every tool runs in src (see the run call below), so the names it stores are relative,
        // like "mods/mod one.jar".
        if (tool == QLatin1String("zip")) {
            program = QStringLiteral("zip");
            args = {QStringLiteral("-qr"), zip, QStringLiteral(".")};
        } else if (tool == QLatin1String("7z")) {
            // Debian's 7zip package names the program 7zz; p7zip's is 7z.
            program = TreeUtil::hasProgram(QStringLiteral("7zz")) ? QStringLiteral("7zz") : QStringLiteral("7z");
            args = {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), zip, QStringLiteral(".")};
        } else {
            // Python writes one member per file and no directory entries, so the reader must
            // create parent folders from file names alone. In the dos variant each '/' becomes a
            // backslash: the C++ literal yields a single backslash in the Python source.
            // create_system 0 marks the entry as made on MS-DOS, so the reader must turn the
            // backslashes back into separators.
            program = QStringLiteral("python3");
            const bool dos = tool == QLatin1String("python-dos");
            args = {QStringLiteral("-c"),
                    QStringLiteral("import os,sys,zipfile\n"
                                   "dos=%1\n"
                                   "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                   "for r,ds,fs in os.walk('.'):\n"
                                   "  for f in fs:\n"
                                   "    p=os.path.relpath(os.path.join(r,f),'.')\n"
                                   "    i=zipfile.ZipInfo(p.replace('/','\\\\') if dos else p)\n"
                                   "    if dos: i.create_system=0\n"
                                   "    i.compress_type=zipfile.ZIP_DEFLATED\n"
                                   "    z.writestr(i,open(p,'rb').read())\n"
                                   "z.close()")
                        .arg(dos ? QStringLiteral("True") : QStringLiteral("False")),
                    zip};
        }
        // Availability is checked only after the arguments are built, because the 7z row picks its
        // program name there.
        if (!TreeUtil::hasProgram(program))
            QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
        QByteArray output;
        QVERIFY2(TreeUtil::run(program, args, src, &output) == 0, output.constData());
        // Foreign archives must read back exactly as the tree this writer round-trips.
        QCOMPARE(TreeUtil::archiveTree(zip), tree);
    }

    void damagedArchivesFail_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("flipped data byte (CRC)") << QStringLiteral("crc");
        QTest::newRow("truncated") << QStringLiteral("truncate");
        QTest::newRow("not a zip") << QStringLiteral("garbage");
    }
    void damagedArchivesFail()
    {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const Tree tree{{QStringLiteral("a.png"), QByteArray(100000, 'a')}, // stored: its bytes lie open
                        {QStringLiteral("b.txt"), QByteArray(1000, 'b')}};
        QVERIFY(TreeUtil::make(src, tree));
        const QString zip = dir.filePath(QStringLiteral("x.zip"));
        QString error;
        // Only the write is verified here; the error text is not needed.
        QVERIFY(writeTree(src, tree, zip, &error));
        QFile file(zip);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The whole archive is read, damaged in memory, then written back over the original
        // through the same handle.
        QByteArray bytes = file.readAll();
        if (damage == QLatin1String("crc"))
            bytes[bytes.indexOf(QByteArray(64, 'a')) + 10] = 'z';
        else if (damage == QLatin1String("truncate"))
            bytes.truncate(bytes.size() - 30);
        else
            bytes = QByteArray(4096, 'x');
        file.resize(0);
        file.write(bytes);
        file.close();

        Zip::Reader reader;
        // The damage may surface at open, at next or while extracting a file entry. The loop stops
        // at the first failure.
        bool failed = !reader.open(zip);
        Zip::Entry entry;
        while (!failed && reader.next(&entry)) {
            if (entry.kind == Zip::Entry::File && !reader.extractTo(dir.filePath(QStringLiteral("out"))))
                failed = true;
        }
        // next returning false before the end also counts as a failure.
        failed = failed || !reader.atEnd();
        QVERIFY(failed);
        // Whichever step failed, the blame must fall on the archive rather than on the extraction
        // target.
        QCOMPARE(reader.failure(), Zip::Failure::Archive);
    }

    void chunkCallbackStopsTransfers()
    {
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.bin"));
        // 5 << 20 is 5 MiB. The test expects the callback to fire at least twice within this one
        // file.
        QVERIFY(TreeUtil::put(dir.path(), QStringLiteral("big.bin"), QByteArray(5 << 20, 'q')));
        Zip::Writer writer;
        QVERIFY(writer.open(dir.filePath(QStringLiteral("w.zip"))));
        int chunks = 0;
        // ++chunks gives 1 < 2 (true) on the first call and 2 < 2 (false) on the second. That
        // false answer must cancel addFile.
        QVERIFY(!writer.addFile(QStringLiteral("big.bin"), big, [&](qint64) { return ++chunks < 2; }));
        QCOMPARE(writer.failure(), Zip::Failure::Cancelled);
        QCOMPARE(chunks, 2); // stopped inside the file, not after it
        // abort leaves the writer ready for another open, which the reuse for r.zip below depends
        // on.
        writer.abort();

        QVERIFY(writer.open(dir.filePath(QStringLiteral("r.zip"))));
        QVERIFY(writer.addFile(QStringLiteral("big.bin"), big));
        QVERIFY(writer.close());
        Zip::Reader reader;
        QVERIFY(reader.open(dir.filePath(QStringLiteral("r.zip"))));
        Zip::Entry entry;
        QVERIFY(reader.next(&entry));
        chunks = 0;
        // The same callback on extraction: the false from the second call must end extractTo with
        // Cancelled.
        QVERIFY(!reader.extractTo(dir.filePath(QStringLiteral("out.bin")), [&](qint64) { return ++chunks < 2; }));
        QCOMPARE(reader.failure(), Zip::Failure::Cancelled);
    }

#if defined(Q_OS_LINUX)
    void fullDiskIsAnError()
    {
        QTemporaryDir dir;
        // 3 << 20 is 3 MiB of one repeated byte, which deflates to very little. 2 << 20 is 2 MiB
        // of noise, which does not shrink, so it alone exceeds the 1 << 20 (1 MiB) limit below.
        QVERIFY(TreeUtil::put(dir.path(), QStringLiteral("big.txt"), QByteArray(3 << 20, 'x')));
        QVERIFY(TreeUtil::put(dir.path(), QStringLiteral("noise.png"), noise(2 << 20)));
        Zip::Writer writer;
        bool ok = false;
        {
            // The limit lives only inside this block. The && chain stops at the first step that
            // fails.
            TreeUtil::FileSizeLimit limit(1 << 20);
            ok = writer.open(dir.filePath(QStringLiteral("w.zip")))
                 && writer.addFile(QStringLiteral("noise.png"), dir.filePath(QStringLiteral("noise.png")))
                 && writer.addFile(QStringLiteral("big.txt"), dir.filePath(QStringLiteral("big.txt"))) && writer.close();
            // abort runs whether or not the chain succeeded, so the writer can be opened again
            // below.
            writer.abort();
        }
        QVERIFY(!ok);
        // A write that cannot complete is reported as an archive failure and must carry a message.
        QCOMPARE(writer.failure(), Zip::Failure::Archive);
        QVERIFY(!writer.errorString().isEmpty());

        // Extraction into a full disk reports the target file, not the archive.
        QVERIFY(writer.open(dir.filePath(QStringLiteral("r.zip"))));
        QVERIFY(writer.addFile(QStringLiteral("noise.png"), dir.filePath(QStringLiteral("noise.png"))));
        QVERIFY(writer.close());
        Zip::Reader reader;
        QVERIFY(reader.open(dir.filePath(QStringLiteral("r.zip"))));
        Zip::Entry entry;
        QVERIFY(reader.next(&entry));
        // This limit lasts to the end of the test and so covers only the extraction.
        TreeUtil::FileSizeLimit limit(1 << 20);
        QVERIFY(!reader.extractTo(dir.filePath(QStringLiteral("out.png"))));
        QCOMPARE(reader.failure(), Zip::Failure::Source);
    }
#endif

private:
    // Deterministic bytes from a shift-and-xor generator with a fixed seed. Each byte is the low 8
    // bits of the state, giving data that does not compress.
    static QByteArray noise(int size)
    {
        QByteArray out(size, '\0');
        quint32 x = 2463534242u;
        for (int i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[i] = char(x);
        }
        return out;
    }
};

QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
