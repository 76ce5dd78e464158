/*
 * Ties a source to a parent token through a stop callback.
 */
#include "Controller/LinkedCancellation.hpp"

namespace dorovuzeze {

LinkedCancellation::LinkedCancellation(const CancellationToken& parent)
    : link_(parent.stopToken(), Forward{&source_}) {}

}  // namespace dorovuzeze
