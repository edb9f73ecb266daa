#pragma once
// The UI scale factor and the scaled pixel sizes derived from it.

#include <QString>

// The factor used by S(); 1.0 until start-up sets it once from compute_scale().
extern double ui_scale;

// Scale factor from the primary screen: (width / 1920) * 0.6 + (dpi / 75) * 0.4, kept in 0.5..4.0.
double compute_scale();
double scale_for(double screen_width, double logical_dpi);

// A logical pixel size scaled by ui_scale: nearest integer, exact halves to even, at least 1.
int S(double px);

// The same size for a style sheet: "{S(px)}px".
QString px(double logical);
