#include "view/terrainview.h"

#include "terrain/terraingrid.h"
#include "view/meshplacement.h"
#include "view/watersurface.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QVector3D>
#include <QVector4D>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Degrees to radians with pi taken as 3.141592654, as the pan has always
// turned (the exact pi / 180 is 0.017453292519943295).
constexpr double panDegreesToRadians = 0.017453292522222223;

// The terrains the start-up camera was made for span 100 (the start-up
// terrain) to 150 units (the test terrains); its distance and zoom range
// stand for them.
constexpr float framedSmallest = 100.0f;
constexpr float framedLargest = 150.0f;
constexpr float startDistance = 100.0f;
constexpr float nearestZoom = 10.0f;
constexpr float farthestZoom = 1000.0f;

// Units from the first to the last vertex along the grid's longer side.
float extentOf(int width, int height, float spacing)
{
    return float(std::max(std::max(width, height) - 1, 0)) * spacing;
}

} // namespace

TerrainView::TerrainView(TerrainGrid* grid, QWidget* parent)
    : QOpenGLWidget(parent),
      lastMousePos(0, 0),
      zoomKeyDown(false),
      textureShown(false),
      grid(nullptr),
      minAltitude(0.0f),
      maxAltitude(0.0f),
      azimuth(0.0f),
      elevation(30.0f),
      panX(0.0f),
      panY(0.0f),
      distance(100.0f)
{
    setGrid(grid);
    setFocusPolicy(Qt::ClickFocus);
}

// The context's signal is cut first: the base class destroys the context
// after this object is gone and must not call back into it.
TerrainView::~TerrainView()
{
    if (QOpenGLContext* c = context())
        disconnect(c, nullptr, this, nullptr);
    releaseGL();
}

void TerrainView::setGrid(TerrainGrid* newGrid)
{
    terrainMesh.reset();
    waterMesh.reset();
    grid = newGrid;
    terrainMesh = std::make_unique<HeightMesh>(grid->width, grid->height, grid->spacing);
    waterMesh = std::make_unique<HeightMesh>(grid->width, grid->height, grid->spacing);

    double lowest = 0.0;
    double highest = 0.0;
    grid->altitudeRange(lowest, highest);
    minAltitude = float(lowest);
    maxAltitude = float(highest);

    placeGround(*terrainMesh, *grid, minAltitude);
    placeWater(*waterMesh, *grid, minAltitude);

    arrays.build(*grid);
    arrays.boundPieces(*terrainMesh, groundBoxes);
    arrays.boundPieces(*waterMesh, waterBoxes);
    groundGroupsStale = true;
    waterGroupsStale = true;
    groundStepsStale = true;
    waterStepsStale = true;
    groundUploadPending = true;
    waterUploadPending = true;
    if (shownDepths)
        refreshWater();
}

void TerrainView::refreshWater()
{
    if (!shownDepths) {
        refreshWaterSurface(*grid, minAltitude, *waterMesh, arrays, waterBoxes);
        waterGroupsStale = true;
        waterStepsStale = true;
        waterUploadPending = true;
        return;
    }
    refreshWaterSurface(*grid, *shownDepths, minAltitude, *waterMesh, arrays, waterBoxes);
    waterGroupsStale = true;
    waterStepsStale = true;
    // The ramp in place of the plain blue.
    arrays.waterColours.rampTop = shownTop > 0.0 ? shownTop : 1.0;
    waterUploadPending = true;
}

void TerrainView::refreshWater(const std::vector<double>& water)
{
    shownDepths = nullptr;
    refreshWaterSurface(*grid, water, minAltitude, *waterMesh, arrays, waterBoxes);
    waterGroupsStale = true;
    waterStepsStale = true;
    waterUploadPending = true;
}

void TerrainView::showDepths(const std::vector<double>* depths, double top)
{
    shownDepths = depths;
    shownTop = top;
    refreshWater();
}

void TerrainView::rampColour(double t, float rgb[3])
{
    StripArrays::rampColour(t, rgb);
}

bool TerrainView::pickCell(QPoint pos, int& i, int& j)
{
    if (!painted || !isValid())
        return false;
    const qreal ratio = devicePixelRatioF();
    const int w = int(width() * ratio);
    const int h = int(height() * ratio);
    const int px = int(pos.x() * ratio);
    const int py = h - 1 - int(pos.y() * ratio);
    if (px < 0 || py < 0 || px >= w || py >= h)
        return false;
    GLfloat depth = 1.0f;
    makeCurrent();
    glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    doneCurrent();
    if (depth >= 1.0f)
        return false;
    // Back from window to normalised device coordinates, then through the
    // inverse of the last paint's matrices to the model.
    const QVector4D device(float(2.0 * (px + 0.5) / w - 1.0), float(2.0 * (py + 0.5) / h - 1.0),
                           2.0f * depth - 1.0f, 1.0f);
    QMatrix4x4 clip;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            clip(r, c) = float(lastClip[r + 4 * c]);
    bool invertible = false;
    const QVector4D model = clip.inverted(&invertible) * device;
    if (!invertible || model.w() == 0.0f)
        return false;
    const double x = model.x() / model.w();
    const double y = model.y() / model.w();
    const double s = grid->spacing;
    i = int(std::lround(x / s + grid->width / 2));
    j = int(std::lround(y / s + grid->height / 2));
    return i >= 0 && j >= 0 && i < grid->width && j < grid->height;
}

bool TerrainView::groundCell(QPoint pos, int& i, int& j) const
{
    if (!painted || width() <= 0 || height() <= 0)
        return false;
    QMatrix4x4 clip;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            clip(r, c) = float(lastClip[r + 4 * c]);
    bool invertible = false;
    const QMatrix4x4 back = clip.inverted(&invertible);
    if (!invertible)
        return false;
    // The pixel's ray from the near plane to the far one, in the model.
    const float x = float(2.0 * (pos.x() + 0.5) / width() - 1.0);
    const float y = float(1.0 - 2.0 * (pos.y() + 0.5) / height());
    const QVector4D nearPoint = back * QVector4D(x, y, -1.0f, 1.0f);
    const QVector4D farPoint = back * QVector4D(x, y, 1.0f, 1.0f);
    if (nearPoint.w() == 0.0f || farPoint.w() == 0.0f)
        return false;
    const QVector3D from = nearPoint.toVector3DAffine();
    const QVector3D to = farPoint.toVector3DAffine();
    if (from.z() == to.z())
        return false;
    const float t = from.z() / (from.z() - to.z());
    if (t < 0.0f || t > 1.0f)
        return false;
    const QVector3D ground = from + t * (to - from);
    const double s = grid->spacing;
    i = int(std::lround(ground.x() / s + grid->width / 2));
    j = int(std::lround(ground.y() / s + grid->height / 2));
    return i >= 0 && j >= 0 && i < grid->width && j < grid->height;
}

void TerrainView::saveMatrices()
{
    GLfloat projection[16];
    GLfloat modelView[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += double(projection[r + 4 * k]) * double(modelView[k + 4 * c]);
            lastClip[r + 4 * c] = sum;
        }
    }
    painted = true;
}

// Before the first show there is no context to upload into; the paint that
// creates one uploads the image instead.
void TerrainView::setTexture(const QImage& image)
{
    // Three bytes a texel: the texture's internal format has no alpha.
    texture = image.convertToFormat(QImage::Format_RGB888).mirrored();
    textureUploadPending = true;
    if (!isValid())
        return;
    makeCurrent();
    uploadTexture();
    doneCurrent();
}

void TerrainView::showTexture(bool on)
{
    textureShown = on;
    updateGL();
}

void TerrainView::addRotation(float degrees)
{
    azimuth += degrees;
}

void TerrainView::updateGL()
{
    repaint();
}

float TerrainView::framingDistance(int width, int height, float spacing)
{
    const float extent = extentOf(width, height, spacing);
    float d = startDistance;
    if (extent < framedSmallest)
        d = startDistance * (extent / framedSmallest);
    else if (extent > framedLargest)
        d = startDistance * (extent / framedLargest);
    return std::clamp(d, nearestDistance(), farthestDistance(width, height, spacing));
}

// Beyond the start-up terrains' extent the zoom goes as much farther per
// pixel as its range does, so the whole range stays a few drags long.
float TerrainView::zoomStep(int width, int height, float spacing)
{
    const float extent = extentOf(width, height, spacing);
    return extent > framedLargest ? extent / framedLargest : 1.0f;
}

float TerrainView::nearestDistance()
{
    return nearestZoom;
}

float TerrainView::farthestDistance(int width, int height, float spacing)
{
    const float extent = extentOf(width, height, spacing);
    return extent > framedLargest ? farthestZoom * (extent / framedLargest) : farthestZoom;
}

void TerrainView::frameGrid()
{
    azimuth = 0.0f;
    elevation = 30.0f;
    panX = 0.0f;
    panY = 0.0f;
    distance = framingDistance(grid->width, grid->height, grid->spacing);
}

void TerrainView::setImmediateMode(bool on)
{
    immediateMode = on;
}

void TerrainView::setLevelOfDetail(bool on)
{
    levelOfDetail = on;
}

void TerrainView::timerEvent(QTimerEvent*)
{
    updateGL();
}

void TerrainView::mousePressEvent(QMouseEvent* event)
{
    lastMousePos = event->position().toPoint();
}

// Both buttons may be held: the pan then uses the azimuth that the orbit has
// just changed, and the view repaints twice.
void TerrainView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const int dx = lastMousePos.x() - pos.x();
    const int dy = lastMousePos.y() - pos.y();
    if (event->buttons() & Qt::LeftButton) {
        if (zoomKeyDown) {
            const float step = zoomStep(grid->width, grid->height, grid->spacing);
            distance = std::clamp(distance + float(dy) * step, nearestDistance(),
                                  farthestDistance(grid->width, grid->height, grid->spacing));
        } else {
            elevation = std::clamp(elevation + 0.25f * float(dy), 0.0f, 90.0f);
            azimuth -= 0.25f * float(dx);
        }
        updateGL();
    }
    if (event->buttons() & Qt::RightButton) {
        const double a = azimuth * panDegreesToRadians;
        panX = float(panX + 0.25 * (std::sin(a) * dy - std::cos(a) * dx));
        panY = float(panY + 0.25 * (std::cos(a) * dy + std::sin(a) * dx));
        updateGL();
    }
    lastMousePos = pos;
}

void TerrainView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift)
        zoomKeyDown = true;
}

void TerrainView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift)
        zoomKeyDown = false;
}

// The light is placed while the model-view matrix is the identity, so it sits
// in eye coordinates and moves with the camera. Everything not set here keeps
// OpenGL's initial value, on which the picture depends. A new context (the
// widget moved to another window) starts empty: everything is uploaded again.
void TerrainView::initializeGL()
{
    initializeOpenGLFunctions();

    const GLfloat lightPosition[] = {1.0f, 0.0f, -6.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_ALPHA_TEST);
    glShadeModel(GL_SMOOTH);

    glGenTextures(1, &textureId);
    glGenBuffers(BufferCount, buffers);
    // Drawing all strips from strip 0's indices needs base vertices (OpenGL
    // 3.2, or the extension in a compatibility context).
    QOpenGLContext* c = context();
    const bool baseVertex = c->format().version() >= qMakePair(3, 2)
                            || c->hasExtension("GL_ARB_draw_elements_base_vertex");
    multiDrawElementsBaseVertex = baseVertex ? reinterpret_cast<MultiDrawElementsBaseVertex>(
                                      c->getProcAddress("glMultiDrawElementsBaseVertex"))
                                             : nullptr;
    baseVertexDraws = multiDrawElementsBaseVertex != nullptr;
    mapBufferRange = c->format().version() >= qMakePair(3, 0) ? c->extraFunctions() : nullptr;
    std::fill(std::begin(bufferBytes), std::end(bufferBytes), std::size_t(0));
    textureUploadPending = !texture.isNull();
    groundUploadPending = true;
    waterUploadPending = true;
    connect(c, &QOpenGLContext::aboutToBeDestroyed, this, &TerrainView::releaseGL,
            Qt::UniqueConnection);
    // The toolkit resizes a widget's first context only; one made when the
    // widget moves to another window of the same size starts with the
    // identity projection.
    resizeGL(width(), height());
}

void TerrainView::resizeGL(int w, int h)
{
    const float aspect = float(double(w) / double(std::max(h, 1)));
    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, int(w * ratio), int(h * ratio));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-aspect, aspect, -1.0, 1.0, 4.0, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The start-up frustum's far plane, 1000 units away, cuts a terrain larger
// than the start-up terrains before its far side: for those the far plane
// lies beyond the farthest point of the terrain from the eye, and the near
// plane moves out with it so that the depth buffer keeps the start-up
// frustum's resolution. The field of view stays. Terrains within the
// start-up extent keep the frustum of resizeGL.
void TerrainView::fitFrustum()
{
    if (extentOf(grid->width, grid->height, grid->spacing) <= framedLargest)
        return;
    const double s = grid->spacing;
    const double halfWidth = grid->width / 2, halfHeight = grid->height / 2;
    const double across = std::max(std::abs(-halfWidth * s + panX),
                                   std::abs((grid->width - 1 - halfWidth) * s + panX));
    const double along = std::max(std::abs(-halfHeight * s + panY),
                                  std::abs((grid->height - 1 - halfHeight) * s + panY));
    const double up = std::max(double(maxAltitude) - double(minAltitude), 0.0);
    const double reach = std::sqrt(across * across + along * along + up * up);
    const double far = std::max(1000.0, double(distance) + reach);
    const double near = 4.0 * far / 1000.0;
    const double aspect = double(width()) / double(std::max(height(), 1));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-aspect * near / 4.0, aspect * near / 4.0, -near / 4.0, near / 4.0, near, far);
    glMatrixMode(GL_MODELVIEW);
}

// The water is drawn after the ground, unsorted and with depth writes on;
// dry cells have alpha 0 and leave the ground as it is.
void TerrainView::paintGL()
{
    uploadPending();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    placeCamera();

    if (textureShown) {
        glColor3f(0.75f, 0.75f, 0.75f);
        glBindTexture(GL_TEXTURE_2D, textureId);
        glEnable(GL_TEXTURE_2D);
    }
    if (immediateMode)
        drawGroundImmediate(rampFactor(minAltitude, maxAltitude));
    else
        drawGroundArrays();
    if (textureShown) {
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (immediateMode)
        drawWaterImmediate();
    else
        drawWaterArrays();
    glDisable(GL_BLEND);
    glPopMatrix();
}

void TerrainView::uploadPending()
{
    if (textureUploadPending)
        uploadTexture();
    if (!immediateMode && (groundUploadPending || groundUploadedTextured != textureShown))
        uploadGround();
    // The water's rows are uploaded as the runs that read them are drawn.
    if (!immediateMode && waterUploadPending) {
        waterUploadPending = false;
        const int rows = StripArrays::pieceRows;
        waterBandsFresh.assign(std::size_t((std::max(waterMesh->height, 0) + rows - 1) / rows), 0);
    }
}

void TerrainView::placeCamera()
{
    fitFrustum();
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -distance);
    glRotatef(elevation - 90.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(azimuth, 0.0f, 0.0f, 1.0f);
    glTranslatef(panX, panY, 0.0f);
    saveMatrices();
}

// The levels are chosen here as the paint will choose them, from the same
// camera, so that the paint finds the height steps it needs already made.
// The last picture's matrices stay those that picking reads.
bool TerrainView::preparesFrames() const
{
    return !immediateMode && isValid();
}

bool TerrainView::prepareFrame()
{
    if (!preparesFrames())
        return false;
    makeCurrent();
    uploadPending();
    double pictureClip[16];
    std::copy(std::begin(lastClip), std::end(lastClip), pictureClip);
    const bool pictured = painted;
    placeCamera();
    glPopMatrix();
    if (levelOfDetail && baseVertexDraws)
        prepareLevels(*terrainMesh, groundBoxes, groundGroups, groundGroupsStale, groundSteps,
                      groundStepsStale);
    uploadWaterRows(findRuns(*waterMesh, waterBoxes, waterGroups, waterGroupsStale, waterSteps,
                             waterStepsStale));
    std::copy(std::begin(pictureClip), std::end(pictureClip), lastClip);
    painted = pictured;
    doneCurrent();
    return true;
}

void TerrainView::prepareLevels(const HeightMesh& mesh, const std::vector<StripArrays::Box>& boxes,
                                std::vector<StripArrays::Box>& groups, bool& groupsStale,
                                std::vector<float>& steps, bool& stepsStale)
{
    if (groupsStale) {
        arrays.boundGroups(boxes, groups);
        groupsStale = false;
    }
    chooseGroupLevels(mesh, groups, steps, stepsStale);
}

// Flat cells give the coarsest levels; while even those are all 1, as from
// the cameras close enough to see cells, the steps are not worth a pass
// over the mesh after each refresh.
bool TerrainView::chooseGroupLevels(const HeightMesh& mesh,
                                    const std::vector<StripArrays::Box>& groups,
                                    std::vector<float>& steps, bool& stepsStale)
{
    const qreal ratio = devicePixelRatioF();
    const double spacing = mesh.width > 1 ? std::abs(double(mesh.xs[1]) - double(mesh.xs[0]))
                                          : 0.0;
    const auto choose = [&](const std::vector<float>& heightSteps) {
        arrays.chooseLevels(groups, heightSteps, lastClip, 0.5 * width() * ratio,
                            0.5 * height() * ratio, spacing, groupLevels);
        return std::any_of(groupLevels.begin(), groupLevels.end(),
                           [](int level) { return level > 1; });
    };
    if (!stepsStale)
        return choose(steps);
    steps.assign(groups.size(), 0.0f);
    if (!choose(steps))
        return false;
    arrays.boundGroupSteps(mesh, steps);
    stepsStale = false;
    return choose(steps);
}

// The image goes into the view's own texture object rather than the
// context's default texture, which the toolkit may have bound to something
// of its own. An image larger than the implementation accepts is scaled down
// so that it still covers the whole terrain.
void TerrainView::uploadTexture()
{
    textureUploadPending = false;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    QImage image = texture;
    if (image.width() > maxSize || image.height() > maxSize) {
        image = image.scaled(std::min(image.width(), int(maxSize)),
                             std::min(image.height(), int(maxSize)), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_RGB888);
    }
    glBindTexture(GL_TEXTURE_2D, textureId);
    // QImage pads each row to four bytes, OpenGL's default unpack alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, image.width(), image.height(), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, image.isNull() ? nullptr : image.constBits());
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLfloat(GL_LINEAR));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLfloat(GL_LINEAR));
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Only the array that the ground is drawn with is kept in a buffer, colours
// or texture coordinates; showTexture marks the other one for upload.
void TerrainView::uploadGround()
{
    groundUploadPending = false;
    fillMeshBuffers(*terrainMesh, GroundVertices, GroundNormals);
    const HeightMesh& mesh = *terrainMesh;
    const std::size_t count = mesh.vertices.size();
    const float k = rampFactor(minAltitude, maxAltitude);
    if (textureShown) {
        fillBuffer(GroundColours, GL_ARRAY_BUFFER, nullptr, 0);
        generateBuffer(TextureCoordinates, GL_ARRAY_BUFFER, 2 * sizeof(float), count,
                       [&](std::size_t c0, std::size_t c1, void* out) {
                           StripArrays::fillTextureCoordinates(mesh.width, mesh.height, c0, c1,
                                                               static_cast<float*>(out));
                       });
    } else {
        fillBuffer(TextureCoordinates, GL_ARRAY_BUFFER, nullptr, 0);
        generateBuffer(GroundColours, GL_ARRAY_BUFFER, 3 * sizeof(float), count,
                       [&](std::size_t c0, std::size_t c1, void* out) {
                           StripArrays::fillGroundColours(mesh, k, c0, c1, static_cast<float*>(out));
                       });
    }
    groundUploadedTextured = textureShown;
    // With base-vertex draws every strip shares strip 0's indices; without
    // them, the indices of all strips go into the buffer.
    const std::size_t indexCount = baseVertexDraws
                                       ? arrays.stripPattern.size()
                                       : std::size_t(std::max(arrays.stripCount, 0))
                                             * std::size_t(arrays.stripLength);
    generateBuffer(StripIndices, GL_ELEMENT_ARRAY_BUFFER, sizeof(std::uint32_t), indexCount,
                   [&](std::size_t c0, std::size_t c1, void* out) {
                       arrays.fillIndices(c0, c1 - c0, static_cast<std::uint32_t*>(out));
                   });
    // The coarser levels are drawn with base vertices only.
    for (int n = 0; n < 4; ++n) {
        const int level = 2 << n;
        generateBuffer(Buffer(LevelIndices2 + n), GL_ELEMENT_ARRAY_BUFFER, sizeof(std::uint32_t),
                       baseVertexDraws ? arrays.levelPatternLength(level) : 0,
                       [&](std::size_t c0, std::size_t c1, void* out) {
                           arrays.fillLevelPattern(level, c0, c1 - c0,
                                                   static_cast<std::uint32_t*>(out));
                       });
    }
}

void TerrainView::uploadWater()
{
    std::fill(waterBandsFresh.begin(), waterBandsFresh.end(), char(1));
    fillMeshBuffers(*waterMesh, WaterVertices, WaterNormals);
    const std::size_t count = waterMesh->vertices.size();
    // The colours go straight into the driver's memory, on all threads.
    if (mapAndFill(WaterColours, 4 * sizeof(float) * count, [&](void* out) {
            arrays.waterColours.fillAll(static_cast<float*>(out));
        }))
        return;
    generateBuffer(WaterColours, GL_ARRAY_BUFFER, 4 * sizeof(float), count,
                   [&](std::size_t c0, std::size_t c1, void* part) {
                       arrays.waterColours.fill(c0, c1, static_cast<float*>(part));
                   });
}

// From close by most of a large surface lies outside the view: only the
// rows that the runs about to be drawn read are brought up to date, and
// the others wait until a run reads them. Every row a run reads is thus
// written from the depths shown before it is drawn, as by a whole upload.
void TerrainView::uploadWaterRows(bool detail)
{
    const int rows = StripArrays::pieceRows;
    const int width = waterMesh->width;
    waterBandsNeeded.assign(waterBandsFresh.size(), 0);
    const auto need = [&](int j0, int j1) {
        for (int b = j0 / rows; b <= j1 / rows; ++b)
            waterBandsNeeded[std::size_t(b)] = 1;
    };
    const int length = std::max(arrays.stripLength, 1);
    for (std::size_t n = 0; n < runFirst.size(); ++n) {
        const int j0 = (runFirst[n] % length) / 2;
        need(j0, j0 + runCount[n] / 2 - 1);
    }
    if (detail) {
        for (std::size_t r = 0; r < coarseRuns.level.size(); ++r) {
            const int k = coarseRuns.level[r];
            const int j0 = coarseRuns.offset[r] / 2 * k;
            need(j0, j0 + (coarseRuns.count[r] / 2 - 1) * k);
        }
        for (std::uint32_t c : coarseRuns.seams)
            need(int(c / std::uint32_t(width)), int(c / std::uint32_t(width)));
    }
    // A buffer that lost its contents while mapped makes every band stale
    // again; the bands are then written without mapping.
    for (int pass = 0; pass < 2 && !uploadStaleWaterBands(); ++pass) {
    }
}

// False where a buffer lost its contents, which leaves every band stale.
bool TerrainView::uploadStaleWaterBands()
{
    const int bands = int(waterBandsFresh.size());
    for (int b0 = 0; b0 < bands;) {
        if (!waterBandsNeeded[std::size_t(b0)] || waterBandsFresh[std::size_t(b0)]) {
            ++b0;
            continue;
        }
        int b1 = b0 + 1;
        while (b1 < bands && waterBandsNeeded[std::size_t(b1)] && !waterBandsFresh[std::size_t(b1)])
            ++b1;
        if (!uploadWaterBands(b0, b1)) {
            std::fill(waterBandsFresh.begin(), waterBandsFresh.end(), char(0));
            return false;
        }
        std::fill(waterBandsFresh.begin() + b0, waterBandsFresh.begin() + b1, char(1));
        b0 = b1;
    }
    return true;
}

// The whole surface at once goes through a whole upload, which lets the
// driver give the buffers new storage rather than wait on the old.
bool TerrainView::uploadWaterBands(int firstBand, int endBand)
{
    const HeightMesh& mesh = *waterMesh;
    const int r0 = firstBand * StripArrays::pieceRows;
    const int r1 = std::min(endBand * StripArrays::pieceRows, mesh.height);
    const std::size_t count = mesh.vertexCount();
    const std::size_t width = std::size_t(std::max(mesh.width, 0));
    const std::size_t c0 = std::size_t(r0) * width, c1 = std::size_t(r1) * width;
    if ((c0 == 0 && c1 == count) || bufferBytes[WaterVertices] != count * sizeof(Vector3)
        || bufferBytes[WaterNormals] != count * sizeof(Vector3)
        || bufferBytes[WaterColours] != count * 4 * sizeof(float)) {
        uploadWater();
        return true;
    }
    const bool positions = writeBufferPart(
        WaterVertices, sizeof(Vector3), c0, c1,
        [&](void* out) { mesh.fillRows(r0, r1, static_cast<Vector3*>(out)); },
        [&](std::size_t a, std::size_t b, void* out) {
            mesh.fillVertices(a, b, static_cast<Vector3*>(out));
        });
    const bool normals = writeBufferPart(
        WaterNormals, sizeof(Vector3), c0, c1,
        [&](void* out) { mesh.computeNormalsInto(r0, r1, static_cast<Vector3*>(out)); },
        [&](std::size_t a, std::size_t b, void* out) {
            Vector3* n = static_cast<Vector3*>(out);
            for (std::size_t c = a; c < b; ++c)
                *n++ = mesh.normalAt(int(c % width), int(c / width));
        });
    const bool colours = writeBufferPart(
        WaterColours, 4 * sizeof(float), c0, c1,
        [&](void* out) { arrays.waterColours.fillSpan(c0, c1, static_cast<float*>(out)); },
        [&](std::size_t a, std::size_t b, void* out) {
            arrays.waterColours.fill(a, b, static_cast<float*>(out));
        });
    return positions && normals && colours;
}

// Elements c0 ... c1 - 1 of an array buffer, written in place through fill
// where the buffer maps, else a part at a time through part; false where
// the buffer lost its contents while mapped (the part is written anyway).
bool TerrainView::writeBufferPart(Buffer buffer, std::size_t elementBytes, std::size_t c0,
                                  std::size_t c1, const std::function<void(void*)>& fill,
                                  const PartFill& part)
{
    if (c1 <= c0)
        return true;
    glBindBuffer(GL_ARRAY_BUFFER, buffers[buffer]);
    bool kept = true;
    if (mapBufferRange) {
        void* out = mapBufferRange->glMapBufferRange(
            GL_ARRAY_BUFFER, GLintptr(elementBytes * c0), GLsizeiptr(elementBytes * (c1 - c0)),
            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
        if (out) {
            fill(out);
            if (glUnmapBuffer(GL_ARRAY_BUFFER)) {
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                return true;
            }
            kept = false;
        }
    }
    constexpr std::size_t partCount = 16384;
    std::vector<unsigned char> scratch(elementBytes * std::min(partCount, c1 - c0));
    for (std::size_t a = c0; a < c1; a += partCount) {
        const std::size_t b = std::min(a + partCount, c1);
        part(a, b, scratch.data());
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(elementBytes * a),
                        GLsizeiptr(elementBytes * (b - a)), scratch.data());
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return kept;
}

// The positions and normals are generated straight into the driver's
// memory (the normals on all threads); should a buffer not map, a part at a
// time.
void TerrainView::fillMeshBuffers(const HeightMesh& mesh, Buffer vertices, Buffer normals)
{
    const std::size_t count = mesh.vertices.size();
    const std::size_t bytes = count * sizeof(Vector3);
    const auto positions = [&](std::size_t c0, std::size_t c1, void* out) {
        mesh.fillVertices(c0, c1, static_cast<Vector3*>(out));
    };
    if (!mapAndFill(vertices, bytes,
                    [&](void* out) { mesh.fillAllVertices(static_cast<Vector3*>(out)); }))
        generateBuffer(vertices, GL_ARRAY_BUFFER, sizeof(Vector3), count, positions);
    if (mapAndFill(normals, bytes, [&](void* out) {
            mesh.computeNormalsInto(0, mesh.height, static_cast<Vector3*>(out));
        }))
        return;
    const std::size_t width = std::size_t(std::max(mesh.width, 1));
    generateBuffer(normals, GL_ARRAY_BUFFER, sizeof(Vector3), count,
                   [&](std::size_t c0, std::size_t c1, void* out) {
                       Vector3* n = static_cast<Vector3*>(out);
                       for (std::size_t c = c0; c < c1; ++c)
                           *n++ = mesh.normalAt(int(c % width), int(c / width));
                   });
}

// Writes an array buffer of the given size in place through fill; false
// (and the buffer's contents undefined) where it cannot be mapped or lost
// its contents while mapped. A buffer that keeps its size keeps its storage:
// mapping it with its contents invalidated lets the driver make new storage
// only while a frame still draws from the old, so a refresh neither faults
// in fresh pages nor holds two copies at once.
bool TerrainView::mapAndFill(Buffer buffer, std::size_t bytes,
                             const std::function<void(void*)>& fill)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffers[buffer]);
    if (bufferBytes[buffer] != bytes) {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, GL_DYNAMIC_DRAW);
        bufferBytes[buffer] = bytes;
    }
    void* out = nullptr;
    if (bytes > 0) {
        out = mapBufferRange ? mapBufferRange->glMapBufferRange(
                                   GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes),
                                   GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT)
                             : glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
    }
    bool filled = false;
    if (out) {
        fill(out);
        filled = glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return filled || bytes == 0;
}

// Whole buffers are respecified rather than overwritten, so a frame still
// being drawn from the old contents never holds up the upload.
void TerrainView::fillBuffer(Buffer buffer, GLenum target, const void* data, std::size_t bytes)
{
    glBindBuffer(target, buffers[buffer]);
    glBufferData(target, GLsizeiptr(bytes), data, GL_DYNAMIC_DRAW);
    bufferBytes[buffer] = bytes;
    glBindBuffer(target, 0);
}

// An array that follows from the grid is generated a part at a time into a
// small scratch area and copied into a new buffer, so that no copy of the
// whole array is ever held outside the driver.
void TerrainView::generateBuffer(Buffer buffer, GLenum target, std::size_t elementBytes,
                                 std::size_t count, const PartFill& fill)
{
    constexpr std::size_t part = 16384;
    glBindBuffer(target, buffers[buffer]);
    glBufferData(target, GLsizeiptr(elementBytes * count), nullptr, GL_DYNAMIC_DRAW);
    bufferBytes[buffer] = elementBytes * count;
    std::vector<unsigned char> scratch(elementBytes * std::min(part, count));
    for (std::size_t c0 = 0; c0 < count; c0 += part) {
        const std::size_t c1 = std::min(c0 + part, count);
        fill(c0, c1, scratch.data());
        glBufferSubData(target, GLintptr(elementBytes * c0), GLsizeiptr(elementBytes * (c1 - c0)),
                        scratch.data());
    }
    glBindBuffer(target, 0);
}

void TerrainView::drawGroundImmediate(float k)
{
    const HeightMesh& mesh = *terrainMesh;
    const int width = mesh.width;
    for (int i = 0; i + 1 < width; ++i) {
        glBegin(GL_TRIANGLE_STRIP);
        for (int j = 0; j < mesh.height; ++j) {
            for (int c = i; c <= i + 1; ++c) {
                const Vector3 n = mesh.normalAt(c, j);
                const Vector3 v = mesh.vertex(c, j);
                glNormal3f(n.x, n.y, n.z);
                if (textureShown)
                    glTexCoord2d(double(c) / width, double(j) / mesh.height);
                else
                    glColor3f(0.5f, groundGreen(k, v.z), 0.5f);
                glVertex3f(v.x, v.y, v.z);
            }
        }
        glEnd();
    }
}

void TerrainView::drawWaterImmediate()
{
    const HeightMesh& mesh = *waterMesh;
    const int width = mesh.width;
    for (int i = 0; i + 1 < width; ++i) {
        glBegin(GL_TRIANGLE_STRIP);
        for (int j = 0; j < mesh.height; ++j) {
            for (int c = i; c <= i + 1; ++c) {
                const Vector3 n = mesh.normalAt(c, j);
                const Vector3 v = mesh.vertex(c, j);
                float rgba[4];
                arrays.waterColours.colour(std::size_t(c + j * width), rgba);
                glColor4f(rgba[0], rgba[1], rgba[2], rgba[3]);
                glNormal3f(n.x, n.y, n.z);
                glVertex3f(v.x, v.y, v.z);
            }
        }
        glEnd();
    }
}

void TerrainView::drawGroundArrays()
{
    if (textureShown) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[TextureCoordinates]);
        glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[GroundColours]);
        glColorPointer(3, GL_FLOAT, 0, nullptr);
        glEnableClientState(GL_COLOR_ARRAY);
    }
    lastCoarsestLevel = 1;
    drawStrips(GroundVertices, GroundNormals, *terrainMesh, groundBoxes, groundGroups,
               groundGroupsStale, groundSteps, groundStepsStale);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

void TerrainView::drawWaterArrays()
{
    glBindBuffer(GL_ARRAY_BUFFER, buffers[WaterColours]);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_COLOR_ARRAY);
    const bool detail = findRuns(*waterMesh, waterBoxes, waterGroups, waterGroupsStale,
                                 waterSteps, waterStepsStale);
    uploadWaterRows(detail);
    drawRuns(WaterVertices, WaterNormals, detail);
    glDisableClientState(GL_COLOR_ARRAY);
}

// Only the pieces of strips that can reach the clip volume are sent; they
// go in their order, so the picture is that of the whole strips. Leaves no
// array enabled and no buffer bound, so that the immediate-mode path and the
// toolkit find the state as they expect it.
void TerrainView::drawStrips(Buffer vertices, Buffer normals, const HeightMesh& mesh,
                             const std::vector<StripArrays::Box>& boxes,
                             std::vector<StripArrays::Box>& groups, bool& groupsStale,
                             std::vector<float>& steps, bool& stepsStale)
{
    drawRuns(vertices, normals, findRuns(mesh, boxes, groups, groupsStale, steps, stepsStale));
}

bool TerrainView::findRuns(const HeightMesh& mesh, const std::vector<StripArrays::Box>& boxes,
                           std::vector<StripArrays::Box>& groups, bool& groupsStale,
                           std::vector<float>& steps, bool& stepsStale)
{
    if (groupsStale) {
        arrays.boundGroups(boxes, groups);
        groupsStale = false;
    }
    // Coarse strips share strip 0's pattern of their level, so they need
    // base vertices.
    const bool detail = levelOfDetail && baseVertexDraws;
    if (detail) {
        chooseGroupLevels(mesh, groups, steps, stepsStale);
        arrays.detailRuns(boxes, groupLevels, lastClip, runFirst, runCount, coarseRuns);
    } else {
        arrays.visibleRuns(boxes, groups, lastClip, runFirst, runCount);
    }
    return detail;
}

void TerrainView::drawRuns(Buffer vertices, Buffer normals, bool detail)
{
    if (detail) {
        for (int level : coarseRuns.level)
            lastCoarsestLevel = std::max(lastCoarsestLevel, level);
    }
    runCounts.assign(runCount.begin(), runCount.end());
    runOffsets.resize(runFirst.size());
    runBases.resize(baseVertexDraws ? runFirst.size() : 0);
    const std::size_t length = std::size_t(std::max(arrays.stripLength, 1));
    for (std::size_t n = 0; n < runFirst.size(); ++n) {
        std::size_t first = std::size_t(runFirst[n]);
        if (baseVertexDraws) {
            // Run n's indices are strip 0's, offset by its strip's number.
            runBases[n] = GLint(first / length);
            first %= length;
        }
        runOffsets[n] = reinterpret_cast<const void*>(first * sizeof(std::uint32_t));
    }

    glBindBuffer(GL_ARRAY_BUFFER, buffers[vertices]);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[normals]);
    glNormalPointer(GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_NORMAL_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[StripIndices]);
    if (!runCounts.empty()) {
        if (baseVertexDraws) {
            multiDrawElementsBaseVertex(GL_TRIANGLE_STRIP, runCounts.data(), GL_UNSIGNED_INT,
                                        runOffsets.data(), GLsizei(runCounts.size()),
                                        runBases.data());
        } else {
            glMultiDrawElements(GL_TRIANGLE_STRIP, runCounts.data(), GL_UNSIGNED_INT,
                                runOffsets.data(), GLsizei(runCounts.size()));
        }
    }
    if (detail)
        drawCoarseRuns();
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// The coarse strips of each level in one call from that level's pattern,
// then the triangles that close the seams, from client memory.
void TerrainView::drawCoarseRuns()
{
    for (int n = 0; n < 4; ++n) {
        const int level = 2 << n;
        runCounts.clear();
        runOffsets.clear();
        runBases.clear();
        for (std::size_t r = 0; r < coarseRuns.level.size(); ++r) {
            if (coarseRuns.level[r] != level)
                continue;
            runCounts.push_back(GLsizei(coarseRuns.count[r]));
            runOffsets.push_back(reinterpret_cast<const void*>(std::size_t(coarseRuns.offset[r])
                                                               * sizeof(std::uint32_t)));
            runBases.push_back(GLint(coarseRuns.base[r]));
        }
        if (runCounts.empty())
            continue;
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[LevelIndices2 + n]);
        multiDrawElementsBaseVertex(GL_TRIANGLE_STRIP, runCounts.data(), GL_UNSIGNED_INT,
                                    runOffsets.data(), GLsizei(runCounts.size()), runBases.data());
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (!coarseRuns.seams.empty())
        glDrawElements(GL_TRIANGLES, GLsizei(coarseRuns.seams.size()), GL_UNSIGNED_INT,
                       coarseRuns.seams.data());
}

void TerrainView::releaseGL()
{
    if (textureId == 0)
        return;
    makeCurrent();
    glDeleteTextures(1, &textureId);
    glDeleteBuffers(BufferCount, buffers);
    textureId = 0;
    std::fill(std::begin(buffers), std::end(buffers), 0u);
    std::fill(std::begin(bufferBytes), std::end(bufferBytes), std::size_t(0));
    doneCurrent();
}
