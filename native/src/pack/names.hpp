// File-name handling shared by listing and packing: parts of a name, path
// joining and case folding for comparisons that ignore letter case.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace trelvix::pack {

// Unicode lower-casing in the root locale (no language-specific rules), so
// names fold the same on every machine. The input must be valid UTF-8.
std::string unicode_lower(std::string_view text);

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;  // empty when the name ends with "."
};

// Splits at the last ".": a name without one, a name whose only "." leads it
// (".fondo") and ".." keep the whole name as stem and have no extension.
NameParts split_name(std::string_view name);

// The last component of a path ("" when there is none, as for "/" or "a/..").
std::string_view last_component(std::string_view path);

// dir + "/" + name, without doubling a trailing "/" and without one after "".
std::string join_path(std::string_view dir, std::string_view name);

// The system cannot name a file with a NUL byte; a path holding one must not
// be cut short into a different path.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace trelvix::pack
