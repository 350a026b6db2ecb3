// A small HTTP server on 127.0.0.1 for tests: serves a table of path -> status, body and headers, records
// what it was asked, can announce more body than it sends and then drop the connection, and can hold
// answers back until told.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plenatrix::testing {

struct Route {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Content-Length to announce instead of body.size(); the connection is closed after `body` is sent.
  std::optional<std::uint64_t> announced_length;
  // The request is read and recorded, but the answer waits until release_held().
  bool held = false;
};

struct SeenRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();   // listens on 127.0.0.1 with a port chosen by the system, on a thread of its own
  ~LoopbackHttpServer();  // stops serving and joins the thread
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string origin() const;  // "http://127.0.0.1:PORT"
  unsigned short port() const;

  // Serves `route` for requests whose target (query ignored) is `path`; other paths get 404.
  void set(const std::string& path, Route route);
  std::vector<SeenRequest> requests() const;
  void clear_requests();
  // Answers every held request, and from now on answers held routes at once.
  void release_held();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plenatrix::testing
