// Waiting for a condition that another thread or process brings about, polling with a bound.
#pragma once

#include <chrono>
#include <thread>

namespace vtxtest {

// True as soon as the condition holds; false when it still does not after so many milliseconds.
template <class Condition> bool WaitFor(Condition condition, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace vtxtest
