#pragma once
// The host program singleton.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "sdk/export.h"

// Modifier keys that must be down with a key-down event: up to 19 virtual-key codes, packed from
// the front, 0 for unused slots.
using KeyModifiers = std::array<std::uint8_t, 19>;

class OSTREL_HOST_API VorlinProgram {
 public:
  static VorlinProgram& get_program();

  std::wstring get_mods_directory() const;
  std::wstring get_game_executable_directory() const;

  // Calls callable on the host's input thread whenever the key (a virtual-key code) goes down
  // while exactly the given modifiers (none when null) are held. flags and user are kept for the
  // caller; the callable receives nothing.
  void register_keydown_event(std::uint8_t key, const KeyModifiers* modifiers, std::function<void()> callable,
                              std::uint8_t flags = 0, void* user = nullptr);
  // The same for the key alone, without modifiers.
  void register_keydown_event(std::uint8_t key, std::function<void()> callable, std::uint8_t flags = 0,
                              void* user = nullptr);

  // Host side.
  void set_directories(std::wstring mods_directory, std::wstring game_executable_directory);
  // Runs the callables bound to a key press; called on the input thread. Returns how many ran.
  int dispatch_keydown(std::uint8_t key, const KeyModifiers& held);
  void clear_keydown_events();
  std::size_t keydown_event_count() const;
  // What the mods registered, in registration order (for the host's diagnostics and tests).
  struct KeydownRegistration {
    std::uint8_t key = 0;
    KeyModifiers modifiers{};
    bool with_modifiers = false;  // registered through the overload that takes the array
    std::uint8_t flags = 0;
    void* user = nullptr;
  };
  std::vector<KeydownRegistration> keydown_registrations() const;
  // Drops the events after the first keep; returns how many.
  std::size_t drop_keydown_events(std::size_t keep);

 private:
  VorlinProgram() = default;
  struct KeydownEvent {
    std::uint8_t key;
    KeyModifiers modifiers;
    std::function<void()> callable;
    std::uint8_t flags;
    void* user;
    bool with_modifiers;
  };
  mutable platform::Mutex mutex_;
  std::wstring mods_directory_ GUARDED_BY(mutex_);
  std::wstring game_executable_directory_ GUARDED_BY(mutex_);
  std::vector<KeydownEvent> keydown_events_ GUARDED_BY(mutex_);
};
