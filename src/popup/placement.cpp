/*
 * Computes where the popup sits from plain rectangles: its bottom-right spot, the slide line below
 * an area, whether it stays grabbable and its clamped height.
 */
#include "popup/placement.h"

#include <algorithm>

namespace placement {

QPoint corner_of(const QRect& area, const QSize& size, int inset) {
    return {area.x() + area.width() - size.width() - inset,
            area.y() + area.height() - size.height() - inset};
}

int below(const QRect& area) {
    return area.y() + area.height() + SLIDE_OFFSET;
}

bool is_reachable(const QPoint& top_left, const QSize& size, const QList<QRect>& screens) {
    const QRect window(top_left, size);
    return std::any_of(screens.begin(), screens.end(), [&window](const QRect& screen) {
        const QRect seen = window.intersected(screen);
        // The minimum shrinks to the window's own size, so a window under MIN_VISIBLE counts once
        // shown whole.
        return seen.width() >= std::min(MIN_VISIBLE, window.width()) &&
               seen.height() >= std::min(MIN_VISIBLE, window.height());
    });
}

int fitted_height(int content_height, const QRect& area, int inset) {
    if (area.isEmpty())
        return content_height;
    // An area 600 high with inset 10 caps content of 700 at 580.
    return std::min(content_height, area.height() - 2 * inset);
}

} // namespace placement
