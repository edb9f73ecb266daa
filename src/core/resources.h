#pragma once
// Resource files shipped beside the program, the application font, and the embedded icon.

#include <QIcon>
#include <QString>

// The application font family; replaced by load_custom_fonts() with the first family it loads.
extern QString APP_FONT_FAMILY;

// Base64 text of the application and tray icon image.
extern const char* const ICON_IMG_B64;

// The directory that holds the resource files (the program's own directory).
QString resource_base_dir();
void set_resource_base_dir_for_tests(const QString& dir);

// resource_base_dir() joined with `name`; does not test whether it exists.
QString resource_path(const QString& name);

// Registers every .ttf/.otf file of resource_path("fonts") and returns the family to use.
QString load_custom_fonts();

// The icon of resource_path("close.svg") (on Windows "close.png"), read once and shared by every
// button that shows it; a null icon when the file is missing.
QIcon close_icon();

// An icon made from Base64 image data, or a null icon.
QIcon load_icon_from_b64(const QString& text);
