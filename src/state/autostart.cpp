// Placeholder until autostart lands.
#include "state/autostart.h"
void set_autostart(bool) {}
QString _exe_path() {
    return {};
}
