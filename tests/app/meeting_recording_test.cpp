/*
 * Checks that the view of a recording state built on a null engine is inactive and answers null
 * for its devices.
 */
#include "app/meeting_recording.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MeetingRecording, AStateWithoutAnEngineRecordsNothingAndOffersNoDevices) {
  auto view = meeting_recording::view(std::make_shared<recording_state::RecordingState>(nullptr));
  EXPECT_FALSE(view->active());
  EXPECT_TRUE(view->geraete().is_null());
}

}  // namespace
