#include "app/corvellemainwindow.h"
#include "app/hydrographdock.h"
#include "common/gldriver.h"
#include "terrain/terraingrid.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Closes every message box that opens while it lives, keeping its text.
class MessageCatcher : public QObject
{
public:
    MessageCatcher()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        poll.start(10);
    }
    QStringList texts;

private:
    QTimer poll;
};

QAction* resultsAction(CorvelleMainWindow& window, const QString& text)
{
    for (QAction* menu : window.menuBar()->actions())
        if (menu->menu() && menu->text().contains(QStringLiteral("sultats")))
            for (QAction* a : menu->menu()->actions())
                if (a->text() == text)
                    return a;
    return nullptr;
}

} // namespace

// The window's side of the gauges and the hazard: the hydrographs' pins
// saved as a gauge file and pinned again from one, the hazard classes shown.
class TestStudyWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pinsGoToAGaugeFileAndBack();
    void badGaugeFileSaysWhy();
    void hazardMapShowsTheClasses();

private:
    std::unique_ptr<CorvelleMainWindow> window;
};

void TestStudyWindow::init()
{
    window = std::make_unique<CorvelleMainWindow>();
    window->resize(800, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    keepOpenGLDriverLoaded();
}

void TestStudyWindow::cleanup()
{
    window.reset();
}

// Two pins (one twice) make a file of two points at their cells' centres
// (the start-up terrain has no georeferencing: map coordinates are cell
// coordinates, rows counted from the north in the names); read back into a
// window without pins they are pinned on the same cells, lines left out.
void TestStudyWindow::pinsGoToAGaugeFileAndBack()
{
    QTemporaryDir dir;
    const int height = window->grid->height;
    window->pinProbe(3, 4);
    window->pinProbe(10, 20);
    window->pinProbe(3, 4);
    QVERIFY(window->hydrographDock->saveGaugesButton->isVisible());
    const QString path = dir.filePath("pins.csv");
    QVERIFY(window->saveGauges(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString expected = QStringLiteral("name,where\nc3_r%1,3.5 4.5\nc10_r%2,10.5 20.5\n")
                                 .arg(height - 1 - 4).arg(height - 1 - 20);
    QCOMPARE(QString::fromUtf8(file.readAll()), expected);

    window->driver.clearProbes();
    QFile more(dir.filePath("more.csv"));
    QVERIFY(more.open(QIODevice::WriteOnly));
    more.write(expected.toUtf8() + "weir,1 1 1 30\n");
    more.close();
    QVERIFY(window->loadGauges(more.fileName()));
    QCOMPARE(window->driver.probes.size(), std::size_t(2));
    const std::size_t w = std::size_t(window->grid->width);
    QCOMPARE(window->driver.probes[0].cell, 3 + 4 * w);
    QCOMPARE(window->driver.probes[1].cell, 10 + 20 * w);
    QVERIFY(window->statusBar()->currentMessage().contains(QStringLiteral("1 ligne")));
    QVERIFY(window->hydrographDock->isVisible());
}

void TestStudyWindow::badGaugeFileSaysWhy()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("bad.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name,where\na,1 1\na,2 2\n");
    file.close();
    MessageCatcher catcher;
    QVERIFY(!window->loadGauges(file.fileName()));
    QCOMPARE(catcher.texts.size(), 1);
    QVERIFY2(catcher.texts[0].contains(QStringLiteral("ligne 3 : la jauge « a » est déjà nommée")),
             qPrintable(catcher.texts[0]));
    QVERIFY(window->driver.probes.empty());
}

// A lake 1 m deep at rest rates 1 m x 0.5 + 0.5 = 1.0: moderate, class 2;
// 3 m rate 2.0: extreme; dry land is class 0. The map is drawn in a window
// of its own from the Résultats menu.
void TestStudyWindow::hazardMapShowsTheClasses()
{
    TerrainGrid& grid = *window->grid;
    for (std::size_t i = 0; i < grid.water.size(); ++i)
        grid.water[i] = i % 3 == 0 ? 1.0 : i % 3 == 1 ? 3.0 : 0.0;
    window->driver.restart(grid);
    const std::vector<double> classes = window->hazardClasses();
    QCOMPARE(classes.size(), grid.water.size());
    for (std::size_t i = 0; i < 30; ++i)
        QCOMPARE(classes[i], i % 3 == 0 ? 2.0 : i % 3 == 1 ? 4.0 : 0.0);
    QAction* action = resultsAction(*window, QStringLiteral("Carte de danger…"));
    QVERIFY(action);
    action->trigger();
    QTRY_VERIFY(window->hazardWindow && window->hazardWindow->isVisible());
    const QPixmap picture = window->hazardPicture->pixmap();
    QVERIFY(std::max(picture.width(), picture.height()) >= 800);
}

QTEST_MAIN(TestStudyWindow)
#include "tst_studywindow.moc"
