// A line graph of samples (x: seconds, y: bytes per second), newest first,
// drawn into a canvas auto-scaled to the points shown. Samples are added on
// one thread and drawn on another, so the graph has a lock. Builds on drawing (the canvas).
#pragma once

#include <cstdint>

#include "drawing/drawing.h"

// One sample. (Its type tag reads "MemberStruct", as the other modules'
// member records do.)
typedef struct GraphPointStruct {
    const char *type;
    double x;
    double y;
    struct GraphPointStruct *next; // older
} GraphPointStruct;

typedef struct GraphStruct {
    const char *type;
    MutexStruct *lock;
    double min_x, max_x, min_y, max_y; // extents of the points of the last draw
    uint32_t line_color;
    uint32_t background_color;
    uint32_t fill_color; // under the timeline's line, when has_fill
    int32_t has_fill;
    int32_t verbose;
    CanvasStruct *canvas;     // not owned
    GraphPointStruct *points; // newest first
} GraphStruct;

extern const char GRAPH_TYPE[];
extern const char GRAPH_POINT_TYPE[];

// An empty graph with its lock; 0, nothing made, when memory runs out.
int Graph_Create(GraphStruct **graph);
// Frees the points; the canvas stays its owner's.
int Graph_Destroy(GraphStruct **graph);
// The canvas drawn into; the graph does not own it, and draws nothing
// without one.
int Graph_SetCanvas(GraphStruct *graph, CanvasStruct *canvas);
int Graph_SetLineColor(GraphStruct *graph, uint32_t colour);
int Graph_SetBackgroundColor(GraphStruct *graph, uint32_t colour);
// The colour of the area under the timeline's line (none until set).
int Graph_SetFillColor(GraphStruct *graph, uint32_t colour);
// Adds the newest sample under the lock (any thread); 0 when memory runs out.
int Graph_AddPoint(GraphStruct *graph, double x, double y);
// Removes every point and the extents.
int Graph_Clear(GraphStruct *graph);
// Draws the newest count + 1 points as count segments into the rectangle.
int Graph_Draw(GraphStruct *graph, int32_t left, int32_t top, int32_t right, int32_t bottom,
               int32_t count);
// Draws the last `seconds` before the newest point as a timeline for a
// canvas whose row 0 is the picture's top line: time runs left to right with
// the newest point at the right edge, and speed rises from 0 on the bottom
// row to the highest speed in view one row below the top. A segment that
// crosses the left edge is cut there.
int Graph_DrawRecent(GraphStruct *graph, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     double seconds);
// The highest speed of the last `seconds` before the newest point (what the
// timeline's top row stands for); 0 without points.
double Graph_GetRecentPeak(GraphStruct *graph, double seconds);
// Frees the points older than x, but the newest of them (where a timeline's
// first segment starts).
int Graph_ForgetBefore(GraphStruct *graph, double x);
