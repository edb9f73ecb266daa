#pragma once
// The short preview of a copied text.

#include <QString>

// The text's first line (up to the first line feed), cut to `max_code_points` code points and
// followed by "…" when longer. Looks only at the characters it keeps, so a single-line text of
// many megabytes costs no more than a short one; a surrogate pair counts as one code point and is
// never split.
QString first_line_preview(const QString& text, int max_code_points);
