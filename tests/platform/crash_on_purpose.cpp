// Crashes with an access violation, as a faulty test would. The test run expects it to fail: a
// crash that the runner took for a pass, or that hung, would hide real faults.
int main(int argc, char**) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = argc;
    return 0;
}
