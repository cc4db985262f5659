// The graphics page and the overlay script, built in from the front-end folder byte for byte.
#pragma once
#include <string_view>

namespace trelvix::embedded {
std::string_view graficos_html();
std::string_view overlay_js();
}
