// Sound playback on Linux, through SDL2.
//
// A sound is a WAV file decoded whole by SDL_LoadWAV and handed to a device opened in the file's own
// format (SDL converts when the hardware wants another). The device's callback runs on SDL's audio
// thread: it copies the samples of the sound it is given, silence when it has none, and once the
// device has taken the last samples it marks the sound done.
//
// Closing a device waits until SDL's audio thread has let its last buffers drain, two to three
// buffers' time (about 25 ms). So replacing or stopping a sound never closes the device: the old
// sound is taken from it under the device's lock, which waits at most for one callback, and a new
// sound of the same format, for the same output, is handed to the same device. A device left
// without a sound is closed by the closer thread once it has been idle for a second; a sound of
// another format, or another output chosen meanwhile, closes it at once and opens a new one.
//
// Locks: control_ serialises every SDL call but the callback's and guards the output; signal_
// guards the done flags and the closer's wake-up, and is the only lock the callback takes.
// control_ may be held while taking signal_, never the other way round, and signal_ is never held
// while SDL is called (closing a device waits for its callback). A device's own lock
// (SDL_LockAudioDevice) is taken only with control_ held, and only around handing a sound over.

#include "platform/sound.h"

#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/text.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a device without a sound stays open for the next one.
constexpr auto kIdleClose = std::chrono::seconds(1);

class Player;

struct Sound {
  Uint8* samples = nullptr;  // owned, from SDL_LoadWAV
  Uint32 length = 0;
  SDL_AudioSpec spec{};  // the file's format
  bool loop = false;
  // Touched by the callback only, once the sound is handed to a device.
  Uint32 position = 0;
  bool last_handed_out = false;
  bool reported_done = false;
  // Guarded by Player::signal_.
  bool done = false;

  Sound() = default;
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;
  ~Sound() {
    if (samples) SDL_FreeWAV(samples);
  }
};

// Which output a device was opened for: the environment can choose another between two sounds.
struct Selection {
  std::string device;     // OSTREL_AUDIO_DEVICE
  std::string disk_file;  // SDL_DISKAUDIOFILE, for the disk driver
  bool operator==(const Selection&) const = default;

  static Selection now() {
    auto value = [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v ? v : "");
    };
    return {value("OSTREL_AUDIO_DEVICE"), value("SDL_DISKAUDIOFILE")};
  }
};

// One open device; the callback's userdata.
struct Output {
  Player* player = nullptr;
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec format{};  // as opened: a sound's own format, with SDL's silence value
  Selection selection;
  // Changed with control_ and the device's lock held; the callback reads it under the device's
  // lock, which SDL holds around every callback. Null: silence.
  std::shared_ptr<Sound> sound;
  Clock::time_point idle_since{};  // under control_: when the device last lost its sound

  bool plays(const Sound& s, const Selection& wanted) const {
    return format.freq == s.spec.freq && format.format == s.spec.format && format.channels == s.spec.channels &&
           selection == wanted;
  }
};

// Whether anything on this machine could take sound: a sound server's socket, a playback device,
// or ALSA configuration of the user's own (which may send sound anywhere). When nothing could, the
// first sound goes straight to the dummy driver instead of trying every driver in turn.
bool sound_output_may_exist() {
  auto exists = [](const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
  };
  auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  for (const char* chosen : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "JACK_DEFAULT_SERVER", "AUDIODEVICE"})
    if (!value(chosen).empty()) return true;
  const std::string runtime = value("XDG_RUNTIME_DIR");
  const std::string pipewire = value("PIPEWIRE_RUNTIME_DIR").empty() ? runtime : value("PIPEWIRE_RUNTIME_DIR");
  if (!pipewire.empty() && exists(pipewire + "/pipewire-0")) return true;
  if (!runtime.empty() && exists(runtime + "/pulse/native")) return true;
  if (!value("PULSE_RUNTIME_PATH").empty() && exists(value("PULSE_RUNTIME_PATH") + "/native")) return true;
  if (!value("HOME").empty() && exists(value("HOME") + "/.asoundrc")) return true;
  for (const char* path : {"/run/pulse/native", "/var/run/pulse/native", "/dev/dsp", "/etc/asound.conf", "/tmp/sndio"})
    if (exists(path)) return true;
  auto any_entry = [](const char* directory, auto matches) {
    DIR* dir = opendir(directory);
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = readdir(dir))
      if ((found = matches(std::string(entry->d_name)))) break;
    closedir(dir);
    return found;
  };
  // ALSA's playback devices are pcmC<card>D<device>p; a JACK server keeps its files in /dev/shm.
  if (any_entry("/dev/snd", [](const std::string& n) { return n.rfind("pcmC", 0) == 0 && n.back() == 'p'; }))
    return true;
  return any_entry("/dev/shm", [](const std::string& n) { return n.rfind("jack", 0) == 0; });
}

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
    silence_output();
    close_output();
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
      if ((flags & kSoundNoStop) != 0 && playing()) return false;
      silence_output();  // a new request replaces the sound, whether or not its own file plays
      // A name with a zero in it names no file (the system would read only what comes before it).
      if (path.empty() || path.find(L'\0') != std::wstring::npos || !start_audio()) return false;
      sound = load(path, loop);
      if (!sound || !hand_over(sound)) return false;
      if (!closer_.joinable()) closer_ = std::thread([this] { close_idle_output(); });
    }
    if (!wait) return true;
    std::unique_lock lock(signal_);
    changed_.wait(lock, [&] { return sound->done; });
    return true;
  }

  bool stop() {
    std::lock_guard lock(control_);
    silence_output();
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
    auto* output = static_cast<Output*>(userdata);
    Sound* sound = output->sound.get();
    const Uint32 wanted = size > 0 ? static_cast<Uint32>(size) : 0;
    Uint32 at = 0;
    if (sound && sound->last_handed_out) {
      // The device took the buffer that held the last samples: the whole sound is out.
      if (!sound->reported_done) output->player->mark_done(*sound, true);
      sound->reported_done = true;
    } else if (sound) {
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
    std::memset(stream + at, output->format.silence, wanted - at);
  }

  // ended_by_itself: from the callback, which cannot close its own device; the closer will.
  void mark_done(Sound& sound, bool ended_by_itself) {
    {
      std::lock_guard lock(signal_);
      if (sound.done) return;
      sound.done = true;
      if (ended_by_itself) wake_closer_ = true;
    }
    changed_.notify_all();
  }

  bool is_done(Sound& sound) {
    std::lock_guard lock(signal_);
    return sound.done;
  }

  // Under control_.
  bool playing() { return output_ && output_->sound && !is_done(*output_->sound); }

  // Under control_. Takes the sound from the device, which goes on with silence, and wakes a caller
  // waiting for that sound. The device is kept for the next sound; the closer closes it if none
  // comes.
  void silence_output() {
    if (!output_ || !output_->sound) return;
    SDL_LockAudioDevice(output_->device);  // waits for a callback in flight, no longer
    std::shared_ptr<Sound> taken = std::move(output_->sound);
    output_->sound = nullptr;
    SDL_UnlockAudioDevice(output_->device);
    output_->idle_since = Clock::now();
    mark_done(*taken, false);
    {
      std::lock_guard lock(signal_);
      wake_closer_ = true;
    }
    changed_.notify_all();
  }

  // Under control_, with no sound on the device.
  void close_output() {
    if (!output_) return;
    SDL_CloseAudioDevice(output_->device);  // returns once the callback has stopped for good
    output_.reset();
  }

  // Under control_. Gives the sound to the open device when it plays that format to the output the
  // environment now chooses; otherwise to a new device.
  bool hand_over(const std::shared_ptr<Sound>& sound) {
    const Selection wanted = Selection::now();
    if (output_ && !output_->plays(*sound, wanted)) close_output();
    if (!output_ && !open_output(*sound, wanted)) return false;
    SDL_LockAudioDevice(output_->device);
    output_->sound = sound;
    SDL_UnlockAudioDevice(output_->device);
    return true;
  }

  // Under control_. SDL's audio, with the driver SDL_AUDIODRIVER names or the first that works; the
  // dummy driver when none does, or at once when nothing on the machine could take sound.
  bool start_audio() {
    if (audio_ready_) return true;
    if (!SDL_GetHint(SDL_HINT_AUDIODRIVER) && !sound_output_may_exist()) {
      audio_ready_ = fall_back_to_dummy_driver();
      return audio_ready_;
    }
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
    if (!SDL_LoadWAV(file.c_str(), &sound->spec, &sound->samples, &sound->length)) return nullptr;
    sound->loop = loop;
    return sound;
  }

  // Under control_, with no device open. The device OSTREL_AUDIO_DEVICE names, else the default one;
  // when no device opens, the dummy driver's.
  bool open_output(const Sound& sound, const Selection& selection) {
    auto output = std::make_unique<Output>();
    output->player = this;
    output->selection = selection;
    SDL_AudioSpec want = sound.spec;
    // Buffers of about 10 ms: the shorter the buffer, the sooner a new sound is heard.
    want.samples = 64;
    while (want.samples < 4096 && want.samples < sound.spec.freq / 100) want.samples *= 2;
    want.callback = &Player::fill;
    want.userdata = output.get();
    auto open = [&](const char* name) { return SDL_OpenAudioDevice(name, 0, &want, &output->format, 0); };
    if (!selection.device.empty()) output->device = open(selection.device.c_str());
    if (output->device == 0) output->device = open(nullptr);
    if (output->device == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      audio_ready_ = fall_back_to_dummy_driver();
      if (audio_ready_) output->device = open(nullptr);
    }
    if (output->device == 0) return false;
    output_ = std::move(output);
    SDL_PauseAudioDevice(output_->device, 0);
    return true;
  }

  // The closer thread: takes a sound that ended by itself from its device, and closes a device
  // that has had no sound for kIdleClose.
  void close_idle_output() {
    std::unique_lock lock(signal_);
    while (!shutdown_) {
      wake_closer_ = false;
      lock.unlock();
      std::optional<Clock::time_point> deadline;
      {
        std::lock_guard control(control_);
        if (output_ && output_->sound && is_done(*output_->sound)) silence_output();
        if (output_ && !output_->sound) {
          if (Clock::now() - output_->idle_since >= kIdleClose)
            close_output();
          else
            deadline = output_->idle_since + kIdleClose;
        }
      }
      lock.lock();
      if (deadline)
        changed_.wait_until(lock, *deadline, [&] { return wake_closer_ || shutdown_; });
      else
        changed_.wait(lock, [&] { return wake_closer_ || shutdown_; });
    }
  }

  std::mutex control_;
  std::unique_ptr<Output> output_;
  bool audio_ready_ = false;
  bool on_dummy_driver_ = false;
  std::thread closer_;

  std::mutex signal_;
  std::condition_variable changed_;
  bool wake_closer_ = false;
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
