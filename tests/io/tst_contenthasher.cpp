#include "io/checkpointfile.h"
#include "io/contenthasher.h"

#include <QtTest>

#include <random>
#include <string>

// A hash taken a piece at a time (a budget file as it is written, a
// checkpoint's section as processes send it) must be the hash of the whole
// bytes, whatever the pieces and wherever they cut the 1 MiB blocks; the
// sizes around one block and several are where a block hashed too early
// or with the wrong seed shows.
class TestContentHasher : public QObject
{
    Q_OBJECT

private slots:
    void piecesHashAsTheWhole_data();
    void piecesHashAsTheWhole();
};

void TestContentHasher::piecesHashAsTheWhole_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("piece"); // 0: pieces of random sizes
    const qint64 block = qint64(contentHashBlock);
    QTest::newRow("nothing") << qint64(0) << qint64(7);
    QTest::newRow("one byte") << qint64(1) << qint64(1);
    QTest::newRow("a block less a byte") << block - 1 << qint64(4096);
    QTest::newRow("a block, whole") << block << block;
    QTest::newRow("a block, in pieces") << block << qint64(1000);
    QTest::newRow("a block and a byte") << block + 1 << block;
    QTest::newRow("three blocks and a half, random pieces") << 3 * block + block / 2 << qint64(0);
    QTest::newRow("two blocks, one piece") << 2 * block << 2 * block;
}

void TestContentHasher::piecesHashAsTheWhole()
{
    QFETCH(qint64, size);
    QFETCH(qint64, piece);
    std::mt19937_64 random(5);
    std::string bytes(std::size_t(size), '\0');
    for (char& c : bytes)
        c = char(random());
    ContentHasher hasher;
    std::uniform_int_distribution<std::size_t> draw(1, 300000);
    int pieces = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min(bytes.size() - at, piece > 0 ? std::size_t(piece) : draw(random));
        hasher.add(bytes.data() + at, n);
        at += n;
        // At every moment the hash of what came so far.
        if (++pieces % 16 == 1 || at == bytes.size())
            QCOMPARE(hasher.value(), contentHash(bytes.data(), at));
    }
    QCOMPARE(hasher.size(), std::uint64_t(size));
    QCOMPARE(hasher.value(), contentHash(bytes.data(), bytes.size()));
}

QTEST_GUILESS_MAIN(TestContentHasher)
#include "tst_contenthasher.moc"
