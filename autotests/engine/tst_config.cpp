// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <KConfig>
#include <KConfigGroup>

#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;

// Config is a process-wide singleton that reads its file once, so each test
// starts a fresh instance over whatever file the test wrote first.
class ConfigTest : public QObject
{
    Q_OBJECT

private:
    // Full path of the config file under test, set once in initTestCase(); the file helpers, the
    // cleanup in init() and the KConfig check all go through it.
    QString m_path;

    // Replaces the whole file, since WriteOnly truncates. Call it before restart(): a running
    // instance has already done its one read and would not see the new contents.
    void writeFile(const QByteArray &contents)
    {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // Gives an empty array when the file can't be opened, so a missing file and an empty one look
    // alike to the caller.
    QByteArray readFile() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Deletes the current instance and has self() build a new one, which reads the file as it is
    // now. Values set but not saved are lost, and a Config pointer taken earlier dangles, so tests
    // fetch theirs after this call.
    static void restart()
    {
        delete Config::self();
        Config::self();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before writableLocation(), or the path would point into the user's real
        // configuration and init() would delete the file there.
        QStandardPaths::setTestModeEnabled(true);
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QDir().mkpath(dir);
        m_path = dir + u"/pixtrimrc"_s;
    }

    void init()
    {
        // Runs before every test function and every data row, so nothing saved by one leaks into
        // the next. A missing file just makes remove() return false, which is fine here.
        QFile::remove(m_path);
    }

    void defaultsWithoutFile_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("safeMode") << "safeMode"_ba << QVariant(true);
        QTest::newRow("suffix") << "suffix"_ba << QVariant(u"-min"_s);
        QTest::newRow("keepMetadata") << "keepMetadata"_ba << QVariant(false);
        QTest::newRow("parallelJobs") << "parallelJobs"_ba << QVariant(0);
        QTest::newRow("keepFileDates") << "keepFileDates"_ba << QVariant(true);
        QTest::newRow("trashOriginals") << "trashOriginals"_ba << QVariant(true);
        QTest::newRow("outputFolder") << "outputFolder"_ba << QVariant(QString());
        QTest::newRow("jpegLossless") << "jpegLossless"_ba << QVariant(true);
        QTest::newRow("jpegQuality") << "jpegQuality"_ba << QVariant(90);
        QTest::newRow("jpegProgressive") << "jpegProgressive"_ba << QVariant(true);
        QTest::newRow("pngLosslessLevel") << "pngLosslessLevel"_ba << QVariant(3);
        QTest::newRow("pngLossless") << "pngLossless"_ba << QVariant(true);
        QTest::newRow("pngLossyQuality") << "pngLossyQuality"_ba << QVariant(80);
        QTest::newRow("svgMaximumLevel") << "svgMaximumLevel"_ba << QVariant(false);
        QTest::newRow("webpLossless") << "webpLossless"_ba << QVariant(true);
        QTest::newRow("webpQuality") << "webpQuality"_ba << QVariant(90);
        QTest::newRow("webpEffort") << "webpEffort"_ba << QVariant(6);
        QTest::newRow("maxWidth") << "maxWidth"_ba << QVariant(0);
        QTest::newRow("maxHeight") << "maxHeight"_ba << QVariant(0);
        QTest::newRow("convertTo") << "convertTo"_ba << QVariant(0);
        QTest::newRow("avifQuality") << "avifQuality"_ba << QVariant(50);
    }

    // Also pins the meta-object QML binds to: value, immutability and default
    // properties with the change signal.
    void defaultsWithoutFile()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        restart();
        Config *config = Config::self();
        QCOMPARE(config->property(property.constData()), value);

        QByteArray capitalised = property;
        // Only the first letter changes: safeMode becomes SafeMode, giving defaultSafeModeValue
        // and isSafeModeImmutable below.
        capitalised[0] = char(QChar::toUpper(capitalised[0]));
        QCOMPARE(config->property(QByteArray("default" + capitalised + "Value").constData()), value);
        QCOMPARE(config->property(QByteArray("is" + capitalised + "Immutable").constData()), QVariant(false));

        const QMetaObject *meta = config->metaObject();
        const QMetaProperty valueProperty = meta->property(meta->indexOfProperty(property.constData()));
        // A misspelt or removed property has index -1, which yields an invalid QMetaProperty that
        // is not writable, so the test stops here.
        QVERIFY(valueProperty.isWritable());
        QVERIFY(valueProperty.hasNotifySignal());
        // Signal names follow two spellings: safeMode and suffix notify through SafeModeChanged
        // and SuffixChanged, the rest keep the lower case, as in jpegQualityChanged.
        const QByteArray expectedSignal = (property == "safeMode" || property == "suffix" ? capitalised : property) + "Changed";
        QCOMPARE(valueProperty.notifySignal().name(), expectedSignal);
    }

    // Each value must differ from the property's default, because the test starts without a file
    // and expects the first write of it to count as a change.
    void setterEmitsOnlyOnChange_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("other");
        QTest::newRow("bool") << "safeMode"_ba << QVariant(false);
        QTest::newRow("int") << "jpegQuality"_ba << QVariant(75);
        QTest::newRow("string") << "suffix"_ba << QVariant(u"-small"_s);
        QTest::newRow("empty string") << "suffix"_ba << QVariant(QString());
    }

    void setterEmitsOnlyOnChange()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, other);
        restart();
        Config *config = Config::self();
        const QMetaProperty meta = config->metaObject()->property(config->metaObject()->indexOfProperty(property.constData()));
        // Taking the signal from the meta-object lets one test body serve both spellings of signal
        // name.
        QSignalSpy changed(config, meta.notifySignal());

        // Writes back the current value, which must succeed silently. The spy's count is
        // cumulative, so it goes 0, then 1 for the new value, and stays 1 when that value is
        // repeated.
        QVERIFY(config->setProperty(property.constData(), config->property(property.constData())));
        QCOMPARE(changed.count(), 0);
        QVERIFY(config->setProperty(property.constData(), other));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(config->property(property.constData()), other);
        QVERIFY(config->setProperty(property.constData(), other));
        QCOMPARE(changed.count(), 1);
    }

    // Empty differs from the default "-min", so it has to reach the file as a key with no value;
    // were the key left out, the reload would bring "-min" back.
    void emptySuffixIsSaved()
    {
        restart();
        Config::setSuffix(QString());
        QVERIFY(Config::self()->save());
        // SimpleConfig reads this one file without merging in system-wide or global settings, so
        // the key found must come from save().
        KConfig file(m_path, KConfig::SimpleConfig);
        QVERIFY(file.group(u"General"_s).hasKey("Suffix"));
        // The "unset" fallback tells a missing entry from one stored empty.
        QCOMPARE(file.group(u"General"_s).readEntry("Suffix", u"unset"_s), QString());
        restart();
        QCOMPARE(Config::suffix(), QString());
    }

    void immutableEntryKeepsItsValue()
    {
        // KConfig's [$i] marker locks this single key, so Suffix in the same group stays
        // changeable. The stored false is the opposite of the default, so a write of true that got
        // through would show.
        writeFile("[General]\nSafeMode[$i]=false\n");
        restart();
        Config *config = Config::self();
        QCOMPARE(config->property("isSafeModeImmutable"), QVariant(true));
        QCOMPARE(config->property("isSuffixImmutable"), QVariant(false));
        QVERIFY(!Config::safeMode());

        QSignalSpy changed(config, &Config::SafeModeChanged);
        // Tries both ways in, the property system and the static setter; neither may alter the
        // value or emit.
        config->setProperty("safeMode", true);
        Config::setSafeMode(true);
        QVERIFY(!Config::safeMode());
        QCOMPARE(changed.count(), 0);
    }

    void defaultPropertiesIgnoreTheFile()
    {
        // Both entries differ from their defaults, "-min" and 6, so a default property that picked
        // up the stored value would be caught. webpEffort is stored under the key
        // webpLosslessLevel.
        writeFile("[General]\nSuffix=-x\n[webp]\nwebpLosslessLevel=2\n");
        restart();
        QCOMPARE(Config::suffix(), u"-x"_s);
        QCOMPARE(Config::self()->property("defaultSuffixValue"), QVariant(u"-min"_s));
        QCOMPARE(Config::webpEffort(), 2);
        QCOMPARE(Config::self()->property("defaultWebpEffortValue"), QVariant(6));
    }

    // An older file's lossy PNG level, which nothing reads any more, leaves the lossless one alone.
    void lossyPngLevelLeavesTheLosslessOne()
    {
        // The 2 differs from the lossless default of 3, so a mix-up of the two keys would be
        // visible.
        writeFile("[png]\npngLossyLevel=2\n");
        restart();
        QCOMPARE(Config::pngLosslessLevel(), 3);
    }

    // A value someone chose stays when the default moves.
    void storedValuesOutliveNewDefaults()
    {
        // Neither value equals the current default, true and 3, so a pass means they were read
        // from the file.
        writeFile("[jpg]\njpgProgressive=false\n[png]\npngLosslessLevel=6\n");
        restart();
        QVERIFY(!Config::jpegProgressive());
        QCOMPARE(Config::pngLosslessLevel(), 6);
    }

    // Loading must not clamp: a quality of 5 and 200 jobs come back exactly as stored.
    void valuesOutsideTheControlsRangeAreKept()
    {
        writeFile("[jpg]\njpgLossyLevel=5\n[General]\nparallelJobs=200\n");
        restart();
        QCOMPARE(Config::jpegQuality(), 5);
        QCOMPARE(Config::parallelJobs(), 200);
    }

    void unsavedValueChangesReadsNotTheFile()
    {
        // 80 is neither the default 90 nor the 60 set below, so the last check can tell a reread
        // from a reset or a leftover.
        writeFile("[jpg]\njpgLossyLevel=80\n");
        restart();
        // Taken after the restart, so the comparison covers only what the setter does.
        const QByteArray before = readFile();
        Config::setJpegQuality(60);
        QCOMPARE(Config::jpegQuality(), 60);
        QCOMPARE(readFile(), before);
        restart();
        QCOMPARE(Config::jpegQuality(), 80);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
