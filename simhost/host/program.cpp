/*
 * Keeps the process-wide program object: two directories and the list of key-down events, guarded
 * by one mutex. Registrations are appended in order, dispatch_keydown runs those that match a key
 * press, and drop_keydown_events cuts the list back to an earlier length.
 */
#include "sdk/program.h"

#include <algorithm>

VorlinProgram& VorlinProgram::get_program() {
  static VorlinProgram program;
  return program;
}

std::wstring VorlinProgram::get_mods_directory() const {
  platform::MutexLock lock(mutex_);
  return mods_directory_;
}

std::wstring VorlinProgram::get_game_executable_directory() const {
  platform::MutexLock lock(mutex_);
  return game_executable_directory_;
}

void VorlinProgram::set_directories(std::wstring mods_directory, std::wstring game_executable_directory) {
  platform::MutexLock lock(mutex_);
  mods_directory_ = std::move(mods_directory);
  game_executable_directory_ = std::move(game_executable_directory);
}

void VorlinProgram::register_keydown_event(std::uint8_t key, const KeyModifiers* modifiers,
                                           std::function<void()> callable, std::uint8_t flags, void* user) {
  // The last field records which overload was called, even if modifiers is null. In that case the
  // set stays empty, and the event matches like one registered without modifiers.
  KeydownEvent event{key, {}, std::move(callable), flags, user, true};
  if (modifiers) event.modifiers = *modifiers;
  platform::MutexLock lock(mutex_);
  keydown_events_.push_back(std::move(event));
}

void VorlinProgram::register_keydown_event(std::uint8_t key, std::function<void()> callable, std::uint8_t flags,
                                           void* user) {
  KeydownEvent event{key, {}, std::move(callable), flags, user, false};
  platform::MutexLock lock(mutex_);
  keydown_events_.push_back(std::move(event));
}

std::vector<VorlinProgram::KeydownRegistration> VorlinProgram::keydown_registrations() const {
  platform::MutexLock lock(mutex_);
  std::vector<KeydownRegistration> out;
  for (const auto& e : keydown_events_) out.push_back({e.key, e.modifiers, e.with_modifiers, e.flags, e.user});
  return out;
}

namespace {
// Modifier sets compare as sets: order and unused slots do not matter.
bool same_modifiers(KeyModifiers a, KeyModifiers b) {
  // Both sets are copies, so sorting leaves the registered event as it was.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}
}  // namespace

// The held modifiers must match exactly: an event without modifiers does not fire while one is
// held. Matching callables are copied and run after the lock is released, so they may register
// events themselves; those wait for the next key press.
int VorlinProgram::dispatch_keydown(std::uint8_t key, const KeyModifiers& held) {
  std::vector<std::function<void()>> due;
  {
    platform::MutexLock lock(mutex_);
    for (const auto& e : keydown_events_)
      if (e.key == key && same_modifiers(e.modifiers, held)) due.push_back(e.callable);
  }
  for (auto& f : due) f();
  return static_cast<int>(due.size());
}

void VorlinProgram::clear_keydown_events() {
  platform::MutexLock lock(mutex_);
  keydown_events_.clear();
}

std::size_t VorlinProgram::keydown_event_count() const {
  platform::MutexLock lock(mutex_);
  return keydown_events_.size();
}

// Keeps the oldest events. With five registered and keep at 3, the events at 3 and 4 are moved out
// and 2 is returned; with keep at 5 or more nothing changes.
std::size_t VorlinProgram::drop_keydown_events(std::size_t keep) {
  std::vector<KeydownEvent> dropped;
  {
    platform::MutexLock lock(mutex_);
    if (keep >= keydown_events_.size()) return 0;
    dropped.assign(std::make_move_iterator(keydown_events_.begin() + static_cast<std::ptrdiff_t>(keep)),
                   std::make_move_iterator(keydown_events_.end()));
    keydown_events_.resize(keep);
  }
  // The callables are destroyed here, without the lock: their destructors are the mod's code.
  return dropped.size();
}
