#include <QtTest>
class TestTerrain : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestTerrain)
#include "tst_terrain.moc"
