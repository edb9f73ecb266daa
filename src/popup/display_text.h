#pragma once
// Texts cut for display: whole code points, so an emoji is never split, and never more work than
// the shown part needs.

#include <QString>

// `text` cut to `max_code_points` code points followed by "…" when longer.
QString cut_for_display(const QString& text, int max_code_points);
