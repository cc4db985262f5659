// Service state of the phone-remote server.
#pragma once

namespace trelvix::remote {

struct Remote {};

}  // namespace trelvix::remote
