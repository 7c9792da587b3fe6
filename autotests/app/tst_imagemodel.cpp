// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QCoroTask>
#include <QImage>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <KLocalizedString>

#include <algorithm>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileattributes.h"
#include "modeltesting.h"
#include "optimizer.h"
#include "pixtrimconfig.h"

Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class ImageModelTest : public QObject
{
    Q_OBJECT

private:
    FakeTools m_tools;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<ImageModel> m_model;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    /// Images in the order the model put them to work; tools started at the
    /// same moment may log their own start in either order.
    QStringList m_started;

    /// A JPEG whose size tells it apart from the others, or, under another
    /// name, a file that is no image.
    QUrl image(const QString &name, int size = 1000)
    {
        const QString path = m_dir->filePath(name);
        if (name.endsWith(".jpg"_L1)) {
            m_tools.addImage(path, size);
        } else {
            writeFile(path, QByteArray(size, 't'));
        }
        return QUrl::fromLocalFile(path);
    }

    QList<QUrl> images(const QStringList &names)
    {
        QList<QUrl> urls;
        int size = 1000;
        for (const QString &name : names) {
            urls << image(name, size += 100);
        }
        return urls;
    }

    static QStringList starts(const QStringList &events)
    {
        QStringList result;
        for (const QString &event : events) {
            if (event.startsWith("start "_L1)) {
                result << event.mid(6);
            }
        }
        return result;
    }

    /// The most tools that were at work at the same moment.
    static int mostAtOnce(const QStringList &events)
    {
        int now = 0;
        int most = 0;
        for (const QString &event : events) {
            now += event.startsWith("start "_L1) ? 1 : -1;
            most = std::max(most, now);
        }
        return most;
    }

    QModelIndex row(int number) const
    {
        return m_model->index(number);
    }

    int stateOf(int number) const
    {
        return row(number).data(ImageModel::StateRole).toInt();
    }

    /// Whether exactly @p count tools are alive, each at its hang: until its
    /// exec, a fake's shell forks helpers of its own, which count as tools too.
    bool toolsHanging(int count) const
    {
        const QStringList alive = toolsAlive();
        return alive.size() == count && std::ranges::all_of(alive, [](const QString &tool) {
                   return tool.contains(u"/usr/bin/sleep 30 "_s);
               });
    }

    /// Tools of this test still alive, found by the folder of fake tools in
    /// their environment, which outlives an exec.
    QStringList toolsAlive() const
    {
        QStringList alive;
        const QByteArray mark = "FAKE_DIR=" + QFile::encodeName(m_tools.dir.path()) + '\0';
        for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            QFile environment(u"/proc/%1/environ"_s.arg(pid));
            if (pid.toInt() > 0 && environment.open(QIODevice::ReadOnly) && environment.readAll().contains(mark)) {
                QFile cmdline(u"/proc/%1/cmdline"_s.arg(pid));
                const QByteArray line = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll().replace('\0', ' ') : QByteArray();
                // The Trash's KIO workers live on by design; they are no tools.
                if (!line.contains("/kioworker ")) {
                    alive << pid + u' ' + QString::fromLocal8Bit(line);
                }
            }
        }
        return alive;
    }

    QStringList filesInFolder() const
    {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    /// Paths of the rows below the test's folder, in row order.
    QStringList rowPaths() const
    {
        QStringList paths;
        for (int i = 0; i < m_model->rowCount(); ++i) {
            paths << QUrl(row(i).data(ImageModel::FilenameRole).toString()).toLocalFile().mid(m_dir->path().size() + 1);
        }
        return paths;
    }

    void write(const QString &name, const QByteArray &contents)
    {
        QVERIFY(QDir(m_dir->path()).mkpath(QFileInfo(name).path()));
        writeFile(m_dir->filePath(name), contents);
    }

    static QByteArray png()
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        KLocalizedString::setApplicationDomain("pixtrim");
        QVERIFY(m_tools.setUp());
        ToolLimits::setLimits({.idle = 2s});
    }

    void init()
    {
        Config::self()->setDefaults();
        // The Trash is tested on its own; here it would only fill the user's.
        Config::setTrashOriginals(false);
        // One image at a time unless a test asks for more, so the tools start in row order.
        Config::setParallelJobs(1);
        FakeTools::setMode(u"smaller"_s);
        m_tools.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_engine = std::make_unique<QQmlEngine>();
        m_model = createModel(*m_engine);
        QVERIFY(m_model);
        m_tester = std::make_unique<QAbstractItemModelTester>(m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_started.clear();
        connect(m_model.get(), &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &index, const QModelIndex &, const QList<int> &roles) {
            if (roles.contains(ImageModel::StateRole) && index.data(ImageModel::StateRole).toInt() == ImageModel::Working) {
                m_started << index.data(Qt::DisplayRole).toString();
            }
        });
    }

    void cleanup()
    {
        // Tools still waiting would hold up the next test.
        for (const QString &name : starts(m_tools.events())) {
            m_tools.release(name);
        }
        QTRY_VERIFY(!m_model->running());
        m_tester.reset();
        m_model.reset();
        m_engine.reset();
    }

    void roles()
    {
        QCOMPARE(m_model->roleNames(),
                 (QHash<int, QByteArray>{{0, "displayName"},
                                         {256, "filename"},
                                         {257, "size"},
                                         {258, "newSize"},
                                         {260, "alreadyOptimized"},
                                         {262, "error"},
                                         {263, "imageState"},
                                         {264, "newFilename"},
                                         {265, "detail"},
                                         {266, "finishedBefore"},
                                         {276, "pixelsChanged"},
                                         {277, "ssim"},
                                         {278, "reason"}}));
        const QUrl photo = image(u"my photo #1.jpg"_s, 2000);
        const QString text = m_dir->filePath(u"notes.txt"_s);
        writeFile(text, "just some words\n");
        m_model->addImages({photo, QUrl::fromLocalFile(text)});
        QTRY_VERIFY(isSettled(*m_model));

        QCOMPARE(row(0).data(Qt::DisplayRole).toString(), u"my photo #1.jpg"_s);
        QCOMPARE(row(0).data(ImageModel::FilenameRole).toString(), photo.toDisplayString());
        QCOMPARE(row(0).data(ImageModel::SizeRole).toLongLong(), QFileInfo(photo.toLocalFile()).size());
        QCOMPARE(row(0).data(ImageModel::NewSizeRole).toLongLong(), m_tools.resultFor(photo.toLocalFile()).size());
        QCOMPARE(row(0).data(ImageModel::StateRole).toInt(), ImageModel::Done);
        QCOMPARE(row(0).data(ImageModel::NewFilenameRole).toString(), QUrl::fromLocalFile(m_dir->filePath(u"my photo #1-min.jpg"_s)).toDisplayString());
        QVERIFY(!row(0).data(259).isValid());
        QVERIFY(!row(0).data(261).isValid());
        QVERIFY(!row(0).data(1000).isValid());

        // An unsupported file is announced as failed, so no view waits for it.
        QCOMPARE(row(1).data(ImageModel::StateRole).toInt(), ImageModel::Failed);
        QCOMPARE(row(1).data(ImageModel::ErrorRole).toString(), u"Unsupported file type"_s);
        QCOMPARE(row(1).data(ImageModel::NewSizeRole).toLongLong(), qint64(-1));
        QCOMPARE(row(1).data(ImageModel::AlreadyOptimizedRole).toBool(), false);
        QCOMPARE(starts(m_tools.events()), QStringList{u"my photo #1.jpg"_s});
    }

    void duplicatesAndReadding()
    {
        const QUrl photo = image(u"photo.jpg"_s);
        m_model->addImages({photo, photo});
        m_model->addImages({photo});
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(m_model->rowCount(), 1);

        m_model->removeImage(5);
        m_model->removeImage(-1);
        QCOMPARE(m_model->rowCount(), 1);
        m_model->removeImage(0);
        QCOMPARE(m_model->rowCount(), 0);

        // Added again, it is a new entry, done before under the same settings: no tool runs.
        m_model->addImages({photo});
        QCOMPARE(m_model->rowCount(), 1);
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(starts(m_tools.events()), QStringList{u"photo.jpg"_s});
        QCOMPARE(stateOf(0), ImageModel::Done);
        QVERIFY(row(0).data(ImageModel::FinishedBeforeRole).toBool());
        QCOMPARE(row(0).data(ImageModel::DetailRole).toString(), u"Already optimized"_s);
        QCOMPARE(row(0).data(ImageModel::NewSizeRole).toLongLong(), QFileInfo(m_dir->filePath(u"photo-min.jpg"_s)).size());

        // "Optimize Again" runs the tool all the same.
        m_model->optimizeAgain(0);
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(starts(m_tools.events()), (QStringList{u"photo.jpg"_s, u"photo.jpg"_s}));
        QVERIFY(!row(0).data(ImageModel::FinishedBeforeRole).toBool());
        QCOMPARE(stateOf(0), ImageModel::Done);

        // Other settings make it new work.
        m_model->removeImage(0);
        Config::setJpegProgressive(!Config::jpegProgressive());
        m_model->addImages({photo});
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(starts(m_tools.events()), (QStringList{u"photo.jpg"_s, u"photo.jpg"_s, u"photo.jpg"_s}));
        QVERIFY(!row(0).data(ImageModel::FinishedBeforeRole).toBool());

        // So do other bytes of the same size and date, which only the hash tells.
        m_model->removeImage(0);
        const QString source = photo.toLocalFile();
        const std::optional<FileTimes> times = fileTimesOf(source);
        QVERIFY(times);
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(file.size() - 3));
        QCOMPARE(file.write("zzz"), 3);
        file.close();
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): QVERIFY returned if it is empty
        QVERIFY(setFileTimes(source, *times));
        m_model->addImages({photo});
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(starts(m_tools.events()).size(), 4);
    }

    // A run looks each tool up once; one updated before the next run makes
    // the image done before new work.
    void toolUpdatedBetweenRunsMakesNewWork()
    {
        const QUrl photo = image(u"photo.jpg"_s);
        m_model->addImages({photo});
        QTRY_VERIFY(isSettled(*m_model));
        m_model->removeImage(0);
        m_model->addImages({photo});
        QTRY_VERIFY(isSettled(*m_model));
        QVERIFY(row(0).data(ImageModel::FinishedBeforeRole).toBool());
        QCOMPARE(starts(m_tools.events()).size(), 1);

        // As a package manager updates it: another file in its place, of another size.
        const QString program = m_tools.binPath() + u"/jpegoptim"_s;
        const auto reinstall = qScopeGuard([this] {
            m_tools.uninstall(u"jpegoptim"_s);
            m_tools.install(u"jpegoptim"_s);
        });
        QFile script(m_tools.dir.filePath(u"fake-tool"_s));
        QVERIFY(script.open(QIODevice::ReadOnly));
        m_tools.uninstall(u"jpegoptim"_s);
        writeFile(program, script.readAll() + "# version 2\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_model->removeImage(0);
        m_model->addImages({photo});
        QTRY_VERIFY(isSettled(*m_model));
        QVERIFY(!row(0).data(ImageModel::FinishedBeforeRole).toBool());
        QCOMPARE(stateOf(0), ImageModel::Done);
        QCOMPARE(starts(m_tools.events()).size(), 2);
    }

    void runningGoesOnAndOff_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("changes");
        QTest::newRow("nothing added") << QStringList() << 0;
        QTest::newRow("two images") << QStringList{u"a.jpg"_s, u"b.jpg"_s} << 2;
        // Settled as soon as added: nothing waits.
        QTest::newRow("only unsupported") << QStringList{u"a.txt"_s} << 0;
    }

    void runningGoesOnAndOff()
    {
        QFETCH(QStringList, files);
        QFETCH(int, changes);
        QSignalSpy running(m_model.get(), &ImageModel::runningChanged);
        m_model->addImages(images(files));
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(running.count(), changes);
        QVERIFY(!m_model->running());

        // Everything taken: adding nothing new announces nothing.
        QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
        running.clear();
        m_model->addImages(images(files));
        QCOMPARE(running.count(), 0);
        QCOMPARE(changed.count(), 0);
    }

    void oneToolAtATimeInRowOrder()
    {
        FakeTools::setMode(u"wait"_s);
        QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
        m_model->addImages(images({u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}));
        for (const QString &name : {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}) {
            QTRY_COMPARE(starts(m_tools.events()).value(starts(m_tools.events()).size() - 1), name);
            QTest::qWait(100);
            QCOMPARE(mostAtOnce(m_tools.events()), 1);
            m_tools.release(name);
        }
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(mostAtOnce(m_tools.events()), 1);
        QCOMPARE(m_started, (QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}));

        // Each row is announced once when it is done, with its result roles.
        int done = 0;
        for (const QList<QVariant> &signal : changed) {
            const auto roles = signal.at(2).value<QList<int>>();
            if (roles.contains(ImageModel::NewSizeRole)) {
                QCOMPARE(signal.at(0).toModelIndex().row(), done++);
                QVERIFY(roles.contains(ImageModel::StateRole) && roles.contains(ImageModel::AlreadyOptimizedRole));
            }
        }
        QCOMPARE(done, 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(row(i).data(ImageModel::NewSizeRole).toLongLong(), m_tools.resultFor(m_dir->filePath(row(i).data(Qt::DisplayRole).toString())).size());
        }
    }

    void runningStaysOnWhileRowsWait()
    {
        FakeTools::setMode(u"wait"_s);
        QSignalSpy running(m_model.get(), &ImageModel::runningChanged);
        m_model->addImages(images({u"a.jpg"_s}));
        QTRY_COMPARE(starts(m_tools.events()), QStringList{u"a.jpg"_s});
        m_model->addImages(images({u"late.jpg"_s, u"gone.jpg"_s}));
        QCOMPARE(row(1).data(ImageModel::StateRole).toInt(), ImageModel::Waiting);
        // A waiting row removed leaves the queue with it.
        m_model->removeImage(2);
        m_tools.release(u"a.jpg"_s);
        QTRY_COMPARE(starts(m_tools.events()).size(), 2);
        QCOMPARE(row(1).data(ImageModel::StateRole).toInt(), ImageModel::Working);
        QCOMPARE(running.count(), 1);
        QVERIFY(m_model->running());
        m_tools.release(u"late.jpg"_s);
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(running.count(), 2);
        QCOMPARE(starts(m_tools.events()), (QStringList{u"a.jpg"_s, u"late.jpg"_s}));
    }

    void rowsRemovedDuringAWait_data()
    {
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("optimised");
        QTest::newRow("the row at work") << 0 << QStringList{u"b.jpg"_s, u"c.jpg"_s};
        QTest::newRow("a waiting row") << 1 << QStringList{u"a.jpg"_s, u"c.jpg"_s};
        QTest::newRow("the last row") << 2 << QStringList{u"a.jpg"_s, u"b.jpg"_s};
    }

    void rowsRemovedDuringAWait()
    {
        QFETCH(int, removed);
        QFETCH(QStringList, optimised);
        FakeTools::setMode(u"wait"_s);
        m_model->addImages(images({u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}));
        QTRY_COMPARE(starts(m_tools.events()), QStringList{u"a.jpg"_s});
        m_model->removeImage(removed);
        for (const QString &name : {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}) {
            m_tools.release(name);
        }
        QTRY_VERIFY(isSettled(*m_model));

        // Every remaining row holds its own result, never another's.
        QCOMPARE(m_model->rowCount(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(row(i).data(Qt::DisplayRole).toString(), optimised.at(i));
            QCOMPARE(row(i).data(ImageModel::StateRole).toInt(), ImageModel::Done);
            QCOMPARE(row(i).data(ImageModel::NewSizeRole).toLongLong(), m_tools.resultFor(m_dir->filePath(row(i).data(Qt::DisplayRole).toString())).size());
        }
        QStringList expectedStarts = optimised;
        if (removed == 0) {
            expectedStarts.prepend(u"a.jpg"_s);
        }
        QCOMPARE(starts(m_tools.events()), expectedStarts);
    }

    void modelDestroyedDuringAPass()
    {
        FakeTools::setMode(u"hang"_s);
        const QStringList before = filesInFolder();
        m_model->addImages(images({u"a.jpg"_s, u"b.jpg"_s}));
        QTRY_COMPARE(starts(m_tools.events()), QStringList{u"a.jpg"_s});
        QTRY_VERIFY_WITH_TIMEOUT(toolsHanging(1), 30000);
        m_tester.reset();
        m_model.reset();
        // Its tool ended with the model, which left no file behind and started no other.
        QTRY_COMPARE(toolsAlive(), QStringList());
        QTRY_COMPARE(filesInFolder(), (QStringList{u"a.jpg"_s, u"b.jpg"_s}));
        QTest::qWait(200);
        QCOMPARE(m_tools.events(), QStringList{u"start a.jpg"_s});
        m_model = createModel(*m_engine);
    }

    // In place, the strictest case: a stopped tool must leave its source untouched.
    void stopEndsEveryToolAndKeepsTheFiles()
    {
        Config::setSafeMode(false);
        Config::setParallelJobs(2);
        FakeTools::setMode(u"hang"_s);
        const QStringList names{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s};
        const QList<QUrl> urls = images(names);
        QList<QByteArray> contents;
        for (const QUrl &url : urls) {
            contents << readFile(url.toLocalFile());
        }
        QSignalSpy running(m_model.get(), &ImageModel::runningChanged);
        QSignalSpy canRetry(m_model.get(), &ImageModel::canRetryChanged);
        m_model->addImages(urls);
        QTRY_COMPARE(starts(m_tools.events()).size(), 2);
        // Killed fakes of earlier tests may leave a short sleep behind for a moment.
        QTRY_VERIFY_WITH_TIMEOUT(toolsHanging(2), 30000);
        QVERIFY(!m_model->canRetry());

        QSignalSpy stopping(m_model.get(), &ImageModel::stoppingChanged);
        m_model->stop();
        // Waiting rows stop at once; those at work once their tool has gone.
        QCOMPARE(stateOf(2), ImageModel::Stopped);
        QCOMPARE(stateOf(3), ImageModel::Stopped);
        QVERIFY(m_model->running());
        QVERIFY(m_model->stopping());
        QTRY_VERIFY(!m_model->running());
        QVERIFY(!m_model->stopping());
        QCOMPARE(stopping.count(), 2);
        QCOMPARE(running.count(), 2);
        QCOMPARE(toolsAlive(), QStringList());
        QCOMPARE(filesInFolder(), names);
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(stateOf(i), ImageModel::Stopped);
            QCOMPARE(row(i).data(ImageModel::SizeRole).toLongLong(), contents.at(i).size());
            QCOMPARE(row(i).data(ImageModel::NewSizeRole).toLongLong(), qint64(-1));
            QCOMPARE(row(i).data(ImageModel::ErrorRole).toString(), QString());
            QCOMPARE(readFile(urls.at(i).toLocalFile()), contents.at(i));
        }
        QTest::qWait(100);
        QCOMPARE(starts(m_tools.events()).size(), 2);
        QVERIFY(m_model->canRetry());
        QCOMPARE(canRetry.count(), 1);

        // Optimize Again takes every stopped row, in row order.
        FakeTools::setMode(u"smaller"_s);
        m_tools.reset();
        m_started.clear();
        m_model->retry();
        QVERIFY(m_model->running());
        QVERIFY(!m_model->canRetry());
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(m_started, names);
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(stateOf(i), ImageModel::Done);
        }
    }

    // Images added while the tools of a stop are ending are new work, not part of the stop.
    void addingWhileStoppingEndsTheStop()
    {
        FakeTools::setMode(u"hang"_s);
        m_model->addImages(images({u"a.jpg"_s}));
        QTRY_COMPARE(starts(m_tools.events()).size(), 1);
        m_model->stop();
        QVERIFY(m_model->stopping());
        m_model->addImages(images({u"b.jpg"_s}));
        QVERIFY(!m_model->stopping());
        QVERIFY(m_model->running());
        m_model->stop();
        QTRY_VERIFY(!m_model->running());
        QVERIFY(!m_model->stopping());
    }

    void removingAWorkingRowStopsItsTool()
    {
        FakeTools::setMode(u"hang"_s);
        m_model->addImages(images({u"a.jpg"_s, u"b.jpg"_s}));
        QTRY_COMPARE(starts(m_tools.events()).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(toolsHanging(1), 30000);
        FakeTools::setMode(u"smaller"_s);
        m_model->removeImage(0);
        QCOMPARE(m_model->rowCount(), 1);
        // The next row takes the freed job.
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(starts(m_tools.events()), (QStringList{u"a.jpg"_s, u"b.jpg"_s}));
        QCOMPARE(stateOf(0), ImageModel::Done);
        QTRY_COMPARE(toolsAlive(), QStringList());
        QCOMPARE(filesInFolder(), (QStringList{u"a.jpg"_s, u"b-min.jpg"_s, u"b.jpg"_s}));
    }

    void clearKeepsOnlyTheRowsAtWork()
    {
        FakeTools::setMode(u"wait"_s);
        const QString text = m_dir->filePath(u"notes.txt"_s);
        writeFile(text, "just some words\n");
        QList<QUrl> urls = images({u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s});
        urls.insert(1, QUrl::fromLocalFile(text));
        m_model->addImages(urls);
        QTRY_COMPARE(starts(m_tools.events()).size(), 1);

        m_model->clear();
        QCOMPARE(m_model->rowCount(), 1);
        QCOMPARE(row(0).data(Qt::DisplayRole).toString(), u"a.jpg"_s);
        QVERIFY(m_model->running());
        m_tools.release(u"a.jpg"_s);
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(stateOf(0), ImageModel::Done);
        QCOMPARE(starts(m_tools.events()), QStringList{u"a.jpg"_s});

        // Cleared rows can be added again; a finished one goes too.
        m_model->clear();
        QCOMPARE(m_model->rowCount(), 0);
        m_model->addImages({urls.at(0), urls.at(2)});
        QCOMPARE(m_model->rowCount(), 2);
        m_tools.release(u"b.jpg"_s);
        QTRY_VERIFY(isSettled(*m_model));
    }

    void retryAfterTheToolWasInstalled()
    {
        m_tools.uninstall(u"jpegoptim"_s);
        auto reinstall = qScopeGuard([this] {
            m_tools.install(u"jpegoptim"_s);
        });
        m_model->addImages(images({u"a.jpg"_s}) << QUrl::fromLocalFile(m_dir->filePath(u"a.jpg"_s) + u".txt"_s));
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(stateOf(0), ImageModel::Failed);
        QVERIFY(row(0).data(ImageModel::ErrorRole).toString().contains(u"not installed"_s));
        QVERIFY(m_model->canRetry());

        reinstall.dismiss();
        m_tools.install(u"jpegoptim"_s);
        m_model->retry();
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(stateOf(0), ImageModel::Done);
        QCOMPARE(row(0).data(ImageModel::ErrorRole).toString(), QString());
        // An unsupported row is no reason to try again.
        QCOMPARE(stateOf(1), ImageModel::Failed);
        QVERIFY(!m_model->canRetry());
    }

    void foldersAddEveryImageBeneath()
    {
        // Real images, so that the results pass verification and lie beside their sources.
        int seed = 0;
        for (const QString &name : {u"tree/b.jpg"_s,
                                    u"tree/a.jpg"_s,
                                    u"tree/a-min.jpg"_s, // an earlier result
                                    u"tree/lone-min.jpg"_s, // nothing it came from
                                    u"tree/.hidden.jpg"_s,
                                    u"tree/.cache/x.jpg"_s,
                                    u"tree/sub/d.svg"_s,
                                    u"tree/sub/deep/er/c.png"_s}) {
            QVERIFY(QDir(m_dir->path()).mkpath(QFileInfo(name).path()));
            m_tools.addImage(m_dir->filePath(name), 2000, ++seed);
        }
        write(u"tree/notes.txt"_s, "just some words\n");
        // An earlier result converted to WebP: a result by its name, whatever it holds.
        write(u"tree/b-min.webp"_s, "converted earlier");
        write(u"tree/sub/deep/er/c.png.txt"_s, "a note on c\n");
        QVERIFY(QFile::link(m_dir->filePath(u"tree/sub"_s), m_dir->filePath(u"tree/link to sub"_s)));
        QCOMPARE(::mkfifo(QFile::encodeName(m_dir->filePath(u"tree/pipe.jpg"_s)).constData(), 0600), 0);
        // Our temporary files: one a killed run left, one that a running Pixtrim holds locked.
        write(u"tree/sub/.pixtrim-Ab12Cd"_s, "left over");
        write(u"tree/sub/.pixtrim-Ef34Gh"_s, "in use");
        QFile inUse(m_dir->filePath(u"tree/sub/.pixtrim-Ef34Gh"_s));
        QVERIFY(inUse.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(inUse.handle(), LOCK_EX), 0);

        QSignalSpy scanning(m_model.get(), &ImageModel::scanningChanged);
        m_model->addImages({QUrl::fromLocalFile(m_dir->filePath(u"tree"_s))});
        QTRY_VERIFY(!m_model->scanning());
        QCOMPARE(scanning.count(), 2);
        const QStringList expected{u"tree/a.jpg"_s, u"tree/b.jpg"_s, u"tree/lone-min.jpg"_s, u"tree/sub/d.svg"_s, u"tree/sub/deep/er/c.png"_s};
        QCOMPARE(rowPaths(), expected);
        QCOMPARE(m_model->skippedFiles(), 3);
        QStringList skipped = m_model->skippedPaths();
        for (QString &path : skipped) {
            path = QDir(m_dir->path()).relativeFilePath(path);
        }
        QCOMPARE(skipped, (QStringList{u"tree/notes.txt"_s, u"tree/pipe.jpg"_s, u"tree/sub/deep/er/c.png.txt"_s}));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(u"tree/sub/.pixtrim-Ab12Cd"_s)));
        QVERIFY(QFileInfo::exists(m_dir->filePath(u"tree/sub/.pixtrim-Ef34Gh"_s)));

        // Again, with the results beside their sources: nothing new.
        QTRY_VERIFY(isSettled(*m_model));
        QVERIFY(QFileInfo::exists(m_dir->filePath(u"tree/sub/deep/er/c-min.png"_s)));
        m_model->addImages({QUrl::fromLocalFile(m_dir->filePath(u"tree"_s)), QUrl::fromLocalFile(m_dir->filePath(u"tree/sub"_s))});
        QTRY_VERIFY(!m_model->scanning());
        QCOMPARE(rowPaths(), expected);
        QCOMPARE(m_model->skippedFiles(), 3);
        m_model->clear();
        QCOMPARE(m_model->skippedFiles(), 0);
        QCOMPARE(m_model->skippedPaths(), QStringList());
    }

    void stopEndsTheListingToo()
    {
        FakeTools::setMode(u"hang"_s);
        for (int i = 0; i < 300; ++i) {
            write(u"many/%1/p.jpg"_s.arg(i), "\xFF\xD8\xFF\xE0"_ba + QByteArray(100, 'j'));
        }
        m_model->addImages({QUrl::fromLocalFile(m_dir->filePath(u"many"_s))});
        m_model->stop();
        QTRY_VERIFY(!m_model->scanning() && !m_model->running());
        // Batches the listing had sent already are dropped too.
        QTest::qWait(100);
        QCOMPARE(m_model->rowCount(), 0);
        QCOMPARE(toolsAlive(), QStringList());
    }

    // A large tree is listed a chunk per turn of the event loop, and the
    // listing lasts until its last row is in, which the batch mode waits for.
    void largeFoldersAreListedInChunks()
    {
        FakeTools::setMode(u"wait"_s);
        constexpr int files = 3000;
        for (int i = 0; i < files; ++i) {
            write(u"many/%1/%2.jpg"_s.arg(i / 100).arg(i), "\xFF\xD8\xFF\xE0"_ba + QByteArray(100, 'j'));
        }
        QList<int> inserted;
        connect(m_model.get(), &QAbstractItemModel::rowsInserted, this, [&inserted](const QModelIndex &, int first, int last) {
            inserted << last - first + 1;
        });
        int rowsWhenListed = -1;
        connect(m_model.get(), &ImageModel::scanningChanged, this, [this, &rowsWhenListed] {
            if (!m_model->scanning()) {
                rowsWhenListed = m_model->rowCount();
            }
        });
        m_model->addImages({QUrl::fromLocalFile(m_dir->filePath(u"many"_s))});
        QVERIFY(m_model->scanning());
        QTRY_VERIFY(!m_model->scanning());
        QCOMPARE(rowsWhenListed, files);
        QCOMPARE(m_model->rowCount(), files);
        QVERIFY(inserted.size() > 1);
        QVERIFY(*std::ranges::max_element(inserted) < files);
        m_model->stop();
    }

    // Rows come in chunks while the user removes some, drops one of the
    // tree's files on the window and adds part of the tree again: each file
    // ends up listed once, in the listing's order, and keeps its result's name.
    void listingMeetsTheUsersChanges()
    {
        FakeTools::setMode(u"wait"_s);
        // Thousands of waiting rows would hold up the next test.
        const auto stopAtEnd = qScopeGuard([this] {
            m_model->stop();
        });
        constexpr int files = 3000;
        QStringList tree;
        for (int i = 0; i < files; ++i) {
            // Names that sort alike by any collation.
            tree << u"many/%1/%2.jpg"_s.arg(i / 100, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0'));
            write(tree.constLast(), "\xFF\xD8\xFF\xE0"_ba + QByteArray(100, 'j'));
        }
        const QUrl many = QUrl::fromLocalFile(m_dir->filePath(u"many"_s));
        // Dropped before the listing reaches it.
        m_model->addImages({QUrl::fromLocalFile(m_dir->filePath(tree.constLast()))});
        m_model->addImages({many});
        // A chunk a turn: a few turns leave most of the tree still to list.
        while (m_model->rowCount() < 200) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QVERIFY(m_model->scanning());
        QVERIFY(m_model->rowCount() < files / 2);
        QStringList removed;
        for (int i = 0; i < 10; ++i) {
            removed << rowPaths().at(1);
            m_model->removeImage(1);
        }
        QCOMPARE(removed, tree.first(10));
        const int listedBefore = m_model->rowCount();
        m_model->addImages({QUrl::fromLocalFile(m_dir->filePath(u"many/00"_s)), image(u"extra.jpg"_s), many});
        QTRY_VERIFY(!m_model->scanning());

        QStringList rows = rowPaths();
        QCOMPARE(rows.size(), files + 1);
        // The removed files come back once, in their order, after the second adding.
        QStringList back;
        for (qsizetype i = listedBefore; i < rows.size(); ++i) {
            if (removed.contains(rows.at(i))) {
                back << rows.takeAt(i--);
            }
        }
        QCOMPARE(back, removed);
        QStringList expected = tree.sliced(10, files - 11);
        expected.prepend(tree.constLast());
        expected.insert(listedBefore, u"extra.jpg"_s);
        QCOMPARE(rows, expected);
        for (int i = 0; i < m_model->rowCount(); ++i) {
            QCOMPARE(row(i).data(ImageModel::ErrorRole).toString(), QString());
        }
    }

    // The content decides, so a file is never handed to the wrong tool.
    void typeComesFromTheContent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("tool");
        QTest::newRow("PNG named .jpg") << u"photo.jpg"_s << png() << u"oxipng"_s;
        QTest::newRow("JPEG named .png") << u"picture.png"_s << "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"_ba + QByteArray(500, 'j') << u"jpegoptim"_s;
        QTest::newRow("WebP without extension") << u"image"_s << "RIFF\x10\x10\x00\x00WEBPVP8L"_ba + QByteArray(500, 'w') << u"cwebp"_s;
        QTest::newRow("SVG after a long comment") << u"drawing.svg"_s
                                                  << "<?xml version=\"1.0\"?>\n<!--"_ba + QByteArray(2000, 'c')
                + "-->\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"
                                                  << u"svgo"_s;
        QTest::newRow("SVG after a page of blanks") << u"blank.SVG"_s << QByteArray(300, ' ') + R"(<svg xmlns="http://www.w3.org/2000/svg"/>)" << u"svgo"_s;
        QTest::newRow("SVG named .txt") << u"drawing.txt"_s << R"(<svg xmlns="http://www.w3.org/2000/svg"/>)"_ba << u"svgo"_s;
        QTest::newRow("text named .jpg") << u"notes.jpg"_s << "just some words\n"_ba << QString();
        QTest::newRow("HTML named .png") << u"page.png"_s << "<!DOCTYPE html>\n<html><body>hi</body></html>\n"_ba << QString();
        QTest::newRow("empty .png") << u"empty.png"_s << QByteArray() << QString();
    }

    void typeComesFromTheContent()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(QString, tool);
        write(name, contents);
        m_model->addImages({QUrl::fromLocalFile(m_dir->filePath(name))});
        QTRY_VERIFY(isSettled(*m_model));
        if (tool.isEmpty()) {
            QCOMPARE(row(0).data(ImageModel::ErrorRole).toString(), u"Unsupported file type"_s);
            QCOMPARE(m_tools.events(), QStringList());
        }
        for (const QString &program : FakeTools::programs) {
            QVERIFY2(m_tools.arguments(program).isEmpty() == (program != tool), qPrintable(program));
        }
    }

    void filesThatCannotBeOpened()
    {
        const QString pipe = m_dir->filePath(u"pipe.jpg"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // Opening it would wait for a writer for ever.
        m_model->addImages({QUrl::fromLocalFile(pipe), QUrl::fromLocalFile(u"/dev/null"_s)});
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(stateOf(i), ImageModel::Failed);
            QCOMPARE(row(i).data(ImageModel::ErrorRole).toString(), u"Not a regular file"_s);
        }
        QVERIFY(!m_model->canRetry());

        if (::geteuid() == 0) {
            QSKIP("root reads every file");
        }
        const QUrl locked = image(u"locked.jpg"_s);
        QVERIFY(QFile::setPermissions(locked.toLocalFile(), QFile::WriteOwner));
        m_model->addImages({locked});
        QCOMPARE(stateOf(2), ImageModel::Failed);
        QCOMPARE(row(2).data(ImageModel::ErrorRole).toString(), u"Cannot read the file"_s);
        QVERIFY(m_model->canRetry());
        QVERIFY(QFile::setPermissions(locked.toLocalFile(), QFile::ReadOwner | QFile::WriteOwner));
        m_model->retry();
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(stateOf(2), ImageModel::Done);
    }

    void modelOutsideAnyEngine()
    {
        ImageModel model;
        model.addImages(images({u"a.jpg"_s}));
        QTRY_VERIFY(isSettled(model));
        QCOMPARE(model.index(0).data(ImageModel::StateRole).toInt(), ImageModel::Done);
        QCOMPARE(consoleLogOf(*m_engine)->rowCount(), 0);
    }

    void severalJobsStartInRowOrder()
    {
        Config::setParallelJobs(2);
        FakeTools::setMode(u"wait"_s);
        const QStringList names{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s, u"e.jpg"_s};
        m_model->addImages(images(names));
        QTRY_COMPARE(starts(m_tools.events()).size(), 2);
        QCOMPARE(m_started, (QStringList{u"a.jpg"_s, u"b.jpg"_s}));
        QTest::qWait(100);
        QCOMPARE(starts(m_tools.events()).size(), 2);
        QCOMPARE(row(0).data(ImageModel::StateRole).toInt(), ImageModel::Working);
        QCOMPARE(row(1).data(ImageModel::StateRole).toInt(), ImageModel::Working);
        QCOMPARE(row(2).data(ImageModel::StateRole).toInt(), ImageModel::Waiting);

        // The second one finishing first frees its slot for the next row.
        m_tools.release(u"b.jpg"_s);
        QTRY_COMPARE(starts(m_tools.events()).size(), 3);
        QCOMPARE(m_started.last(), u"c.jpg"_s);
        // Removing the row at work ends its tool there and then.
        const qsizetype removedAt = m_tools.events().size();
        m_model->removeImage(0);
        m_model->removeImage(2); // d, still waiting
        m_model->addImages(images({u"late.jpg"_s}));
        for (const QString &name : names + QStringList{u"late.jpg"_s}) {
            m_tools.release(name);
        }
        QTRY_VERIFY(isSettled(*m_model));
        QCOMPARE(m_started, (QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"e.jpg"_s, u"late.jpg"_s}));
        QCOMPARE(starts(m_tools.events()).size(), 5);
        QStringList events = m_tools.events();
        QVERIFY(!events.contains(u"end a.jpg"_s));
        events.insert(removedAt, u"end a.jpg"_s);
        QVERIFY(mostAtOnce(events) <= 2);
        QCOMPARE(m_model->rowCount(), 4);
        for (int i = 0; i < m_model->rowCount(); ++i) {
            QCOMPARE(row(i).data(ImageModel::NewSizeRole).toLongLong(), m_tools.resultFor(m_dir->filePath(row(i).data(Qt::DisplayRole).toString())).size());
        }
    }

    // Every free slot is given out without waiting for a tool to end: the
    // first at once, the rest in the same turn or, past a few milliseconds
    // of starting, in the next ones.
    void everyFreeSlotTakenAtOnce()
    {
        Config::setParallelJobs(3);
        FakeTools::setMode(u"wait"_s);
        m_model->addImages(images({u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s, u"e.jpg"_s}));
        QVERIFY(!m_started.isEmpty());
        QTRY_COMPARE(m_started, (QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}));
        QCOMPARE(stateOf(3), ImageModel::Waiting);
        QTRY_COMPARE(starts(m_tools.events()).size(), 3);
        m_tools.release(u"a.jpg"_s);
        m_tools.release(u"b.jpg"_s);
        QTRY_COMPARE(starts(m_tools.events()).size(), 5);
        QCOMPARE(m_started.size(), 5);
    }

    // A result waiting for its verification holds no tool slot: the next
    // images' tools run meanwhile, never more at once than the jobs.
    void verificationHoldsNoToolSlot()
    {
        Config::setParallelJobs(2);
        Quota::Share decoding;
        QCoro::waitFor(decoding.take(decodedPixels(), decodedPixels()->capacity()));
        const QStringList names{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s, u"e.jpg"_s, u"f.jpg"_s};
        const QList<QUrl> urls = images(names);
        m_model->addImages(urls);
        QTRY_COMPARE(m_tools.events().size(), 2 * names.size());
        QCOMPARE(m_started, names);
        QVERIFY(mostAtOnce(m_tools.events()) <= 2);
        QTest::qWait(100);
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(stateOf(i), ImageModel::Working);
        }

        decoding.release();
        QTRY_VERIFY(isSettled(*m_model));
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(stateOf(i), ImageModel::Done);
            QCOMPARE(readFile(m_dir->filePath(QString(names.at(i)).replace(u".jpg"_s, u"-min.jpg"_s))), m_tools.resultFor(urls.at(i).toLocalFile()));
        }
    }

    // A result's bytes go into the image's folder on a worker, while the
    // window goes on. A stop meanwhile leaves the file as it was, with
    // nothing of ours beside it; a save meanwhile is still seen before the rename.
    void placingRunsOnAWorker_data()
    {
        QTest::addColumn<bool>("stop");

        QTest::newRow("stopped meanwhile") << true;
        QTest::newRow("saved meanwhile") << false;
    }

    void placingRunsOnAWorker()
    {
        QFETCH(bool, stop);
        Config::setSafeMode(false);
        const QList<QUrl> urls = images({u"a.jpg"_s});
        const QString path = urls.first().toLocalFile();
        QByteArray expected = readFile(path);
        QSemaphore entered;
        QSemaphore release;
        // Never held for good: should it run on the window's thread, the test fails instead.
        setStagingHook([&entered, &release](const QString &) {
            entered.release();
            release.tryAcquire(1, 20000);
        });
        const auto unhook = qScopeGuard([&release] {
            release.release();
            setStagingHook({});
        });
        m_model->addImages(urls);
        QTRY_VERIFY_WITH_TIMEOUT(entered.available() > 0, 20000);
        QCOMPARE(stateOf(0), ImageModel::Working);
        if (stop) {
            m_model->stop();
        } else {
            expected += "saved meanwhile";
            writeFile(path, expected);
        }
        release.release();
        QTRY_VERIFY(!m_model->running());
        QCOMPARE(stateOf(0), stop ? ImageModel::Stopped : ImageModel::Failed);
        if (!stop) {
            QCOMPARE(row(0).data(ImageModel::ErrorRole).toString(), u"The file changed while it was being optimized"_s);
        }
        QCOMPARE(readFile(path), expected);
        QCOMPARE(filesInFolder(), QStringList{u"a.jpg"_s});
    }

    void automaticJobsUseEveryCore()
    {
        Config::setParallelJobs(0);
        FakeTools::setMode(u"wait"_s);
        const int cores = QThread::idealThreadCount();
        QStringList names;
        for (int i = 0; i <= cores; ++i) {
            names << u"%1.jpg"_s.arg(i);
        }
        m_model->addImages(images(names));
        QTRY_COMPARE(starts(m_tools.events()).size(), cores);
        QTest::qWait(100);
        QCOMPARE(starts(m_tools.events()).size(), cores);
        m_tools.release(u"0.jpg"_s);
        QTRY_COMPARE(starts(m_tools.events()).size(), cores + 1);
    }

    // Results of tools running side by side land in their own rows and files.
    void parallelOutcomesStayApart()
    {
        Config::setParallelJobs(4);
        const QList<std::pair<QString, QString>> cases{
            {u"smaller"_s, QString()},
            {u"larger"_s, QString()},
            {u"exit1"_s, u"exit status 1"_s},
            {u"hang"_s, u"stopped responding"_s},
            {u"smaller"_s, QString()},
            {u"empty"_s, u"no output"_s},
            {u"signal"_s, u"crashed"_s},
            {u"equal"_s, QString()},
        };
        QStringList names;
        for (qsizetype i = 0; i < cases.size(); ++i) {
            names << u"%1-%2.jpg"_s.arg(i).arg(cases.at(i).first);
            m_tools.setMode(names.last(), cases.at(i).first);
        }
        const QList<QUrl> urls = images(names);
        m_model->addImages(urls);
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*m_model), 15000);
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const QString error = row(int(i)).data(ImageModel::ErrorRole).toString();
            QVERIFY2(error.contains(cases.at(i).second) && error.isEmpty() == cases.at(i).second.isEmpty(), qPrintable(names.at(i) + u": "_s + error));
            const QString newFile = m_dir->filePath(QString(names.at(i)).replace(u".jpg"_s, u"-min.jpg"_s));
            // Only a smaller result gets a file beside its original.
            if (cases.at(i).first == "smaller"_L1) {
                QCOMPARE(readFile(newFile), m_tools.resultFor(urls.at(i).toLocalFile()));
            } else {
                QVERIFY(!QFileInfo::exists(newFile));
            }
        }
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 8 + 2);
        QCOMPARE(consoleLogOf(*m_engine)->rowCount(), 8);
    }
};

QTEST_MAIN(ImageModelTest)
#include "tst_imagemodel.moc"
