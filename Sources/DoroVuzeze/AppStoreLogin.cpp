// Start at login.
#include "AppStore.hpp"

namespace dorovuzeze {

void AppStore::setLogin(bool) {}

}  // namespace dorovuzeze
