/*
 * Drives the whole application through its main window: menus, simulation ticks, terrain import,
 * repainting and texts. Image and raster files are written once into a shared temporary directory,
 * while init() builds a fresh window before each test or data row and cleanup() destroys it. An
 * event filter on the window keeps its own timer out of the way, so tests advance the simulation
 * with explicit tick() calls and can expect exact counts; endToEndRainShowsWater removes that
 * filter. Dialogs block their caller, so a whenModal watcher has to exist before the call that
 * opens one and live until that call returns.
 */
#include "app/corvellemainwindow.h"
#include "common/gldriver.h"
#include "common/windowticks.h"
#include "common/totalwater.h"
#include "forms/controlbase.h"
#include "forms/loaddialog.h"
#include "io/rasterfile.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"
#include "view/terrainview.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLCDNumber>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTranslator>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// The toolkit's French, loaded as the program loads it at start-up.
bool loadToolkitFrench(QTranslator& translator)
{
    // False when the translation file is not found; both callers turn that into a skipped test,
    // not a failure.
    return translator.load(QStringLiteral("qtbase_fr"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

// Every text of the menus, of the control panel and of the docks' titles,
// in a fixed order.
QStringList designTexts(CorvelleMainWindow& window)
{
    QStringList texts;
    // A std::function because the lambda calls itself for submenus, and a plain lambda cannot name
    // itself. It captures itself by reference, so it must not be used after this function returns.
    std::function<void(const QList<QAction*>&)> addActions = [&](const QList<QAction*>& actions) {
        for (QAction* a : actions) {
            // Separators go through here too and add their texts like any other action, so a
            // separator that moves also changes the list.
            texts << a->text() << a->iconText() << a->shortcut().toString();
            if (a->menu())
                addActions(a->menu()->actions());
        }
    };
    addActions(window.menuBar()->actions());
    for (QDockWidget* dock : window.findChildren<QDockWidget*>())
        texts << dock->windowTitle();
    // The search covers children at every depth. Two windows built by the same code give their
    // parts in the same order, which lets designTextsStayUnderTheToolkitsFrench compare whole
    // lists.
    for (QObject* part : window.controlPanel->findChildren<QObject*>()) {
        // Check boxes and push buttons both match QAbstractButton, so one cast serves them. A part
        // that matches none of the four casts, such as a slider, adds nothing.
        if (auto* button = qobject_cast<QAbstractButton*>(part))
            texts << button->text();
        else if (auto* label = qobject_cast<QLabel*>(part))
            texts << label->text();
        else if (auto* group = qobject_cast<QGroupBox*>(part))
            texts << group->title();
        else if (auto* spin = qobject_cast<QSpinBox*>(part))
            texts << spin->suffix();
    }
    return texts;
}

// The load dialog's counterpart, with the window title first. Line edits match neither cast, so
// what is typed in the fields never enters the comparison.
QStringList designTexts(LoadDialog& dialog)
{
    QStringList texts{dialog.windowTitle()};
    for (QObject* part : dialog.findChildren<QObject*>()) {
        if (auto* button = qobject_cast<QAbstractButton*>(part))
            texts << button->text();
        else if (auto* label = qobject_cast<QLabel*>(part))
            texts << label->text();
    }
    return texts;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // Tests set this back to 0 themselves just before the stretch they measure.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget: counting a paint must not stop it from being
        // drawn.
        return false;
    }
};


// The toolkit composes a window at most once a frame and defers a repaint
// that comes sooner; letting a frame pass after each tick gives each repaint
// its own paint, so paints can be counted.
void tickFramed(CorvelleMainWindow& window, int count)
{
    for (int i = 0; i < count; ++i) {
        tick(window);
        // qWait runs the event loop, so the deferred paint is delivered here. 40 ms outlasts a
        // frame at 60 Hz, which takes about 17 ms.
        QTest::qWait(40);
    }
}

// Runs `answer` on each modal widget of type T while one is open, polling
// from a timer while a dialog's own event loop runs: an answer that a busy
// dialog missed is given again until the dialog has closed. A dialog still
// open after 30 s is rejected, with a warning, so a test fails rather than
// hangs. Deleting the watcher stops it.
template <typename T>
std::unique_ptr<QTimer> whenModal(std::function<void(T*)> answer)
{
    // The timer has no parent: the returned pointer is its only owner. A caller that drops the
    // result stops the watcher at once.
    auto timer = std::make_unique<QTimer>();
    QTimer* raw = timer.get();
    raw->setInterval(10);
    // Shared because the lambda outlives this function and keeps its own copy of the pointer; the
    // clock itself must persist from one poll to the next.
    auto clock = std::make_shared<QElapsedTimer>();
    // Using the timer as context object as well ties the connection to it, so no answer can run
    // once the watcher is deleted.
    QObject::connect(raw, &QTimer::timeout, raw, [answer, clock] {
        // Gives null when no modal widget is open and also when the open one is of another type.
        // So a LoadDialog watcher and a QMessageBox watcher can run side by side, each leaving the
        // other's dialog alone.
        T* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!widget) {
            // Forgets the time already counted, so the 30 s limit starts afresh with the next
            // dialog instead of running from the start of the test.
            clock->invalidate();
            return;
        }
        if (!clock->isValid())
            clock->start();
        if (clock->elapsed() > 30000) {
            // T needs a meta-object for its class name here and a reject() for the next line,
            // which any QDialog subclass has.
            qWarning("%s still open after 30 s: rejected", T::staticMetaObject.className());
            widget->reject();
            return;
        }
        // This may run several times on the same dialog, so an answer should be repeatable:
        // setting a field's text and clicking a button is, adding to a counter is not.
        answer(widget);
    });
    raw->start();
    return timer;
}

// The height of a cell's vertex in the view's water mesh, indexed like the grid's layers (x + y *
// width). Callers narrow the result to float so that it has the type expectedWaterHeight returns,
// as QCOMPARE wants both sides alike.
double waterHeightShown(const CorvelleMainWindow& window, int cell)
{
    return window.view->waterMesh->vertices[cell].z;
}

// Water surface of a cell as the view should show it after a refresh.
float expectedWaterHeight(const CorvelleMainWindow& window, int cell)
{
    // The view measures heights from its lowest altitude: 0.75 m of water on ground at 4.0 with a
    // minimum of 1.0 shows at 3.75. The sum is made in double and rounded to float once, at the
    // end.
    return float(window.grid->water[cell] + window.grid->altitude[cell] - window.view->minAltitude);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure. An empty array writes 0 bytes and compares equal to its
    // size, so it succeeds and leaves an empty file.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A PNG whose header claims width x height grey pixels, with one tiny data
// chunk: a reader that trusted the header would allocate width * height bytes.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // The CRC-32 that PNG puts after every chunk, worked out bit by bit. The checksums have to be
    // right, or a reader would turn the file down for a bad checksum before the claimed size came
    // into play.
    const auto crc32 = [](const QByteArray& bytes) {
        quint32 crc = 0xFFFFFFFFu;
        for (char c : bytes) {
            // The cast keeps a byte such as 0x89 from being sign-extended, which would flip the
            // upper 24 bits of the sum as well.
            crc ^= quint8(c);
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in only when a 1 is shifted out, without a branch.
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    // PNG stores its integers with the most significant byte first. 100000 is 0x000186A0 and comes
    // out as the bytes 00 01 86 A0, whatever the byte order of the machine.
    const auto bigEndian = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i)
            b[i] = char(v >> (24 - 8 * i));
        return b;
    };
    // The length counts the data alone, while the checksum covers type and data but not the
    // length.
    const auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
    };
    // Four bytes of width, four of height and the five below make the 13 bytes that PNG requires
    // in this chunk.
    QByteArray header = bigEndian(width) + bigEndian(height);
    header += QByteArray("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    // The byte count is passed explicitly because the data holds zero bytes; without it the array
    // would end at the first one.
    const QByteArray idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat)
        + chunk("IEND", QByteArray());
}

// Share of pixels where blue stands out over red: dry ground has red = blue.
double blueShare(const QImage& picture)
{
    // The margin of 8 leaves out small differences between the channels: a pixel with red 100 and
    // blue 108 does not count, one with blue 109 does.
    int blue = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (qBlue(p) > qRed(p) + 8)
                ++blue;
        }
    // The picture must not be empty, since the pixel count is the divisor.
    return double(blue) / (picture.width() * picture.height());
}

// The picture the view last drew, read from its framebuffer without
// drawing it again (as grabFramebuffer would).
QImage lastPicture(TerrainView& view)
{
    // Widget sizes are in logical pixels and the framebuffer is in device pixels: at a ratio of 2,
    // a view 800 wide has 1600 columns to read.
    const qreal ratio = view.devicePixelRatioF();
    const int w = int(view.width() * ratio), h = int(view.height() * ratio);
    // Four bytes per pixel leave no padding at the end of a row, so the layout OpenGL writes by
    // default matches the image's own.
    QImage picture(w, h, QImage::Format_RGBA8888);
    // The read needs the view's context to be current; for a QOpenGLWidget this also binds the
    // framebuffer it draws into.
    view.makeCurrent();
    view.context()->functions()->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, picture.bits());
    view.doneCurrent();
    // OpenGL returns the bottom row first, so the picture is flipped. Dropping alpha as well lets
    // it be compared with a grabbed picture converted to the same format.
    return picture.mirrored().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, except the ones it knows by name:
// initTestCase() once at the start, init() and cleanup() around each test or data row, and
// X_data() as the table of rows for X. A new test only needs to be declared among the slots.
class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noOpenGLExitsWithWarning();
    void windowStartsAsDesigned();
    void menusTopToBottom();
    void testMenuReplacesTerrain();
    void exitEndsEventLoop();
    void closingWindowEndsEventLoop();

    void tickFlags_data();
    void tickFlags();
    void tickRainFillsInteriorOnly();
    void tickEvaporationClampsAtZero();
    void tickSmallGrids_data();
    void tickSmallGrids();
    void tickCounterSurvivesNewTerrain();
    void tickRunsPropagatorAtPanelRate();
    void displayTextureFollowsCheckBox();

    void import_data();
    void import();
    void importCancelChangesNothing();
    void importIgnoresHorizontalResolution();
    void importElevationRaster();
    void importRefusesBadRaster_data();
    void importRefusesBadRaster();
    void importTypedRasterPath();
    void importTellsOfUnreadResolutions_data();
    void importTellsOfUnreadResolutions();
    void loadWhileStoppedRepaints();
    void newScaleIsFramed();

    void endToEndRainShowsWater();

    void toolkitDialogsInFrench();
    void designTextsStayUnderTheToolkitsFrench();

private:
    void showWindow();
    // Runs one import from opening the dialog to closing it. When errorShown is given, it tells
    // whether the terrain error box appeared with exactly the expected title, text and icon.
    void runImport(const QString& terrain, const QString& z, const QString& texture,
                   bool* errorShown = nullptr);

    // Lives as long as the test object and is removed with its contents at the end. The tests
    // share it, so a file one of them adds, like wide.png, is there for those after it.
    QTemporaryDir dir;
    std::unique_ptr<CorvelleMainWindow> window;
    // This filter and the timer blocker serve one window after another; cleanup() destroys each
    // window while both still exist.
    PaintCounter paintCounter;
    RealTimerBlocker timerBlocker;
};

void TestApp::initTestCase()
{
    QVERIFY(dir.isValid());
    QImage terrain(3, 2, QImage::Format_RGB32);
    // Unequal greys make every cell recognisable after the import. The 250 sits at the end of the
    // image's second row and lands in grid cell 2, because rows are turned upside down on the way
    // in.
    const int greys[6] = {0, 10, 20, 30, 40, 250};
    for (int i = 0; i < 6; ++i)
        terrain.setPixel(i % 3, i / 3, qRgb(greys[i], greys[i], greys[i]));
    QVERIFY(terrain.save(dir.filePath("terrain.png")));
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(qRgb(100, 100, 100));
    QVERIFY(one.save(dir.filePath("one.png")));
    QImage texture(4, 4, QImage::Format_RGB32);
    texture.fill(qRgb(200, 30, 30));
    QVERIFY(texture.save(dir.filePath("texture.png")));
    QVERIFY(writeFile(dir.filePath("empty.png"), QByteArray()));

    // Files a user may well pick by mistake.
    QVERIFY(writeFile(dir.filePath("text.png"), "Ceci n'est pas une image.\n"));
    // The largest value is 63 * 4 = 252, which still fits a colour channel. The varied pattern
    // gives the compressed file some length, so that cutting it in half takes away real content.
    QImage large(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            large.setPixel(x, y, qRgb(x * 4, y * 4, (x ^ y) * 4));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(large.save(&buffer, "PNG"));
    // Half of a valid file: it starts with a proper signature and header, and its end is missing.
    QVERIFY(writeFile(dir.filePath("truncated.png"), buffer.data().left(buffer.data().size() / 2)));
    // The header claims 100000 * 100000 pixels, or 10^10 bytes at one byte each, in a file of well
    // under a hundred bytes.
    QVERIFY(writeFile(dir.filePath("huge.png"), pngClaiming(100000, 100000)));
    // A directory that carries an image's name: the path exists, but there is no file to read.
    QVERIFY(QDir(dir.path()).mkdir("folder.png"));
    QVERIFY(QFile::copy(dir.filePath("terrain.png"), dir.filePath("relief à Zürich ß.png")));
    // A named pipe with no writer: opening it for reading would wait forever.
    QCOMPARE(mkfifo(dir.filePath("pipe.png").toLocal8Bit().constData(), 0600), 0);

    // A 4 x 3 elevation raster, 5 m cells, its cell (1, 1) without data.
    TerrainGrid dem(4, 3, 0.0);
    for (int i = 0; i < 12; ++i)
        dem.altitude[std::size_t(i)] = 100.0 + i;
    // The mask is set directly rather than through markNoData, which would already lower
    // altitude[5] from 105 to 100 here. That way the 100 that importElevationRaster finds in that
    // cell must come from the import.
    dem.noData.assign(12, 0);
    dem.noData[5] = 1;
    dem.geo.present = true;
    // The steps of 5 and -5 are the cell size along columns and rows; the import tests expect
    // transform[1] to read back as 5 and both cell sizes to be 5.
    const double transform[6] = {600000, 5, 0, 5000000, 0, -5};
    std::copy(transform, transform + 6, dem.geo.transform);
    dem.geo.hasNoDataValue = true;
    dem.geo.noDataValue = -9999;
    std::string error;
    QVERIFY2(writeRaster(dir.filePath("dem.tif").toStdString(), dem, dem.altitude,
                         RasterFormat::GeoTiff, error), error.c_str());
    // The same grid with every cell void. It has no lowest valid altitude for markNoData to use,
    // so the import has to refuse it.
    dem.noData.assign(12, 1);
    QVERIFY(writeRaster(dir.filePath("void.tif").toStdString(), dem, dem.altitude,
                        RasterFormat::GeoTiff, error));
    // A well-formed text raster in every respect but its cell size of 0.
    QVERIFY(writeFile(dir.filePath("zero-cell.asc"),
                      "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0\n1 2\n3 4\n"));
}

void TestApp::init()
{
    // Each test's first dialog opens as the first of a run.
    LoadDialog::forgetLastValues();
    window = std::make_unique<CorvelleMainWindow>();
    // From here on the window's own timer no longer advances the simulation, so iterationCount
    // moves only when a test calls tick().
    window->installEventFilter(&timerBlocker);
    // The counter sits on the view and not on the window, so repaints of the panel or the menu bar
    // are not counted.
    window->view->installEventFilter(&paintCounter);
}

void TestApp::cleanup()
{
    // The window goes first; once the view is gone nothing can raise the count again before the
    // next test.
    window.reset();
    paintCounter.paints = 0;
}

// Shows the window at a fixed size and returns once it has been exposed and its first paints have
// gone through. Tests that count paints or read pixels call it first.
void TestApp::showWindow()
{
    window->resize(800, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(50);
    keepOpenGLDriverLoaded();
    // The paints caused by showing the window are dropped, so a test counts only those it causes
    // itself.
    paintCounter.paints = 0;
}

// Runs the real program as a separate process, since it is expected to end itself, which would
// take the test run with it.
void TestApp::noOpenGLExitsWithWarning()
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's minimal platform plugin offers no OpenGL, which makes the condition reproducible on a
    // machine that has it.
    env.insert("QT_QPA_PLATFORM", "minimal");
    program.setProcessEnvironment(env);
    program.start(MORVADAN_PROGRAM, {});
    // Also false if the program could not be started at all, so a wrong path fails here.
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // An exit status keeps only eight bits, so 255 is also what an exit code of -1 would look
    // like.
    QCOMPARE(program.exitCode(), 255);
    QVERIFY2(program.readAllStandardError().contains("This system has no OpenGL support. Exiting."),
             "missing warning");
}

void TestApp::windowStartsAsDesigned()
{
    QCOMPARE(window->windowTitle(), QString("Morvadan - Simulation Inondation avec MNT"));
    QCOMPARE(window->grid->width, 101);
    QCOMPARE(window->grid->height, 101);
    QCOMPARE(window->iterationCount, 0);
    QCOMPARE(window->centralWidget(), window->view);
    // The propagator holds a fraction where the panel shows a percentage: 0.25 stands for 25.
    QCOMPARE(window->propagator->rate, 0.25);

    QDockWidget* dock = window->findChild<QDockWidget*>();
    QVERIFY(dock);
    QCOMPARE(dock->windowTitle(), QString("Control"));
    QCOMPARE(window->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    QCOMPARE(dock->widget(), window->controlPanel);
    QVERIFY(dock->features().testFlag(QDockWidget::DockWidgetClosable));
    // Positions are settled only when the window is laid out on screen, so the geometry is
    // compared after this call.
    showWindow();
    QVERIFY(!dock->isFloating());
    // QRect::bottom() is top + height - 1, so a dock that directly touches the view still passes.
    QVERIFY(dock->geometry().top() >= window->view->geometry().bottom());
}

void TestApp::menusTopToBottom()
{
    // File and Test as they always were; the results' menus come after them.
    const QList<QAction*> bar = window->menuBar()->actions();
    // The size is checked before the entries are indexed: a missing menu then ends the test here
    // instead of reading past the list.
    QCOMPARE(bar.size(), 4);
    QCOMPARE(bar[0]->text(), QString("&File"));
    QCOMPARE(bar[1]->text(), QString("&Test"));
    QCOMPARE(bar[2]->text(), QString("&Simulation"));
    QCOMPARE(bar[3]->text(), QString("&Résultats"));
    const QList<QAction*> simulation = bar[2]->menu()->actions();
    QCOMPARE(simulation.size(), 8);
    QCOMPARE(simulation[0]->text(), QString("Remettre à sec"));
    QCOMPARE(simulation[1]->text(), QString("Une itération"));
    QVERIFY(simulation[2]->isSeparator());
    QCOMPARE(simulation[3]->text(), QString("Modèle physique"));
    QCOMPARE(simulation[4]->text(), QString("Conditions aux limites…"));
    QVERIFY(simulation[5]->isSeparator());
    QCOMPARE(simulation[6]->text(), QString("Enregistrer l'état…"));
    QCOMPARE(simulation[7]->text(), QString("Reprendre un état…"));

    const QList<QAction*> file = bar[0]->menu()->actions();
    QCOMPARE(file.size(), 3);
    QCOMPARE(file[0]->text(), QString("&Charger MNT"));
    // The icon text is the text without its ampersand; both are pinned because designTexts
    // collects both.
    QCOMPARE(file[0]->iconText(), QString("Charger MNT"));
    QVERIFY(file[0]->shortcut().isEmpty());
    QVERIFY(file[1]->isSeparator());
    QCOMPARE(file[2]->text(), QString("E&xit"));
    QCOMPARE(file[2]->iconText(), QString("Exit"));
    QCOMPARE(file[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    const QList<QAction*> test = bar[1]->menu()->actions();
    QCOMPARE(test.size(), 2);
    QCOMPARE(test[0]->text(), QString("Mesh Courbes Sin Sin"));
    QCOMPARE(test[1]->text(), QString("Random Montagnes / Lacs"));
    for (QAction* action : file + test)
        QVERIFY(!action->isCheckable());
}

void TestApp::testMenuReplacesTerrain()
{
    const QList<QAction*> test = window->menuBar()->actions()[1]->menu()->actions();
    // An angle that is not the starting one, so that a camera reset would show in the last checks.
    window->view->azimuth = 33.0f;
    test[0]->trigger();
    QCOMPARE(window->grid->width, 151);
    QCOMPARE(window->grid->height, 151);
    // The window owns the grid and the view only points to it, so the view has to be handed the
    // new one each time the terrain is replaced.
    QCOMPARE(window->view->grid, window->grid.get());
    QCOMPARE(window->view->terrainMesh->width, 151);
    test[1]->trigger();
    QCOMPARE(window->grid->width, 151);
    // Both test terrains are 151 cells wide, so the width cannot tell them apart. Going from the
    // initial 101 cells to 151 counts as the same scale and keeps the camera, unlike the 301 x 201
    // terrain in newScaleIsFramed.
    QCOMPARE(window->view->grid, window->grid.get());
    QCOMPARE(window->view->azimuth, 33.0f); // the camera is not reset
    QCOMPARE(window->iterationCount, 0);
}

void TestApp::exitEndsEventLoop()
{
    showWindow();
    QAction* exitAction = window->menuBar()->actions()[0]->menu()->actions()[2];
    // A timer of 0 ms fires once exec() is running. Triggering the action directly would ask a
    // loop to quit that had not started, and exec() would then never return.
    QTimer::singleShot(0, exitAction, &QAction::trigger);
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestApp::closingWindowEndsEventLoop()
{
    showWindow();
    // Queued for the same reason as in exitEndsEventLoop: the close must happen inside the running
    // loop.
    QTimer::singleShot(0, window.get(), &QWidget::close);
    QCOMPARE(QCoreApplication::exec(), 0);
}

// The first five columns are settings on the panel; the last three say what each tick should do:
// advance the counter, bring new water into the view's mesh, and repaint.
void TestApp::tickFlags_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("rain");
    QTest::addColumn<bool>("propagate");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<bool>("counts");
    QTest::addColumn<bool>("refreshes");
    QTest::addColumn<bool>("repaints");

    // Rain of 50 and propagation are set although the simulation is off, so the row shows that
    // both are ignored while it is stopped.
    QTest::newRow("off, no rotation: nothing")
        << false << 50 << true << 25 << 0 << false << false << false;
    QTest::newRow("off with rotation: turn and repaint only")
        << false << 50 << true << 25 << -7 << false << false << true;
    // With neither rain nor propagation the water cannot change, so the tick counts but leaves the
    // view alone.
    QTest::newRow("on, no rain, no propagation: counter only")
        << true << 0 << false << 25 << 0 << true << false << false;
    QTest::newRow("on, no rain, no propagation, rotation")
        << true << 0 << false << 25 << 3 << true << false << true;
    QTest::newRow("on, rain only") << true << 5 << false << 25 << 0 << true << true << true;
    // Propagation being switched on is enough to refresh and repaint; the tick does not look at
    // whether a rate of 0 moved anything.
    QTest::newRow("on, propagation at rate 0 is still a change")
        << true << 0 << true << 0 << 0 << true << true << true;
}

void TestApp::tickFlags()
{
    QFETCH(bool, running);
    QFETCH(int, rain);
    QFETCH(bool, propagate);
    QFETCH(int, rate);
    QFETCH(int, rotation);
    QFETCH(bool, counts);
    QFETCH(bool, refreshes);
    QFETCH(bool, repaints);

    showWindow();
    ControlBase* panel = window->controlPanel;
    panel->simButton->setChecked(running);
    panel->sliderPluie->setValue(rain);
    panel->checkBoxActif->setChecked(propagate);
    panel->spinBoxTaux->setValue(rate);
    panel->spinBoxAutoRotation->setValue(rotation);
    // Water the view does not know about yet: a refresh shows it.
    const int centre = 50 + 50 * 101;
    window->grid->water[centre] = 0.75;
    // Read after the grid was changed but before any tick, so it is still the height without the
    // 0.75 m. Rows that should not refresh must still show this value at the end.
    const float stale = window->view->waterMesh->vertices[centre].z;
    paintCounter.paints = 0;

    const int ticks = 4;
    tickFramed(*window, ticks);

    QCOMPARE(window->iterationCount, counts ? ticks : 0);
    QCOMPARE(int(panel->lCDNumberIter->value()), counts ? ticks : 0);
    // The angle is a plain sum, not wrapped into 0 to 360: four ticks at -7 give -28.
    QCOMPARE(window->view->azimuth, float(rotation * ticks));
    QCOMPARE(paintCounter.paints, repaints ? ticks : 0);
    // The expected height is worked out after the ticks, so rain or flow during them is included
    // on both sides.
    if (refreshes)
        QCOMPARE(float(waterHeightShown(*window, centre)), expectedWaterHeight(*window, centre));
    else
        QCOMPARE(float(waterHeightShown(*window, centre)), stale);
    // Stopped means untouched: the rain of 50 in those rows must not have reached the cell.
    if (!running)
        QCOMPARE(window->grid->water[centre], 0.75);
}

void TestApp::tickRainFillsInteriorOnly()
{
    ControlBase* panel = window->controlPanel;
    panel->simButton->setChecked(true);
    // With propagation on, water would run between cells and the depths would no longer be
    // uniform.
    panel->checkBoxActif->setChecked(false);
    panel->sliderPluie->setValue(5);
    // One slider unit is 0.00001 m per tick, so 5 units over 100 ticks give the 0.005 m expected
    // below.
    tick(*window, 100);
    const TerrainGrid& grid = *window->grid;
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x) {
            const double w = grid.water[x + y * grid.width];
            const bool border = x == 0 || y == 0 || x == grid.width - 1 || y == grid.height - 1;
            // Border cells must hold exactly 0.0. Interior cells carry the rounding of a hundred
            // additions, hence a small tolerance instead of equality.
            if (border)
                QCOMPARE(w, 0.0);
            else
                QVERIFY2(std::abs(w - 0.005) < 1e-15, qPrintable(QString::number(w, 'g', 17)));
        }
}

void TestApp::tickEvaporationClampsAtZero()
{
    showWindow();
    ControlBase* panel = window->controlPanel;
    panel->simButton->setChecked(true);
    panel->checkBoxActif->setChecked(false);
    // At 0.00001 m per unit this takes 0.002 m per tick: the 0.003 m set below become 0.001 and
    // then 0.0.
    panel->sliderPluie->setValue(-200);
    window->grid->water[5 + 5 * 101] = 0.003; // two ticks of evaporation leave 0.0, not -0.001
    paintCounter.paints = 0;
    tickFramed(*window, 3);
    // Covers the cells that were dry from the start as well, which must not go negative either.
    for (double w : window->grid->water)
        QCOMPARE(w, 0.0);
    // The last tick finds the grid already dry, and evaporation still counts as a change that
    // repaints.
    QCOMPARE(paintCounter.paints, 3);
    QCOMPARE(float(waterHeightShown(*window, 5 + 5 * 101)),
             expectedWaterHeight(*window, 5 + 5 * 101));
}

// In each of these sizes at least one side is 1 or 2 cells, so every cell is on the border and
// there is no interior for the rain to fall on.
void TestApp::tickSmallGrids_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("1x1") << 1 << 1;
    QTest::newRow("1x7") << 1 << 7;
    QTest::newRow("7x1") << 7 << 1;
    QTest::newRow("2x7") << 2 << 7;
    QTest::newRow("7x2") << 7 << 2;
    QTest::newRow("2x2") << 2 << 2;
}

void TestApp::tickSmallGrids()
{
    QFETCH(int, width);
    QFETCH(int, height);
    showWindow();
    // The assignment destroys the old grid while the view still points to it, so setGrid must
    // follow before anything is drawn or ticked.
    window->grid = std::make_unique<TerrainGrid>(width, height, 1.0);
    window->view->setGrid(window->grid.get());
    ControlBase* panel = window->controlPanel;
    panel->simButton->setChecked(true);
    panel->sliderPluie->setValue(200);
    paintCounter.paints = 0;
    tickFramed(*window, 3);
    // Even the strongest rain used in these tests leaves no water, since it skips border cells.
    for (double w : window->grid->water)
        QCOMPARE(w, 0.0);
    QCOMPARE(paintCounter.paints, 3);
    QCOMPARE(window->iterationCount, 3);
}

void TestApp::tickCounterSurvivesNewTerrain()
{
    window->controlPanel->simButton->setChecked(true);
    tick(*window, 2);
    // Calls the menu's slot directly. The counter belongs to the window and not to the grid, so 2
    // + 1 + 2 ticks over three terrains add up to 5.
    window->slotTestRandom();
    QCOMPARE(window->iterationCount, 2);
    tick(*window);
    window->slotTestSin();
    tick(*window, 2);
    QCOMPARE(window->iterationCount, 5);
    QCOMPARE(int(window->controlPanel->lCDNumberIter->value()), 5);
    // The next tick works on the new, dry grid of the new size.
    QCOMPARE(window->grid->width, 151);
    // Once stopped, further ticks leave the counter at 5.
    window->controlPanel->simButton->setChecked(false);
    tick(*window, 3);
    QCOMPARE(window->iterationCount, 5);
}

void TestApp::tickRunsPropagatorAtPanelRate()
{
    // The tick sets the rate from the panel before every step.
    ControlBase* panel = window->controlPanel;
    panel->simButton->setChecked(true);
    panel->spinBoxTaux->setValue(100);
    window->grid->water[50 + 50 * 101] = 1.0;
    // Rain stays at its starting value in this test; any rain or evaporation would change the
    // total and spoil the comparison below.
    const double before = totalWater(*window->grid);
    tick(*window);
    QCOMPARE(window->propagator->rate, 1.0);
    // Strictly less, so water has really left the cell, while the next line checks that it only
    // moved: the total may differ by rounding alone.
    QVERIFY(window->grid->water[50 + 50 * 101] < 1.0);
    QVERIFY(std::abs(totalWater(*window->grid) - before) < 1e-12);
    panel->spinBoxTaux->setValue(7);
    tick(*window);
    // 7 percent has no exact binary value; QCOMPARE's tolerance for doubles absorbs a last-digit
    // difference in how it was computed.
    QCOMPARE(window->propagator->rate, 0.07);
}

void TestApp::displayTextureFollowsCheckBox()
{
    showWindow();
    QCheckBox* box = window->controlPanel->checkBoxTexture;
    // Changing the box from code is enough: its signal reaches the window, which passes the state
    // on to the view.
    box->setChecked(true);
    QVERIFY(window->view->textureShown);
    box->setChecked(false);
    QVERIFY(!window->view->textureShown);
    box->setChecked(true);
    window->slotDisplayTexture(0); // the argument is not what counts
    QVERIFY(window->view->textureShown);
}

// Both watchers must exist before slotLoadMnt(), which returns only when its dialogs are closed.
// They are destroyed on return, so they cannot answer a dialog opened later by the same test.
void TestApp::runImport(const QString& terrain, const QString& z, const QString& texture,
                        bool* errorShown)
{
    auto fillDialog = whenModal<LoadDialog>([=](LoadDialog* dialog) {
        dialog->fileMntEdit->setText(terrain);
        dialog->resZEdit->setText(z);
        dialog->textureEdit->setText(texture);
        dialog->okButton->click();
    });
    bool shown = false;
    auto closeError = whenModal<QMessageBox>([&shown](QMessageBox* box) {
        // A box with another title, text or icon sets this to false but is still closed, so an
        // unexpected message makes the test fail instead of hanging it.
        shown = box->windowTitle() == "Chargement Terrain"
            && box->text() == "Erreur ouverture image MNT" && box->icon() == QMessageBox::Critical;
        box->accept();
    });
    window->slotLoadMnt();
    if (errorShown)
        *errorShown = shown;
}

void TestApp::import_data()
{
    QTest::addColumn<QString>("terrain");
    QTest::addColumn<QString>("z");
    QTest::addColumn<QString>("texture");
    QTest::addColumn<bool>("boxCheckedBefore");
    QTest::addColumn<bool>("error");
    // A float, as the imported altitudes are multiplied by the resolution in float precision
    // widened to double; the checks repeat that widening.
    QTest::addColumn<float>("expectedZ");
    QTest::addColumn<bool>("textureReplaced");

    QTest::newRow("terrain and texture") << "terrain.png" << "0.1" << "texture.png" << false
                                         << false << 0.1f << true;
    QTest::newRow("empty texture field keeps texture and box")
        << "terrain.png" << "0.1" << "" << true << false << 0.1f << false;
    QTest::newRow("decimal comma") << "terrain.png" << "0,5" << "" << false << false << 0.5f
                                   << false;
    QTest::newRow("letters give a flat terrain")
        << "terrain.png" << "abc" << "" << false << false << 0.0f << false;
    QTest::newRow("negative resolution") << "terrain.png" << "-2" << "" << false << false << -2.0f
                                         << false;
    // Text that parses as a number but cannot scale a terrain is treated like letters: the import
    // goes through with a factor of 0.
    QTest::newRow("nan") << "terrain.png" << "nan" << "" << false << false << 0.0f << false;
    QTest::newRow("inf") << "terrain.png" << "inf" << "" << false << false << 0.0f << false;
    QTest::newRow("1e39") << "terrain.png" << "1e39" << "" << false << false << 0.0f << false;
    // 1e38 itself fits a float, whose largest value is about 3.4e38, but a grey of 250 times it
    // does not; 1e39 in the row above does not fit at all.
    QTest::newRow("1e38") << "terrain.png" << "1e38" << "" << false << false << 0.0f << false;
    QTest::newRow("1x1 image") << "one.png" << "1" << "" << false << false << 1.0f << false;
    QTest::newRow("missing terrain with valid texture")
        << "missing.png" << "0.1" << "texture.png" << false << true << 0.0f << false;
    QTest::newRow("empty terrain path") << "" << "0.1" << "texture.png" << true << true << 0.0f
                                        << false;
    QTest::newRow("path with spaces and accents")
        << "relief à Zürich ß.png" << "0.1" << "texture.png" << false << false << 0.1f << true;
    // Each file is tried in both places. As a terrain it stops the import with the error box; as a
    // texture it is passed over, the terrain still loads, and the earlier texture and the box stay
    // as they were.
    for (const char* hostile :
         {"empty.png", "text.png", "truncated.png", "huge.png", "folder.png", "pipe.png"}) {
        QTest::addRow("terrain %s", hostile)
            << hostile << "0.1" << "texture.png" << true << true << 0.0f << false;
        QTest::addRow("texture %s", hostile)
            << "terrain.png" << "0.1" << hostile << true << false << 0.1f << false;
    }
}

void TestApp::import()
{
    QFETCH(QString, terrain);
    QFETCH(QString, z);
    QFETCH(QString, texture);
    QFETCH(bool, boxCheckedBefore);
    QFETCH(bool, error);
    QFETCH(float, expectedZ);
    QFETCH(bool, textureReplaced);

    showWindow();
    // A texture is in place beforehand, so that keeping it can be told apart from having none.
    QImage earlier(2, 2, QImage::Format_RGB32);
    earlier.fill(Qt::green);
    window->view->setTexture(earlier);
    // Read back from the view instead of using the image above, so the comparison holds even if
    // the view stores it in another form.
    const QImage textureBefore = window->view->texture;
    window->controlPanel->checkBoxTexture->setChecked(boxCheckedBefore);
    const TerrainGrid* gridBefore = window->grid.get();
    window->controlPanel->simButton->setChecked(true);
    // Two ticks make the counter non-zero, so an import that reset it would be noticed.
    tick(*window, 2);

    bool errorShown = false;
    // An empty name stays empty; joined to the directory it would become the directory's own path,
    // which is a different case.
    runImport(terrain.isEmpty() ? QString() : dir.filePath(terrain), z,
              texture.isEmpty() ? QString() : dir.filePath(texture), &errorShown);

    QCOMPARE(errorShown, error);
    QCOMPARE(window->iterationCount, 2);
    // After a refused terrain nothing may change, not even the texture, although some of these
    // rows supply a valid one.
    if (error) {
        QCOMPARE(window->grid.get(), gridBefore);
        QCOMPARE(window->grid->width, 101);
        QCOMPARE(window->view->texture, textureBefore);
        QCOMPARE(window->controlPanel->checkBoxTexture->isChecked(), boxCheckedBefore);
        return;
    }
    const TerrainGrid& grid = *window->grid;
    QCOMPARE(window->view->grid, &grid);
    if (terrain != "one.png") {
        QCOMPARE(grid.width, 3);
        QCOMPARE(grid.height, 2);
        // Image row 0 (greys 0, 10, 20) becomes grid row 1.
        const int greys[6] = {30, 40, 250, 0, 10, 20};
        // The factor is the float widened to double: 0.1f is about 0.1000000015, so 250 becomes
        // about 25.0000004. A comparison with 25.0 would fail, as QCOMPARE is stricter than that
        // for doubles.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(grid.altitude[i], greys[i] * double(expectedZ));
    } else {
        QCOMPARE(grid.width, 1);
        QCOMPARE(grid.altitude[0], 100 * double(expectedZ));
    }
    for (double w : grid.water)
        QCOMPARE(w, 0.0);
    QCOMPARE(window->view->texture != textureBefore, textureReplaced);
    // Loading a texture ticks the box; without a new one the box keeps the state it had.
    const bool boxAfter = textureReplaced || boxCheckedBefore;
    QCOMPARE(window->controlPanel->checkBoxTexture->isChecked(), boxAfter);
    QCOMPARE(window->view->textureShown, boxAfter);
    // The simulation goes on, on the new terrain.
    tick(*window);
    QCOMPARE(window->iterationCount, 3);
}

void TestApp::importCancelChangesNothing()
{
    showWindow();
    const TerrainGrid* before = window->grid.get();
    auto cancel = whenModal<LoadDialog>([this](LoadDialog* dialog) {
        // Both fields name files that would load, so only the click on Cancel can explain that
        // nothing changed.
        dialog->fileMntEdit->setText(dir.filePath("terrain.png"));
        dialog->textureEdit->setText(dir.filePath("texture.png"));
        dialog->cancelButton->click();
    });
    window->slotLoadMnt();
    QCOMPARE(window->grid.get(), before);
    QVERIFY(window->view->texture.isNull());
    QVERIFY(!window->controlPanel->checkBoxTexture->isChecked());
    QVERIFY(!QApplication::activeModalWidget());
}

void TestApp::importIgnoresHorizontalResolution()
{
    showWindow();
    auto fill = whenModal<LoadDialog>([this](LoadDialog* dialog) {
        dialog->fileMntEdit->setText(dir.filePath("terrain.png"));
        dialog->resXYEdit->setText("25");
        dialog->okButton->click();
    });
    window->slotLoadMnt();
    QCOMPARE(window->grid->spacing, 1.0f);
    // The Z field is not filled in, so this also pins the value a fresh dialog starts with, 0.1.
    // It relies on init() having made the dialog forget earlier entries.
    QCOMPARE(window->grid->altitude[2], 250 * double(0.1f));
}

// Elevations come in unscaled with Z = 1; the cell without data is marked,
// gets no rain and drains what flows onto it.
void TestApp::importElevationRaster()
{
    showWindow();
    runImport(dir.filePath("dem.tif"), "1", QString());
    const TerrainGrid& grid = *window->grid;
    QCOMPARE(grid.width, 4);
    QCOMPARE(grid.altitude[0], 100.0);
    QCOMPARE(grid.altitude[11], 111.0);
    QVERIFY(grid.isNoData(5));
    QCOMPARE(grid.altitude[5], 100.0); // the lowest valid altitude
    QVERIFY(grid.geo.present);
    // The column step written in initTestCase() comes back from the file.
    QCOMPARE(grid.geo.transform[1], 5.0);
    // The four quads around the cell without data (strips 0 and 1, quad
    // rows 0 and 1) are left out of the strips.
    QCOMPARE(window->view->drawArrays().blockedRows, std::vector<int>({0, 1, 0, 1}));
    // Strip s owns the entries from offset s up to offset s + 1: strip 0 has 0 to 2, strip 1 has 2
    // to 4, and strip 2 has 4 to 4, so none. Four columns of cells make three strips.
    QCOMPARE(window->view->drawArrays().blockedOffsets, std::vector<int>({0, 2, 4, 4}));

    window->controlPanel->sliderPluie->setValue(200);
    window->controlPanel->simButton->setChecked(true);
    // A 4 x 3 grid has two interior cells, 5 and 6. Cell 5 has no data and gets no rain, so all
    // the water falls on cell 6, at 106 m, and can run down to cell 5, which lies at 100 m.
    tick(*window, 20);
    QCOMPARE(window->grid->water[5], 0.0);
    QVERIFY(window->grid->water[6] > 0.0);
    // Water that reached the cell without data is booked as outflow instead of staying in the
    // grid.
    QVERIFY(window->driver.budget.outflow > 0.0);
    const BudgetRecord& last = window->driver.history.back();
    // The error allowed is relative to all the rain fallen so far, so it does not depend on how
    // long the run was.
    QVERIFY(std::abs(last.balanceError) <= 1e-12 * window->driver.budget.rain);
}

void TestApp::importRefusesBadRaster_data()
{
    QTest::addColumn<QString>("file");
    // A fragment that must occur in the message, so the rest of the wording can change without
    // breaking the test.
    QTest::addColumn<QString>("reason");
    QTest::newRow("every cell without data") << "void.tif" << "aucune cellule";
    QTest::newRow("zero cell size") << "zero-cell.asc" << "nulle";
}

void TestApp::importRefusesBadRaster()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    showWindow();
    const TerrainGrid* before = window->grid.get();
    QString told;
    auto fill = whenModal<LoadDialog>([&](LoadDialog* dialog) {
        dialog->fileMntEdit->setText(dir.filePath(file));
        dialog->resZEdit->setText("1");
        // The texture is a valid one, so the checks at the end show that a refused raster also
        // keeps its texture out.
        dialog->textureEdit->setText(dir.filePath("texture.png"));
        dialog->okButton->click();
    });
    auto close = whenModal<QMessageBox>([&](QMessageBox* box) {
        // Any other box leaves the text empty, and the check for the reason then fails.
        if (box->windowTitle() == "Chargement Terrain" && box->icon() == QMessageBox::Critical)
            told = box->text();
        box->accept();
    });
    window->slotLoadMnt();
    QVERIFY2(told.contains(reason), qPrintable(told));
    QCOMPARE(window->grid.get(), before);
    QVERIFY(window->view->texture.isNull());
    QVERIFY(!window->controlPanel->checkBoxTexture->isChecked());
}

// The path of an elevation raster typed rather than chosen brings its
// elevations in metres, unscaled, as a chosen one does.
void TestApp::importTypedRasterPath()
{
    showWindow();
    auto fill = whenModal<LoadDialog>([this](LoadDialog* dialog) {
        // Typed, and never left for another field before OK.
        QTest::keyClicks(dialog->fileMntEdit, dir.filePath("dem.tif"));
        // Typed keys raise the field's edit signals, which setText would not, and a click made
        // from code does not move the focus. The dialog therefore has to recognise the raster
        // without the field being left. With the usual factor of 0.1 the first altitude would be
        // 10 and not 100.
        dialog->okButton->click();
    });
    window->slotLoadMnt();
    QTRY_COMPARE(window->grid->width, 4);
    QCOMPARE(window->grid->altitude[0], 100.0);
    QCOMPARE(window->grid->altitude[11], 111.0);
    QCOMPARE(window->statusBar()->currentMessage(), QString());
}

void TestApp::importTellsOfUnreadResolutions_data()
{
    QTest::addColumn<QString>("terrain");
    QTest::addColumn<QString>("z");
    QTest::addColumn<QString>("xy");
    QTest::addColumn<double>("expectedZ");
    QTest::addColumn<double>("expectedCellSize");
    QTest::addColumn<QStringList>("told");

    // The %1 is filled in per row with the text as typed, which the message must quote back.
    const QString zTold = QString::fromUtf8("Résolution Z « %1 » illisible");
    const QString xyTold = QString::fromUtf8("Résolution (X, Y) « %1 » illisible");
    QTest::newRow("both read") << "terrain.png" << "0.5" << "2" << 0.5 << 2.0 << QStringList();
    // Gives the same flat terrain as letters do, but without a message: what counts is whether the
    // text could be read, not the result.
    QTest::newRow("zero Z is a number") << "terrain.png" << "0" << "1" << 0.0 << 1.0
                                        << QStringList();
    QTest::newRow("letters in Z") << "terrain.png" << "abc" << "1" << 0.0 << 1.0
                                  << QStringList{zTold.arg("abc")};
    QTest::newRow("empty Z") << "terrain.png" << "" << "1" << 0.0 << 1.0
                             << QStringList{zTold.arg("")};
    QTest::newRow("Z too large to draw") << "terrain.png" << "1e38" << "1" << 0.0 << 1.0
                                         << QStringList{zTold.arg("1e38")};
    // Zero is a valid height factor but not a valid cell size, so here it is reported and the size
    // falls back to 1 m.
    QTest::newRow("zero cell size") << "terrain.png" << "0.5" << "0" << 0.5 << 1.0
                                    << QStringList{xyTold.arg("0")};
    QTest::newRow("letters in both") << "terrain.png" << "z" << "xy" << 0.0 << 1.0
                                     << QStringList{zTold.arg("z"), xyTold.arg("xy")};
    // A georeferenced raster keeps its own 5 m cells: the field is not read.
    QTest::newRow("raster ignores cell size") << "dem.tif" << "1" << "abc" << 1.0 << 5.0
                                              << QStringList();
}

// A resolution typed as something that cannot be read still imports (a flat
// terrain, 1 m cells) but the status bar says so.
void TestApp::importTellsOfUnreadResolutions()
{
    QFETCH(QString, terrain);
    QFETCH(QString, z);
    QFETCH(QString, xy);
    QFETCH(double, expectedZ);
    QFETCH(double, expectedCellSize);
    QFETCH(QStringList, told);

    showWindow();
    auto fill = whenModal<LoadDialog>([&](LoadDialog* dialog) {
        dialog->fileMntEdit->setText(dir.filePath(terrain));
        dialog->resZEdit->setText(z);
        dialog->resXYEdit->setText(xy);
        dialog->okButton->click();
    });
    window->slotLoadMnt();
    const TerrainGrid& grid = *window->grid;
    QCOMPARE(grid.width, terrain == "dem.tif" ? 4 : 3);
    // terrain.png's last grey is 250, in grid cell 2; dem.tif's first cell is 100 m.
    if (terrain == "dem.tif")
        QCOMPARE(grid.altitude[0], 100.0 * expectedZ);
    else
        QCOMPARE(grid.altitude[2], 250.0 * double(float(expectedZ)));
    // The typed size ends up in these two fields, used for volumes and areas, and not in spacing,
    // which importIgnoresHorizontalResolution expects to stay at 1.
    QCOMPARE(grid.cellSizeX, expectedCellSize);
    QCOMPARE(grid.cellSizeY, expectedCellSize);
    const QString message = window->statusBar()->currentMessage();
    if (told.isEmpty())
        QCOMPARE(message, QString());
    // With two unreadable fields both parts must be in the same message; the second must not
    // replace the first.
    for (const QString& part : told)
        QVERIFY2(message.contains(part), qPrintable(message));
}

// A terrain loaded while the simulation is stopped shows at once, with no
// click or drag in the view to bring it: what the view last drew is the new
// terrain's picture.
void TestApp::loadWhileStoppedRepaints()
{
    showWindow();
    QVERIFY(!window->controlPanel->simButton->isChecked());
    const QImage before = lastPicture(*window->view);
    // A centre that is not black proves the old terrain had been drawn. Otherwise the first paint
    // of all could pass for the repaint this test looks for.
    QVERIFY(before.pixel(before.width() / 2, before.height() / 2) != qRgb(0, 0, 0));
    window->openTerrain(dir.filePath("terrain.png"), "0.1", QString());
    QCOMPARE(window->grid->width, 3);
    // Keeps running the event loop until the picture changes or the time is up, as the repaint may
    // arrive a little later.
    QTRY_VERIFY(lastPicture(*window->view) != before);
    // Must be read before grabFramebuffer, which draws again and would hide a view that had not
    // repainted by itself.
    const QImage shown = lastPicture(*window->view);
    QCOMPARE(shown, window->view->grabFramebuffer().convertToFormat(QImage::Format_RGB32));
}

// A terrain of another scale starts with the start-up camera at its own
// framing distance; one of the same scale keeps the camera as it was.
void TestApp::newScaleIsFramed()
{
    QImage wide(301, 201, QImage::Format_RGB32);
    wide.fill(qRgb(40, 40, 40));
    QVERIFY(wide.save(dir.filePath("wide.png")));
    TerrainView* view = window->view;
    // All three differ from the start-up values 0, 30 and 0, so each check below can only pass
    // after a reset.
    view->azimuth = 33.0f;
    view->elevation = 60.0f;
    view->panX = 5.0f;
    window->openTerrain(dir.filePath("wide.png"), "0.1", QString());
    QCOMPARE(window->grid->width, 301);
    QCOMPARE(view->azimuth, 0.0f);
    QCOMPARE(view->elevation, 30.0f);
    QCOMPARE(view->panX, 0.0f);
    QCOMPARE(view->panY, 0.0f);
    QCOMPARE(view->distance, TerrainView::framingDistance(301, 201, 1.0f));
    // The same file with another Z factor: the heights change but the scale does not, so this
    // angle has to survive.
    view->azimuth = 12.0f;
    window->openTerrain(dir.filePath("wide.png"), "0.2", QString());
    QCOMPARE(view->azimuth, 12.0f);
    // The start-up terrain's scale again: the start-up camera, to the bit.
    window->slotTestSin();
    QCOMPARE(view->azimuth, 0.0f);
    // A fixed distance for terrains of the start-up scale, where the wide one took its own from
    // framingDistance.
    QCOMPARE(view->distance, 100.0f);
}

void TestApp::endToEndRainShowsWater()
{
    // The real window and the real timer, driven as a user would.
    window->removeEventFilter(&timerBlocker);
    showWindow();
    ControlBase* panel = window->controlPanel;
    window->view->updateGL();
    const QImage dry = window->view->grabFramebuffer();
    // The dry picture gives the baseline, without which the share of blue after the rain would
    // prove nothing.
    QVERIFY(blueShare(dry) < 0.01);

    panel->spinBoxPluie->setFocus();
    // The typed digits replace the selected value instead of being added to it.
    panel->spinBoxPluie->selectAll();
    QTest::keyClicks(panel->spinBoxPluie, "200");
    QTest::keyClick(panel->spinBoxPluie, Qt::Key_Return);
    // The slider follows the number box; the earlier tests set the rain through the slider.
    QCOMPARE(panel->sliderPluie->value(), 200);
    QTest::mouseClick(panel->simButton, Qt::LeftButton);
    QVERIFY(panel->simButton->isChecked());

    // 40 iterations at 200 units put 200 * 0.00001 * 40 = 0.08 m of rain on each interior cell,
    // before any flow.
    QTRY_VERIFY_WITH_TIMEOUT(window->iterationCount >= 40, 20000);
    QTest::mouseClick(panel->simButton, Qt::LeftButton);
    // Read after the stopping click, since the timer may have counted past 40 by then.
    const int counted = window->iterationCount;
    QCOMPARE(int(panel->lCDNumberIter->value()), counted);
    QVERIFY(paintCounter.paints > 0);

    const QImage wet = window->view->grabFramebuffer();
    QVERIFY2(blueShare(wet) > 0.2, qPrintable(QString::number(blueShare(wet))));
    // The terrain is still drawn: not a blank frame.
    QVERIFY(wet.pixel(wet.width() / 2, wet.height() / 2) != qRgb(0, 0, 0));
    // Time passes with the real timer still in place, so an unchanged count shows that the click
    // really stopped the simulation.
    QTest::qWait(100);
    QCOMPARE(window->iterationCount, counted);
}

// With the toolkit's translations installed, its own dialogs and standard
// buttons read French.
void TestApp::toolkitDialogsInFrench()
{
    QTranslator french;
    if (!loadToolkitFrench(french))
        QSKIP("the toolkit's French (qt6-translations-l10n) is not installed");
    QVERIFY(QCoreApplication::installTranslator(&french));
    // Runs at every way out, including a failed check that returns early; otherwise later tests
    // would run in French. The translator is declared first, so it is still alive when the guard
    // removes it.
    const auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&french); });
    // Built after the translator is installed, so that its buttons get their texts in French.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Morvadan"), QStringLiteral("?"),
                    QMessageBox::Save | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("Annuler"));
    QCOMPARE(box.button(QMessageBox::Save)->text(), QString("Enregistrer"));
    QFileDialog chooser(nullptr, QStringLiteral("Charger"));
    // The labels and buttons looked up below exist only in Qt's own dialog; a native one has no
    // such child widgets.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    QCOMPARE(chooser.findChild<QLabel*>("lookInLabel")->text(), QString("Voir dans :"));
    const auto* buttons = chooser.findChild<QDialogButtonBox*>("buttonBox");
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QString("&Ouvrir"));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QString("Annuler"));
}

// The program's own texts are in contexts the toolkit's French does not
// hold: a window made under it, and one that was open when it came (and
// read its texts again), read as before, English words and all.
void TestApp::designTextsStayUnderTheToolkitsFrench()
{
    QTranslator french;
    if (!loadToolkitFrench(french))
        QSKIP("the toolkit's French (qt6-translations-l10n) is not installed");
    // Taken before the translator is installed, from a window and a dialog that stay open
    // throughout.
    const QStringList before = designTexts(*window);
    LoadDialog plainDialog;
    const QStringList dialogBefore = designTexts(plainDialog);
    // A few known texts must be in the lists, so that the comparisons below cannot succeed on
    // lists that are empty or miss the menus.
    QVERIFY(before.contains("&File") && before.contains("E&xit") && before.contains("Control")
            && before.contains("Random Montagnes / Lacs") && before.contains("Ctrl+Q"));
    QVERIFY(dialogBefore.contains("&Cancel"));

    QVERIFY(QCoreApplication::installTranslator(&french));
    const auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&french); });
    // Installing a translator tells open widgets through posted events; they are delivered here,
    // so the window has read its texts again before it is compared.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(designTexts(*window), before);
    // A second window next to the first, built while French is active: it covers texts read at
    // construction, where the first covers texts read again.
    CorvelleMainWindow made;
    QCOMPARE(designTexts(made), before);
    LoadDialog dialog;
    QCOMPARE(designTexts(dialog), dialogBefore);
    // The toolkit's own text beside them is French, so the translator is live.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Annuler"));
}

// Supplies main() with a QApplication and runs the slots. The generated code has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestApp)
#include "tst_app.moc"
