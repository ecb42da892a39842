#ifndef STRIPARRAYS_H
#define STRIPARRAYS_H

#include <cstdint>
#include <vector>

class HeightMesh;
class SurfaceMesh;
class TerrainGrid;

// The per-vertex arrays from which the terrain view draws its two surfaces
// without one call per vertex. Positions and normals are the meshes' own
// arrays; these add the colours, the texture coordinates and the order of
// the triangle strips. Per-vertex arrays use the mesh layout (vertex (i, j)
// at i + j * width). Those that follow from the grid are generated into the
// driver's buffers when uploaded instead of being kept here as well.
class StripArrays
{
public:
    // Axis-aligned bounds of a piece of a strip: rows j0 ... j0 + pieceRows
    // of two neighbouring columns, in model coordinates.
    struct Box {
        float low[3];
        float high[3];
    };

    // Rebuilds every array for a grid and its ground mesh; k is the ground's
    // ramp factor (see rampFactor).
    void build(const TerrainGrid& grid, const SurfaceMesh& ground, float k);
    // The same: nothing kept depends on the ground any more.
    void build(const TerrainGrid& grid);

    // Makes the water colours follow the grid's depths, in plain blue.
    void refreshWater(const TerrainGrid& grid);
    // The same for another layer of depths, which must outlive their use.
    void refreshWater(const std::vector<double>& depths);

    // Bounds of each piece of each strip of mesh (see Box), into boxes.
    void boundPieces(const SurfaceMesh& mesh, std::vector<Box>& boxes) const;
    void boundPieces(const HeightMesh& mesh, std::vector<Box>& boxes) const;

    // Bounds of piece k of every strip of mesh, into boxes, which must hold
    // stripCount * piecesPerStrip boxes. Reads rows k * pieceRows to the
    // piece's last row (see lastRowOfPiece) only.
    void boundPiece(const SurfaceMesh& mesh, int k, std::vector<Box>& boxes) const;
    void boundPiece(const HeightMesh& mesh, int k, std::vector<Box>& boxes) const;

    // The last row of the mesh that piece k of a strip spans.
    int lastRowOfPiece(int k) const;

    // The runs of strip vertices that may show through the combined
    // projection and model-view matrix clip (column-major, as OpenGL keeps
    // it): first index and count of each run, in drawing order. A piece is
    // left out only when its box lies wholly outside one plane of the clip
    // volume, so it could not have produced a single fragment; the pieces
    // kept are drawn in their original order and parity, so every triangle
    // drawn is rasterised exactly as in the whole strip. Quads that touch a
    // cell without data are left out.
    void visibleRuns(const std::vector<Box>& boxes, const double clip[16],
                     std::vector<int>& first, std::vector<int>& count) const;

    // The same runs, found sooner: groups (from boundGroups, for these
    // boxes) let whole blocks of pieces that lie outside one plane of the
    // clip volume be passed over without testing each piece. A piece is
    // inside its group's box, and the set of points clearly outside a plane
    // is convex, so a group outside holds only pieces outside: the runs are
    // those of the version without groups, in the same order.
    void visibleRuns(const std::vector<Box>& boxes, const std::vector<Box>& groups,
                     const double clip[16], std::vector<int>& first,
                     std::vector<int>& count) const;

    // The bounds of each block of stripsPerGroup strips by piecesPerGroup pieces,
    // the union of its pieces' boxes (a NaN in any makes the group's bound
    // NaN, so the group is never taken as outside), into groups.
    void boundGroups(const std::vector<Box>& boxes, std::vector<Box>& groups) const;

    static constexpr int stripsPerGroup = 16;
    static constexpr int piecesPerGroup = 4;

    // Groups in each column of groups.
    int groupsPerColumn() const { return (piecesPerStrip + piecesPerGroup - 1) / piecesPerGroup; }

    // Rows of quads in one piece of a strip.
    static constexpr int pieceRows = 32;

    // Level of detail: a block of pieces may be drawn at level k (a power of
    // two up to coarsestLevel), as strips over columns (s, s + k) for every
    // k-th s of the block, stepping rows by k, from the same vertices.
    static constexpr int coarsestLevel = stripsPerGroup;

    // Per group (as boundGroups), the largest difference in height between
    // the corners of one of its cells, into steps: infinite where a height
    // is not a number.
    void boundGroupSteps(const HeightMesh& mesh, std::vector<float>& steps) const;

    // The level to draw each group at through clip, for a viewport of
    // halfWidth x halfHeight pixels about its centre and cells of side
    // spacing: 0 for a group outside the clip volume, else the largest k
    // for which k cells of the group could not span more than a pixel
    // (bounded from its box and steps), so 1 wherever a cell might cover
    // more than half a pixel. Groups that hold a quad left out for cells
    // without data, or whose strips or rows k does not divide, take a finer
    // level.
    void chooseLevels(const std::vector<Box>& groups, const std::vector<float>& steps,
                      const double clip[16], double halfWidth, double halfHeight,
                      double spacing, std::vector<int>& levels) const;

    // The strips of the groups drawn at a level above 1: level, base vertex
    // (the strip's first column), first index into that level's pattern
    // (see fillLevelPattern) and count of each run; and the triangles
    // (mesh indices, three a triangle, each in both windings as the
    // surfaces are not closed) that fill the slivers between a coarse
    // group's edge and the finer edge of a neighbour, so that no crack
    // shows between them.
    struct CoarseRuns {
        std::vector<int> level;
        std::vector<int> base;
        std::vector<int> offset;
        std::vector<int> count;
        std::vector<std::uint32_t> seams;
    };

    // The runs of visibleRuns for the groups at level 1 (levels from
    // chooseLevels), which are those of visibleRuns itself where every
    // shown group is at level 1, and the coarse runs of the others.
    void detailRuns(const std::vector<Box>& boxes, const std::vector<int>& levels,
                    const double clip[16], std::vector<int>& first, std::vector<int>& count,
                    CoarseRuns& coarse) const;

    // Length of the index pattern of strip 0 at level k, and its indices
    // first ... first + n - 1: for each row 0, k, 2k, ... vertex (0, row)
    // then (k, row). Drawn with base vertex s, it is strip s at level k.
    std::size_t levelPatternLength(int k) const;
    void fillLevelPattern(int k, std::size_t first, std::size_t n, std::uint32_t* out) const;

    // Number of strips (width - 1) and vertices in each (2 * height).
    int stripCount = 0;
    int stripLength = 0;

    // Mesh index of position n of the strips laid end to end: strip s is
    // positions s * stripLength ..., taking for each row j vertex (s, j) then
    // (s + 1, j). Only the first strip is kept (stripPattern); the others are
    // the same indices plus s, so the driver can draw every strip from one
    // short index array with s as the base vertex, and no index per vertex
    // stays in memory.
    std::uint32_t index(std::size_t n) const
    {
        const std::size_t s = n / std::size_t(stripLength);
        return stripPattern[n % std::size_t(stripLength)] + std::uint32_t(s);
    }

    // The indices of strip 0 (stripLength of them, or none without strips).
    std::vector<std::uint32_t> stripPattern;

    // Writes indices first ... first + n - 1 (see index) to out.
    void fillIndices(std::size_t first, std::size_t n, std::uint32_t* out) const;

    // Ground colour of vertices c0 ... c1 - 1 of ground, RGB from out on:
    // (0.5, groundGreen(k, z), 0.5). Generated when uploaded, never kept.
    static void fillGroundColours(const SurfaceMesh& ground, float k, std::size_t c0,
                                  std::size_t c1, float* out);
    static void fillGroundColours(const HeightMesh& ground, float k, std::size_t c0,
                                  std::size_t c1, float* out);

    // Texture coordinates of vertices c0 ... c1 - 1 of a width x height mesh,
    // (i / width, j / height) from out on.
    static void fillTextureCoordinates(int width, int height, std::size_t c0, std::size_t c1,
                                       float* out);

    // The water colours, worked out from the depths they show whenever they
    // are read or uploaded rather than kept: (0, 0, 1, depth), or with the
    // ramp shown, the ramp colour of depth / top and an alpha of 1 where the
    // depth is over a millimetre, else 0. Element n is component n % 4 of
    // vertex n / 4, as in an RGBA array.
    class WaterColours
    {
    public:
        float operator[](std::size_t n) const
        {
            float rgba[4];
            colour(n / 4, rgba);
            return rgba[n % 4];
        }

        std::size_t size() const { return depths ? 4 * depths->size() : 0; }

        void colour(std::size_t c, float rgba[4]) const;

        // RGBA of vertices c0 ... c1 - 1, from out on.
        void fill(std::size_t c0, std::size_t c1, float* out) const;

        // The whole array, on several threads for large grids.
        void fillAll(float* out) const;

        // RGBA of vertices c0 ... c1 - 1, from out on, on several threads
        // for large spans.
        void fillSpan(std::size_t c0, std::size_t c1, float* out) const;

        // The array as a vector, for inspection.
        std::vector<float> toVector() const;

        // Depths shown (not owned; null for none) and the ramp's top, or 0
        // for the plain blue.
        const std::vector<double>* depths = nullptr;
        double rampTop = 0.0;
    };

    // Water colour of each vertex (see WaterColours); follows the depths
    // given to refreshWater.
    WaterColours waterColours;

    // Colour of the depth ramp at t from 0 (shallow) to 1 (deepest), RGB 0 ... 1.
    static void rampColour(double t, float rgb[3]);

    // Pieces in each strip: enough to cover its height - 1 rows of quads.
    int piecesPerStrip = 0;

    // The quads that touch a cell without data, which are never drawn:
    // strip i's are the quad rows blockedRows[blockedOffsets[i] ...
    // blockedOffsets[i + 1]), ascending. Both empty for a grid of terrain only.
    std::vector<int> blockedOffsets;
    std::vector<int> blockedRows;
    // Per group, whether it holds such a quad.
    std::vector<char> blockedGroups;

private:
    void buildIndices(int width, int height);
    void buildBlockedQuads(const TerrainGrid& grid);
    void addRun(int i, int j0, int j1, std::vector<int>& first, std::vector<int>& count) const;
    // Replaces first and count with the runs of the pieces k of each strip
    // i for which shown(i, k) holds, in drawing order.
    template <class Shown>
    void shownRuns(const Shown& shown, std::vector<int>& first, std::vector<int>& count) const;
};

#endif
