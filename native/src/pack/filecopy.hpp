// Copying one file to a new name with its contents, mode and times, and
// telling whether two files hold the same bytes.
#pragma once
#include <sys/stat.h>

#include <string>

namespace trelvix::pack {

// Creates every missing folder of path. 0 or the errno of the failure
// (EEXIST when something that is not a folder holds a name on the way).
int make_dirs(const std::string& path);

// Copies src to dst, which must not exist yet: nothing is ever written through
// a name that something (even a dangling link) already holds; that case gives
// EEXIST. Keeps the permission bits and access and modification times.
// 0 or the errno of the failure; a failed copy leaves no partial file behind.
int copy_new_file(const std::string& src, const std::string& dst);

// Whether dst is a regular file with the same bytes as src (whose metadata
// is src_st). Reads both side by side in blocks, never a whole file at once;
// anything that cannot be read counts as a difference, so a damaged or
// unreadable copy is never mistaken for the original.
bool same_file(const std::string& src, const struct stat& src_st, const std::string& dst);

}  // namespace trelvix::pack
