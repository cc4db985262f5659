#include "rawwrite.hpp"

#include <cerrno>

#include "lib/hex.hpp"
#include "lib/oserror.hpp"
#include "lib/safesave.hpp"
#include "lib/utf8.hpp"
#include "names.hpp"

namespace trelvix::pack {

namespace {

// Header values that are not visible ASCII (tab allowed) are not read at all.
bool visible_ascii(const std::string& v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::string percent_decode(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      int hi = hex_value(v[i + 1]), lo = hex_value(v[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

Result<std::string> path_from_header(const std::string* value) {
  if (!value || !visible_ascii(*value)) return Error{"falta la ruta"};
  std::string path = percent_decode(*value);
  if (auto f = utf8_fault(path)) return Error{utf8_fault_text(*f)};
  return path;
}

Outcome write_bytes(const Call& call) {
  auto path = path_from_header(call.header("x-path"));
  if (!path) return fail(path.error());
  const std::string* flag = call.header("x-append");
  const bool append = flag && *flag == "1";
  const Bytes* body = call.body();
  if (!body) return fail("faltan los datos");
  if (has_nul(*path)) return fail(os_error_text(EINVAL));

  // Either way a failure leaves the file as it was: a replaced file keeps
  // its old bytes, an appended one its old length.
  std::string_view bytes(reinterpret_cast<const char*>(body->data()), body->size());
  auto r = append ? append_file(*path, bytes) : save_file(*path, bytes);
  if (!r) return fail(r.error());
  return done();
}

}  // namespace trelvix::pack
