#include "render/stage/Mat4.h"

#include <gtest/gtest.h>

using namespace glyphory;

// Layer transforms nest child first: a point moved by `a` and then by `b` lands where
// `a * b` takes it, and the perspective term divides by the depth it produces.
TEST(Mat4, ComposesChildFirstAndProjectsWithTheEye)
{
    const Mat4 move = Mat4::translation(10, 20, 0);
    const Mat4 grow = Mat4::scale(2, 3, 1);
    const Vec4 p { 1, 1, 0, 1 };
    EXPECT_EQ((move * grow).apply(p), grow.apply(move.apply(p)));
    EXPECT_EQ((move * grow).apply(p), (Vec4 { 22, 63, 0, 1 }));
    EXPECT_NE(move * grow, grow * move);

    // A point lifted 800 pt toward an eye 1600 pt away appears twice as far from the centre.
    const Vec4 q = (Mat4::translation(0, 0, 800) * Mat4::perspective(1600)).apply({ 100, 50, 0, 1 });
    EXPECT_DOUBLE_EQ(q.x / q.w, 200);
    EXPECT_DOUBLE_EQ(q.y / q.w, 100);
    EXPECT_TRUE(Mat4::identity().isIdentity());
    EXPECT_FALSE(Mat4::perspective(0).isFinite());
}
