// Where the program finds its own things on this machine.
#pragma once
#include <string>

namespace trelvix {

// $XDG_DATA_HOME/com.trelvix.app (default ~/.local/share/com.trelvix.app); not created here.
std::string app_data_dir();
// The folder of the running program; the converter lies in resources/ffmpeg beside it.
std::string program_dir();

}  // namespace trelvix
