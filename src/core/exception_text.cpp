/*
 * Puts the exception in flight into words: current takes the type from the C++ ABI and rethrows
 * the exception to get at its message, and describe joins the two.
 */
#include "core/exception_text.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace exception_text {

Caught current() {
  Caught c;
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // A name that cannot be demangled stays in its mangled form; free accepts the null pointer
    // then.
    c.type = readable ? readable : type->name();
    std::free(readable);
  } else {
    c.type = "<unbekannt>";
  }
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      c.message = e.what();
    } catch (const std::string& s) {
      c.message = s;
    } catch (const char* s) {
      // A thrown null pointer leaves the message unset, as a string cannot be built from it.
      if (s) c.message = s;
    } catch (...) {
    }
  }
  return c;
}

std::string describe(const Caught& c) {
  return c.message.value_or("<unbekannt>") + " (" + c.type + ")";
}

}  // namespace exception_text
