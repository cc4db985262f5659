/*
 * Builds plain and shared-byte answers through one template, so both carry the same headers, and
 * reads values out of requests. The readers return views into the request's own storage, valid
 * only while it lives unchanged.
 */
#include "answer.hpp"

#include <boost/beast/core/string.hpp>

namespace trelvix::httpd {

namespace {

template <class Body>
http::response<Body> with_type(http::status status, std::string_view type, typename Body::value_type body) {
  // 11 means HTTP/1.1; Session::send later replaces it with the request's version.
  http::response<Body> a{status, 11};
  a.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
  a.set(http::field::cache_control, "no-store");
  a.set("X-Content-Type-Options", "nosniff");
  a.body() = std::move(body);
  return a;
}

}  // namespace

Answer answer(http::status status, std::string_view type, std::string body) {
  return with_type<http::string_body>(status, type, std::move(body));
}

SharedAnswer shared_answer(http::status status, std::string_view type, SharedBody::value_type body) {
  return with_type<SharedBody>(status, type, std::move(body));
}

std::string_view path_of(const Request& req) {
  std::string_view t(req.target().data(), req.target().size());
  // "/a?b=1" gives "/a"; without a "?", find returns npos and the whole target stays.
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> host_of(const Request& req) {
  // Counted first, since operator[] would give an empty value for a missing header and just one of
  // several repeated ones.
  if (req.count(http::field::host) != 1) return std::nullopt;
  auto v = req[http::field::host];
  return std::string_view(v.data(), v.size());
}

std::optional<std::string_view> first_header(const Request& req, std::string_view name) {
  // The field list keeps arrival order; a keyed look-up need not give the first.
  for (const auto& f : req)
    if (boost::beast::iequals(f.name_string(), boost::beast::string_view(name.data(), name.size())))
      return std::string_view(f.value().data(), f.value().size());
  // Distinct from a header present but empty, which gives an empty view.
  return std::nullopt;
}

}  // namespace trelvix::httpd
