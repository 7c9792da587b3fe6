// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <algorithm>
#include <memory>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QQuickTextureFactory>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWaitCondition>

#include <KIconTheme>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "thumbnailprovider.h"

using namespace Qt::StringLiterals;

namespace
{
/// The id a row asks for.
QString idOf(const QString &path)
{
    return u"-1/"_s + QString::fromLatin1(QUrl::fromLocalFile(path).toDisplayString().toUtf8().toBase64());
}

QImage imageOf(QQuickImageResponse *response)
{
    const std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}

// Lossy formats come back close to the color, not on it.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

bool isBlue(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 60 && qGreen(pixel) < 60;
}

bool isGreen(QRgb pixel)
{
    return qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60;
}

/// A JPEG of @p size, @p left on its left half and blue on its right.
QByteArray jpegOf(const QSize &size, Qt::GlobalColor left)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(left);
    QPainter(&image).fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), Qt::blue);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return data;
}

/// @p jpeg with an EXIF block in front, as a camera writes it: the
/// orientation, and @p thumbnail in the second directory, its length told
/// @p lengthError bytes long, as a damaged file would.
QByteArray withExif(const QByteArray &jpeg, int orientation, const QByteArray &thumbnail, bool littleEndian, quint32 lengthError = 0)
{
    QByteArray tiff;
    QDataStream out(&tiff, QIODevice::WriteOnly);
    out.setByteOrder(littleEndian ? QDataStream::LittleEndian : QDataStream::BigEndian);
    out.writeRawData(littleEndian ? "II" : "MM", 2);
    out << quint16(42) << quint32(8);
    // The first directory, at 8: the orientation, a SHORT; the second at 26.
    out << quint16(1) << quint16(0x0112) << quint16(3) << quint32(1) << quint16(orientation) << quint16(0) << quint32(26);
    // The second: where the thumbnail is, right after it, and its length.
    out << quint16(2) << quint16(0x0201) << quint16(4) << quint32(1) << quint32(26 + 2 + 24 + 4);
    out << quint16(0x0202) << quint16(4) << quint32(1) << quint32(thumbnail.size() + lengthError) << quint32(0);
    tiff += thumbnail;
    const qsizetype length = tiff.size() + 8;
    QByteArray segment("\xFF\xE1");
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += QByteArray("Exif\0\0", 6) + tiff;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QImage themeIcon(const QString &name, const QSize &size)
{
    return QIcon::fromTheme(name).pixmap(size, 1.0).toImage();
}

/// Lets whoever blocks in opening the FIFO for reading go on; fails when nobody
/// does.
bool releaseReader(const QString &fifo)
{
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}
}

class ThumbnailProviderTest : public QObject
{
    Q_OBJECT

private:
    /// The finished response, or null when it did not finish in a generous time.
    std::unique_ptr<QQuickImageResponse> request(const QString &path, const QSize &size)
    {
        std::unique_ptr<QQuickImageResponse> response(m_provider->requestImageResponse(idOf(path), size));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        if (!finished.wait(20000)) {
            return {};
        }
        return response;
    }

    QString writeImage(const QString &name, const QSize &size, const char *format = nullptr)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        // Blue right half, to tell which way a picture was turned.
        QPainter(&image).fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), Qt::blue);
        const QString path = m_dir.filePath(name);
        return image.save(path, format) ? path : QString();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ThumbnailProvider> m_provider;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The Breeze icons come built into KIconThemes, as in the program.
        KIconTheme::initTheme();
        QIcon::setThemeName(u"breeze"_s);
        QVERIFY2(QIcon::hasThemeIcon(u"unknown"_s), "the Breeze icons are needed");
    }

    void init()
    {
        m_provider = std::make_unique<ThumbnailProvider>();
    }

    void cleanup()
    {
        m_provider.reset();
    }

    void notDecodable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("icon");

        QTest::newRow("FIFO nobody writes to") << u"fifo"_s << u"unknown"_s;
        QTest::newRow("device") << u"device"_s << u"unknown"_s;
        QTest::newRow("directory") << u"directory"_s << u"inode-directory"_s;
        QTest::newRow("missing") << u"missing"_s << u"unknown"_s;
        QTest::newRow("corrupt JPEG") << u"corrupt"_s << u"image-jpeg"_s;
    }

    // Every name ends like an image's, as a file manager or a shell glob would
    // pass it.
    void notDecodable()
    {
        QFETCH(QString, kind);
        QFETCH(QString, icon);
        const QString path = m_dir.filePath(kind + u".jpg"_s);
        if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"device") {
            QVERIFY(QFile::link(u"/dev/zero"_s, path));
        } else if (kind == u"directory") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == u"corrupt") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\xff\xd8\xff\xe0 not the rest of a JPEG");
        }

        const QSize size(48, 48);
        const auto response = request(path, size);
        if (!response && kind == u"fifo" && releaseReader(path)) {
            QFAIL("the FIFO was opened, which waits for a writer");
        }
        QVERIFY(response);
        QVERIFY(response->errorString().isEmpty());
        QCOMPARE(imageOf(response.get()), themeIcon(icon, size));
        if (kind == u"fifo") {
            QVERIFY2(!releaseReader(path), "the FIFO is still open for reading");
        }
    }

    void scaledToTheRequest_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expected");

        QTest::newRow("6000×4000 JPEG") << u"photo.jpg"_s << QSize(6000, 4000) << QSize(48, 48) << QSize(48, 32);
        QTest::newRow("tall PNG") << u"tall.png"_s << QSize(300, 1200) << QSize(64, 64) << QSize(16, 64);
        QTest::newRow("WebP") << u"wide.webp"_s << QSize(800, 200) << QSize(96, 96) << QSize(96, 24);
        QTest::newRow("small PNG is not enlarged") << u"small.png"_s << QSize(20, 10) << QSize(48, 48) << QSize(20, 10);
        // Drawn at the icon size, whatever size the file names.
        QTest::newRow("SVG drawn larger") << u"small.svg"_s << QSize(10, 5) << QSize(64, 64) << QSize(64, 32);
        QTest::newRow("SVG drawn smaller") << u"large.svg"_s << QSize(1000, 2000) << QSize(64, 64) << QSize(32, 64);
    }

    void scaledToTheRequest()
    {
        QFETCH(QString, name);
        QFETCH(QSize, source);
        QFETCH(QSize, requested);
        QFETCH(QSize, expected);

        QString path;
        if (name.endsWith(u".svg")) {
            path = m_dir.filePath(name);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(u"<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'><rect width='%1' height='%2' fill='red'/></svg>"_s.arg(source.width())
                           .arg(source.height())
                           .toUtf8());
        } else {
            path = writeImage(name, source);
        }
        QVERIFY(!path.isEmpty());

        const auto response = request(path, requested);
        QVERIFY(response);
        const QImage image = imageOf(response.get());
        QCOMPARE(image.size(), expected);
        // The picture itself, not an icon standing in for it.
        QVERIFY(isRed(image.pixel(2, 2)));
    }

    // A phone photo stored sideways with EXIF orientation 6 (turn 90° clockwise).
    void turnedUpright()
    {
        if (QStandardPaths::findExecutable(u"exiftool"_s).isEmpty()) {
            QSKIP("exiftool is not installed");
        }
        const QString path = writeImage(u"sideways.jpg"_s, QSize(600, 200));
        QVERIFY(!path.isEmpty());
        QProcess exiftool;
        exiftool.start(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-n"_s, u"-Orientation=6"_s, path});
        QVERIFY(exiftool.waitForFinished(60000));
        QCOMPARE(exiftool.exitCode(), 0);

        const auto response = request(path, QSize(48, 24));
        QVERIFY(response);
        const QImage image = imageOf(response.get());
        QCOMPARE(image.size(), QSize(8, 24));
        // Red was on the left; turned clockwise it is on top.
        QVERIFY(isRed(image.pixel(4, 2)));
        QVERIFY(isBlue(image.pixel(4, 21)));
    }

    // A photo's own small copy in its EXIF block is shown when it will do
    // (here green where the picture is red), turned as the picture is;
    // otherwise the picture itself is decoded.
    void exifThumbnail_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("thumbnail");
        QTest::addColumn<bool>("littleEndian");
        QTest::addColumn<quint32>("lengthError");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QPoint>("leftAt");
        QTest::addColumn<QPoint>("rightAt");
        QTest::addColumn<bool>("fromThumbnail");

        const QSize wide(48, 32);
        const QSize tall(32, 48);
        QTest::newRow("upright") << 1 << QSize(150, 100) << false << 0u << wide << QPoint(4, 16) << QPoint(43, 16) << true;
        QTest::newRow("upright, Intel byte order") << 1 << QSize(150, 100) << true << 0u << wide << QPoint(4, 16) << QPoint(43, 16) << true;
        QTest::newRow("turned clockwise") << 6 << QSize(150, 100) << true << 0u << tall << QPoint(16, 4) << QPoint(16, 43) << true;
        QTest::newRow("turned anticlockwise") << 8 << QSize(150, 100) << false << 0u << tall << QPoint(16, 43) << QPoint(16, 4) << true;
        QTest::newRow("upside down") << 3 << QSize(150, 100) << false << 0u << wide << QPoint(43, 16) << QPoint(4, 16) << true;
        QTest::newRow("padded to 4:3") << 1 << QSize(160, 120) << false << 0u << wide << QPoint(4, 16) << QPoint(43, 16) << false;
        QTest::newRow("larger than a thumbnail can be") << 1 << QSize(1200, 800) << false << 0u << wide << QPoint(4, 16) << QPoint(43, 16) << false;
        QTest::newRow("smaller than shown") << 1 << QSize(30, 20) << false << 0u << wide << QPoint(4, 16) << QPoint(43, 16) << false;
        QTest::newRow("length past the block's end") << 1 << QSize(150, 100) << false << 100000u << wide << QPoint(4, 16) << QPoint(43, 16) << false;
        QTest::newRow("turned, thumbnail too small") << 6 << QSize(30, 20) << false << 0u << tall << QPoint(16, 4) << QPoint(16, 43) << false;
    }

    void exifThumbnail()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, thumbnail);
        QFETCH(bool, littleEndian);
        QFETCH(quint32, lengthError);
        QFETCH(QSize, expected);
        QFETCH(QPoint, leftAt);
        QFETCH(QPoint, rightAt);
        QFETCH(bool, fromThumbnail);

        const QString path = m_dir.filePath(u"camera.jpg"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(withExif(jpegOf(QSize(600, 400), Qt::red), orientation, jpegOf(thumbnail, Qt::green), littleEndian, lengthError));
        file.close();

        const auto response = request(path, QSize(48, 48));
        QVERIFY(response);
        const QImage image = imageOf(response.get());
        QCOMPARE(image.size(), expected);
        const QRgb left = image.pixel(leftAt);
        QVERIFY2(fromThumbnail ? isGreen(left) : isRed(left), qPrintable(QColor(left).name()));
        QVERIFY(isBlue(image.pixel(rightAt)));
    }

    // libjpeg decodes a sequential JPEG at an eighth of its size and holds
    // only that, so big photos decode side by side; a progressive one holds
    // its whole picture's coefficients, and one of 24 Mpx goes alone. Each
    // decode waits in the budget's hook until every other one has reached
    // the budget, admitted or waiting.
    void decodingBudget_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("together");

        QTest::newRow("baseline") << false << 3;
        QTest::newRow("progressive") << true << 1;
    }

    void decodingBudget()
    {
        QFETCH(bool, progressive);
        QFETCH(int, together);

        constexpr int photos = 3;
        QImage picture(6000, 4000, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QStringList paths;
        for (int i = 0; i < photos; ++i) {
            paths << m_dir.filePath(u"budget-%1-%2.jpg"_s.arg(QString::fromLatin1(QTest::currentDataTag())).arg(i));
            QImageWriter writer(paths.last(), "jpeg");
            writer.setProgressiveScanWrite(progressive);
            QVERIFY2(writer.write(picture), qPrintable(writer.errorString()));
        }

        QMutex mutex;
        QWaitCondition entered;
        int inside = 0;
        int passed = 0;
        int most = 0;
        // Also when a check fails: no decode may be left in the hook as these go.
        const auto unhook = qScopeGuard([this] {
            m_provider->threadPool()->waitForDone();
            ThumbnailProvider::setDecodingHook({});
        });
        ThumbnailProvider::setDecodingHook([&](qint64) {
            QMutexLocker locker(&mutex);
            most = std::max(most, ++inside);
            entered.wakeAll();
            // The waiting count moves under the budget's own lock, so it is looked at again and again.
            const QDeadlineTimer deadline(20000);
            while (passed + inside + ThumbnailProvider::decodesWaiting() < photos && !deadline.hasExpired()) {
                entered.wait(&mutex, 5);
            }
            --inside;
            ++passed;
        });
        m_provider->threadPool()->setMaxThreadCount(photos);
        std::vector<std::unique_ptr<QQuickImageResponse>> responses;
        for (const QString &path : std::as_const(paths)) {
            responses.emplace_back(m_provider->requestImageResponse(idOf(path), QSize(128, 128)));
        }
        for (const auto &response : responses) {
            QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
            QVERIFY(!imageOf(response.get()).isNull() || finished.wait(60000));
            QCOMPARE(imageOf(response.get()).size(), QSize(128, 85));
        }
        QCOMPARE(passed, photos);
        QCOMPARE(most, together);
    }

    // The caller gets its response at once and the decoding happens in the pool:
    // here the pool is held up, so a decode in the caller would finish anyway.
    void decodesInThePool()
    {
        const QString path = writeImage(u"waits.png"_s, QSize(64, 64));
        QVERIFY(!path.isEmpty());
        QThreadPool *pool = m_provider->threadPool();
        pool->setMaxThreadCount(1);
        QSemaphore started;
        QSemaphore release;
        pool->start([&started, &release] {
            started.release();
            release.acquire();
        });
        started.acquire();

        const std::unique_ptr<QQuickImageResponse> response(m_provider->requestImageResponse(idOf(path), QSize(32, 32)));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);

        release.release();
        QVERIFY(finished.wait(20000));
        QCOMPARE(imageOf(response.get()).size(), QSize(32, 32));
    }
};

QTEST_MAIN(ThumbnailProviderTest)

#include "tst_thumbnailprovider.moc"
