// write_bytes: raw bytes from the request body into the file named by the
// percent-encoded x-path header, replacing it or appending to it. With an
// x-from header (a percent-encoded path, as x-path), the bytes of that file
// go first and the body after them, in one write, and that file is removed
// afterwards whatever the outcome: a text of megabytes is sent as pieces
// appended to a file of their own, then put in place by one safe save.
#pragma once
#include <string>

#include "lib/dispatch.hpp"

namespace trelvix::pack {

// The path carried by an x-path header value (nullptr when the header is absent).
Result<std::string> path_from_header(const std::string* value);

// "%" and two hex digits become that byte; any other "%" and "+" stay as they are.
std::string percent_decode(std::string_view value);

Outcome write_bytes(const Call& call);

}  // namespace trelvix::pack
