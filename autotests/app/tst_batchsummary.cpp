// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "batchnotifier.h"
#include "batchsummary.h"
#include "imagemodel.h"

using namespace Qt::StringLiterals;

namespace
{
// The role numbers start at Qt::UserRole + 10, apart from ImageModel's own, so a summary can find
// its data here only through the role names that modelOf registers. The tests build such a model
// from a list of Image values, attach a BatchSummary with setModel, then change rows through the
// model and read the summary's figures, its signal or the text a BatchNotifier makes from it.
enum Role {
    StateRole = Qt::UserRole + 10,
    SizeRole,
    NewSizeRole,
    AlreadyOptimizedRole,
};
// The state after Failed, which the summary must count as neither done nor failed.
constexpr int Stopped = ImageModel::Failed + 1;

// Filled in braces by position, so the order of the fields matters. A newSize of −1 stands for no
// result: {Done, 1000, −1, true} is a finished row that was already optimized and has no size of
// its own to add.
struct Image {
    int state;
    qint64 size;
    qint64 newSize = -1;
    bool alreadyOptimized = false;
};

// The caller gets a bare pointer and has to put it in a model, which then owns it. The roles are
// set before that, so a row is announced complete, with no change of data following its insertion.
QStandardItem *itemFor(const Image &image)
{
    auto *item = new QStandardItem;
    item->setData(image.state, StateRole);
    item->setData(image.size, SizeRole);
    item->setData(image.newSize, NewSizeRole);
    item->setData(image.alreadyOptimized, AlreadyOptimizedRole);
    return item;
}

/// A list of images with the roles of ImageModel under other numbers.
std::unique_ptr<QStandardItemModel> modelOf(const QList<Image> &images)
{
    auto model = std::make_unique<QStandardItemModel>();
    model->setItemRoleNames({{StateRole, "imageState"}, {SizeRole, "size"}, {NewSizeRole, "newSize"}, {AlreadyOptimizedRole, "alreadyOptimized"}});
    for (const Image &image : images) {
        model->appendRow(itemFor(image));
    }
    return model;
}

// The order is that of the expected lists in figures_data. A failed comparison names the first
// index that differs, so index 6 means unchanged and index 7 bytesBefore.
QList<qint64> figuresOf(const BatchSummary &summary)
{
    return {summary.count(),
            summary.finished(),
            summary.remaining(),
            summary.optimized(),
            summary.failed(),
            summary.stopped(),
            summary.unchanged(),
            summary.bytesBefore(),
            summary.bytesAfter()};
}
}

// addColumn and QFETCH pass the list through Qt's meta-type system, which has to know the type.
// The macro must stand outside any namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(QList<Image>)

class BatchSummaryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void figures_data()
    {
        QTest::addColumn<QList<Image>>("images");
        // count, finished, remaining, optimized, failed, stopped, unchanged, before, after
        QTest::addColumn<QList<qint64>>("expected");
        // 1024LL makes the product 64 bits wide. 3 GiB for one image already passes the signed
        // 32-bit limit, and 6 GiB for two passes the unsigned one.
        const qint64 gib = 1024LL * 1024 * 1024;
        QTest::newRow("empty") << QList<Image>{} << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("waiting and working count as remaining, with no bytes")
            << QList<Image>{{ImageModel::Waiting, 100}, {ImageModel::Working, 200}} << QList<qint64>{2, 0, 2, 0, 0, 0, 0, 0, 0};
        // 1000 + 500 bytes become 600 + 500. The second image did not shrink, so it counts as
        // unchanged, yet it stays among the two optimized.
        QTest::newRow("done") << QList<Image>{{ImageModel::Done, 1000, 600}, {ImageModel::Done, 500, 500}} << QList<qint64>{2, 2, 0, 2, 0, 0, 1, 1500, 1100};
        // The −1 must not enter the sum: the first image adds its 1000 to both sides, giving 1000
        // + 100 before and 1000 + 50 after.
        QTest::newRow("already optimized counts on both sides")
            << QList<Image>{{ImageModel::Done, 1000, -1, true}, {ImageModel::Done, 100, 50}} << QList<qint64>{2, 2, 0, 2, 0, 0, 1, 1100, 1050};
        // The three finished rows split into one optimized, one failed and one stopped. The 300
        // and 400 bytes of the latter two are left out, or the totals would promise savings on
        // files without a result.
        QTest::newRow("failed and stopped are finished, without bytes")
            << QList<Image>{{ImageModel::Failed, 300}, {Stopped, 400}, {ImageModel::Done, 10, 5}} << QList<qint64>{3, 3, 0, 1, 1, 1, 0, 10, 5};
        // A result that grew is not unchanged, and bytesAfter is not capped at bytesBefore.
        QTest::newRow("a larger result saves less than nothing")
            << QList<Image>{{ImageModel::Done, 800, 1200}} << QList<qint64>{1, 1, 0, 1, 0, 0, 0, 800, 1200};
        QTest::newRow("sizes beyond 32 bits") << QList<Image>{{ImageModel::Done, 3 * gib, 2 * gib}, {ImageModel::Done, 3 * gib, 2 * gib}}
                                              << QList<qint64>{2, 2, 0, 2, 0, 0, 0, 6 * gib, 4 * gib};
    }

    void figures()
    {
        QFETCH(QList<Image>, images);
        QFETCH(QList<qint64>, expected);
        const auto model = modelOf(images);
        BatchSummary summary;
        summary.setModel(model.get());
        QCOMPARE(figuresOf(summary), expected);
    }

    // Whatever the model does, the running totals match a summary made afresh.
    void followsEveryChange()
    {
        const auto model = modelOf({});
        BatchSummary summary;
        summary.setModel(model.get());
        // The fixed seed gives the same sequence of changes on each run, so a failure can be
        // repeated.
        QRandomGenerator random(42);
        const auto randomImage = [&random] {
            const int state = int(random.bounded(Stopped + 1));
            const qint64 size = random.bounded(1, 100000);
            // Only a Done row gets a new size, which may be larger than the old one. The braces
            // evaluate from left to right, which keeps the draws in a fixed order.
            return Image{state, size, state == ImageModel::Done ? random.bounded(0, 100000) : -1, random.bounded(4) == 0};
        };
        for (int step = 0; step < 400; ++step) {
            const int rows = model->rowCount();
            // Two draws in five insert one to three rows and one in five removes one or two, so
            // the list tends to grow and the later steps work on a long one.
            switch (random.bounded(5)) {
            case 0:
            case 1: {
                QList<QStandardItem *> items;
                for (int i = int(random.bounded(1, 4)); i > 0; --i) {
                    items.append(itemFor(randomImage()));
                }
                // Several rows in one announcement.
                model->invisibleRootItem()->insertRows(rows > 0 ? int(random.bounded(rows + 1)) : 0, items);
                break;
            }
            case 2:
                if (rows > 0) {
                    const int first = int(random.bounded(rows));
                    // The count is cut at the end of the list: with five rows and first = 4, one
                    // row goes even when two were drawn.
                    model->removeRows(first, std::min(rows - first, int(random.bounded(1, 3))));
                }
                break;
            case 3:
                if (rows > 0) {
                    const Image image = randomImage();
                    QStandardItem *item = model->item(int(random.bounded(rows)));
                    // Two separate changes, so between them a row can be Done with a new size of
                    // −1, or hold a new size under its old state. The totals have to survive such
                    // a mixture.
                    item->setData(image.newSize, NewSizeRole);
                    item->setData(image.state, StateRole);
                }
                break;
            default:
                if (random.bounded(20) == 0) {
                    // Emptying through a model reset takes another path than removing rows. It
                    // comes up in one step of a hundred on average, about four times in 400.
                    model->clear();
                    model->setItemRoleNames(
                        {{StateRole, "imageState"}, {SizeRole, "size"}, {NewSizeRole, "newSize"}, {AlreadyOptimizedRole, "alreadyOptimized"}});
                }
                break;
            }
            // Counted from nothing after each step, so the first step at which the running totals
            // drift is the one that fails.
            BatchSummary fresh;
            fresh.setModel(model.get());
            QCOMPARE(figuresOf(summary), figuresOf(fresh));
        }
    }

    void batchFinishedOncePerBatch()
    {
        const auto model = modelOf({{ImageModel::Done, 10, 5}});
        BatchSummary summary;
        summary.setModel(model.get());
        QSignalSpy finished(&summary, &BatchSummary::batchFinished);
        // Rows that arrive finished start no batch.
        model->appendRow(itemFor({ImageModel::Failed, 10}));
        QCOMPARE(finished.count(), 0);

        model->appendRow(itemFor({ImageModel::Waiting, 10}));
        model->appendRow(itemFor({ImageModel::Waiting, 10}));
        // Row 3 still waits, so one row remains and the batch goes on.
        model->item(2)->setData(ImageModel::Done, StateRole);
        QCOMPARE(finished.count(), 0);
        // Waiting to Working leaves the row among the remaining; only the change to Done brings
        // the count from 1 to 0 and sends the signal.
        model->item(3)->setData(ImageModel::Working, StateRole);
        model->item(3)->setData(ImageModel::Done, StateRole);
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(0).toLongLong() >= 0);
        QCOMPARE(summary.remaining(), 0);

        // Removing the last waiting row ends a batch too.
        model->appendRow(itemFor({ImageModel::Waiting, 10}));
        // Row 4 is the one just appended, and the spy's count goes on from 1.
        model->removeRow(4);
        QCOMPARE(finished.count(), 2);
    }

    // The footer's buttons walk each through its own kind of row only.
    void nextFailedAndNextWarning_data()
    {
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("warning");
        // −1 starts the search at row 0. The rows are Done, Failed, Warning, Failed, Stopped,
        // Warning, numbered from 0.
        QTest::newRow("from before the top") << -1 << 1 << 2;
        QTest::newRow("from a failed row") << 1 << 3 << 2;
        // Rows 4 and 5 hold no failure, so the search wraps to row 1, while the next warning is
        // still ahead at row 5.
        QTest::newRow("round to the top") << 3 << 1 << 5;
        QTest::newRow("from the last warning") << 5 << 1 << 2;
        // A start beyond the six rows wraps to the top instead of giving up.
        QTest::newRow("past the end") << 10 << 1 << 2;
    }

    void nextFailedAndNextWarning()
    {
        QFETCH(int, after);
        QFETCH(int, failed);
        QFETCH(int, warning);
        const auto model = modelOf(
            {{ImageModel::Done, 1, 1}, {ImageModel::Failed, 1}, {ImageModel::Warning, 1}, {ImageModel::Failed, 1}, {Stopped, 1}, {ImageModel::Warning, 1}});
        BatchSummary summary;
        summary.setModel(model.get());
        QCOMPARE(summary.nextFailed(after), failed);
        QCOMPARE(summary.nextWarning(after), warning);

        // With no matching row the search has to end after one round and return −1, whatever the
        // start.
        BatchSummary none;
        const auto clean = modelOf({{ImageModel::Done, 1, 1}});
        none.setModel(clean.get());
        QCOMPARE(none.nextFailed(after), -1);
        QCOMPARE(none.nextWarning(after), -1);
    }

    void notifyOnlyForLongBatchesInTheBackground_data()
    {
        QTest::addColumn<bool>("activeWindow");
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<bool>("expected");
        QTest::newRow("long, in the background") << false << qint64(5000) << true;
        QTest::newRow("long, in front") << true << qint64(60000) << false;
        // One millisecond below the 5000 of the first row, which fixes the limit as inclusive.
        QTest::newRow("short, in the background") << false << qint64(4999) << false;
    }

    void notifyOnlyForLongBatchesInTheBackground()
    {
        QFETCH(bool, activeWindow);
        QFETCH(qint64, milliseconds);
        QFETCH(bool, expected);
        QWindow window;
        if (activeWindow) {
            window.show();
            window.requestActivate();
            // The window system activates a window in its own time; asking the notifier earlier
            // could find it still in the background.
            QVERIFY(QTest::qWaitForWindowActive(&window));
        }
        BatchNotifier notifier;
        notifier.setProperty("window", QVariant::fromValue(&window));
        QCOMPARE(notifier.shouldNotify(milliseconds), expected);
    }

    void notificationText()
    {
        // Twice 2048 bytes make 4.0 KiB and twice 1024 make 2.0 KiB. The failed image's 10 bytes
        // appear in neither.
        const auto model = modelOf({{ImageModel::Done, 2048, 1024}, {ImageModel::Done, 2048, 1024}, {ImageModel::Failed, 10}});
        BatchSummary summary;
        summary.setModel(model.get());
        BatchNotifier notifier;
        notifier.setSummary(&summary);
        QCOMPARE(notifier.text(), u"2 images optimized: 4.0 KiB → 2.0 KiB (−50.0 %). 1 image failed."_s);
        // The text is read again without another setSummary, so it has to follow the summary's
        // current figures, and the sentence on failures goes with the last failed row.
        model->removeRow(2);
        QCOMPARE(notifier.text(), u"2 images optimized: 4.0 KiB → 2.0 KiB (−50.0 %)."_s);
    }
};

QTEST_MAIN(BatchSummaryTest)
#include "tst_batchsummary.moc"
