#pragma once
// Start-up, tray and shutdown of the program.

// Runs the whole program and returns its exit status.
int run_velto(int argc, char** argv);
