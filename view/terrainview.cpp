#include "view/terrainview.h"

#include "terrain/terraingrid.h"
#include "view/meshplacement.h"
#include "view/watersurface.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QVector4D>

#include <algorithm>
#include <cmath>

namespace {

// Degrees to radians with pi taken as 3.141592654, as the pan has always
// turned (the exact pi / 180 is 0.017453292519943295).
constexpr double panDegreesToRadians = 0.017453292522222223;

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
    terrainMesh = std::make_unique<SurfaceMesh>(grid->width, grid->height);
    waterMesh = std::make_unique<SurfaceMesh>(grid->width, grid->height);

    double lowest = 0.0;
    double highest = 0.0;
    grid->altitudeRange(lowest, highest);
    minAltitude = float(lowest);
    maxAltitude = float(highest);

    placeGround(*terrainMesh, *grid, minAltitude);
    placeWater(*waterMesh, *grid, minAltitude);
    terrainMesh->computeNormals();
    waterMesh->computeNormals();

    arrays.build(*grid, *terrainMesh, rampFactor(minAltitude, maxAltitude));
    arrays.boundPieces(*terrainMesh, groundBoxes);
    arrays.boundPieces(*waterMesh, waterBoxes);
    groundUploadPending = true;
    waterUploadPending = true;
    if (shownDepths)
        refreshWater();
}

void TerrainView::refreshWater()
{
    if (!shownDepths) {
        refreshWaterSurface(*grid, minAltitude, *waterMesh, arrays, waterBoxes);
        waterUploadPending = true;
        return;
    }
    if (!shownGrid || shownGrid->altitude.size() != grid->altitude.size())
        shownGrid = std::make_unique<TerrainGrid>(grid->width, grid->height, 0.0);
    shownGrid->altitude = grid->altitude;
    shownGrid->water = *shownDepths;
    refreshWaterSurface(*shownGrid, minAltitude, *waterMesh, arrays, waterBoxes);
    // The ramp in place of the plain blue; a cell that never held water
    // (under a millimetre) stays clear.
    const double top = shownTop > 0.0 ? shownTop : 1.0;
    for (std::size_t c = 0; c < shownDepths->size(); ++c) {
        const double d = (*shownDepths)[c];
        float* colour = &arrays.waterColours[4 * c];
        rampColour(std::min(1.0, d / top), colour);
        colour[3] = d > 0.001 ? 1.0f : 0.0f;
    }
    waterUploadPending = true;
}

void TerrainView::showDepths(const std::vector<double>* depths, double top)
{
    const bool leaving = shownDepths && !depths;
    shownDepths = depths;
    shownTop = top;
    if (leaving) {
        shownGrid.reset();
        for (std::size_t c = 0; c < grid->water.size(); ++c) {
            float* colour = &arrays.waterColours[4 * c];
            colour[0] = 0.0f;
            colour[1] = 0.0f;
            colour[2] = 1.0f;
        }
    }
    refreshWater();
}

void TerrainView::rampColour(double t, float rgb[3])
{
    // Pale cyan, through full blue, to deep violet.
    static const float stops[3][3] = {{0.7f, 0.95f, 1.0f}, {0.0f, 0.35f, 1.0f}, {0.3f, 0.0f, 0.5f}};
    const double u = std::clamp(t, 0.0, 1.0) * 2.0;
    const int k = std::min(int(u), 1);
    const float f = float(u - k);
    for (int c = 0; c < 3; ++c)
        rgb[c] = stops[k][c] + f * (stops[k + 1][c] - stops[k][c]);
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
    texture = image.convertToFormat(QImage::Format_RGBA8888).mirrored();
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

void TerrainView::setImmediateMode(bool on)
{
    immediateMode = on;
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
            distance = std::clamp(distance + float(dy), 10.0f, 1000.0f);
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
    textureUploadPending = !texture.isNull();
    groundUploadPending = true;
    waterUploadPending = true;
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &TerrainView::releaseGL,
            Qt::UniqueConnection);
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

// The water is drawn after the ground, unsorted and with depth writes on;
// dry cells have alpha 0 and leave the ground as it is.
void TerrainView::paintGL()
{
    if (textureUploadPending)
        uploadTexture();
    if (!immediateMode && groundUploadPending)
        uploadGround();
    if (!immediateMode && waterUploadPending)
        uploadWater();

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -distance);
    glRotatef(elevation - 90.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(azimuth, 0.0f, 0.0f, 1.0f);
    glTranslatef(panX, panY, 0.0f);
    saveMatrices();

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
                    .convertToFormat(QImage::Format_RGBA8888);
    }
    glBindTexture(GL_TEXTURE_2D, textureId);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, image.width(), image.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.isNull() ? nullptr : image.constBits());
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLfloat(GL_LINEAR));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLfloat(GL_LINEAR));
    glBindTexture(GL_TEXTURE_2D, 0);
}

void TerrainView::uploadGround()
{
    groundUploadPending = false;
    fillMeshBuffers(*terrainMesh, GroundVertices, GroundNormals);
    fillBuffer(GroundColours, GL_ARRAY_BUFFER, arrays.groundColours.data(),
               arrays.groundColours.size() * sizeof(float));
    fillBuffer(TextureCoordinates, GL_ARRAY_BUFFER, arrays.textureCoordinates.data(),
               arrays.textureCoordinates.size() * sizeof(float));
    fillBuffer(StripIndices, GL_ELEMENT_ARRAY_BUFFER, arrays.indices.data(),
               arrays.indices.size() * sizeof(std::uint32_t));
}

void TerrainView::uploadWater()
{
    waterUploadPending = false;
    fillMeshBuffers(*waterMesh, WaterVertices, WaterNormals);
    fillBuffer(WaterColours, GL_ARRAY_BUFFER, arrays.waterColours.data(),
               arrays.waterColours.size() * sizeof(float));
}

void TerrainView::fillMeshBuffers(const SurfaceMesh& mesh, Buffer vertices, Buffer normals)
{
    const std::size_t bytes = mesh.vertices.size() * sizeof(Vector3);
    fillBuffer(vertices, GL_ARRAY_BUFFER, mesh.vertices.data(), bytes);
    fillBuffer(normals, GL_ARRAY_BUFFER, mesh.normals.data(), bytes);
}

// Whole buffers are respecified rather than overwritten, so a frame still
// being drawn from the old contents never holds up the upload.
void TerrainView::fillBuffer(Buffer buffer, GLenum target, const void* data, std::size_t bytes)
{
    glBindBuffer(target, buffers[buffer]);
    glBufferData(target, GLsizeiptr(bytes), data, GL_DYNAMIC_DRAW);
    glBindBuffer(target, 0);
}

void TerrainView::drawGroundImmediate(float k)
{
    const SurfaceMesh& mesh = *terrainMesh;
    const int width = mesh.width;
    for (int i = 0; i + 1 < width; ++i) {
        glBegin(GL_TRIANGLE_STRIP);
        for (int j = 0; j < mesh.height; ++j) {
            for (int c = i; c <= i + 1; ++c) {
                const Vector3& n = mesh.normals[c + j * width];
                const Vector3& v = mesh.vertices[c + j * width];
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
    const SurfaceMesh& mesh = *waterMesh;
    const int width = mesh.width;
    for (int i = 0; i + 1 < width; ++i) {
        glBegin(GL_TRIANGLE_STRIP);
        for (int j = 0; j < mesh.height; ++j) {
            for (int c = i; c <= i + 1; ++c) {
                const Vector3& n = mesh.normals[c + j * width];
                const Vector3& v = mesh.vertices[c + j * width];
                glColor4f(0.0f, 0.0f, 1.0f, float(grid->water[c + j * width]));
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
    drawStrips(GroundVertices, GroundNormals, groundBoxes);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

void TerrainView::drawWaterArrays()
{
    glBindBuffer(GL_ARRAY_BUFFER, buffers[WaterColours]);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_COLOR_ARRAY);
    drawStrips(WaterVertices, WaterNormals, waterBoxes);
    glDisableClientState(GL_COLOR_ARRAY);
}

// Only the pieces of strips that can reach the clip volume are sent; they
// go in their order, so the picture is that of the whole strips. Leaves no
// array enabled and no buffer bound, so that the immediate-mode path and the
// toolkit find the state as they expect it.
void TerrainView::drawStrips(Buffer vertices, Buffer normals,
                             const std::vector<StripArrays::Box>& boxes)
{
    arrays.visibleRuns(boxes, lastClip, runFirst, runCount);
    runCounts.assign(runCount.begin(), runCount.end());
    runOffsets.resize(runFirst.size());
    for (std::size_t n = 0; n < runFirst.size(); ++n)
        runOffsets[n] = reinterpret_cast<const void*>(std::size_t(runFirst[n]) * sizeof(std::uint32_t));

    glBindBuffer(GL_ARRAY_BUFFER, buffers[vertices]);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[normals]);
    glNormalPointer(GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_NORMAL_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[StripIndices]);
    if (!runCounts.empty()) {
        glMultiDrawElements(GL_TRIANGLE_STRIP, runCounts.data(), GL_UNSIGNED_INT,
                            runOffsets.data(), GLsizei(runCounts.size()));
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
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
    doneCurrent();
}
