// The remote page, built in from the front-end folder byte for byte.
#pragma once
#include <string_view>

namespace trelvix::embedded {
std::string_view remote_html();
}
