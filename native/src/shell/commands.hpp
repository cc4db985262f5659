// The service states of a run and the full command table.
#pragma once
#include <memory>

#include "control/control.hpp"
#include "lib/dispatch.hpp"
#include "remote/remote.hpp"
#include "webout/webout.hpp"

namespace trelvix {

struct Services {
  std::shared_ptr<control::Control> control;
  std::shared_ptr<remote::Remote> remote;
  std::shared_ptr<webout::WebOut> webout;
};

// Creates the three states empty, in the order Control, Remote, WebOut.
Services create_services();

// Puts every command whose body exists into the table.
void install_commands(Dispatcher& d, const Services& s);

}  // namespace trelvix
