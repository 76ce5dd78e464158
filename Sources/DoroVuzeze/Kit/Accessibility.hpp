#pragma once
// What assistive technology learns of the kit's buttons.

namespace dorovuzeze {

// Lets assistive technology see the kit's buttons with their values and selected states (the
// kit's buttons call it themselves).
void installKitAccessibility();

}  // namespace dorovuzeze
