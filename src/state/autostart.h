#pragma once
// Adding the program to the user's start-up list.

#include <QString>

// Adds (true) or removes (false) the start-up entry; failures print "[autostart] {message}".
void set_autostart(bool enabled);

// The start command: the program's full path in double quotes; empty when the path is unknown.
QString executable_command();
