/*
 * Answers call detection's questions about the recording from the shared RecordingState. StateView
 * is a thin adapter: it reads the manager anew on each call and caches nothing, so its answers
 * follow the recording. A state without a manager counts as no recording and no devices.
 */
#include "app/meeting_recording.hpp"

#include "audio/devices.hpp"
#include "audio/recorder.hpp"

namespace meeting_recording {
namespace {

using meeting_detect::Json;

class StateView final : public meeting_detect::RecordingView {
 public:
  explicit StateView(std::shared_ptr<recording_state::RecordingState> recording)
      : recording_(std::move(recording)) {}

  bool active() const override { return recording_active(*recording_); }

  std::optional<std::int64_t> recording_id() const override {
    if (!recording_->manager()) return std::nullopt;
    // Taken once, so the state and the start time checked below come from the same copy.
    auto meta = recording_->manager()->meta();
    if (meta.state == recorder::RecordingState::Idle || !meta.started_at) return std::nullopt;
    // The id is the start time in whole milliseconds since the clock's epoch: a start 1.5 s after
    // it gives 1500.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               meta.started_at->time_since_epoch())
        .count();
  }

  Json geraete() const override {
    // The devices as the recording engine sees them, on its connection.
    if (!recording_->manager()) return Json(nullptr);
    return geraete_fuer_toast(recording_->manager()->backend());
  }

 private:
  std::shared_ptr<recording_state::RecordingState> recording_;
};

}  // namespace

bool recording_active(const recording_state::RecordingState& recording) {
  if (!recording.manager()) return false;
  auto s = recording.manager()->meta().state;
  // A paused recording still counts as active.
  return s == recorder::RecordingState::Recording || s == recorder::RecordingState::Paused;
}

Json geraete_fuer_toast(platform::audio::Backend& audio) {
  auto list = devices::list_devices(audio);
  // Returns before the settings are read; the caller gets null, not a block with an empty list.
  if (list.empty()) return nullptr;
  auto settings = recording_state::load_user_settings();
  Json block = Json::object();
  // Null means that no choice is saved. A saved device is not checked against `list`, so it may
  // name one that "liste" lacks.
  block["eingabe"] = settings.mic_device ? Json(*settings.mic_device) : Json(nullptr);
  block["ausgabe"] = settings.sys_device ? Json(*settings.sys_device) : Json(nullptr);
  Json liste = Json::array();
  for (const auto& d : list) {
    Json j;
    devices::to_json(j, d);
    liste.push_back(std::move(j));
  }
  block["liste"] = std::move(liste);
  return block;
}

std::shared_ptr<const meeting_detect::RecordingView> view(
    std::shared_ptr<recording_state::RecordingState> recording) {
  return std::make_shared<StateView>(std::move(recording));
}

}  // namespace meeting_recording
