/*
 * Gives the audio log capture its fixed set of targets: the constructor copies the name table into
 * strings and hands them to the shared base class.
 */
#include "test_support.hpp"

#include <iterator>

namespace audio_test {
namespace {
const char* kTargets[] = {
    "app_lib::audio::wav",      "app_lib::audio::mic_av",     "app_lib::audio::sys",
    "app_lib::audio::recorder", "app_lib::audio::core_audio", "app_lib::audio::pulse",
    "app_lib::pulse",           "app_lib::voice_commands"};
}

LogCapture::LogCapture()
    : test_support::LogCapture(std::vector<std::string>(std::begin(kTargets), std::end(kTargets))) {
}

}  // namespace audio_test
