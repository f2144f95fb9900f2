#pragma once
// The stage's 4x4 transform: the same layout and conventions as the layer transforms the
// stage pose is written in. Points are row vectors (x, y, z, 1) multiplied on the left,
// so m41, m42 and m43 are the translation and m34 carries the perspective term.
// `a * b` applies a first, then b (the order in which layer transforms nest: a child's
// transform, then its parent's). Plain value, no allocation; safe on any thread.

#include <cmath>
#include <initializer_list>

namespace glyphory {

struct Vec4 {
    double x = 0, y = 0, z = 0, w = 1;
    friend bool operator==(const Vec4&, const Vec4&) = default;
};

struct Mat4 {
    double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
    double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
    double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
    double m41 = 0, m42 = 0, m43 = 0, m44 = 1;

    static constexpr Mat4 identity() { return {}; }

    static constexpr Mat4 translation(double x, double y, double z)
    {
        Mat4 m;
        m.m41 = x;
        m.m42 = y;
        m.m43 = z;
        return m;
    }

    static constexpr Mat4 scale(double x, double y, double z)
    {
        Mat4 m;
        m.m11 = x;
        m.m22 = y;
        m.m33 = z;
        return m;
    }

    // Seen from `eye` points in front of the z = 0 plane: the identity with m34 = -1/eye.
    static constexpr Mat4 perspective(double eye)
    {
        Mat4 m;
        m.m34 = -1.0 / eye;
        return m;
    }

    // Row-vector product: (p * a) * b == p * (a * b).
    constexpr Mat4 operator*(const Mat4& b) const
    {
        const Mat4& a = *this;
        Mat4 r;
        r.m11 = a.m11 * b.m11 + a.m12 * b.m21 + a.m13 * b.m31 + a.m14 * b.m41;
        r.m12 = a.m11 * b.m12 + a.m12 * b.m22 + a.m13 * b.m32 + a.m14 * b.m42;
        r.m13 = a.m11 * b.m13 + a.m12 * b.m23 + a.m13 * b.m33 + a.m14 * b.m43;
        r.m14 = a.m11 * b.m14 + a.m12 * b.m24 + a.m13 * b.m34 + a.m14 * b.m44;
        r.m21 = a.m21 * b.m11 + a.m22 * b.m21 + a.m23 * b.m31 + a.m24 * b.m41;
        r.m22 = a.m21 * b.m12 + a.m22 * b.m22 + a.m23 * b.m32 + a.m24 * b.m42;
        r.m23 = a.m21 * b.m13 + a.m22 * b.m23 + a.m23 * b.m33 + a.m24 * b.m43;
        r.m24 = a.m21 * b.m14 + a.m22 * b.m24 + a.m23 * b.m34 + a.m24 * b.m44;
        r.m31 = a.m31 * b.m11 + a.m32 * b.m21 + a.m33 * b.m31 + a.m34 * b.m41;
        r.m32 = a.m31 * b.m12 + a.m32 * b.m22 + a.m33 * b.m32 + a.m34 * b.m42;
        r.m33 = a.m31 * b.m13 + a.m32 * b.m23 + a.m33 * b.m33 + a.m34 * b.m43;
        r.m34 = a.m31 * b.m14 + a.m32 * b.m24 + a.m33 * b.m34 + a.m34 * b.m44;
        r.m41 = a.m41 * b.m11 + a.m42 * b.m21 + a.m43 * b.m31 + a.m44 * b.m41;
        r.m42 = a.m41 * b.m12 + a.m42 * b.m22 + a.m43 * b.m32 + a.m44 * b.m42;
        r.m43 = a.m41 * b.m13 + a.m42 * b.m23 + a.m43 * b.m33 + a.m44 * b.m43;
        r.m44 = a.m41 * b.m14 + a.m42 * b.m24 + a.m43 * b.m34 + a.m44 * b.m44;
        return r;
    }

    constexpr Vec4 apply(const Vec4& p) const
    {
        return { p.x * m11 + p.y * m21 + p.z * m31 + p.w * m41, p.x * m12 + p.y * m22 + p.z * m32 + p.w * m42,
            p.x * m13 + p.y * m23 + p.z * m33 + p.w * m43, p.x * m14 + p.y * m24 + p.z * m34 + p.w * m44 };
    }

    // A turn of `radians` about the axis (x, y, z), in the layer-transform convention
    // (for the y axis: m11 = cos, m13 = -sin, m31 = sin, m33 = cos). A zero axis gives the identity.
    static Mat4 rotation(double radians, double x, double y, double z)
    {
        const double len = std::sqrt(x * x + y * y + z * z);
        if (!(len > 0))
            return {};
        x /= len;
        y /= len;
        z /= len;
        const double c = std::cos(radians), s = std::sin(radians), t = 1 - c;
        Mat4 m;
        m.m11 = t * x * x + c;
        m.m12 = t * x * y + s * z;
        m.m13 = t * x * z - s * y;
        m.m21 = t * x * y - s * z;
        m.m22 = t * y * y + c;
        m.m23 = t * y * z + s * x;
        m.m31 = t * x * z + s * y;
        m.m32 = t * y * z - s * x;
        m.m33 = t * z * z + c;
        return m;
    }

    // The full inverse; false (leaving `out` alone) when the matrix is singular.
    bool invert(Mat4& out) const
    {
        const double a[16]
            = { m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44 };
        double inv[16];
        inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14]
            + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
        inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14]
            - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
        inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13]
            + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
        inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13]
            - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
        inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14]
            - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
        inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14]
            + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
        inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13]
            - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
        inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13]
            + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
        inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14]
            + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
        inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14]
            - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
        inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13]
            + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
        inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13]
            - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
        inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10]
            - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
        inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10]
            + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
        inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9]
            - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
        inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9]
            + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
        const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
        if (!std::isfinite(det) || std::abs(det) < 1e-300)
            return false;
        const double s = 1.0 / det;
        out = { inv[0] * s, inv[1] * s, inv[2] * s, inv[3] * s, inv[4] * s, inv[5] * s, inv[6] * s,
            inv[7] * s, inv[8] * s, inv[9] * s, inv[10] * s, inv[11] * s, inv[12] * s, inv[13] * s,
            inv[14] * s, inv[15] * s };
        return true;
    }

    // The plane-to-plane map of this transform for points on z = 0, with the output's z
    // dropped: the z row and column become the identity's. What the stage draws through.
    constexpr Mat4 homography() const
    {
        Mat4 h = *this;
        h.m13 = h.m23 = h.m43 = 0;
        h.m31 = h.m32 = h.m34 = 0;
        h.m33 = 1;
        return h;
    }

    // A layer that is not a transform layer draws its sublayers into its own plane: their
    // depth is dropped after their transform, before the layer's own (z column zeroed).
    constexpr Mat4 flattened() const
    {
        Mat4 f = *this;
        f.m13 = f.m23 = f.m33 = f.m43 = 0;
        return f;
    }

    // Inverse of homography(); false when it is singular (a plane seen edge-on).
    bool invertHomography(Mat4& out) const
    {
        const Mat4 h = homography();
        const double a = h.m11, b = h.m12, c = h.m14;
        const double d = h.m21, e = h.m22, f = h.m24;
        const double g = h.m41, k = h.m42, l = h.m44;
        const double det = a * (e * l - f * k) - b * (d * l - f * g) + c * (d * k - e * g);
        if (!std::isfinite(det) || std::abs(det) < 1e-300)
            return false;
        const double s = 1.0 / det;
        out = Mat4 {};
        out.m11 = (e * l - f * k) * s;
        out.m12 = (c * k - b * l) * s;
        out.m14 = (b * f - c * e) * s;
        out.m21 = (f * g - d * l) * s;
        out.m22 = (a * l - c * g) * s;
        out.m24 = (c * d - a * f) * s;
        out.m41 = (d * k - e * g) * s;
        out.m42 = (b * g - a * k) * s;
        out.m44 = (a * e - b * d) * s;
        return true;
    }

    // (x, y, 0, 1) through the transform, divided by w; `w` receives the divisor.
    constexpr void project(double x, double y, double& outX, double& outY, double& w) const
    {
        w = x * m14 + y * m24 + m44;
        outX = (x * m11 + y * m21 + m41) / w;
        outY = (x * m12 + y * m22 + m42) / w;
    }

    constexpr bool isIdentity() const { return *this == Mat4 {}; }

    bool isFinite() const
    {
        for (double v : { m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44 })
            if (!std::isfinite(v))
                return false;
        return true;
    }

    friend constexpr bool operator==(const Mat4&, const Mat4&) = default;
};

} // namespace glyphory
