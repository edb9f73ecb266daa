#include "input/key_vocabulary.h"

#include <Qt>

QString key_name(int qt_key) {
    switch (qt_key) {
    case Qt::Key_Control:
        return "ctrl";
    case Qt::Key_Shift:
        return "shift";
    case Qt::Key_Alt:
        return "alt";
    case Qt::Key_Meta:
    // On X11 the Windows key arrives as Super.
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return "win";
    case Qt::Key_Space:
        return "space";
    case Qt::Key_Return:
        return "enter";
    default:
        break;
    }
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)
        return QString(QChar('a' + (qt_key - Qt::Key_A)));
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)
        return QString(QChar('0' + (qt_key - Qt::Key_0)));
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12)
        return QString("f%1").arg(qt_key - Qt::Key_F1 + 1);
    return {};
}

bool is_modifier_name(const QString& name) {
    return name == "ctrl" || name == "alt" || name == "shift" || name == "win";
}

QString combo_string(const QStringList& keys) {
    QStringList lower;
    for (const QString& name : keys)
        lower << name.toLower();
    return lower.join("+");
}

QString combo_display(const QStringList& keys) {
    if (keys.isEmpty())
        return "Click to set";
    QStringList upper;
    for (const QString& name : keys)
        upper << name.toUpper();
    return upper.join(" + ");
}
