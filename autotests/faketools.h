// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

#include <zlib.h>

#include "optimizertable.h"

// Stand-ins for every program of the tool table, first and only on the search
// path. One script plays them all: it finds its input and output the way the
// real tool would, records its arguments and acts as FAKE_MODE says.
class FakeTools
{
public:
    static QByteArray script()
    {
        QByteArray kinds;
        for (const ToolRow &row : toolTable()) {
            const char *kind = row.output == Tool::Output::StandardOutput ? "stdout" : row.output == Tool::Output::Copy ? "copy" : "file";
            kinds += "    " + row.program.toUtf8() + ") kind=" + kind + " ;;\n";
        }
        return scriptStart + kinds + scriptEnd;
    }

    static constexpr const char *scriptStart = R"sh(#!/bin/sh
tool=$(/usr/bin/basename "$0")
dir=$FAKE_DIR
: > "$dir/$tool.args"
for arg; do printf '%s\n' "$arg" >> "$dir/$tool.args"; done
# Every tool takes absolute paths: the first is its input (the copy it
# rewrites, for one of kind copy), the one after -o or --output is where a
# tool of kind file writes, and the one after --config is no image.
src=
out=
prev=
for arg; do
    case $prev in
        -o|--output) out=$arg ;;
        --config) ;;
        *) case $arg in /*) [ -n "$src" ] || src=$arg ;; esac ;;
    esac
    prev=$arg
done
case $tool in
)sh";

    static constexpr const char *scriptEnd = R"sh(esac
case $kind in
    stdout) out=- ;;
    copy) out=$src ;;
esac
name=$(/usr/bin/basename "$src")
# Images made by the test are known by their content, whatever the tool is given.
hash=$(/usr/bin/md5sum < "$src" | /usr/bin/cut -d' ' -f1)
[ -e "$dir/name-$hash" ] && name=$(/usr/bin/cat "$dir/name-$hash")
emit() {
    # Like the real tools, a failed write still leaves what got written and exits 0.
    if [ "$out" = - ]; then /usr/bin/cat; else /usr/bin/cat > "$out.fake"; /usr/bin/mv "$out.fake" "$out"; fi
}
# The test's smaller, equivalent result where it made one, else half the source.
shrink() {
    if [ -e "$dir/result-$hash" ]; then /usr/bin/cat "$dir/result-$hash"; else /usr/bin/head -c $((size / 2)) "$src"; fi
}
# Uses $1 milliseconds of processor time in this very process, as the kernel counts it.
use_cpu() {
    ticks=$(($1 * $(/usr/bin/getconf CLK_TCK) / 1000))
    while read -r stat < /proc/$$/stat; do
        set -- ${stat##*) }
        [ $((${12} + ${13})) -ge $ticks ] && return
    done
}
echo "start $name" >> "$dir/events"
echo "fake $tool error stream"  >&2
# Its priority is lowered before its input ends, as a real tool's is before it reads.
read -r _ || true
echo "niceness $(/usr/bin/nice)" >&2
echo "data limit $(ulimit -d)" >&2
[ "$out" = - ] || echo "fake $tool output stream"
size=$(/usr/bin/wc -c < "$src")
mode=${FAKE_MODE:-smaller}
[ -e "$dir/mode-$name" ] && mode=$(/usr/bin/cat "$dir/mode-$name")
[ -e "$dir/toolmode-$tool" ] && mode=$(/usr/bin/cat "$dir/toolmode-$tool")
case $mode in
    smaller) shrink | emit ;;
    truncated) shrink > "$dir/whole.$$"; /usr/bin/head -c $(($(/usr/bin/wc -c < "$dir/whole.$$") / 2)) "$dir/whole.$$" | emit; /usr/bin/rm -f "$dir/whole.$$" ;;
    garbage) { /usr/bin/head -c 32 "$src"; /usr/bin/head -c $((size / 3)) /dev/zero | /usr/bin/tr '\0' 'g'; } | emit ;;
    pixel) /usr/bin/cat "$dir/pixel-$hash" | emit ;;
    unlike) /usr/bin/cat "$dir/unlike-$hash" | emit ;;
    edit)
        # Someone saves a newer version while the tool works.
        /usr/bin/printf 'edited' >> "$(/usr/bin/cat "$dir/edit-path")"
        shrink | emit ;;
    larger) { /usr/bin/cat "$src"; echo "padding padding padding"; } | emit ;;
    equal) /usr/bin/cat "$src" | emit ;;
    empty) : | emit ;;
    exit1) /usr/bin/head -c 3 "$src" | emit; echo "fake failure" >&2; exit 1 ;;
    # As a tool passes on what the system said.
    quota) echo "write failed: Disk quota exceeded" >&2; exit 1 ;;
    declined98|declined99) exit "${mode#declined}" ;;
    signal) kill -KILL $$ ;;
    hang) exec /usr/bin/sleep 30 ;;
    # Far past any budget of the tests, yet ends should the budget fail.
    burn) use_cpu 20000 ;;
    stubborn) trap '' XCPU; use_cpu 20000 ;;
    # Two GiB at once, far past the memory a test gives, yet harmless should the limit fail.
    hog) exec /usr/bin/perl -e 'my $text = "x" x (1 << shift)' 31 ;;
    busy) use_cpu "${FAKE_BUSY_MS:-300}"; shrink | emit ;;
    linger)
        # For a test that ends the application under it: says who it is, leaves a partial result.
        echo $$ >> "$dir/pids"
        if [ "$out" = - ]; then echo partial; else echo partial >> "$out"; fi
        exec /usr/bin/sleep 600 ;;
    family)
        # Leaves the work to a child of its own, which says who it is.
        /usr/bin/sleep 600 &
        echo $! >> "$dir/pids"
        wait ;;
    wait)
        # Ends with its test, should the test stop before releasing it.
        while [ ! -e "$dir/release-$name" ]; do [ -d "$dir" ] || exit 1; /usr/bin/sleep 0.02; done
        shrink | emit ;;
esac
echo "end $name" >> "$dir/events"
)sh";

    static inline const QStringList programs = toolPrograms();

    /// The programs that optimise a format of their own, without the helpers.
    static QStringList optimizers()
    {
        QStringList list;
        for (const ToolRow &row : toolTable()) {
            if (row.type != ImageType::Unsupported) {
                list.append(row.program);
            }
        }
        return list;
    }

    QTemporaryDir dir;

    bool setUp()
    {
        if (!dir.isValid() || !QDir().mkpath(binPath())) {
            return false;
        }
        QFile file(dir.filePath(QStringLiteral("fake-tool")));
        if (!file.open(QIODevice::WriteOnly) || file.write(script()) < 0) {
            return false;
        }
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const QString &program : programs) {
            install(program);
        }
        qputenv("PATH", QFile::encodeName(binPath()));
        qputenv("FAKE_DIR", QFile::encodeName(dir.path()));
        setMode(QStringLiteral("smaller"));
        return true;
    }

    QString binPath() const
    {
        return dir.filePath(QStringLiteral("bin"));
    }

    void install(const QString &program)
    {
        QFile::link(dir.filePath(QStringLiteral("fake-tool")), binPath() + u'/' + program);
    }

    void uninstall(const QString &program)
    {
        QFile::remove(binPath() + u'/' + program);
    }

    static void setMode(const QString &mode)
    {
        qputenv("FAKE_MODE", mode.toUtf8());
    }

    /// Makes @p program act as @p mode, whatever the image.
    void setToolMode(const QString &program, const QString &mode)
    {
        writeTo(QStringLiteral("toolmode-") + program, mode.toUtf8());
    }

    /// Makes the tool act differently for the one image called @p name.
    void setMode(const QString &name, const QString &mode)
    {
        writeTo(QStringLiteral("mode-") + name, mode.toUtf8());
    }

    void release(const QString &name)
    {
        writeTo(QStringLiteral("release-") + name, {});
    }

    /// Writes a real image at @p path, in the format its extension names, that
    /// carries @p padding bytes of droppable metadata, and makes the tools hand
    /// back the same picture without it (and, in mode "pixel", with one pixel
    /// changed; in mode "unlike", inverted). Different @p seed values give different pictures.
    void addImage(const QString &path, int padding = 2000, int seed = 0)
    {
        const QString format = QFileInfo(path).suffix().toLower();
        QImage picture(48, 32, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                picture.setPixel(x, y, qRgb((x * 5 + seed * 31) & 0xff, (y * 7 + seed * 17) & 0xff, ((x ^ y) * 3 + seed) & 0xff));
            }
        }
        QImage changed = picture;
        changed.setPixel(3, 4, qRgb(255, 0, 255) ^ picture.pixel(3, 4));
        const QByteArray source = encode(picture, format, padding);
        writeFile(path, source);
        const QByteArray key = QCryptographicHash::hash(source, QCryptographicHash::Md5).toHex();
        writeTo(QStringLiteral("name-") + QString::fromLatin1(key), QFileInfo(path).fileName().toUtf8());
        const QByteArray result = encode(picture, format, 0);
        writeTo(QStringLiteral("result-") + QString::fromLatin1(key), result);
        // A later step on that result finds it as small as it gets.
        writeTo(QStringLiteral("result-") + QString::fromLatin1(QCryptographicHash::hash(result, QCryptographicHash::Md5).toHex()), result);
        writeTo(QStringLiteral("pixel-") + QString::fromLatin1(key), encode(changed, format, 0));
        QImage unlike = picture;
        unlike.invertPixels();
        const QByteArray unlikeBytes = encode(unlike, format, 0);
        writeTo(QStringLiteral("unlike-") + QString::fromLatin1(key), unlikeBytes);
        // A later step given that result hands it on as it is.
        const QString unlikeKey = QString::fromLatin1(QCryptographicHash::hash(unlikeBytes, QCryptographicHash::Md5).toHex());
        writeTo(QStringLiteral("name-") + unlikeKey, QFileInfo(path).fileName().toUtf8());
        writeTo(QStringLiteral("result-") + unlikeKey, unlikeBytes);
    }

    /// The result the tools hand back in mode "smaller" for the image at @p path.
    QByteArray resultFor(const QString &path) const
    {
        return contentsOf(QStringLiteral("result-") + QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Md5).toHex()));
    }

    /// Makes the tools hand back @p result in mode "smaller" for the image at @p path.
    void setResult(const QString &path, const QByteArray &result)
    {
        writeTo(QStringLiteral("result-") + QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Md5).toHex()), result);
    }

    /// In mode "edit", the tools append to @p path while they work.
    void editWhileWorking(const QString &path)
    {
        writeTo(QStringLiteral("edit-path"), QFile::encodeName(path));
    }

    QStringList arguments(const QString &program) const
    {
        return lines(program + QStringLiteral(".args"));
    }

    /// The process ids that tools in "linger" and "family" mode noted, in order.
    QStringList pids() const
    {
        return lines(QStringLiteral("pids"));
    }

    /// "start name" and "end name" lines in the order the tools wrote them.
    QStringList events() const
    {
        return lines(QStringLiteral("events"));
    }

    void reset()
    {
        const QStringList names = QDir(dir.path())
                                      .entryList({QStringLiteral("release-*"),
                                                  QStringLiteral("mode-*"),
                                                  QStringLiteral("toolmode-*"),
                                                  QStringLiteral("*.args"),
                                                  QStringLiteral("events"),
                                                  QStringLiteral("edit-path")});
        for (const QString &name : names) {
            QFile::remove(dir.filePath(name));
        }
    }

private:
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QByteArray contentsOf(const QString &name) const
    {
        return readFile(dir.filePath(name));
    }

    static void writeFile(const QString &path, const QByteArray &contents)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(contents), contents.size());
    }

    /// The picture in @p format; @p padding bytes of metadata make it larger
    /// without changing a pixel.
    QByteArray encode(const QImage &picture, const QString &format, int padding) const
    {
        // Letters in no order, so that compressed text chunks stay large too.
        QByteArray filler(padding, 'm');
        quint32 state = 2463534242u;
        for (char &letter : filler) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            letter = char('a' + state % 26);
        }
        if (format == QLatin1String("svg")) {
            QByteArray svg = R"(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="32">)";
            if (padding > 0) {
                svg += "<!-- " + filler + " -->";
            }
            svg += R"(<rect x="1" y="2" width=")" + QByteArray::number(10 + picture.pixel(3, 4) % 30) + "\" height=\"20\" fill=\"#336699\"/></svg>\n";
            return svg;
        }
        if (format == QLatin1String("webp")) {
            // Qt cannot pad a WebP: a quick, larger lossless encoding against a thorough one.
            const QString png = dir.filePath(QStringLiteral("picture.png"));
            const QString webp = dir.filePath(QStringLiteral("picture.webp"));
            picture.save(png, "PNG");
            const QStringList effort =
                padding > 0 ? QStringList{QStringLiteral("-z"), QStringLiteral("0")} : QStringList{QStringLiteral("-z"), QStringLiteral("9")};
            QProcess::execute(QStringLiteral("/usr/bin/cwebp"),
                              QStringList{QStringLiteral("-quiet"), QStringLiteral("-lossless")} + effort + QStringList{png, QStringLiteral("-o"), webp});
            QByteArray bytes = readFile(webp);
            QFile::remove(png);
            QFile::remove(webp);
            return bytes;
        }
        QImage image = picture;
        if (padding > 0) {
            image.setText(QStringLiteral("Description"), QString::fromLatin1(filler));
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // PNG: 100 stores the pixels uncompressed, so the source is also larger for that.
        const int quality = format == QLatin1String("png") ? (padding > 0 ? 100 : 0) : 90;
        image.save(&buffer, format == QLatin1String("jpg") ? "JPEG" : format.toUpper().toLatin1().constData(), quality);
        return bytes;
    }

    void writeTo(const QString &name, const QByteArray &contents)
    {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    QStringList lines(const QString &name) const
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList result = QString::fromUtf8(file.readAll()).split(u'\n');
        if (!result.isEmpty() && result.last().isEmpty()) {
            result.removeLast();
        }
        return result;
    }
};

inline void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A PNG chunk of @p type holding @p data, with its length and CRC.
inline QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk(4, Qt::Uninitialized);
    qToBigEndian<quint32>(data.size(), chunk.data());
    chunk += type + data;
    QByteArray crc(4, Qt::Uninitialized);
    qToBigEndian<quint32>(crc32(0, reinterpret_cast<const Bytef *>(chunk.constData() + 4), uInt(chunk.size() - 4)), crc.data());
    return chunk + crc;
}
