#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"
#include "view/terrainview.h"
#include "common/gldriver.h"
#include "common/viewprojection.h"

#include <QLineEdit>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QVBoxLayout>
#include <QtTest>


#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Counts the paints, so that tests can see what repaints and what does not.
class CountingView : public TerrainView
{
public:
    using TerrainView::TerrainView;

    int paints = 0;

    void callResizeGL(int w, int h)
    {
        makeCurrent();
        resizeGL(w, h);
        doneCurrent();
    }

protected:
    void paintGL() override
    {
        ++paints;
        TerrainView::paintGL();
    }
};

struct Camera {
    float azimuth;
    float elevation;
    float panX;
    float panY;
    float distance;
};

Camera cameraOf(const TerrainView& view)
{
    return {view.azimuth, view.elevation, view.panX, view.panY, view.distance};
}

void setCamera(TerrainView& view, const Camera& c)
{
    view.azimuth = c.azimuth;
    view.elevation = c.elevation;
    view.panX = c.panX;
    view.panY = c.panY;
    view.distance = c.distance;
}

void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void press(QWidget* widget, QPoint pos, Qt::MouseButton button)
{
    sendMouse(widget, QEvent::MouseButtonPress, pos, button, button);
}

void move(QWidget* widget, QPoint pos, Qt::MouseButtons buttons)
{
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

// The toolkit composes a window at most about once a frame and turns a
// repaint() that comes sooner into a deferred update; waiting until the view
// has not painted for a few frames lets the next repaint paint at once. On a
// loaded machine a deferred paint can land late in the wait, so one wait of
// fixed length is not enough.
void letFramePass(const CountingView& view)
{
    for (int tries = 0; tries < 40; ++tries) {
        const int paints = view.paints;
        QTest::qWait(50);
        if (view.paints == paints)
            return;
    }
}

// Waits for the paints that a deferred repaint brings; none must come late
// where none is expected.
void verifyPaints(const CountingView& view, int expected)
{
    if (expected == view.paints)
        letFramePass(view);
    QTRY_COMPARE(view.paints, expected);
}

void sendKey(QWidget* widget, QEvent::Type type, int key)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Pixel of the model point (x, y, z) when looking straight down (elevation
// 90, azimuth 0, no pan): the frustum has near plane 4 and half-height 1, so
// the point is at 4 x / (aspect (distance - z)) in normalised coordinates.
QPoint screenPoint(const TerrainView& view, double x, double y, double z)
{
    const double w = view.width();
    const double h = view.height();
    const double depth = view.distance - z;
    const double ndcX = 4.0 * x / ((w / h) * depth);
    const double ndcY = 4.0 * y / depth;
    return QPoint(int((ndcX + 1.0) * 0.5 * w), int((1.0 - ndcY) * 0.5 * h));
}

// Pixel of the point (i, j) in grid cells of the view's current grid at height z.
QRgb cellPixel(TerrainView& view, const QImage& picture, double i, double j, double z = 0.0)
{
    const TerrainGrid& g = *view.grid;
    return picture.pixel(screenPoint(view, i - g.width / 2, j - g.height / 2, z));
}

QImage solidImage(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray text(QRgb p)
{
    return QByteArray::number(qRed(p)) + " " + QByteArray::number(qGreen(p)) + " "
           + QByteArray::number(qBlue(p));
}

bool close(int a, int b, int tolerance)
{
    return std::abs(a - b) <= tolerance;
}

// How far a picture is from a reference of the same size: the mean of the
// absolute differences of all red, green and blue values, and the share of
// pixels where one of them differs by more than 16.
struct PictureDifference {
    double mean = 0.0;
    double share = 0.0;
};

PictureDifference difference(const QImage& a, const QImage& b)
{
    PictureDifference d;
    double sum = 0.0;
    long long off = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int dr = std::abs(qRed(p) - qRed(q));
            const int dg = std::abs(qGreen(p) - qGreen(q));
            const int db = std::abs(qBlue(p) - qBlue(q));
            sum += dr + dg + db;
            if (std::max(dr, std::max(dg, db)) > 16)
                ++off;
        }
    }
    const double pixels = double(a.width()) * a.height();
    d.mean = sum / (3.0 * pixels);
    d.share = double(off) / pixels;
    return d;
}

// Pixels left at the clear colour in a picture but not in its reference.
long long newBackgroundPixels(const QImage& picture, const QImage& reference)
{
    long long n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            n += (picture.pixel(x, y) & 0xffffffu) == 0u
                 && (reference.pixel(x, y) & 0xffffffu) != 0u;
    return n;
}

// A 21 x 21 sine terrain with a pond, a puddle and some deep water.
std::unique_ptr<TerrainGrid> wetSineTerrain()
{
    auto grid = makeSineTerrain(21, 21, [] { return 16384; });
    for (int j = 3; j < 9; ++j)
        for (int i = 4; i < 12; ++i)
            grid->water[i + j * 21] = 0.1 * (i - 3);
    grid->water[15 + 15 * 21] = 2.0;
    grid->water[16 + 15 * 21] = 0.5;
    return grid;
}

} // namespace

class TestTerrainView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initialState();
    void setGridKeepsCameraAndTexture();
    void refreshWaterMovesOnlyWaterHeights();
    void addRotationNeverWraps();
    void frustum();
    void framingMatchesStartUp_data();
    void framingMatchesStartUp();
    void zeroHeightResize();

    void dryTerrainShowsAltitudeRamp();
    void flatTerrainDrawsRampFoot();
    void waterOpacityFollowsDepth();
    void textureDrapesGround();
    void textureWithoutImageIsLitGrey();
    void textureLargerThanImplementationLimit();
    void textureSetBeforeFirstShow();
    void textureLeavesUntexturedPictureAlone();
    void degenerateGrids_data();
    void degenerateGrids();
    void arraysMatchImmediateMode_data();
    void arraysMatchImmediateMode();
    void cellsWithoutDataNotDrawn();
    void levelOfDetailKeepsLargeCellsExact_data();
    void levelOfDetailKeepsLargeCellsExact();
    void levelOfDetailFromAfar();
    void waterOutOfViewShownWhenSeen_data();
    void waterOutOfViewShownWhenSeen();
    void newContextRebuildsEverything_data();
    void newContextRebuildsEverything();
    void pickFindsTheCellDrawn_data();
    void pickFindsTheCellDrawn();

    void pressOnlyRecordsPosition();
    void drag_data();
    void drag();
    void bothButtonsPanWithNewAzimuth();
    void largeTerrainSeenWhole_data();
    void largeTerrainSeenWhole();
    void shiftHeldAcrossFocusChange();

private:
    void showView(int width = 200, int height = 200);
    void lookDown(float distance);

    std::unique_ptr<TerrainGrid> grid;
    std::unique_ptr<CountingView> view;
};

void TestTerrainView::initTestCase()
{
    TerrainGrid first(3, 3, 3.0);
    TerrainView loader(&first);
    loader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&loader));
    QVERIFY(!loader.grabFramebuffer().isNull());
    keepOpenGLDriverLoaded();
}

void TestTerrainView::init()
{
    grid = std::make_unique<TerrainGrid>(9, 9, 3.0);
    view = std::make_unique<CountingView>(grid.get());
}

void TestTerrainView::cleanup()
{
    view.reset();
    grid.reset();
}

void TestTerrainView::showView(int width, int height)
{
    view->resize(width, height);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void TestTerrainView::lookDown(float distance)
{
    view->elevation = 90.0f;
    view->distance = distance;
}

void TestTerrainView::initialState()
{
    QCOMPARE(view->azimuth, 0.0f);
    QCOMPARE(view->elevation, 30.0f);
    QCOMPARE(view->panX, 0.0f);
    QCOMPARE(view->panY, 0.0f);
    QCOMPARE(view->distance, 100.0f);
    QCOMPARE(view->zoomKeyDown, false);
    QCOMPARE(view->textureShown, false);
    QVERIFY(view->texture.isNull());
    QCOMPARE(view->lastMousePos, QPoint(0, 0));
    QCOMPARE(view->grid, grid.get());
    QCOMPARE(view->focusPolicy(), Qt::ClickFocus);
    QCOMPARE(view->terrainMesh->width, 9);
    QCOMPARE(view->waterMesh->height, 9);
}

void TestTerrainView::setGridKeepsCameraAndTexture()
{
    setCamera(*view, {12.5f, 47.0f, -3.0f, 8.0f, 250.0f});
    view->textureShown = true;

    // 7 x 3 cells from -1 m to 2.5 m: heights from the new minimum.
    TerrainGrid next(7, 3, 1.0);
    next.altitude[0] = -1.0;
    next.altitude[20] = 2.5;
    next.water[20] = 0.25;
    view->setGrid(&next);

    QCOMPARE(view->grid, &next);
    QCOMPARE(view->terrainMesh->width, 7);
    QCOMPARE(view->terrainMesh->height, 3);
    QCOMPARE(int(view->waterMesh->vertices.size()), 21);
    QCOMPARE(view->minAltitude, -1.0f);
    QCOMPARE(view->maxAltitude, 2.5f);
    // Cell (6, 2) lies at x = 6 - 3, y = 2 - 1.
    const Vector3& ground = view->terrainMesh->vertices[20];
    QCOMPARE(ground.x, 3.0f);
    QCOMPARE(ground.y, 1.0f);
    QCOMPARE(ground.z, 3.5f);
    QCOMPARE(view->waterMesh->vertices[20].z, 3.75f);
    QCOMPARE(view->terrainMesh->vertices[0].z, 0.0f);

    const Camera c = cameraOf(*view);
    QCOMPARE(c.azimuth, 12.5f);
    QCOMPARE(c.elevation, 47.0f);
    QCOMPARE(c.panX, -3.0f);
    QCOMPARE(c.panY, 8.0f);
    QCOMPARE(c.distance, 250.0f);
    QCOMPARE(view->textureShown, true);
    QCOMPARE(view->paints, 0);
    view->setGrid(grid.get());
}

void TestTerrainView::refreshWaterMovesOnlyWaterHeights()
{
    grid->altitude[0] = 1.0; // minimum 1 m, read by setGrid only
    view->setGrid(grid.get());
    const Vector3 groundBefore = view->terrainMesh->vertices[40];
    const Vector3 before = view->waterMesh->vertices[40];

    grid->water[40] = 1.5;
    grid->altitude[1] = 0.0; // not a new minimum for the view until setGrid
    view->refreshWater();

    const Vector3& after = view->waterMesh->vertices[40];
    QCOMPARE(after.x, before.x);
    QCOMPARE(after.y, before.y);
    QCOMPARE(after.z, 3.5f); // 1.5 + 3.0 - 1.0
    QCOMPARE(view->waterMesh->vertices[1].z, -1.0f);
    QCOMPARE(view->minAltitude, 1.0f);
    // The ground is the grid's, read rather than copied.
    QCOMPARE(view->terrainMesh->vertices[1].z, -1.0f);
    QCOMPARE(view->terrainMesh->vertices[40].z, groundBefore.z);
    // The raised vertex leans its neighbours' normals away from it.
    QVERIFY(view->waterMesh->normalAt(41 % 9, 41 / 9).x > 0.0f);
    QCOMPARE(view->paints, 0);
}

void TestTerrainView::addRotationNeverWraps()
{
    for (int n = 0; n < 36; ++n)
        view->addRotation(10.0f);
    QCOMPARE(view->azimuth, 360.0f);
    view->addRotation(-725.0f);
    QCOMPARE(view->azimuth, -365.0f);
    QCOMPARE(view->paints, 0);
}

void TestTerrainView::frustum()
{
    showView(800, 600);
    view->makeCurrent();
    GLfloat m[16];
    QOpenGLContext::currentContext()->functions()->glGetFloatv(GL_PROJECTION_MATRIX, m);
    view->doneCurrent();

    // glFrustum(-a, a, -1, 1, 4, 1000) with a = 4/3 as a float:
    // m0 = 2n / (r - l) = 4 / a, m5 = 2n / (t - b) = 4,
    // m10 = -(f + n) / (f - n), m14 = -2 f n / (f - n), m11 = -1.
    const float aspect = float(800.0 / 600.0);
    QCOMPARE(m[0], 4.0f / aspect);
    QCOMPARE(m[5], 4.0f);
    QCOMPARE(m[10], -1004.0f / 996.0f);
    QCOMPARE(m[14], -8000.0f / 996.0f);
    QCOMPARE(m[11], -1.0f);
    QCOMPARE(m[15], 0.0f);
}

void TestTerrainView::framingMatchesStartUp_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("reference");
    QTest::newRow("41 framed as the start-up 101") << 41 << 101;
    QTest::newRow("61 framed as the start-up 101") << 61 << 101;
    QTest::newRow("301 framed as the test 151") << 301 << 151;
    QTest::newRow("2049 framed as the test 151") << 2049 << 151;
}

// A flat square terrain framed for its size is drawn where the start-up
// camera draws a flat terrain of the design's size whose extent is nearest:
// a picture is the same when the terrain and the distance scale alike, so
// the corners fall on the same pixels. The design's sizes themselves keep
// the start-up camera exactly.
void TestTerrainView::framingMatchesStartUp()
{
    QFETCH(int, size);
    QFETCH(int, reference);
    view->resize(800, 600);
    const auto corners = [&](int n) {
        TerrainGrid flat(n, n, 0.0);
        view->setGrid(&flat);
        view->frameGrid();
        QList<QPoint> pixels;
        for (int c = 0; c < 4; ++c)
            pixels << projectedVertex(*view, (c & 1) * (n - 1), (c >> 1) * (n - 1));
        view->setGrid(grid.get());
        return pixels;
    };
    const QList<QPoint> framed = corners(size);
    const QList<QPoint> expected = corners(reference);
    for (int c = 0; c < 4; ++c)
        QVERIFY2((framed[c] - expected[c]).manhattanLength() <= 2,
                 qPrintable(QString("corner %1 at (%2, %3), not (%4, %5)").arg(c)
                                .arg(framed[c].x()).arg(framed[c].y())
                                .arg(expected[c].x()).arg(expected[c].y())));
    for (int n : {101, 151}) {
        TerrainGrid design(n, n, 0.0);
        view->setGrid(&design);
        view->frameGrid();
        const Camera c = cameraOf(*view);
        QCOMPARE(c.azimuth, 0.0f);
        QCOMPARE(c.elevation, 30.0f);
        QCOMPARE(c.panX, 0.0f);
        QCOMPARE(c.panY, 0.0f);
        QCOMPARE(c.distance, 100.0f);
        view->setGrid(grid.get());
    }
}

void TestTerrainView::zeroHeightResize()
{
    showView();
    view->callResizeGL(200, 0); // taken as height 1: aspect 200
    view->makeCurrent();
    GLfloat m[16];
    QOpenGLContext::currentContext()->functions()->glGetFloatv(GL_PROJECTION_MATRIX, m);
    view->doneCurrent();
    QVERIFY(std::isfinite(m[0]));
    QCOMPARE(m[0], 4.0f / 200.0f);
}

// Altitude rises with the row: 3 m on row 0 to 7 m on row 8. Seen from
// above, red and blue stay equal (0.5 each, lit alike) and green grows.
void TestTerrainView::dryTerrainShowsAltitudeRamp()
{
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i)
            grid->altitude[i + j * 9] = 3.0 + 0.5 * j;
    view->setGrid(grid.get());
    showView();
    lookDown(20.0f);
    const QImage picture = view->grabFramebuffer();

    int lastGreen = -1;
    for (int j = 1; j < 8; ++j) {
        const QRgb p = cellPixel(*view, picture, 4, j, 0.5 * j);
        QVERIFY2(qGreen(p) > lastGreen, text(p));
        QVERIFY2(close(qRed(p), qBlue(p), 1), text(p));
        lastGreen = qGreen(p);
    }
    // Lit about alike, the top row's green (0.3 + 0.7) is over three times
    // the bottom row's (0.3).
    const QRgb low = cellPixel(*view, picture, 4, 0);
    const QRgb high = cellPixel(*view, picture, 4, 8, 4.0);
    QVERIFY2(qGreen(high) > 3 * qGreen(low), text(low) + " / " + text(high));
}

// No range to spread the ramp over: the ground takes the ramp's foot, green
// 0.3 against red and blue 0.5, instead of the colour of a division by zero.
void TestTerrainView::flatTerrainDrawsRampFoot()
{
    showView();
    lookDown(20.0f);
    const QImage picture = view->grabFramebuffer();
    for (int j = 1; j < 8; j += 3) {
        for (int i = 1; i < 8; i += 3) {
            const QRgb p = cellPixel(*view, picture, i, j);
            QVERIFY2(qRed(p) > 100, text(p));
            QVERIFY2(close(qRed(p), qBlue(p), 1), text(p));
            QVERIFY2(std::abs(double(qGreen(p)) / qRed(p) - 0.6) < 0.02, text(p));
        }
    }
}

// Flat ground at 3 m; columns 0-4 under 2 m of water, 5-9 under 0.5 m,
// 10-14 dry. The dry ground's pixels are those of the same view with no
// water at all; the deep water is opaque blue (lit beyond 1, so 255); half a
// metre blends half blue with half the ground.
void TestTerrainView::waterOpacityFollowsDepth()
{
    TerrainGrid pond(15, 5, 3.0);
    view->setGrid(&pond);
    showView(300, 150);
    lookDown(20.0f);
    const QImage dry = view->grabFramebuffer();

    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 10; ++i)
            pond.water[i + j * 15] = i < 5 ? 2.0 : 0.5;
    }
    view->refreshWater();
    const QImage wet = view->grabFramebuffer();

    const QRgb deep = cellPixel(*view, wet, 2, 2, 2.0);
    QCOMPARE(text(deep), QByteArray("0 0 255"));

    const QRgb ground = cellPixel(*view, dry, 7, 2, 0.5);
    const QRgb half = cellPixel(*view, wet, 7, 2, 0.5);
    QVERIFY2(close(qRed(half), qRed(ground) / 2, 2), text(half) + " over " + text(ground));
    QVERIFY2(close(qGreen(half), qGreen(ground) / 2, 2), text(half) + " over " + text(ground));
    QVERIFY2(close(qBlue(half), (255 + qBlue(ground)) / 2, 2),
             text(half) + " over " + text(ground));

    for (int i = 11; i < 14; ++i)
        QCOMPARE(text(cellPixel(*view, wet, i, 2)), text(cellPixel(*view, dry, i, 2)));
    view->setGrid(grid.get());
}

// A red texture modulated by the lit 0.75 grey: red everywhere on the
// ground, from the first cell to the last, nothing of green or blue.
void TestTerrainView::textureDrapesGround()
{
    showView();
    lookDown(20.0f);
    view->setTexture(solidImage(8, 8, Qt::red));
    view->showTexture(true);
    QCOMPARE(view->textureShown, true);
    const QImage picture = view->grabFramebuffer();
    const QPointF cells[] = {{0.3, 0.3}, {7.7, 0.3}, {4, 4}, {0.3, 7.7}, {7.7, 7.7}};
    for (QPointF c : cells) {
        const QRgb p = cellPixel(*view, picture, c.x(), c.y());
        QVERIFY2(qRed(p) > 150 && qGreen(p) == 0 && qBlue(p) == 0, text(p));
    }

    view->showTexture(false);
    const QRgb plain = cellPixel(*view, view->grabFramebuffer(), 4, 4);
    QVERIFY2(close(qRed(plain), qBlue(plain), 1) && qGreen(plain) > 0, text(plain));
}

void TestTerrainView::textureWithoutImageIsLitGrey()
{
    showView();
    lookDown(20.0f);
    letFramePass(*view);
    const int paintsBefore = view->paints;
    view->showTexture(true);
    QCOMPARE(view->paints, paintsBefore + 1);
    const QRgb p = cellPixel(*view, view->grabFramebuffer(), 4, 4);
    QVERIFY2(qRed(p) > 100 && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p), text(p));
}

// Too wide to upload as it is: scaled down to the limit, it still drapes the
// whole ground, where an image refused by OpenGL would leave it grey.
void TestTerrainView::textureLargerThanImplementationLimit()
{
    showView();
    lookDown(20.0f);
    view->makeCurrent();
    GLint maxSize = 0;
    QOpenGLContext::currentContext()->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    view->doneCurrent();
    QVERIFY(maxSize > 0);

    view->setTexture(solidImage(maxSize + 1, 2, Qt::green));
    QCOMPARE(view->texture.width(), maxSize + 1);
    view->showTexture(true);
    const QImage picture = view->grabFramebuffer();
    for (double i : {0.3, 4.0, 7.7}) {
        const QRgb p = cellPixel(*view, picture, i, 4);
        QVERIFY2(qGreen(p) > 150 && qRed(p) == 0 && qBlue(p) == 0, text(p));
    }
}

void TestTerrainView::textureSetBeforeFirstShow()
{
    QVERIFY(!view->isValid());
    view->setTexture(solidImage(4, 4, Qt::blue));
    view->textureShown = true;
    showView();
    lookDown(20.0f);
    const QRgb p = cellPixel(*view, view->grabFramebuffer(), 4, 4);
    QVERIFY2(qBlue(p) > 150 && qRed(p) == 0 && qGreen(p) == 0, text(p));
}

// The texture is used only while it is shown: setting one does not tint
// the altitude-coloured ground or the water.
void TestTerrainView::textureLeavesUntexturedPictureAlone()
{
    auto wet = wetSineTerrain();
    view->setGrid(wet.get());
    showView();
    const QImage before = view->grabFramebuffer();
    view->setTexture(solidImage(4, 4, Qt::red));
    QCOMPARE(view->grabFramebuffer(), before);
    view->showTexture(true);
    view->showTexture(false);
    QCOMPARE(view->grabFramebuffer(), before);
    view->setGrid(grid.get());
}

void TestTerrainView::degenerateGrids_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("immediate");
    QTest::newRow("1 x 1, arrays") << 1 << 1 << false;
    QTest::newRow("1 x 1, immediate") << 1 << 1 << true;
    QTest::newRow("one column wide, arrays") << 1 << 6 << false;
    QTest::newRow("one column wide, immediate") << 1 << 6 << true;
    QTest::newRow("one row high, arrays") << 6 << 1 << false;
    QTest::newRow("one row high, immediate") << 6 << 1 << true;
}

// Nothing to draw a triangle from: strips of two vertices or no strip at
// all, so the picture stays the black of the clear colour.
void TestTerrainView::degenerateGrids()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, immediate);

    TerrainGrid thin(width, height, 3.0);
    thin.altitude[0] = 4.0;
    thin.water[0] = 1.0;
    view->setGrid(&thin);
    view->setImmediateMode(immediate);
    showView();
    lookDown(20.0f);
    for (bool textured : {false, true}) {
        view->showTexture(textured);
        view->refreshWater();
        const QImage picture = view->grabFramebuffer();
        QImage black(picture.size(), picture.format());
        black.fill(Qt::black);
        QCOMPARE(picture, black);
    }
    view->setGrid(grid.get());
}

void TestTerrainView::arraysMatchImmediateMode_data()
{
    QTest::addColumn<int>("terrain");
    QTest::addColumn<bool>("textured");
    QTest::addColumn<float>("azimuth");
    QTest::addColumn<float>("elevation");
    QTest::addColumn<float>("distance");

    QTest::newRow("wet sine, oblique") << 0 << false << 37.0f << 30.0f << 40.0f;
    QTest::newRow("wet sine, textured") << 0 << true << 37.0f << 30.0f << 40.0f;
    QTest::newRow("wet sine, from above") << 0 << false << 0.0f << 90.0f << 30.0f;
    QTest::newRow("wet sine, grazing") << 0 << true << 200.0f << 5.0f << 35.0f;
    QTest::newRow("random landscape with lakes") << 1 << false << -60.0f << 45.0f << 250.0f;
    QTest::newRow("random landscape, textured") << 1 << true << -60.0f << 45.0f << 250.0f;
    QTest::newRow("flat terrain") << 2 << false << 10.0f << 60.0f << 20.0f;
    // Most of the landscape lies outside the view: pieces of strips are left
    // out, some cut at the edges of the picture.
    QTest::newRow("random landscape, close up") << 1 << false << 75.0f << 20.0f << 30.0f;
    QTest::newRow("random landscape, close up, textured") << 1 << true << 75.0f << 20.0f << 30.0f;
    QTest::newRow("random landscape, from above") << 1 << false << 0.0f << 90.0f << 40.0f;
}

// The vertex-buffer drawing sends the values of the immediate-mode drawing
// in the same order, so the pictures agree pixel for pixel, also after the
// water changes (refreshWater) and after the grid changes (setGrid).
void TestTerrainView::arraysMatchImmediateMode()
{
    QFETCH(int, terrain);
    QFETCH(bool, textured);
    QFETCH(float, azimuth);
    QFETCH(float, elevation);
    QFETCH(float, distance);

    std::unique_ptr<TerrainGrid> scene;
    if (terrain == 0) {
        scene = wetSineTerrain();
    } else if (terrain == 1) {
        scene = makeRandomTerrain(151, 151, 7, 8, [n = 1u]() mutable {
            n = n * 1103515245u + 12345u;
            return int((n >> 16) & 0x7fffu);
        });
        for (std::size_t c = 0; c < scene->water.size(); ++c)
            scene->water[c] = scene->altitude[c] < 3.0 ? 3.0 - scene->altitude[c] : 0.0;
    } else {
        scene = std::make_unique<TerrainGrid>(12, 9, 3.0);
        scene->water[30] = 0.75;
    }
    view->setGrid(scene.get());

    // A texture with detail, so that a wrong coordinate would show.
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) * 4));
    view->setTexture(image);
    view->textureShown = textured;
    setCamera(*view, {azimuth, elevation, 1.5f, -2.0f, distance});
    showView(320, 240);

    for (int round = 0; round < 2; ++round) {
        view->setImmediateMode(true);
        const QImage immediate = view->grabFramebuffer();
        view->setImmediateMode(false);
        const QImage arrays = view->grabFramebuffer();
        QVERIFY(immediate != QImage(immediate.size(), immediate.format()));
        QCOMPARE(arrays, immediate);

        for (std::size_t c = 0; c < scene->water.size(); c += 3)
            scene->water[c] += 0.3;
        view->refreshWater();
    }

    // A new grid of another size, drawn first with arrays.
    auto next = wetSineTerrain();
    next->water[2] = 4.0;
    view->setGrid(next.get());
    const QImage arrays = view->grabFramebuffer();
    view->setImmediateMode(true);
    QCOMPARE(arrays, view->grabFramebuffer());
    view->setImmediateMode(false);
    view->setGrid(grid.get());
}

void TestTerrainView::newContextRebuildsEverything_data()
{
    QTest::addColumn<bool>("textured");
    QTest::addColumn<bool>("ramp");
    QTest::addRow("ground coloured by altitude") << false << false;
    QTest::addRow("ground textured") << true << false;
    QTest::addRow("depth ramp shown") << false << true;
}

// Moved to another window, the view gets a new, empty context: everything
// the buffers held and the view keeps nowhere else (positions, normals,
// colours, texture coordinates, indices, the texture) is made again, and the
// picture is the one it was, and the one drawn vertex by vertex.
void TestTerrainView::newContextRebuildsEverything()
{
    QFETCH(bool, textured);
    QFETCH(bool, ramp);

    auto wet = wetSineTerrain();
    std::vector<double> peaks(wet->water.size());
    for (std::size_t c = 0; c < peaks.size(); ++c)
        peaks[c] = wet->water[c] * 1.5;
    view->setGrid(wet.get());
    setCamera(*view, {20.0f, 50.0f, 1.0f, -2.0f, 30.0f});
    showView();
    if (textured) {
        QImage image(16, 16, QImage::Format_RGB32);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.setPixel(x, y, qRgb(16 * x, 255 - 16 * y, (x * y) % 256));
        view->setTexture(image);
        view->showTexture(true);
    }
    if (ramp)
        view->showDepths(&peaks, 2.0);
    const QImage before = view->grabFramebuffer();
    QVERIFY(before != QImage(before.size(), before.format()));

    bool lost = false;
    connect(view->context(), &QOpenGLContext::aboutToBeDestroyed, this, [&] { lost = true; });
    QWidget host;
    host.resize(200, 200);
    // The view is the test's: out of the window before the window goes.
    const auto release = qScopeGuard([&] { view->setParent(nullptr); });
    view->setParent(&host);
    view->setGeometry(0, 0, 200, 200);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage after = view->grabFramebuffer();
    QVERIFY(lost);
    QVERIFY(view->isValid());
    QCOMPARE(after, before);
    view->setImmediateMode(true);
    QCOMPARE(view->grabFramebuffer(), before);
    view->setImmediateMode(false);

    view->showDepths(nullptr, 1.0);
    view->setGrid(grid.get());
}

// A 9 x 9 flat terrain under 2 m of water, its centre cell (4, 4) without
// data at 0 m. Seen from above, the four quads around that cell are not
// drawn: no ground, no water, no spike down to it; the quads beyond are.
void TestTerrainView::cellsWithoutDataNotDrawn()
{
    for (double& w : grid->water)
        w = 2.0;
    grid->noData.assign(81, 0);
    grid->noData[4 + 4 * 9] = 1;
    grid->altitude[4 + 4 * 9] = 0.0;
    grid->water[4 + 4 * 9] = 0.0;
    view->setGrid(grid.get());
    showView();
    lookDown(20.0f);
    const QImage picture = view->grabFramebuffer();
    const QRgb background = qRgb(0, 0, 0); // the clear colour
    for (double di : {-0.5, 0.5})
        for (double dj : {-0.5, 0.5}) {
            const QRgb hole = cellPixel(*view, picture, 4 + di, 4 + dj, 3.0);
            QVERIFY2(hole == background, text(hole));
        }
    const QRgb water = cellPixel(*view, picture, 2.5, 2.5, 5.0);
    QVERIFY2(qBlue(water) > 200 && water != background, text(water));
}

void TestTerrainView::levelOfDetailKeepsLargeCellsExact_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("textured");
    QTest::addColumn<float>("azimuth");
    QTest::addColumn<float>("elevation");
    QTest::addColumn<float>("distance");
    QTest::newRow("oblique") << 151 << false << -60.0f << 45.0f << 250.0f;
    QTest::newRow("oblique, textured") << 151 << true << -60.0f << 45.0f << 250.0f;
    QTest::newRow("grazing") << 151 << false << 200.0f << 5.0f << 400.0f;
    QTest::newRow("close up") << 151 << false << 75.0f << 20.0f << 30.0f;
    // Straight down on a 600 x 600 terrain, several blocks of pieces in
    // view: cells about 1.9 and 1.2 pixels across.
    QTest::newRow("from above, 2 pixels a cell") << 600 << false << 0.0f << 90.0f << 250.0f;
    QTest::newRow("from above, 1.2 pixels a cell") << 600 << true << 0.0f << 90.0f << 400.0f;
}

// Where every cell covers more than a pixel, every block is drawn at full
// detail: the picture is that of the view without the level of detail,
// pixel for pixel.
void TestTerrainView::levelOfDetailKeepsLargeCellsExact()
{
    QFETCH(int, size);
    QFETCH(bool, textured);
    QFETCH(float, azimuth);
    QFETCH(float, elevation);
    QFETCH(float, distance);

    auto scene = makeRandomTerrain(size, size, 7, 8, [n = 1u]() mutable {
        n = n * 1103515245u + 12345u;
        return int((n >> 16) & 0x7fffu);
    });
    for (std::size_t c = 0; c < scene->water.size(); ++c)
        scene->water[c] = scene->altitude[c] < 3.0 ? 3.0 - scene->altitude[c] : 0.0;
    view->setGrid(scene.get());
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) * 4));
    view->setTexture(image);
    view->textureShown = textured;
    setCamera(*view, {azimuth, elevation, 1.5f, -2.0f, distance});
    showView(320, 240);

    view->setLevelOfDetail(false);
    const QImage full = view->grabFramebuffer();
    view->setLevelOfDetail(true);
    const QImage detailed = view->grabFramebuffer();
    QVERIFY(full != QImage(full.size(), full.format()));
    QCOMPARE(view->coarsestLevelDrawn(), 1);
    QCOMPARE(detailed, full);
    view->setGrid(grid.get());
}

// A 2048 x 2048 terrain of cells a quarter of a unit across, wet in its
// hollows, seen whole from the overview camera at 800 x 600: about three
// cells to a pixel. Bands of columns are rough, so that blocks there stay
// at full detail beside coarser ones and their edges meet at different
// levels. Coarser blocks are drawn, the picture stays close to the full one
// (mean difference per channel at most 2 levels, at most 2 % of pixels off
// by more than 16 in a channel) and no crack lets the background through
// where the full picture has none.
void TestTerrainView::levelOfDetailFromAfar()
{
    auto scene = makeSineTerrain(2048, 2048, [] { return 16384; });
    scene->spacing = 0.25f;
    for (int j = 0; j < 2048; ++j)
        for (int i = 0; i < 2048; i += (i % 64 == 16) ? 48 : 1) {
            const unsigned n = unsigned(i) * 2654435761u ^ unsigned(j) * 40503u;
            scene->altitude[std::size_t(i) + std::size_t(j) * 2048] += 3.0 * ((n >> 8) % 256) / 256.0;
        }
    for (std::size_t c = 0; c < scene->water.size(); ++c)
        scene->water[c] = scene->altitude[c] < 2.5 ? 2.5 - scene->altitude[c] : 0.0;
    view->setGrid(scene.get());
    lookDown(1000.0f);
    showView(800, 600);

    view->setLevelOfDetail(false);
    const QImage full = view->grabFramebuffer();
    view->setLevelOfDetail(true);
    const QImage detailed = view->grabFramebuffer();
    QVERIFY(full != QImage(full.size(), full.format()));
    QVERIFY2(view->coarsestLevelDrawn() > 1, QByteArray::number(view->coarsestLevelDrawn()));
    const PictureDifference d = difference(detailed, full);
    qInfo("level of detail from afar: mean %.3f, share %.4f %%, coarsest level %d", d.mean,
          100.0 * d.share, view->coarsestLevelDrawn());
    QVERIFY2(d.mean <= 2.0, QByteArray::number(d.mean));
    QVERIFY2(d.share <= 0.02, QByteArray::number(d.share));
    QCOMPARE(newBackgroundPixels(detailed, full), 0LL);
    view->setGrid(grid.get());
}

void TestTerrainView::waterOutOfViewShownWhenSeen_data()
{
    QTest::addColumn<bool>("levelOfDetail");
    QTest::addColumn<float>("spacing");
    QTest::addColumn<float>("azimuth");
    QTest::addColumn<float>("elevation");
    QTest::addColumn<float>("pan");
    QTest::addColumn<float>("distance");
    // The first camera sees a few rows near a corner from close by; the
    // later ones the rest of the surface, or another corner.
    QTest::newRow("whole surface, full detail") << false << 1.0f << 30.0f << 40.0f << 0.0f << 400.0f;
    QTest::newRow("other corner") << false << 1.0f << 200.0f << 35.0f << 120.0f << 40.0f;
    QTest::newRow("whole surface, coarse levels") << true << 0.25f << 0.0f << 90.0f << 0.0f << 1000.0f;
}

// A refresh brings only the rows in view up to date; whatever comes into
// view later must show the same depths, as a view refreshed with the
// camera already there shows them. The depths change everywhere (the
// water rises over the highest ground, 5.25 m), so a row left as it was
// shows; its flat surface lets the level of detail draw every group of
// the 256 x 256 cells coarse from afar.
void TestTerrainView::waterOutOfViewShownWhenSeen()
{
    QFETCH(bool, levelOfDetail);
    QFETCH(float, spacing);
    QFETCH(float, azimuth);
    QFETCH(float, elevation);
    QFETCH(float, pan);
    QFETCH(float, distance);

    auto scene = makeSineTerrain(257, 257, [] { return 16384; });
    scene->spacing = spacing;
    for (std::size_t c = 0; c < scene->water.size(); ++c)
        scene->water[c] = scene->altitude[c] < 2.5 ? 2.5 - scene->altitude[c] : 0.0;
    std::vector<double> risen(scene->water.size());
    for (std::size_t c = 0; c < risen.size(); ++c)
        risen[c] = 6.0 - scene->altitude[c];
    view->setGrid(scene.get());
    view->setLevelOfDetail(levelOfDetail);
    showView(400, 300);
    const float corner = -120.0f * spacing;
    setCamera(*view, Camera{0.0f, 60.0f, corner, corner, 20.0f});
    const QImage before = view->grabFramebuffer();

    view->refreshWater(risen);
    QVERIFY(view->prepareFrame());
    QVERIFY(view->grabFramebuffer() != before);
    setCamera(*view, Camera{azimuth, elevation, pan * spacing, pan * spacing, distance});
    const QImage seen = view->grabFramebuffer();
    QCOMPARE(view->coarsestLevelDrawn() > 1, levelOfDetail);

    // A view of its own uploads the whole surface at its first paint.
    TerrainView fresh(scene.get());
    fresh.setLevelOfDetail(levelOfDetail);
    fresh.refreshWater(risen);
    setCamera(fresh, cameraOf(*view));
    fresh.resize(view->size());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    const QImage reference = fresh.grabFramebuffer();
    view->refreshWater();
    QVERIFY(view->grabFramebuffer() != reference);
    QVERIFY(seen == reference);
    view->setGrid(grid.get());
}

void TestTerrainView::pickFindsTheCellDrawn_data()
{
    QTest::addColumn<float>("azimuth");
    QTest::addColumn<float>("elevation");
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("panX");
    QTest::addColumn<float>("panY");
    QTest::newRow("start-up camera") << 0.0f << 30.0f << 100.0f << 0.0f << 0.0f;
    QTest::newRow("turned and tilted") << 37.0f << 55.0f << 60.0f << 3.0f << -2.0f;
    QTest::newRow("zoomed in from above") << -120.0f << 75.0f << 25.0f << 0.0f << 0.0f;
    QTest::newRow("low and panned") << 200.0f << 20.0f << 80.0f << -5.0f << 4.0f;
}

// Rendered, then picked at the projected centre of known cells: the pick
// gives back exactly those cells, on the ground and under water alike.
void TestTerrainView::pickFindsTheCellDrawn()
{
    QFETCH(float, azimuth);
    QFETCH(float, elevation);
    QFETCH(float, distance);
    QFETCH(float, panX);
    QFETCH(float, panY);

    TerrainGrid slope(41, 41, 0.0);
    for (int j = 0; j < 41; ++j)
        for (int i = 0; i < 41; ++i)
            slope.altitude[std::size_t(i + j * 41)] = 3.0 + 0.05 * i + 0.02 * j;
    view->setGrid(&slope);
    showView(400, 300);
    view->azimuth = azimuth;
    view->elevation = elevation;
    view->distance = distance;
    view->panX = panX;
    view->panY = panY;
    int i = -1, j = -1;
    view->grabFramebuffer();

    int checked = 0;
    for (int cj = 2; cj < 40; cj += 3) {
        for (int ci = 2; ci < 40; ci += 3) {
            const QPoint p = projectedVertex(*view, ci, cj);
            if (!view->rect().adjusted(2, 2, -2, -2).contains(p))
                continue;
            QVERIFY2(view->pickCell(p, i, j), qPrintable(QString("nothing at (%1, %2)").arg(ci).arg(cj)));
            QCOMPARE(QPoint(i, j), QPoint(ci, cj));
            ++checked;
        }
    }
    QVERIFY2(checked >= 10, qPrintable(QString::number(checked)));
    // Outside the terrain there is nothing to pick.
    view->distance = 1000.0f;
    view->grabFramebuffer();
    QVERIFY(!view->pickCell(QPoint(2, 2), i, j));
    view->setGrid(grid.get());
}

void TestTerrainView::pressOnlyRecordsPosition()
{
    showView();
    const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
    int x = 10;
    for (Qt::MouseButton b : buttons) {
        const int paints = view->paints;
        press(view.get(), QPoint(x, 20), b);
        QCOMPARE(view->lastMousePos, QPoint(x, 20));
        QCOMPARE(view->paints, paints);
        x += 30;
    }
    QCOMPARE(view->elevation, 30.0f);
    QCOMPARE(view->azimuth, 0.0f);
}

void TestTerrainView::drag_data()
{
    QTest::addColumn<float>("azimuth");
    QTest::addColumn<float>("elevation");
    QTest::addColumn<float>("distance");
    QTest::addColumn<bool>("zoom");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QPoint>("displacement");
    QTest::addColumn<float>("expectedAzimuth");
    QTest::addColumn<float>("expectedElevation");
    QTest::addColumn<float>("expectedDistance");
    QTest::addColumn<float>("expectedPanX");
    QTest::addColumn<float>("expectedPanY");
    QTest::addColumn<int>("repaints");

    const int left = Qt::LeftButton;
    const int right = Qt::RightButton;
    const int middle = Qt::MiddleButton;
    // dx = last.x - x and dy = last.y - y: up and left are positive.
    QTest::newRow("left across: azimuth -= dx / 4")
        << 0.0f << 30.0f << 100.0f << false << left << QPoint(8, 0)
        << 2.0f << 30.0f << 100.0f << 0.0f << 0.0f << 1;
    QTest::newRow("left up: elevation += dy / 4")
        << 0.0f << 30.0f << 100.0f << false << left << QPoint(0, -12)
        << 0.0f << 33.0f << 100.0f << 0.0f << 0.0f << 1;
    QTest::newRow("left up past 90: clamped")
        << 0.0f << 88.0f << 100.0f << false << left << QPoint(0, -20)
        << 0.0f << 90.0f << 100.0f << 0.0f << 0.0f << 1;
    QTest::newRow("left down below 0: clamped")
        << 5.0f << 2.0f << 100.0f << false << left << QPoint(-4, 40)
        << 4.0f << 0.0f << 100.0f << 0.0f << 0.0f << 1;
    QTest::newRow("shift-left down past 10: clamped")
        << 0.0f << 30.0f << 12.0f << true << left << QPoint(3, 5)
        << 0.0f << 30.0f << 10.0f << 0.0f << 0.0f << 1;
    QTest::newRow("shift-left up: one unit per pixel")
        << 0.0f << 30.0f << 100.0f << true << left << QPoint(0, -7)
        << 0.0f << 30.0f << 107.0f << 0.0f << 0.0f << 1;
    QTest::newRow("shift-left up past 1000: clamped")
        << 0.0f << 30.0f << 998.0f << true << left << QPoint(0, -5)
        << 0.0f << 30.0f << 1000.0f << 0.0f << 0.0f << 1;
    QTest::newRow("left, no displacement: still repaints")
        << 0.0f << 30.0f << 100.0f << false << left << QPoint(0, 0)
        << 0.0f << 30.0f << 100.0f << 0.0f << 0.0f << 1;
    QTest::newRow("right at azimuth 0: pan x follows")
        << 0.0f << 30.0f << 100.0f << false << right << QPoint(4, 0)
        << 0.0f << 30.0f << 100.0f << 1.0f << 0.0f << 1;
    QTest::newRow("right at azimuth 90: turned onto -y")
        << 90.0f << 30.0f << 100.0f << false << right << QPoint(4, 0)
        << 90.0f << 30.0f << 100.0f << 0.0f << -1.0f << 1;
    QTest::newRow("right up at azimuth 0: pan y")
        << 0.0f << 30.0f << 100.0f << false << right << QPoint(0, -8)
        << 0.0f << 30.0f << 100.0f << 0.0f << 2.0f << 1;
    QTest::newRow("middle: nothing but the position")
        << 0.0f << 30.0f << 100.0f << false << middle << QPoint(15, -9)
        << 0.0f << 30.0f << 100.0f << 0.0f << 0.0f << 0;
}

void TestTerrainView::drag()
{
    QFETCH(float, azimuth);
    QFETCH(float, elevation);
    QFETCH(float, distance);
    QFETCH(bool, zoom);
    QFETCH(int, buttons);
    QFETCH(QPoint, displacement);
    QFETCH(float, expectedAzimuth);
    QFETCH(float, expectedElevation);
    QFETCH(float, expectedDistance);
    QFETCH(float, expectedPanX);
    QFETCH(float, expectedPanY);
    QFETCH(int, repaints);

    showView();
    setCamera(*view, {azimuth, elevation, 0.0f, 0.0f, distance});
    if (zoom)
        sendKey(view.get(), QEvent::KeyPress, Qt::Key_Shift);
    QCOMPARE(view->zoomKeyDown, zoom);

    const Qt::MouseButtons held = Qt::MouseButtons(buttons);
    const QPoint start(100, 100);
    press(view.get(), start, Qt::MouseButton(buttons));
    letFramePass(*view);
    const int paints = view->paints;
    move(view.get(), start + displacement, held);
    QCOMPARE(view->paints, paints + repaints);

    QCOMPARE(view->azimuth, expectedAzimuth);
    QCOMPARE(view->elevation, expectedElevation);
    QCOMPARE(view->distance, expectedDistance);
    QVERIFY2(std::abs(view->panX - expectedPanX) < 1e-6f, QByteArray::number(view->panX));
    QVERIFY2(std::abs(view->panY - expectedPanY) < 1e-6f, QByteArray::number(view->panY));
    QCOMPARE(view->lastMousePos, start + displacement);
    verifyPaints(*view, paints + repaints);

    // The next move starts from where this one ended; an overshoot past a
    // clamp is not remembered. From 90 (or 88 + 5), 4 pixels down give 89.
    if (expectedElevation == 90.0f) {
        move(view.get(), start + displacement + QPoint(0, 4), held);
        QCOMPARE(view->elevation, 89.0f);
    }
}

// The pan runs after the orbit in the same move and uses its new azimuth:
// 360 pixels to the right turn the azimuth by +90 first, so the pan goes
// along -y by 360 / 4.
void TestTerrainView::bothButtonsPanWithNewAzimuth()
{
    showView(400, 200);
    press(view.get(), QPoint(10, 100), Qt::LeftButton);
    letFramePass(*view);
    const int paints = view->paints;
    move(view.get(), QPoint(370, 100), Qt::LeftButton | Qt::RightButton);
    QCOMPARE(view->azimuth, 90.0f);
    QVERIFY2(std::abs(view->panX) < 1e-4f, QByteArray::number(view->panX));
    QVERIFY2(std::abs(view->panY + 90.0f) < 1e-4f, QByteArray::number(view->panY));
    // The first repaint paints at once; the second, within the same frame,
    // is deferred by the toolkit and comes from the event loop.
    QCOMPARE(view->paints, paints + 1);
    verifyPaints(*view, paints + 2);
}

void TestTerrainView::largeTerrainSeenWhole_data()
{
    QTest::addColumn<float>("azimuth");
    QTest::addColumn<float>("elevation");
    QTest::addColumn<float>("distance"); // 0: as far as a zoom drag goes; -1: framed
    QTest::addColumn<bool>("corners");   // else the middle of the far edge
    QTest::newRow("widest zoom, from above, turned") << 45.0f << 90.0f << 0.0f << true;
    QTest::newRow("widest zoom, start-up tilt") << 0.0f << 30.0f << 0.0f << true;
    QTest::newRow("widest zoom, low tilt") << 0.0f << 10.0f << 0.0f << true;
    QTest::newRow("framed, low tilt") << 0.0f << 10.0f << -1.0f << false;
    QTest::newRow("close, low tilt") << 0.0f << 10.0f << 100.0f << false;
}

// A flat 2048 x 2048 terrain, far larger than the start-up one: zoomed out
// with Shift and drags as far as they go, the view shows all four corners
// (a point 2 % inside each picks a cell near it); tilted low, the far side
// is drawn however close the camera, not cut where the start-up frustum
// ends 1000 units away.
void TestTerrainView::largeTerrainSeenWhole()
{
    QFETCH(float, azimuth);
    QFETCH(float, elevation);
    QFETCH(float, distance);
    QFETCH(bool, corners);
    const int n = 2048;
    TerrainGrid flat(n, n, 5.0);
    view->setGrid(&flat);
    showView(800, 600);
    const float start = distance > 0.0f ? distance : TerrainView::framingDistance(n, n, 1.0f);
    setCamera(*view, {azimuth, elevation, 0.0f, 0.0f, start});
    if (distance == 0.0f) {
        sendKey(view.get(), QEvent::KeyPress, Qt::Key_Shift);
        for (int drag = 0; drag < 10; ++drag) {
            press(view.get(), QPoint(400, 590), Qt::LeftButton);
            move(view.get(), QPoint(400, 10), Qt::LeftButton);
        }
        sendKey(view.get(), QEvent::KeyRelease, Qt::Key_Shift);
        QCOMPARE(view->distance, TerrainView::farthestDistance(n, n, 1.0f));
        QVERIFY(view->distance > 10000.0f);
        QCOMPARE(view->elevation, elevation);
    }
    const QImage picture = view->grabFramebuffer();
    const int inset = n / 50;
    QList<QPoint> cells;
    if (corners)
        cells = {{inset, inset}, {n - 1 - inset, inset}, {inset, n - 1 - inset},
                 {n - 1 - inset, n - 1 - inset}};
    else
        cells = {{n / 2, n - 1 - inset}};
    for (const QPoint& cell : cells) {
        const QPoint p = projectedVertex(*view, cell.x(), cell.y());
        QVERIFY2(picture.rect().contains(p), qPrintable(QString("(%1, %2) off the picture at (%3, %4)")
                                                         .arg(cell.x()).arg(cell.y()).arg(p.x()).arg(p.y())));
        int i = -1, j = -1;
        QVERIFY2(view->pickCell(p, i, j), qPrintable(QString("nothing drawn at (%1, %2)").arg(cell.x()).arg(cell.y())));
        QVERIFY2(std::abs(i - cell.x()) <= 2 * inset && std::abs(j - cell.y()) <= 2 * inset,
                 qPrintable(QString("(%1, %2) for (%3, %4)").arg(i).arg(j).arg(cell.x()).arg(cell.y())));
    }
    view->setGrid(grid.get());
}

// The Shift state follows only the key events the view receives: released
// while another widget has the focus, zoom mode stays on until Shift is
// pressed and released again in the view.
void TestTerrainView::shiftHeldAcrossFocusChange()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(other);
    auto* inWindow = new CountingView(grid.get(), &window);
    layout->addWidget(inWindow);
    window.resize(300, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    inWindow->setFocus();
    QTest::keyPress(inWindow, Qt::Key_Shift);
    QCOMPARE(inWindow->zoomKeyDown, true);
    QTest::keyPress(inWindow, Qt::Key_A);
    QTest::keyRelease(inWindow, Qt::Key_A);
    QCOMPARE(inWindow->zoomKeyDown, true);

    other->setFocus();
    QTest::keyRelease(other, Qt::Key_Shift);
    QCOMPARE(inWindow->zoomKeyDown, true);

    // Still zooming: a plain left drag of 6 pixels up moves the eye away.
    press(inWindow, QPoint(50, 50), Qt::LeftButton);
    move(inWindow, QPoint(50, 44), Qt::LeftButton);
    QCOMPARE(inWindow->distance, 106.0f);
    QCOMPARE(inWindow->elevation, 30.0f);

    QTest::keyPress(inWindow, Qt::Key_Shift);
    QTest::keyRelease(inWindow, Qt::Key_Shift);
    QCOMPARE(inWindow->zoomKeyDown, false);
    move(inWindow, QPoint(50, 40), Qt::LeftButton);
    QCOMPARE(inWindow->distance, 106.0f);
    QCOMPARE(inWindow->elevation, 31.0f);
}

QTEST_MAIN(TestTerrainView)
#include "tst_terrainview.moc"
