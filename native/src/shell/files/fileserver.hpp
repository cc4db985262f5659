// The loopback HTTP server that lets pages load local media (video and audio
// cannot play from the custom page scheme). Every path on the machine can be
// served: media lie anywhere on disk. What keeps other local programs and web
// pages out is the per-run secret in every URL and the Host check.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace trelvix::files {

class FileServer {
 public:
  // Listens on 127.0.0.1 at a port the system picks. CORS answers go only to
  // `allowed_origin` (the pages' origin).
  static Result<std::unique_ptr<FileServer>> start(std::string allowed_origin);

  // "http://127.0.0.1:<port>/<token>"; a local absolute path is loaded from
  // base_url() + the path with each segment percent-encoded (url()).
  std::string base_url() const;
  std::string url(std::string_view path) const;

  // Closes the listener and every connection; waits for the server's threads.
  void stop();
  ~FileServer();

  struct Impl;

 private:
  explicit FileServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvix::files
