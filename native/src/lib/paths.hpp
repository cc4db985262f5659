// Where the program finds its own things on this machine.
#pragma once
#include <string>
#include <vector>

namespace trelvix {

// $XDG_DATA_HOME/com.trelvix.app (default ~/.local/share/com.trelvix.app); not created here.
std::string app_data_dir();
// The folder of the running program; the converter lies in resources/ffmpeg beside it.
std::string program_dir();

// The folder an installed program keeps its resources in, relative to the
// installation prefix: <prefix>/bin/trelvix looks in <prefix>/lib/trelvix.
inline constexpr const char* kInstalledResources = "lib/trelvix";

// The folders the outside programs (converter, office tools) are looked up
// in, in order, for a program in `program_folder` built with the resource
// folder `built_in` ("" for none). A program in an installed layout (a
// <prefix>/lib/trelvix folder beside its <prefix>/bin) looks only there, so
// that it never reaches into the tree it was built from; any other looks in
// `built_in`, its own folder and the "resources" folder beside it. Never the
// search path.
std::vector<std::string> resource_folders(const std::string& program_folder, const std::string& built_in);
// The same for this program.
std::vector<std::string> resource_folders();

}  // namespace trelvix
