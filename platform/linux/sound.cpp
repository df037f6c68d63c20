// Sound playback on Linux, through SDL2.
//
// A sound is a WAV file decoded whole by SDL_LoadWAV and handed to a device opened in the file's own
// format (SDL converts when the hardware wants another). Each sound opens its own device and the
// device is closed when the sound ends, so nothing stays open, or keeps writing silence, between
// sounds. The device's callback runs on SDL's audio thread: it copies samples, and once the device
// has taken the last of them it marks the sound done. A small closer thread closes the devices of
// sounds that ended in the background; SDL forbids closing a device from its own callback.
//
// Locks: control_ serialises play and stop and guards the current sound; signal_ guards the done
// flags and is the only lock the callback takes. control_ may be held while taking signal_, never
// the other way round, and signal_ is never held while SDL is called (closing a device waits for
// its callback).

#include "platform/sound.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/text.h"

namespace platform {
namespace {

class Player;

struct Sound {
  Player* player = nullptr;
  SDL_AudioDeviceID device = 0;
  Uint8* samples = nullptr;  // owned, from SDL_LoadWAV
  Uint32 length = 0;
  SDL_AudioSpec spec{};  // the file's format, in which its device is opened
  Uint8 silence = 0;
  bool loop = false;
  // Touched by the callback only.
  Uint32 position = 0;
  bool last_handed_out = false;
  // Guarded by Player::signal_.
  bool done = false;

  Sound() = default;
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;
  ~Sound() {
    if (samples) SDL_FreeWAV(samples);
  }
};

class Player {
 public:
  ~Player() {
    {
      std::lock_guard lock(signal_);
      shutdown_ = true;
    }
    changed_.notify_all();
    if (closer_.joinable()) closer_.join();
    std::lock_guard lock(control_);
    close_current();
    if (audio_ready_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();  // SDL's own state, unless someone else uses SDL
    SDL_TLSCleanup();
  }

  bool play(const std::wstring& path, std::uint32_t flags) {
    const bool loop = (flags & kSoundLoop) != 0;
    // A looping sound never ends by itself, so nobody could wait for it.
    const bool wait = (flags & kSoundAsync) == 0 && !loop;
    std::shared_ptr<Sound> sound;
    {
      std::lock_guard lock(control_);
      if ((flags & kSoundNoStop) != 0 && current_ && !is_done(*current_)) return false;
      close_current();  // a new request replaces the sound, whether or not its own file plays
      // A name with a zero in it names no file (the system would read only what comes before it).
      if (path.empty() || path.find(L'\0') != std::wstring::npos || !start_audio()) return false;
      sound = load(path, loop);
      if (!sound || !open_device(*sound)) return false;
      if (!closer_.joinable()) closer_ = std::thread([this] { close_ended_sounds(); });
      current_ = sound;
      SDL_PauseAudioDevice(sound->device, 0);
    }
    if (!wait) return true;
    {
      std::unique_lock lock(signal_);
      changed_.wait(lock, [&] { return sound->done; });
    }
    std::lock_guard lock(control_);
    if (current_ == sound) close_current();
    return true;
  }

  bool stop() {
    std::lock_guard lock(control_);
    close_current();
    return true;
  }

  SoundOutputs outputs() {
    std::lock_guard lock(control_);
    SoundOutputs out;
    if (!start_audio()) return out;
    const char* driver = SDL_GetCurrentAudioDriver();
    out.driver = driver ? driver : "";
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
      if (const char* name = SDL_GetAudioDeviceName(i, 0)) out.devices.emplace_back(name);
    }
    return out;
  }

 private:
  static void fill(void* userdata, Uint8* stream, int size) {
    auto* sound = static_cast<Sound*>(userdata);
    const Uint32 wanted = size > 0 ? static_cast<Uint32>(size) : 0;
    Uint32 at = 0;
    if (sound->last_handed_out) {
      // The device took the buffer that held the last samples: the whole sound is out.
      sound->player->mark_done(*sound, true);
    } else {
      while (at < wanted) {
        if (sound->position == sound->length) {
          if (!sound->loop || sound->length == 0) break;
          sound->position = 0;
        }
        const Uint32 n = std::min(wanted - at, sound->length - sound->position);
        std::memcpy(stream + at, sound->samples + sound->position, n);
        at += n;
        sound->position += n;
      }
      if (!sound->loop && sound->position == sound->length) sound->last_handed_out = true;
    }
    std::memset(stream + at, sound->silence, wanted - at);
  }

  void mark_done(Sound& sound, bool ended_by_itself) {
    {
      std::lock_guard lock(signal_);
      if (sound.done) return;
      sound.done = true;
      if (ended_by_itself) ended_pending_ = true;
    }
    changed_.notify_all();
  }

  bool is_done(Sound& sound) {
    std::lock_guard lock(signal_);
    return sound.done;
  }

  // Under control_.
  void close_current() {
    if (!current_) return;
    SDL_CloseAudioDevice(current_->device);  // returns once the callback has stopped for good
    mark_done(*current_, false);             // wakes a caller waiting for this sound
    current_.reset();
  }

  // Under control_. SDL's audio, with the driver SDL_AUDIODRIVER names or the first that works;
  // the dummy driver when none does.
  bool start_audio() {
    if (audio_ready_) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 || fall_back_to_dummy_driver()) audio_ready_ = true;
    return audio_ready_;
  }

  bool fall_back_to_dummy_driver() {
    if (on_dummy_driver_) return false;
    on_dummy_driver_ = true;
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }

  std::shared_ptr<Sound> load(const std::wstring& path, bool loop) {
    const std::string file = to_narrow(path);
    if (file.empty()) return nullptr;
    auto sound = std::make_shared<Sound>();
    SDL_AudioSpec spec;
    if (!SDL_LoadWAV(file.c_str(), &spec, &sound->samples, &sound->length)) return nullptr;
    sound->player = this;
    sound->loop = loop;
    sound->silence = spec.silence;
    sound->spec = spec;
    return sound;
  }

  // Under control_. The device OSTREL_AUDIO_DEVICE names, else the default one; when no device
  // opens, the dummy driver's.
  bool open_device(Sound& sound) {
    SDL_AudioSpec want = sound.spec;
    // Buffers of about 10 ms: closing a device (a sound replaced or stopped) waits for the buffer
    // in flight, and the caller waits with it.
    want.samples = 64;
    while (want.samples < 4096 && want.samples < sound.spec.freq / 100) want.samples *= 2;
    want.callback = &Player::fill;
    want.userdata = &sound;
    const char* named = std::getenv("OSTREL_AUDIO_DEVICE");
    if (named && *named) sound.device = SDL_OpenAudioDevice(named, 0, &want, nullptr, 0);
    if (sound.device == 0) sound.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (sound.device == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      audio_ready_ = fall_back_to_dummy_driver();
      if (audio_ready_) sound.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    }
    return sound.device != 0;
  }

  // The closer thread: closes the device of a background sound once it has ended.
  void close_ended_sounds() {
    for (;;) {
      {
        std::unique_lock lock(signal_);
        changed_.wait(lock, [&] { return ended_pending_ || shutdown_; });
        if (shutdown_) return;
        ended_pending_ = false;
      }
      std::lock_guard lock(control_);
      if (current_ && is_done(*current_)) close_current();
    }
  }

  std::mutex control_;
  std::shared_ptr<Sound> current_;
  bool audio_ready_ = false;
  bool on_dummy_driver_ = false;
  std::thread closer_;

  std::mutex signal_;
  std::condition_variable changed_;
  bool ended_pending_ = false;
  bool shutdown_ = false;
};

Player& player() {
  static Player instance;
  return instance;
}

}  // namespace

// SDL keeps per-thread data (its error text, for one) that it frees only on threads it started
// itself; the callers' threads are the host's, and may end at any time.
bool play_sound(const std::wstring& path, std::uint32_t flags) {
  const bool accepted = player().play(path, flags);
  SDL_TLSCleanup();
  return accepted;
}

bool stop_sound() {
  const bool stopped = player().stop();
  SDL_TLSCleanup();
  return stopped;
}

SoundOutputs sound_outputs() {
  SoundOutputs outputs = player().outputs();
  SDL_TLSCleanup();
  return outputs;
}

}  // namespace platform
