/*
 * Tests two ways of drawing a series of speeds onto a canvas. Graph_Draw puts the newest point at
 * the left and scales only the newest points, as many as the area has columns, between the area's
 * bounds; Graph_DrawRecent draws a timeline with the newest at the right that shows only a recent
 * span of x, scales to the highest speed in it and fills under the line. GraphOnCanvas creates the
 * canvas, a graph bound to it and the test's colours, and each fixture reads the line colour back
 * through PixelsOf. Tests also read the graph's point list, bounds and peak.
 */
#include "graph/graph.h"
#include "pixels.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

const uint32_t LINE = 0x00FF00, BACKGROUND = 0x101010;

// A graph over a canvas of the given size, in the test's colours.
template <int WIDTH, int HEIGHT> class GraphOnCanvas : public ::testing::Test {
  protected:
    void SetUp() override {
        Canvas_Create(&canvas_);
        Canvas_SetSize(canvas_, WIDTH, HEIGHT);
        Graph_Create(&graph_);
        Graph_SetCanvas(graph_, canvas_);
        Graph_SetLineColor(graph_, LINE);
        Graph_SetBackgroundColor(graph_, BACKGROUND);
    }
    void TearDown() override {
        Graph_Destroy(&graph_);
        EXPECT_EQ(graph_, nullptr);
        Canvas_Destroy(&canvas_);
    }
    CanvasStruct *canvas_ = nullptr;
    GraphStruct *graph_ = nullptr;
};

class Graph : public GraphOnCanvas<11, 6> {
  protected:
    // Clears the 11 x 6 canvas to black and draws into (0, 0) to (right, bottom), by default the
    // whole canvas; the line's pixels are returned.
    Pixels Draw(int32_t right = 11, int32_t bottom = 6) {
        Canvas_Fill(canvas_, 0, 0, 11, 6, 0);
        EXPECT_EQ(Graph_Draw(graph_, 0, 0, right, bottom, 10), 1);
        return PixelsOf(canvas_, LINE);
    }
};

// With fewer than two points only the background is painted, all 11 x 6 = 66 pixels.
TEST_F(Graph, NoPointOrOnePointDrawsNoLine) {
    EXPECT_EQ(Draw(), Pixels{});
    EXPECT_EQ(PixelsOf(canvas_, BACKGROUND).size(), 66u);
    Graph_AddPoint(graph_, 1, 1);
    EXPECT_EQ(Draw(), Pixels{});
    EXPECT_EQ(PixelsOf(canvas_, BACKGROUND).size(), 66u);
}

// Equal speeds give no range to scale, so the line lies on the bottom row, 5, across columns 0 to
// 10.
TEST_F(Graph, EqualSpeedsRunAlongTheLastRow) {
    for (double x : {0.0, 5.0, 10.0})
        Graph_AddPoint(graph_, x, 500);
    Pixels expected;
    for (int x = 0; x <= 10; x++)
        expected.insert({x, 5});
    EXPECT_EQ(Draw(), expected);
}

TEST_F(Graph, NewestAtTheLeftFastestAtTheTopRowOfMemory) {
    Graph_AddPoint(graph_, 0, 0);  // oldest, slowest
    Graph_AddPoint(graph_, 10, 5); // newest, fastest
    Pixels line = Draw();
    EXPECT_TRUE(line.count({0, 0}));  // newest: column 0, row 0
    EXPECT_TRUE(line.count({10, 5})); // oldest: last column, last row
}

// Both points have x 2, so they share the last column and their speeds 1 and 9 span all six rows.
TEST_F(Graph, EqualTimesGiveAVerticalSegmentInTheLastColumn) {
    Graph_AddPoint(graph_, 2, 1);
    Graph_AddPoint(graph_, 2, 9);
    EXPECT_EQ(Draw(), (Pixels{{10, 0}, {10, 1}, {10, 2}, {10, 3}, {10, 4}, {10, 5}}));
}

TEST_F(Graph, OnlyTheNewestElevenPointsCount) {
    // 500 points with x 0 to 499; after drawing, the bounds hold only x 489 to 499, eleven points
    // for an area 11 columns wide.
    for (int i = 0; i < 500; i++)
        Graph_AddPoint(graph_, i, i % 7);
    Draw();
    EXPECT_EQ(graph_->min_x, 489);
    EXPECT_EQ(graph_->max_x, 499);
}

TEST_F(Graph, WidthOfOneDrawsInColumnZero) {
    Graph_AddPoint(graph_, 0, 0);
    Graph_AddPoint(graph_, 10, 5);
    // A right edge of 1 makes the area one column wide, so both points land in column 0 and the
    // line takes its 6 rows.
    Pixels line = Draw(1, 6);
    for (const auto &pixel : line)
        EXPECT_EQ(pixel.first, 0);
    EXPECT_EQ(line.size(), 6u);
}

TEST_F(Graph, PointsAddedWhileDrawing) {
    // 2000 points are added on another thread while this one draws 200 times; no picture is
    // checked, only that Clear afterwards returns 1 and empties the list.
    std::thread adder([this] {
        for (int i = 0; i < 2000; i++)
            Graph_AddPoint(graph_, i, i % 13);
    });
    for (int i = 0; i < 200; i++)
        Graph_Draw(graph_, 0, 0, 11, 6, 10);
    adder.join();
    EXPECT_EQ(Graph_Clear(graph_), 1);
    EXPECT_EQ(graph_->points, nullptr);
}

// ---- The timeline ------------------------------------------------------------

// 60 s to the pixel; rows 1 (the highest speed) to 10 (zero).
class Timeline : public GraphOnCanvas<61, 11> {
  protected:
    Pixels Draw() {
        // The last argument is the span of x shown: the view runs from the newest x minus 60 to
        // the newest x.
        EXPECT_EQ(Graph_DrawRecent(graph_, 0, 0, 61, 11, 60), 1);
        return PixelsOf(canvas_, LINE);
    }
    // The rows the line takes in a column.
    std::set<int> RowsAt(const Pixels &line, int column) {
        // Collects the rows of the given column's pixels, ordered, so begin() is the highest pixel
        // and rbegin() the lowest.
        std::set<int> rows;
        for (const auto &[x, y] : line)
            if (x == column)
                rows.insert(y);
        return rows;
    }
    int Points() {
        // Walks the list from graph_->points along next, newest first, counting every node.
        int count = 0;
        for (GraphPointStruct *point = graph_->points; point; point = point->next)
            count++;
        return count;
    }
};

TEST_F(Timeline, NewestAtTheRightAndFasterHigher) {
    // x 100 to 160 spans exactly the 60 in view, so the oldest point maps to column 0 and the
    // newest to column 60.
    Graph_AddPoint(graph_, 100, 0);   // oldest: left edge, bottom row
    Graph_AddPoint(graph_, 130, 100); // the fastest: the top of the line
    Graph_AddPoint(graph_, 160, 50);  // newest: right edge, halfway
    Pixels line = Draw();
    EXPECT_EQ(RowsAt(line, 0), std::set<int>{10});
    EXPECT_EQ(RowsAt(line, 30), std::set<int>{1});
    EXPECT_EQ(*RowsAt(line, 60).begin(), 6); // 1 + 9 x (1 - 50 / 100), rounded
    EXPECT_EQ(RowsAt(line, 60).size(), 1u);
}

TEST_F(Timeline, OnlyTheLastSixtySecondsCountAndTheEdgeIsCut) {
    // The segment from x 100 to 200 is cut at 140 and still drawn from column 0; the point at x 0
    // stays out of the scale, since max_y reads 10 below.
    Graph_AddPoint(graph_, 0, 1000); // out of view: neither drawn nor in the scale
    Graph_AddPoint(graph_, 100, 10);
    Graph_AddPoint(graph_, 200, 10); // view: 140 to 200
    Pixels line = Draw();
    EXPECT_EQ(line.size(), 61u); // one row, every column
    for (const auto &[x, y] : line)
        EXPECT_EQ(y, 1) << x; // a steady speed is the highest in view
    EXPECT_EQ(graph_->max_y, 10);
}

TEST_F(Timeline, NoLineWithoutTwoPointsAndASteadyOneIsFlat) {
    // With no line, every pixel is still painted in the background colour.
    EXPECT_EQ(Draw(), Pixels{});
    EXPECT_EQ(PixelsOf(canvas_, BACKGROUND).size(), 61u * 11u);
    Graph_AddPoint(graph_, 5, 7);
    EXPECT_EQ(Draw(), Pixels{});
    Graph_AddPoint(graph_, 65, 0);
    // A speed falling from 7 to 0 over the whole span: the first column is the top row 1, the last
    // the bottom row 10.
    Pixels line = Draw(); // from 7 down to 0
    EXPECT_EQ(RowsAt(line, 0), std::set<int>{1});
    EXPECT_EQ(RowsAt(line, 60), std::set<int>{10});
}

TEST_F(Timeline, TheAreaUnderTheLineIsFilledAndThePeakIsTheTopRow) {
    const uint32_t FILL = 0x80C080;
    // With a span of 60 the view is 100 to 160 and its peak is 100. With 100 the view starts at
    // 60, 60 % along the segment from (0, 1000) to (100, 0), where it is at 1000 x 0.4 = 400,
    // higher than any point in view.
    EXPECT_EQ(Graph_GetRecentPeak(graph_, 60), 0);
    Graph_SetFillColor(graph_, FILL);
    Graph_AddPoint(graph_, 0, 1000); // out of view: not the peak
    Graph_AddPoint(graph_, 100, 0);
    Graph_AddPoint(graph_, 130, 100);
    Graph_AddPoint(graph_, 160, 50);
    EXPECT_EQ(Graph_GetRecentPeak(graph_, 60), 100);
    EXPECT_EQ(Graph_GetRecentPeak(graph_, 100), 400); // a cut segment's end: 1000 to 0, at 60 %
    Pixels line = Draw();
    Pixels fill = PixelsOf(canvas_, FILL);
    // In each column every row from just below the line's lowest pixel down to row 10 must be
    // filled, and no fill may rise to the line's top pixel.
    for (int column = 0; column <= 60; column++) {
        std::set<int> rows = RowsAt(line, column), filled = RowsAt(fill, column);
        ASSERT_FALSE(rows.empty()) << "column " << column;
        for (int row = *rows.rbegin() + 1; row <= 10; row++) // all under the line
            EXPECT_EQ(filled.count(row), 1u) << "column " << column << " row " << row;
        if (!filled.empty()) { // nothing above it
            EXPECT_GT(*filled.begin(), *rows.begin()) << "column " << column;
        }
    }
    // At column 30 the line is at row 1, the peak, so the fill takes rows 2 to 10.
    EXPECT_EQ(RowsAt(fill, 30), (std::set<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(Timeline, ForgettingKeepsTheSegmentIntoView) {
    // Points x 0 to 100; forgetting before 50 keeps 50 to 100 and also 49, the older end of the
    // segment that runs into view, 52 points. The list runs newest first, so its last node is that
    // oldest point.
    for (int i = 0; i <= 100; i++)
        Graph_AddPoint(graph_, i, i);
    EXPECT_EQ(Graph_ForgetBefore(graph_, 50), 1);
    EXPECT_EQ(Points(), 52); // 50 to 100, and 49
    GraphPointStruct *last = graph_->points;
    while (last->next)
        last = last->next;
    EXPECT_EQ(last->x, 49);
    EXPECT_EQ(Graph_ForgetBefore(graph_, 1000), 1);
    EXPECT_EQ(Points(), 1); // the newest stays
}

} // namespace
