// Service state of the stream-output server.
#pragma once

namespace trelvix::webout {

struct WebOut {};

}  // namespace trelvix::webout
