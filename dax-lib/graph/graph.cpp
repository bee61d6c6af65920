/*
 * Keeps samples in a newest-first linked list guarded by a mutex and draws them onto a borrowed
 * canvas. Graph_AddPoint pushes at the head, while Graph_Clear and Graph_ForgetBefore remove
 * points. Both draws hold the lock while they walk the list, record its extents in the min/max
 * fields and call the canvas, so Graph_SetCanvas must come first. Graph_Draw scales the newest
 * count + 1 points to the whole rectangle. Graph_DrawRecent and Graph_GetRecentPeak look only at a
 * time window ending at the newest x, and share HighestSince for the top of the y axis.
 */
#include "graph/graph.h"

#include "dax-str/dax-str.h"

#include <cmath>

const char GRAPH_TYPE[] = "GraphStruct (graph.cpp)";
// Stamped into every point that Graph_AddPoint allocates.
const char GRAPH_POINT_TYPE[] = "MemberStruct (graph.cpp)";

int Graph_Create(GraphStruct **graph) {
    DEBUG_ASSERT_POINTER(graph);
    GraphStruct *record = (GraphStruct *)MEMORY_ALLOC(sizeof(GraphStruct));
    if (!record)
        return 0;
    record->type = GRAPH_TYPE;
    // When the mutex cannot be made, the record is freed and *graph is left untouched.
    if (!Mutex_Create(&record->lock)) {
        MEMORY_FREE(&record, sizeof(GraphStruct));
        return 0;
    }
    *graph = record;
    return 1;
}

int Graph_Destroy(GraphStruct **graph) {
    DEBUG_ASSERT_POINTER(graph);
    DEBUG_ASSERT_TYPE(*graph, GRAPH_TYPE);
    // Graph_Clear needs the lock, so the mutex is destroyed only after the points are gone.
    Graph_Clear(*graph);
    Mutex_Destroy(&(*graph)->lock);
    return MEMORY_FREE(graph, sizeof(GraphStruct));
}

int Graph_SetCanvas(GraphStruct *graph, CanvasStruct *canvas) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    graph->canvas = canvas;
    return 1;
}

int Graph_SetLineColor(GraphStruct *graph, uint32_t colour) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    graph->line_color = colour;
    return 1;
}

int Graph_SetBackgroundColor(GraphStruct *graph, uint32_t colour) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    graph->background_color = colour;
    return 1;
}

int Graph_SetFillColor(GraphStruct *graph, uint32_t colour) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    graph->fill_color = colour;
    graph->has_fill = 1;
    return 1;
}

int Graph_AddPoint(GraphStruct *graph, double x, double y) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    if (graph->verbose) {
        DEBUG_LOCK();
        Debug_Print("New graph pixel %.0fx%.0f\n", x, y);
    }
    // The point is allocated and filled before the lock is taken, so the lock covers only the two
    // pointer updates.
    GraphPointStruct *point = (GraphPointStruct *)MEMORY_ALLOC(sizeof(GraphPointStruct));
    if (!point)
        return 0;
    *point = GraphPointStruct{GRAPH_POINT_TYPE, x, y, nullptr};
    if (!Mutex_Lock(graph->lock, WAIT_NO_LIMIT, __FILE__, __LINE__)) {
        MEMORY_FREE(&point, sizeof(GraphPointStruct));
        return 0;
    }
    // Pushing at the head keeps the list newest first.
    point->next = graph->points;
    graph->points = point;
    Mutex_Unlock(graph->lock, __FILE__, __LINE__);
    return 1;
}

int Graph_Clear(GraphStruct *graph) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    if (!Mutex_Lock(graph->lock, WAIT_NO_LIMIT, __FILE__, __LINE__))
        return 0;
    while (graph->points) {
        GraphPointStruct *point = graph->points;
        graph->points = point->next;
        MEMORY_FREE(&point, sizeof(GraphPointStruct));
    }
    // Extents go back to 0 along with the points.
    graph->min_x = graph->max_x = graph->min_y = graph->max_y = 0;
    Mutex_Unlock(graph->lock, __FILE__, __LINE__);
    return 1;
}

// A sample's offset from the minimum in pixels (unscaled when the axis has
// no range), at most limit.
static int64_t Scaled(double value, double minimum, double scale, int64_t limit) {
    // Offset over scale, with the fraction dropped: value 50, minimum 10 and scale 0.5 give 80
    // pixels. The cap at limit puts the largest value on the last pixel.
    double offset = value - minimum;
    if (scale > 0)
        offset = std::fabs(std::trunc(offset / scale));
    int64_t pixels = (int64_t)offset;
    return pixels > limit ? limit : pixels;
}

int Graph_Draw(GraphStruct *graph, int32_t left, int32_t top, int32_t right, int32_t bottom,
               int32_t count) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    DEBUG_ASSERT_TYPE(graph->canvas, CANVAS_TYPE);
    if (!Mutex_Lock(graph->lock, WAIT_NO_LIMIT, __FILE__, __LINE__))
        return 0;
    Canvas_Fill(graph->canvas, left, top, right, bottom, graph->background_color);
    // A minimum of -1 marks "not set yet" in the scan below; the maxima start at 0.
    graph->min_x = graph->min_y = -1;
    graph->max_x = graph->max_y = 0;
    int32_t seen = 0;
    // seen runs from 0 to count inclusive, so at most count + 1 points are visited.
    for (GraphPointStruct *point = graph->points; point && seen <= count;
         point = point->next, seen++) {
        graph->max_x = point->x > graph->max_x ? point->x : graph->max_x;
        graph->max_y = point->y > graph->max_y ? point->y : graph->max_y;
        if (graph->min_x == -1 || point->x < graph->min_x)
            graph->min_x = point->x;
        if (graph->min_y == -1 || point->y < graph->min_y)
            graph->min_y = point->y;
    }
    // w and h are the last pixel offsets inside the rectangle: left 0 and right 101 give w 100.
    int64_t w = right - left - 1, h = bottom - top - 1;
    // Value units per pixel: x from 0 to 200 over w 100 gives 2.
    double x_scale = (graph->max_x - graph->min_x) / (double)w;
    double y_scale = (graph->max_y - graph->min_y) / (double)h;
    int64_t previous_x = 0, previous_y = 0;
    seen = 0;
    for (GraphPointStruct *point = graph->points; point && seen <= count;
         point = point->next, seen++) {
        int64_t px = Scaled(point->x, graph->min_x, x_scale, w);
        int64_t py = Scaled(point->y, graph->min_y, y_scale, h);
        // The first point only sets the previous position; each later point draws a segment from
        // the point before it.
        if (seen > 0) {
            if (graph->verbose) {
                DEBUG_LOCK();
                Debug_Print("Drawing point from %.0fx%.0f to %.0fx%.0f\n", (double)previous_x,
                            (double)previous_y, (double)px, (double)py);
            }
            // Offsets are subtracted from left + w and top + h, so the minimum lands on the
            // bottom-right pixel and the maximum on left/top: x grows to the left and y upward.
            Canvas_DrawLine(graph->canvas, (double)(left + w - previous_x),
                            (double)(top + h - previous_y), (double)(left + w - px),
                            (double)(top + h - py), graph->line_color);
        }
        previous_x = px;
        previous_y = py;
    }
    Mutex_Unlock(graph->lock, __FILE__, __LINE__);
    return 1;
}

// The highest speed from start to the newest point, a segment cut at start
// counting with its cut end (under the graph's lock).
static double HighestSince(const GraphPointStruct *newest, double start) {
    // Walks from the newest point, keeping the highest y, and stops at the first point whose older
    // neighbour lies before start, or at the list's end. Example: older (8, 100), newer (12, 300)
    // and start 10 give a cut of 100 + 200 * 2 / 4 = 200. The test point->x > older->x keeps the
    // division away from zero.
    double highest = 0;
    for (const GraphPointStruct *point = newest; point; point = point->next) {
        const GraphPointStruct *older = point->next;
        highest = point->y > highest ? point->y : highest;
        if (older && older->x < start && point->x > older->x) { // its cut end counts
            double cut =
                older->y + (point->y - older->y) * (start - older->x) / (point->x - older->x);
            highest = cut > highest ? cut : highest;
        }
        // The older point before start counts only through the cut, never by its own y.
        if (!older || older->x < start)
            break;
    }
    return highest;
}

double Graph_GetRecentPeak(GraphStruct *graph, double seconds) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    if (!Mutex_Lock(graph->lock, WAIT_NO_LIMIT, __FILE__, __LINE__))
        return 0;
    const GraphPointStruct *newest = graph->points;
    // start is the newest x minus seconds; with no points the peak is 0.
    double peak = newest ? HighestSince(newest, newest->x - seconds) : 0;
    Mutex_Unlock(graph->lock, __FILE__, __LINE__);
    return peak;
}

int Graph_DrawRecent(GraphStruct *graph, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     double seconds) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    DEBUG_ASSERT_TYPE(graph->canvas, CANVAS_TYPE);
    // seconds is refused before locking, because column divides by it.
    if (seconds <= 0 || !Mutex_Lock(graph->lock, WAIT_NO_LIMIT, __FILE__, __LINE__))
        return 0;
    Canvas_Fill(graph->canvas, left, top, right, bottom, graph->background_color);
    const GraphPointStruct *newest = graph->points;
    // With no points, HighestSince gets null and returns 0, and each_segment draws nothing.
    double start = newest ? newest->x - seconds : 0, highest = HighestSince(newest, start);
    graph->min_x = start;
    graph->max_x = newest ? newest->x : 0;
    graph->min_y = 0;
    graph->max_y = highest;
    double w = right - left - 1, h = bottom - top - 1;
    // The newest x maps to left + w and start to left. With w 100 and seconds 60, a point 30
    // seconds older than the newest lands at 100 - 50 = 50.
    auto column = [&](double x) { return left + w - (graph->max_x - x) / seconds * w; };
    // highest maps to top + 1 and 0 to top + h, the bottom - 1 row; when highest is 0, every point
    // sits on that bottom row.
    auto row = [&](double y) { return top + 1 + (h - 1) * (highest > 0 ? 1 - y / highest : 1); };
    // Each segment in view, newest first, one cut at the left edge.
    auto each_segment = [&](auto &&segment) {
        // Hands each segment over as its older end, then its newer end.
        for (const GraphPointStruct *point = newest; point && point->next; point = point->next) {
            const GraphPointStruct *older = point->next;
            double x = older->x, y = older->y;
            // This is the same interpolation as HighestSince, so the cut end is the point the peak
            // counted.
            if (x < start && point->x > older->x) { // cut at the left edge
                y = older->y + (point->y - older->y) * (start - x) / (point->x - x);
                x = start;
            }
            // An older point before start that cannot be cut ends the walk without drawing.
            if (x < start)
                break;
            segment(x, y, point->x, point->y);
            // The segment that crosses the edge is the last one drawn.
            if (older->x < start)
                break;
        }
    };
    if (graph->has_fill) {
        // Each column below the line, from the line's own rounded ends, so
        // that the line drawn over it leaves no gap and nothing above it.
        each_segment([&](double x1, double y1, double x2, double y2) {
            // Rounded exactly as the line's ends are rounded below, so the fill meets the line.
            double c1 = std::round(column(x1)), c2 = std::round(column(x2));
            double r1 = std::round(row(y1)), r2 = std::round(row(y2));
            for (double c = c1; c <= c2; c++) {
                // The row is interpolated between the rounded ends: c1 10, c2 14, r1 50, r2 30
                // give row 40 at column 12. A vertical segment takes the lower end (the larger
                // row).
                double at = c2 > c1 ? r1 + (r2 - r1) * (c - c1) / (c2 - c1) : std::fmax(r1, r2);
                // Filling starts one row below the line's pixel and runs to bottom - 1.
                for (int32_t y = (int32_t)std::floor(at) + 1; y < bottom; y++)
                    Canvas_SetPixel(graph->canvas, (int32_t)c, y, graph->fill_color);
            }
        });
    }
    // The line is drawn after the fill, so it lies on top of it.
    each_segment([&](double x1, double y1, double x2, double y2) {
        Canvas_DrawLine(graph->canvas, std::round(column(x2)), std::round(row(y2)),
                        std::round(column(x1)), std::round(row(y1)), graph->line_color);
    });
    Mutex_Unlock(graph->lock, __FILE__, __LINE__);
    return 1;
}

int Graph_ForgetBefore(GraphStruct *graph, double x) {
    DEBUG_ASSERT_TYPE(graph, GRAPH_TYPE);
    if (!Mutex_Lock(graph->lock, WAIT_NO_LIMIT, __FILE__, __LINE__))
        return 0;
    GraphPointStruct *point = graph->points;
    // Skips the points at or after the cut-off; the first older point stays as the new tail. With
    // x 10, 8, 6, 4 and a cut-off of 7, 6 stays and 4 is freed.
    while (point && point->x >= x)
        point = point->next;
    GraphPointStruct *older = point ? point->next : nullptr; // the newest older one stays
    if (point)
        point->next = nullptr;
    // The older chain is unlinked under the lock and freed after it, since no reader can reach it
    // any longer.
    Mutex_Unlock(graph->lock, __FILE__, __LINE__);
    while (older) {
        GraphPointStruct *next = older->next;
        MEMORY_FREE(&older, sizeof(GraphPointStruct));
        older = next;
    }
    return 1;
}
