// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <KLocalizedString>

#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileattributes.h"

using namespace Qt::StringLiterals;

namespace
{
/// A failure that the calls below give for one file: its calls from the
/// from-th to the until-th (0: all after from) fail with the errno.
struct Fault {
    QByteArray function;
    int error = 0;
    int from = 0;
    int until = 0;
    // Matched by inode because the replaced calls get only a descriptor. Both hard links of a file
    // share it, so a write through either name counts.
    ino_t inode = 0;
    // Counts the matching calls, those let through included.
    int calls = 0;
};
Fault s_fault;

// Tells a replaced call whether to fail, and counts it if it is for the chosen function and file.
// With from 3 and until 3, calls 1 and 2 pass, call 3 fails and call 4 passes again, so old bytes
// can still be put back. With until 0, call 3 and those after it fail.
bool injected(const char *function, int fd)
{
    struct stat st;
    // Calls on other files return here uncounted, so writing a backup copy does not shift the
    // numbering.
    if (s_fault.function != function || ::fstat(fd, &st) != 0 || st.st_ino != s_fault.inode) {
        return false;
    }
    ++s_fault.calls;
    // The count has already been raised, so from and until number the calls starting at 1.
    if (s_fault.calls >= s_fault.from && (s_fault.until == 0 || s_fault.calls <= s_fault.until)) {
        errno = s_fault.error;
        return true;
    }
    return false;
}
}

// The library's calls resolve to these, as it is linked into this program.
extern "C" ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    // RTLD_NEXT finds the definition that comes after this program's own, the C library's; calling
    // pwrite by name here would recurse forever. The static keeps the lookup to one.
    static const auto real = reinterpret_cast<ssize_t (*)(int, const void *, size_t, off_t)>(::dlsym(RTLD_NEXT, "pwrite"));
    // A failed call writes nothing at all: the caller sees -1 and the errno set by injected(), as
    // from a real error.
    return injected("pwrite", fd) ? -1 : real(fd, buffer, size, offset);
}

// The C library's header declares ftruncate as non-throwing, so this definition needs noexcept to
// match it; pwrite is declared without it.
extern "C" int ftruncate(int fd, off_t length) noexcept
{
    static const auto real = reinterpret_cast<int (*)(int, off_t)>(::dlsym(RTLD_NEXT, "ftruncate"));
    return injected("ftruncate", fd) ? -1 : real(fd, length);
}

namespace
{
/// Runs a bash script with @p arguments as $1…; its output is returned in @p output.
bool sh(const QString &script, const QStringList &arguments = {}, QString *output = nullptr)
{
    QProcess process;
    // With -e the script stops at the first failing command, with -u at an unset variable. The
    // word after the script becomes $0, which is why the arguments start at $1.
    process.start(u"bash"_s, QStringList{u"-euc"_s, script, u"sh"_s} + arguments);
    // Also false if bash could not be started, not just after 60 seconds.
    if (!process.waitForFinished(60000)) {
        return false;
    }
    // Filled before the exit status is looked at, so a failing script still hands over what it
    // printed.
    if (output) {
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << script << QString::fromUtf8(process.readAllStandardError());
        return false;
    }
    return true;
}

/// Mode, owner, group, ACL and extended attributes, as the system's own tools show them.
QString describe(const QString &path)
{
    QString mode;
    QString acl;
    QString attributes;
    // getfacl -c and the grep leave out header lines, which name the file and would make two equal
    // files differ. grep -v exits with 1 when no line is left, as for a file without attributes,
    // hence the "|| true" under bash -e.
    if (!sh(u"stat -c '%a %u %g' \"$1\""_s, {path}, &mode) || !sh(u"getfacl -cp \"$1\""_s, {path}, &acl)
        || !sh(u"getfattr -d -m - -e hex \"$1\" | { grep -v '^#' || true; }"_s, {path}, &attributes)) {
        // This text contains none of the strings copyAttributes() looks for, so a failing tool
        // cannot pass there as two equal descriptions.
        return u"(unreadable)"_s;
    }
    return mode + u'\n' + acl + u'\n' + attributes;
}

// An unreadable file gives the same empty array as an empty one, so compare the result with data
// that is not empty, as the tests here do.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Random content makes a block that is lost, repeated or misplaced show up in a comparison. Whole
// 32-bit words are filled, so the size must be a multiple of 4: otherwise the last one to three
// bytes stay uninitialized.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

struct stat statOf(const QString &path)
{
    // Zeroed first, so that a missing file gives mode and inode 0 instead of stray memory.
    struct stat st{};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

/// Acts as the unprivileged user nobody (without root's groups) until destroyed.
class AsNobody
{
public:
    AsNobody()
    {
        // The first call, with size 0, only returns the number of groups; the second fetches them
        // for the destructor to restore.
        m_groups.resize(::getgroups(0, nullptr));
        m_groups.resize(::getgroups(int(m_groups.size()), m_groups.data()));
        const passwd *user = ::getpwnam("nobody");
        const group *nogroup = ::getgrnam("nogroup");
        // The user is changed last, since dropping groups and changing the group need root's
        // rights. Only the effective ids change: the real user stays root, which lets the
        // destructor switch back.
        m_active = user && nogroup && ::setgroups(0, nullptr) == 0 && ::setegid(nogroup->gr_gid) == 0 && ::seteuid(user->pw_uid) == 0;
    }
    ~AsNobody()
    {
        // The reverse order of the constructor: the user first, because setting the groups again
        // needs root.
        if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(m_groups.size(), m_groups.data()) != 0) {
            // Going on would run the remaining tests with the wrong rights, so the whole program
            // ends.
            qFatal("cannot become root again");
        }
    }
    bool isActive() const
    {
        // False if a step failed or the user or group does not exist. Check it before relying on
        // the lack of privileges, because the constructor reports nothing itself.
        return m_active;
    }

private:
    std::vector<gid_t> m_groups;
    bool m_active = false;
};
}

// Runs the library on real files and judges the outcome with stat and the system's tools, not with
// the library's own readers alone. Tests work in temporary folders below m_scratch, which
// initTestCase() must have set. Write errors come from s_fault through the replaced pwrite() and
// ftruncate(), or from a file system that is really full. Rows and tests that need other users,
// trusted attributes or a mount run only as root.
class FileAttributesTest : public QObject
{
    Q_OBJECT

private:
    // A folder whose file system keeps both user attributes and ACLs.
    QString m_scratch;

private Q_SLOTS:
    void initTestCase()
    {
        KLocalizedString::setApplicationDomain("pixtrim");
        // tmpfs has user attributes and ACLs since Linux 6.6; elsewhere the build folder (ext4 or overlay) has.
        for (const QString &place : {QDir::tempPath(), QDir::currentPath()}) {
            QTemporaryDir probe(place + u"/probe-XXXXXX"_s);
            const QString file = probe.filePath(u"f"_s);
            // Both are really set on a probe file, as a file system may keep one and not the
            // other. The probe folder goes at the end of each round; only its parent is
            // remembered.
            if (writeFile(file, "x") && sh(u"setfattr -n user.probe -v 1 \"$1\" && setfacl -m u:nobody:r \"$1\""_s, {file})) {
                m_scratch = place;
                break;
            }
        }
        if (m_scratch.isEmpty()) {
            // A skip in initTestCase() skips the test functions of the whole class.
            QSKIP("no folder here keeps user attributes and ACLs");
        }
    }

    void copyAttributes_data()
    {
        QTest::addColumn<QString>("prepare"); // run on the original
        QTest::addColumn<QString>("folderAcl"); // default ACL of the result's folder
        QTest::addColumn<QString>("shows"); // must be in the description of both

        // The binary value starts with a zero byte, so a copy that treats values as C strings
        // would lose it. The URL is expected in hex because describe() prints values that way.
        QTest::addRow("user attributes") << u"chmod 0600 \"$1\"; setfattr -n user.xdg.tags -v holiday \"$1\"; "
                                            "setfattr -n user.xdg.origin.url -v https://example.org/a.jpg \"$1\"; setfattr -n user.binary -v 0x00ff01 \"$1\""_s
                                         << QString() << u"user.xdg.origin.url=0x"_s + QString::fromLatin1(QByteArray("https://example.org/a.jpg").toHex());
        // Only a privileged process may set or see trusted attributes.
        if (::geteuid() == 0) {
            QTest::addRow("trusted attribute as root") << u"setfattr -n trusted.pixtrim -v 1 \"$1\""_s << QString() << u"trusted.pixtrim=0x31"_s;
        }
        // With an ACL the mode's group bits are its mask: copied as a plain mode, the group gains write.
        QTest::addRow("acl with a mask") << u"chmod 0640 \"$1\"; setfacl -m u:nobody:rw \"$1\""_s << QString()
                                         << u"660 0 0\nuser::rw-\nuser:nobody:rw-\ngroup::r--\nmask::rw-\nother::---"_s;
        // The result inherits an entry for daemon from its folder. The copy must remove it, since
        // the two descriptions are compared whole.
        QTest::addRow("acl in a folder with a default acl")
            << u"chmod 0640 \"$1\"; setfacl -m u:nobody:rw \"$1\""_s << u"u:daemon:rwx"_s << u"user:nobody:rw-\ngroup::r--\nmask::rw-\nother::---\n"_s;
        // Here the original has no ACL but the result inherits one. Setting the mode alone would
        // leave the entry for nobody in place.
        QTest::addRow("no acl in a folder with a default acl")
            << u"chmod 0640 \"$1\""_s << u"u:nobody:rwx"_s << u"640 0 0\nuser::rw-\ngroup::r--\nother::---\n"_s;
    }

    void copyAttributes()
    {
        QFETCH(QString, prepare);
        QFETCH(QString, folderAcl);
        QFETCH(QString, shows);
        if (::geteuid() != 0) {
            // The rows expect root's ids. For user and group 1000, "640 0 0" becomes "640 1000
            // 1000".
            shows.replace(u"0 0\n"_s, QString::number(::geteuid()) + u' ' + QString::number(::getegid()) + u'\n');
        }

        QTemporaryDir dir(m_scratch + u"/attributes-XXXXXX"_s);
        const QString original = dir.filePath(u"photo.jpg"_s);
        QVERIFY(writeFile(original, "original"));
        QVERIFY(sh(prepare, {original}));
        QVERIFY(QDir(dir.path()).mkdir(u"out"_s));
        if (!folderAcl.isEmpty()) {
            // Must come before the result is written: a default ACL is inherited only when a file
            // is created.
            QVERIFY(sh(u"setfacl -d -m \"$2\" \"$1\""_s, {dir.filePath(u"out"_s), folderAcl}));
        }
        const QString result = dir.filePath(u"out/.pixtrim-result"_s);
        QVERIFY(writeFile(result, "result"));

        QString error;
        QVERIFY2(copyFileAttributes(original, result, ResultPlace::InPlace, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        const QString expected = describe(original);
        // Shows that the preparation took effect; without it, two files that both lack the
        // attribute would compare equal.
        QVERIFY2(expected.contains(shows), qPrintable(expected));
        QCOMPARE(describe(result), expected);
    }

    // Without root, owner and group may not be kept; the result must not then grant more.
    void keepAccessWithoutPrivileges_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<ResultPlace>("place");
        QTest::addColumn<int>("resultMode"); // -1: refused

        // The original's group is root and the result's is nogroup, which nobody cannot change to
        // root. With 0644 that group gets no more than others had; with 0640, in the next row, it
        // would gain reading, so the copy is refused.
        QTest::addRow("new group, its bits within other") << u"nobody"_s << 0644 << ResultPlace::InPlace << 0644;
        QTest::addRow("new group would read") << u"nobody"_s << 0640 << ResultPlace::InPlace << -1;
        QTest::addRow("new group would read beside") << u"nobody"_s << 0640 << ResultPlace::Beside << -1;
        // The set-group-ID bit would now lend the rights of a different group, so 02444 becomes
        // 0444.
        QTest::addRow("new group, set-group-ID dropped") << u"nobody"_s << 02444 << ResultPlace::InPlace << 0444;
        // Others could already read and write, so nobody gains nothing as the owner. The
        // set-user-ID bit goes with the old owner: 04666 becomes 0666.
        QTest::addRow("new owner had the owner's rights") << u"root"_s << 04666 << ResultPlace::InPlace << 0666;
        // As the owner, nobody would gain writing to a file it could only read. That is refused in
        // place, but accepted for a copy beside the original, as the next row shows.
        QTest::addRow("new owner could only read") << u"root"_s << 0644 << ResultPlace::InPlace << -1;
        QTest::addRow("new owner of a copy beside") << u"root"_s << 0644 << ResultPlace::Beside << 0644;
    }

    void keepAccessWithoutPrivileges()
    {
        QFETCH(QString, owner);
        QFETCH(int, mode);
        QFETCH(ResultPlace, place);
        QFETCH(int, resultMode);
        if (::geteuid() != 0) {
            QSKIP("needs root to set up files of other users");
        }
        QTemporaryDir dir(m_scratch + u"/access-XXXXXX"_s);
        // QTemporaryDir makes a folder only its owner may enter, so nobody could not reach the
        // files in it.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString original = dir.filePath(u"photo.png"_s);
        const QString result = dir.filePath(u".pixtrim-result"_s);
        QVERIFY(writeFile(original, "original"));
        QVERIFY(writeFile(result, "result"));
        // chown comes before chmod because changing the owner can clear the set-ID bits. The mode
        // is passed in octal, as chmod reads it.
        QVERIFY(sh(u"chown \"$2\":root \"$1\" && chmod \"$3\" \"$1\" && chown nobody:nogroup \"$4\""_s, {original, owner, QString::number(mode, 8), result}));

        QString error;
        bool copied;
        {
            // Limited to this block, so the checks below and the removal of the folder run as root
            // again, also when the QVERIFY returns early.
            const AsNobody nobody;
            QVERIFY(nobody.isActive());
            copied = copyFileAttributes(original, result, place, &error);
        }
        if (resultMode < 0) {
            QVERIFY(!copied);
            QVERIFY(!error.isEmpty());
        } else {
            QVERIFY2(copied, qPrintable(error));
            QCOMPARE(statOf(result).st_mode & 07777, mode_t(resultMode));
        }
    }

    void copyTimes()
    {
        QTemporaryDir dir(m_scratch + u"/times-XXXXXX"_s);
        const QString original = dir.filePath(u"a.webp"_s);
        const QString result = dir.filePath(u"b.webp"_s);
        QVERIFY(writeFile(original, "a") && writeFile(result, "b"));
        // Two different times with odd nanoseconds, so that swapping them or rounding to seconds
        // or microseconds is noticed.
        const timespec times[2] = {{1000000000, 123456789}, {1234567890, 987654321}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(original).constData(), times, 0) == 0);

        QString error;
        const std::optional<FileTimes> taken = fileTimesOf(original, &error);
        QVERIFY2(taken && setFileTimes(result, *taken, &error), qPrintable(error));
        const struct stat st = statOf(result);
        QCOMPARE(st.st_atim.tv_sec, times[0].tv_sec);
        QCOMPARE(st.st_atim.tv_nsec, times[0].tv_nsec);
        QCOMPARE(st.st_mtim.tv_sec, times[1].tv_sec);
        QCOMPARE(st.st_mtim.tv_nsec, times[1].tv_nsec);

        QVERIFY(!fileTimesOf(dir.filePath(u"missing"_s), &error));
        QVERIFY(!error.isEmpty());
        // Cleared so that the next failure has to set a message of its own.
        error.clear();
        QVERIFY(!setFileTimes(dir.filePath(u"missing"_s), taken.value(), &error));
        QVERIFY(!error.isEmpty());
    }

    void identity_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");

        QTest::addRow("untouched") << u":"_s << true;
        // Reading may change the access time, which therefore must not be part of the identity.
        QTest::addRow("read") << u"cat \"$1\" > /dev/null"_s << true;
        // Same size and modification time: only the status change time tells.
        QTest::addRow("rewritten, date put back") << u"m=$(stat -c %y \"$1\"); printf XY | dd of=\"$1\" conv=notrunc status=none; touch -d \"$m\" \"$1\""_s
                                                  << false;
        // cp -p keeps size and modification time, but the copy is another inode.
        QTest::addRow("replaced by a copy") << u"cp -p \"$1\" \"$1.new\"; mv \"$1.new\" \"$1\""_s << false;
        QTest::addRow("given an attribute") << u"setfattr -n user.xdg.tags -v x \"$1\""_s << false;
        // With no file left, the identity must differ from the one taken before.
        QTest::addRow("removed") << u"rm \"$1\""_s << false;
    }

    void identity()
    {
        QFETCH(QString, change);
        QFETCH(bool, same);
        QTemporaryDir dir(m_scratch + u"/identity-XXXXXX"_s);
        const QString file = dir.filePath(u"photo.jpg"_s);
        QVERIFY(writeFile(file, "some picture"));
        const auto before = identityOf(file);
        QVERIFY(before.has_value());
        QCOMPARE(before.value().size, 12);
        QVERIFY(sh(change, {file}));
        QCOMPARE(identityOf(file) == before, same);
    }

    void sync()
    {
        QTemporaryDir dir(m_scratch + u"/sync-XXXXXX"_s);
        const QString file = dir.filePath(u"photo.jpg"_s);
        QVERIFY(writeFile(file, "picture"));
        QString error;
        QVERIFY2(syncFile(file, &error), qPrintable(error));
        QVERIFY2(syncDirectory(dir.path(), &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        QVERIFY(!syncFile(dir.filePath(u"missing"_s), &error));
        QVERIFY(!error.isEmpty());
        error.clear();
        // A regular file given as the folder must be refused.
        QVERIFY(!syncDirectory(file, &error));
        QVERIFY(!error.isEmpty());
    }

    void writeIntoInode_data()
    {
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");

        // The smaller result needs the old tail cut off; the larger one has to grow the file.
        QTest::addRow("smaller") << 300000 << 100000;
        QTest::addRow("larger") << 100000 << 300000;
    }

    void writeIntoInode()
    {
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        QTemporaryDir dir(m_scratch + u"/links-XXXXXX"_s);
        const QString target = dir.filePath(u"photo.jpg"_s);
        const QString link = dir.filePath(u"album/photo.jpg"_s);
        const QString result = dir.filePath(u".pixtrim-result"_s);
        const QByteArray bytes = randomBytes(newSize);
        QVERIFY(writeFile(target, randomBytes(oldSize)) && writeFile(result, bytes));
        // Mode and attribute belong to the inode, so they are set through one name and later read
        // through the other.
        QVERIFY(sh(u"mkdir \"$(dirname \"$2\")\"; ln \"$1\" \"$2\"; chmod 0640 \"$1\"; setfattr -n user.xdg.tags -v kept \"$1\""_s, {target, link}));
        const QString attributes = describe(target);
        const ino_t inode = statOf(target).st_ino;

        QString error;
        QVERIFY2(writeIntoExistingInode(result, target, dir.path(), &error), qPrintable(error));
        QCOMPARE(readFile(target), bytes);
        QCOMPARE(readFile(link), bytes);
        // Renaming the result over the target would give the right bytes too, but a new inode, and
        // the link would keep the old picture.
        QCOMPARE(statOf(target).st_ino, inode);
        QCOMPARE(statOf(target).st_nlink, nlink_t(2));
        QCOMPARE(describe(link), attributes);
    }

    void writeIntoInodeFault_data()
    {
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("until");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("putBack");

        // What a copy-on-write file system does when it runs out of room mid-write.
        QTest::addRow("no space on the third write") << QByteArray("pwrite") << ENOSPC << 3 << 3 << u"Not enough space"_s << true;
        // Only the first cut fails, so putting the old bytes back can still succeed.
        QTest::addRow("I/O error when cutting") << QByteArray("ftruncate") << EIO << 1 << 1 << u"Cannot write"_s << true;
        // Putting back fails as well, so the old bytes must survive in a file that the message
        // names.
        QTest::addRow("every write fails from the third") << QByteArray("pwrite") << EIO << 3 << 0 << u"is kept in"_s << false;
    }

    void writeIntoInodeFault()
    {
        QFETCH(QByteArray, function);
        QFETCH(int, error);
        QFETCH(int, from);
        QFETCH(int, until);
        QFETCH(QString, reason);
        QFETCH(bool, putBack);
        QTemporaryDir dir(m_scratch + u"/fault-XXXXXX"_s);
        QVERIFY(QDir(dir.path()).mkdir(u"work"_s));
        const QString target = dir.filePath(u"photo.jpg"_s);
        const QString link = dir.filePath(u"copy.jpg"_s);
        const QString result = dir.filePath(u"work/result"_s);
        const QByteArray old = randomBytes(200000);
        QVERIFY(writeFile(target, old) && writeFile(result, randomBytes(300000)));
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);

        // Set once the target exists, as its inode is needed.
        s_fault = {function, error, from, until, statOf(target).st_ino, 0};
        // A failed check returns early; without this the fault would still be set for the next
        // row.
        const auto clear = qScopeGuard([] {
            s_fault = {};
        });
        QString message;
        QVERIFY(!writeIntoExistingInode(result, target, dir.filePath(u"work"_s), &message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        // Fewer calls than from would mean that the write failed for some other reason.
        QVERIFY2(s_fault.calls >= from, "the fault was never reached");
        s_fault = {};
        if (putBack) {
            QCOMPARE(readFile(target), old);
            QCOMPARE(readFile(link), old);
            // The copy of the old bytes goes once they are back.
            QCOMPARE(QDir(dir.filePath(u"work"_s)).entryList(QDir::Files), QStringList{u"result"_s});
        } else {
            // The kept copy is expected next to the photo and not in the work folder.
            const QStringList kept = QDir(dir.path()).entryList({u"pixtrim-original-*-photo.jpg"_s}, QDir::Files);
            QCOMPARE(kept.size(), 1);
            QCOMPARE(readFile(dir.filePath(kept.first())), old);
            QVERIFY2(message.contains(kept.first()), qPrintable(message));
        }
    }

    void writeIntoInodeWithoutSpace()
    {
        if (::geteuid() != 0) {
            QSKIP("needs root to mount a small file system");
        }
        QTemporaryDir dir(m_scratch + u"/nospace-XXXXXX"_s);
        const QString small = dir.filePath(u"small"_s);
        QVERIFY(QDir(dir.path()).mkdir(u"small"_s));
        // Mounting can be forbidden even to root, as in many containers.
        if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        // Declared after dir, so it runs first and the folder is unmounted before it is removed.
        const auto unmount = qScopeGuard([&] {
            ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
        });
        const QString target = small + u"/photo.jpg"_s;
        const QString link = small + u"/copy.jpg"_s;
        const QByteArray old = randomBytes(8192);
        QVERIFY(writeFile(target, old));
        // dd writes until the file system is full and then fails, which is intended, hence the "||
        // true".
        QVERIFY(sh(u"ln \"$1\" \"$2\"; dd if=/dev/zero of=\"$3\" bs=4k status=none 2>/dev/null || true"_s, {target, link, small + u"/filler"_s}));
        const QString result = dir.filePath(u".pixtrim-result"_s);
        // The photo has 8192 bytes, so 31808 more would be needed where none are free. The result
        // and the folder passed for the work lie outside the small file system.
        QVERIFY(writeFile(result, randomBytes(40000)));

        QString error;
        QVERIFY(!writeIntoExistingInode(result, target, dir.path(), &error));
        QVERIFY2(error.contains(u"space"_s), qPrintable(error));
        // The lack of space shows before any old byte is overwritten.
        QCOMPARE(readFile(target), old);
        QCOMPARE(readFile(link), old);
    }
};

QTEST_GUILESS_MAIN(FileAttributesTest)

#include "tst_fileattributes.moc"
