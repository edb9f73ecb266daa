/*
 * Polls a condition every 10 ms, pumping before each check, until it holds or the deadline passes.
 */
#include "support/platform_test_support.h"

#include <thread>

namespace testsupport {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (pump)
            pump();
        if (condition())
            return true;
        // Checked after the condition, so even a zero timeout tests it once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace testsupport
