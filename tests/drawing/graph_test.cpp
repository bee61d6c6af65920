#include "graph/graph.h"
#include "pixels.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

const uint32_t LINE = 0x00FF00, BACKGROUND = 0x101010;

class Graph : public ::testing::Test {
  protected:
    void SetUp() override {
        Canvas_Create(&canvas_);
        Canvas_SetSize(canvas_, 11, 6);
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
    Pixels Draw(int32_t right = 11, int32_t bottom = 6) {
        Canvas_Fill(canvas_, 0, 0, 11, 6, 0);
        EXPECT_EQ(Graph_Draw(graph_, 0, 0, right, bottom, 10), 1);
        return PixelsOf(canvas_, LINE);
    }
    CanvasStruct *canvas_ = nullptr;
    GraphStruct *graph_ = nullptr;
};

TEST_F(Graph, NoPointOrOnePointDrawsNoLine) {
    EXPECT_EQ(Draw(), Pixels{});
    EXPECT_EQ(PixelsOf(canvas_, BACKGROUND).size(), 66u);
    Graph_AddPoint(graph_, 1, 1);
    EXPECT_EQ(Draw(), Pixels{});
    EXPECT_EQ(PixelsOf(canvas_, BACKGROUND).size(), 66u);
}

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

TEST_F(Graph, EqualTimesGiveAVerticalSegmentInTheLastColumn) {
    Graph_AddPoint(graph_, 2, 1);
    Graph_AddPoint(graph_, 2, 9);
    EXPECT_EQ(Draw(), (Pixels{{10, 0}, {10, 1}, {10, 2}, {10, 3}, {10, 4}, {10, 5}}));
}

TEST_F(Graph, OnlyTheNewestElevenPointsCount) {
    for (int i = 0; i < 500; i++)
        Graph_AddPoint(graph_, i, i % 7);
    Draw();
    EXPECT_EQ(graph_->min_x, 489);
    EXPECT_EQ(graph_->max_x, 499);
}

TEST_F(Graph, WidthOfOneDrawsInColumnZero) {
    Graph_AddPoint(graph_, 0, 0);
    Graph_AddPoint(graph_, 10, 5);
    Pixels line = Draw(1, 6);
    for (const auto &pixel : line)
        EXPECT_EQ(pixel.first, 0);
    EXPECT_EQ(line.size(), 6u);
}

TEST_F(Graph, PointsAddedWhileDrawing) {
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

} // namespace
