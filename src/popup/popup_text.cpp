/*
 * Builds a one-line preview of a text: the first line only, cut to a set number of code points and
 * ended with "...".
 */
#include "popup/clipboard_popup.h"

QString preview_of(const QString& text, int max_code_points) {
    const qsizetype line_end = text.indexOf(QChar('\n'));
    const QString first_line = line_end < 0 ? text : text.left(line_end);
    // Counted in code points, not UTF-16 units, so the cut never splits a surrogate pair.
    const QList<uint> code_points = first_line.toUcs4();
    if (code_points.size() <= max_code_points)
        return first_line;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()),
                             max_code_points) +
           "...";
}
