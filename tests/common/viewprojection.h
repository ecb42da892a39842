#ifndef VIEWPROJECTION_H
#define VIEWPROJECTION_H

#include "view/terrainview.h"

#include <QMatrix4x4>
#include <QPoint>
#include <QVector4D>

#include <cmath>

// The pixel where the view draws its ground vertex (i, j), worked out from
// the camera alone with the matrices the view gives OpenGL: the frustum of
// half-height 1 and near plane 4, then distance, tilt, turn and pan.
inline QPoint projectedVertex(const TerrainView& view, int i, int j)
{
    const Vector3& v = view.terrainMesh->vertices[std::size_t(i) + std::size_t(j) * view.terrainMesh->width];
    const float aspect = float(double(view.width()) / double(std::max(view.height(), 1)));
    QMatrix4x4 projection;
    projection.frustum(-aspect, aspect, -1.0f, 1.0f, 4.0f, 1000.0f);
    QMatrix4x4 model;
    model.translate(0.0f, 0.0f, -view.distance);
    model.rotate(view.elevation - 90.0f, 1.0f, 0.0f, 0.0f);
    model.rotate(view.azimuth, 0.0f, 0.0f, 1.0f);
    model.translate(view.panX, view.panY, 0.0f);
    const QVector4D clip = projection * model * QVector4D(v.x, v.y, v.z, 1.0f);
    const double x = (clip.x() / clip.w() + 1.0) * 0.5 * view.width();
    const double y = (1.0 - clip.y() / clip.w()) * 0.5 * view.height();
    return QPoint(int(std::floor(x)), int(std::floor(y)));
}

#endif
