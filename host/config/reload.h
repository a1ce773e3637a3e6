// The reload on SIGHUP: the settings are read again from the same flags,
// environment and config file, and the parts of the host that can change
// while serving take them, all or none. A reload never stops the host: new
// settings with a problem, or a part that cannot take them (a log file
// that cannot be opened), leave every running setting as it was, and the
// log says why; a changed setting that only a start can apply (the port)
// is named as waiting for the next start.

#ifndef STUDIO_HOST_CONFIG_RELOAD_H_
#define STUDIO_HOST_CONFIG_RELOAD_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/config/flag_table.h"
#include "host/config/options.h"
#include "host/config/settings.h"
#include "studio/status.h"

namespace studio_host {

// One part of the host that takes settings while it serves.
struct ReloadPart {
  std::string name;  // in messages: "access log"
  // Readies the change to `next` without making it (opens and reads what
  // it needs). Returns the change, made once every part is ready, or why
  // `next` cannot be had.
  std::function<studio::Result<std::function<void()>>(const Options& next)> prepare;
};

class Reloader {
 public:
  // `sources` are read again at each reload; `running` are the settings the
  // host started with.
  Reloader(SettingsSources sources, Options running);

  // Parts are added before the first reload.
  void Add(ReloadPart part);

  // Rereads the settings and hands them to every part; logs the outcome.
  // Returns true when the new settings were taken. One at a time, from any
  // thread.
  bool Reload();

 private:
  const SettingsSources sources_;
  const Options started_;
  mutable std::mutex mutex_;
  Options running_;  // as last read
  std::vector<ReloadPart> parts_;
};

// The rows of the table whose values differ between `before` and `after`.
[[nodiscard]] std::vector<const Flag*> ChangedFlags(const Options& before, const Options& after);

}  // namespace studio_host

#endif  // STUDIO_HOST_CONFIG_RELOAD_H_
