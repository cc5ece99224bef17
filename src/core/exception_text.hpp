// The exception being handled, as the log names it: its type and what it says.
#pragma once

#include <optional>
#include <string>

namespace exception_text {

struct Caught {
  std::string type;                    // "std::runtime_error"; "<unbekannt>" when none is known
  std::optional<std::string> message;  // what(), or the text thrown; none for anything else
};

// Inside a catch block or a terminate handler: the exception in flight.
Caught current();

// "boom (std::runtime_error)", "<unbekannt> (int)".
std::string describe(const Caught& c);

}  // namespace exception_text
