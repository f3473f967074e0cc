#pragma once

#include <string>

// Standard Base64: A-Z a-z 0-9 + /, "=" padding, no line breaks.
std::string base64Encode(const std::string& data);
