#include "popup/display_text.h"

namespace {

// Length in UTF-16 units of the first `count` code points of `text` (all of it when shorter);
// `more` tells whether anything follows them before `end`.
qsizetype prefix_length(const QString& text, qsizetype end, int count, bool& more) {
    qsizetype i = 0;
    for (int seen = 0; seen < count && i < end; ++seen)
        i += (text.at(i).isHighSurrogate() && i + 1 < end && text.at(i + 1).isLowSurrogate()) ? 2
                                                                                              : 1;
    more = i < end;
    return i;
}

} // namespace

QString cut_for_display(const QString& text, int max_code_points) {
    bool more = false;
    const qsizetype length = prefix_length(text, text.size(), max_code_points, more);
    return more ? text.left(length) + QStringLiteral("…") : text;
}
