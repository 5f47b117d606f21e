// One running instance per user session. The first start owns a well-known name on the session
// bus and serves a method that takes a later start's arguments; a later start hands its
// arguments over that way and then ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class SingleInstance {
 public:
  enum class Role { Primary, Forwarded };

  // Receives a later start's arguments (program first) and working folder, on the main thread.
  using OnForward = std::function<void(std::vector<std::string> args, std::string working_dir)>;

  struct Options {
    std::string identifier;         // the bus name, e.g. "app.tidewick.desktop"
    std::vector<std::string> args;  // this start's arguments, handed over when Forwarded
    std::string working_dir;
    std::chrono::milliseconds forward_timeout{10'000};
    std::optional<uid_t> allowed_uid;  // whose starts are accepted; default: this user
  };

  // Call on the main thread before the main loop runs: the Primary serves later starts on the
  // GLib main context while the loop runs, for as long as the object lives. Without a session
  // bus the process runs as the Primary and serves nobody (a warning is logged). An error means
  // an instance runs but did not take the arguments in time; the caller should still not start
  // a second app.
  static std::expected<SingleInstance, std::string> acquire(Options options, OnForward on_forward);

  Role role() const { return role_; }

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();  // gives the name up

  struct Server;

 private:
  SingleInstance(Role role, std::shared_ptr<Server> server);

  Role role_;
  std::shared_ptr<Server> server_;
};

}  // namespace shell
