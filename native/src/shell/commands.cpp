/*
 * Creates the service states of a run and fills the dispatcher's table from each module's own add
 * function.
 */
#include "commands.hpp"

#include "convert/converter.hpp"
#include "lib/textfile.hpp"
#include "pack/pack.hpp"
#include "pptx/pptx.hpp"
#include "record/recorder.hpp"
#include "sound/sound.hpp"

namespace trelvix {

Services create_services() {
  Services s;
  s.control = std::make_shared<control::Control>();
  s.remote = std::make_shared<remote::Remote>();
  s.webout = std::make_shared<webout::WebOut>();
  return s;
}

void install_commands(Dispatcher& d, const Services& s) {
  add_text_commands(d);
  add_pack_commands(d);
  convert::add_convert_commands(d);
  record::add_record_commands(d);
  add_pptx_commands(d);
  add_sound_commands(d);
  // These three groups also take a state from s, so their commands share it with whoever holds s.
  control::add_control_commands(d, s.control);
  remote::add_commands(d, s.remote);
  webout::add_commands(d, s.webout);
}

}  // namespace trelvix
