#include "core/scale.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

double ui_scale = 1.0;

double scale_for(double screen_width, double logical_dpi) {
    const double raw = (screen_width / 1920.0) * 0.6 + (logical_dpi / 75.0) * 0.4;
    return std::max(0.5, std::min(raw, 4.0));
}

double compute_scale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return scale_for(1920.0, 96.0);
    return scale_for(screen->geometry().width(), screen->logicalDotsPerInch());
}

int S(double px) {
    // std::nearbyint rounds halves to even in the default rounding mode.
    const double scaled = std::nearbyint(px * ui_scale);
    return std::max(1, static_cast<int>(scaled));
}

QString px(double logical) {
    return QString::number(S(logical)) + QStringLiteral("px");
}
