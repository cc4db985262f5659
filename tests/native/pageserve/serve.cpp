// Runs one of the two page servers on a free loopback port for the browser tests.
//   page_serve remote <pin>   prints the port; stdin "publish {show, thumbs}";
//                             each command a phone sends
//                             is printed as "ev <json>"
//   page_serve webout <key>   prints the graphics address; stdin "state <json>"
#include <iostream>
#include <mutex>
#include <string>

#include "remote/remote.hpp"
#include "webout/webout.hpp"

using namespace trelvix;

namespace {

std::mutex out_lock;

void say(const std::string& line) {
  std::lock_guard g(out_lock);
  std::cout << line << std::endl;
}

int remote_mode(const std::string& pin) {
  remote::Remote r([] { return std::chrono::steady_clock::now(); }, [] { return std::string("127.0.0.1"); });
  auto info = remote::remote_start(r, 0, pin, false, [](const std::string& name, Json payload) {
    if (name == "qz-remote") say("ev " + payload.dump());
  });
  if (!info.ok()) {
    std::cerr << info.error() << "\n";
    return 1;
  }
  std::string url = (*info)["url"];
  say(url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2));
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("publish ", 0) != 0) continue;
    Json msg = Json::parse(line.substr(8), nullptr, false);
    if (!msg.is_object()) continue;
    std::map<std::string, std::string> thumbs;
    const Json given = msg.value("thumbs", Json::object());
    for (auto& [id, text] : given.items())
      if (text.is_string()) thumbs[id] = text.get<std::string>();
    remote::remote_publish(r, msg.value("show", Json::object()).dump(), thumbs);
  }
  remote::remote_stop(r);
  return 0;
}

int webout_mode(const std::string& key) {
  webout::WebOut w([] { return std::string("127.0.0.1"); });
  auto info = webout::webout_start(w, 0, key, false);
  if (!info.ok()) {
    std::cerr << info.error() << "\n";
    return 1;
  }
  say((*info)["graphics"].get<std::string>());
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("state ", 0) == 0) webout::webout_state(w, line.substr(6), {});
  }
  webout::webout_stop(w);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::string arg = argc > 2 ? argv[2] : "";
  if (mode == "remote") return remote_mode(arg);
  if (mode == "webout") return webout_mode(arg);
  std::cerr << "usage: page_serve remote <pin> | webout <key>\n";
  return 1;
}
