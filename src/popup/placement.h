#pragma once
// Where the popup goes on a screen: pure functions of sizes and areas, free of any window.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace placement {

// Slides start and end this far beyond the screen edge (unscaled).
inline constexpr int SLIDE_OFFSET = 20;
// Less of the popup than this on every screen counts as out of reach.
inline constexpr int MIN_VISIBLE = 40;

// Top-left that puts a window of `size` `inset` pixels inside the bottom-right corner of `area`.
QPoint corner_of(const QRect& area, const QSize& size, int inset);

// The top edge just below `area`, where slides start and end.
int below(const QRect& area);

// Whether at least MIN_VISIBLE pixels of a window at `top_left` with `size` show on one of
// `screens` in each direction (the part that can be grabbed and seen).
bool is_reachable(const QPoint& top_left, const QSize& size, const QList<QRect>& screens);

// The height a window may have on `area`: its content height, at most the area's height less an
// `inset` above and below.
int fitted_height(int content_height, const QRect& area, int inset = 0);

} // namespace placement
