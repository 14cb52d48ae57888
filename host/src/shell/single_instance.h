#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace zemko::shell {

// One host per profile: the web engine cannot share a profile between two processes, so a later
// start on the same profile asks the running host to show its window and ends. The hosts meet on a
// socket in a folder of the user's runtime directory that only the user may enter; the running
// host answers only a peer of its own user, and nothing crosses but the connection itself: the
// command line may carry the debug key.
class SingleInstance {
 public:
  // Listens on `listener`, bound at `socket_path`; `show` runs for every later start.
  SingleInstance(std::string socket_path, int listener, std::function<void()> show);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  void answer_later_starts();

  std::string socket_path_;
  int listener_;
  std::function<void()> show_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Where the hosts of the profile at `profile_path` meet: a socket in `runtime_dir/zemko-client`,
// a folder made with mode 0700. Empty when that folder is not the user's own and closed to others.
std::string instance_socket_path(const QString& runtime_dir, const QString& profile_path);

struct ProfileClaim {
  std::unique_ptr<SingleInstance> guard;  // this process is the profile's host
  bool shown_elsewhere = false;           // a running host was asked to show its window
};

// Makes this process the profile's host unless one runs already. Without a usable socket path
// (empty) neither holds and the host runs unguarded.
ProfileClaim claim_profile(const std::string& socket_path, std::function<void()> show);

}  // namespace zemko::shell
