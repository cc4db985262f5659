#include "rawwrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/fd.hpp"
#include "lib/hex.hpp"
#include "lib/oserror.hpp"
#include "lib/paths.hpp"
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

// The whole of a regular file, or the system's error.
Result<std::string> read_whole(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok()) return Error{os_error_text(errno)};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Error{os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Error{os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{os_error_text(errno)};
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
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

// The file in the data folder where the page gathers a long text's pieces.
constexpr const char* kPiecesName = "guardando.parte";
constexpr const char* kNotPiecesFile = "las piezas no están en el archivo del programa";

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

  std::string_view bytes(reinterpret_cast<const char*>(body->data()), body->size());

  // A text too large for one request comes in pieces, gathered in a file of
  // their own; the last piece names that file, and the target gets its bytes
  // followed by the body in one write. The pieces' file goes either way.
  std::string staged;
  std::string from;
  if (const std::string* value = call.header("x-from")) {
    auto p = path_from_header(value);
    if (!p) return fail(p.error());
    if (has_nul(*p)) return fail(os_error_text(EINVAL));
    // Only the program's own pieces' file: this header reads a file and then
    // removes it.
    namespace fs = std::filesystem;
    if (fs::path(*p).lexically_normal() != (fs::path(app_data_dir()) / kPiecesName).lexically_normal())
      return fail(kNotPiecesFile);
    from = *p;
    auto got = read_whole(from);
    if (!got) return fail(got.error());
    staged = std::move(*got);
    staged.append(bytes);
    bytes = staged;
  }

  // Either way a failure leaves the file as it was: a replaced file keeps
  // its old bytes, an appended one its old length.
  auto r = append ? append_file(*path, bytes) : save_file(*path, bytes);
  if (!from.empty()) ::unlink(from.c_str());
  if (!r) return fail(r.error());
  return done();
}

}  // namespace trelvix::pack
