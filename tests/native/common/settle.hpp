// Settles one command call through a dispatcher, as a page would, and waits
// for its outcome, task or not.
#pragma once
#include <future>
#include <string>
#include <utility>

#include "lib/dispatch.hpp"

namespace trelvixtest {

inline trelvix::Outcome settle(const trelvix::Dispatcher& d, trelvix::Call c) {
  const std::string name = c.name;
  std::promise<trelvix::Outcome> p;
  auto f = p.get_future();
  if (!d.dispatch(std::move(c), [&p](trelvix::Outcome o) { p.set_value(std::move(o)); }))
    return trelvix::fail(trelvix::Dispatcher::not_found(name));
  return f.get();
}

}  // namespace trelvixtest
