// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "consolelog.h"
#include "imagemodel.h"

// Stand-ins for the four optimisers, first and only on the search path. One
// script plays all four: it finds its input and output the way the real tool
// would, records its arguments and acts as FAKE_MODE says.
class FakeTools
{
public:
    static constexpr const char *script = R"sh(#!/bin/sh
tool=$(/usr/bin/basename "$0")
dir=$FAKE_DIR
: > "$dir/$tool.args"
for arg; do printf '%s\n' "$arg" >> "$dir/$tool.args"; done
out=-
case $tool in
    jpegoptim) for arg; do src=$arg; done ;;
    oxipng) for arg; do src=$arg; done; out=$src ;;
    scour) src=$2; out=$4 ;;
    cwebp) src=$1; prev=; for arg; do [ "$prev" = -o ] && out=$arg; prev=$arg; done ;;
esac
name=$(/usr/bin/basename "$src")
if [ "$tool" = oxipng ]; then name=${name#.}; name=${name%.*}; fi
emit() {
    if [ "$out" = - ]; then /usr/bin/cat; else /usr/bin/cat > "$out.fake" && /usr/bin/mv "$out.fake" "$out"; fi
}
echo "start $name" >> "$dir/events"
echo "fake $tool error stream"  >&2
echo "niceness $(/usr/bin/nice)" >&2
[ "$out" = - ] || echo "fake $tool output stream"
size=$(/usr/bin/wc -c < "$src")
mode=${FAKE_MODE:-smaller}
[ -e "$dir/mode-$name" ] && mode=$(/usr/bin/cat "$dir/mode-$name")
case $mode in
    smaller) /usr/bin/head -c $((size / 2)) "$src" | emit ;;
    larger) { /usr/bin/cat "$src"; echo "padding padding padding"; } | emit ;;
    equal) /usr/bin/cat "$src" | emit ;;
    empty) : | emit ;;
    exit1) /usr/bin/head -c 3 "$src" | emit; echo "fake failure" >&2; exit 1 ;;
    signal) kill -KILL $$ ;;
    hang) exec /usr/bin/sleep 30 ;;
    slow) /usr/bin/sleep 1; /usr/bin/head -c $((size / 2)) "$src" | emit ;;
    wait)
        # Ends with its test, should the test stop before releasing it.
        while [ ! -e "$dir/release-$name" ]; do [ -d "$dir" ] || exit 1; /usr/bin/sleep 0.02; done
        /usr/bin/head -c $((size / 2)) "$src" | emit ;;
esac
echo "end $name" >> "$dir/events"
)sh";

    static inline const QStringList programs{QStringLiteral("jpegoptim"), QStringLiteral("oxipng"), QStringLiteral("scour"), QStringLiteral("cwebp")};

    QTemporaryDir dir;

    bool setUp()
    {
        if (!dir.isValid() || !QDir().mkpath(binPath())) {
            return false;
        }
        QFile file(dir.filePath(QStringLiteral("fake-tool")));
        if (!file.open(QIODevice::WriteOnly) || file.write(script) < 0) {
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

    /// Makes the tool act differently for the one image called @p name.
    void setMode(const QString &name, const QString &mode)
    {
        writeTo(QStringLiteral("mode-") + name, mode.toUtf8());
    }

    void release(const QString &name)
    {
        writeTo(QStringLiteral("release-") + name, {});
    }

    QStringList arguments(const QString &program) const
    {
        return lines(program + QStringLiteral(".args"));
    }

    /// "start name" and "end name" lines in the order the tools wrote them.
    QStringList events() const
    {
        return lines(QStringLiteral("events"));
    }

    void reset()
    {
        for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("release-*"), QStringLiteral("mode-*"), QStringLiteral("*.args"), QStringLiteral("events")})) {
            QFile::remove(dir.filePath(name));
        }
    }

private:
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

/// An ImageModel made the way the optimise page makes it, so it finds the
/// engine's console log.
inline std::unique_ptr<ImageModel> createModel(QQmlEngine &engine)
{
    QQmlComponent component(&engine);
    component.setData("import org.halden.pixtrim\nImageModel {}", QUrl(QStringLiteral("qrc:/model.qml")));
    return std::unique_ptr<ImageModel>(qobject_cast<ImageModel *>(component.create()));
}

inline ConsoleLog *consoleLogOf(QQmlEngine &engine)
{
    return engine.singletonInstance<ConsoleLog *>("org.halden.pixtrim", "ConsoleLog");
}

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

inline bool isSettled(const ImageModel &model)
{
    if (model.running()) {
        return false;
    }
    for (int row = 0; row < model.rowCount(); ++row) {
        const int state = model.index(row).data(ImageModel::StateRole).toInt();
        if (state != ImageModel::Done && state != ImageModel::Failed) {
            return false;
        }
    }
    return true;
}
