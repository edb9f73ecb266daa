/*
 * Each function returns a Qt style sheet string for one kind of provider control, with sizes
 * passed through S when the string is built, not stored. Sheets that name a widget class in their
 * selector, such as field, combo, list and button, style only widgets of that class, so one field
 * sheet serves both line edits and the temperature spin box. Sheets without a selector, like
 * title, label and hint, apply to the widget they are set on.
 */
#pragma once
// The popup's dark look for the provider controls: the same colours, radii and sizes as the
// settings view's fields, boxes and buttons.

#include <QString>

#include "core/scale.h"

namespace provider_style {

// Matches only a QFrame whose object name is provider_frame.
inline QString frame() {
    return QString("QFrame#provider_frame{background:#0e0e10;border-radius:%1px;"
                   "border:1px solid #2a2a2e;}")
        .arg(S(12));
}

inline QString title() {
    return QString("font-size:%1px;font-weight:600;color:#fff;border:none;background:transparent;")
        .arg(S(14));
}

// No border and a transparent background keep labels from drawing a box of their own.
inline QString label() {
    return QString("color:#e5e5e5;font-size:%1px;background:transparent;border:none;").arg(S(12));
}

inline QString hint() {
    return QString("color:#888;font-size:%1px;background:transparent;border:none;").arg(S(10));
}

// Focus changes only the border colour, so layout does not shift when a field gains focus.
inline QString field() {
    return QString("QLineEdit,QDoubleSpinBox{background:#1c1c20;border:1px solid #2e2e34;"
                   "border-radius:%1px;padding:%2px %3px;color:#e5e5e5;font-size:%4px;}"
                   "QLineEdit:focus,QDoubleSpinBox:focus{border:1px solid #5e5ce6;}")
        .arg(S(7))
        .arg(S(5))
        .arg(S(9))
        .arg(S(12));
}

// Removing the drop-down border lets the arrow area blend with the box.
inline QString combo() {
    return QString("QComboBox{background:#1c1c20;border:1px solid #2e2e34;border-radius:%1px;"
                   "padding:%2px %3px;color:#e5e5e5;font-size:%4px;}"
                   "QComboBox:focus{border:1px solid #5e5ce6;}"
                   "QComboBox::drop-down{border:none;}")
        .arg(S(7))
        .arg(S(5))
        .arg(S(9))
        .arg(S(12));
}

inline QString list() {
    return QString("QListWidget{background:#1c1c20;border:1px solid #2e2e34;border-radius:%1px;"
                   "color:#e5e5e5;font-size:%2px;}"
                   "QListWidget::item:selected{background:#2e2e48;}")
        .arg(S(7))
        .arg(S(12));
}

// The disabled colour is what the Test button shows while a test runs.
inline QString button() {
    return QString("QPushButton{background:#1c1c20;border:1px solid #2e2e34;border-radius:%1px;"
                   "padding:%2px %3px;color:#e5e5e5;font-size:%4px;}"
                   "QPushButton:hover{background:#26262c;}"
                   "QPushButton:disabled{color:#555;}")
        .arg(S(7))
        .arg(S(5))
        .arg(S(9))
        .arg(S(12));
}

// Arguments fill %1 radius, %2 padding and %3 font size in that order.
inline QString primary_button() {
    return QString("QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,"
                   "stop:0 #5e5ce6,stop:1 #7b79ff);border:none;border-radius:%1px;padding:%2px;"
                   "font-size:%3px;font-weight:600;color:white;}"
                   "QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,"
                   "stop:0 #7a7aff,stop:1 #8a8aff);}"
                   "QPushButton:pressed{background:#4a48c0;}")
        .arg(S(7))
        .arg(S(7))
        .arg(S(12));
}

} // namespace provider_style
