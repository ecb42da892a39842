#ifndef VECTOR3_H
#define VECTOR3_H

#include <cmath>

// A single-precision three-component vector: three floats and nothing else,
// so an array of them is a packed array of floats, three per element.
class Vector3
{
public:
    // The vector (x, y, z); each component defaults to 0.
    Vector3(float x = 0, float y = 0, float z = 0) : x(x), y(y), z(z) {}

    // Adds v component by component; returns this vector.
    Vector3& add(const Vector3& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }

    // The cross product this x v.
    Vector3 cross(const Vector3& v) const
    {
        return Vector3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
    }

    // Euclidean length.
    double length() const { return std::sqrt(double(x * x + y * y + z * z)); }

    // The vector from this point to p (p - this).
    Vector3 vectorTo(const Vector3& p) const { return Vector3(p.x - x, p.y - y, p.z - z); }

    // Scales to unit length in place; a zero vector stays zero rather than
    // turning into NaNs.
    void normalize()
    {
        const double len = length();
        if (len == 0.0)
            return;
        const double r = 1.0 / len;
        x = float(x * r);
        y = float(y * r);
        z = float(z * r);
    }

    float x;
    float y;
    float z;
};

#endif
