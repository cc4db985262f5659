#include "answer.hpp"

#include <boost/beast/core/string.hpp>

namespace trelvix::httpd {

Answer answer(http::status status, std::string_view type, std::string body) {
  Answer a{status, 11};
  a.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
  a.set(http::field::cache_control, "no-store");
  a.set("X-Content-Type-Options", "nosniff");
  a.body() = std::move(body);
  return a;
}

std::string_view path_of(const Request& req) {
  std::string_view t(req.target().data(), req.target().size());
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> first_header(const Request& req, std::string_view name) {
  // The field list keeps arrival order; a keyed look-up need not give the first.
  for (const auto& f : req)
    if (boost::beast::iequals(f.name_string(), boost::beast::string_view(name.data(), name.size())))
      return std::string_view(f.value().data(), f.value().size());
  return std::nullopt;
}

}  // namespace trelvix::httpd
