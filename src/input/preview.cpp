/*
 * Counts code points along the first line, stopping at the line feed or at the limit.
 */
#include "input/preview.h"

QString first_line_preview(const QString& text, int max_code_points) {
    qsizetype end = 0;
    int code_points = 0;
    while (end < text.size() && text.at(end) != QChar('\n')) {
        // Max 3: "abcd" returns "abc…", but "abc" leaves the loop first, untouched.
        if (code_points == max_code_points)
            return text.left(end) + QStringLiteral("…");
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                          text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
        ++code_points;
    }
    return text.left(end);
}
