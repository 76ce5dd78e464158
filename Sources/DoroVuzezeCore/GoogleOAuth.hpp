#pragma once
// Google's web services: endpoints, web encoding and HTTP requests, the OAuth client file,
// tokens and scopes, the authorisation component and the browser sign-in.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Models.hpp"

namespace dorovuzeze {

// ---------------------------------------------------------------------------------------------
// Google endpoints, web encoding and HTTP requests

// ---------------------------------------------------------------------------------------------
// OAuth client file, tokens and scopes

// ---------------------------------------------------------------------------------------------
// Google authorisation

// ---------------------------------------------------------------------------------------------
// Browser sign-in

}  // namespace dorovuzeze
