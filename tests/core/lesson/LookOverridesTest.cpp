/*
 * Checks how partial look settings combine and how they reach a lesson. A field's outer optional
 * says whether it takes part, and for the fields that can be cleared an empty inner optional means
 * "remove". layOver merges a newer set into an older one, and applyTo writes a set into a Project.
 * Both must tell an absent field from one that is present but empty.
 */
#include "core/lesson/LookChange.h"
#include "core/lesson/Project.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

const SelfieCrop kCrop { 2, 0.25, 0.75 };

TEST(LookOverrides, TheNewerValueWinsFieldByFieldAndAPresentEmptyValueToo)
{
    LookOverrides older;
    older.stageStyle = StageStyle::dolly;
    older.aspect = LessonAspect::tall;
    older.stageBackground = std::optional<std::string>("#112233");
    older.selfieCrop = kCrop;

    LookOverrides newer;
    newer.aspect = LessonAspect::wide;
    newer.stageBackground = std::optional<std::string>(); // removes the background
    older.layOver(newer);

    EXPECT_EQ(older.stageStyle, StageStyle::dolly); // absent in newer: kept
    EXPECT_EQ(older.aspect, LessonAspect::wide);
    ASSERT_TRUE(older.stageBackground.has_value());
    // The outer optional stays set around an empty inner one, so the removal itself survives the
    // merge and can still be applied later.
    EXPECT_FALSE(older.stageBackground->has_value());
    EXPECT_EQ(older.selfieCrop, std::optional<std::optional<SelfieCrop>>(kCrop));
    EXPECT_FALSE(older.isEmpty());
    EXPECT_TRUE(LookOverrides {}.isEmpty());
}

TEST(LookChange, WritesPresentFieldsAndClearsWithAPresentEmptyValue)
{
    Project p;
    p.stageStyle = StageStyle::openBook;
    p.selfieCrop = kCrop;
    p.stageBackground = "#445566";
    p.notesBackground = NotesTransparent {};

    LookChange keep;
    keep.look.stageStyle = StageStyle::flat;
    keep.applyTo(p);
    EXPECT_EQ(p.stageStyle, StageStyle::flat);
    EXPECT_EQ(p.selfieCrop, kCrop) << "an absent field leaves the lesson's value";
    EXPECT_EQ(p.stageBackground, "#445566");
    EXPECT_TRUE(p.notesBackground.has_value());

    LookChange clear;
    // The inner type is spelled out so that the outer optional holds an empty value. Assigning
    // std::nullopt would empty the outer one instead, which means "leave the lesson alone".
    clear.look.selfieCrop = std::optional<SelfieCrop>();
    clear.look.stageBackground = std::optional<std::string>();
    clear.look.notesBackground = std::optional<NotesBackground>();
    clear.applyTo(p);
    EXPECT_FALSE(p.selfieCrop.has_value());
    EXPECT_FALSE(p.stageBackground.has_value());
    EXPECT_FALSE(p.notesBackground.has_value());
}

} // namespace
} // namespace glyphory
