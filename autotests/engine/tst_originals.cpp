// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <cerrno>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "originals.h"

using namespace Qt::StringLiterals;

namespace
{
std::mutex s_flushedLock;
QStringList s_flushed;
/// A file whose flush fails, as on a failing disk.
QString s_unflushable;

QStringList takeFlushed()
{
    const std::lock_guard lock(s_flushedLock);
    return std::exchange(s_flushed, {});
}
}

/// Notes what each flush is of; the library's calls come here too.
extern "C" int fsync(int fd)
{
    char target[4096];
    const ssize_t length = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target);
    if (length > 0) {
        const std::lock_guard lock(s_flushedLock);
        s_flushed.append(QFile::decodeName(QByteArray(target, length)));
        if (s_flushed.constLast() == s_unflushable) {
            errno = EIO;
            return -1;
        }
    }
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

/// The Trash round trip through KIO's trash worker, with a trash of our own.
class OriginalsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

    QString files() const
    {
        return m_scratch.filePath(u"files"_s);
    }

    QString trash() const
    {
        return m_scratch.filePath(u"data/Trash"_s);
    }

    /// trash() as a descriptor names it, before the worker has made it.
    QString realTrash() const
    {
        return QFileInfo(m_scratch.path()).canonicalFilePath() + u"/data/Trash"_s;
    }

    QString write(const QString &name, const QByteArray &contents)
    {
        QFile file(files() + u'/' + name);
        if (!file.open(QIODevice::WriteOnly)) {
            return {};
        }
        file.write(contents);
        return file.fileName();
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    /// Empties the trash as a file manager would, keeping its folders, which the worker has seen.
    void emptyTrash() const
    {
        for (const QString &folder : {u"/info"_s, u"/files"_s}) {
            QDir dir(trash() + folder);
            for (const QString &entry : dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
                QFile::remove(dir.filePath(entry));
            }
        }
    }

    QStringList trashInfo() const
    {
        return QDir(trash() + u"/info"_s).entryList(QDir::Files);
    }

    QStringList trashFiles() const
    {
        return QDir(trash() + u"/files"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static FileIdentity identity(const QString &path)
    {
        return identityOf(path).value_or(FileIdentity{});
    }

    /// Dates @p path long ago, so that any write gives it another date.
    static bool makeOld(const QString &path)
    {
        const timespec times[2] = {{978307200, 123456789}, {978310800, 987654321}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        // Before KIO starts a worker, which inherits it. The files live beside
        // the trash, on its device, so they go to this trash and no other.
        qputenv("XDG_DATA_HOME", m_scratch.filePath(u"data"_s).toLocal8Bit());
        QVERIFY(QDir().mkpath(files()));
        QVERIFY(QDir().mkpath(m_scratch.filePath(u"data"_s)));
    }

    void init()
    {
        QDir(files()).removeRecursively();
        emptyTrash();
        QVERIFY(QDir().mkpath(files()));
    }

    void roundTrip()
    {
        const QString path = write(u"photo one.jpg"_s, "the original");
        Originals *originals = Originals::self();
        QSignalSpy changed(originals, &Originals::changed);

        QCOMPARE(QCoro::waitFor(originals->moveToTrash(path, identity(path))), QString());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(trashInfo().size(), 1);
        const QByteArray info = read(trash() + u"/info/"_s + trashInfo().constFirst());
        // Where the file manager will put it back.
        QVERIFY2(info.contains(QByteArray("\nPath=" + QUrl::toPercentEncoding(path, "/") + '\n')), info.constData());
        QVERIFY(originals->canRestore(QUrl::fromLocalFile(path).toString()));
        QVERIFY(!originals->isRestored(path));
        QCOMPARE(changed.count(), 1);
        // In place, the compare view reads the original from the Trash.
        const QString url = QUrl::fromLocalFile(path).toString();
        QCOMPARE(read(originals->trashedFile(url)), "the original");
        QCOMPARE(originals->readableOriginal(url, url), originals->trashedFile(url));

        // The optimised file takes the name; restoring discards it.
        write(u"photo one.jpg"_s, "optimised");
        QCOMPARE(QCoro::waitFor(originals->restoreOriginal(path)), QString());
        QCOMPARE(read(path), "the original");
        QCOMPARE(QDir(files()).entryList(QDir::Files | QDir::Hidden), QStringList{u"photo one.jpg"_s});
        QCOMPARE(trashInfo(), QStringList());
        QVERIFY(!originals->canRestore(path));
        QVERIFY(originals->isRestored(QUrl::fromLocalFile(path).toString()));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(originals->readableOriginal(url, url), QString());
        // Beside a new result, the source itself is the original.
        const QString result = write(u"photo one-min.jpg"_s, "optimised");
        QCOMPARE(originals->readableOriginal(url, QUrl::fromLocalFile(result).toString()), path);
        QVERIFY(QFile::remove(path));
        QCOMPARE(originals->readableOriginal(url, QUrl::fromLocalFile(result).toString()), QString());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("trash a missing file") << u"missing"_s;
        QTest::newRow("restore what was never trashed") << u"never trashed"_s;
        QTest::newRow("restore after the Trash was emptied") << u"emptied"_s;
    }

    void failures()
    {
        QFETCH(QString, what);
        Originals *originals = Originals::self();
        const QString path = files() + u"/picture.png"_s;
        if (what == u"missing"_s) {
            QVERIFY(!QCoro::waitFor(originals->moveToTrash(path, FileIdentity{})).isEmpty());
            QVERIFY(!originals->canRestore(path));
            return;
        }
        if (what == u"emptied"_s) {
            write(u"picture.png"_s, "the original");
            QCOMPARE(QCoro::waitFor(originals->moveToTrash(path, identity(path))), QString());
            emptyTrash();
        }
        write(u"picture.png"_s, "optimised");
        const QString reason = QCoro::waitFor(originals->restoreOriginal(path));
        qWarning() << "REASON" << reason;
        QVERIFY(!reason.isEmpty());
        // The file in place stays, under its name, with nothing beside it.
        QCOMPARE(read(path), "optimised");
        QCOMPARE(QDir(files()).entryList(QDir::Files | QDir::Hidden), QStringList{u"picture.png"_s});
        QVERIFY(!originals->isRestored(path));
    }

    // Another Pixtrim removes any unlocked ".pixtrim-" file it meets, so the
    // optimised file is locked while it waits aside for the restore.
    void asideIsLocked_data()
    {
        QTest::addColumn<bool>("emptied");
        QTest::newRow("restored") << false;
        QTest::newRow("Trash emptied: it comes back") << true;
    }

    void asideIsLocked()
    {
        QFETCH(bool, emptied);
        const QString path = write(u"aside.jpg"_s, "the original");
        Originals *originals = Originals::self();
        QCOMPARE(QCoro::waitFor(originals->moveToTrash(path, identity(path))), QString());
        if (emptied) {
            emptyTrash();
        }
        write(u"aside.jpg"_s, "optimised");

        QStringList unlocked;
        QStringList locked;
        QFileSystemWatcher watcher({files()});
        connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [&] {
            for (const QString &name : QDir(files()).entryList({u".pixtrim-*"_s}, QDir::Files | QDir::Hidden)) {
                const int fd = ::open(QFile::encodeName(files() + u'/' + name).constData(), O_RDONLY | O_CLOEXEC);
                (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? locked : unlocked).append(name);
                ::close(fd);
            }
        });
        QCOMPARE(QCoro::waitFor(originals->restoreOriginal(path)).isEmpty(), !emptied);
        QCOMPARE(unlocked, QStringList());
        // Seen at each change of the folder, which it outlasts.
        locked.removeDuplicates();
        QCOMPARE(locked.size(), 1);
        QCOMPARE(read(path), emptied ? "optimised" : "the original");
        QCOMPARE(QDir(files()).entryList(QDir::Files | QDir::Hidden), QStringList{u"aside.jpg"_s});
    }

    // The trash worker flushes nothing; once the result has the name, the original must outlive a power loss.
    void flushed_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("moved") << false;
        QTest::newRow("a copy goes") << true;
    }

    void flushed()
    {
        QFETCH(bool, copy);
        // With a character that would end a URL's path.
        const QString path = write(u"flushed #1.jpg"_s, "the original");
        takeFlushed();
        QCOMPARE(QCoro::waitFor(Originals::self()->moveToTrash(path, identity(path), copy ? Originals::Keep::Copy : Originals::Keep::Move)), QString());
        const QStringList flushed = takeFlushed();
        const QString trash = realTrash();
        for (const QString &expected :
             QStringList{trash + u"/files/flushed #1.jpg"_s, trash + u"/info/flushed #1.jpg.trashinfo"_s, trash + u"/files"_s, trash + u"/info"_s}) {
            QVERIFY2(flushed.contains(expected), qPrintable(expected + u" not among: "_s + flushed.join(u", "_s)));
        }
    }

    // A Trash that cannot keep the original gives it back.
    void unflushable()
    {
        const QString path = write(u"unflushable.jpg"_s, "the original");
        s_unflushable = realTrash() + u"/files/unflushable.jpg"_s;
        const QString reason = QCoro::waitFor(Originals::self()->moveToTrash(path, identity(path)));
        s_unflushable.clear();
        QVERIFY2(reason.startsWith(u"Could not move the original to the Trash: "_s), qPrintable(reason));
        QCOMPARE(read(path), "the original");
        QCOMPARE(trashFiles(), QStringList());
        QCOMPARE(trashInfo(), QStringList());
        QVERIFY(!Originals::self()->canRestore(path));
    }

    // Saved over after the last look: the edit is the user's, not the original.
    void editedOnTheWay_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("copy");
        QTest::newRow("rewritten, same size") << u"rewrite"_s << false;
        QTest::newRow("replaced by one of the same size and date") << u"replace"_s << false;
        QTest::newRow("rewritten, a copy goes") << u"rewrite"_s << true;
    }

    void editedOnTheWay()
    {
        QFETCH(QString, edit);
        QFETCH(bool, copy);
        const QString path = write(u"edited.jpg"_s, "the original");
        QVERIFY(makeOld(path));
        const FileIdentity before = identity(path);
        if (edit == u"rewrite"_s) {
            write(u"edited.jpg"_s, "the edit, 12");
        } else {
            // As editors save: a new file renamed over the old one.
            const QString saved = write(u"saved.jpg"_s, "the edit, 12");
            QVERIFY(makeOld(saved));
            QVERIFY(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(path).constData()) == 0);
        }

        Originals *originals = Originals::self();
        const QString reason = QCoro::waitFor(originals->moveToTrash(path, before, copy ? Originals::Keep::Copy : Originals::Keep::Move));
        QCOMPARE(reason, u"The file changed while it was being optimized"_s);
        QCOMPARE(read(path), "the edit, 12");
        QCOMPARE(QDir(files()).entryList(QDir::Files | QDir::Hidden), QStringList{u"edited.jpg"_s});
        QCOMPARE(trashFiles(), QStringList());
        QCOMPARE(trashInfo(), QStringList());
        QVERIFY(!originals->canRestore(path));
    }
};

QTEST_GUILESS_MAIN(OriginalsTest)
#include "tst_originals.moc"
