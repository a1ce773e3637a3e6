/*
 * Changes the settings of a serving host in two rounds: each part first prepares its change, and
 * the changes are made only when no part has refused. Reload gets the new options from
 * ReadSettings, runs both rounds, logs what differs and stores the options last. ChangedFlags
 * finds the differences, once against the options of the start and once against those last taken.
 */
#include "host/config/reload.h"

#include <utility>

#include "host/ops/host_log.h"

namespace studio_host {
namespace {

std::string Shown(const Flag& flag, const Options& options) {
  const std::string text = flag.value.show(options);
  return text.empty() ? "(none)" : text;
}

}  // namespace

// `running` is copied into started_ before it is moved into running_; this holds because the class
// declares started_ first.
Reloader::Reloader(SettingsSources sources, Options running)
    : sources_(std::move(sources)), started_(running), running_(std::move(running)) {}

void Reloader::Add(ReloadPart part) {
  std::lock_guard<std::mutex> lock(mutex_);
  parts_.push_back(std::move(part));
}

bool Reloader::Reload() {
  // Held to the end of the reload, so a part whose prepare or change calls Add or Reload would
  // lock itself out.
  std::lock_guard<std::mutex> lock(mutex_);
  const Settings settings = ReadSettings(sources_);
  if (!settings.ok()) {
    Log(LogLevel::kError, "reload: the settings read anew have " +
                              std::to_string(settings.problems.size()) +
                              (settings.problems.size() == 1 ? " problem" : " problems") +
                              "; every running setting stays:");
    for (const std::string& problem : settings.problems)
      Log(LogLevel::kError, "reload: " + problem);
    return false;
  }
  const Options& next = settings.options;
  std::vector<std::function<void()>> changes;
  for (const ReloadPart& part : parts_) {
    // Nothing has changed yet: when the third part refuses, the changes of the first two are
    // dropped uncalled.
    auto change = part.prepare(next);
    if (!change.ok()) {
      Log(LogLevel::kError, "reload: the " + part.name + " cannot take the new settings: " +
                                change.message() + "; every running setting stays");
      return false;
    }
    changes.push_back(*std::move(change));
  }
  for (const std::function<void()>& change : changes) change();

  // What only a start applies is told against the start, at every reload
  // until it is undone; what applies now, against the settings running.
  for (const Flag* flag : ChangedFlags(started_, next)) {
    if (flag->live) continue;
    Log(LogLevel::kWarning, "reload: --" + std::string(flag->name) + " changed from " +
                                Shown(*flag, started_) + " to " + Shown(*flag, next) +
                                "; it takes effect at the next start");
  }
  std::string live;
  // running_ still holds the previous options; storing `next` any earlier would leave nothing to
  // find here.
  for (const Flag* flag : ChangedFlags(running_, next)) {
    if (!flag->live) continue;
    live +=
        (live.empty() ? "" : ", ") + ("--" + std::string(flag->name)) + " " + Shown(*flag, next);
  }
  const std::string& file = next.config_file;
  Log(LogLevel::kInfo, "reload: settings read anew" +
                           (file.empty() ? std::string() : " from " + file) +
                           (live.empty() ? "; nothing changed that applies now" : "; now " + live));
  running_ = next;
  return true;
}

// Compares the shown texts, so two values that show alike count as unchanged.
std::vector<const Flag*> ChangedFlags(const Options& before, const Options& after) {
  std::vector<const Flag*> changed;
  for (const Flag& flag : FlagTable()) {
    if (flag.value.show(before) != flag.value.show(after)) changed.push_back(&flag);
  }
  return changed;
}

}  // namespace studio_host
