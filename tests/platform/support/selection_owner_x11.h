#pragma once
// A clipboard owner of the tests' own on X11, on a connection and a thread of its own: it offers
// the given targets, lists them under TARGETS and records every target it was asked for. One
// target may be trickled: sent through INCR in small pieces, one after another, without end.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class SelectionOwner {
public:
    using Targets = std::vector<std::pair<std::string, std::string>>; // name, bytes

    struct Trickle {
        std::string target;
        std::size_t piece_bytes = 1;
        std::chrono::milliseconds delay{20};
    };

    explicit SelectionOwner(Targets targets) : SelectionOwner(std::move(targets), Trickle{}) {}
    SelectionOwner(Targets targets, Trickle trickle);
    ~SelectionOwner();
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // The targets asked for so far, in order.
    std::vector<std::string> requested() const;
    bool was_asked_for(const std::string& target) const;

private:
    struct Impl;
    Impl* _impl;
};

} // namespace testsupport
