/*
 * Turns a failed recording start into the German text shown to the user. Two failure kinds are
 * answered at once; for the two audio kinds a snapshot of the sound devices narrows down the
 * cause. Those checks run from the most general cause to the most specific, so their order
 * matters.
 */
#include "recording/start_failure.hpp"

#include <fmt/format.h>

namespace start_failure {
namespace {

std::string coded(const char* code, const std::string& sentence) {
  return fmt::format("{}: {}", code, sentence);
}

const char* const kNoServerText =
    "Kein Sound-Server erreichbar (PulseAudio/PipeWire). Melde dich neu an oder starte den "
    "Sound-Dienst neu und versuche es dann noch einmal.";

}  // namespace

std::string answer(const recorder::StartError& error, platform::audio::Backend& audio,
                   const std::optional<std::string>& mic_device) {
  using recorder::StartFailure;
  switch (error.kind) {
    case StartFailure::AlreadyRecording:
      return coded(kAlreadyRecording,
                   "Es läuft bereits eine Aufnahme. Beende sie, bevor du die nächste startest.");
    case StartFailure::Files:
      return "Die Aufnahme lässt sich nicht speichern: Ihr Ordner kann nicht angelegt oder "
             "beschrieben werden. Prüfe, ob der Datenträger voll ist.";
    case StartFailure::Microphone:
    case StartFailure::SystemAudio:
      break;
  }
  const auto devices = audio.device_snapshot();
  // Must come before the input list is dereferenced below. A list that is present but empty passes
  // here and ends as a missing microphone.
  if (!devices.inputs || !devices.outputs) return coded(kNoSoundServer, kNoServerText);
  if (error.kind == StartFailure::SystemAudio)
    return "Der Systemton lässt sich nicht aufnehmen. Prüfe in den Ton-Einstellungen des Desktops "
           "die Ausgabe und versuche es dann noch einmal.";
  const auto name = mic_device ? mic_device : devices.default_input_name;
  // With an empty input list even a microphone asked for by name is answered as missing. Past this
  // check a name is known, either the requested one or the default input's, so the sentence below
  // can dereference it.
  if (devices.inputs->empty() || !name)
    return coded(kNoMicrophone,
                 "Kein Mikrofon gefunden. Schließe eines an oder wähle es in den "
                 "Ton-Einstellungen des Desktops unter „Eingabe“.");
  return coded(kDeviceBusy,
               fmt::format("Das Mikrofon „{}“ lässt sich nicht öffnen — es ist belegt oder "
                           "gestört. Schließe Programme, die es für sich allein nutzen, oder "
                           "wähle ein anderes Mikrofon.",
                           *name));
}

}  // namespace start_failure
