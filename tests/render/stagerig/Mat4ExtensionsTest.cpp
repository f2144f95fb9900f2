// The transform additions the rig relies on: turns, inverses, the plane map and flattening.

#include "render/stage/Mat4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace glyphory;

namespace {

void expectNear(const Mat4& a, const Mat4& b, double eps = 1e-9)
{
    const double* x = &a.m11;
    const double* y = &b.m11;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(x[i], y[i], eps) << "element " << i;
}

} // namespace

TEST(Mat4Extensions, TurnsInvertsAndPlaneMaps)
{
    // A quarter turn about y takes +x to −z (away from the eye, which looks down −z).
    const Mat4 yaw = Mat4::rotation(std::numbers::pi / 2, 0, 1, 0);
    const Vec4 p = yaw.apply({ 1, 0, 0, 1 });
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.z, -1, 1e-12);
    EXPECT_EQ(Mat4::rotation(1, 0, 0, 0), Mat4::identity());

    const Mat4 m = Mat4::translation(-50, -30, 0) * Mat4::rotation(0.4, 1, 1, 0)
        * Mat4::translation(7, 9, 120) * Mat4::perspective(1600) * Mat4::scale(2, 2, 1);
    Mat4 inverse;
    ASSERT_TRUE(m.invert(inverse));
    expectNear(m * inverse, Mat4::identity());
    EXPECT_FALSE(Mat4::scale(1, 0, 1).invert(inverse));

    // The plane map agrees with the full transform for points on z = 0, and inverts.
    const Mat4 h = m.homography();
    double x, y, w;
    h.project(10, 20, x, y, w);
    const Vec4 full = m.apply({ 10, 20, 0, 1 });
    EXPECT_NEAR(x, full.x / full.w, 1e-9);
    EXPECT_NEAR(y, full.y / full.w, 1e-9);
    Mat4 back;
    ASSERT_TRUE(h.invertHomography(back));
    double u, v;
    back.project(x, y, u, v, w);
    EXPECT_NEAR(u, 10, 1e-9);
    EXPECT_NEAR(v, 20, 1e-9);

    // Flattening drops depth after the transform, keeping the projected position.
    const Vec4 flat = m.flattened().apply({ 10, 20, 0, 1 });
    EXPECT_EQ(flat.z, 0);
    EXPECT_NEAR(flat.x / flat.w, x, 1e-9);
}
