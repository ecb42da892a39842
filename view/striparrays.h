#ifndef STRIPARRAYS_H
#define STRIPARRAYS_H

#include <cstdint>
#include <vector>

class SurfaceMesh;
class TerrainGrid;

// The per-vertex arrays from which the terrain view draws its two surfaces
// without one call per vertex. Positions and normals are the meshes' own
// arrays; these add the colours, the texture coordinates and the order of
// the triangle strips. Per-vertex arrays use the mesh layout (vertex (i, j)
// at i + j * width).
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

    // Rewrites the water colours from the grid's current depths. Runs on
    // several threads for large grids.
    void refreshWater(const TerrainGrid& grid);

    // Bounds of each piece of each strip of mesh (see Box), into boxes.
    void boundPieces(const SurfaceMesh& mesh, std::vector<Box>& boxes) const;

    // Bounds of piece k of every strip of mesh, into boxes, which must hold
    // stripCount * piecesPerStrip boxes. Reads rows k * pieceRows to the
    // piece's last row (see lastRowOfPiece) only.
    void boundPiece(const SurfaceMesh& mesh, int k, std::vector<Box>& boxes) const;

    // The last row of the mesh that piece k of a strip spans.
    int lastRowOfPiece(int k) const;

    // Water colour alpha of the cells c0 ... c1 - 1 from the grid's depths.
    void refreshWater(const TerrainGrid& grid, int c0, int c1);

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

    // Rows of quads in one piece of a strip.
    static constexpr int pieceRows = 32;

    // Number of strips (width - 1) and vertices in each (2 * height).
    int stripCount = 0;
    int stripLength = 0;

    // Strip s is indices[s * stripLength ...]: for each row j, vertex (s, j)
    // then (s + 1, j), as mesh indices.
    std::vector<std::uint32_t> indices;

    // Ground colour of each vertex, RGB: (0.5, groundGreen(k, z), 0.5).
    std::vector<float> groundColours;

    // Water colour of each vertex, RGBA: (0, 0, 1, depth of its cell).
    std::vector<float> waterColours;

    // Texture coordinate of each vertex, (i / width, j / height).
    std::vector<float> textureCoordinates;

    // Pieces in each strip: enough to cover its height - 1 rows of quads.
    int piecesPerStrip = 0;

    // The quads that touch a cell without data, which are never drawn:
    // strip i's are the quad rows blockedRows[blockedOffsets[i] ...
    // blockedOffsets[i + 1]), ascending. Both empty for a grid of terrain only.
    std::vector<int> blockedOffsets;
    std::vector<int> blockedRows;

private:
    void buildIndices(int width, int height);
    void buildBlockedQuads(const TerrainGrid& grid);
    void addRun(int i, int j0, int j1, std::vector<int>& first, std::vector<int>& count) const;
};

#endif
