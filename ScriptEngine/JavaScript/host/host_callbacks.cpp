#include "host/host_callbacks.h"

#include <array>
#include <utility>

#include "engine/live_engine.h"
#include "runtime/mutex.h"

namespace JSScript {
namespace {

// Registration is rare (a subsystem's first use, the mod's end): one lock for the whole table.
struct Registrations {
  Mutex lock;
  std::array<Hook::CallbackId, kHostCallbackCount> ids GUARDED_BY(lock){};
};

Registrations& registrations() {
  static Registrations r;
  return r;
}

std::size_t slot(HostCallback which) { return static_cast<std::size_t>(which); }

}  // namespace

bool register_host_callback(HostCallback which, const std::function<Hook::CallbackId()>& registration) {
  Registrations& r = registrations();
  MutexLock lock(r.lock);
  Hook::CallbackId& id = r.ids[slot(which)];
  if (id == 0) id = registration();
  return id != 0;
}

bool register_process_event_pre_callback(HostCallback which, const wchar_t* hook_name,
                                         Hook::ProcessEventCallback callback) {
  return register_host_callback(which, [&] {
    Hook::FCallbackOptions options;
    options.OwnerModName = L"Ostrel.JavaScript";
    options.HookName = hook_name;
    return Hook::RegisterProcessEventPreCallback(std::move(callback), options);
  });
}

bool is_host_callback_registered(HostCallback which) { return host_callback_id(which) != 0; }

Hook::CallbackId host_callback_id(HostCallback which) {
  Registrations& r = registrations();
  MutexLock lock(r.lock);
  return r.ids[slot(which)];
}

bool withdraw_host_callback(HostCallback which) {
  Registrations& r = registrations();
  MutexLock lock(r.lock);
  Hook::CallbackId& id = r.ids[slot(which)];
  if (id == 0) return false;
  Hook::UnregisterCallback(id);
  id = 0;
  return true;
}

void withdraw_host_callbacks() {
  for (std::size_t i = 0; i < kHostCallbackCount; ++i) withdraw_host_callback(static_cast<HostCallback>(i));
  // The host stops calling them, but a call that began before may still be running our code.
  wait_for_engine_visits();
}

}  // namespace JSScript
