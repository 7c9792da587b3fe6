// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <KLocalizedString>

#include "orientation.h"

using namespace Qt::StringLiterals;

namespace
{
// Checks that keepOrientation() puts a photo's orientation back into a result that a real
// optimiser has stripped, without bringing back private metadata or changing the pixels. Each row
// draws a small picture, tags it with exiftool, runs the tool's command line through bash from
// source to result, and compares tags and decoded pixels around the call. A second test hands over
// a source that is no picture and a result that does not exist. Everything is skipped where one of
// the tools or the colour profile is not installed.
const QString s_icc = u"/usr/share/color/icc/colord/AdobeRGB1998.icc"_s;

/// Runs a bash script with @p arguments as $1…; returns its output, or "(failed)".
QString sh(const QString &script, const QStringList &arguments = {})
{
    QProcess process;
    // After -c bash takes the script, and the next word becomes $0; "sh" fills that place so that
    // the arguments start at $1. With -e the first failing command ends the script, and with -u an
    // argument left out is an error instead of an empty string.
    process.start(u"bash"_s, QStringList{u"-euc"_s, script, u"sh"_s} + arguments);
    // The exit code means something only after a normal exit, so a crash is ruled out first. A
    // bash that cannot start makes waitForFinished() return false as well.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << script << QString::fromUtf8(process.readAllStandardError());
        return u"(failed)"_s;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString tag(const QString &name, const QString &path)
{
    // With -s3 exiftool prints the bare value, so an absent tag gives an empty string, which
    // differs from "(failed)". A # after the name asks for the number: "Orientation#" gives 6
    // where "Orientation" gives words.
    return sh(u"exiftool -s3 \"-$2\" \"$1\""_s, {path, name});
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage decode(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    // The stored pixels are wanted. Turned by orientation 6, the 48x32 picture would come out as
    // 32x48 and could not equal the stripped one, which has no tag to turn it.
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}
}

class OrientationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        KLocalizedString::setApplicationDomain("pixtrim");
        for (const QString &program : {u"exiftool"_s, u"jpegoptim"_s, u"oxipng"_s, u"cwebp"_s}) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                QSKIP(qPrintable(program + u" is not installed"_s));
            }
        }
        if (!QFile::exists(s_icc)) {
            QSKIP("the color profiles are not installed");
        }
    }

    void keepOrientation_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("strip"); // as the optimiser does without "Keep metadata": $1 source, $2 result
        QTest::addColumn<int>("orientation");

        // Each command leaves $1 alone, since the source's tags are read again afterwards. oxipng
        // rewrites its file in place and so works on a copy.
        const QString jpegoptim = u"jpegoptim -q --strip-all --keep-icc --stdout \"$1\" > \"$2\""_s;
        QTest::addRow("jpeg") << u"jpg"_s << jpegoptim << 6;
        QTest::addRow("png") << u"png"_s << u"cp \"$1\" \"$2\"; oxipng -q -o 2 --strip safe \"$2\""_s << 6;
        QTest::addRow("webp") << u"webp"_s << u"cwebp -quiet \"$1\" -metadata icc -o \"$2\""_s << 6;
        QTest::addRow("jpeg mirrored") << u"jpg"_s << jpegoptim << 2;
        QTest::addRow("upright jpeg") << u"jpg"_s << jpegoptim << 1;
    }

    void keepOrientation()
    {
        QFETCH(QString, format);
        QFETCH(QString, strip);
        QFETCH(int, orientation);

        QTemporaryDir dir;
        const QString source = dir.filePath(u"phone."_s + format);
        // The name ends in no image suffix, so the format cannot be read off it.
        const QString result = dir.filePath(u".pixtrim-result"_s);
        QImage picture(48, 32, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        // The yellow corner makes the picture lopsided, so that turned or mirrored pixels would
        // differ. The painter is a temporary and has finished before the picture is saved.
        QPainter(&picture).fillRect(0, 0, 16, 8, Qt::yellow);
        QVERIFY(picture.save(source, format.toLatin1().constData(), 90));
        // The GPS, Artist and Creator tags are the private ones looked for at the end; <= reads
        // the profile from the file named by $3.
        QVERIFY(sh(u"exiftool -q -overwrite_original \"-Orientation#=$2\" -GPSLatitude=48.1 -GPSLatitudeRef=N -Artist=Someone "
                   "-XMP-dc:Creator=Someone \"-ICC_Profile<=$3\" \"$1\""_s,
                   {source, QString::number(orientation), s_icc})
                != u"(failed)"_s);
        QCOMPARE(tag(u"Orientation#"_s, source), QString::number(orientation));
        const QString profile = tag(u"ProfileDescription"_s, source);
        QVERIFY(!profile.isEmpty());

        QVERIFY(sh(strip, {source, result}) != u"(failed)"_s);
        // Otherwise there would be nothing to keep.
        QVERIFY2(tag(u"Orientation#"_s, result).isEmpty(), "the tool kept the orientation itself");
        // Taken before the call, as keepOrientation() changes the result in place.
        const QByteArray stripped = readFile(result);

        QString error;
        // The :: is needed: inside the class the plain name means this test slot.
        QVERIFY2(::keepOrientation(source, result, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        // Orientation 1 is upright, which a picture without the tag is too, so the file must stay
        // the same byte for byte.
        if (orientation == 1) {
            QCOMPARE(readFile(result), stripped);
            return;
        }
        QCOMPARE(tag(u"Orientation#"_s, result), QString::number(orientation));
        QCOMPARE(tag(u"Orientation"_s, result), tag(u"Orientation"_s, source));
        // Nothing private comes back with it.
        QCOMPARE(tag(u"GPSLatitude"_s, result), QString());
        QCOMPARE(tag(u"Artist"_s, result), QString());
        QCOMPARE(tag(u"Creator"_s, result), QString());
        QCOMPARE(tag(u"ProfileDescription"_s, result), profile);
        const QImage pixels = decode(stripped);
        QVERIFY(!pixels.isNull());
        // Equal pixels show that the tag was added without encoding again, which would alter a
        // JPEG.
        QCOMPARE(decode(readFile(result)), pixels);
    }

    void failures()
    {
        QTemporaryDir dir;
        const QString text = dir.filePath(u"notes.jpg"_s);
        const QString photo = dir.filePath(u"photo.jpg"_s);
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a picture") > 0);
        file.close();
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(photo));
        // An upright photo would leave nothing to write; with 6 the second call below has to reach
        // the missing result.
        QVERIFY(sh(u"exiftool -q -overwrite_original -Orientation#=6 \"$1\""_s, {photo}) != u"(failed)"_s);

        QString error;
        QVERIFY(!::keepOrientation(text, photo, &error));
        QVERIFY(!error.isEmpty());
        // Otherwise the first message would satisfy the second check.
        error.clear();
        QVERIFY(!::keepOrientation(photo, dir.filePath(u"missing.jpg"_s), &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_MAIN(OrientationTest)

#include "tst_orientation.moc"
