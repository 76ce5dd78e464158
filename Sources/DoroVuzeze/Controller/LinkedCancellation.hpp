/*
 * Lets work be cancelled alone or together with its parent.
 */
#pragma once
#include <stop_token>

#include "System/Cancellation.hpp"

namespace dorovuzeze {

// A cancellation source that is also cancelled when its parent token is.
class LinkedCancellation {
public:
    explicit LinkedCancellation(const CancellationToken& parent);
    // The callback points at this object's own source_, so the object must stay where it is.
    LinkedCancellation(const LinkedCancellation&) = delete;
    LinkedCancellation& operator=(const LinkedCancellation&) = delete;

    CancellationToken token() const { return source_.token(); }
    void cancel() noexcept { source_.cancel(); }
    bool isCancelled() const noexcept { return source_.isCancelled(); }

private:
    struct Forward {
        CancellationSource* source;
        void operator()() noexcept { source->cancel(); }
    };
    // Declared before link_: an already cancelled parent runs the callback during link_'s
    // construction.
    CancellationSource source_;
    std::stop_callback<Forward> link_;
};

}  // namespace dorovuzeze
