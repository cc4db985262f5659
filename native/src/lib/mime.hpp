// Content types by file-name extension, shared by the embedded front end and
// the local-file server.
#pragma once
#include <string_view>

namespace trelvix {

// The type a web view needs to use a file of this name: scripts and modules
// as JavaScript, WebAssembly as application/wasm (streaming compilation
// refuses anything else), media by kind. Extensions compare case-blind;
// anything unknown is application/octet-stream.
std::string_view content_type(std::string_view path);

}  // namespace trelvix
