// The metadata texts sent with a recording.
#pragma once

#include <chrono>
#include <string>

#include "upload/upload.hpp"

namespace upload::meta {

// End minus start in whole milliseconds / 1000, with three decimals: "3723.042".
std::string duration_seconds(std::chrono::system_clock::time_point start,
                             std::chrono::system_clock::time_point end);
// The shortest decimal text that reads back as the same float: "-23.5", "-inf".
std::string level_text(float dbfs);

}  // namespace upload::meta
