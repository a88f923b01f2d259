/*
 * Drives an undo ring through changes, undos and redos and compares the current value along the
 * way, down to the point where no slot is handed out. The history holds only the other states; the
 * current one lives in the fixture.
 */
#include "loop/UndoHistory.h"

#include <gtest/gtest.h>

#include <utility>

namespace rondel {
namespace {

// A history of ints, driven the way the row drives it: the current state is exchanged with the
// slot that undo and redo hand out.
class UndoHistoryTest : public testing::Test {
  protected:
    void change(int next)
    {
        // Must come before the assignment: the slot has to hold the state being left, or undo
        // would bring back the new one.
        history.record() = current;
        current = next;
    }
    bool undo()
    {
        int* kept = history.undo();
        if (kept != nullptr)
            std::swap(current, *kept);
        return kept != nullptr;
    }
    bool redo()
    {
        int* kept = history.redo();
        if (kept != nullptr)
            std::swap(current, *kept);
        return kept != nullptr;
    }

    UndoHistory<int, 4> history;
    int current = 0;
};

TEST_F(UndoHistoryTest, UndoGoesBackAndRedoForwardThroughEveryState)
{
    for (int next : {1, 2, 3})
        change(next);
    for (int expected : {2, 1, 0}) {
        ASSERT_TRUE(undo());
        EXPECT_EQ(current, expected);
    }
    EXPECT_FALSE(undo()) << "nothing is kept before the first change";
    EXPECT_EQ(current, 0);
    for (int expected : {1, 2, 3}) {
        ASSERT_TRUE(redo());
        EXPECT_EQ(current, expected);
    }
    EXPECT_FALSE(redo());
    EXPECT_EQ(current, 3);
}

TEST_F(UndoHistoryTest, AFullRingForgetsTheOldestStateOnly)
{
    // Six changes record 0 to 5; four slots keep 2 to 5, with 6 current.
    for (int next = 1; next <= 6; ++next)
        change(next);
    EXPECT_EQ(history.undoCount(), 4u);
    for (int expected : {5, 4, 3, 2})
        ASSERT_TRUE(undo() && current == expected) << "expected " << expected << ", at " << current;
    EXPECT_FALSE(undo()) << "states 0 and 1 were overwritten";
    for (int expected : {3, 4, 5, 6})
        ASSERT_TRUE(redo() && current == expected) << "expected " << expected << ", at " << current;
}

TEST_F(UndoHistoryTest, AChangeAfterAnUndoForgetsWhatCouldBeRedone)
{
    for (int next : {1, 2, 3})
        change(next);
    ASSERT_TRUE(undo());
    ASSERT_TRUE(undo());
    // Two undos from 3 lead to 1, so this records 1 and drops 2 and 3.
    change(7);
    EXPECT_EQ(history.redoCount(), 0u);
    EXPECT_FALSE(redo());
    ASSERT_TRUE(undo());
    EXPECT_EQ(current, 1) << "the new change went back to the state it was made on";
    ASSERT_TRUE(undo());
    EXPECT_EQ(current, 0);
}

} // namespace
} // namespace rondel
