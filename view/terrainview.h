#ifndef TERRAINVIEW_H
#define TERRAINVIEW_H

#include "view/heightmesh.h"
#include "view/striparrays.h"
#include "view/surfacemesh.h"

#include <QImage>
#include <QOpenGLFunctions_1_5>
#include <QOpenGLWidget>
#include <QPoint>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QOpenGLExtraFunctions;
class TerrainGrid;

// The 3-D view of a terrain: the ground lit and coloured by altitude (or
// draped with a texture) and the water as a blue sheet whose opacity is its
// depth, seen by an orbiting camera that the mouse drives. The camera and
// state fields are public so that the main window and tests can read them.
class TerrainView : public QOpenGLWidget, protected QOpenGLFunctions_1_5
{
    Q_OBJECT

public:
    // Shows grid (not owned; it must outlive its time in the view).
    explicit TerrainView(TerrainGrid* grid, QWidget* parent = nullptr);
    ~TerrainView() override;

    // Takes a new grid and rebuilds both meshes, which read their heights
    // from the grid's layers (so the grid must outlive its showing); camera,
    // texture and textureShown stay. Does not repaint.
    void setGrid(TerrainGrid* grid);

    // Brings the water surface's bounds, normals and colours up to the
    // grid's current depths for the next paint. The rows out of view are
    // read when they come into view: the depths must not change until the
    // next refresh. Does not repaint.
    void refreshWater();

    // The same for a copy of the grid's depths (the grid's size), which the
    // view then draws in their place, in the same colours, until the next
    // refresh: read whenever the view draws, so it must outlive its showing
    // and keep its values until then.
    void refreshWater(const std::vector<double>& water);

    // Keeps image as the ground's texture and uploads it (now if the view has
    // a context, else at the next paint). Does not repaint.
    void setTexture(const QImage& image);

    // Drapes the ground with the texture (on) or colours it by altitude; repaints.
    void showTexture(bool on);

    // Turns the model about its vertical axis: azimuth += degrees, unwrapped.
    void addRotation(float degrees);

    // Repaints at once.
    void updateGL();

    // Does now, outside the paint, all of the next frame's work that reads
    // the grid's layers or the depths shown (the upload of the buffers and
    // of the water's rows in view, the level of detail's height steps for
    // the current camera), so that the paint
    // that follows reads only the view's own data until one of them is
    // refreshed again. False, with nothing done, where the paint would read
    // them anyway: drawing one call per vertex, or no context yet.
    bool prepareFrame();

    // Whether prepareFrame() would do that work now.
    bool preparesFrames() const;

    // The camera distance that shows a terrain of width x height cells of
    // `spacing` units as the start-up camera shows the start-up terrain:
    // 100 for terrains 100 to 150 units across, in proportion to the
    // extent below and above, within the zoom range.
    static float framingDistance(int width, int height, float spacing);

    // The zoom range for a terrain of width x height cells of `spacing`
    // units: 10 ... 1000 up to 150 units across; beyond, the farthest
    // distance grows in proportion to the extent.
    static float nearestDistance();
    static float farthestDistance(int width, int height, float spacing);
    // Units of distance per pixel of a zoom drag: 1 up to 150 units across,
    // in proportion to the extent beyond.
    static float zoomStep(int width, int height, float spacing);

    // Puts the camera as it starts (no turn or pan, 30 degrees up) at the
    // framing distance of the grid shown. Does not repaint.
    void frameGrid();

    // The cell drawn at pixel pos of the widget (the water where there is
    // some, else the ground), from the depth of the last picture: false
    // where no cell is drawn or nothing has been painted yet.
    bool pickCell(QPoint pos, int& i, int& j);

    // The cell nearest to where the ray through pixel pos of the widget
    // meets the plane of the lowest ground, on which cells without data lie,
    // whether or not it is drawn: false where that point is outside the grid
    // or the picture, or nothing has been painted yet.
    bool groundCell(QPoint pos, int& i, int& j) const;

    // Shows the depths given (not owned; the grid's size; read whenever the
    // view draws, so they must outlive their showing) in place of the grid's
    // water, coloured by a ramp from 0 to `top` metres; null goes back to the
    // current water. Does not repaint.
    void showDepths(const std::vector<double>* depths, double top);

    // Colour of the ramp at t from 0 (shallow) to 1 (deepest), RGB 0 ... 1.
    static void rampColour(double t, float rgb[3]);

    // The arrays the surfaces are drawn from, for inspection.
    const StripArrays& drawArrays() const { return arrays; }

    // Draws with one OpenGL call per vertex (on) instead of vertex arrays; the
    // picture is the same. For tests and benchmarks only.
    void setImmediateMode(bool on);

    // Draws blocks whose cells are well under a pixel from a coarser mesh
    // (on, the default), so that a frame's cost follows the window's size
    // more than the terrain's; where every cell covers more than a pixel
    // the picture is the same either way. Off for comparisons.
    void setLevelOfDetail(bool on);

    // The coarsest level (1, 2, 4, ...) either surface was drawn at in the
    // last paint from arrays, for inspection.
    int coarsestLevelDrawn() const { return lastCoarsestLevel; }

    QPoint lastMousePos;
    bool zoomKeyDown;
    QImage texture; // RGB bytes, rows bottom-up
    bool textureShown;
    // Heights only: the full vertices and the normals are generated into
    // the driver's buffers.
    std::unique_ptr<HeightMesh> terrainMesh;
    std::unique_ptr<HeightMesh> waterMesh;
    TerrainGrid* grid;
    float minAltitude;
    float maxAltitude;
    float azimuth;   // degrees
    float elevation; // degrees above the horizon, 0 ... 90
    float panX;      // model units
    float panY;      // model units
    float distance;  // eye to orbit centre, model units, within the zoom range

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    enum Buffer {
        GroundVertices,
        GroundNormals,
        GroundColours,
        TextureCoordinates,
        WaterVertices,
        WaterNormals,
        WaterColours,
        StripIndices,
        // Strip 0's indices at levels 2, 4, 8 and 16 (see StripArrays).
        LevelIndices2,
        LevelIndices4,
        LevelIndices8,
        LevelIndices16,
        BufferCount
    };

    void uploadTexture();
    void uploadGround();
    void uploadWater();
    void fillMeshBuffers(const HeightMesh& mesh, Buffer vertices, Buffer normals);
    void fillBuffer(Buffer buffer, GLenum target, const void* data, std::size_t bytes);
    // Writes elements c0 ... c1 - 1 of an array from out on.
    using PartFill = std::function<void(std::size_t c0, std::size_t c1, void* out)>;
    bool mapAndFill(Buffer buffer, std::size_t bytes, const std::function<void(void*)>& fill);
    void generateBuffer(Buffer buffer, GLenum target, std::size_t elementBytes, std::size_t count,
                        const PartFill& fill);
    void uploadWaterRows(bool detail);
    bool uploadStaleWaterBands();
    bool uploadWaterBands(int firstBand, int endBand);
    bool writeBufferPart(Buffer buffer, std::size_t elementBytes, std::size_t c0, std::size_t c1,
                         const std::function<void(void*)>& fill, const PartFill& part);
    void drawGroundImmediate(float k);
    void drawWaterImmediate();
    void drawGroundArrays();
    void drawWaterArrays();
    void drawStrips(Buffer vertices, Buffer normals, const HeightMesh& mesh,
                    const std::vector<StripArrays::Box>& boxes,
                    std::vector<StripArrays::Box>& groups, bool& groupsStale,
                    std::vector<float>& steps, bool& stepsStale);
    // The runs of mesh to draw through lastClip, into runFirst, runCount and
    // coarseRuns; true where they come with the level of detail.
    bool findRuns(const HeightMesh& mesh, const std::vector<StripArrays::Box>& boxes,
                  std::vector<StripArrays::Box>& groups, bool& groupsStale,
                  std::vector<float>& steps, bool& stepsStale);
    void drawRuns(Buffer vertices, Buffer normals, bool detail);
    void drawCoarseRuns();
    void releaseGL();

    void uploadPending();
    // The level of each group into groupLevels for the camera of lastClip;
    // true where some group is coarser than 1.
    bool chooseGroupLevels(const HeightMesh& mesh, const std::vector<StripArrays::Box>& groups,
                           std::vector<float>& steps, bool& stepsStale);
    void prepareLevels(const HeightMesh& mesh, const std::vector<StripArrays::Box>& boxes,
                       std::vector<StripArrays::Box>& groups, bool& groupsStale,
                       std::vector<float>& steps, bool& stepsStale);

    // Sets the frame's projection and pushes its model-view matrix.
    void placeCamera();
    void saveMatrices();
    void fitFrustum();

    StripArrays arrays;
    // The depths shown instead of the grid's water, over its ground.
    const std::vector<double>* shownDepths = nullptr;
    double shownTop = 1.0;
    // Projection times model-view of the last paint, column-major.
    double lastClip[16] = {};
    bool painted = false;
    std::vector<StripArrays::Box> groundBoxes;
    std::vector<StripArrays::Box> waterBoxes;
    // Unions of blocks of the boxes, made again at the first paint after
    // the boxes change.
    std::vector<StripArrays::Box> groundGroups;
    std::vector<StripArrays::Box> waterGroups;
    bool groundGroupsStale = true;
    bool waterGroupsStale = true;
    // Largest height step across a cell of each group, for the level of
    // detail; made again at the first paint with it after the boxes change.
    std::vector<float> groundSteps;
    std::vector<float> waterSteps;
    bool groundStepsStale = true;
    bool waterStepsStale = true;
    bool levelOfDetail = true;
    int lastCoarsestLevel = 1;
    std::vector<int> groupLevels;
    StripArrays::CoarseRuns coarseRuns;
    std::vector<int> runFirst;
    std::vector<int> runCount;
    std::vector<GLsizei> runCounts;
    std::vector<const void*> runOffsets;
    std::vector<GLint> runBases;
    using MultiDrawElementsBaseVertex = void(QOPENGLF_APIENTRYP)(GLenum, const GLsizei*, GLenum,
                                                                 const void* const*, GLsizei,
                                                                 const GLint*);
    MultiDrawElementsBaseVertex multiDrawElementsBaseVertex = nullptr;
    bool baseVertexDraws = false;
    // Whether the ground's buffers hold texture coordinates (else colours).
    bool groundUploadedTextured = false;
    bool immediateMode = false;
    bool arraysAvailable = false;
    bool textureUploadPending = false;
    bool groundUploadPending = false;
    bool waterUploadPending = false;
    // Per band of StripArrays::pieceRows rows of the water surface, whether
    // its buffers hold the positions, normals and colours of the depths
    // shown (fresh) and whether the runs being drawn read it (needed).
    std::vector<char> waterBandsFresh;
    std::vector<char> waterBandsNeeded;
    GLuint textureId = 0;
    GLuint buffers[BufferCount] = {};
    // Size of each buffer's storage, as last specified.
    std::size_t bufferBytes[BufferCount] = {};
    // Mapping of part of a buffer (OpenGL 3.0), when the context has it.
    QOpenGLExtraFunctions* mapBufferRange = nullptr;
};

#endif
