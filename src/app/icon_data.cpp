#include "app/resources.h"

// The Velto icon, a PNG image in Base64.
const char* const ICON_IMG_B64 = "";
