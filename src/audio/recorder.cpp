// The recording manager.
#include "audio/recorder.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <future>
#include <system_error>

#include "audio/chunk.hpp"
#include "audio/mic_av.hpp"
#include "audio/silence.hpp"
#include "audio/sys.hpp"
#include "audio/wav.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/rfc3339.hpp"
#include "core/utf8.hpp"
#include "platform/audio/audio_backend.hpp"

namespace recorder {
namespace {

// Runs one recording at a time, from a new folder through live capture to the mixed file. A start
// opens both sources, gives each a channel that a writer turns into a WAV file, and publishes the
// whole as active_. Status, pause and resume work on active_ under mutex_, while lifecycle_ makes
// a stop wait for a start under way. A stop takes active_ out, releases the sources so that the
// writers can finish, and then mixes and measures the files. PauseClock holds the pauses, which
// the elapsed time leaves out.
constexpr const char* kTarget = "app_lib::audio::recorder";
// How long stop waits for a writer to finish its file.
constexpr auto kWriterFinishLimit = std::chrono::milliseconds(10'000);

// Cuts to whole milliseconds and turns a negative span into 0, since the cast to unsigned would
// make it a huge number.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// ASCII for the letters of the Latin supplements that titles commonly carry.
const char* translit(char32_t c) {
  switch (c) {
    case U'À':
    case U'Á':
    case U'Â':
    case U'Ã':
    case U'Å':
    case U'Ā':
    case U'Ă':
    case U'Ą':
      return "A";
    case U'à':
    case U'á':
    case U'â':
    case U'ã':
    case U'å':
    case U'ā':
    case U'ă':
    case U'ą':
      return "a";
    case U'Ä':
      return "Ae";
    case U'ä':
      return "ae";
    case U'Æ':
      return "AE";
    case U'æ':
      return "ae";
    case U'Ç':
    case U'Ć':
    case U'Č':
      return "C";
    case U'ç':
    case U'ć':
    case U'č':
      return "c";
    case U'Ď':
    case U'Đ':
    case U'Ð':
      return "D";
    case U'ď':
    case U'đ':
    case U'ð':
      return "d";
    case U'È':
    case U'É':
    case U'Ê':
    case U'Ë':
    case U'Ē':
    case U'Ė':
    case U'Ę':
    case U'Ě':
      return "E";
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
    case U'ē':
    case U'ė':
    case U'ę':
    case U'ě':
      return "e";
    case U'Ğ':
      return "G";
    case U'ğ':
      return "g";
    case U'Ì':
    case U'Í':
    case U'Î':
    case U'Ï':
    case U'Ī':
    case U'İ':
      return "I";
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
    case U'ī':
    case U'ı':
      return "i";
    case U'Ł':
    case U'Ľ':
      return "L";
    case U'ł':
    case U'ľ':
      return "l";
    case U'Ñ':
    case U'Ń':
    case U'Ň':
      return "N";
    case U'ñ':
    case U'ń':
    case U'ň':
      return "n";
    case U'Ò':
    case U'Ó':
    case U'Ô':
    case U'Õ':
    case U'Ø':
    case U'Ō':
    case U'Ő':
      return "O";
    case U'ò':
    case U'ó':
    case U'ô':
    case U'õ':
    case U'ø':
    case U'ō':
    case U'ő':
      return "o";
    case U'Ö':
      return "Oe";
    case U'ö':
      return "oe";
    case U'Œ':
      return "OE";
    case U'œ':
      return "oe";
    case U'Ř':
      return "R";
    case U'ř':
      return "r";
    case U'Ś':
    case U'Š':
    case U'Ş':
      return "S";
    case U'ś':
    case U'š':
    case U'ş':
      return "s";
    case U'ß':
      return "ss";
    case U'Ť':
    case U'Ţ':
      return "T";
    case U'ť':
    case U'ţ':
      return "t";
    case U'Ù':
    case U'Ú':
    case U'Û':
    case U'Ū':
    case U'Ů':
    case U'Ű':
      return "U";
    case U'ù':
    case U'ú':
    case U'û':
    case U'ū':
    case U'ů':
    case U'ű':
      return "u";
    case U'Ü':
      return "Ue";
    case U'ü':
      return "ue";
    case U'Ý':
    case U'Ÿ':
      return "Y";
    case U'ý':
    case U'ÿ':
      return "y";
    case U'Ź':
    case U'Ż':
    case U'Ž':
      return "Z";
    case U'ź':
    case U'ż':
    case U'ž':
      return "z";
    case U'Þ':
      return "Th";
    case U'þ':
      return "th";
    default:
      return nullptr;
  }
}

}  // namespace

std::string_view to_json_text(RecordingState s) {
  switch (s) {
    case RecordingState::Idle:
      return "idle";
    case RecordingState::Recording:
      return "recording";
    case RecordingState::Paused:
      return "paused";
  }
  return "idle";
}
std::string_view debug_name(RecordingState s) {
  switch (s) {
    case RecordingState::Idle:
      return "Idle";
    case RecordingState::Recording:
      return "Recording";
    case RecordingState::Paused:
      return "Paused";
  }
  return "Idle";
}
void to_json(nlohmann::json& j, RecordingState s) { j = std::string(to_json_text(s)); }
void to_json(nlohmann::ordered_json& j, RecordingState s) { j = std::string(to_json_text(s)); }

namespace {
// One body for both JSON types: ordered_json keeps the keys in the order written here, plain json
// sorts them. Absent values are written as null, so the set of keys is the same in each status.
template <typename J>
void meta_to_json(J& j, const RecordingMeta& m) {
  j = J::object();
  j["state"] = std::string(to_json_text(m.state));
  j["title"] = m.title ? J(*m.title) : J(nullptr);
  j["started_at"] = m.started_at ? J(rfc3339(*m.started_at)) : J(nullptr);
  j["elapsed_seconds"] = m.elapsed_seconds;
  j["mic_samples"] = m.mic_samples;
  j["sys_samples"] = m.sys_samples;
  j["mic_device"] = m.mic_device ? J(*m.mic_device) : J(nullptr);
  j["sys_device"] = m.sys_device ? J(*m.sys_device) : J(nullptr);
}
}  // namespace
void to_json(nlohmann::ordered_json& j, const RecordingMeta& m) { meta_to_json(j, m); }
void to_json(nlohmann::json& j, const RecordingMeta& m) { meta_to_json(j, m); }

// "Über  Café!" gives "ueber-cafe": Ü becomes "Ue" and is lowercased, the two spaces leave one
// hyphen, and the final mark leaves none.
std::string slug(std::string_view title) {
  std::string out;
  bool pending_hyphen = false;
  auto put = [&](char c) {
    // The hyphen is written only once another character follows, so runs of separators collapse
    // into one and neither end of the slug has any.
    if (pending_hyphen && !out.empty()) out.push_back('-');
    pending_hyphen = false;
    out.push_back(c);
  };
  for (std::size_t i = 0; i < title.size();) {
    // A byte that does not start a valid sequence counts as one unknown character.
    char32_t c = 0;
    const std::size_t len = utf8::decode(title, i, c);
    i += len ? len : 1;
    if (!len) c = U'\uFFFD';
    if (c < 0x80) {
      auto ch = static_cast<char>(c);
      if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
        put(ch);
      else if (ch >= 'A' && ch <= 'Z')
        put(static_cast<char>(ch - 'A' + 'a'));
      else
        pending_hyphen = true;
    } else if (const char* t = translit(c)) {
      for (const char* p = t; *p; ++p)
        put(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p));
    } else {
      pending_hyphen = true;
    }
  }
  return out;
}

std::string folder_name(std::chrono::system_clock::time_point started_at, std::string_view title) {
  std::string s = slug(title);
  // The whole name, with a "-NNN" of a second recording in the same second, stays well
  // under the 255 bytes a file name may have.
  constexpr std::size_t kMaxSlug = 200;
  // A slug is pure ASCII, so the cut cannot split a character. It can land just after a hyphen,
  // which the next loop strips.
  if (s.size() > kMaxSlug) s.resize(kMaxSlug);
  while (!s.empty() && s.back() == '-') s.pop_back();
  // Reached by an empty title and by one such as "!!!" that has no usable character.
  if (s.empty()) s = "session";
  // Before :: the compiler considers only namespaces and types, so rfc3339 here is the namespace
  // and not the function of that name below.
  return fmt::format("{:%Y-%m-%d-%H%M%S}-{}", rfc3339::utc_calendar(started_at), s);
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  return ::rfc3339::format_utc(t, "Z");
}

std::string level_text(std::optional<float> dbfs) {
  if (!dbfs) return "—";
  if (std::isinf(*dbfs)) return *dbfs < 0 ? "-inf" : "inf";
  return fmt::format("{:.1f}", *dbfs);
}

// ---- pause clock ----

void PauseClock::begin(Mono now) {
  std::lock_guard lk(mutex_);
  // A repeated begin keeps the first instant, so the pause is not shortened.
  if (!current_) current_ = now;
}

std::uint64_t PauseClock::end(Mono now) {
  std::lock_guard lk(mutex_);
  if (!current_) return 0;
  std::uint64_t ms = whole_ms(now - *current_);
  // Each pause is cut to whole milliseconds before it is added, while paused_ms_between adds the
  // full spans and cuts once: two pauses of 1.6 ms count 2 here and 3 there.
  total_ms_ += ms;
  past_.emplace_back(*current_, now);
  current_.reset();
  return ms;
}

std::uint64_t PauseClock::paused_ms_at(Mono now) const {
  std::lock_guard lk(mutex_);
  // An open pause counts up to now and so grows in step with the wall clock, which holds the
  // elapsed time in meta still.
  return total_ms_ + (current_ ? whole_ms(now - *current_) : 0);
}

// Clips each pause to the span asked for. For 10 to 20 ms, with one pause from 5 to 12 and one
// open since 18, the parts are 2 and 2, so the result is 4.
std::uint64_t PauseClock::paused_ms_between(Mono from, Mono to) const {
  std::lock_guard lk(mutex_);
  std::chrono::steady_clock::duration sum{0};
  auto overlap = [&](Mono a, Mono b) {
    Mono lo = std::max(a, from), hi = std::min(b, to);
    if (hi > lo) sum += hi - lo;
  };
  for (auto& [a, b] : past_) overlap(a, b);
  if (current_) overlap(*current_, to);
  return whole_ms(sum);
}

// Gives the half-open index ranges of a block that lie outside the pauses, in rising order. The
// block holds n samples, the first captured at `first`. With n = 100 and a pause covering samples
// 20 to 49 the result is (0, 20) and (50, 100); a block wholly inside a pause gives no range.
std::vector<std::pair<std::size_t, std::size_t>> PauseClock::unpaused_runs(
    Mono first, std::size_t n, std::uint32_t rate) const {
  // The first sample captured at or after `t` (n when none is). Capture times are whole
  // nanoseconds, cut down from the exact ones: a sample up to a nanosecond before `t` is at it.
  auto index_at = [&](Mono t) -> std::size_t {
    if (t <= first) return 0;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - first).count();
    // Rounds up to the next sample. At 48000 Hz sample 1 falls at 20833.3 ns; for `t` 20834 ns
    // after `first` the result is 1, where leaving out the - 1 would give 2. The 128-bit product
    // keeps long spans from overflowing.
    auto i = (static_cast<unsigned __int128>(ns - 1) * rate + 999'999'999) / 1'000'000'000;
    return i < n ? static_cast<std::size_t>(i) : n;
  };
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t at = 0;
  auto cut = [&](Mono a, std::optional<Mono> b) {
    std::size_t lo = index_at(a), hi = b ? index_at(*b) : n;
    // Skips a pause that holds no sample of this block, or only ones already cut. `at` is the
    // first index not yet decided, which works because past_ is filled in the order the pauses
    // end.
    if (hi <= lo || hi <= at) return;
    if (lo > at) runs.emplace_back(at, lo);
    at = std::max(at, hi);
  };
  std::lock_guard lk(mutex_);
  for (auto& [a, b] : past_) cut(a, b);
  if (current_) cut(*current_, std::nullopt);
  if (at < n) runs.emplace_back(at, n);
  return runs;
}

// ---- the manager ----

struct ActiveRecording {
  std::string title;
  std::filesystem::path folder, mic_path, sys_path;
  // Optional because the sources are filled in one after the other during a start and released one
  // by one in a stop. Destroying the struct after a failed start releases whichever source it
  // already holds.
  std::optional<mic_av::MicHandle> mic;
  std::optional<sys::SysHandle> sys;
  wav::WavWriterHandle mic_writer, sys_writer;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<PauseClock> pause_clock;
  std::shared_ptr<silence::SilenceTracker> silence;
  std::chrono::system_clock::time_point started_at;
  std::uint32_t mic_rate = 0, sys_rate = 0;
  std::string mic_device, sys_device;
  std::uint64_t number = 0;  // counts the recordings of this manager
};

RecordingManager::RecordingManager(std::shared_ptr<platform::audio::Backend> backend)
    : backend_(std::move(backend)) {}

RecordingManager::~RecordingManager() {
  std::unique_ptr<ActiveRecording> a;
  {
    std::lock_guard lk(mutex_);
    // Taken out under the lock but torn down outside it, because each wait below can last up to 10
    // seconds and would block the status calls.
    a = std::move(active_);
  }
  if (!a) return;
  // Releasing the capture lets both writers finish their files; wait for them like stop does.
  auto mic_done = a->mic_writer.finished_waiter();
  // The waiters must be fetched before `a` is destroyed, since the writer handles they come from
  // go with it.
  auto sys_done = a->sys_writer.finished_waiter();
  a.reset();
  (void)mic_done(kWriterFinishLimit);
  (void)sys_done(kWriterFinishLimit);
}

std::expected<void, std::string> RecordingManager::start(
    const std::string& title, const std::optional<std::string>& mic_device,
    const std::optional<std::string>& sys_device, const std::filesystem::path& base_dir,
    std::optional<platform::audio::Clock::Mono> deadline) {
  auto r = start_recording(title, mic_device, sys_device, base_dir, deadline);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<std::uint64_t, std::string> RecordingManager::start_recording(
    const std::string& title, const std::optional<std::string>& mic_device,
    const std::optional<std::string>& sys_device, const std::filesystem::path& base_dir,
    std::optional<platform::audio::Clock::Mono> deadline) {
  auto r = start_checked(title, mic_device, sys_device, base_dir, deadline);
  if (!r) return std::unexpected(std::move(r.error().message));
  return *r;
}

std::expected<std::uint64_t, StartError> RecordingManager::start_checked(
    const std::string& title, const std::optional<std::string>& mic_device,
    const std::optional<std::string>& sys_device, const std::filesystem::path& base_dir,
    std::optional<platform::audio::Clock::Mono> deadline) {
  auto files_error = [](std::string m) {
    return std::unexpected(StartError{StartFailure::Files, std::move(m)});
  };
  auto& clock = backend_->clock();
  const auto until = deadline.value_or(clock.mono() + kStartLimit);
  // A second start answers at once instead of queueing behind the one under way.
  {
    std::lock_guard lk(mutex_);
    // active_ is set only at the end of a start, so starting_ covers the time until then. Both are
    // checked, and starting_ set, under one lock.
    if (active_ || starting_)
      return std::unexpected(StartError{StartFailure::AlreadyRecording, "already recording"});
    starting_ = true;
  }
  // Clears starting_ on every way out, including the early returns. Its destructor locks mutex_
  // itself, so it must be declared before the lock at the end of the method: locals are destroyed
  // in reverse order, and that lock is then released first.
  struct StartingFlag {
    RecordingManager* m;
    ~StartingFlag() {
      std::lock_guard lk(m->mutex_);
      m->starting_ = false;
    }
  } starting_flag{this};
  // The start waits for the sources without the state lock, so that status and pause calls
  // from the window's event loop never wait behind it; a stop waits for it through this one.
  // (No recording can have begun meanwhile: only a start makes one, and this is the only start.)
  std::lock_guard life(lifecycle_);
  auto started_at = clock.wall();
  // Both tracks begin at this instant, whenever each source's first audio comes.
  const auto begins_at = clock.mono();

  // The folder; a second recording of the same title in the same second gets its own.
  std::error_code ec;
  std::filesystem::create_directories(base_dir, ec);
  if (ec) return files_error(ec.message());
  std::string name = folder_name(started_at, title);
  std::filesystem::path folder;
  for (int n = 1;; ++n) {
    folder = base_dir / (n == 1 ? name : fmt::format("{}-{}", name, n));
    // mkdir tests and claims the name in one step, so two starts cannot end up in the same folder.
    // Later tries append -2 up to -1000; an error other than an existing name ends the search at
    // once. Mode 0700 gives access to the owner alone.
    if (::mkdir(folder.c_str(), 0700) == 0) break;
    int err = errno;
    if (err != EEXIST || n >= 1000)
      return files_error(std::error_code(err, std::generic_category()).message());
  }

  // Held locally until the start has fully succeeded; the early returns below destroy it, and with
  // it the sources already stored.
  auto a = std::make_unique<ActiveRecording>();
  a->title = title;
  a->folder = folder;
  a->mic_path = folder / "mic.wav";
  a->sys_path = folder / "sys.wav";
  a->started_at = started_at;
  a->paused = std::make_shared<std::atomic<bool>>(false);
  a->pause_clock = std::make_shared<PauseClock>();
  auto [mic_tx, mic_rx] = audio::chunk_channel();
  auto [sys_tx, sys_rx] = audio::chunk_channel();

  // Both sources open at once, so that a slow microphone costs the system track nothing (and
  // the other way round); each gives up at the same deadline.
  auto start_sys = [&, tx = std::move(sys_tx)]() mutable {
    return sys::start(backend_, sys_device, std::move(tx), a->paused, a->pause_clock, until,
                      begins_at);
  };
  std::future<std::expected<sys::SysHandle, std::string>> sys_started;
  try {
    // std::ref makes the thread run the lambda kept in this frame, not a moved copy. If no thread
    // can be created, tx is therefore still in place for the fallback.
    sys_started = std::async(std::launch::async, std::ref(start_sys));
  } catch (const std::system_error&) {
    // Without a second thread the system audio opens here first and the microphone after it, both
    // against the same deadline. The promise only wraps the result, so that the later get serves
    // both ways.
    std::promise<std::expected<sys::SysHandle, std::string>> inline_start;
    inline_start.set_value(start_sys());
    sys_started = inline_start.get_future();
  }
  auto mic = mic_av::start(backend_, mic_device, std::move(mic_tx), a->paused, a->pause_clock,
                           until, begins_at);
  // Waited for even when the microphone failed, since the other thread uses locals of this frame
  // by reference.
  auto sys = sys_started.get();
  if (!mic)  // releases the system audio
    return std::unexpected(StartError{StartFailure::Microphone, "mic start: " + mic.error()});
  a->mic.emplace(std::move(*mic));
  if (!sys)  // releases the microphone
    return std::unexpected(StartError{StartFailure::SystemAudio, "sys start: " + sys.error()});
  a->sys.emplace(std::move(*sys));

  // Silence is counted from here, with both sources up, so a slow start does not count as silence.
  a->silence = std::make_shared<silence::SilenceTracker>(clock.wall_ms());
  a->mic_rate = a->mic->sample_rate();
  a->sys_rate = a->sys->sample_rate();
  a->mic_device = a->mic->device_name();
  a->sys_device = a->sys->label();

  // The writers keep the audio system (and so its clock) alive for as long as they run.
  std::shared_ptr<platform::audio::Clock> shared_clock(backend_, &clock);
  auto mw = wav::spawn_writer(a->mic_path, std::move(mic_rx), a->mic_rate, a->mic->channels(),
                              a->silence, shared_clock);
  if (!mw) return files_error(mw.error());
  a->mic_writer = std::move(*mw);
  auto sw = wav::spawn_writer(a->sys_path, std::move(sys_rx), a->sys_rate, a->sys->channels(),
                              a->silence, shared_clock);
  if (!sw) return files_error(sw.error());
  a->sys_writer = std::move(*sw);

  MLOG_INFO(kTarget, "Recording {} started → {} (mic={}@{}Hz, sys={}@{}Hz)", log_text::title(title),
            folder.string(), a->mic_device, a->mic_rate, a->sys_device, a->sys_rate);
  std::lock_guard lk(mutex_);
  // A fresh number for each recording lets stop_recording refuse when the one meant has already
  // been followed by another.
  a->number = ++last_number_;
  active_ = std::move(a);
  return active_->number;
}

std::expected<void, std::string> RecordingManager::pause() {
  std::lock_guard lk(mutex_);
  if (!active_) return std::unexpected(std::string("not recording"));
  // exchange returns the old value, so a second pause succeeds without touching the clock.
  if (active_->paused->exchange(true)) return {};
  active_->pause_clock->begin(backend_->clock().mono());
  MLOG_INFO(kTarget, "Recording paused");
  return {};
}

std::expected<void, std::string> RecordingManager::resume() {
  std::lock_guard lk(mutex_);
  if (!active_) return std::unexpected(std::string("not recording"));
  if (!active_->paused->exchange(false)) return {};
  active_->pause_clock->end(backend_->clock().mono());
  // Paused time must not count as silence, so the count starts afresh here.
  active_->silence->set_last_sound(backend_->clock().wall_ms());
  MLOG_INFO(kTarget, "Recording resumed");
  return {};
}

RecordingMeta RecordingManager::meta() const {
  std::lock_guard lk(mutex_);
  RecordingMeta m;
  if (!active_) return m;
  auto& clock = backend_->clock();
  auto wall_d = clock.wall() - active_->started_at;
  std::uint64_t wall =
      whole_ms(std::chrono::duration_cast<std::chrono::steady_clock::duration>(wall_d));
  std::uint64_t paused = active_->pause_clock->paused_ms_at(clock.mono());
  // Wall time since the start less the pauses, in whole seconds: 65,400 ms with 5,000 ms paused
  // gives 60. The comparison keeps the unsigned difference from wrapping when the wall clock has
  // been set back.
  m.elapsed_seconds = wall > paused ? (wall - paused) / 1000 : 0;
  m.state = active_->paused->load(std::memory_order_acquire) ? RecordingState::Paused
                                                             : RecordingState::Recording;
  m.title = active_->title;
  m.started_at = active_->started_at;
  m.mic_samples = active_->mic_writer.samples();
  m.sys_samples = active_->sys_writer.samples();
  m.mic_device = active_->mic_device;
  // The microphone chosen was not there: the status says what is recorded in its place.
  if (auto chosen = active_->mic ? active_->mic->fell_back_from() : std::nullopt)
    m.mic_device = active_->mic_device + " — statt „" + *chosen + "“ (nicht verfügbar)";
  m.sys_device = active_->sys ? active_->sys->label() : active_->sys_device;
  return m;
}

std::optional<std::uint64_t> RecordingManager::silent_secs() const {
  std::lock_guard lk(mutex_);
  if (!active_) return std::nullopt;
  // A paused recording reports 0, which keeps nullopt for the case of no recording at all.
  if (active_->paused->load(std::memory_order_acquire)) return 0;
  std::uint64_t now = backend_->clock().wall_ms();
  std::uint64_t last = active_->silence->last_sound_ms();
  // A last sound at 10,000 ms and a now of 12,900 ms give 2. A last sound later than now, as after
  // a wall clock change, gives 0.
  return now > last ? (now - last) / 1000 : 0;
}

void RecordingManager::reset_silence() {
  std::lock_guard lk(mutex_);
  if (active_) active_->silence->set_last_sound(backend_->clock().wall_ms());
}

std::optional<bool> RecordingManager::ever_had_signal() const {
  std::lock_guard lk(mutex_);
  if (!active_) return std::nullopt;
  return active_->silence->signal_seen();
}

RecordingManager::WriteErrors RecordingManager::write_errors() const {
  std::lock_guard lk(mutex_);
  if (!active_) return {};
  return {active_->mic_writer.write_error(), active_->sys_writer.write_error()};
}

std::optional<std::filesystem::path> RecordingManager::active_folder() const {
  std::lock_guard lk(mutex_);
  if (!active_) return std::nullopt;
  return active_->folder;
}

std::expected<RecordingArtifacts, std::string> RecordingManager::stop() {
  return stop_if(std::nullopt);
}

std::expected<RecordingArtifacts, std::string> RecordingManager::stop_recording(
    std::uint64_t number) {
  return stop_if(number);
}

std::expected<RecordingArtifacts, std::string> RecordingManager::stop_if(
    std::optional<std::uint64_t> number) {
  std::unique_ptr<ActiveRecording> a;
  {
    // Waits for a start under way and only then takes mutex_, the same order in which
    // start_checked holds the two; the reverse order could deadlock.
    std::lock_guard life(lifecycle_);
    std::lock_guard lk(mutex_);
    if (!active_ || (number && active_->number != *number))
      return std::unexpected(std::string("not recording"));
    // From here a second stop finds nothing to stop, and a new start may begin while this call
    // still finishes its files, since each recording has its own folder.
    a = std::move(active_);
  }
  RecordingArtifacts art;
  // Taken before the waits and the mix, so that their time does not count as recording.
  art.ended_at = backend_->clock().wall();
  art.title = a->title;
  art.folder = a->folder;
  art.mic_path = a->mic_path;
  art.sys_path = a->sys_path;
  art.mixed_path = a->folder / "mixed.wav";
  art.mic_device = a->mic_device;
  // The outputs recorded, also when the default output changed during the recording.
  art.sys_device = a->sys ? a->sys->label() : a->sys_device;
  art.started_at = a->started_at;
  art.mic_sample_rate = a->mic_rate;
  art.sys_sample_rate = a->sys_rate;

  // End the capture; each writer then drains its channel and finishes its file.
  auto mic_done = a->mic_writer.finished_waiter();
  auto sys_done = a->sys_writer.finished_waiter();
  a->mic.reset();
  a->sys.reset();
  a.reset();
  // A late writer is only logged; the stop goes on with whatever the file holds by then.
  if (!mic_done(kWriterFinishLimit))
    MLOG_WARN(kTarget, "mic.wav writer did not finish within {} ms", kWriterFinishLimit.count());
  if (!sys_done(kWriterFinishLimit))
    MLOG_WARN(kTarget, "sys.wav writer did not finish within {} ms", kWriterFinishLimit.count());

  std::error_code ec;
  bool mic_exists = std::filesystem::exists(art.mic_path, ec) && !ec;
  if (!mic_exists) MLOG_WARN(kTarget, "mic.wav missing after stop: {}", art.mic_path.string());
  bool sys_exists = std::filesystem::exists(art.sys_path, ec) && !ec;
  if (!sys_exists) MLOG_WARN(kTarget, "sys.wav missing after stop: {}", art.sys_path.string());

  // There are three ways to "mixed.wav": both tracks mixed, the system track alone when only
  // "mic.wav" is missing, and in the remaining cases a plain copy of "mic.wav".
  if (auto mixed = wav::mix_to_mono(art.mic_path, art.sys_path, art.mixed_path)) {
    MLOG_INFO(kTarget, "mixed → {}", art.mixed_path.string());
  } else if (!mic_exists && sys_exists) {
    MLOG_WARN(kTarget, "mix failed ({}); falling back to sys-only", mixed.error());
    if (auto single = wav::mix_single_to_mono(art.sys_path, art.mixed_path); !single)
      return std::unexpected(single.error());
    // "mixed.wav" now runs at the system track's rate; the recording's rate says so, so that
    // "meta.json" and the upload describe the file as it is.
    art.mic_sample_rate = art.sys_sample_rate;
  } else {
    MLOG_WARN(kTarget, "mix failed ({}); falling back to mic-only", mixed.error());
    // A failed mix may already have created "mixed.wav", so overwriting must be allowed. The copy
    // keeps the microphone track's own rate and level, without the mix gain.
    std::filesystem::copy_file(art.mic_path, art.mixed_path,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec.message());
  }

  art.mic_peak_dbfs = wav::peak_dbfs(art.mic_path);
  art.sys_peak_dbfs = wav::peak_dbfs(art.sys_path);
  std::string m = level_text(art.mic_peak_dbfs);
  MLOG_INFO(kTarget, "Levels — mic: {} dBFS, sys: {} dBFS", m, level_text(art.sys_peak_dbfs));
  // Catches a track without a level, minus infinity and peaks under about 0.003 of full scale. It
  // only warns; the recording is returned all the same.
  if (!art.mic_peak_dbfs || *art.mic_peak_dbfs < -50.0f)
    MLOG_WARN(kTarget,
              "mic.wav is essentially silent ({}). Check the input chosen in the sound settings.",
              m);
  return art;
}

}  // namespace recorder
